// veladec against ffmpeg, whole process against whole process, on LC streams
// made by ffmpeg: stereo at 128 kbit/s (ADTS and MP4) from the test support's
// music-like signal, and 5.1 at 384 kbit/s from six different signals, one
// per channel, made by ffmpeg's own filters (the short input, repeated for
// the long one).
// Both write 16-bit PCM to /dev/null; the table gives the long-input times,
// the steady cost per second of audio, the ratios and the peak memory. Pin
// the run to one processor (taskset -c N) to compare like with like.
//   bench_veladec [long seconds (600)] [short seconds (30)] [runs (3)]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support/process.h"
#include "test_support/signals.h"
#include "whole_process.h"

namespace {

// The six signals of the 5.1 item, in ffmpeg's channel order (FL FR FC LFE
// BL BR): two music-like mixes of decaying notes over a bass line, at their
// own tempi, scales and timbres (the second over a faint noise floor); a
// speech-like buzz with a wandering pitch through three formant filters,
// its loudness moving at a syllable rate; low tones, one gliding; bursts of
// noise; and a steady harmonic complex. Nothing repeats within the
// short input but the rhythms.
std::string six_signal_sources(unsigned rate, double seconds) {
    const std::string tail = ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds);
    const char* signals[6] = {
        "0.22*min(1,mod(t,0.25)/0.012)*exp(-4*mod(t,0.25))*(sin(2*PI*220*pow(2,mod(floor(t*4)*5,12)/12)*t)"
        "+0.5*sin(4*PI*220*pow(2,mod(floor(t*4)*5,12)/12)*t))+0.12*sin(2*PI*110*pow(2,mod(floor(t/2)*7,12)/12)*t)",
        "0.2*min(1,mod(t,0.375)/0.015)*exp(-2*mod(t,0.375))*(sin(2*PI*330*pow(2,mod(floor(t/0.375)*3,10)/12)*t)"
        "+0.4*sin(6*PI*330*pow(2,mod(floor(t/0.375)*3,10)/12)*t)+0.25*sin(10*PI*330*pow(2,mod(floor(t/0.375)*3,10)/12)*t))"
        "+0.02*(random(0)*2-1)",
        "0.5*(2*mod(t*(125+25*sin(2*PI*0.4*t)),1)-1)",
        "0.35*sin(2*PI*41*t)+0.25*sin(2*PI*(62+8*sin(2*PI*0.2*t))*t)",
        "if(lt(mod(t,0.7),0.12),0.4*min(1,mod(t,0.7)/0.005)*(random(0)*2-1),0)",
        "0.08*(sin(2*PI*196*t)+sin(4*PI*196*t)/2+sin(6*PI*196*t)/3+sin(8*PI*196*t)/4+sin(10*PI*196*t)/5"
        "+sin(12*PI*196*t)/6+sin(14*PI*196*t)/7+sin(16*PI*196*t)/8+sin(18*PI*196*t)/9+sin(20*PI*196*t)/10)",
    };
    std::string graph;
    for (int c = 0; c < 6; ++c)
        graph += "aevalsrc='" + std::string(signals[c]) + "'" + tail + "[s" + std::to_string(c) + "];";
    graph += "[s2]asplit=3[a][b][c];[a]bandpass=f=700:w=150[fa];[b]bandpass=f=1200:w=200[fb];"
             "[c]bandpass=f=2600:w=300[fc];[fa][fb][fc]amix=inputs=3:normalize=0,"
             "volume='0.6+0.5*sin(2*PI*3.7*t)*sin(2*PI*0.9*t)':eval=frame,volume=3[speech];"
             "[s0][s1][speech][s3][s4][s5]join=inputs=6:channel_layout=5.1";
    return graph;
}

// The short input encoded as it is, the long one as the short one's source
// looped; false on failure.
bool make_six_signal_inputs(const std::string& dir, unsigned rate, double long_seconds, double short_seconds,
                            const std::vector<std::string>& options, const std::string& long_out,
                            const std::string& short_out) {
    const std::string wav = dir + "/six.wav";
    const unsigned repeats = unsigned(std::lround(long_seconds / short_seconds));
    const auto encode = [&](unsigned loops, const std::string& out) {
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop",
                                         std::to_string(loops), "-i", wav};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(out);
        return bench::make_with(argv);
    };
    const bool ok = bench::make_with({"ffmpeg", "-nostdin", "-v", "error", "-y", "-filter_complex",
                                      six_signal_sources(rate, short_seconds), "-c:a", "pcm_s16le", wav}) &&
                    encode(0, short_out) && encode(repeats - 1, long_out);
    std::remove(wav.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const double long_s = argc > 1 ? std::atof(argv[1]) : 600.0;
    const double short_s = argc > 2 ? std::atof(argv[2]) : 30.0;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    if (!test_support::have_program("ffmpeg")) {
        std::fprintf(stderr, "ffmpeg is needed\n");
        return 1;
    }
    test_support::temp_dir dir;
    const std::string veladec = std::string(VELA_BIN_DIR) + "/veladec";
    struct kind {
        const char* name;
        const char* file;
        unsigned rate, channels;
        std::vector<std::string> options;
        bool six_signals;  // the 5.1 item of six signals, else the music-like signal
    } kinds[] = {
        {"LC 128k stereo 44.1k ADTS", "lc.aac", 44100, 2, {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}, false},
        {"LC 128k stereo 44.1k MP4", "lc.m4a", 44100, 2, {"-c:a", "aac", "-b:a", "128k", "-f", "mp4"}, false},
        {"LC 384k 5.1 48k ADTS 6 sig", "lc51.aac", 48000, 6, {"-c:a", "aac", "-b:a", "384k", "-f", "adts"}, true},
    };
    bench::print_header(long_s, short_s, runs);
    int failures = 0;
    for (const kind& k : kinds) {
        const std::string a = dir.file("long_" + std::string(k.file)), b = dir.file("short_" + std::string(k.file));
        const bool made =
            k.six_signals
                ? make_six_signal_inputs(dir.path(), k.rate, long_s, short_s, k.options, a, b)
                : bench::make_inputs(dir.path(), k.rate, k.channels, long_s, short_s,
                                     [&](const std::string& wav, const std::string& out) {
                                         std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y",
                                                                          "-i", wav};
                                         argv.insert(argv.end(), k.options.begin(), k.options.end());
                                         argv.push_back(out);
                                         return argv;
                                     },
                                     a, b);
        if (!made) {
            std::fprintf(stderr, "could not make the %s input\n", k.name);
            return 1;
        }
        const bench::contest c{k.name,
                               long_s,
                               short_s,
                               {veladec, "-q", "-f", "2", "-o", "/dev/null", a},
                               {veladec, "-q", "-f", "2", "-o", "/dev/null", b},
                               bench::ffmpeg_decode(a),
                               bench::ffmpeg_decode(b)};
        const bench::outcome o = bench::measure(c, runs);
        bench::print_row(c, o);
        if (!o.ok()) ++failures;
    }
    return failures ? 1 : 0;
}
