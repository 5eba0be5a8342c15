// MP3 decoding speed. First whole processes: mp4dec_driver (the mp4dec_
// exports) against ffmpeg on 192 kbit/s stereo MP3 in MP4 (made by ffmpeg
// from the music-like test signal), with the steady cost per second of audio
// from two lengths. Then, labelled as such, a 3-minute 128 kbit/s MP3 decoded
// frame by frame through the aacdec_ exports in this process against a whole
// ffmpeg process, start-up included: a figure of the library alone.
//   bench_mpeg_audio_speed [long seconds (600)] [short seconds (30)] [runs (3)]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "frames.h"
#include "test_support/process.h"
#include "test_support/wav.h"
#include "velacodec.h"
#include "whole_process.h"

using namespace test_support;
using clock_type = std::chrono::steady_clock;

namespace {

// Builds a long and a short MP4 input, then has bench::measure time both decoders on each. The
// temporary folder must live until the measuring is done, since the commands refer to files in it.
// The result, 0 or 1, becomes part of the exit status of main.
int whole_process_table(double long_s, double short_s, int runs) {
    temp_dir dir;
    const std::string a = dir.file("long.mp4"), b = dir.file("short.mp4");
    // Only builds the command line; make_inputs receives it as a callback along with both output
    // paths.
    auto encode = [](const std::string& wav, const std::string& out) {
        return std::vector<std::string>{"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav, "-c:a", "libmp3lame",
                                        "-b:a", "192k", "-f", "mp4", out};
    };
    if (!bench::make_inputs(dir.path(), 44100, 2, long_s, short_s, encode, a, b)) {
        std::fprintf(stderr, "could not make the MP3 input\n");
        return 1;
    }
    const std::string driver = std::string(VELA_BIN_DIR) + "/mp4dec_driver";
    bench::print_header(long_s, short_s, runs);
    // The commands go in the order ours long, ours short, ffmpeg long, ffmpeg short, matching the
    // two lengths before them.
    const bench::contest c{"MP3 192k stereo in MP4", long_s, short_s, {driver, a}, {driver, b},
                           bench::ffmpeg_decode(a), bench::ffmpeg_decode(b)};
    const bench::outcome o = bench::measure(c, runs);
    bench::print_row(c, o);
    return o.ok() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // At least one run, even for 0 or text that is not a number; with none, the minimum times
    // below would stay at their starting value of 1e30.
    const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    if (!have_program("ffmpeg")) {
        std::fprintf(stderr, "ffmpeg not installed\n");
        return 1;
    }
    // A failure here does not stop the second part; it is kept and returned at the end.
    const int failures =
        whole_process_table(argc > 1 ? std::atof(argv[1]) : 600.0, argc > 2 ? std::atof(argv[2]) : 30.0, repeats);
    std::printf("\nlibrary alone (aacdec_ frame by frame, in this process) against a whole ffmpeg process:\n");
    temp_dir dir;
    const std::string mp3 = dir.file("bench.mp3");
    // A sine and pink noise, both mono, are merged into one stereo signal. The Xing header and
    // ID3v2 tag are switched off so that the file holds just audio frames for split_frames.
    run_result made = run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                           "sine=f=440:sample_rate=44100:duration=180", "-f", "lavfi", "-i",
                           "anoisesrc=r=44100:d=180:a=0.2:c=pink", "-filter_complex", "[0][1]amerge=inputs=2",
                           "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3",
                           mp3});
    if (made.status != 0) {
        std::fprintf(stderr, "could not make the MP3: %s\n", made.err.c_str());
        return 1;
    }
    // Split before any clock starts, so that finding the frames is not counted as decoding.
    const auto frames = mpa_test::split_frames(read_file(mp3));

    double ours = 1e30;
    size_t samples = 0;
    // Each run opens a new decoder outside the timed part, so no state carries over and start-up
    // is not in our figure.
    for (int r = 0; r < repeats; ++r) {
        audio_decoder* d = nullptr;
        char text[64];
        if (aacdec_open(&d, 0x6B, nullptr, 0, text) != 0) {
            std::fprintf(stderr, "aacdec_open: %s\n", text);
            return 1;
        }
        // Cleared for each run, so the total printed is that of the last run and not a sum over
        // the repeats.
        samples = 0;
        auto t0 = clock_type::now();
        for (const auto& f : frames) {
            decoded_frame out{};
            // A frame that fails is passed over and adds nothing, so failures show up only as a
            // lower sample count.
            if (aacdec_decode_frame(d, f.data(), static_cast<uint32_t>(f.size()), &out, text) == 0)
                samples += out.sample_count;
        }
        ours = std::min(ours, std::chrono::duration<double>(clock_type::now() - t0).count());
        aacdec_close(d);
    }

    double reference = 1e30;
    for (int r = 0; r < repeats; ++r) {
        auto t0 = clock_type::now();
        // One thread and float output make the work comparable, and /dev/null keeps the disk out
        // of it. The clock covers the whole process.
        run_result ref = run({"ffmpeg", "-v", "error", "-threads", "1", "-c:a", "mp3float", "-i", mp3, "-f", "f32le",
                              "-y", "/dev/null"});
        reference = std::min(reference, std::chrono::duration<double>(clock_type::now() - t0).count());
        if (ref.status != 0) {
            std::fprintf(stderr, "ffmpeg failed: %s\n", ref.err.c_str());
            return 1;
        }
    }
    std::printf("frames %zu, samples %zu\n", frames.size(), samples);
    // A ratio above 1 means the library took less time: 0.5 s against 1.0 s prints 2.00.
    std::printf("velacodec %.3f s, ffmpeg %.3f s, ffmpeg/velacodec %.2f\n", ours, reference, reference / ours);
    return failures;
}
