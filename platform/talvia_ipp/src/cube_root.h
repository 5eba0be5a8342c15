// The cube root of ippsCubrt_32f, from basic IEEE operations only, so that
// every build gives the same bits: a 5-bit estimate from the high word of the
// double, four Newton steps in double (5, 10, 20, 40 and then the full
// 53 bits), and a single rounding to float. The plain form here and the SSE2
// form in x86/cube_root_sse2.h do the same operations in the same order.
#pragma once
#include <cstdint>
#include <cstring>

namespace talvia {

constexpr double kCubeRootThird = 1.0 / 3.0;
// Turns a third of the high word back into a biased exponent near the root's.
constexpr double kCubeRootBias = 715094163.0;
constexpr int kCubeRootSteps = 4;

// a finite and above 0.
inline double cube_root_estimate(double a) {
    uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    const double high = static_cast<double>(static_cast<int32_t>(bits >> 32));
    const int32_t root_high = static_cast<int32_t>(high * kCubeRootThird + kCubeRootBias);
    bits = static_cast<uint64_t>(static_cast<uint32_t>(root_high)) << 32;
    double y;
    std::memcpy(&y, &bits, sizeof y);
    return y;
}

inline double cube_root_step(double y, double a) {
    const double y2 = y * y;
    return y - (y2 * y - a) / (3.0 * y2);
}

// Zeros, infinities and NaNs come back as x + x: themselves, NaNs quieted.
inline float cube_root(float x) {
    float magnitude = x;
    uint32_t bits, sign;
    std::memcpy(&bits, &x, sizeof bits);
    sign = bits & 0x80000000u;
    bits &= 0x7fffffffu;
    std::memcpy(&magnitude, &bits, sizeof bits);
    if (!(magnitude > 0.0f && magnitude < __builtin_inff())) return x + x;
    const double a = magnitude;
    double y = cube_root_estimate(a);
    for (int i = 0; i < kCubeRootSteps; ++i) y = cube_root_step(y, a);
    float root = static_cast<float>(y);
    std::memcpy(&bits, &root, sizeof bits);
    bits |= sign;
    std::memcpy(&root, &bits, sizeof bits);
    return root;
}

}  // namespace talvia
