// Threshold adjustment and bit demand: moves the masking thresholds of one
// element so that its perceptual entropy matches the bits it may spend, and,
// for variable bit rate, turns the PE into a bit demand.
#pragma once
#include <cstdint>

#include "aac_core_tuning.h"
#include "psy_output.h"
#include "quantiser.h"

struct aac_core_adj_thr_state {
    float bit_save_spend_long[8];
    float bit_save_spend_short[8];
    float pe_min;
    float pe_max;
    float pe_offset;
    int32_t gap_control;
    int32_t gap_start_long;
    int32_t gap_start_short;
    float min_snr_max_reduction;
    float min_snr_start_ratio;
    float min_snr_ratio_factor;
    float min_snr_offset;
    float pe_last;
    int32_t dynamic_bits_last;
    float pe_correction;
};

// PE of one channel's bands, and of the element.
struct aac_core_pe_channel {
    float energy_of_ld[aac_core_max_bands];  // the energy ld_energy was taken of
    float ld_energy[aac_core_max_bands];
    float lines[aac_core_max_bands];
    float pe[aac_core_max_bands];
    float const_part[aac_core_max_bands];
    float active_lines[aac_core_max_bands];
    float pe_sum;
    float const_sum;
    float active_sum;
};

struct aac_core_pe_data {
    aac_core_pe_channel channel[2];
    float pe;
    float const_part;
    float active_lines;
};

// What the two adjustment steps take besides the psychoacoustic records.
struct aac_core_adj_thr_budget {
    int available_bits;     // average bits - static bits - ancillary bits
    int reservoir_level;
    int cap;                // reservoir size with rate_control 2, else max bits
    float max_bit_factor;
    int side_bits;          // static + ancillary
    bool vbr;
};

// Reduction exponents of each window kind and the long-window minimum-SNR limit.
struct aac_core_adj_thr_tuning {
    float min_snr_limit;            // linear, long windows
    float exponent[2];              // [0] long, [1] short
    float inverse_exponent[2];
};

void aac_core_adj_thr_init(aac_core_adj_thr_state* st, float mean_pe, int channel_bit_rate,
                           const aac_core_tuning* tuning);

// Band and element PE from the thresholds in place; pe_offset starts the sum.
// `pe` may carry the log energies of an earlier call on the same frame.
void aac_core_calc_pe(const aac_core_psy_output* psy, int channels, const aac_core_form_factors* ff,
                      float pe_offset, aac_core_pe_data* pe);

// The slowly adapted ratio of PE to the bits the last frame really used.
float aac_core_pe_correction(const aac_core_adj_thr_state* st, float target_pe);

// Bit factor from the reservoir fill; also adapts the PE range of `st`.
float aac_core_bit_factor(aac_core_adj_thr_state* st, bool short_window, float pe, int side_bits,
                          int reservoir_level, int cap, int available_bits, float max_bit_factor);

// Coarse lowering of thresholds when the PE lies well below the target;
// 1 when it acted.
int aac_core_pre_adjust_thresholds(aac_core_adj_thr_state* st, aac_core_psy_output* psy, int channels,
                                   const aac_core_form_factors* ff, const aac_core_adj_thr_budget& budget);

// The main step: thresholds in place, one weight per channel, the element PE
// before adjustment in *frame_pe.
void aac_core_adjust_thresholds(aac_core_adj_thr_state* st, aac_core_psy_output* psy, int channels,
                                const aac_core_ms_info* ms, const aac_core_form_factors* ff,
                                const aac_core_adj_thr_budget& budget,
                                const aac_core_adj_thr_tuning& tuning, float* weights, float* frame_pe);

// The demand curve itself: bits for an element PE.
int aac_core_demand_from_pe(float pe, int channels, bool short_window, int rate_control, float vbr_quality,
                            const int* anchors, const float* demand_pe);

// Bit demand of a frame for variable bit rate (rate_control 3 or more).
// `anchors` are the lowest, average and highest bits per channel; `demand_pe`
// the three PE anchors (-1 selects the built-in ones). *element_pe gets the PE.
int aac_core_bit_demand(const aac_core_adj_thr_state* st, const aac_core_psy_output* psy, int channels,
                        const aac_core_form_factors* ff, int rate_control, float vbr_quality,
                        const int* anchors, const float* demand_pe, float* element_pe);
