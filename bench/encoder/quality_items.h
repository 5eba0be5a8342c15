// Programme items of the quality benchmarks besides the generated music:
// unrelated left and right channels, and speech-like phrases.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "test_support/signals.h"

namespace bench_items {

// Left and right taken from two unrelated mixtures: no common image at all,
// which is what low-rate stereo tools find hardest to leave alone.
inline std::vector<float> wide_stereo(double seconds) {
    const auto a = test_support::music_like(44100, 2, seconds, 3);
    const auto b = test_support::music_like(44100, 2, seconds, 41);
    std::vector<float> out(a.size());
    for (size_t i = 0; i + 1 < out.size(); i += 2) {
        out[i] = a[i];
        out[i + 1] = b[i];
    }
    return out;
}

// Phrases of voiced syllables (a glottal pulse train with a falling pitch
// through three vowel formants), fricatives and pauses; the same in both
// channels, as a close-miked voice is.
inline std::vector<float> speech_like(double seconds, uint32_t seed = 5) {
    constexpr double rate = 44100, two_pi = 6.283185307179586;
    const size_t n = static_cast<size_t>(seconds * rate);
    std::vector<float> out(2 * n, 0.0f);
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / 16777216.0;  // [0, 1)
    };
    // First three formants (Hz) of five vowels.
    const double vowels[5][3] = {{730, 1090, 2440}, {530, 1840, 2480}, {270, 2290, 3010},
                                 {570, 840, 2410},  {300, 870, 2240}};
    struct resonator {
        double b1 = 0, b2 = 0, y1 = 0, y2 = 0, gain = 0;
        void tune(double f, double bandwidth) {
            const double r = std::exp(-M_PI * bandwidth / rate);
            b1 = 2 * r * std::cos(two_pi * f / rate);
            b2 = -r * r;
            gain = 1 - r;
        }
        double step(double x) {
            const double y = gain * x + b1 * y1 + b2 * y2;
            y2 = y1;
            y1 = y;
            return y;
        }
    } formant[3];
    size_t at = 0;
    double phase = 0, hp = 0, previous_noise = 0;
    while (at < n) {
        const double kind = next();
        size_t length = static_cast<size_t>(rate * (0.06 + 0.2 * next()));
        if (kind < 0.15) {  // pause
            at += length;
            continue;
        }
        if (kind < 0.35) {  // fricative: high-passed noise with a soft envelope
            length = static_cast<size_t>(rate * (0.05 + 0.08 * next()));
            for (size_t i = 0; i < length && at + i < n; ++i) {
                const double w = std::sin(M_PI * i / length);
                const double noise = 2 * next() - 1;
                hp = noise - previous_noise;
                previous_noise = noise;
                const float v = static_cast<float>(0.12 * w * hp);
                out[2 * (at + i)] = out[2 * (at + i) + 1] = v;
            }
            at += length;
            continue;
        }
        const auto& v = vowels[static_cast<int>(next() * 5) % 5];
        for (int k = 0; k < 3; ++k) formant[k].tune(v[k], 60 + 40 * k);
        const double f0 = 110 + 70 * next();
        for (size_t i = 0; i < length && at + i < n; ++i) {
            const double progress = static_cast<double>(i) / length;
            const double pitch = f0 * (1.1 - 0.2 * progress);
            phase += pitch / rate;
            double pulse = 0;
            if (phase >= 1) {
                phase -= 1;
                pulse = 1;
            }
            const double w = std::sin(M_PI * progress);
            double y = 0;
            for (int k = 0; k < 3; ++k) y += formant[k].step(pulse) * (k == 0 ? 1.0 : 0.5);
            const float s = static_cast<float>(3.0 * w * y);
            out[2 * (at + i)] = out[2 * (at + i) + 1] = s;
        }
        at += length;
    }
    return out;
}

}  // namespace bench_items
