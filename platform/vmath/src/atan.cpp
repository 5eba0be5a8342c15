// atan: atan(c) + atan((x - c) / (1 + x c)) for the table's point c = i/8
// nearest x, pi/2 - atan(1/x) beyond 8, the series near 0.
#include "double_double.h"
#include "vmath/vmath.h"

namespace vmath {

using namespace detail;

namespace {

// atan(t) - t for |t| <= 1/8 + a little, to t^19 (the next term is below 2^-60 t).
inline double atan_tail(double t) {
    const double z = t * t;
    return t * z *
           (-1.0 / 3 +
            z * (1.0 / 5 +
                 z * (-1.0 / 7 +
                      z * (1.0 / 9 +
                           z * (-1.0 / 11 + z * (1.0 / 13 + z * (-1.0 / 15 + z * (1.0 / 17 + z * (-1.0 / 19)))))))));
}

constexpr double kPiOver2Hi = 0x1.921fb54442d18p+0;
constexpr double kPiOver2Lo = 0x1.1a62633145c07p-54;

}  // namespace

double atan(double x) {
    if (is_nan(x)) return x + x;
    const double a = magnitude(x);
    double r;
    if (a < 0x1p-27) {
        return x;
    } else if (a <= 0.0625) {
        r = a + atan_tail(a);
    } else if (a <= 8.0625) {
        const int i = static_cast<int>(a * 8.0 + 0.5);
        const double c = i * 0.125;
        const double num = a - c;  // exact: a lies within 1/16 of c >= 1/8
        const DoublePair ac = two_product(a, c);
        const DoublePair d = two_sum(1.0, ac.hi);
        const double dl = d.lo + ac.lo;
        const double th = num / d.hi;
        const DoublePair p = two_product(th, d.hi);
        const double tl = (((num - p.hi) - p.lo) - th * dl) / d.hi;
        const DoublePair s = two_sum(kAtanTable[i].hi, th);
        r = s.hi + (s.lo + (kAtanTable[i].lo + (tl * (1.0 - th * th) + atan_tail(th))));
    } else if (a < 0x1p66) {
        const double th = 1.0 / a;
        const DoublePair p = two_product(th, a);
        const double tl = ((1.0 - p.hi) - p.lo) / a;
        const DoublePair s = two_sum(kPiOver2Hi, -th);
        r = s.hi + (s.lo + (kPiOver2Lo - (tl + atan_tail(th))));
    } else {
        r = kPiOver2Hi + kPiOver2Lo;
    }
    return sign_bit(x) ? -r : r;
}

float atan(float x) { return static_cast<float>(atan(static_cast<double>(x))); }

}  // namespace vmath
