// Noise-to-mask ratio of HE-AAC (48, 64 kbit/s) and HE-AAC v2 (24, 32 kbit/s)
// beside our LC and ffmpeg's LC at 64, 96 and 128 kbit/s on the same music.
//   bench_he_quality [path/to/aacq.py]
// Lower NMR is better; every stream is decoded by ffmpeg.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "quality_gauge.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"

namespace {

using test_support::run;

using bench_gauge::nmrOf;

}  // namespace

// Writes one reference WAV, then takes each row through encoding, decoding by ffmpeg and the
// gauge, which compares the decoded WAV with the reference. A row that fails is printed as failed
// and the rest still run, so the exit status is 0 even then; only a missing gauge gives 1.
int main(int argc, char** argv) {
    const std::string gauge = bench_gauge::locate(argc, argv);
    if (gauge.empty()) return 1;
    const std::string python = bench_gauge::python();
    const std::string ours = std::string(VELA_BIN_DIR) + "/velaenc_example";
    test_support::temp_dir dir;
    auto music = test_support::music_like(44100, 2, 12.0, 3);
    const auto floor = test_support::noise(44100, 2, 12.0, 0.3, 9);
    // The noise is made with the same rate, channels and length as the music, since it is indexed
    // by the size of the music. With both inputs within 1.0 the sum stays within 0.75 and cannot
    // clip.
    for (size_t i = 0; i < music.size(); ++i) music[i] = 0.6f * music[i] + 0.15f * floor[i];
    const std::string ref = dir.file("music.wav");
    test_support::write_wav(ref, test_support::pcm{44100, 2, music});
    struct row {
        const char* encoder;
        int kbps;
        // Holds the program and its options only; the loop appends the reference and the output
        // path. An empty list marks a row for ffmpeg, whose command is built from kbps.
        std::vector<std::string> command;  // with IN and OUT placeholders
    };
    const std::vector<row> rows = {
        {"ours HE v2", 24, {ours, "-b", "24", "-a", "3"}}, {"ours HE v2", 32, {ours, "-b", "32", "-a", "3"}},
        {"ours HE", 48, {ours, "-b", "48", "-a", "2"}},    {"ours HE", 64, {ours, "-b", "64", "-a", "2"}},
        {"ours LC", 64, {ours, "-s", "64"}},               {"ours LC", 96, {ours, "-s", "96"}},
        {"ours LC", 128, {ours, "-s", "128"}},             {"ffmpeg LC", 64, {}},
        {"ffmpeg LC", 96, {}},                             {"ffmpeg LC", 128, {}},
    };
    std::printf("%-11s %6s %10s\n", "encoder", "kbit/s", "NMR dB");
    int n = 0;
    for (const auto& r : rows) {
        // The running number gives each row its own files, s0.aac and s0.wav first, and moves on
        // even when a row fails.
        const std::string out = dir.file("s" + std::to_string(n) + ".aac"), wav = dir.file("s" + std::to_string(n) + ".wav");
        ++n;
        std::vector<std::string> argv = r.command;
        if (argv.empty())
            argv = {"ffmpeg", "-v", "error", "-y", "-i", ref, "-c:a", "aac", "-b:a", std::to_string(r.kbps) + "k", out};
        else
            argv.insert(argv.end(), {ref, out});
        // Decoding is tried only if encoding succeeded.
        if (run(argv).status != 0 ||
            run({"ffmpeg", "-v", "error", "-y", "-i", out, "-c:a", "pcm_s16le", wav}).status != 0) {
            std::printf("%-11s %6d %10s\n", r.encoder, r.kbps, "failed");
            continue;
        }
        // The exit status of the gauge is not looked at: output without an NMR figure shows as
        // "?", while "NMR -3.2 dB" gives -3.2.
        std::printf("%-11s %6d %10s\n", r.encoder, r.kbps, nmrOf(run({python, gauge, ref, wav}).out).c_str());
    }
    return 0;
}
