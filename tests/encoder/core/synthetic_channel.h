// Test helper: a psychoacoustic hand-over record for one long-window channel
// at 44100 Hz, with a spectrum, energies and thresholds the test chooses.
#pragma once
#include <cmath>
#include <cstring>
#include <vector>

#include "aac_tables/aac_tables.h"
#include "psy_output.h"

struct synthetic_channel {
    std::vector<float> spectrum = std::vector<float>(1024, 0.0f);
    float energies[aac_core_max_bands] = {};
    float spread[aac_core_max_bands] = {};
    float thresholds[aac_core_max_bands] = {};

    // Fills `out` for a long window; thresholds = energy x ratio per band.
    void hand_over(aac_core_psy_output* out, float threshold_ratio) {
        std::memset(out, 0, sizeof *out);
        const auto& t = aac_tables::swb_tables[4];
        out->band_count = t.num_swb_long;
        out->bands_per_group = t.num_swb_long;
        out->window_sequence = 0;
        out->window_shape = 1;
        int max_band = 0;
        for (int b = 0; b <= t.num_swb_long; ++b) out->band_offsets[b] = t.long_offsets[b];
        for (int b = 0; b < t.num_swb_long; ++b) {
            float e = 0.0f;
            for (int i = t.long_offsets[b]; i < t.long_offsets[b + 1]; ++i) e += spectrum[i] * spectrum[i];
            energies[b] = e;
            spread[b] = e;
            thresholds[b] = e * threshold_ratio;
            out->min_snr[b] = 1.0f;
            if (e > 0.0f) max_band = b + 1;
        }
        out->max_band = max_band;
        out->energies = energies;
        out->spread_energies = spread;
        out->thresholds = thresholds;
        out->spectrum = spectrum.data();
    }

    // A few partials plus a noise floor at the 16-bit scale of the MDCT.
    void music(unsigned seed, float level) {
        unsigned s = seed;
        for (int i = 0; i < 1024; ++i) {
            s = s * 1664525u + 1013904223u;
            const float noise = (static_cast<float>(s >> 8) / 16777216.0f - 0.5f);
            spectrum[i] = level * noise * 200.0f / (1.0f + i * 0.02f);
        }
        for (int k : {12, 40, 95, 200, 333}) spectrum[k] += level * 30000.0f / (1.0f + k * 0.01f);
    }
};
