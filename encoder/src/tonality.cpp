/*
 * Rates how tone-like each partition of a spectrum is, where values near 1 mean tonal and 0.05 is
 * the floor of the flatness and unpredictability measures. One routine picks a measure by method
 * number for each partition and stores it, optionally blended with the value already there.
 * Another then carries results between long and short windows around a frequency, and so expects
 * both tonality arrays to be filled beforehand.
 */
#include "tonality.h"

#include <algorithm>
#include <cmath>

#include "log_lines.h"
#include "tns.h"
#include "vmath/vmath.h"

namespace {

inline float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// factor is the share of the old value: with 0.25, an old 0.4 and a new 0.8 give 0.7. Without
// blend the old value is not read.
inline void store(float* tonality, int j, float t, int blend, float factor) {
    tonality[j] = blend ? (1.0f - factor) * t + factor * tonality[j] : t;
}

// Predicts c from two earlier values and returns high results for good predictions. With c = 4 and
// both others 1 the miss is 3 / 4, giving 0.25; all zeros count as unpredictable and give 0.05.
float unpredictability(float c, float p1, float p2) {
    const float pred = 0.75f * p1 + 0.25f * p2;
    const float m = std::max(c, pred);
    const float u = m > 0.0f ? std::fabs(pred - c) / m : 1.0f;
    return clampf(1.0f - u, 0.05f, 1.0f);
}

// 10 log10(exp(mean_log) / mean): the geometric over the arithmetic mean in
// dB, from the logarithms without leaving them.
double decibels_of_ratio(double mean_log, double mean) {
    return (10.0 / 2.30258509299404568402) * (mean_log - vmath::log(mean));
}

}  // namespace

// Maps flatness linearly from 0 dB (noise) to -60 dB (tone), so -30 dB gives 0.5. The mean is over
// the full width, with lines not above 1.0 adding nothing to the log sum. An empty or silent range
// ends at 0.05.
float aac_core_flatness_tonality(const float* x, int lo, int hi) {
    double s = 0.0, g = 0.0;
    lo = std::max(lo, 0);
    if (hi > lo) {
        const aac_core_above_one_totals t = aac_core_totals_above_one(x + lo, hi - lo, true);
        s = t.sum;
        g = t.log_sum;
        if (!t.finite) {
            // a square beyond float range: one logarithm a line
            g = 0.0;
            for (int i = lo; i < hi; ++i)
                if (x[i] > 1.0f) g += vmath::log(x[i] * x[i]);
        }
    }
    const double w = hi - lo;
    double flatness = 1.0;
    // Without this guard log(0) or a division by zero width would reach the result; the default of
    // 1 dB clamps to the floor.
    if (s > 0.0 && w > 0.0) flatness = decibels_of_ratio(g / w, s / w);
    return clampf(static_cast<float>(flatness * (-1.0 / 60.0)), 0.05f, 1.0f);
}

// The unnamed pointer is ignored. offsets needs count + 1 entries, and tonality must hold earlier
// values if blend is set.
void aac_core_tonality(int method, const float* mdct, const float* fft_power, const float*, const float* current,
                       const float* history_1, const float* history_2, const int32_t* offsets, int count,
                       float* tonality, int blend, float factor) {
    for (int j = 0; j < count; ++j) {
        const int lo = offsets[j], hi = offsets[j + 1];
        float t;
        switch (method) {
            case 0:
                t = aac_core_flatness_tonality(mdct, lo, hi);
                break;
            case 1: {
                float k[aac_core_tns_max_order_long];
                const float g = aac_core_tns_autocorr(mdct + lo, nullptr, hi - lo, 12, k);
                // Gain 1 means nothing was predictable and gives 0; 1.5 gives 0.5 and anything
                // from 2 up gives 1. The coefficients in k are discarded.
                t = clampf(g, 1.0f, 2.0f) - 1.0f;
                break;
            }
            case 5:
                t = unpredictability(current[j], history_1[j], history_2[j]);
                break;
            case 6: {
                const float tu = unpredictability(current[j], history_1[j], history_2[j]);
                // With fewer than four lines flatness is left out and unpredictability alone
                // decides.
                if (hi - lo >= 4) {
                    const aac_core_above_one_totals totals = aac_core_totals_above_one(fft_power + lo, hi - lo, false);
                    const int n = totals.count;
                    const double p = totals.sum;
                    double q = totals.log_sum;
                    if (!totals.finite) {
                        q = 0.0;
                        for (int i = lo; i < hi; ++i)
                            if (fft_power[i] > 1.0f) q += vmath::log(fft_power[i]);
                    }
                    double flatness = 1.0;
                    // Both means divide by the number of lines above 1.0, unlike the flatness
                    // function, which divides by the width.
                    if (n > 0 && p > 0.0) flatness = decibels_of_ratio(q / n, p / n);
                    const float ts = static_cast<float>(flatness * (-1.0 / 60.0));
                    t = 0.5f * clampf(ts, 0.05f, 1.0f) + 0.5f * tu;
                } else {
                    t = tu;
                }
                break;
            }
            default:
                // Leaving by continue also skips the store below, where t would be unset.
                continue;   // 2, 3, 4: the stored tonality keeps its value
        }
        store(tonality, j, t, blend, factor);
    }
}

// Partitions from the given frequency up take the short-window mean into the long values; short
// partitions below it take the long value.
void aac_core_tonality_exchange(int sample_rate, int frequency, float* long_tonality, float (*short_tonality)[60],
                                const int32_t* long_offsets, int long_count, const int16_t* long_line_partition,
                                const int32_t* short_offsets, int short_count, const int16_t* short_line_partition,
                                int blend, float factor) {
    const int long_line = std::min(static_cast<int>(static_cast<int64_t>(frequency) * 2048 / sample_rate), 1023);
    const int first_long = long_line_partition[long_line];
    for (int j = first_long; j < long_count; ++j) {
        // Half the sum is the centre line, and another division by 8 moves it to the short grid:
        // 100 and 108 give 13.
        const int line = std::min((long_offsets[j] + long_offsets[j + 1]) / 16, 127);
        const int sp = short_line_partition[line];
        float mean = 0.0f;
        for (int w = 0; w < 8; ++w) mean += short_tonality[w][sp];
        mean /= 8.0f;
        // A zero mean leaves the long value as it is.
        if (mean > 0.0f) store(long_tonality, j, mean, blend, factor);
    }
    const int short_line = std::min(static_cast<int>(static_cast<int64_t>(frequency) * 256 / sample_rate), 127);
    const int last_short = short_line_partition[short_line];
    for (int j = 0; j < std::min(last_short, short_count); ++j) {
        // The centre is rounded down before scaling to the long grid: 10 and 13 give 11 * 8 = 88.
        const int line = std::min((short_offsets[j] + short_offsets[j + 1]) / 2 * 8, 1023);
        const float t = long_tonality[long_line_partition[line]];
        // Every short window gets the same value, written directly without blending.
        if (t > 0.0f)
            for (int w = 0; w < 8; ++w) short_tonality[w][j] = t;
    }
}
