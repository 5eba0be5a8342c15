// Encoding speed: our encoder (through velaenc_example) and ffmpeg's AAC
// encoder on one thread, whole processes, on the same 3-minute stereo input
// at 128 kbit/s.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"

using test_support::run_seconds;

int main() {
    test_support::temp_dir dir;
    const std::string in = dir.file("in.wav");
    test_support::write_wav(in, test_support::pcm{44100, 2, test_support::music_like(44100, 2, 180.0, 5)});
    const std::string ours = std::string(VELA_BIN_DIR) + "/velaenc_example";
    // The best of a few alternated runs each, so a busy moment of the machine
    // does not decide the ratio.
    double a = 1e9, b = 1e9;
    for (int run = 0; run < 3; ++run) {
        const double ta = run_seconds({ours, "-b", "128", in, dir.file("ours.aac")});
        const double tb = run_seconds({"ffmpeg", "-v", "error", "-y", "-threads", "1", "-i", in, "-c:a", "aac",
                                       "-b:a", "128k", dir.file("ffmpeg.aac")});
        if (ta <= 0 || tb <= 0) return 1;
        a = std::min(a, ta);
        b = std::min(b, tb);
    }
    std::printf("ours %.2f s, ffmpeg %.2f s, ffmpeg / ours = %.2f\n", a, b, b / a);
    return 0;
}
