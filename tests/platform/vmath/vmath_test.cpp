// The maths functions against the 80-bit long double functions (11 more
// bits than a double), on random arguments over each function's range and
// on the arguments near its edges; the exact results callers rely on; the
// special values; and the float overloads' rounding.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "vmath/vmath.h"

namespace {

// Where long double is no wider than double, the reference would carry rounding errors as large as
// those being measured, so the build stops instead.
static_assert(LDBL_MANT_DIG >= 64, "the reference needs an extended long double");

// Error of `got` in units of the last place of the double nearest `ref`.
double ulp_error(double got, long double ref) {
    const double r = static_cast<double>(ref);
    // When both are the same infinity, the subtraction below could yield NaN or infinity, so a
    // correct overflow is settled here as no error.
    if (std::isinf(r) && got == r) return 0.0;
    int e;
    // frexp returns a fraction in [0.5, 1), so the last place is worth 2^(e - 53): for 1.0, e is 1
    // and the unit is 2^-52. Denormals all share the spacing 2^-1074, hence the floor. Zero is
    // replaced by DBL_MIN, whose e of -1021 leads to that same spacing.
    std::frexp(r == 0.0 ? DBL_MIN : r, &e);
    const long double ulp = std::ldexp(1.0L, std::max(e - 53, -1074));
    // The difference is taken in long double so that the part of the reference below a double's
    // last bit still counts; fractions of a unit could not be seen otherwise.
    return static_cast<double>(std::fabs(static_cast<long double>(got) - ref) / ulp);
}

struct Range {
    double lo, hi;
    bool logarithmic;  // spread evenly over the exponents (lo, hi > 0)
};

// Gives per_range random draws for each range, followed by six values at and around its ends. The
// seed is fixed by the caller, so a failing argument turns up again on the next run with the same
// library.
std::vector<double> arguments(const std::vector<Range>& ranges, int per_range, uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<double> out;
    for (const Range& r : ranges) {
        // For a logarithmic range the draw is made between the logarithms of the ends and turned
        // back with exp. Drawn evenly from 1e-320 to 1e308 instead, the arguments would nearly all
        // be huge and the small exponents would go untested.
        std::uniform_real_distribution<double> u(r.logarithmic ? std::log(r.lo) : r.lo,
                                                 r.logarithmic ? std::log(r.hi) : r.hi);
        for (int i = 0; i < per_range; ++i) {
            const double v = u(rng);
            out.push_back(r.logarithmic ? std::exp(v) : v);
        }
        // The ends themselves and their neighbours.
        for (double edge : {r.lo, r.hi}) {
            out.push_back(edge);
            out.push_back(std::nextafter(edge, 0.0));
            // A neighbour can lie just outside the range, so the ranges need some margin from a
            // limit: exp stops at 709.7, a little before it overflows near 709.78.
            out.push_back(std::nextafter(edge, edge * 2.0 + 1.0));
        }
    }
    return out;
}

// x, sin x, cos x correctly rounded (from 3000-bit arithmetic): arguments
// near multiples of pi and past the range of the short reduction. The one at
// 2^849 is the double closest to a multiple of pi/2 (about 2^-61 from it).
const double kTrigCases[][3] = {
        {0x1.e0a9e6ac19986p+15, 0x1.0373df73b064dp-18, 0x1.ffffffffef90cp-1},
        {0x1.75d3fb175cc05p+17, 0x1.fffffffce8886p-1, -0x1.c220e1857b300p-16},
        {0x1.6300000000000p+8, -0x1.f9bd0307d1de3p-16, -0x1.fffffffc18e4cp-1},
        {0x1.9639000000000p+16, -0x1.40efdf1eb8de7p-16, 0x1.fffffffe6da77p-1},
        {0x1.6300000000000p+9, 0x1.f9bd0303f6fafp-15, 0x1.fffffff063930p-1},
        {0x1.3884000000000p+13, -0x1.730a7f2900a38p-1, -0x1.60ce8482b564dp-1},
        {0x1.fffff00000000p+18, -0x1.4dcf4703b2914p-4, 0x1.fe4c0176ab835p-1},
        {0x1.0f0cf064dd592p+73, -0x1.b453ab76bf397p-1, 0x1.0be2cef01c8f4p-1},
        {0x1.7e43c8800759cp+996, -0x1.a2c16b010e385p-1, -0x1.2699022adc4c1p-1},
        {0x1.fffffffffffffp+1023, 0x1.452fc98b34e97p-8, -0x1.fffe62ecfab75p-1},
        {0x1.0000000000000p+1023, 0x1.205248cbdb760p-1, -0x1.a719f26c232bfp-1},
        {0x1.6ac5b262ca1ffp+849, 0x1.0000000000000p+0, -0x1.14ae72e6ba22fp-61},
        {0x1.0000000000000p+19, 0x1.57481ec90fde3p-3, 0x1.f8c1986ca67fap-1},
        {0x1.6e36000000000p+21, -0x1.c1c972eb2f878p-1, 0x1.e93a1503a252dp-2},
        {0x1.c6bf526340000p+49, 0x1.b76f88136cebap-1, -0x1.06c154609d33fp-1},
        {0x1.b69b4ba630f35p+56, 0x1.d63b86274bfb9p-2, 0x1.c6d2cbca32cd3p-1},
        {0x1.0000000000000p+60, -0x1.a94adab06665cp-1, -0x1.1d146047d6947p-1},
        {0x1.4e718d7d7625ap+664, -0x1.49b644938c64cp-1, 0x1.87b4df51f679ep-1},
        {0x1.249ad2594c37dp+335, -0x1.221414abee43fp-6, -0x1.ffeb747e7362cp-1},
};

// Within one ulp of the exact value: the correctly rounded value or a
// neighbour of it.
bool within_one_ulp(double got, double want) {
    // 2 and -2 lie outside what a sine or cosine can return, so these steps go one double up and
    // one double down whatever the sign of want.
    return got == want || got == std::nextafter(want, 2.0) || got == std::nextafter(want, -2.0);
}

// Some C libraries' long double sin and cos reduce with a short pi and lose
// the last bits near every multiple of pi: with those, the random arguments
// beyond pi/4 are left to the table.
bool reference_reduces_exactly() {
    // Tries the C library's sinl and cosl on the table itself, whose values do not depend on that
    // library. A single miss on either function rules the reference out for large arguments.
    for (const auto& c : kTrigCases)
        if (!within_one_ulp(static_cast<double>(sinl(c[0])), c[1]) ||
            !within_one_ulp(static_cast<double>(cosl(c[0])), c[2]))
            return false;
    return true;
}

// Pairs a function under test with its long double reference and the ranges to draw from. The
// lambdas stored in ours take a double, which picks the double overload of each vmath name.
struct Unary {
    const char* name;
    std::function<double(double)> ours;
    std::function<long double(long double)> reference;
    std::vector<Range> ranges;
};

const std::vector<Unary>& unary_functions() {
    // Built once, on the first call. The names matter: an entry containing "wide" is skipped when
    // the reference reduces badly, so sine and cosine ranges beyond pi/4 (about 0.785) belong
    // there and the plain entries stop at 0.78. The narrow ranges around 1 for the logarithms, and
    // around 0 for others, are where a result close to 0 or 1 makes lost digits show.
    static const std::vector<Unary> fs = {
        {"exp", [](double x) { return vmath::exp(x); }, [](long double x) { return expl(x); },
         {{-745.0, 709.7, false}, {-1.0, 1.0, false}, {-1e-10, 1e-10, false}, {-0.02, 0.02, false}}},
        {"exp2", [](double x) { return vmath::exp2(x); }, [](long double x) { return exp2l(x); },
         {{-1074.0, 1023.9, false}, {-1.0, 1.0, false}, {-1e-9, 1e-9, false}}},
        {"log", [](double x) { return vmath::log(x); }, [](long double x) { return logl(x); },
         {{1e-320, 1e308, true}, {0.5, 2.0, false}, {1.0 - 1e-6, 1.0 + 1e-6, false}, {0.99, 1.01, false}}},
        {"log2", [](double x) { return vmath::log2(x); }, [](long double x) { return log2l(x); },
         {{1e-320, 1e308, true}, {0.5, 2.0, false}, {1.0 - 1e-6, 1.0 + 1e-6, false}}},
        {"log10", [](double x) { return vmath::log10(x); }, [](long double x) { return log10l(x); },
         {{1e-320, 1e308, true}, {0.5, 2.0, false}, {1.0 - 1e-6, 1.0 + 1e-6, false}}},
        {"sin", [](double x) { return vmath::sin(x); }, [](long double x) { return sinl(x); },
         {{-0.78, 0.78, false}, {-1e-5, 1e-5, false}}},
        {"cos", [](double x) { return vmath::cos(x); }, [](long double x) { return cosl(x); },
         {{-0.78, 0.78, false}, {-1e-5, 1e-5, false}}},
        {"sin, wide", [](double x) { return vmath::sin(x); }, [](long double x) { return sinl(x); },
         {{-7.0, 7.0, false}, {-1e4, 1e4, false}, {1e4, 5e5, false}, {1e5, 1e22, true}, {1e22, 1e300, true}}},
        {"cos, wide", [](double x) { return vmath::cos(x); }, [](long double x) { return cosl(x); },
         {{-7.0, 7.0, false}, {-1e4, 1e4, false}, {1e4, 5e5, false}, {1e5, 1e22, true}, {1e22, 1e300, true}}},
        {"tanh", [](double x) { return vmath::tanh(x); }, [](long double x) { return tanhl(x); },
         {{-25.0, 25.0, false}, {-0.2, 0.2, false}, {1e-12, 0.2, true}}},
        {"atan", [](double x) { return vmath::atan(x); }, [](long double x) { return atanl(x); },
         {{-10.0, 10.0, false}, {-0.1, 0.1, false}, {1e-12, 1e30, true}}},
    };
    return fs;
}

TEST(Vmath, UnaryFunctionsStayWithinOneUlp) {
    for (const Unary& f : unary_functions()) {
        if (std::strstr(f.name, "wide") && !reference_reduces_exactly()) continue;
        double worst = 0.0, worst_at = 0.0;
        // Each function gets 100000 draws per range from the same seed, so adding a function to
        // the table does not change the arguments of the others.
        for (double x : arguments(f.ranges, 100000, 7)) {
            const double e = ulp_error(f.ours(x), f.reference(x));
            if (e > worst) worst = e, worst_at = x;
        }
        std::printf("%-9s max error %.3f ulp (at %a)\n", f.name, worst, worst_at);
        // A correctly rounded result scores at most 0.5. The limit of 1 leaves room for the
        // farther of the two doubles around the true value.
        EXPECT_LT(worst, 1.0) << f.name << " at " << worst_at;
    }
}

TEST(Vmath, PowStaysWithinOneUlp) {
    // (x, y) as the encoders use them, and the general plane up to overflow.
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    struct Case {
        const char* what;
        // Returns one (x, y) pair. The braces in the lambdas evaluate left to right, so the order
        // of random draws is fixed.
        std::function<std::pair<double, double>()> draw;
    };
    // All the lambdas share one generator by reference and run in this order, so inserting a case
    // changes the arguments of those after it. The negative bases take whole exponents from floor,
    // because a fractional power of a negative number is NaN.
    const std::vector<Case> cases = {
        {"10^(dB/10)", [&] { return std::pair{10.0, -40.0 + 80.0 * u01(rng)}; }},
        {"2^y, 16^y", [&] { return std::pair{u01(rng) < 0.5 ? 2.0 : 16.0, -200.0 + 400.0 * u01(rng)}; }},
        {"x^(4/3)", [&] { return std::pair{std::floor(16384.0 * u01(rng)), 4.0 / 3.0}; }},
        {"x^0.25, x^0.75",
         [&] { return std::pair{std::exp(-60.0 + 120.0 * u01(rng)), u01(rng) < 0.5 ? 0.25 : 0.75}; }},
        {"x^y, |y| < 5", [&] { return std::pair{std::exp(-20.0 + 40.0 * u01(rng)), -5.0 + 10.0 * u01(rng)}; }},
        {"near 1, large y",
         [&] { return std::pair{1.0 + (u01(rng) - 0.5) * 1e-3, (u01(rng) - 0.5) * 1e6}; }},
        {"up to overflow", [&] {
             // Picks the logarithm of the result first and derives y from it, which keeps x^y
             // between e^-700 and e^700 for any base. With x = e^2 and a drawn 700, y is 350 and
             // the result is e^700, about 1e304, just inside a double's range.
             const double x = std::exp(-700.0 + 1400.0 * u01(rng));
             return std::pair{x, (-700.0 + 1400.0 * u01(rng)) / std::log(x)};
         }},
        {"negative x, integer y",
         [&] { return std::pair{-std::exp(-5.0 + 10.0 * u01(rng)), std::floor(-40.0 + 80.0 * u01(rng))}; }},
    };
    for (const Case& c : cases) {
        double worst = 0.0;
        double wx = 0, wy = 0;
        for (int i = 0; i < 100000; ++i) {
            const auto [x, y] = c.draw();
            // The 4/3 case can draw a base of 0, whose power is 0; ulp_error has a unit for that
            // too.
            const double e = ulp_error(vmath::pow(x, y), powl(x, y));
            if (e > worst) worst = e, wx = x, wy = y;
        }
        std::printf("pow %-22s max error %.3f ulp\n", c.what, worst);
        EXPECT_LT(worst, 1.0) << c.what << ": pow(" << wx << ", " << wy << ")";
    }
}

TEST(Vmath, HugeTrigArgumentsReduceExactly) {
    for (const auto& c : kTrigCases) {
        EXPECT_TRUE(within_one_ulp(vmath::sin(c[0]), c[1])) << std::hexfloat << c[0] << ": " << vmath::sin(c[0]);
        EXPECT_TRUE(within_one_ulp(vmath::cos(c[0]), c[2])) << std::hexfloat << c[0] << ": " << vmath::cos(c[0]);
        // Sine is odd and cosine even, so the table serves negative arguments with only the sine's
        // sign turned.
        EXPECT_TRUE(within_one_ulp(vmath::sin(-c[0]), -c[1])) << std::hexfloat << -c[0];
        EXPECT_TRUE(within_one_ulp(vmath::cos(-c[0]), c[2])) << std::hexfloat << -c[0];
    }
}

TEST(Vmath, ExactWhereExactResultsExist) {
    // Runs from the smallest denormal to the largest power of two a double holds. A result one
    // unit off would pass the tests above but fails here.
    for (int n = -1074; n <= 1023; ++n) {
        const double p = std::ldexp(1.0, n);
        ASSERT_EQ(vmath::exp2(static_cast<double>(n)), p) << n;
        ASSERT_EQ(vmath::pow(2.0, static_cast<double>(n)), p) << n;
        ASSERT_EQ(vmath::log2(p), n) << n;
    }
    // 16^j is 2^(4j), so the extremes are 2^-240 and 2^240, both exact.
    for (int j = -60; j <= 60; ++j) ASSERT_EQ(vmath::pow(16.0, j), std::ldexp(1.0, 4 * j)) << j;
    double ten = 1.0;
    // 10^22 is the last power of ten that a double holds exactly, since 5^22 is below 2^53 and
    // 5^23 is not. The running product is therefore exact for each n tested.
    for (int n = 0; n <= 22; ++n, ten *= 10.0) {
        ASSERT_EQ(vmath::log10(ten), n) << n;
        ASSERT_EQ(vmath::pow(10.0, static_cast<double>(n)), ten) << n;
    }
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-300.0, 300.0);
    for (int i = 0; i < 10000; ++i) {
        // Odd rounds take a negative base. The magnitude stays under e^300, about 2e130, so the
        // square neither overflows nor underflows.
        const double x = std::exp(u(rng)) * (i % 2 ? -1.0 : 1.0);
        ASSERT_EQ(vmath::pow(x, 0.0), 1.0);
        ASSERT_EQ(vmath::pow(x, 1.0), x);
        ASSERT_EQ(vmath::pow(x, 2.0), x * x);
        // Only positive bases have a real square root to compare with.
        if (x > 0) {
            ASSERT_EQ(vmath::pow(x, 0.5), std::sqrt(x));
        }
    }
    // The float overloads keep the same exact results.
    for (int n = -149; n <= 127; ++n) {
        // The same sweep for float, from its smallest denormal 2^-149 up to 2^127.
        const float p = std::ldexp(1.0f, n);
        ASSERT_EQ(vmath::exp2(static_cast<float>(n)), p) << n;
        ASSERT_EQ(vmath::pow(2.0f, static_cast<float>(n)), p) << n;
        ASSERT_EQ(vmath::log2(p), static_cast<float>(n)) << n;
    }
    float tenf = 1.0f;
    // 10^10 is the last power of ten exact in a float: 5^10 = 9765625 fits in 24 bits, 5^11 does
    // not.
    for (int n = 0; n <= 10; ++n, tenf *= 10.0f) ASSERT_EQ(vmath::log10(tenf), static_cast<float>(n)) << n;
    // The extreme bases leave the float range when squared: 7e30 gives infinity and 1e-30 gives
    // zero, and pow has to do the same.
    for (float x : {3.0f, 0.1f, 1e-30f, 7e30f}) {
        ASSERT_EQ(vmath::pow(x, 1.0f), x);
        ASSERT_EQ(vmath::pow(x, 2.0f), x * x);
        ASSERT_EQ(vmath::pow(x, 0.5f), std::sqrt(x));
    }
    EXPECT_EQ(vmath::sin(0.0), 0.0);
    // -0.0 compares equal to 0.0, so only the sign bit shows that the sine kept the sign of its
    // argument.
    EXPECT_TRUE(std::signbit(vmath::sin(-0.0)));
    EXPECT_EQ(vmath::cos(0.0), 1.0);
    EXPECT_EQ(vmath::exp(0.0), 1.0);
    EXPECT_EQ(vmath::log(1.0), 0.0);
    EXPECT_EQ(vmath::tanh(0.0), 0.0);
    EXPECT_EQ(vmath::atan(0.0), 0.0);
}

