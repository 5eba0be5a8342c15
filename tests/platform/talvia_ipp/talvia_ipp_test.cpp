/*
 * Checks the element-wise, summing and autocorrelation calls on arrays small enough to work out by
 * hand, and autocorrelation once more on a longer signal against a plain double loop. The
 * element-wise case keeps reusing one output buffer, so an in-place call works on what the call
 * before it left there and the order of calls matters. Each case builds its own input, so nothing
 * carries over between cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "talvia_ipp.h"

TEST(TalviaIpp, ElementWise) {
    const float a[4] = {-8.0f, 0.0f, 2.0f, 16.0f};
    const float b[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    float d[4];
    ippsAbs_32f(a, d, 4);
    EXPECT_FLOAT_EQ(d[0], 8.0f);
    ippsPow34_32f(a, d, 4);
    EXPECT_FLOAT_EQ(d[0], std::pow(8.0f, 0.75f));
    EXPECT_FLOAT_EQ(d[3], 8.0f);
    ippsSqr_32f(a, d, 4);
    EXPECT_FLOAT_EQ(d[3], 256.0f);
    // Works on the squares already in d, so the 2 that became 4 is now 16.
    ippsSqr_32f_I(d, 4);
    EXPECT_FLOAT_EQ(d[2], 16.0f);
    ippsAdd_32f(a, b, d, 4);
    EXPECT_FLOAT_EQ(d[0], -7.0f);
    // the second operand minus the first
    ippsSub_32f(a, b, d, 4);
    EXPECT_FLOAT_EQ(d[0], 9.0f);
    EXPECT_FLOAT_EQ(d[3], -12.0f);
    ippsMulC_32f_I(0.5f, d, 4);
    EXPECT_FLOAT_EQ(d[0], 4.5f);
    float m[4] = {2.0f, 2.0f, 2.0f, 2.0f};
    ippsMul_32f_I(b, m, 4);
    EXPECT_FLOAT_EQ(m[3], 8.0f);
    // Two square roots in place make a fourth root of the 8 left by the product.
    ippsSqrt_32f_I(m, 4);
    ippsSqrt_32f_I(m, 4);
    EXPECT_FLOAT_EQ(m[3], std::sqrt(std::sqrt(8.0f)));
    ippsCubrt_32f(a, d, 4);
    EXPECT_FLOAT_EQ(d[0], -2.0f);
    EXPECT_FLOAT_EQ(d[1], 0.0f);
}

TEST(TalviaIpp, SumsAreOrderIndependentOfWidth) {
    // terms that cancel only in exact (ascending, double) accumulation
    const float v[5] = {1e8f, 1.0f, -1e8f, 1.0f, 0.5f};
    // In float, 1e8 + 1 rounds back to 1e8, so the first 1 would be lost and the sum would come
    // out as 1.5 instead of 2.5.
    float s = 0;
    ippsSum_32f(v, 5, &s, 1);
    EXPECT_FLOAT_EQ(s, 2.5f);
    ippsSum_32f(v, 0, &s, 0);
    EXPECT_FLOAT_EQ(s, 0.0f);
    // The weight 2 falls on the last term, so the sum is 2 + 2 * 0.5 = 3.
    const float w[5] = {1, 1, 1, 1, 2};
    ippsDotProd_32f(v, w, 5, &s);
    EXPECT_FLOAT_EQ(s, 3.0f);
}

TEST(TalviaIpp, AutoCorrelationZeroBeyondTheSource) {
    const float x[4] = {1, 2, 3, 4};
    float r[6];
    // Lag 1 is 1*2 + 2*3 + 3*4 = 20. Lags 4 and 5 pair no samples and must still be written, as
    // zero.
    ippsAutoCorr_32f(x, 4, r, 6);
    EXPECT_FLOAT_EQ(r[0], 30.0f);
    EXPECT_FLOAT_EQ(r[1], 20.0f);
    EXPECT_FLOAT_EQ(r[2], 11.0f);
    EXPECT_FLOAT_EQ(r[3], 4.0f);
    EXPECT_FLOAT_EQ(r[4], 0.0f);
    EXPECT_FLOAT_EQ(r[5], 0.0f);
}

TEST(TalviaIpp, AutoCorrelationEqualsTheDirectSums) {
    std::vector<float> x(700);
    for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.37f * i) * 1000.0f + (i % 13) * 0.5f;
    for (int lags : {1, 13, 70, 130}) {
        std::vector<float> r(lags);
        ippsAutoCorr_32f(x.data(), static_cast<int>(x.size()), r.data(), lags);
        for (int k = 0; k < lags; ++k) {
            double acc = 0.0;
            for (size_t n = 0; n + k < x.size(); ++n) acc += static_cast<double>(x[n]) * x[n + k];
            // Equality is exact: the routine's sum must round to the same float as this double
            // accumulation, so summing in float would not do.
            ASSERT_EQ(r[k], static_cast<float>(acc)) << lags << " " << k;
        }
    }
    // a source shorter than the lags
    float r[5];
    const float y[2] = {2, 3};
    ippsAutoCorr_32f(y, 2, r, 5);
    EXPECT_EQ(r[0], 13.0f);
    EXPECT_EQ(r[1], 6.0f);
    EXPECT_EQ(r[4], 0.0f);
}
