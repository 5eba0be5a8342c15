// pow: exp(y log x) with the logarithm and the product kept as pairs, so
// that the error of the exponent stays far below the result's last place.
#include "exp_kernel.h"
#include <limits>

#include "log_kernel.h"
#include <cmath>

#include "vmath/vmath.h"

namespace vmath {

using namespace detail;

namespace {

constexpr double kHuge = 0x1p1000;
constexpr double kTiny = 0x1p-1000;
constexpr double kInf = std::numeric_limits<double>::infinity();

enum class Parity { kNotInteger, kOdd, kEven };

Parity parity(double y) {
    const uint64_t b = bits_of(y) & 0x7fffffffffffffffull;
    const int e = static_cast<int>(b >> 52) - 1023;
    if (e >= 53) return Parity::kEven;
    if (e < 0) return b == 0 ? Parity::kEven : Parity::kNotInteger;
    const uint64_t fraction_mask = (0x000fffffffffffffull >> e);
    if (b & fraction_mask) return Parity::kNotInteger;
    return (e == 0 || ((b >> (52 - e)) & 1)) ? Parity::kOdd : Parity::kEven;
}

// |x|^y for finite x > 0, y finite and x != 1; negative when `negative`.
double pow_positive(double x, double y, bool negative) {
    const double sign = negative ? -1.0 : 1.0;
    const uint64_t xb = bits_of(x);
    // A power of two to an integer power: exactly 2^(ex y) while in range.
    if ((xb & 0x000fffffffffffffull) == 0 && xb >= 0x0010000000000000ull && parity(y) != Parity::kNotInteger &&
        magnitude(y) < 0x1p20) {
        const double p = (static_cast<int>(xb >> 52) - 1023) * y;
        if (p >= 1024.0) return sign * kHuge * kHuge;
        if (p < -1075.0) return sign * kTiny * kTiny;
        return sign * scale(1.0, static_cast<int>(p));
    }
    // Beyond 2^66, |y log x| > 2^66 * 2^-53 overflows whatever x is.
    if (magnitude(y) > 0x1p66) return ((x < 1.0) == (y > 0.0)) ? sign * kTiny * kTiny : sign * kHuge * kHuge;
    // The bases the encoders use most skip the logarithm: ln 10 as a pair,
    // and for powers of two the pair log_pair would give.
    DoublePair l;
    if (x == 10.0) {
        l = {0x1.26bb1bbb55516p+1, -0x1.f48ad494ea3e9p-53};
    } else if ((xb & 0x000fffffffffffffull) == 0 && xb >= 0x0010000000000000ull) {
        const double e = static_cast<int>(xb >> 52) - 1023;
        l = fast_two_sum(e * kLn2Hi, e * kLn2Lo);
    } else {
        l = log_pair(x);
    }
    const DoublePair z = two_product(y, l.hi);
    const double zl = z.lo + y * l.lo;
    if (z.hi > 709.8) return sign * kHuge * kHuge;
    if (z.hi < -745.2) return sign * kTiny * kTiny;
    const ScaledPair v = exp_pair(z.hi, zl);
    return sign * scale(v.hi + v.lo, v.e);
}

}  // namespace

double pow(double x, double y) {
    if (y == 0.0 || x == 1.0) return 1.0;
    if (is_nan(x) || is_nan(y)) return x + y;
    if (y == 1.0) return x;
    if (y == 2.0) return x * x;
    if (y == 0.5 && x > 0.0) return std::sqrt(x);
    const Parity py = parity(y);
    const bool odd = py == Parity::kOdd;
    if (x == 0.0) {
        if (y < 0.0) return odd ? 1.0 / x : kInf;
        return odd ? x : 0.0;
    }
    const double ax = magnitude(x);
    if (ax == kInf) {
        const bool neg = sign_bit(x) && odd;
        if (y < 0.0) return neg ? -0.0 : 0.0;
        return neg ? -kInf : kInf;
    }
    if (magnitude(y) == kInf) {
        if (ax == 1.0) return 1.0;
        return ((ax < 1.0) == (y > 0.0)) ? 0.0 : kInf;
    }
    if (sign_bit(x)) {
        if (py == Parity::kNotInteger) return (x - x) / (x - x);
        if (ax == 1.0) return odd ? -1.0 : 1.0;
        return pow_positive(ax, y, odd);
    }
    return pow_positive(x, y, false);
}

}  // namespace vmath
