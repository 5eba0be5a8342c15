// The long-block transform against its direct definition, and the four-lane
// form against the float form bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "layer3_imdct.h"
#include "x86/lanes_sse2.h"

namespace {

// Evaluates the DCT-IV as a plain sum of 18 products for each output, accumulated in double so
// that its own rounding stays far below the tolerance of the test. No scale factor is applied, so
// dct4_18 has to be unnormalised as well.
void direct_dct4(const float* x, double* y) {
    for (int n = 0; n < 18; ++n) {
        double s = 0;
        for (int k = 0; k < 18; ++k) s += x[k] * std::cos(M_PI / 72 * (2 * n + 1) * (2 * k + 1));
        y[n] = s;
    }
}

// Each unit impulse, then random lines at two scales.
std::vector<std::array<float, 18>> inputs() {
    std::vector<std::array<float, 18>> all;
    for (int k = 0; k < 18; ++k) {
        std::array<float, 18> a{};
        a[k] = 1.0f;
        all.push_back(a);
    }
    // The fixed seed gives the same 40 random vectors on every run, so a failure can be repeated.
    // With the 18 impulses that makes 58 inputs.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (float scale : {1.0f, 3.0e4f})
        for (int r = 0; r < 20; ++r) {
            std::array<float, 18> a;
            for (float& v : a) v = d(rng) * scale;
            all.push_back(a);
        }
    return all;
}

TEST(LongBlockTransform, MatchesTheDirectSum) {
    const dct4_18_constants<float> k{[](float v) { return v; }};
    for (const auto& x : inputs()) {
        float y[18];
        double ref[18];
        dct4_18(x.data(), y, k);
        direct_dct4(x.data(), ref);
        // The tolerance follows the largest input: an impulse allows an error of 4e-6, while lines
        // near 3.0e4 allow about 0.12.
        double peak = 0;
        for (float v : x) peak = std::max(peak, double(std::fabs(v)));
        for (int n = 0; n < 18; ++n) EXPECT_NEAR(y[n], ref[n], 4e-6 * peak) << n;
    }
}

#if defined(__SSE2__)
TEST(LongBlockTransform, FourLanesGiveTheFloatBits) {
    const dct4_18_constants<float> k{[](float v) { return v; }};
    const dct4_18_constants<mpa_x86::lanes4> lanes{mpa_x86::broadcast};
    const auto all = inputs();
    for (size_t g = 0; g + 4 <= all.size(); g += 4) {
        mpa_x86::lanes4 x[18], y[18];
        // _mm_setr_ps puts its first argument in lane 0, so input g + lane sits in the lane that
        // l[lane] reads back below.
        for (int i = 0; i < 18; ++i) x[i] = {_mm_setr_ps(all[g][i], all[g + 1][i], all[g + 2][i], all[g + 3][i])};
        dct4_18(x, y, lanes);
        for (int lane = 0; lane < 4; ++lane) {
            float one[18];
            dct4_18(all[g + lane].data(), one, k);
            for (int i = 0; i < 18; ++i) {
                alignas(16) float l[4];
                _mm_store_ps(l, y[i].v);
                // Comparing bytes also tells +0 from -0, which a float comparison would treat as
                // equal.
                EXPECT_EQ(std::memcmp(&l[lane], &one[i], 4), 0) << g << " " << lane << " " << i;
            }
        }
    }
}
#endif

}  // namespace
