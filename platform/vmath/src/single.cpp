// The float overloads of exp, exp2, log, log2, log10 and pow: a float result
// needs far less than the double functions' pairs, so these run the same
// reductions in plain double (relative error near 2^-50, rounded once to
// float) and hand arguments near the edges of the range to the double forms.
#include <cmath>

#include "double_double.h"
#include "vmath/vmath.h"

namespace vmath {

using namespace detail;

namespace {

constexpr double kLn2 = 0x1.62e42fefa39efp-1;
constexpr double kInvLn2 = 0x1.71547652b82fep+0;

// 2^(k / 64) * exp(r), |r| <= ln 2 / 128; 2^(k >> 6) stays a normal double.
inline double exp_plain(int k, double r) {
    // To r^5: the next term is below 2^-54 r.
    const double r2 = r * r;
    const double q = r + r2 * ((0.5 + r * (1.0 / 6)) + r2 * (1.0 / 24 + r * (1.0 / 120)));
    const DoublePair& t = kExp2Table[k & 63];
    return (t.hi + (t.lo + t.hi * q)) * power_of_two(k >> 6);
}

// 2^z for |z| < 150.
inline double exp2_plain(double z) {
    const int k = nearest_int(z * 64.0);
    return exp_plain(k, (z - k * (1.0 / 64)) * kLn2);
}

// x = 2^e (1 + h) / inverse, for a float's x > 0 (a normal double).
struct PlainReduced {
    int e;
    double log_significand;  // log((1 + h) / inverse)
};

inline PlainReduced log_plain(double x) {
    const uint64_t b = bits_of(x);
    int e = static_cast<int>(b >> 52) - 1023;
    double m = from_bits((b & 0x000fffffffffffffull) | 0x3ff0000000000000ull);
    if (m > 0x1.6a09e667f3bcdp+0) {
        m *= 0.5;
        ++e;
    }
    const int j = static_cast<int>((m - 1.0) * 128.0 + 64.5) - 64;
    const LogEntry& t = kLogTable[j + 37];
    // Exact for the entry of 1, within 2^-53 elsewhere, where the entry's
    // logarithm (at least 2^-7) dominates.
    const double h = m * t.inverse - 1.0;
    // In pairs of terms (Estrin's order): a shorter chain than Horner's, which
    // matters where pow waits on the logarithm.
    const double h2 = h * h, h4 = h2 * h2;
    const double p = h + h2 * (((-0.5 + h * (1.0 / 3)) + h2 * (-0.25 + h * 0.2)) +
                               h4 * ((-1.0 / 6 + h * (1.0 / 7)) + h2 * -0.125));
    return {e, t.log_hi + p};
}

inline bool positive_finite(float x) { return x > 0.0f && x <= 3.4028234663852886e38f; }

}  // namespace

float exp(float x) {
    if (!(x > -80.0f && x < 80.0f)) return static_cast<float>(exp(static_cast<double>(x)));
    constexpr double k64OverLn2 = 0x1.71547652b82fep+6;
    constexpr double kLn2Over64Hi = 0x1.62e42fefa0000p-7;
    constexpr double kLn2Over64Lo = 0x1.cf79abc9e3b3ap-46;
    const int k = nearest_int(x * k64OverLn2);
    return static_cast<float>(exp_plain(k, (x - k * kLn2Over64Hi) - k * kLn2Over64Lo));
}

float exp2(float x) {
    if (!(x > -120.0f && x < 120.0f)) return static_cast<float>(exp2(static_cast<double>(x)));
    // Integer x leaves no fraction and the table's first entry: exact.
    return static_cast<float>(exp2_plain(x));
}

float log(float x) {
    if (!positive_finite(x)) return static_cast<float>(log(static_cast<double>(x)));
    const PlainReduced v = log_plain(x);
    return static_cast<float>(v.e * kLn2 + v.log_significand);
}

float log2(float x) {
    if (!positive_finite(x)) return static_cast<float>(log2(static_cast<double>(x)));
    // Powers of two: the significand's share is exactly 0.
    const PlainReduced v = log_plain(x);
    return static_cast<float>(v.e + v.log_significand * kInvLn2);
}

float log10(float x) {
    if (!positive_finite(x)) return static_cast<float>(log10(static_cast<double>(x)));
    const PlainReduced v = log_plain(x);
    return static_cast<float>((v.e * kLn2 + v.log_significand) * 0x1.bcb7b1526e50ep-2);
}

float pow(float x, float y) {
    const double xd = x, yd = y;
    if (!positive_finite(x) || !(y > -3.4028234663852886e38f && y < 3.4028234663852886e38f) || y == 0.0f ||
        y == 1.0f || y == 2.0f || y == 0.5f || x == 1.0f)
        return static_cast<float>(pow(xd, yd));
    // The quarter powers of the quantiser and the threshold search, through
    // square roots (each exact to half an ulp of a double, far below a float's).
    if (y == 0.25f) return static_cast<float>(std::sqrt(std::sqrt(xd)));
    if (y == 0.75f) return static_cast<float>(std::sqrt(xd) * std::sqrt(std::sqrt(xd)));
    // y e is exact (a float times an exponent), so a power of two to an
    // integer power comes out exact.
    const PlainReduced v = log_plain(xd);
    const double z = yd * v.e + yd * (v.log_significand * kInvLn2);
    if (!(z > -150.0 && z < 150.0)) return static_cast<float>(pow(xd, yd));
    return static_cast<float>(exp2_plain(z));
}

}  // namespace vmath
