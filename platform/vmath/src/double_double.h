// Exact sums and products of doubles as an unevaluated pair (hi + lo), the
// extra precision the reductions need, from basic operations only (there
// is no fused multiply-add on every target).
#pragma once

#include <bit>
#include <cstdint>

#include "vmath_tables.h"

namespace vmath::detail {

inline uint64_t bits_of(double x) { return std::bit_cast<uint64_t>(x); }
inline double from_bits(uint64_t b) { return std::bit_cast<double>(b); }

// 2^e for -1022 <= e <= 1023.
inline double power_of_two(int e) { return from_bits(static_cast<uint64_t>(e + 1023) << 52); }

// v * 2^e for -1100 < e < 2046; one rounding when the result is subnormal.
inline double scale(double v, int e) {
    if (e > 1023) return v * power_of_two(1023) * power_of_two(e - 1023);
    if (e < -1022) return v * power_of_two(e + 64) * power_of_two(-64);
    return v * power_of_two(e);
}

// Any magnitudes.
inline DoublePair two_sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// |a| >= |b| (or a == 0).
inline DoublePair fast_two_sum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// |a| below 2^995, so that the split cannot overflow.
inline DoublePair split(double a) {
    const double c = 134217729.0 * a;  // 2^27 + 1
    const double hi = c - (c - a);
    return {hi, a - hi};
}

inline DoublePair two_product(double a, double b) {
    const double p = a * b;
    const DoublePair as = split(a), bs = split(b);
    return {p, ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo};
}

inline bool is_nan(double x) { return x != x; }
inline double magnitude(double x) { return from_bits(bits_of(x) & 0x7fffffffffffffffull); }
inline bool sign_bit(double x) { return (bits_of(x) >> 63) != 0; }

// Nearest integer of |t| < 2^31, halves away from zero.
inline int nearest_int(double t) { return static_cast<int>(t < 0 ? t - 0.5 : t + 0.5); }

}  // namespace vmath::detail
