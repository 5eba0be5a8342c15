/*
 * Finds sudden energy rises in a frame of band energies and, when there is none, decides whether
 * the frame should be split. Detection updates the per-band thresholds, scores slot positions
 * against them and searches the scores for a peak. Thresholds, scores and low-band energy carry
 * over in the detector, so frames must come in order, with detection before the split decision.
 */
#include "transient.h"

#include <cmath>
#include <cstring>
#include "vmath/vmath.h"
#include "x86/transient_sse2.h"

namespace {
// Energy of band b at slot position s (two slot positions share one row).
inline float slot_energy(float* const* energy, int32_t s, int32_t b) { return energy[s / 2][b]; }

#if defined(__SSE2__)
using sbr_enc_x86::add_candidates;
using sbr_enc_x86::band_thresholds;
#else
// Blends the standard deviation with the old threshold: from 0, a steady deviation of 1,000,000
// gives 340,000, then 564,400. The floor keeps the divisor in add_candidates above zero.
void band_thresholds(float* const* energy, float* thresholds) {
    for (int32_t b = 0; b < 64; ++b) {
        double sum = 0;
        for (int32_t s = 16; s < 64; ++s) sum += slot_energy(energy, s, b);
        const double mean = sum / 48.0;
        double dev = 0;
        for (int32_t s = 16; s < 64; ++s) {
            const double e = mean - slot_energy(energy, s, b);
            dev += e * e;
        }
        float t = static_cast<float>(0.34 * std::sqrt(dev / 47.0) + 0.66 * thresholds[b]);
        thresholds[b] = t < 128000.0f ? 128000.0f : t;
    }
}

void add_candidates(float* const* energy, const float* thresholds, float* candidates) {
    for (int32_t b = 0; b < 64; ++b) {
        const float t = thresholds[b];
        for (int32_t e = 0; e <= 44; ++e) {
            const int32_t f = e + 13;
            // Each step widens the comparison around position e + 16. If energy jumps from 0 to
            // 256000 just after it and t is 128000, the three differences add 1 + 3 + 5 = 9.
            const float h1 = slot_energy(energy, f + 4, b) - slot_energy(energy, f + 2, b);
            const float h2 = h1 + slot_energy(energy, f + 5, b) - slot_energy(energy, f + 1, b);
            const float h3 = h2 + slot_energy(energy, f + 6, b) - slot_energy(energy, f, b);
            float c = 0;
            if (h1 > t) c += h1 / t - 1.0f;
            if (h2 > t) c += h2 / t - 1.0f;
            if (h3 > t) c += h3 / t - 1.0f;
            candidates[e] += c;
        }
    }
}
#endif

}  // namespace

int32_t sbr_enc_transient_detector_init(sbr_enc_transient_detector* d, int32_t sbr_rate, int32_t rate_reference,
                                        uint32_t bit_rate, int32_t transient_threshold) {
    std::memset(d, 0, sizeof *d);
    float x = 2048.0f / static_cast<float>(sbr_rate) - 0.01f;
    // Keeps the divisor positive at very high rates. At 48000, x is about 0.0327 and the split
    // threshold about 0.070 when r is 1.
    if (x < 0.0001f) x = 0.0001f;
    const float r = bit_rate ? static_cast<float>(rate_reference) / static_cast<float>(bit_rate) : 1.0f;
    d->split_threshold = 0.000075f / (x * x) * r;
    d->transient_threshold = static_cast<float>(transient_threshold);
    d->buffer_length = 96;
    d->slots_per_frame = 32;
    d->bands = 64;
    return 0;
}

void sbr_enc_transient_detect(float* const* energy, sbr_enc_transient_detector* d, sbr_enc_transient_info* out,
                              int32_t time_step) {
    band_thresholds(energy, d->thresholds);
    // Keep the last frame's positions 32..79 as 0..47. The new candidates go
    // to positions 48..92, where the decision window 39..71 can see them.
    std::memmove(d->candidates, d->candidates + 32, 48 * sizeof(float));
    // Scores are summed over the bands, so the new range must start at zero.
    std::memset(d->candidates + 48, 0, 48 * sizeof(float));
    add_candidates(energy, d->thresholds, d->candidates + 48);
    out->position = 0;
    out->flag = 0;
    const int32_t first = d->slots_per_frame + 4 * time_step;
    for (int32_t i = first; i < first + 32; ++i) {
        // Fires once growth drops below 15%: after 10, an 11 fires but a 12 does not. With
        // time_step 2, first is 40, so a hit at i = 50 gives position 5.
        if (1.15f * d->candidates[i - 1] > d->candidates[i] && d->candidates[i - 1] > d->transient_threshold / 64.0f) {
            out->position = (i - first) / time_step;
            out->flag = 1;
            return;
        }
    }
}

void sbr_enc_frame_split_decide(float* const* energy, sbr_enc_transient_detector* d, const uint8_t* high_table,
                                int32_t num_high, int32_t, int32_t, sbr_enc_transient_info* info) {
    // A transient keeps its position, and previous_low_energy stays unchanged.
    if (info->flag) return;
    // Starting at 1 keeps total above zero in silence.
    double low = 1.0;
    for (int32_t k = 0; k < high_table[0]; ++k)
        for (int32_t s = 16; s < 48; ++s) low += slot_energy(energy, s, k);
    double band_half[2][64] = {};
    double high = 1.0;
    for (int32_t t = 0; t < 16; ++t)
        for (int32_t i = 0; i < num_high; ++i) {
            double h = 0;
            // Doubled because one row stands for two slot positions, matching the low-band sum.
            for (int32_t k = high_table[i]; k < high_table[i + 1]; ++k) h += 2.0 * energy[t][k];
            band_half[t < 8 ? 0 : 1][i] += h;
            high += h;
        }
    const double total = high + (d->previous_low_energy + low) / 2.0;
    double change = 0;
    for (int32_t i = 0; i < num_high; ++i) {
        // The 8e6 offset damps ratios in quiet bands: halves of 0 and 16e6 compare as 1 to 3.
        const double a = 8e6 + band_half[0][i], b = 8e6 + band_half[1][i];
        change += std::fabs(vmath::log(a / b)) * std::sqrt((a + b) / total);
    }
    info->position = change > d->split_threshold ? 1 : 0;
    d->previous_low_energy = static_cast<float>(low);
}
