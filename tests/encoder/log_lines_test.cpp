// Logarithms of spectral lines: within float rounding of the exact value, for
// every kind of float and every run length.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "log_lines.h"

namespace {

float from_bits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// The exact logarithm rounded once to float.
float rounded_log(float x) { return static_cast<float>(std::log(static_cast<double>(x))); }

void expect_rounded(const std::vector<float>& in, float lift = 0.0f) {
    std::vector<float> out(in.size());
    aac_core_log_lines(in.data(), lift, out.data(), static_cast<int>(in.size()));
    for (size_t i = 0; i < in.size(); ++i) {
        const float want = rounded_log(in[i] + lift);
        if (std::isnan(want))
            EXPECT_TRUE(std::isnan(out[i])) << in[i];
        else
            EXPECT_EQ(out[i], want) << "x = " << in[i] << " at " << i;
    }
}

TEST(LogLines, SpecialValuesFollowTheLibrary) {
    const float inf = std::numeric_limits<float>::infinity();
    expect_rounded({1.0f, 2.0f, 0.5f, 0.70710677f, 1.4142135f, 0.0f, -0.0f, -1.0f, inf, -inf,
                    std::numeric_limits<float>::quiet_NaN(), 1e-40f, std::numeric_limits<float>::min(),
                    std::numeric_limits<float>::max(), 32768.0f * 32768.0f});
}

TEST(LogLines, CorrectlyRoundedAcrossTheRange) {
    std::mt19937 rng(3);
    std::vector<float> wide(4096), near_one(4096);
    for (float& v : wide) v = from_bits(0x00800000u + rng() % (0x7f800000u - 0x00800000u));
    // values within 2^-3 of 1, where the logarithm itself is small
    for (float& v : near_one) v = from_bits(0x3f800000u + rng() % 0x200000u - 0x100000u);
    expect_rounded(wide);
    expect_rounded(near_one);
}

TEST(LogLines, EveryTailLengthAndTheLift) {
    const float eps = 1.1754944e-38f;
    for (int n = 0; n <= 9; ++n) {
        std::vector<float> v(n);
        for (int i = 0; i < n; ++i) v[i] = 0.25f * static_cast<float>(i);   // includes 0, lifted to eps
        expect_rounded(v, eps);
    }
}

}  // namespace

namespace {

// Totals of the values above one against sums in long double.
TEST(LogLines, TotalsAboveOne) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> exponent(-3.0f, 30.0f);
    for (int n : {1, 3, 4, 7, 16, 17, 64, 1024}) {
        for (bool square : {false, true}) {
            std::vector<float> v(n);
            for (float& x : v) x = std::pow(2.0f, exponent(rng)) * (rng() % 2 ? 1.0f : -1.0f);
            const aac_core_above_one_totals t = aac_core_totals_above_one(v.data(), n, square);
            int count = 0;
            long double sum = 0.0L, logs = 0.0L;
            for (float x : v) {
                if (!(x > 1.0f)) continue;
                const float f = square ? x * x : x;
                ++count;
                sum += f;
                logs += std::log(static_cast<long double>(f));
            }
            ASSERT_EQ(t.count, count) << n;
            ASSERT_TRUE(t.finite);
            EXPECT_NEAR(t.sum, static_cast<double>(sum), 1e-12 * static_cast<double>(sum));
            EXPECT_NEAR(t.log_sum, static_cast<double>(logs), 1e-12 * (1.0 + std::fabs(static_cast<double>(logs))));
        }
    }
    // a square beyond float range is reported, not folded into the product
    const float big[4] = {2e20f, 3.0f, 0.5f, -7.0f};
    EXPECT_FALSE(aac_core_totals_above_one(big, 4, true).finite);
    EXPECT_TRUE(aac_core_totals_above_one(big, 4, false).finite);
}

}  // namespace

namespace {

// The four-wide and the one-value logarithms are twins: the same bits for
// every input, so builds with and without the vector forms encode alike.
TEST(LogLines, VectorAndScalarFormsAgree) {
    std::mt19937 rng(5);
    std::vector<float> in(1 << 16);
    for (float& v : in) v = from_bits(static_cast<uint32_t>(rng()));
    for (size_t i = 0; i < 64; ++i) in[i] = from_bits(0x3f800000u - 32u + static_cast<uint32_t>(i));
    std::vector<float> out(in.size());
    aac_core_log_lines(in.data(), 0.0f, out.data(), static_cast<int>(in.size()));
    const aac_core_x86::log_centre* centres = aac_core_x86::log_centres();
    for (size_t i = 0; i < in.size(); ++i) {
        const float one = aac_core_x86::log_one(in[i], centres);
        if (std::isnan(one))
            EXPECT_TRUE(std::isnan(out[i])) << in[i];
        else
            EXPECT_EQ(out[i], one) << "x = " << in[i];
    }
}

}  // namespace
