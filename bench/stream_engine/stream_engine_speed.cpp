// Encoding speed of the stream encoder's own engine (through
// stream_engine_example, complexity 9) against ffmpeg's AAC encoder on one
// thread: whole processes on 3 minutes of 44.1 kHz stereo at 128 kbit/s, and
// the cost per second of audio from a 1-minute and a 3-minute input.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"

using test_support::run_seconds;

namespace {

struct Times {
    double ours = 1e9, ffmpeg = 1e9;
};

// The best of three alternated runs each, so a busy moment of the machine
// does not decide the ratio.
Times timeBoth(const std::string& in, const test_support::temp_dir& dir) {
    const std::string ours = std::string(VELA_BIN_DIR) + "/stream_engine_example";
    Times t;
    for (int run = 0; run < 3; ++run) {
        const double a = run_seconds({ours, "-c", "9", "128", in, dir.file("ours.aac")});
        const double b = run_seconds({"ffmpeg", "-v", "error", "-y", "-threads", "1", "-i", in, "-c:a", "aac", "-b:a",
                                      "128k", dir.file("ffmpeg.aac")});
        if (a <= 0 || b <= 0) return {-1, -1};
        t.ours = std::min(t.ours, a);
        t.ffmpeg = std::min(t.ffmpeg, b);
    }
    return t;
}

}  // namespace

int main() {
    test_support::temp_dir dir;
    const std::string shortIn = dir.file("in60.wav"), longIn = dir.file("in180.wav");
    test_support::write_wav(shortIn, test_support::pcm{44100, 2, test_support::music_like(44100, 2, 60.0, 5)});
    test_support::write_wav(longIn, test_support::pcm{44100, 2, test_support::music_like(44100, 2, 180.0, 5)});
    const Times s = timeBoth(shortIn, dir), l = timeBoth(longIn, dir);
    if (s.ours < 0 || l.ours < 0) return 1;
    std::printf("3 min: ours %.2f s, ffmpeg %.2f s, ffmpeg / ours = %.2f\n", l.ours, l.ffmpeg, l.ffmpeg / l.ours);
    std::printf("per second of audio: ours %.2f ms, ffmpeg %.2f ms\n", (l.ours - s.ours) / 120.0 * 1000,
                (l.ffmpeg - s.ffmpeg) / 120.0 * 1000);
    return 0;
}
