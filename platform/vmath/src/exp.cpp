// exp and exp2.
#include "exp_kernel.h"
#include "vmath/vmath.h"

namespace vmath {

using namespace detail;

namespace {
constexpr double kHuge = 0x1p1000;
constexpr double kTiny = 0x1p-1000;
}  // namespace

double exp(double x) {
    if (is_nan(x)) return x + x;
    if (x > 709.8) return kHuge * kHuge;
    if (x < -745.2) return kTiny * kTiny;
    if (magnitude(x) < 0x1p-54) return 1.0 + x;
    const ScaledPair v = exp_pair(x, 0.0);
    return scale(v.hi + v.lo, v.e);
}

double exp2(double x) {
    if (is_nan(x)) return x + x;
    if (x >= 1024.0) return kHuge * kHuge;
    if (x < -1076.0) return kTiny * kTiny;
    // x = k / 64 + f exactly, |f| <= 1 / 128; integer x leaves f = 0 and
    // the table's first entry, 1, so the result is exact.
    const int k = nearest_int(x * 64.0);
    const double f = x - k * (1.0 / 64);
    constexpr double kLn2Hi = 0x1.62e42fefa39efp-1;
    constexpr double kLn2Lo = 0x1.abc9e3b39803fp-56;
    const DoublePair r = two_product(f, kLn2Hi);
    const ScaledPair v = exp_from_reduced(k, r.hi, r.lo + f * kLn2Lo);
    return scale(v.hi + v.lo, v.e);
}

}  // namespace vmath
