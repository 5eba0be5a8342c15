// The cube root and the 3/4 power: exact to the last bit where they must be,
// and over the whole float range.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "os/uint128.h"
#include "talvia_ipp.h"

namespace {

uint32_t bits_of(float x) {
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

float float_of(uint32_t u) {
    float x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// (m / 2^24)^3 against x / 2^23 with x in [2^23, 2^26): the sign of m^3 - x 2^49.
int compare_cube(uint64_t m, uint64_t x) {
    const os::uint128 cube = os::multiply(m * m, m), scaled = os::uint128(x) << 49;
    return cube < scaled ? -1 : (cube == scaled ? 0 : 1);
}

}  // namespace

// Every float in [1, 8) (three binades: every other input is one of them
// times 2^(3k), whose root is the same bits times 2^k): the root lies between
// the midpoints to its neighbours, which no cube root ever meets exactly.
TEST(TalviaRoots, CubeRootIsCorrectlyRoundedOverEveryMantissa) {
    const uint32_t first = bits_of(1.0f), end = bits_of(8.0f);
    std::vector<float> x(4096), y(4096);
    uint64_t hash = 1469598103934665603ull;
    int wrong = 0;
    for (uint32_t block = first; block < end; block += 4096) {
        for (uint32_t i = 0; i < 4096; ++i) x[i] = float_of(block + i);
        ippsCubrt_32f(x.data(), y.data(), 4096);
        for (uint32_t i = 0; i < 4096; ++i) {
            // x = X / 2^23, root = R / 2^23 with R in [2^23, 2^24].
            const uint64_t X = static_cast<uint64_t>(std::ldexp(static_cast<double>(x[i]), 23));
            const uint64_t R = static_cast<uint64_t>(std::ldexp(static_cast<double>(y[i]), 23));
            const bool low_ok = R == (1u << 23) || compare_cube(2 * R - 1, X) < 0;
            const bool high_ok = compare_cube(2 * R + 1, X) > 0;
            if (!(low_ok && high_ok) && ++wrong < 5) ADD_FAILURE() << x[i] << " -> " << y[i];
            hash = (hash ^ bits_of(y[i])) * 1099511628211ull;
        }
    }
    EXPECT_EQ(wrong, 0);
    // The same bits on every build: the Windows run checks the same number.
    EXPECT_EQ(hash, 0x4174744e55cee4bbull) << std::hex << hash;
}

TEST(TalviaRoots, CubeRootScalesSignsAndSpecialValues) {
    // Every exponent, denormals included, and both signs, for a spread of mantissas.
    std::vector<float> x, y;
    for (uint32_t m = 0; m < (1u << 23); m += 9973)
        for (uint32_t e = 0; e < 255; ++e) x.push_back(float_of((e << 23) | m));
    const size_t n = x.size();
    for (size_t i = 0; i < n; ++i) x.push_back(-x[i]);
    y.resize(x.size());
    ippsCubrt_32f(x.data(), y.data(), static_cast<int>(x.size()));
    for (size_t i = 0; i < x.size(); ++i) {
        if (x[i] == 0.0f) {
            EXPECT_EQ(bits_of(y[i]), bits_of(x[i]));
            continue;
        }
        // x = m 2^(3k) with m in [1, 8): the root is root(m) 2^k exactly.
        int e = 0;
        std::frexp(static_cast<double>(std::fabs(x[i])), &e);
        const int k = (e - 1 >= 0) ? (e - 1) / 3 : -((2 - e + 1) / 3);
        const float m = static_cast<float>(std::ldexp(static_cast<double>(std::fabs(x[i])), -3 * k));
        float root_m = 0;
        ASSERT_EQ(ippsCubrt_32f(&m, &root_m, 1), ipp_no_error);
        const float want = std::copysign(static_cast<float>(std::ldexp(static_cast<double>(root_m), k)), x[i]);
        ASSERT_EQ(bits_of(y[i]), bits_of(want)) << x[i];
        // One at a time (the plain form) gives what the block gave (the vector form).
        float single = 0;
        ippsCubrt_32f(&x[i], &single, 1);
        ASSERT_EQ(bits_of(single), bits_of(y[i])) << x[i];
    }
    const float inf = std::numeric_limits<float>::infinity();
    const float special[6] = {inf, -inf, std::numeric_limits<float>::quiet_NaN(), -27.0f, 1e-45f, -87289.2109375f};
    float r[6];
    ippsCubrt_32f(special, r, 6);
    EXPECT_EQ(r[0], inf);
    EXPECT_EQ(r[1], -inf);
    EXPECT_TRUE(std::isnan(r[2]));
    EXPECT_EQ(r[3], -3.0f);
    EXPECT_EQ(bits_of(r[4]), bits_of(static_cast<float>(std::cbrt(1.401298464324817e-45))));
    EXPECT_EQ(bits_of(r[5]), 0xc2317026u);  // 44.3595199..., the nearer of 44.35951995 and 44.35952377
}

// Below the edges the value is the one the quantisers were tuned with,
// sqrt(a sqrt(a)) in float; past them it is finite and nonzero.
TEST(TalviaRoots, ThreeQuarterPowerCoversTheWholeRange) {
    const float kept[] = {0.0f, 1e-25f, 3.0f, 16.0f, 8191.0f, 1e25f, 4.8e25f, -7.5f};
    for (const float a : kept) {
        float y = -1;
        ippsPow34_32f(&a, &y, 1);
        const float m = std::fabs(a);
        EXPECT_EQ(bits_of(y), bits_of(std::sqrt(m * std::sqrt(m)))) << a;
    }
    const float edges[] = {5e25f, 1e30f, 3e38f, FLT_MAX, 1e-40f, 1e-45f, 1e-38f, -1e-40f, -3e38f};
    for (const float a : edges) {
        float y = -1;
        ippsPow34_32f(&a, &y, 1);
        const double want = std::pow(std::fabs(static_cast<double>(a)), 0.75);
        EXPECT_TRUE(std::isfinite(y) && y > 0.0f) << a << " -> " << y;
        EXPECT_NEAR(y, want, want * 1e-6) << a;
    }
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float special[2] = {-inf, nan};
    float r[2];
    ippsPow34_32f(special, r, 2);
    EXPECT_EQ(r[0], inf);
    EXPECT_TRUE(std::isnan(r[1]));
}
