// Transforms and the vector operations the stream encoder binds, against their
// direct definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "talvia_ipp.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Repeatable noise from a linear congruential generator that relies on unsigned wraparound. The
// shift leaves 24 bits, so the cast to a signed type cannot go negative and the samples lie
// between 0 and 19.999. With no negative samples the sum over n of them can approach 20 n, which
// makes bin 0 the largest one in the spectra below.
std::vector<float> test_vector(int n, int seed) {
    std::vector<float> v(static_cast<size_t>(n));
    uint32_t s = 12345u + static_cast<uint32_t>(seed);
    for (float& x : v) {
        s = s * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<int32_t>(s >> 8) % 20000) / 1000.0f;
    }
    return v;
}

}  // namespace

class MdctSizes : public ::testing::TestWithParam<int> {};

// Transforms a copy in place, because the untouched input is still needed for the direct sum. The
// n samples give n/2 coefficients, read from the front of the same buffer.
TEST_P(MdctSizes, MatchesTheDirectSum) {
    const int n = GetParam();
    const std::vector<float> x = test_vector(n, n);
    IppsMDCTFwdSpec_32f* setup = nullptr;
    ASSERT_EQ(ippsMDCTFwdInitAlloc_32f(&setup, n, ippAlgHintNone), ipp_no_error);
    std::vector<float> y = x;
    ASSERT_EQ(ippsMDCTFwd_32f_I(y.data(), setup, nullptr), ipp_no_error);
    double worst = 0, peak = 0;
    for (int k = 0; k < n / 2; ++k) {
        double want = 0;
        // The angle for n = 4, i = 0, k = 0 is pi/8 * 3 * 1 = 3 pi/8. The sum has no scale factor,
        // so a transform that normalised its output would fail here.
        for (int i = 0; i < n; ++i) want += x[i] * std::cos(kPi / (2.0 * n) * (2 * i + 1 + n / 2.0) * (2 * k + 1));
        worst = std::fmax(worst, std::fabs(y[k] - want));
        peak = std::fmax(peak, std::fabs(want));
    }
    // The limit is relative to the largest coefficient and grows with the size: 4e-6 of the peak
    // for 4 points, about 2e-3 of it for 2048.
    EXPECT_LT(worst, 1e-6 * peak * n);
    ippsMDCTFwdFree_32f(setup);
}

// Inner FFTs of 1 to 512 points: every pass shape (plain and SSE2 forms).
INSTANTIATE_TEST_SUITE_P(Sizes, MdctSizes, ::testing::Values(4, 8, 16, 32, 64, 256, 512, 2048));

TEST(TalviaTransforms, MdctRefusesSizesItDoesNotServe) {
    IppsMDCTFwdSpec_32f* setup = nullptr;
    // 0 and 2 lie below the smallest size tested above, 2000 is not a power of two, and the fourth
    // call has nowhere to store the setup.
    EXPECT_NE(ippsMDCTFwdInitAlloc_32f(&setup, 0, ippAlgHintNone), ipp_no_error);
    EXPECT_NE(ippsMDCTFwdInitAlloc_32f(&setup, 2, ippAlgHintNone), ipp_no_error);
    EXPECT_NE(ippsMDCTFwdInitAlloc_32f(&setup, 2000, ippAlgHintNone), ipp_no_error);
    EXPECT_NE(ippsMDCTFwdInitAlloc_32f(nullptr, 256, ippAlgHintNone), ipp_no_error);
    EXPECT_NE(ippsMDCTFwd_32f_I(nullptr, nullptr, nullptr), ipp_no_error);
}

class FftOrders : public ::testing::TestWithParam<int> {};

