// Encoding speed of HE-AAC and HE-AAC v2, both encoders (the codec library
// through velaenc_example at 44.1 kHz, the stream encoder's own engine through
// stream_engine_example at 48 kHz), against ffmpeg's AAC encoder at the same
// bit rate. Whole processes, best of alternated runs, and the cost per second
// of audio from a long and a short input, so that start-up is set aside.
//   bench_he_speed [long seconds (600)] [short seconds (60)] [runs (3)]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support/process.h"
#include "whole_process.h"

namespace {

struct job {
    const char* name;
    unsigned rate;
    const char* program;
    std::vector<std::string> options;  // before the input and output paths
    const char* ffmpeg_rate;
};

std::vector<std::string> ffmpeg_encode(const std::string& wav, const char* rate) {
    return {"ffmpeg", "-nostdin", "-threads", "1", "-v", "error", "-y", "-i", wav,
            "-c:a",   "aac",      "-b:a",     rate, "-f", "adts",  "/dev/null"};
}

}  // namespace

int main(int argc, char** argv) {
    const double long_s = argc > 1 ? std::atof(argv[1]) : 600.0;
    const double short_s = argc > 2 ? std::atof(argv[2]) : 60.0;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    if (!test_support::have_program("ffmpeg")) {
        std::fprintf(stderr, "ffmpeg is needed for the comparison\n");
        return 1;
    }
    const std::string bin = VELA_BIN_DIR;
    const job jobs[] = {
        {"lib HE 48k, 44.1 kHz", 44100, "velaenc_example", {"-a", "2", "-b", "48"}, "48k"},
        {"lib HE v2 32k, 44.1 kHz", 44100, "velaenc_example", {"-a", "3", "-b", "32"}, "32k"},
        {"engine HE 48k, 48 kHz", 48000, "stream_engine_example", {"-P", "5", "48"}, "48k"},
        {"engine HE v2 32k, 48 kHz", 48000, "stream_engine_example", {"-P", "6", "32"}, "32k"},
    };
    std::printf("ffmpeg has no HE-AAC encoder: each row sets ours against ffmpeg's LC encoder at the row's bit rate\n"
                "(a different job: no SBR analysis, a full-rate core), so the ratio is a rough reference only\n");
    bench::print_header(long_s, short_s, runs);
    test_support::temp_dir dir;
    int failures = 0;
    unsigned made_rate = 0;
    const std::string long_wav = dir.file("long.wav"), short_wav = dir.file("short.wav");
    for (const job& j : jobs) {
        if (j.rate != made_rate) {
            // The WAV files themselves are the inputs: "encoding" them is a copy.
            auto copy = [](const std::string& wav, const std::string& out) {
                return std::vector<std::string>{"cp", wav, out};
            };
            if (!bench::make_inputs(dir.path(), j.rate, 2, long_s, short_s, copy, long_wav, short_wav)) {
                std::fprintf(stderr, "could not make the %u Hz inputs\n", j.rate);
                return 1;
            }
            made_rate = j.rate;
        }
        auto ours = [&](const std::string& wav) {
            std::vector<std::string> argv = {bin + "/" + j.program};
            argv.insert(argv.end(), j.options.begin(), j.options.end());
            argv.insert(argv.end(), {wav, "/dev/null"});
            return argv;
        };
        const bench::contest c{j.name, long_s, short_s,
                               ours(long_wav), ours(short_wav), ffmpeg_encode(long_wav, j.ffmpeg_rate),
                               ffmpeg_encode(short_wav, j.ffmpeg_rate)};
        const bench::outcome o = bench::measure(c, runs);
        bench::print_row(c, o);
        if (!o.ok()) ++failures;
    }
    return failures ? 1 : 0;
}
