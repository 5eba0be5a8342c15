// Natural logarithms of a run of lines, each within float rounding of the
// exact value, for the flatness and cepstral measures.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

#include "x86/log_sse2.h"
#include "vmath/vmath.h"

// out[i] = log(in[i] + lift) for i < n.
inline void aac_core_log_lines(const float* in, float lift, float* out, int n) {
#if defined(__SSE2__)
    aac_core_x86::log_lines(in, lift, out, n);
#else
    const aac_core_x86::log_centre* centres = aac_core_x86::log_centres();
    for (int i = 0; i < n; ++i) out[i] = aac_core_x86::log_one(in[i] + lift, centres);
#endif
}

// Over the values of v[0 .. n) above 1 (their squares when `square`): how
// many, their sum, and the sum of their logarithms as the logarithm of their
// product, taken once. Four interleaved running sums and products keep the
// additions off one chain; each product is brought back to [1, 2) every four
// factors, so it never leaves the range of a double. `finite` is false when a
// counted value is not, and the product form does not apply.
struct aac_core_above_one_totals {
    int count;
    double sum;
    double log_sum;
    bool finite;
};

inline aac_core_above_one_totals aac_core_totals_above_one(const float* v, int n, bool square) {
    double sum[4] = {0.0, 0.0, 0.0, 0.0}, product[4] = {1.0, 1.0, 1.0, 1.0};
    int count = 0;
    int64_t exponent = 0;
    bool finite = true;
#if defined(__SSE2__)
    count = aac_core_x86::totals_above_one_x4(v, n, square, sum, product, &exponent, &finite);
#else
    auto renormalise = [&exponent](double& p) {
        uint64_t b;
        std::memcpy(&b, &p, sizeof b);
        exponent += static_cast<int64_t>(b >> 52) - 1023;
        b = (b & ((uint64_t{1} << 52) - 1)) | (uint64_t{1023} << 52);
        std::memcpy(&p, &b, sizeof p);
    };
    for (int i = 0; i < n; i += 16) {
        const int end = n - i < 16 ? n - i : 16;
        for (int j = 0; j < end; ++j) {
            const float x = v[i + j];
            const float f = square ? x * x : x;
            const bool counted = x > 1.0f;
            count += counted;
            sum[j & 3] += counted ? f : 0.0f;
            product[j & 3] *= counted ? f : 1.0f;
            finite &= !counted || f < HUGE_VALF;
        }
        for (double& p : product) renormalise(p);
    }
#endif
    const double log_sum = vmath::log((product[0] * product[1]) * (product[2] * product[3])) +
                           static_cast<double>(exponent) * 0.69314718055994530942;
    return {count, (sum[0] + sum[1]) + (sum[2] + sum[3]), log_sum, finite};
}
