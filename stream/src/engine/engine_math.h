// Small numeric helpers shared by every stage of the engine.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

namespace stream_engine {

// Approximate natural logarithm: mantissa polynomial around sqrt(2) plus the
// exponent. Cheap and monotonic enough for bit and noise estimates; callers
// pass positive finite values.
inline double fastLn(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int e = static_cast<int>((bits >> 23) & 0xFF) - 127;
    const uint32_t mbits = (bits & 0x007FFFFFu) | 0x3F800000u;
    float m;
    std::memcpy(&m, &mbits, sizeof m);
    const double z = (m - 1.4142135623730951) / (m + 1.4142135623730951);
    const double z2 = z * z;
    return z * (2.0000007f + z2 * (0.66647786f + 0.41397458f * z2)) + (e + 0.5) * 0.6931471805599453;
}

inline double fastLog2(float x) { return fastLn(x) * 1.4426950216293335; }

// Bits a perceptual entropy costs.
inline double peToBits(double pe) { return 24.0 * std::sqrt(pe) + 0.6 * pe; }

// Amplification (1.5 dB steps, never positive) that brings a band's
// quantisation noise power near x.
inline int energyToScalefactor(float x) {
    if (!(x > 1.0f)) return 0;
    double l = fastLn(static_cast<float>(x + 1e-60));
    if (l < 0) l = 0;
    return -static_cast<int>(2.885390043258667 * l);
}

// NaN and infinities inside the model code the band as silence.
inline float finiteOr(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

}  // namespace stream_engine
