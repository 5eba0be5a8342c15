// HE-AAC and HE-AAC v2 decoding speed. First veladec against ffmpeg, whole
// process against whole process, on streams our encoder makes from the
// music-like test signal (HE-AAC at 48 kbit/s, HE-AAC v2 at 24 kbit/s), with
// the steady cost per second of audio from two lengths. Then, labelled as
// such, generated streams (mono, stereo, v2) decoded by this library in this
// process against ffmpeg's own user time for the decode: figures of the
// decoders alone, without start-up or output.
//   bench_decoder_he [long seconds (600)] [short seconds (30)] [runs (3)]
//   bench_decoder_he --ours: one in-process decode of each generated stream, for a profiler
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "he_decode.h"
#include "he_stream.h"
#include "test_support/process.h"
#include "test_support/wav.h"
#include "whole_process.h"

using namespace he_test;

namespace {

constexpr int kFrames = 1500;  // 32 s at 48 kHz

stream_desc make(int channels, bool ps) {
    stream_desc s;
    s.channels = channels;
    sbr_header h;
    const band_counts n = counts_for(h, 48000);
    uint32_t seed = 1;
    for (int i = 0; i < kFrames; ++i) {
        frame_desc f;
        f.sbr.h = h;
        f.sbr.header = i % 20 == 0;
        for (int ch = 0; ch < 2; ++ch) {
            sbr_channel& c = f.sbr.ch[ch];
            c.frame_class = 0;
            c.num_env_code = 1;
            c.freq_res = {1};
            c.envelope.assign(2, std::vector<int>(n.n_high, 0));
            for (auto& e : c.envelope)
                for (int k = 0; k < n.n_high; ++k) e[k] = 18 + (k + i) % 5;
            c.noise.assign(2, std::vector<int>(n.n_q, 8));
            c.invf.assign(n.n_q, (i / 7) % 4);
            for (int bin = 4; bin < 420; ++bin) {
                seed = seed * 1664525u + 1013904223u;
                const int v = int((seed >> 24) % 9) - 4;
                if (v) f.tones[ch].push_back({bin, v});
            }
        }
        f.sbr.with_ps = ps;
        f.sbr.ps.iid.assign(1, std::vector<int>(20, (i % 5) - 2));
        f.sbr.ps.icc.assign(1, std::vector<int>(20, i % 4));
        f.sbr.ps.header = i % 20 == 0;
        s.frames.push_back(f);
    }
    return s;
}

// Processor time, like ffmpeg's utime, so a busy machine skews neither side.
double ours_seconds(const std::vector<uint8_t>& bytes) {
    const std::clock_t t0 = std::clock();
    decode_options o;
    o.output_format = AACDLIB_FMT_16BIT;
    decode_ours(bytes, o);
    return double(std::clock() - t0) / CLOCKS_PER_SEC;
}

// ffmpeg's own user time for the decode (-benchmark), without process start-up.
double ffmpeg_seconds(const std::string& path) {
    const auto r = test_support::run(
        {"ffmpeg", "-hide_banner", "-nostats", "-benchmark", "-threads", "1", "-i", path, "-c:a", "pcm_s16le", "-f", "null", "-"});
    const auto at = r.out.find("utime=") != std::string::npos ? r.out.find("utime=") : r.err.find("utime=");
    if (r.status != 0 || at == std::string::npos) return -1;
    const std::string& text = r.out.find("utime=") != std::string::npos ? r.out : r.err;
    return std::stod(text.substr(at + 6));
}

}  // namespace

int whole_process_table(double long_s, double short_s, int runs) {
    test_support::temp_dir dir;
    const std::string bin = VELA_BIN_DIR;
    struct kind {
        const char* name;
        std::vector<std::string> options;
    } kinds[] = {{"HE-AAC 48k stereo (ours)", {"-a", "2", "-b", "48"}},
                 {"HE-AAC v2 24k (ours)", {"-a", "3", "-b", "24"}}};
    bench::print_header(long_s, short_s, runs);
    int failures = 0;
    int index = 0;
    for (const kind& k : kinds) {
        const std::string tag = std::to_string(index++);
        const std::string a = dir.file("long_" + tag + ".aac"), b = dir.file("short_" + tag + ".aac");
        auto encode = [&](const std::string& wav, const std::string& out) {
            std::vector<std::string> argv = {bin + "/velaenc_example"};
            argv.insert(argv.end(), k.options.begin(), k.options.end());
            argv.insert(argv.end(), {wav, out});
            return argv;
        };
        if (!bench::make_inputs(dir.path(), 44100, 2, long_s, short_s, encode, a, b)) {
            std::fprintf(stderr, "could not make the %s input\n", k.name);
            return 1;
        }
        const bench::contest c{k.name, long_s, short_s,
                               {bin + "/veladec", "-q", "-f", "2", "-o", "/dev/null", a},
                               {bin + "/veladec", "-q", "-f", "2", "-o", "/dev/null", b},
                               bench::ffmpeg_decode(a), bench::ffmpeg_decode(b)};
        const bench::outcome o = bench::measure(c, runs);
        bench::print_row(c, o);
        if (!o.ok()) ++failures;
    }
    return failures;
}

int main(int argc, char** argv) {
    const bool ours_only = argc > 1 && std::string(argv[1]) == "--ours";
    const bool have_ffmpeg = !ours_only && test_support::have_program("ffmpeg");
    int failures = 0;
    if (have_ffmpeg) {
        failures = whole_process_table(argc > 1 ? std::atof(argv[1]) : 600.0, argc > 2 ? std::atof(argv[2]) : 30.0,
                                       argc > 3 ? std::atoi(argv[3]) : 3);
        std::printf("\nlibrary alone in this process against ffmpeg's decode user time, generated streams:\n");
    }
    test_support::temp_dir dir;
    const int reps = ours_only ? 1 : 5;
    const double audio_seconds = kFrames * 2048.0 / 48000.0;
    struct item {
        const char* name;
        int channels;
        bool ps;
    } items[] = {{"HE-AAC mono", 1, false}, {"HE-AAC stereo", 2, false}, {"HE-AAC v2", 1, true}};
    std::printf("%-16s %12s %12s\n", "stream", "ours (xRT)", "ffmpeg (xRT)");
    for (const item& it : items) {
        const auto bytes = build_adts(make(it.channels, it.ps));
        const std::string path = dir.file(std::string(it.name).substr(0, 6) + std::to_string(it.channels) + (it.ps ? "ps" : "") + ".aac");
        test_support::write_file(path, bytes);
        double ours = 1e9, theirs = 1e9;
        for (int rep = 0; rep < reps; ++rep) {
            ours = std::min(ours, ours_seconds(bytes));
            if (have_ffmpeg) theirs = std::min(theirs, ffmpeg_seconds(path));
        }
        std::printf("%-16s %12.1f %12.1f\n", it.name, audio_seconds / ours, have_ffmpeg ? audio_seconds / theirs : 0.0);
    }
    return failures ? 1 : 0;
}