// A real input of n points has a spectrum fixed by bins 0 to n/2, stored as pairs of real and
// imaginary parts. That takes n + 2 floats for even n, two more than the input, so the output
// needs its own larger buffer.
TEST_P(FftOrders, RealForwardGivesTheUnscaledCcsSpectrum) {
    const int order = GetParam(), n = 1 << order;
    const std::vector<float> x = test_vector(n, order);
    IppsFFTSpec_R_32f* setup = nullptr;
    ASSERT_EQ(ippsFFTInitAlloc_R_32f(&setup, order, IPP_FFT_NODIV_BY_ANY, ippAlgHintNone), ipp_no_error);
    // The fill of -1 exposes a slot that the transform leaves unwritten, such as the imaginary
    // part of bin 0, which has to become 0.
    std::vector<float> y(static_cast<size_t>(n + 2), -1.0f);
    ASSERT_EQ(ippsFFTFwd_RToCCS_32f(x.data(), y.data(), setup, nullptr), ipp_no_error);
    for (int k = 0; k <= n / 2; ++k) {
        double re = 0, im = 0;
        for (int i = 0; i < n; ++i) {
            // The forward direction uses exp(-2 pi i k t / n), hence the minus on the sine sum.
            re += x[i] * std::cos(2 * kPi * k * i / n);
            im -= x[i] * std::sin(2 * kPi * k * i / n);
        }
        EXPECT_NEAR(y[2 * k], re, 1e-4 * n) << k;
        EXPECT_NEAR(y[2 * k + 1], im, 1e-4 * n) << k;
    }
    // Bin 0 is a plain sum of real samples, so its imaginary part has to be exactly zero and not
    // merely within the tolerance.
    EXPECT_EQ(y[1], 0.0f);
    ippsFFTFree_R_32f(setup);
}

TEST_P(FftOrders, ComplexInverseIsTheConjugateSumScaledByItsFlag) {
    const int order = GetParam(), n = 1 << order;
    const std::vector<float> re = test_vector(n, 1), im = test_vector(n, 2);
    // The flag set at creation decides the scaling. The one that divides the forward direction
    // must leave the inverse unscaled, the same as no division at all.
    for (const int flag : {IPP_FFT_NODIV_BY_ANY, IPP_FFT_DIV_INV_BY_N, IPP_FFT_DIV_FWD_BY_N, IPP_FFT_DIV_BY_SQRTN}) {
        IppsFFTSpec_C_32f* setup = nullptr;
        ASSERT_EQ(ippsFFTInitAlloc_C_32f(&setup, order, flag, ippAlgHintNone), ipp_no_error);
        // Starts at -1 so that a call which reports success without storing a size fails the check
        // below. Zero is a valid answer.
        int size = -1;
        EXPECT_EQ(ippsFFTGetBufSize_C_32f(setup, &size), ipp_no_error);
        EXPECT_GE(size, 0);
        std::vector<float> ore(static_cast<size_t>(n)), oim(static_cast<size_t>(n));
        ASSERT_EQ(ippsFFTInv_CToC_32f(re.data(), im.data(), ore.data(), oim.data(), setup, nullptr), ipp_no_error);
        // For n = 64 the factors are 1/64, 1/8 and 1.
        const double scale = flag == IPP_FFT_DIV_INV_BY_N ? 1.0 / n : flag == IPP_FFT_DIV_BY_SQRTN ? 1.0 / std::sqrt(n) : 1.0;
        for (int t = 0; t < n; ++t) {
            double sr = 0, si = 0;
            for (int k = 0; k < n; ++k) {
                const double c = std::cos(2 * kPi * k * t / n), s = std::sin(2 * kPi * k * t / n);
                sr += re[k] * c - im[k] * s;
                si += re[k] * s + im[k] * c;
            }
            EXPECT_NEAR(ore[t], sr * scale, 1e-4 * n) << t;
            EXPECT_NEAR(oim[t], si * scale, 1e-4 * n) << t;
        }
        ippsFFTFree_C_32f(setup);
    }
}

// Order 0 is the single-point transform, where the output equals the input under each scaling
// flag.
INSTANTIATE_TEST_SUITE_P(Orders, FftOrders, ::testing::Values(0, 1, 2, 3, 6, 7, 8));

// The psychoacoustic model's long FFT, its angles reduced to k n mod N.
TEST(TalviaTransforms, RealForwardOf2048Points) {
    const int n = 2048;
    const std::vector<float> x = test_vector(n, 11);
    IppsFFTSpec_R_32f* setup = nullptr;
    ASSERT_EQ(ippsFFTInitAlloc_R_32f(&setup, 11, IPP_FFT_NODIV_BY_ANY, ippAlgHintNone), ipp_no_error);
    std::vector<float> y(static_cast<size_t>(n + 2));
    ASSERT_EQ(ippsFFTFwd_RToCCS_32f(x.data(), y.data(), setup, nullptr), ipp_no_error);
    // One period of cosine and sine, looked up by k * i mod n. The largest product is 1024 * 2047
    // = 2096128, which fits an int.
    std::vector<double> c(n), s(n);
    for (int j = 0; j < n; ++j) {
        c[j] = std::cos(2 * kPi * j / n);
        s[j] = std::sin(2 * kPi * j / n);
    }
    double worst = 0;
    for (int k = 0; k <= n / 2; ++k) {
        double re = 0, im = 0;
        for (int i = 0; i < n; ++i) {
            re += x[i] * c[k * i % n];
            im -= x[i] * s[k * i % n];
        }
        worst = std::fmax(worst, std::hypot(y[2 * k] - re, y[2 * k + 1] - im));
    }
    EXPECT_LT(worst, 1e-6 * 20 * n);  // against a peak of up to 20 n
    EXPECT_EQ(y[1], 0.0f);
    // The last bin sits at half the sampling rate, where the sine is zero at each sample, so its
    // imaginary part is exactly zero as well.
    EXPECT_EQ(y[n + 1], 0.0f);
    ippsFFTFree_R_32f(setup);
}

