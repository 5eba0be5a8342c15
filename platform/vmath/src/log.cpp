// log, log2 and log10.
#include <limits>

#include "log_kernel.h"
#include "vmath/vmath.h"

namespace vmath {

using namespace detail;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// NaN, negative, zero or infinite x: the result, with `handled` set.
inline double log_special(double x, bool& handled) {
    handled = true;
    if (is_nan(x)) return x + x;
    if (x == 0.0) return -kInf;
    if (x < 0.0) return (x - x) / (x - x);
    if (x == kInf) return x;
    handled = false;
    return 0.0;
}

}  // namespace

double log(double x) {
    bool handled;
    const double s = log_special(x, handled);
    if (handled) return s;
    const DoublePair l = log_pair(x);
    return l.hi + l.lo;
}

double log2(double x) {
    bool handled;
    const double s = log_special(x, handled);
    if (handled) return s;
    const LogReduced v = log_reduce(x);
    // Powers of two leave the significand's logarithm exactly 0.
    const DoublePair m = log_of_significand(v);
    constexpr double kInvLn2Hi = 0x1.71547652b82fep+0;
    constexpr double kInvLn2Lo = 0x1.777d0ffda0d24p-56;
    const DoublePair p = two_product(m.hi, kInvLn2Hi);
    const double pl = p.lo + (m.hi * kInvLn2Lo + m.lo * kInvLn2Hi);
    const DoublePair s2 = two_sum(static_cast<double>(v.e), p.hi);
    return s2.hi + (s2.lo + pl);
}

double log10(double x) {
    bool handled;
    const double s = log_special(x, handled);
    if (handled) return s;
    // The pair is good to far more than a double, so exact powers of ten
    // round to their integer.
    const DoublePair l = log_pair(x);
    constexpr double kInvLn10Hi = 0x1.bcb7b1526e50ep-2;
    constexpr double kInvLn10Lo = 0x1.95355baaafad3p-57;
    const DoublePair p = two_product(l.hi, kInvLn10Hi);
    return p.hi + (p.lo + (l.hi * kInvLn10Lo + l.lo * kInvLn10Hi));
}

}  // namespace vmath