// Bits, so that NaN compares with NaN and -0 with -0 only.
uint64_t bits(double v) {
    // NaNs can differ in sign and payload, so they are all mapped to one pattern before comparing.
    if (std::isnan(v)) return 0x7ff8000000000000ull;
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

TEST(Vmath, SpecialValuesAsTheCFunctionsGiveThem) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = 5e-324, huge = 1.7976931348623157e308;
    // Besides zeros, infinities and NaN, the list holds values just past the limits: exp overflows
    // at 709.8 and reaches zero at -745.2, and 1024 and -1080 do the same to exp2.
    const std::vector<double> xs = {0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.0, -2.0, 3.0, -3.0, tiny, -tiny, huge, -huge,
                                    1e-300, 1e300, 709.8, -745.2, 1024.0, -1080.0, inf, -inf, nan, 1e22, 1e300};
    struct F {
        const char* name;
        // The pointer type selects the double overload when a vmath name is assigned to it.
        double (*ours)(double);
        double (*c)(double);
        long double (*reference)(long double);
    };
    const F fs[] = {{"exp", vmath::exp, ::exp, expl},       {"exp2", vmath::exp2, ::exp2, exp2l},
                    {"log", vmath::log, ::log, logl},       {"log2", vmath::log2, ::log2, log2l},
                    {"log10", vmath::log10, ::log10, log10l}, {"sin", vmath::sin, ::sin, sinl},
                    {"cos", vmath::cos, ::cos, cosl},       {"tanh", vmath::tanh, ::tanh, tanhl},
                    {"atan", vmath::atan, ::atan, atanl}};
    for (const F& f : fs)
        for (double x : xs) {
            const double want = f.c(x), got = f.ours(x);
            // A finite sine or cosine is checked only for small arguments or when the reference
            // reduces well. The first letter tells them apart, so a new function whose name begins
            // with s or c would fall under the same condition.
            const bool trusted = std::fabs(x) < 0.78 || reference_reduces_exactly() || !std::strchr("sc", f.name[0]);
            // NaN, infinite and zero results, and whatever comes from a zero or infinite argument,
            // must match the C function bit for bit, the sign of zero included. Other results are
            // held to the long double reference instead, because the C function in double may
            // itself be off in the last place.
            if (std::isnan(want) || std::isinf(want) || want == 0.0 || std::isinf(x) || x == 0.0) {
                EXPECT_EQ(bits(got), bits(want)) << f.name << "(" << x << ")";
            } else if (trusted) {
                EXPECT_LT(ulp_error(got, f.reference(x)), 1.0) << f.name << "(" << x << ")";
            }
        }
    // Odd, even and fractional exponents give a negative base a negative result, a positive one
    // and NaN. 1e20 and 1e300 are even integers as doubles, so a negative base with them must
    // behave as its magnitude does.
    const std::vector<double> ys = {0.0, -0.0, 1.0, -1.0, 2.0, -2.0, 3.0, -3.0, 0.5, -0.5, 1.5, 1e300, -1e300,
                                    1e20, inf, -inf, nan};
    for (double x : xs)
        for (double y : ys) {
            const double want = ::pow(x, y), got = vmath::pow(x, y);
            // Finite results also cover the cases where a NaN does not spread: pow(NaN, 0) and
            // pow(1, NaN) are both 1.
            if (std::isnan(want) || std::isinf(want) || want == 0.0) {
                EXPECT_EQ(bits(got), bits(want)) << "pow(" << x << ", " << y << ")";
            } else {
                EXPECT_LT(ulp_error(got, powl(x, y)), 1.0) << "pow(" << x << ", " << y << ")";
            }
        }
}

