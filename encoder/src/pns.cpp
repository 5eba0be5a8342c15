/*
 * Decides for each band whether generated noise can stand in for its lines. aac_core_pns_detect
 * drops quiet, harmonic and tonal bands, then has aac_core_noise_generate make a trial at the
 * band's level and compares the error with the threshold. Both generator states advance only for
 * bands that reach the trial, so the noise of a band depends on the bands before it.
 */
#include "pns.h"

#include <algorithm>
#include <cmath>

#include "tonality.h"
#include "vmath/vmath.h"

namespace {

inline uint32_t parity(uint32_t x) {
    x ^= x >> 16;
    x ^= x >> 8;
    x ^= x >> 4;
    x ^= x >> 2;
    x ^= x >> 1;
    return x & 1u;
}

}  // namespace

void aac_core_noise_generate(uint32_t* state_a, float* values, int16_t index, uint16_t count, uint32_t* state_b) {
    uint32_t a = *state_a, b = *state_b;
    double energy = 0.0;
    const float inv = count ? 1.0f / count : 0.0f;
    for (int i = 0; i < count; ++i) {
        b = (b << 1) | parity((b >> 25) & 0x63u);
        a = (parity(a & 0xF5u) << 31) | (a >> 1);
        values[i] = static_cast<float>(static_cast<int32_t>(a ^ b)) * inv;
        energy += static_cast<double>(values[i]) * values[i];
    }
    *state_a = a;
    *state_b = b;
    // Covers a zero count and all-zero output, where the scale would divide by zero.
    if (energy <= 0.0) return;
    // Brings the total energy to 2^(index / 2), so index 8 gives 16.
    const float scale = static_cast<float>(vmath::pow(2.0, index * 0.25) / std::sqrt(energy));
    for (int i = 0; i < count; ++i) values[i] *= scale;
}

void aac_core_pns_detect(int coded, const int32_t* offsets, int start_band, int harmonic_found, int peak_line,
                         int frame_line_count, const float* limits_db, float* energies, float* thresholds,
                         const float* spectrum, int32_t* flags, int32_t* noise_energies, uint32_t* state_a,
                         uint32_t* state_b, float tonality_limit) {
    float noise[1024];
    for (int b = start_band; b < coded; ++b) {
        flags[b] = 0;
        noise_energies[b] = 0;
        const float e = energies[b];
        if (e < 1e-7f) continue;
        const int lo = offsets[b], hi = offsets[b + 1];
        if (harmonic_found) {
            const int plo = std::max(0, peak_line - frame_line_count);
            const int phi = std::min(offsets[coded], peak_line + frame_line_count);
            if ((lo >= plo && lo <= phi) || (hi >= plo && hi <= phi)) continue;
        }
        if (aac_core_flatness_tonality(spectrum, lo, hi) >= tonality_limit) continue;
        // 2.88539 is 2 / ln 2, so n is twice log2 of the energy, rounded down: 1000 gives 19.93
        // and so 19, a noise energy of about 724. Energies below 1 give 0.
        const int n = static_cast<int>(2.88539 * std::max(vmath::log(static_cast<double>(e) + 1e-32), 0.0));
        const int width = std::min(hi - lo, 1024);
        aac_core_noise_generate(state_a, noise, static_cast<int16_t>(n), static_cast<uint16_t>(width), state_b);
        double d = 0.0;
        for (int i = 0; i < width; ++i) {
            const double diff = spectrum[lo + i] - noise[i];
            d += diff * diff;
        }
        const double thr = thresholds[b];
        // A zero threshold with any error counts as a huge ratio, and no error at all as a hugely
        // negative one.
        const double ratio_db = (thr > 0.0 && d > 0.0) ? 10.0 * vmath::log10(d / thr) : (d > 0.0 ? 1e9 : -1e9);
        if (limits_db[b] <= ratio_db || e <= 0.0001f) continue;
        flags[b] = 1;
        noise_energies[b] = n;
        energies[b] = 0.0f;
        thresholds[b] = 1.0000000331813535e32f;
    }
}
