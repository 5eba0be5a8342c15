// Decodes a 3-minute 44.1 kHz stereo stream (LC 128 kbit/s, then Main and LTP)
// with this library and with ffmpeg's decoder, single-threaded, and prints the
// speed ratio. Usage: bench_decoder_speed [seconds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "aacdlib.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"

using clock_type = std::chrono::steady_clock;

static double seconds_since(clock_type::time_point t) {
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

static double decode_ours(const std::vector<uint8_t>& bytes, size_t* frames) {
    const auto t0 = clock_type::now();
    aacdlib_decoder* d = aacdlib_open();
    uint32_t rate;
    uint8_t ch;
    size_t pos = size_t(aacdlib_init(d, bytes.data(), uint32_t(bytes.size()), &rate, &ch));
    aacdlib_frame_info info;
    *frames = 0;
    while (pos < bytes.size()) {
        aacdlib_decode(d, &info, bytes.data() + pos, uint32_t(bytes.size() - pos));
        if (info.error || info.bytes_consumed == 0) break;
        pos += info.bytes_consumed;
        ++*frames;
    }
    aacdlib_close(d);
    return seconds_since(t0);
}

static double decode_ffmpeg(const std::string& path) {
    const auto t0 = clock_type::now();
    test_support::run({"ffmpeg", "-v", "error", "-threads", "1", "-i", path, "-f", "s16le", "-y", "/dev/null"});
    return seconds_since(t0);
}

int main(int argc, char** argv) {
    const double duration = argc > 1 ? std::atof(argv[1]) : 180.0;
    if (!test_support::have_program("ffmpeg")) {
        std::fprintf(stderr, "ffmpeg not installed\n");
        return 1;
    }
    test_support::temp_dir dir;
    test_support::pcm in{44100, 2, test_support::music_like(44100, 2, duration)};
    struct profile {
        const char* name;
        std::vector<std::string> options;
    } profiles[] = {
        {"LC", {"-b:a", "128k"}},
        {"Main", {"-profile:a", "aac_main", "-aac_pred", "1", "-b:a", "128k"}},
        {"LTP", {"-profile:a", "aac_ltp", "-strict", "-2", "-aac_ltp", "1", "-b:a", "128k"}},
    };
    for (const auto& p : profiles) {
        const std::string file = dir.file(std::string(p.name) + ".aac");
        std::vector<std::string> opts = {"-c:a", "aac"};
        opts.insert(opts.end(), p.options.begin(), p.options.end());
        opts.insert(opts.end(), {"-f", "adts"});
        test_support::ffmpeg_encode(in, file, opts, dir);
        const auto bytes = test_support::read_file(file);
        size_t frames = 0;
        // Best of five runs each, so that other load on the machine counts least.
        double ours = 1e9, theirs = 1e9;
        for (int run = 0; run < 5; ++run) {
            ours = std::min(ours, decode_ours(bytes, &frames));
            theirs = std::min(theirs, decode_ffmpeg(file));
        }
        std::printf("%-4s %6zu frames  ours %.3f s (%.0fx real time)  ffmpeg %.3f s  ratio ffmpeg/ours %.2f\n", p.name,
                    frames, ours, duration / ours, theirs, theirs / ours);
    }
    return 0;
}
