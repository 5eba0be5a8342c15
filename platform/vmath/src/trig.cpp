// sin and cos: the argument reduced to [-pi/4, pi/4] and a quadrant.
#include <limits>

#include "double_double.h"
#include "vmath/vmath.h"

namespace vmath {

using namespace detail;

namespace {

struct Reduced {
    int quadrant;  // mod 4
    double r, rl;
};

constexpr double kPiOver2Hi = 0x1.921fb54442d18p+0;
constexpr double kPiOver2Lo = 0x1.1a62633145c07p-54;

// |x| >= 2^19: x 2/pi mod 4 from the bits of 2/pi that matter for x's
// exponent, in 32-bit limbs (no wider integer types on every target).
Reduced reduce_large(double x) {
    const uint64_t b = bits_of(x) & 0x7fffffffffffffffull;
    const int e = static_cast<int>(b >> 52) - 1075;  // |x| = m 2^e, m a 53-bit integer
    const uint64_t m = (b & 0x000fffffffffffffull) | 0x0010000000000000ull;
    // Bits of 2/pi of weight 2^(-i) with e - i >= 2 give multiples of 4.
    const int first = e - 1 > 1 ? e - 1 : 1;
    auto bits32 = [](int i) {  // bits i .. i + 31 of 2/pi, bit 1 being 2^-1
        const int g = (i - 1) / 24, off = (i - 1) % 24;
        // The first 64 of the 72 bits of three groups.
        const uint64_t w = (static_cast<uint64_t>(kTwoOverPiBits[g]) << 40) |
                           (static_cast<uint64_t>(kTwoOverPiBits[g + 1]) << 16) | (kTwoOverPiBits[g + 2] >> 8);
        return static_cast<uint32_t>(w >> (32 - off));
    };
    uint32_t w[7];
    for (int i = 0; i < 7; ++i) w[i] = bits32(first + 32 * i);
    const uint32_t mh = static_cast<uint32_t>(m >> 32), ml = static_cast<uint32_t>(m);
    // p = m * w, 9 limbs, most significant first.
    uint32_t p[9] = {};
    uint64_t carry = 0;
    for (int k = 8; k >= 0; --k) {
        uint64_t lo_sum = carry & 0xffffffffu;
        uint64_t hi_sum = carry >> 32;
        // limb k of the product: w[i] * ml lands at i + 2, w[i] * mh at i + 1.
        const int iml = k - 2, imh = k - 1;
        if (iml >= 0 && iml < 7) {
            const uint64_t t = static_cast<uint64_t>(w[iml]) * ml;
            lo_sum += t & 0xffffffffu;
            hi_sum += t >> 32;
        }
        if (imh >= 0 && imh < 7) {
            const uint64_t t = static_cast<uint64_t>(w[imh]) * mh;
            lo_sum += t & 0xffffffffu;
            hi_sum += t >> 32;
        }
        p[k] = static_cast<uint32_t>(lo_sum);
        carry = hi_sum + (lo_sum >> 32);
    }
    // m w 2^(e - first - 223) is x 2/pi less a multiple of 4: the binary
    // point sits `shift` bits above the product's lowest bit.
    const int shift = first + 223 - e;
    auto bit_at = [&](int pos) {  // bit of weight 2^pos of the 288-bit product
        return (p[8 - pos / 32] >> (pos % 32)) & 1u;
    };
    int quadrant = static_cast<int>(bit_at(shift) | (bit_at(shift + 1) << 1));
    // Six 24-bit groups of the fraction, as exact doubles: enough for the
    // closest a double comes to a multiple of pi/2 (about 2^-62).
    double f_hi = 0.0, f_lo = 0.0;
    double weight = 1.0;
    for (int g = 0; g < 6; ++g) {
        int32_t v = 0;
        for (int t = 0; t < 24; ++t) v = (v << 1) | static_cast<int32_t>(bit_at(shift - 1 - 24 * g - t));
        weight *= 0x1p-24;
        const DoublePair s = two_sum(f_hi, v * weight);
        f_hi = s.hi;
        f_lo += s.lo;
    }
    DoublePair f = fast_two_sum(f_hi, f_lo);
    if (f.hi >= 0.5) {
        f = fast_two_sum(f.hi - 1.0, f.lo);
        quadrant = (quadrant + 1) & 3;
    }
    const DoublePair r = two_product(f.hi, kPiOver2Hi);
    const DoublePair rr = fast_two_sum(r.hi, r.lo + (f.hi * kPiOver2Lo + f.lo * kPiOver2Hi));
    if (sign_bit(x)) return {(4 - quadrant) & 3, -rr.hi, -rr.lo};
    return {quadrant, rr.hi, rr.lo};
}

Reduced reduce(double x) {
    if (magnitude(x) <= 0x1.921fb54442d18p-1) return {0, x, 0.0};
    if (magnitude(x) >= 0x1p19) return reduce_large(x);
    // pi/2 as two 33-bit parts (exact times any k below 2^20) and the rest.
    constexpr double kP1 = 0x1.921fb54400000p+0;
    constexpr double kP2 = 0x1.0b4611a600000p-34;
    constexpr double kP3 = 0x1.3198a2e037073p-69;
    const int k = nearest_int(x * 0x1.45f306dc9c883p-1);
    const double kd = k;
    const double a = x - kd * kP1;  // exact: x is within pi/4 of kd kP1
    const DoublePair s1 = two_sum(a, -(kd * kP2));
    const DoublePair s2 = two_sum(s1.hi, -(kd * kP3));
    const DoublePair r = fast_two_sum(s2.hi, s2.lo + s1.lo);
    return {k & 3, r.hi, r.lo};
}

// sin(r + rl), |r| <= pi/4 + a little.
double sin_kernel(double r, double rl) {
    const double z = r * r;
    // sin(r) - r to r^17 (the next term is below 2^-66 at pi/4).
    const double s =
        z * (-1.0 / 6 +
             z * (1.0 / 120 +
                  z * (-1.0 / 5040 +
                       z * (1.0 / 362880 +
                            z * (-1.0 / 39916800 +
                                 z * (1.0 / 6227020800 + z * (-1.0 / 1307674368000 + z * (1.0 / 355687428096000))))))));
    return r + (r * s + rl * (1.0 - 0.5 * z));
}

// cos(r + rl), |r| <= pi/4 + a little.
double cos_kernel(double r, double rl) {
    const DoublePair z = two_product(r, r);
    // cos(r) - 1 + r^2 / 2 to r^18.
    const double zz = z.hi;
    const double c =
        zz * zz *
        (1.0 / 24 +
         zz * (-1.0 / 720 +
               zz * (1.0 / 40320 +
                     zz * (-1.0 / 3628800 +
                           zz * (1.0 / 479001600 +
                                 zz * (-1.0 / 87178291200 + zz * (1.0 / 20922789888000 + zz * (-1.0 / 6402373705728000))))))));
    const double hz = 0.5 * z.hi;
    const double w = 1.0 - hz;
    return w + (((1.0 - w) - hz) + (c - 0.5 * z.lo - r * rl));
}

}  // namespace

double sin(double x) {
    if (is_nan(x) || magnitude(x) == std::numeric_limits<double>::infinity()) return x - x;
    if (magnitude(x) < 0x1p-26) return x;
    const Reduced v = reduce(x);
    switch (v.quadrant) {
        case 0: return sin_kernel(v.r, v.rl);
        case 1: return cos_kernel(v.r, v.rl);
        case 2: return -sin_kernel(v.r, v.rl);
        default: return -cos_kernel(v.r, v.rl);
    }
}

double cos(double x) {
    if (is_nan(x) || magnitude(x) == std::numeric_limits<double>::infinity()) return x - x;
    if (magnitude(x) < 0x1p-27) return 1.0;
    const Reduced v = reduce(x);
    switch (v.quadrant) {
        case 0: return cos_kernel(v.r, v.rl);
        case 1: return -sin_kernel(v.r, v.rl);
        case 2: return -cos_kernel(v.r, v.rl);
        default: return sin_kernel(v.r, v.rl);
    }
}

float sin(float x) { return static_cast<float>(sin(static_cast<double>(x))); }
float cos(float x) { return static_cast<float>(cos(static_cast<double>(x))); }

}  // namespace vmath
