// Decoding speed by AAC profile (LC, Main, LTP; 44.1 kHz stereo at 128 kbit/s,
// made by ffmpeg from the music-like test signal): veladec against ffmpeg,
// whole process against whole process, with the steady cost per second of
// audio from two lengths. The last column is this library alone, in this
// process, on the long input (no start-up, no file or PCM output): a figure
// of the decoder itself, not one to hold against ffmpeg's whole process.
//   bench_decoder_speed [long seconds (600)] [short seconds (30)] [runs (3)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "aacdlib.h"
#include "test_support/process.h"
#include "test_support/wav.h"
#include "whole_process.h"

namespace {

double library_seconds(const std::vector<uint8_t>& bytes) {
    const auto t0 = std::chrono::steady_clock::now();
    aacdlib_decoder* d = aacdlib_open();
    uint32_t rate;
    uint8_t ch;
    size_t pos = size_t(aacdlib_init(d, bytes.data(), uint32_t(bytes.size()), &rate, &ch));
    aacdlib_frame_info info;
    while (pos < bytes.size()) {
        aacdlib_decode(d, &info, bytes.data() + pos, uint32_t(bytes.size() - pos));
        if (info.error || info.bytes_consumed == 0) break;
        pos += info.bytes_consumed;
    }
    aacdlib_close(d);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const double long_s = argc > 1 ? std::atof(argv[1]) : 600.0;
    const double short_s = argc > 2 ? std::atof(argv[2]) : 30.0;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    if (!test_support::have_program("ffmpeg")) {
        std::fprintf(stderr, "ffmpeg not installed\n");
        return 1;
    }
    test_support::temp_dir dir;
    const std::string veladec = std::string(VELA_BIN_DIR) + "/veladec";
    struct profile {
        const char* name;
        std::vector<std::string> options;
    } profiles[] = {
        {"LC 128k stereo", {"-b:a", "128k"}},
        {"Main 128k stereo", {"-profile:a", "aac_main", "-aac_pred", "1", "-b:a", "128k"}},
        {"LTP 128k stereo", {"-profile:a", "aac_ltp", "-strict", "-2", "-aac_ltp", "1", "-b:a", "128k"}},
    };
    bench::print_header(long_s, short_s, runs);
    std::vector<double> library;
    std::vector<std::string> long_inputs;
    int failures = 0;
    for (const auto& p : profiles) {
        const std::string tag = std::to_string(long_inputs.size());
        const std::string a = dir.file("long_" + tag + ".aac"), b = dir.file("short_" + tag + ".aac");
        auto encode = [&](const std::string& wav, const std::string& out) {
            std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav, "-c:a", "aac"};
            argv.insert(argv.end(), p.options.begin(), p.options.end());
            argv.insert(argv.end(), {"-f", "adts", out});
            return argv;
        };
        if (!bench::make_inputs(dir.path(), 44100, 2, long_s, short_s, encode, a, b)) {
            std::fprintf(stderr, "could not make the %s input\n", p.name);
            return 1;
        }
        const bench::contest c{p.name, long_s, short_s,
                               {veladec, "-q", "-f", "2", "-o", "/dev/null", a},
                               {veladec, "-q", "-f", "2", "-o", "/dev/null", b},
                               bench::ffmpeg_decode(a), bench::ffmpeg_decode(b)};
        const bench::outcome o = bench::measure(c, runs);
        bench::print_row(c, o);
        if (!o.ok()) ++failures;
        long_inputs.push_back(a);
    }
    // After every whole-process run: the input read here would raise this
    // process's peak memory, which the spawned programs would inherit.
    for (const std::string& a : long_inputs) {
        const auto bytes = test_support::read_file(a);
        double best = 1e30;
        for (int r = 0; r < runs; ++r) best = std::min(best, library_seconds(bytes));
        library.push_back(best);
    }
    std::printf("library alone, in this process, long input (not comparable with a whole process):");
    for (size_t i = 0; i < library.size(); ++i)
        std::printf(" %s %.3f s (%.0fx real time)%s", profiles[i].name, library[i], long_s / library[i],
                    i + 1 < library.size() ? "," : "\n");
    return failures ? 1 : 0;
}
