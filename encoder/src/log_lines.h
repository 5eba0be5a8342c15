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

// The sum of log f[i] for i < n, as the logarithm of the product taken once:
// every factor finite and at least 1 (a factor 1 leaves the sum as it is).
// Four running products, each brought back to [1, 2) every four factors, never
// leave the range of a double.
inline double aac_core_log_of_product(const float* f, int n) {
    double m0 = 1.0, m1 = 1.0, m2 = 1.0, m3 = 1.0;
    int64_t exponent = 0;
    auto renormalise = [](double v, int64_t& e) {
        uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        e += static_cast<int64_t>(b >> 52) - 1023;
        b = (b & ((uint64_t{1} << 52) - 1)) | (uint64_t{1023} << 52);
        std::memcpy(&v, &b, sizeof v);
        return v;
    };
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        for (int j = 0; j < 16; j += 4) {
            m0 *= f[i + j];
            m1 *= f[i + j + 1];
            m2 *= f[i + j + 2];
            m3 *= f[i + j + 3];
        }
        m0 = renormalise(m0, exponent);
        m1 = renormalise(m1, exponent);
        m2 = renormalise(m2, exponent);
        m3 = renormalise(m3, exponent);
    }
    // the last few, at most four to a product
    double* lanes[4] = {&m0, &m1, &m2, &m3};
    for (int j = 0; i + j < n; ++j) *lanes[j & 3] *= f[i + j];
    m0 = renormalise(m0, exponent);
    m1 = renormalise(m1, exponent);
    m2 = renormalise(m2, exponent);
    m3 = renormalise(m3, exponent);
    return std::log((m0 * m1) * (m2 * m3)) + static_cast<double>(exponent) * 0.69314718055994530942;
}
