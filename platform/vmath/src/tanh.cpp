// tanh: its series near 0, (e^2x - 1) / (e^2x + 1) with e^2x as a pair
// beyond, 1 where that rounds to 1.
#include "exp_kernel.h"
#include "vmath/vmath.h"

namespace vmath {

using namespace detail;

double tanh(double x) {
    if (is_nan(x)) return x + x;
    const double a = magnitude(x);
    if (a > 22.0) return sign_bit(x) ? -1.0 : 1.0;  // 1 - tanh(22) < 2^-63
    if (a < 0x1p-28) return x;
    double t;
    if (a < 0.125) {
        // To x^17: the next term is below 2^-60 x at 1/8.
        const double z = a * a;
        t = a + a * z *
                    (-1.0 / 3 +
                     z * (2.0 / 15 +
                          z * (-17.0 / 315 +
                               z * (62.0 / 2835 +
                                    z * (-1382.0 / 155925 +
                                         z * (21844.0 / 6081075 +
                                              z * (-929569.0 / 638512875 + z * (6404582.0 / 10854718875))))))));
    } else {
        const ScaledPair v = exp_pair(2.0 * a, 0.0);
        const double s = power_of_two(v.e);
        // The kernel's low part is the whole step past the table's point:
        // the pair is made a true double-double before the division.
        const DoublePair ev = fast_two_sum(v.hi * s, v.lo * s);
        const double eh = ev.hi, el = ev.lo;
        // Numerator and denominator as pairs; the quotient with its remainder.
        const DoublePair n = two_sum(eh, -1.0);
        const double nl = n.lo + el;
        const DoublePair d = two_sum(eh, 1.0);
        const double dl = d.lo + el;
        const double q = n.hi / d.hi;
        const DoublePair p = two_product(q, d.hi);
        const double rem = ((n.hi - p.hi) - p.lo) + (nl - q * dl);
        t = q + rem / d.hi;
    }
    return sign_bit(x) ? -t : t;
}

float tanh(float x) { return static_cast<float>(tanh(static_cast<double>(x))); }

}  // namespace vmath
