// The natural logarithm as a pair, shared by log, log2, log10 and pow.
#pragma once

#include "double_double.h"

namespace vmath::detail {

// ln 2 as a 40-bit high part (exact times any exponent) and the rest.
constexpr double kLn2Hi = 0x1.62e42fefa2000p-1;
constexpr double kLn2Lo = 0x1.9ef35793c7673p-41;

// x = 2^e * m * (1 + r + rl), m the table's point nearest x's significand.
struct LogReduced {
    int e;
    const LogEntry* entry;
    double r, rl;
    double tail;  // log(1 + r + rl) - r
};

// x finite and > 0.
inline LogReduced log_reduce(double x) {
    uint64_t b = bits_of(x);
    int e = 0;
    if (b < 0x0010000000000000ull) {  // subnormal
        b = bits_of(x * 0x1p54);
        e = -54;
    }
    e += static_cast<int>(b >> 52) - 1023;
    double m = from_bits((b & 0x000fffffffffffffull) | 0x3ff0000000000000ull);
    if (m > 0x1.6a09e667f3bcdp+0) {  // above sqrt(2): keep m near 1 so log(m) stays small
        m *= 0.5;
        ++e;
    }
    const int j = static_cast<int>((m - 1.0) * 128.0 + 64.5) - 64;
    const LogEntry* entry = &kLogTable[j + 37];
    // The inverse has 20 bits: times the significand's top 26 bits and its
    // remaining 27, both products are exact, and the first lies within
    // 2^-7.5 of 1, so subtracting 1 loses nothing either.
    const double m_hi = from_bits(bits_of(m) & 0xfffffffff8000000ull);
    const DoublePair r = two_sum(m_hi * entry->inverse - 1.0, (m - m_hi) * entry->inverse);
    const double h = r.hi;
    // log(1 + h) - h to h^8 (|h| < 0.0056: the next term is below 2^-60 h),
    // and the low part's first-order share.
    // (In pairs of terms, Estrin's order: a shorter chain than Horner's.)
    const double h2 = h * h, h4 = h2 * h2;
    const double tail = r.lo * (1.0 - h) + h2 * (((-0.5 + h * (1.0 / 3)) + h2 * (-0.25 + h * 0.2)) +
                                                 h4 * ((-1.0 / 6 + h * (1.0 / 7)) + h2 * -0.125));
    return {e, entry, h, r.lo, tail};
}

// log(m (1 + r + rl)) = -log(inverse) + log(1 + r + rl), without e ln 2.
inline DoublePair log_of_significand(const LogReduced& v) {
    const DoublePair s = two_sum(v.entry->log_hi, v.r);
    return fast_two_sum(s.hi, s.lo + (v.entry->log_lo + v.tail));
}

// log(x) as a pair good to about 2^-68 absolute.
inline DoublePair log_pair(double x) {
    const LogReduced v = log_reduce(x);
    const double ed = v.e;
    const DoublePair a = two_sum(ed * kLn2Hi, v.entry->log_hi);
    const DoublePair b = two_sum(a.hi, v.r);
    return fast_two_sum(b.hi, (a.lo + b.lo) + (ed * kLn2Lo + (v.entry->log_lo + v.tail)));
}

}  // namespace vmath::detail
