// Temporal noise shaping of the encoder: detection, pair synchronisation,
// coefficient quantisation and the all-zero lattice filter.
#pragma once
#include <cstdint>
#include "aac_core_tuning.h"

// Sizes the coefficient and work arrays, so raising it also enlarges the coefficient range a long
// window occupies in coef.
constexpr int aac_core_tns_max_order_long = 12;
// Eight short windows of five coefficients fill the 40 entries of coef exactly.
constexpr int aac_core_tns_max_order_short = 5;

// Settings for one window length, derived from the tuning, the sample rate and the band table;
// detection and encoding only read them.
struct aac_core_tns_config {
    uint8_t active;
    int32_t max_band;
    int32_t max_order;
    int32_t filter_start_hz;
    int32_t coef_res;             // bits per coefficient
    // The prediction gain must be strictly above this for a window to become active.
    float threshold;
    int32_t unused;
    int32_t analysis_start_hz;
    int32_t analysis_end_hz;
    float lag_window_param;
    // Entries 0 to max_order are filled; the rest stay zero.
    float lag_window[aac_core_tns_max_order_long + 1];
    // Each band and line pair names the same position, the line being the offset of the band's
    // lower edge.
    int32_t filter_start_band, filter_start_line;
    // Exclusive upper end of the filtered range.
    int32_t top_band, top_line;
    int32_t analysis_start_band, analysis_start_line;
    int32_t analysis_end_band, analysis_end_line;
};

// Detection result of one window, later changed by synchronisation and encoding.
struct aac_core_tns_window {
    uint8_t active;
    // Reflection coefficients: exact after detection, dequantised once encoding has run on an
    // active window.
    float coefs[aac_core_tns_max_order_long];
    float prediction_gain;
};

struct aac_core_tns_analysis {
    aac_core_tns_window long_window;
    aac_core_tns_window short_windows[8];
};

// What tns_data carries for one channel. Short window w uses coef[5w .. 5w+4].
struct aac_core_tns_info {
    // Either 0 or 1 here; when 0, the other entries of that window may hold leftovers and carry no
    // meaning.
    uint8_t n_filt[8];
    uint8_t coef_res[8];
    int32_t length[8];
    // May be below max_order, since trailing zero coefficients are cut.
    int32_t order[8];
    int32_t coef[40];
};
// 8 + 8 + 32 + 32 + 160 bytes, with no padding.
static_assert(sizeof(aac_core_tns_info) == 240);

int aac_core_tns_init_long(aac_core_tns_config* cfg, int sample_rate, int band_count, const int32_t* band_offsets,
                           int coded_band_count, const aac_core_tuning* tuning, int active);
int aac_core_tns_init_short(aac_core_tns_config* cfg, int sample_rate, int band_count, const int32_t* band_offsets,
                            int coded_band_count, const aac_core_tuning* tuning, int active);
void aac_core_tns_lag_window(float* window, int order, float x, int sample_rate, int lines);
void aac_core_tns_detect(aac_core_tns_analysis* analysis, const aac_core_tns_config* cfg, int window, int block_type,
                         const float* spectrum, const int32_t* band_offsets, const float* band_energies, float* scratch);
// Both channels of a long-window pair, with the results of one call each.
void aac_core_tns_detect_long_pair(aac_core_tns_analysis* first, aac_core_tns_analysis* second,
                                   const aac_core_tns_config* cfg, int block_type, const float* first_spectrum,
                                   const float* second_spectrum, const int32_t* offsets, const float* first_energies,
                                   const float* second_energies, float* scratch);
// Copies from first to second, never the other way.
void aac_core_tns_sync(aac_core_tns_analysis* second, const aac_core_tns_analysis* first, int max_order, int window,
                       int block_type);
int aac_core_tns_encode(aac_core_tns_info* info, aac_core_tns_analysis* analysis, float* scratch, int band_count,
                        const aac_core_tns_config* cfg, int bandwidth_line, float* spectrum,
                        const int32_t* band_offsets, const float* band_energies, float* band_ratios, int window,
                        int block_type);
// Prediction gain of lines[0..count) at the order; lag window may be null.
float aac_core_tns_autocorr(const float* lines, const float* lag_window, int count, int order, float* reflection);
float aac_core_tns_schur(const float* r, int order, float* reflection);
int aac_core_tns_quantize(float k, int coef_res);
float aac_core_tns_dequantize(int index, int coef_res);
// Overwrites lines with the prediction residual.
void aac_core_tns_filter(float* lines, int count, const float* k, int order);
void aac_core_tns_scale_values(int first_band, int end_band, const float* ratios, float* values);
