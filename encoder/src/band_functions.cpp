/*
 * Maps frequencies to Bark values, spectral lines and scale-factor bands, and looks up the TNS
 * limits for a rate. Band tables are ascending line offsets with count + 1 entries, the last being
 * the total line count. The functions keep no state and can be called in any order.
 */
#include "band_functions.h"

float aac_core_hz_to_bark(float f) { return f > 200.0f ? 26.81f * f / (f + 1960.0f) - 0.53f : f * 0.009718173f; }

// Inverts the curve above 2 Bark; z must stay below 26.28, where the denominator reaches zero.
float aac_core_bark_to_hz(float z) { return z > 2.0f ? 1960.0f / (26.81f / (z + 0.53f) - 1.0f) : z * 102.9f; }

int aac_core_band_of_line(int line, int count, const int32_t* offsets) {
    if (line >= offsets[count]) return count;
    for (int b = 0; b < count; ++b)
        if (line < offsets[b + 1]) return b;
    return count;
}

int aac_core_nearest_band_edge(int frequency, int sample_rate, int count, const int32_t* offsets) {
    const int64_t n = offsets[count];
    // Rounds frequency * 2n / sample_rate to the nearest line: 1000 Hz at 48000 with 1024 lines
    // gives 85, then (85 + 1) / 2 = 43.
    const int line = static_cast<int>((static_cast<int64_t>(frequency) * n * 4 / sample_rate + 1) / 2);
    if (line >= n) return count;
    const int b = aac_core_band_of_line(line, count, offsets);
    // A tie goes to the lower edge because the comparison is strict.
    return (offsets[b + 1] - line < line - offsets[b]) ? b + 1 : b;
}

int aac_core_tns_params_lookup(aac_core_tns_params* out, int rate, int channels, int window_kind) {
    struct row {
        int lo, hi;
        aac_core_tns_params set[4];   // long mono, short mono, long stereo, short stereo
    };
    static constexpr row rows[] = {
        {4000, 12000,
         {{1.2f, 200, 1800, 16000, 0.6f}, {1.2f, 200, 2500, 16000, 0.6f}, {1.2f, 200, 1800, 16000, 0.6f},
          {1.2f, 200, 2500, 16000, 0.6f}}},
        {12001, 20000,
         {{1.2f, 200, 2000, 16000, 0.6f}, {1.2f, 200, 3750, 16000, 0.6f}, {1.41f, 200, 2500, 16000, 0.6f},
          {1.41f, 200, 3750, 16000, 0.6f}}},
        {20001, 28000,
         {{1.41f, 200, 2500, 16000, 0.5f}, {1.41f, 200, 3750, 16000, 0.5f}, {1.41f, 200, 2500, 16000, 0.5f},
          {1.41f, 200, 3750, 16000, 0.5f}}},
        {28001, 512000,
         {{1.41f, 200, 2500, 16000, 0.8f}, {1.41f, 200, 3750, 16000, 0.3f}, {1.41f, 200, 2500, 16000, 0.5f},
          {1.41f, 200, 3750, 16000, 0.3f}}},
    };
    // The -1 marks "no row matched"; on failure the other fields of out keep their previous
    // contents.
    out->threshold = -1.0f;
    if ((channels == 1 || channels == 2) && (window_kind == 0 || window_kind == 2)) {
        for (const row& r : rows) {
            if (rate >= r.lo && rate <= r.hi) {
                *out = r.set[(channels - 1) * 2 + (window_kind == 2 ? 1 : 0)];
                break;
            }
        }
    }
    return out->threshold == -1.0f ? 1 : 0;
}

int aac_core_tns_max_band(int sample_rate, int window_kind, int32_t* out) {
    int long_band;
    switch (sample_rate) {
        case 48000: long_band = 40; break;
        case 44100: long_band = 42; break;
        case 32000: long_band = 51; break;
        case 24000:
        case 22050: long_band = 46; break;
        case 16000:
        case 12000:
        case 11025: long_band = 42; break;
        case 8000: long_band = 39; break;
        default: *out = -1; return -1;
    }
    *out = window_kind == 2 ? 14 : long_band;
    // Short windows also need a listed rate, since the default case returns first.
    return *out;
}
