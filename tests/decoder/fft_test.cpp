/*
 * Checks the complex FFT against a directly summed DFT, then its factor lists, scaling, refused
 * lengths and the alternative entry points of the backward transform. Samples are interleaved real
 * and imaginary floats, so a length of n takes 2n values. Tests that transform make a plan for one
 * length, run it on a copy of the input because the calls work in place, and destroy it at the
 * end. Accuracy against the DFT is judged with a tolerance, while the variants of the backward
 * transform must equal it exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "aacdlib_fft.h"

namespace {

// Sums the definition in double precision without scaling; sign -1 gives the forward and +1 the
// backward transform.
std::vector<std::complex<double>> direct_dft(const std::vector<float>& x, int sign) {
    const size_t n = x.size() / 2;
    std::vector<std::complex<double>> out(n);
    for (size_t k = 0; k < n; ++k) {
        std::complex<double> acc = 0;
        for (size_t j = 0; j < n; ++j) {
            // Reducing j * k modulo n keeps the angle within one turn, so large products cost no
            // precision. For n = 2048 and j = k = 2047 the product 4190209 reduces to 1.
            const double a = sign * 2 * M_PI * double((j * k) % n) / double(n);
            acc += std::complex<double>(x[2 * j], x[2 * j + 1]) * std::polar(1.0, a);
        }
        out[k] = acc;
    }
    return out;
}

// 2n values in [-1, 1) from a linear congruential sequence.
std::vector<float> random_input(int n, uint32_t seed) {
    std::vector<float> x(2 * size_t(n));
    for (auto& v : x) {
        // Unsigned arithmetic wraps modulo 2^32, so a given seed yields the same input on every
        // run.
        seed = seed * 1664525u + 1013904223u;
        v = float(int32_t(seed) / 2147483648.0);
    }
    return x;
}

class FftLengths : public ::testing::TestWithParam<int> {};

TEST_P(FftLengths, MatchesDirectDftBothDirections) {
    const int n = GetParam();
    aacdlib_fft* plan = aacdlib_fft_create(uint16_t(n));
    ASSERT_NE(plan, nullptr);
    const std::vector<float> x = random_input(n, 12345);
    for (int sign : {-1, +1}) {
        auto ref = direct_dft(x, sign);
        std::vector<float> y = x;
        if (sign < 0)
            aacdlib_fft_forward(plan, y.data());
        else
            aacdlib_fft_backward(plan, y.data());
        double err = 0, mag = 0;
        for (int k = 0; k < n; ++k) {
            err = std::max(err, std::abs(std::complex<double>(y[2 * k], y[2 * k + 1]) - ref[k]));
            mag = std::max(mag, std::abs(ref[k]));
        }
        // The bound is relative to the largest reference bin, not to the bin in error, and grows
        // with log2(n): at n = 1024 it is 2e-4 of the peak. The floor of 1.0 keeps it from
        // vanishing for tiny spectra.
        EXPECT_LT(err, 2e-5 * std::max(1.0, mag) * std::log2(double(n))) << "n=" << n << " sign=" << sign;
    }
    aacdlib_fft_destroy(plan);
}

// The lengths are products of 2, 3, 4 and 5, among them mixed ones such as 15 = 3*5 and 480 =
// 2*3*4*4*5.
INSTANTIATE_TEST_SUITE_P(PlannedLengths, FftLengths,
                         ::testing::Values(2, 3, 4, 5, 8, 15, 60, 64, 128, 256, 480, 512, 1024, 2048));

// The plan stores n, then the number of factors, then the factors in pass order. A single 2 leads
// when the power of two in n is odd: 2048 = 2^11 gives one 2 and five 4s.
TEST(Fft, FactorOrders) {
    struct Case {
        int n;
        std::vector<int> factors;
    } cases[] = {{2048, {2, 4, 4, 4, 4, 4}}, {1024, {4, 4, 4, 4, 4}}, {512, {2, 4, 4, 4, 4}},
                 {480, {2, 3, 4, 4, 5}},     {256, {4, 4, 4, 4}},       {128, {2, 4, 4, 4}},
                 {64, {4, 4, 4}},            {60, {3, 4, 5}}};
    for (const auto& c : cases) {
        aacdlib_fft* plan = aacdlib_fft_create(uint16_t(c.n));
        ASSERT_NE(plan, nullptr);
        EXPECT_EQ(plan->factors[0], c.n);
        ASSERT_EQ(plan->factors[1], c.factors.size());
        for (size_t i = 0; i < c.factors.size(); ++i) EXPECT_EQ(plan->factors[2 + i], c.factors[i]) << c.n;
        aacdlib_fft_destroy(plan);
    }
}

// A tone turning forward five times in 480 samples lands in bin 5 of the forward transform, real
// part at index 10, and in bin 475 of the backward one. Neither direction scales, so the peak is n
// and a round trip returns n times the input.
TEST(Fft, ToneAndRoundTrip) {
    const int n = 480;
    aacdlib_fft* plan = aacdlib_fft_create(n);
    std::vector<float> x(2 * n);
    for (int j = 0; j < n; ++j) {
        x[2 * j] = float(std::cos(2 * M_PI * 5 * j / n));
        x[2 * j + 1] = float(std::sin(2 * M_PI * 5 * j / n));
    }
    std::vector<float> f = x;
    aacdlib_fft_forward(plan, f.data());
    EXPECT_NEAR(f[10], n, 1e-2);
    std::vector<float> b = x;
    aacdlib_fft_backward(plan, b.data());
    EXPECT_NEAR(b[2 * (n - 5)], n, 1e-2);
    aacdlib_fft_backward(plan, f.data());
    for (int i = 0; i < 2 * n; ++i) EXPECT_NEAR(f[i], n * x[i], 2e-3);
    aacdlib_fft_destroy(plan);
}

// These lengths are below 2 or contain a prime above 5; 65535 still fits the 16-bit parameter, so
// the cast does not turn it into another length.
TEST(Fft, RefusesLengthsOutsideDomain) {
    for (int n : {0, 1, 7, 14, 11 * 4, 65535 /* 3*5*17*257 */})
        EXPECT_EQ(aacdlib_fft_create(uint16_t(n)), nullptr) << n;
}

}  // namespace

