/*
 * Builds repeatable test signals as interleaved floats. The generators cut seconds * rate down to
 * whole frames before sizing the result. Random parts come from a small generator seeded anew on
 * each call, so equal arguments give equal samples, and changing the order of its draws changes
 * the signal.
 */
#include "test_support/signals.h"

#include <cmath>

namespace test_support {
namespace {
constexpr double two_pi = 6.283185307179586476925286766559;

// The state wraps modulo 2^32. next() drops the low 8 bits, which repeat soonest in such a
// generator; from state 0 the first value is 3960563 / 8388608 - 1, about -0.528.
struct lcg {
    uint32_t state;
    // Uniform in [-1, 1).
    double next() {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) * (2.0 / 16777216.0) - 1.0;
    }
};
}  // namespace

std::vector<float> sine(unsigned rate, unsigned channels, double seconds, double freq, double amplitude) {
    size_t n = static_cast<size_t>(seconds * rate);
    std::vector<float> out(n * channels);
    for (size_t i = 0; i < n; ++i)
        for (unsigned c = 0; c < channels; ++c)
            out[i * channels + c] = static_cast<float>(amplitude * std::sin(two_pi * freq * i / rate + 0.5 * c));
    return out;
}

std::vector<float> phased_pair(unsigned rate, double seconds, double freq, double degrees, double left_db,
                               double amplitude) {
    const size_t n = static_cast<size_t>(seconds * rate);
    // The level is an amplitude ratio, so 20 dB makes the left channel ten times larger; nothing
    // clips it to full scale.
    const double left = amplitude * std::pow(10.0, left_db / 20), lag = degrees * two_pi / 360;
    std::vector<float> out(2 * n);
    for (size_t i = 0; i < n; ++i) {
        const double w = two_pi * freq * static_cast<double>(i) / rate;
        out[2 * i] = static_cast<float>(left * std::sin(w));
        out[2 * i + 1] = static_cast<float>(amplitude * std::sin(w - lag));
    }
    return out;
}

std::vector<float> noise(unsigned rate, unsigned channels, double seconds, double amplitude, uint32_t seed) {
    size_t n = static_cast<size_t>(seconds * rate);
    std::vector<float> out(n * channels);
    lcg g{seed};
    for (auto& v : out) v = static_cast<float>(amplitude * g.next());
    return out;
}

std::vector<float> clicks(unsigned rate, unsigned channels, double seconds, double period) {
    std::vector<float> out = noise(rate, channels, seconds, 0.01, 3);
    size_t n = out.size() / channels;
    // At 48 kHz and 0.1 s a burst starts every 4800 frames, the first at 2400. The step must be at
    // least 1 for the loop to advance.
    size_t step = static_cast<size_t>(period * rate);
    lcg g{11};
    for (size_t start = step / 2; start < n; start += step)
        for (size_t i = 0; i < 200 && start + i < n; ++i)
            for (unsigned c = 0; c < channels; ++c)
                out[(start + i) * channels + c] += static_cast<float>(0.8 * std::exp(-static_cast<double>(i) / 30.0) * g.next());
    return out;
}

std::vector<float> music_like(unsigned rate, unsigned channels, double seconds, uint32_t seed) {
    size_t n = static_cast<size_t>(seconds * rate);
    std::vector<float> out(n * channels);
    lcg g{seed};
    const double chord[] = {220.0, 277.18, 329.63, 440.0, 1318.5, 3520.0};
    for (size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / rate;
        // Swings between 0.2 and 1 every two seconds. The parts it scales sum to less than 0.39,
        // well inside full scale.
        double env = 0.6 + 0.4 * std::sin(two_pi * 0.5 * t);
        for (unsigned c = 0; c < channels; ++c) {
            double v = 0;
            // Each further channel is detuned by 0.2 %: 220 Hz becomes 220.44 in channel 1.
            for (int k = 0; k < 6; ++k) v += 0.08 / (1 + k * 0.3) * std::sin(two_pi * chord[k] * t * (1 + 0.002 * c));
            double sweep_f = 200 + 0.45 * rate * (0.5 + 0.5 * std::sin(two_pi * 0.1 * t));
            v += 0.05 * std::sin(two_pi * sweep_f * t);
            v += 0.03 * g.next();
            out[i * channels + c] = static_cast<float>(env * v);
        }
    }
    return out;
}

std::vector<float> silence(unsigned rate, unsigned channels, double seconds) {
    return std::vector<float>(static_cast<size_t>(seconds * rate) * channels, 0.0f);
}

}  // namespace test_support