TEST(TalviaTransforms, FftRefusesBadOrdersAndFlags) {
    IppsFFTSpec_R_32f* r = nullptr;
    IppsFFTSpec_C_32f* c = nullptr;
    EXPECT_EQ(ippsFFTInitAlloc_R_32f(&r, -1, IPP_FFT_NODIV_BY_ANY, ippAlgHintNone), ipp_fft_order_error);
    EXPECT_EQ(ippsFFTInitAlloc_C_32f(&c, 40, IPP_FFT_NODIV_BY_ANY, ippAlgHintNone), ipp_fft_order_error);
    // The expected code differs from the order error above, so this call shows that the flag is
    // checked in its own right.
    EXPECT_EQ(ippsFFTInitAlloc_C_32f(&c, 4, 3, ippAlgHintNone), ipp_fft_flag_error);
    EXPECT_EQ(ippsFFTFwd_RToCCS_32f(nullptr, nullptr, nullptr, nullptr), ipp_null_ptr_error);
}

TEST(TalviaVectors, ExtremesGiveTheFirstIndexOnTies) {
    const float v[6] = {1, 5, -2, 5, -2, 0};
    float value = 0;
    int index = -1;
    // 5 stands at indices 1 and 3, and -2 at 2 and 4; the lower index has to be reported.
    ippsMaxIndx_32f(v, 6, &value, &index);
    EXPECT_EQ(value, 5.0f);
    EXPECT_EQ(index, 1);
    ippsMinIndx_32f(v, 6, &value, &index);
    EXPECT_EQ(value, -2.0f);
    EXPECT_EQ(index, 2);
    ippsMax_32f(v, 6, &value);
    EXPECT_EQ(value, 5.0f);
    ippsMin_32f(v, 6, &value);
    EXPECT_EQ(value, -2.0f);
    // An empty array has no largest element, so the call must report an error.
    EXPECT_NE(ippsMax_32f(v, 0, &value), ipp_no_error);
}

TEST(TalviaVectors, ElementWiseOperations) {
    const float a[4] = {1, -2, 3, -4};
    const float b[4] = {10, 20, 30, 40};
    float d[4];
    float e[4] = {1, 1, 1, 1};
    ippsSub_32f_I(a, e, 4);  // srcdst minus src
    EXPECT_EQ(e[1], 3.0f);
    ippsAdd_32f_I(b, e, 4);
    EXPECT_EQ(e[1], 23.0f);
    ippsMul_32f(a, b, d, 4);
    EXPECT_EQ(d[3], -160.0f);
    ippsMulC_32f(a, 0.5f, d, 4);
    EXPECT_EQ(d[2], 1.5f);
    ippsAbs_32f_I(d, 4);
    EXPECT_EQ(d[3], 2.0f);
    float m[4] = {0, 0, 5, -9};
    // Keeps the larger of each pair by signed value, not by magnitude: of -4 and -9 it keeps -4.
    ippsMaxEvery_32f_I(a, m, 4);
    EXPECT_EQ(m[0], 1.0f);
    EXPECT_EQ(m[1], 0.0f);
    EXPECT_EQ(m[2], 5.0f);
    EXPECT_EQ(m[3], -4.0f);
    float t[4] = {0.5f, 2, -1, 1};
    // Values below 1 are replaced by 7. The last element equals the limit and stays as it is.
    ippsThreshold_LTVal_32f_I(t, 4, 1.0f, 7.0f);
    EXPECT_EQ(t[0], 7.0f);
    EXPECT_EQ(t[1], 2.0f);
    EXPECT_EQ(t[2], 7.0f);
    EXPECT_EQ(t[3], 1.0f);
    // Triangles with whole-number sides, 3-4-5 and 5-12-13, so the magnitudes can be compared
    // exactly.
    const Ipp32fc z[2] = {{3, 4}, {-5, 12}};
    ippsMagnitude_32fc(z, d, 2);
    EXPECT_EQ(d[0], 5.0f);
    EXPECT_EQ(d[1], 13.0f);
}