// Counts outright mismatches instead of measuring units. The float result must equal the long
// double value rounded to float, so an answer that is merely a neighbour counts as wrong.
TEST(Vmath, FloatOverloadsRoundTheExactValueOnce) {
    struct F {
        const char* name;
        float (*ours)(float);
        long double (*reference)(long double);
        float lo, hi;
    };
    const F fs[] = {{"exp", vmath::exp, expl, -103.0f, 88.7f},     {"exp2", vmath::exp2, exp2l, -149.0f, 127.9f},
                    {"log", vmath::log, logl, 1e-38f, 3e38f},        {"log2", vmath::log2, log2l, 1e-38f, 3e38f},
                    {"log10", vmath::log10, log10l, 1e-38f, 3e38f},  {"sin", vmath::sin, sinl, -100.0f, 100.0f},
                    {"cos", vmath::cos, cosl, -100.0f, 100.0f},      {"tanh", vmath::tanh, tanhl, -10.0f, 10.0f},
                    {"atan", vmath::atan, atanl, -100.0f, 100.0f}};
    std::mt19937 rng(5);
    for (const F& f : fs) {
        // A positive lower end picks out the logarithms. Their arguments are spread over the
        // exponents, since an even draw up to 3e38 would hardly ever fall below 1e30.
        const bool logarithmic = f.lo > 0.0f;
        std::uniform_real_distribution<double> u(logarithmic ? std::log(f.lo) : f.lo,
                                                 logarithmic ? std::log(f.hi) : f.hi);
        int wrong = 0;
        for (int i = 0; i < 200000; ++i) {
            const double d = u(rng);
            const float x = static_cast<float>(logarithmic ? std::exp(d) : d);
            if (f.ours(x) != static_cast<float>(f.reference(x))) ++wrong;
        }
        EXPECT_EQ(wrong, 0) << f.name;
    }
    int wrong = 0;
    for (int i = 0; i < 200000; ++i) {
        const float x = std::uniform_real_distribution<float>(1e-3f, 1e4f)(rng);
        // A quarter of the rounds use 0.25, a quarter 0.75, and the rest a random exponent. With x
        // at most 1e4 and exponents within 3, results stay between about 1e-12 and 1e12, well
        // inside the float range.
        const float y = i % 4 == 0 ? 0.25f : i % 4 == 1 ? 0.75f : std::uniform_real_distribution<float>(-3.0f, 3.0f)(rng);
        if (vmath::pow(x, y) != static_cast<float>(powl(x, y))) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "pow";
    // Integer and mixed arguments compute in double, as <cmath>'s do.
    static_assert(std::is_same_v<decltype(vmath::pow(2, 0.5)), double>);
    // One double argument is enough to make the result double; only two floats select the float
    // version. Returning float for the mixed call would silently drop more than half of the
    // precision.
    static_assert(std::is_same_v<decltype(vmath::pow(2.0f, 0.5)), double>);
    static_assert(std::is_same_v<decltype(vmath::pow(2.0f, 0.5f)), float>);
}

}  // namespace
