// veladec against ffmpeg, whole process against whole process, on LC streams
// made by ffmpeg from the test support's music-like signal (the short input,
// repeated for the long one): stereo at 128 kbit/s (ADTS and MP4) and 5.1 at
// 384 kbit/s.
// Both write 16-bit PCM to /dev/null; the table gives the long-input times,
// the steady cost per second of audio, the ratios and the peak memory.
//   bench_veladec [long seconds (600)] [short seconds (30)] [runs (3)]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support/process.h"
#include "test_support/signals.h"
#include "whole_process.h"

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
    } kinds[] = {
        {"LC 128k stereo 44.1k ADTS", "lc.aac", 44100, 2, {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}},
        {"LC 128k stereo 44.1k MP4", "lc.m4a", 44100, 2, {"-c:a", "aac", "-b:a", "128k", "-f", "mp4"}},
        {"LC 384k 5.1 48k ADTS", "lc51.aac", 48000, 6, {"-c:a", "aac", "-b:a", "384k", "-f", "adts"}},
    };
    bench::print_header(long_s, short_s, runs);
    int failures = 0;
    for (const kind& k : kinds) {
        const std::string a = dir.file("long_" + std::string(k.file)), b = dir.file("short_" + std::string(k.file));
        if (!bench::make_inputs(dir.path(), k.rate, k.channels, long_s, short_s,
                                [&](const std::string& wav, const std::string& out) {
                                    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav};
                                    argv.insert(argv.end(), k.options.begin(), k.options.end());
                                    argv.push_back(out);
                                    return argv;
                                },
                                a, b)) {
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
