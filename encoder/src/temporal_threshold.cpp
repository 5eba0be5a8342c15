/*
 * Limits how fast band thresholds change between frames, using the raw values of the last two: h1
 * holds the newer, h2 the older. Setup has to seed both before the first step. Step shifts the
 * unsmoothed input into them, then overwrites values with the smoothed result.
 */
#include "temporal_threshold.h"

#include <algorithm>

#include "band_functions.h"

void aac_core_temporal_setup(int sample_rate, int, float* h1, float* h2, int band_count, const int32_t* offsets,
                             const float* source, int32_t* low_band, int32_t* high_band) {
    for (int j = 0; j < band_count; ++j) h1[j] = h2[j] = source[j];
    const int low_hz = offsets[band_count] == 1024 ? 400 : 800;
    *low_band = aac_core_nearest_band_edge(low_hz, sample_rate, band_count, offsets);
    *high_band = aac_core_nearest_band_edge(14000, sample_rate, band_count, offsets);
}

void aac_core_temporal_step(int, float* h1, float* h2, const float* floor, int band_count, const float* c1,
                            const float* c2, float x, const float* r, int low_band, int high_band, float* values) {
    for (int j = 0; j < band_count; ++j) {
        const float v = values[j];
        const float old1 = h1[j], old2 = h2[j];
        float g = c1[j] * old1, e = c2[j] * old2;
        if (floor) {
            g = std::max(g, floor[j]);
            e = std::max(e, floor[j]);
        }
        h2[j] = old1;
        h1[j] = v;
        float out = v;
        if (old1 < aac_core_temporal_absent) {
            const float h = old2 < aac_core_temporal_absent ? (1.0f - r[j]) * old1 + r[j] * old2 : 0.0f;
            const float m = (1.0f - r[j]) * v + r[j] * old1;
            out = std::max(v, std::max(h, m));
        }
        // The history cap comes first, so the lower bound x * v wins: v 100, g 20, e 40 and x 0.3
        // give 30.
        if (j >= low_band && j < high_band) out = std::max(std::min(out, std::min(g, e)), x * v);
        values[j] = out;
    }
}