// A caller that does the first radix-2 pass itself and hands the rest on gets
// the bits of the whole backward transform.
TEST(Fft, BackwardRestAfterFirstPassMatchesBackward) {
    for (int n : {8, 32, 512, 2048}) {
        aacdlib_fft* plan = aacdlib_fft_create(uint16_t(n));
        ASSERT_NE(plan, nullptr);
        // The hand-made pass below is radix 2, so it can stand in for the plan's first pass only
        // if that has factor 2. The lengths are odd powers of two for this reason.
        ASSERT_EQ(plan->factors[2], 2) << "n=" << n;
        const std::vector<float> x = random_input(n, 777);
        std::vector<float> whole = x, split(2 * n);
        aacdlib_fft_backward(plan, whole.data());
        const int h = n / 2;
        const float* w = plan->twiddles;
        for (int i = 0; i < h; ++i) {
            const float ar = x[2 * i], ai = x[2 * i + 1], br = x[2 * (i + h)], bi = x[2 * (i + h) + 1];
            split[2 * i] = ar + br;
            split[2 * i + 1] = ai + bi;
            // Sums go to the first half and differences, turned by the plan's own twiddles, to the
            // second. The exact comparison below depends on this arithmetic, so regrouping the
            // products could change the last bits.
            const float dr = ar - br, di = ai - bi;
            split[2 * (i + h)] = dr * w[2 * i] - di * w[2 * i + 1];
            split[2 * (i + h) + 1] = dr * w[2 * i + 1] + di * w[2 * i];
        }
        aacdlib_fft_backward_rest(plan, split.data());
        EXPECT_EQ(split, whole) << "n=" << n;
        aacdlib_fft_destroy(plan);
    }
}

// Left where its last pass wrote it (the last two radix-4 passes may run as
// one), the backward transform still has the bits of the in-place one.
TEST(Fft, BackwardResultWhereverLeftMatchesBackward) {
    // These lengths cover plans of two to five passes, with and without a leading radix-2 pass: 16
    // = 4*4, 32 = 2*4*4, 512 = 2*4*4*4*4.
    for (int n : {16, 32, 64, 128, 512}) {
        aacdlib_fft* plan = aacdlib_fft_create(uint16_t(n));
        ASSERT_NE(plan, nullptr);
        const std::vector<float> x = random_input(n, 4242);
        std::vector<float> whole = x, left = x;
        aacdlib_fft_backward(plan, whole.data());
        const float* result = aacdlib_fft_backward_result(plan, left.data(), 0);
        // The result is read through the returned pointer, not from the input buffer, and copied
        // before the plan is destroyed.
        EXPECT_EQ(std::vector<float>(result, result + 2 * n), whole) << "n=" << n;
        aacdlib_fft_destroy(plan);
    }
}
