// Decodes a 3-minute 128 kbit/s stereo MP3 (made by ffmpeg) frame by frame
// through the aacdec_ exports, then through `ffmpeg -threads 1`, and prints
// both times and their ratio. Usage: bench_mpeg_audio_speed [repeats]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "frames.h"
#include "test_support/process.h"
#include "test_support/wav.h"
#include "velacodec.h"

using namespace test_support;
using clock_type = std::chrono::steady_clock;

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (!have_program("ffmpeg")) {
        std::fprintf(stderr, "ffmpeg not installed\n");
        return 1;
    }
    temp_dir dir;
    const std::string mp3 = dir.file("bench.mp3");
    run_result made = run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                           "sine=f=440:sample_rate=44100:duration=180", "-f", "lavfi", "-i",
                           "anoisesrc=r=44100:d=180:a=0.2:c=pink", "-filter_complex", "[0][1]amerge=inputs=2",
                           "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3",
                           mp3});
    if (made.status != 0) {
        std::fprintf(stderr, "could not make the MP3: %s\n", made.err.c_str());
        return 1;
    }
    const auto frames = mpa_test::split_frames(read_file(mp3));

    double ours = 1e30;
    size_t samples = 0;
    for (int r = 0; r < repeats; ++r) {
        audio_decoder* d = nullptr;
        char text[64];
        if (aacdec_open(&d, 0x6B, nullptr, 0, text) != 0) {
            std::fprintf(stderr, "aacdec_open: %s\n", text);
            return 1;
        }
        samples = 0;
        auto t0 = clock_type::now();
        for (const auto& f : frames) {
            decoded_frame out{};
            if (aacdec_decode_frame(d, f.data(), static_cast<uint32_t>(f.size()), &out, text) == 0)
                samples += out.sample_count;
        }
        ours = std::min(ours, std::chrono::duration<double>(clock_type::now() - t0).count());
        aacdec_close(d);
    }

    double reference = 1e30;
    for (int r = 0; r < repeats; ++r) {
        auto t0 = clock_type::now();
        run_result ref = run({"ffmpeg", "-v", "error", "-threads", "1", "-c:a", "mp3float", "-i", mp3, "-f", "f32le",
                              "-y", "/dev/null"});
        reference = std::min(reference, std::chrono::duration<double>(clock_type::now() - t0).count());
        if (ref.status != 0) {
            std::fprintf(stderr, "ffmpeg failed: %s\n", ref.err.c_str());
            return 1;
        }
    }
    std::printf("frames %zu, samples %zu\n", frames.size(), samples);
    std::printf("velacodec %.3f s, ffmpeg %.3f s, ffmpeg/velacodec %.2f\n", ours, reference, reference / ours);
    return 0;
}
