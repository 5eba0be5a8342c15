// Noise-to-mask ratio of the stream encoder's own engine against ffmpeg's AAC
// encoder at the same bit rates, on 44.1 kHz stereo and 48 kHz 5.1 material.
//   bench_stream_engine_quality [path/to/aacq.py]
// Lower NMR is better. ffmpeg overshoots its nominal rate, so its NMR is also
// given at the size of our stream (its rate setting scaled once to land there).
// A second table takes a 48 kHz 5.1 item whose channels differ in kind and
// gives, per channel, the NMR and the share of spectral holes (see holeShare).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "aacdlib_fft.h"
#include "quality_gauge.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"

using bench_gauge::decodeToPlainWav;
using bench_gauge::nmrOf;
using test_support::run;

namespace {

// Share (in %) of the active cells of 750 Hz x 10.7 ms between 2 and 14 kHz
// where the decode lies more than 20 dB below the reference: the holes that
// a rate loop leaves when it zeroes whole bands. A cell is active when the
// reference holds more than 1e-9 of full-scale power there and lies within
// 60 dB of the frame's loudest cell. Both signals are aligned, one channel.
double holeShare(const std::vector<float>& ref, const std::vector<float>& dec, unsigned rate) {
    constexpr int kN = 1024, kHop = 512;
    const size_t n = std::min(ref.size(), dec.size());
    const double binHz = static_cast<double>(rate) / kN;
    const int cells = 16, perCell = static_cast<int>(750.0 / binHz + 0.5), first = static_cast<int>(2000.0 / binHz + 0.5);
    std::vector<double> win(kN);
    for (int i = 0; i < kN; ++i) win[i] = 0.5 - 0.5 * std::cos(2 * M_PI * i / kN);
    std::vector<float> buf(2 * kN);
    aacdlib_fft* plan = aacdlib_fft_create(kN);
    if (!plan) return -1.0;
    auto cellPower = [&](const std::vector<float>& x, size_t at, double* cell, double* all) {
        for (int i = 0; i < kN; ++i) buf[2 * i] = static_cast<float>(x[at + i] * win[i]), buf[2 * i + 1] = 0.0f;
        aacdlib_fft_forward(plan, buf.data());
        *all = 0.0;
        for (int c = 0; c < cells; ++c) {
            double p = 0.0;
            for (int k = first + c * perCell; k < first + (c + 1) * perCell; ++k)
                p += (static_cast<double>(buf[2 * k]) * buf[2 * k] + static_cast<double>(buf[2 * k + 1]) * buf[2 * k + 1]) /
                     (kN * kN / 4.0);
            cell[c] = p;
            *all = std::max(*all, p);
        }
    };
    long active = 0, holes = 0;
    double r[16], d[16], rmax = 0, dmax = 0;
    for (size_t at = 0; at + kN <= n; at += kHop) {
        cellPower(ref, at, r, &rmax);
        cellPower(dec, at, d, &dmax);
        for (int c = 0; c < cells; ++c) {
            if (r[c] < 1e-9 || r[c] < rmax * 1e-6) continue;
            ++active;
            holes += d[c] < r[c] * 0.01;
        }
    }
    aacdlib_fft_destroy(plan);
    return active ? 100.0 * holes / active : 0.0;
}

std::vector<float> channelOf(const test_support::pcm& p, unsigned c) {
    std::vector<float> out(p.frames());
    for (size_t i = 0; i < out.size(); ++i) out[i] = p.samples[i * p.channels + c];
    return out;
}

// The 5.1 item, made by ffmpeg's filters in WAV order: front left and right
// music (notes over a swelling pink bed), centre speech-like (a voiced
// source with formants in syllables and fricative bursts), LFE low tones,
// surround left castanet-like bursts, surround right a harmonic tone complex.
bool makeSurroundItem(const std::string& path, const test_support::temp_dir& dir, double seconds) {
    const std::string d = ":s=48000:d=" + std::to_string(seconds);
    std::string complex = "0";
    for (int k = 1; k <= 60; ++k)
        complex += "+" + std::to_string(0.08 / std::pow(k, 0.7)).substr(0, 7) + "*sin(2*PI*" + std::to_string(220 * k) +
                   "*t+" + std::to_string(k * k % 7) + ")";
    const std::string graph =
        "aevalsrc='0.2*sin(2*PI*(220*pow(2,floor(mod(t*4,8))/12))*t)*exp(-3*mod(t,0.25))"
        "+0.1*sin(2*PI*(330+2*sin(2*PI*5*t))*t)|0.17*sin(2*PI*(277*pow(2,floor(mod(t*3,6))/12))*t)*exp(-2*mod(t,0.333))"
        "+0.1*sin(2*PI*(440+3*sin(2*PI*4*t))*t)'" + d + "[notes];"
        "anoisesrc=c=pink:a=0.3:seed=5" + d + ",volume='0.3+0.25*sin(2*PI*0.1*t)':eval=frame,"
        "aformat=channel_layouts=stereo[bed];[notes][bed]amix=inputs=2:normalize=0,channelsplit[fl][fr];"
        "aevalsrc='0.12*(2*mod(140*t-3.617*cos(2*PI*1.1*t),1)-1)*(0.5-0.5*cos(2*PI*mod(t,0.3)/0.3))*lt(mod(t,0.9),0.75)'" +
        d + ",lowpass=f=5000,equalizer=f=700:t=q:w=2:g=12,equalizer=f=1200:t=q:w=2:g=10,equalizer=f=2600:t=q:w=3:g=8[voiced];"
        "anoisesrc=c=white:a=0.3:seed=9" + d + "[hiss];aevalsrc='gte(mod(t,0.9),0.76)*lt(mod(t,0.9),0.88)'" + d +
        "[gate];[hiss][gate]amultiply,highpass=f=3500,lowpass=f=9000[fric];[voiced][fric]amix=inputs=2:normalize=0[fc];"
        "aevalsrc='0.4*sin(2*PI*41*t)*(0.6+0.4*sin(2*PI*0.7*t))+0.3*sin(2*PI*(63*t-0.8*cos(2*PI*0.5*t)))'" + d + "[lfe];"
        "anoisesrc=c=white:a=1:seed=13" + d + "[clack];"
        "aevalsrc='0.7*exp(-60*mod(t,0.37))+0.5*exp(-80*mod(t+0.1,0.23))'" + d +
        "[strike];[clack][strike]amultiply,bandpass=f=3500:t=h:w=3000[bl];"
        "aevalsrc='" + complex + "'" + d + "[br];"
        "[fl][fr][fc][lfe][bl][br]join=inputs=6:channel_layout=5.1:"
        "map=0.0-FL|1.0-FR|2.0-FC|3.0-LFE|4.0-BL|5.0-BR";
    const std::string raw = dir.file("surround_raw.wav");
    if (run({"ffmpeg", "-v", "error", "-y", "-filter_complex", graph, "-c:a", "pcm_f32le", raw}).status != 0) return false;
    // ffmpeg writes an extensible header for six channels; ours is plain.
    try {
        test_support::write_wav(path, test_support::read_wav(raw));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Per channel of the 5.1 item, ours and ffmpeg's: NMR (the gauge on the
// channel alone, after the whole decode was aligned) and the hole share.
void surroundTable(const std::string& gauge, const std::string& python, const std::string& ours,
                   const test_support::temp_dir& dir) {
    const std::string ref = dir.file("surround.wav");
    if (!makeSurroundItem(ref, dir, 10.0)) {
        std::printf("5.1 item: could not be made\n");
        return;
    }
    const test_support::pcm reference = test_support::read_wav(ref);
    static const char* kNames[6] = {"FL", "FR", "FC", "LFE", "BL", "BR"};
    std::printf("\n5.1 item, 48 kHz, per channel: NMR (dB) and holes (%% of active 750 Hz x 10.7 ms cells, 2-14 kHz)\n");
    std::printf("%-7s %-7s %-6s", "kbit/s", "coder", "");
    for (const char* c : kNames) std::printf(" %7s", c);
    std::printf("\n");
    for (int kbps : {256, 320}) {
        for (int who = 0; who < 2; ++who) {
            const std::string tag = "surround_" + std::to_string(kbps) + (who ? "_ffmpeg" : "_ours");
            const std::string coded = dir.file(tag + ".aac"), decoded = dir.file(tag + ".wav"),
                              aligned = dir.file(tag + "_aligned.wav");
            const bool made =
                who ? run({"ffmpeg", "-v", "error", "-y", "-i", ref, "-c:a", "aac", "-aac_pns", "0", "-b:a",
                           std::to_string(kbps * 1000), coded}).status == 0
                    : run({ours, "-r", std::to_string(kbps), ref, coded}).status == 0;
            if (!made || !decodeToPlainWav(coded, decoded) || run({python, gauge, ref, decoded, aligned}).status != 0) {
                std::printf("%-7d %-7s failed\n", kbps, who ? "ffmpeg" : "ours");
                continue;
            }
            const test_support::pcm dec = test_support::read_wav(aligned);
            std::string nmr, holes;
            for (unsigned c = 0; c < 6 && c < dec.channels; ++c) {
                const std::vector<float> r = channelOf(reference, c), t = channelOf(dec, c);
                char cell[16];
                std::snprintf(cell, sizeof cell, " %7.2f", holeShare(r, t, 48000));
                holes += cell;
                const std::string rc = dir.file(tag + "_ref" + std::to_string(c) + ".wav"),
                                  tc = dir.file(tag + "_dec" + std::to_string(c) + ".wav");
                test_support::write_wav(rc, test_support::pcm{48000, 1, r});
                test_support::write_wav(tc, test_support::pcm{48000, 1, t});
                std::snprintf(cell, sizeof cell, " %7s", nmrOf(run({python, gauge, rc, tc}).out).c_str());
                nmr += cell;
            }
            std::printf("%-7d %-7s %-6s%s\n%-7s %-7s %-6s%s\n", kbps, who ? "ffmpeg" : "ours", "NMR", nmr.c_str(), "", "",
                        "holes", holes.c_str());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string gauge = bench_gauge::locate(argc, argv);
    if (gauge.empty()) return 1;
    const std::string python = bench_gauge::python();
    const std::string ours = std::string(VELA_BIN_DIR) + "/stream_engine_example";
    test_support::temp_dir dir;
    struct Input {
        const char* name;
        unsigned rate, channels;
        std::vector<float> samples;
        std::vector<int> rates;
    };
    const Input inputs[] = {
        {"music", 44100, 2, test_support::music_like(44100, 2, 10.0, 3), {96, 128}},
        {"music2", 44100, 2, test_support::music_like(44100, 2, 10.0, 19), {96, 128}},
        {"clicks", 44100, 2, test_support::clicks(44100, 2, 10.0, 0.25), {96, 128}},
        {"music51", 48000, 6, test_support::music_like(48000, 6, 10.0, 3), {256, 320}},
    };
    std::printf("%-8s %7s %10s %10s %11s %13s %17s\n", "input", "kbit/s", "NMR ours", "NMR ffmpeg", "kbit/s ours",
                "kbit/s ffmpeg", "ffmpeg our size");
    for (const auto& in : inputs) {
        const std::string ref = dir.file(std::string(in.name) + ".wav");
        test_support::write_wav(ref, test_support::pcm{in.rate, in.channels, in.samples});
        for (int kbps : in.rates) {
            const std::string tag = std::string(in.name) + "_" + std::to_string(kbps);
            const std::string a = dir.file(tag + "_ours.aac"), b = dir.file(tag + "_ffmpeg.aac");
            const std::string aw = dir.file(tag + "_ours.wav"), bw = dir.file(tag + "_ffmpeg.wav");
            // ffmpeg's streams are made without noise substitution, as ours.
            // WAV speaker order in (-r) from 3 channels on, as the host delivers it.
            std::vector<std::string> cmd = {ours};
            if (in.channels > 2) cmd.push_back("-r");
            cmd.insert(cmd.end(), {std::to_string(kbps), ref, a});
            auto ffmpegAt = [&](double k, const std::string& out) {
                return run({"ffmpeg", "-v", "error", "-y", "-i", ref, "-c:a", "aac", "-aac_pns", "0", "-b:a",
                            std::to_string(static_cast<int>(k * 1000.0 + 0.5)), out})
                           .status == 0;
            };
            if (run(cmd).status != 0 || !ffmpegAt(kbps, b) ||
                !decodeToPlainWav(a, aw) || !decodeToPlainWav(b, bw)) {
                std::printf("%-8s %7d %10s\n", in.name, kbps, "failed");
                continue;
            }
            const auto qa = run({python, gauge, ref, aw});
            const auto qb = run({python, gauge, ref, bw});
            const double seconds = static_cast<double>(in.samples.size()) / in.channels / in.rate;
            auto rate = [&](const std::string& f) { return std::filesystem::file_size(f) * 8.0 / seconds / 1000.0; };
            // ffmpeg again, its setting scaled so that its stream has our size.
            const std::string c = dir.file(tag + "_ffmpeg_sized.aac"), cw = dir.file(tag + "_ffmpeg_sized.wav");
            std::string sized = "failed";
            if (ffmpegAt(kbps * rate(a) / rate(b), c) && decodeToPlainWav(c, cw))
                sized = nmrOf(run({python, gauge, ref, cw}).out) + " @" + std::to_string(rate(c)).substr(0, 5);
            std::printf("%-8s %7d %10s %10s %11.1f %13.1f %17s\n", in.name, kbps, nmrOf(qa.out).c_str(),
                        nmrOf(qb.out).c_str(), rate(a), rate(b), sized.c_str());
        }
    }
    surroundTable(gauge, python, ours, dir);
    return 0;
}
