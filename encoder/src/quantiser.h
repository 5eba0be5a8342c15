// Quantiser and scalefactor estimation: a scalefactor per band and a global
// gain per channel, searched for the least distortion under the adjusted
// masking thresholds, then the quantised spectrum.
#pragma once
#include <cstdint>

#include "psy_output.h"

// A band without a scalefactor of its own (all its lines quantise to 0).
constexpr int16_t aac_core_no_scalefactor = -32768;
// Estimation scalefactors s stay in this range: the quantiser tables cover it
// and the 8-bit global_gain field (s of the first coded band + 104) holds it.
constexpr int aac_core_scf_lowest = -100;
constexpr int aac_core_scf_highest = 151;
// The stream's scalefactors may differ by at most 60 within a channel.
constexpr int aac_core_scf_spread = 60;
constexpr int aac_core_max_quant = 8191;

// Distortion cache of one band search: one slot per s in -32..223.
struct aac_core_distortion_slot {
    uint32_t stamp;  // the search that filled it; other stamps mean empty
    float distortion;
    int16_t values[128];
};

// Per-band working values of one channel's estimation.
struct aac_core_band_estimate {
    float max_abs[aac_core_max_bands];
    int32_t smin[aac_core_max_bands];
    float best_distortion[aac_core_max_bands];
    int32_t lowest_tried[aac_core_max_bands];
    float ld_cache[aac_core_max_bands];
    int32_t s[aac_core_max_bands];  // estimation scalefactor, or aac_core_no_scalefactor
};

// Work areas of the quantiser, owned by the encoder instance.
struct aac_core_quantiser_work {
    float abs_spectrum[1024];
    float pow34[1024];
    int16_t scratch[1024];
    aac_core_distortion_slot cache[256];
    uint32_t search_stamp;
    aac_core_band_estimate band;
};

// Form factors (sum of sqrt|x|) and relevant lines of every coded band.
struct aac_core_form_factors {
    float form_factor[2][aac_core_max_bands];
    float relevant_lines[2][aac_core_max_bands];
};

// Output of one channel: what the writer and the bit counter read.
struct aac_core_quant_channel {
    int16_t* quant_spectrum;  // 1024
    uint16_t* max_values;     // 120
    int16_t* scalefactors;    // 120, stream values
    int32_t global_gain;
};

// 2^(-3s/16) and 2^(s/4) for s clamped into the table range.
float aac_core_quant_gain(int s);
float aac_core_dequant_gain(int s);
// q^(4/3) for q in 0..8191 (larger q clamp to 8191).
float aac_core_pow43(int q);

void aac_core_form_factor(const aac_core_psy_output* psy, int channels, aac_core_form_factors* ff);

// Sum of squared errors of one band quantised at s; the magnitudes go to `q`.
float aac_core_band_distortion(const float* abs_x, const float* pow34, int width, int s, int16_t* q);

// Searches one band from s0 (Algorithms of the band search); returns the best
// scalefactor, with its distortion in *distortion and the signed values in q.
int aac_core_search_band_scalefactor(aac_core_quantiser_work* work, const float* abs_x,
                                     const float* pow34, const float* x, int width, float threshold,
                                     int s0, int smin, float tolerance, int16_t* q,
                                     float* distortion, int* lowest_tried);

// Scalefactors, global gain and quantised spectrum of one channel. The
// spectrum, energies and thresholds of noise and intensity bands are zeroed.
void aac_core_estimate_channel(aac_core_quantiser_work* work, aac_core_psy_output* psy,
                               const float* form_factor, const float* relevant_lines,
                               float tolerance, int limit_line, aac_core_quant_channel* out);

// Requantises with s = global gain - scalefactor, plain rounding.
void aac_core_quantize_spectrum(const aac_core_psy_output* psy, const int16_t* scalefactors,
                                int global_gain, int16_t* quant_spectrum);
