// Noise-to-mask ratio of the stream encoder's own engine against ffmpeg's AAC
// encoder at the same bit rates, on 44.1 kHz stereo and 48 kHz 5.1 material.
//   bench_stream_engine_quality [path/to/aacq.py]
// Lower NMR is better. ffmpeg overshoots its nominal rate, so its NMR is also
// given at the size of our stream (its rate setting scaled once to land there).
// A second table takes a 48 kHz 5.1 item whose channels differ in kind and
// gives, per channel, the NMR and the share of spectral holes (see surroundTable).
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "quality_gauge.h"
#include "test_support/compare.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/surround_item.h"
#include "test_support/wav.h"

using bench_gauge::decodeToPlainWav;
using bench_gauge::nmrOf;
using test_support::run;

namespace {

std::vector<float> channelOf(const test_support::pcm& p, unsigned c) {
    std::vector<float> out(p.frames());
    for (size_t i = 0; i < out.size(); ++i) out[i] = p.samples[i * p.channels + c];
    return out;
}

// Per channel of the 5.1 item, ours and ffmpeg's: NMR (the gauge on the
// channel alone, after the whole decode was aligned) and the share of
// spectral holes: cells of 750 Hz x 10.7 ms between 2 and 14 kHz where the
// decode lies more than 20 dB below the reference, among the active ones.
void surroundTable(const std::string& gauge, const std::string& python, const std::string& ours,
                   const test_support::temp_dir& dir) {
    const std::string ref = dir.file("surround.wav");
    if (!test_support::make_surround_item(ref, dir, 10.0)) {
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
                std::snprintf(cell, sizeof cell, " %7.2f", test_support::spectral_hole_share(r, t, 1, 0, 48000));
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
