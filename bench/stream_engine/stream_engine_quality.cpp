// Noise-to-mask ratio of the stream encoder's own engine against ffmpeg's AAC
// encoder at the same bit rates, on 44.1 kHz stereo and 48 kHz 5.1 material.
//   bench_stream_engine_quality [path/to/aacq.py]
// Lower NMR is better. ffmpeg overshoots its nominal rate, so its NMR is also
// given at the size of our stream (its rate setting scaled once to land there).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "quality_gauge.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"

using bench_gauge::decodeToPlainWav;
using bench_gauge::nmrOf;
using test_support::run;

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
    return 0;
}
