// Natural logarithms of a run of lines, each within float rounding of the
// exact value, for the flatness and cepstral measures.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

#include "x86/log_sse2.h"

// out[i] = log(in[i] + lift) for i < n.
inline void aac_core_log_lines(const float* in, float lift, float* out, int n) {
#if defined(__SSE2__)
    aac_core_x86::log_lines(in, lift, out, n);
#else
    for (int i = 0; i < n; ++i) out[i] = std::log(in[i] + lift);
#endif
}

// Over the values of v[0 .. n) above 1 (their squares when `square`): how
// many, their sum, and their product, whose logarithm stands for the sum of
// their logarithms. Four interleaved running sums and products keep the
// additions off one chain; each product is brought back to [1, 2) every four
// factors, so it never leaves the range of a double. `finite` is false when a
// counted value is not, and the product form does not apply.
struct aac_core_above_one_totals {
    int count;
    double sum;
    double product;     // the product is product 2^exponent, product in [1, 2)
    int64_t exponent;
    bool finite;
};

// v = m 2^e with m in [1, 2) for a positive normal v: adds e, returns m.
inline double aac_core_split_exponent(double v, int64_t& exponent) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    exponent += static_cast<int64_t>(b >> 52) - 1023;
    b = (b & ((uint64_t{1} << 52) - 1)) | (uint64_t{1023} << 52);
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// log(product / mean^n) / n: the log of the geometric mean of the counted
// values (their log sum over n) less the log of `mean`, with one logarithm.
// mean^n is raised by squaring with its exponent kept apart.
inline double aac_core_log_mean_ratio(const aac_core_above_one_totals& t, double mean, int n) {
    int64_t base_exponent = 0, power_exponent = 0;
    double base = aac_core_split_exponent(mean, base_exponent), power = 1.0;
    for (int k = n; k > 0; k >>= 1) {
        if (k & 1) {
            power_exponent += base_exponent;
            power = aac_core_split_exponent(power * base, power_exponent);
        }
        base_exponent *= 2;
        base = aac_core_split_exponent(base * base, base_exponent);
    }
    return (std::log(t.product / power) + static_cast<double>(t.exponent - power_exponent) * 0.69314718055994530942) /
           static_cast<double>(n);
}

inline aac_core_above_one_totals aac_core_totals_above_one(const float* v, int n, bool square) {
    double sum[4] = {0.0, 0.0, 0.0, 0.0}, product[4] = {1.0, 1.0, 1.0, 1.0};
    int count = 0;
    int64_t exponent = 0;
    bool finite = true;
#if defined(__SSE2__)
    count = aac_core_x86::totals_above_one_x4(v, n, square, sum, product, &exponent, &finite);
#else
    auto renormalise = [&exponent](double& p) { p = aac_core_split_exponent(p, exponent); };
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
    const double all = (product[0] * product[1]) * (product[2] * product[3]);
    return {count, (sum[0] + sum[1]) + (sum[2] + sum[3]), aac_core_split_exponent(all, exponent), exponent, finite};
}