TEST(TalviaVectors, CopiesFillsAndReversal) {
    float v[6] = {1, 2, 3, 4, 5, 6};
    // The result is 1 2 1 2 3 4. A simple ascending copy would read elements it had already
    // overwritten and leave 2 in the last place instead of 4.
    ippsMove_32f(v, v + 2, 4);  // overlapping
    EXPECT_EQ(v[2], 1.0f);
    EXPECT_EQ(v[5], 4.0f);
    float w[6];
    ippsCopy_32f(v, w, 6);
    // Reverses the first five of 1 2 1 2 3 4 into 3 2 1 2 1. The sixth element lies beyond the
    // length and must keep its 4.
    ippsFlip_32f(w, w, 5);  // in place
    EXPECT_EQ(w[0], 3.0f);
    EXPECT_EQ(w[4], 1.0f);
    EXPECT_EQ(w[5], 4.0f);
    float f[5];
    ippsFlip_32f(v, f, 5);
    EXPECT_EQ(f[0], 3.0f);
    ippsSet_32f(2.5f, w, 3);
    EXPECT_EQ(w[2], 2.5f);
    ippsZero_32f(w, 6);
    EXPECT_EQ(w[5], 0.0f);
    short s[3] = {1, -2, 3}, s2[3];
    ippsCopy_16s(s, s2, 3);
    EXPECT_EQ(s2[1], -2);
    ippsZero_16s(s2, 3);
    EXPECT_EQ(s2[2], 0);
    const float inter[6] = {1, 10, 2, 20, 3, 30};
    float l[3], r[3];
    float* out[2] = {l, r};
    // The length counts frames, not floats: 3 frames of 2 channels read all six values.
    ippsDeinterleave_32f(inter, 2, 3, out);
    EXPECT_EQ(l[2], 3.0f);
    EXPECT_EQ(r[0], 10.0f);
}

TEST(TalviaVectors, StereoDeinterleaveOfEveryLength) {
    // The lengths include multiples of 4 and others that leave one or three frames over, so both
    // full groups and tails of a loop that takes four frames at a time are reached. The inputs are
    // never negative, so a remaining -1 marks an element that was not written.
    for (int len : {1, 3, 4, 5, 8, 11, 1024}) {
        std::vector<float> inter(2 * len), l(len, -1.0f), r(len, -1.0f);
        for (int i = 0; i < 2 * len; ++i) inter[i] = static_cast<float>(i);
        float* out[2] = {l.data(), r.data()};
        ASSERT_EQ(ippsDeinterleave_32f(inter.data(), 2, len, out), ipp_no_error);
        for (int i = 0; i < len; ++i) {
            EXPECT_EQ(l[i], static_cast<float>(2 * i)) << len << " " << i;
            EXPECT_EQ(r[i], static_cast<float>(2 * i + 1)) << len << " " << i;
        }
    }
}

TEST(TalviaVectors, IntegerProductsAreScaledRoundedAndSaturated) {
    const int src[5] = {3, 3, 5, 1 << 20, -(1 << 20)};
    int dst[5] = {1, 3, 1, 1 << 20, 1 << 20};
    // The scale factor 1 halves each product: 3 * 3 = 9 gives 4.5, which goes to the even 4. The
    // last two products are 2^40 and -2^40, still far outside an int after halving, so they clamp
    // to its limits.
    ippsMul_32s_ISfs(src, dst, 5, 1);
    EXPECT_EQ(dst[0], 2);   // 1.5 to even
    EXPECT_EQ(dst[1], 4);   // 4.5 to even
    EXPECT_EQ(dst[2], 2);   // 2.5 to even
    EXPECT_EQ(dst[3], 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int as a literal.
    EXPECT_EQ(dst[4], -2147483647 - 1);
    int g[1] = {3};
    const int h[1] = {5};
    // A negative scale factor multiplies instead: 3 * 5 * 2^2 = 60.
    ippsMul_32s_ISfs(h, g, 1, -2);
    EXPECT_EQ(g[0], 60);
}
