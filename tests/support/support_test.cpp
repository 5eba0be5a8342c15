// The test support itself: WAV round trip, alignment and the process runner.
#include <gtest/gtest.h>

#include <cmath>

#include "test_support/compare.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"

using namespace test_support;

// Checks the test helpers: a 32-bit WAV must return the samples it was given, best_lag must find a
// known shift, run() must carry input, output, error text and status through, and the generated
// signals must stay finite and within [-1, 1].
TEST(TestSupport, WavRoundTripAndAlignment) {
    temp_dir dir;
    pcm a{44100, 2, music_like(44100, 2, 0.2)};
    write_wav(dir.file("a.wav"), a, 32);
    pcm b = read_wav(dir.file("a.wav"));
    EXPECT_EQ(b.rate, 44100u);
    EXPECT_EQ(b.channels, 2u);
    EXPECT_EQ(compare(a.samples, b.samples, 2).snr_db, 300.0);
    // These are 37 stereo frames of zeros, 74 samples; the lag is counted in frames.
    std::vector<float> delayed(2 * 37, 0.0f);
    delayed.insert(delayed.end(), a.samples.begin(), a.samples.end());
    EXPECT_EQ(best_lag(a.samples, delayed, 2, 100), 37);
    EXPECT_EQ(compare(a.samples, delayed, 2, 37).snr_db, 300.0);
}

TEST(TestSupport, RunCapturesOutputAndStatus) {
    VELA_REQUIRE_PROGRAM("sh");
    run_result r = run({"sh", "-c", "cat; echo err >&2; exit 3"}, "hello");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "hello");
    EXPECT_EQ(r.err, "err\n");
    // A program that cannot be started gives -1, which no exit status from 0 to 255 can be
    // mistaken for.
    EXPECT_EQ(run({"no-such-program-here"}).status, -1);
}

TEST(TestSupport, SignalsAreFiniteAndBounded) {
    for (const auto& s : {clicks(44100, 2, 0.5), music_like(44100, 2, 0.5), noise(44100, 1, 0.5), sine(8000, 1, 0.1, 440)})
        for (float v : s) {
            ASSERT_TRUE(std::isfinite(v));
            ASSERT_LE(std::fabs(v), 1.0f);
        }
}
