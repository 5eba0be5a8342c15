// exp of a reduced argument, shared by exp, exp2, pow and tanh.
#pragma once

#include "double_double.h"

namespace vmath::detail {

// The value 2^e * (hi + lo), with hi + lo in [0.99, 2.02) and the pair
// good to about 2^-60 relative: callers that go on computing use both parts.
struct ScaledPair {
    double hi, lo;
    int e;
};

// exp(r + rl) * 2^(k / 64) for |r| <= ln 2 / 128 (a little more is fine).
inline ScaledPair exp_from_reduced(int k, double r, double rl) {
    // exp(r) - 1 to r^6 (the next term is below 2^-66 r), and the low part
    // to first order: from pow it can reach 2^-44, its product with r matters.
    const double tail =
        rl * (1.0 + r) + r * r * (0.5 + r * (1.0 / 6 + r * (1.0 / 24 + r * (1.0 / 120 + r * (1.0 / 720)))));
    const double q = r + tail;
    const DoublePair& t = kExp2Table[k & 63];
    const double lo = t.lo + (t.hi * q + t.lo * q);
    return {t.hi, lo, k >> 6};
}

// exp(zh + zl) for |zh| <= 746 and |zl| <= 2^-40 |zh|.
inline ScaledPair exp_pair(double zh, double zl) {
    constexpr double k64OverLn2 = 0x1.71547652b82fep+6;
    // ln 2 / 64 as a 36-bit high part (exact times any k below 2^17) and the rest.
    constexpr double kLn2Over64Hi = 0x1.62e42fefa0000p-7;
    constexpr double kLn2Over64Lo = 0x1.cf79abc9e3b3ap-46;
    const int k = nearest_int(zh * k64OverLn2);
    const double kd = k;
    // zh lies within ln 2 / 128 of kd ln2/64, so the first difference is exact.
    const double a = zh - kd * kLn2Over64Hi;
    const DoublePair r = two_sum(a, -(kd * kLn2Over64Lo));
    return exp_from_reduced(k, r.hi, r.lo + zl);
}

}  // namespace vmath::detail
