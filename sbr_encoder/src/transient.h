// Transient detector and frame splitter over a channel's QMF energy rows.
#pragma once
#include <cstdint>

#include "time_grid.h"

struct sbr_enc_transient_detector {
    float candidates[96];
    float thresholds[64];
    float transient_threshold;
    float split_threshold;
    int32_t buffer_length;
    int32_t slots_per_frame;
    int32_t bands;
    float previous_low_energy;
};

// energy[r][k]: 32 rows of 64 band energies (rows 0-15 the frame being coded, 16-31 the newest).
int32_t sbr_enc_transient_detector_init(sbr_enc_transient_detector* d, int32_t sbr_rate, int32_t rate_reference,
                                        uint32_t bit_rate, int32_t transient_threshold);
void sbr_enc_transient_detect(float* const* energy, sbr_enc_transient_detector* d, sbr_enc_transient_info* out,
                              int32_t time_step);
void sbr_enc_frame_split_decide(float* const* energy, sbr_enc_transient_detector* d, const uint8_t* high_table,
                                int32_t num_high, int32_t time_step, int32_t slots_per_frame,
                                sbr_enc_transient_info* info);
