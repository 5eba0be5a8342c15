// Noise-to-mask ratio of our encoder against ffmpeg's at the same bit rates.
//   bench_encoder_quality [path/to/aacq.py]
// Without an argument the gauge is looked for at ../shared/tools/aacq.py next
// to the source tree. Lower NMR is better.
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

using bench_gauge::decodeToWav;
using bench_gauge::nmrOf;

}  // namespace

// Encodes each test signal with both encoders at three bit rates, decodes the results to WAV and
// has the Python gauge score each against the signal's own WAV. Needs the gauge script: without it
// nothing is measured and the exit status is 1.
int main(int argc, char** argv) {
    const std::string gauge = bench_gauge::locate(argc, argv);
    if (gauge.empty()) return 1;
    const std::string python = bench_gauge::python();
    const std::string ours = std::string(VELA_BIN_DIR) + "/velaenc_example";
    test_support::temp_dir dir;
    struct input {
        const char* name;
        std::vector<float> samples;
    };
    const input inputs[] = {{"music", test_support::music_like(44100, 2, 10.0, 3)},
                            {"music2", test_support::music_like(44100, 2, 10.0, 19)},
                            {"clicks", test_support::clicks(44100, 2, 10.0, 0.25)},
                            {"noise", test_support::noise(44100, 2, 10.0, 0.2, 5)}};
    std::printf("%-8s %6s %12s %12s %10s %10s\n", "input", "kbit/s", "NMR ours", "NMR ffmpeg", "kbit/s ours",
                "kbit/s ffmpeg");
    for (const auto& in : inputs) {
        const std::string ref = dir.file(std::string(in.name) + ".wav");
        // This one file is both the input of the two encoders and the reference of the gauge, so
        // both are scored against identical samples.
        test_support::write_wav(ref, test_support::pcm{44100, 2, in.samples});
        for (int kbps : {96, 128, 192}) {
            // Input name and rate together keep the files of each combination apart in the shared
            // temporary directory, as in music_128_ours.aac.
            const std::string tag = std::string(in.name) + "_" + std::to_string(kbps);
            const std::string a = dir.file(tag + "_ours.aac"), b = dir.file(tag + "_ffmpeg.aac");
            const std::string aw = dir.file(tag + "_ours.wav"), bw = dir.file(tag + "_ffmpeg.wav");
            // Ours at a constant rate (streaming mode), so both spend the same bits.
            if (run({ours, "-s", std::to_string(kbps), ref, a}).status != 0 ||
                run({"ffmpeg", "-v", "error", "-y", "-i", ref, "-c:a", "aac", "-b:a", std::to_string(kbps) + "k", b})
                        .status != 0 ||
                !decodeToWav(a, aw) || !decodeToWav(b, bw)) {
                // A failed encode or decode costs only this row; the remaining rates and inputs
                // still run, and the exit status stays 0.
                std::printf("%-8s %6d %12s %12s\n", in.name, kbps, "failed", "");
                continue;
            }
            const auto qa = run({python, gauge, ref, aw});
            const auto qb = run({python, gauge, ref, bw});
            // The samples are interleaved stereo, so the count is halved before dividing by the
            // rate: 882000 values are 10 s.
            const double seconds = static_cast<double>(in.samples.size()) / 2 / 44100;
            // Takes the rate actually spent from the file size, stream headers included, to show
            // whether the two encoders really used similar bits. A file of 160000 bytes over 10 s
            // gives 128 kbit/s.
            auto rate = [&](const std::string& f) { return std::filesystem::file_size(f) * 8.0 / seconds / 1000.0; };
            std::printf("%-8s %6d %12s %12s %10.1f %10.1f\n", in.name, kbps, nmrOf(qa.out).c_str(), nmrOf(qb.out).c_str(),
                        rate(a), rate(b));
        }
    }
    return 0;
}
