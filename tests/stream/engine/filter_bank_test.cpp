// The filter bank against the transform's definition, window by window.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine_helpers.h"
#include "filter_bank.h"

using namespace stream_engine;

namespace {

// Evaluates the transform's sum term by term in double precision, n inputs giving n / 2
// coefficients. It applies neither window nor scale: the caller multiplies by windowOf's result
// beforehand and doubles the output when comparing.
std::vector<double> directMdct(const std::vector<double>& z) {
    const int n = static_cast<int>(z.size());
    std::vector<double> x(n / 2);
    for (int k = 0; k < n / 2; ++k) {
        double acc = 0;
        for (int i = 0; i < n; ++i) acc += z[i] * std::cos(M_PI / (2.0 * n) * (2 * i + 1 + n / 2.0) * (2 * k + 1));
        x[k] = acc;
    }
    return x;
}

std::vector<float> randomBlock(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-30000.0f, 30000.0f);
    std::vector<float> v(n);
    for (auto& s : v) s = d(rng);
    return v;
}

// The window applied for each sequence, per the rules of the long, start,
// short and stop windows (KBD long halves, the chosen family's short halves).
std::vector<double> windowOf(int seq, bool sine, int w) {
    const WindowTables& t = windowTables();
    auto shortRise = [&](int m) { return sine ? t.sineShortHalf[m] : t.kbdShortHalf[m]; };
    std::vector<double> win(seq == EIGHT_SHORT ? 256 : 2048, 0.0);
    if (seq == EIGHT_SHORT) {
        // The 128-point rise fills the first half and its mirror image the second, so win[0]
        // equals win[255].
        for (int m = 0; m < 128; ++m) win[m] = shortRise(m), win[255 - m] = shortRise(m);
        return win;
    }
    for (int n = 0; n < 2048; ++n) {
        const bool left = n < 1024;
        if (seq == ONLY_LONG) win[n] = left ? t.kbdLongHalf[n] : t.kbdLongHalf[2047 - n];
        // After the long rise the start window holds 1 for 448 points, falls over 128 and ends in
        // 448 zeros. The index 1599 - n runs from 127 at n = 1472 down to 0 at n = 1599.
        if (seq == LONG_START)
            win[n] = left ? t.kbdLongHalf[n] : n < 1472 ? 1.0 : n < 1600 ? shortRise(1599 - n) : 0.0;
        // The stop window is the start window reversed in time: 448 zeros, the short rise from n =
        // 448 to 575, ones up to 1023, then the long fall.
        if (seq == LONG_STOP)
            win[n] = !left ? t.kbdLongHalf[2047 - n] : n < 448 ? 0.0 : n < 576 ? shortRise(n - 448) : 1.0;
    }
    (void)w;
    return win;
}

TEST(StreamFilterBank, EverySequenceMatchesWindowedDefinition) {
    ASSERT_TRUE(engine_test::bindTalvia());
    for (bool sine : {false, true})
        for (int seq : {ONLY_LONG, LONG_START, EIGHT_SHORT, LONG_STOP}) {
            FilterBank bank(sine);
            const auto x = randomBlock(2048, 11 + seq);
            std::vector<float> coefs(2048);
            bank.transform(x.data(), seq, coefs.data());
            double err = 0, mag = 0;
            const int windows = seq == EIGHT_SHORT ? 8 : 1;
            for (int w = 0; w < windows; ++w) {
                const auto win = windowOf(seq, sine, w);
                // Neighbouring short windows overlap by half, and the last one, w = 7, covers
                // samples 1344 to 1599 of the block.
                const int off = seq == EIGHT_SHORT ? 448 + 128 * w : 0;
                std::vector<double> z(win.size());
                for (size_t i = 0; i < z.size(); ++i) z[i] = x[off + i] * win[i];
                const auto ref = directMdct(z);
                for (size_t k = 0; k < ref.size(); ++k) {
                    // Coefficients are at the decoder's scale: twice the definition.
                    err = std::max(err, std::fabs(coefs[w * ref.size() + k] - 2.0 * ref[k]));
                    mag = std::max(mag, std::fabs(2.0 * ref[k]));
                }
            }
            // The bound is relative to the sequence's largest coefficient, because
            // single-precision rounding error follows the size of the terms summed, not that of a
            // small result.
            EXPECT_LT(err, 2e-5 * mag) << "sequence " << seq << " sine " << sine;
        }
}

TEST(StreamFilterBank, SilenceGivesZeros) {
    ASSERT_TRUE(engine_test::bindTalvia());
    FilterBank bank(false);
    ASSERT_TRUE(bank.valid());
    // The coefficients start at 1 so that one the transform left unwritten would fail the check
    // for zero.
    std::vector<float> x(2048, 0.0f), coefs(2048, 1.0f);
    for (int seq = 0; seq < 4; ++seq) {
        bank.transform(x.data(), seq, coefs.data());
        for (int k = 0; k < 1024; ++k) ASSERT_EQ(coefs[k], 0.0f);
    }
}

// Checks that the squares of mirrored points in a half window add up to 1, the condition under
// which overlapping windowed blocks reconstruct the signal.
TEST(StreamFilterBank, WindowsMeetPrincenBradley) {
    const WindowTables& t = windowTables();
    for (int n = 0; n < 1024; ++n) {
        EXPECT_NEAR(t.kbdLongHalf[n] * t.kbdLongHalf[n] + t.kbdLongHalf[1023 - n] * t.kbdLongHalf[1023 - n], 1.0, 1e-6);
        EXPECT_NEAR(t.sineLongHalf[n] * t.sineLongHalf[n] + t.sineLongHalf[1023 - n] * t.sineLongHalf[1023 - n], 1.0, 1e-6);
    }
    for (int n = 0; n < 128; ++n)
        EXPECT_NEAR(t.kbdShortHalf[n] * t.kbdShortHalf[n] + t.kbdShortHalf[127 - n] * t.kbdShortHalf[127 - n], 1.0, 1e-6);
}

}  // namespace
