// Hand-over from the psychoacoustic model to quantisation and coding.
#pragma once
#include <cstdint>
#include "tns.h"

constexpr int aac_core_max_bands = 120;

struct aac_core_psy_output {
    int32_t band_count;          // long: long band count; short: groups x short band count
    int32_t bands_per_group;
    int32_t max_band;
    int32_t window_sequence;     // 0 only long, 1 long start, 2 eight short, 3 long stop
    int32_t window_shape;        // 1 KBD (only long, long stop), 0 sine
    int32_t grouping;            // 7 scale_factor_grouping bits
    int32_t band_offsets[aac_core_max_bands + 1];
    float saved_thresholds[aac_core_max_bands];   // filled by quantisation and coding
    int32_t noise_flags[aac_core_max_bands];
    int32_t noise_energies[aac_core_max_bands];
    int32_t intensity_flags[aac_core_max_bands];
    int32_t intensity_positions[aac_core_max_bands];
    int32_t intensity_phase[aac_core_max_bands];
    float* energies;             // point into the channel's psychoacoustic record
    float* spread_energies;
    float* thresholds;
    float* spectrum;             // grouped order for short windows
    float total_energy;
    float ms_total_energy;       // mid (first channel) or side (second channel)
    float min_snr[aac_core_max_bands];
    aac_core_tns_info tns;
};

struct aac_core_ms_info {
    int32_t mask_mode;           // 0 none, 1 per band, 2 all bands
    int32_t ms_flags[aac_core_max_bands];
    float stereo_weight;
};

// The output block of one encoder: the element's M/S decisions, then one
// record per channel (the second one follows the first).
struct aac_core_psy_out_block {
    aac_core_ms_info ms;
    aac_core_psy_output channel[2];
};

int aac_core_psy_output_clear(aac_core_psy_out_block* block);

// Returns the number of window groups (2 to 5) and writes their lengths.
int aac_core_choose_window_groups(const float* energies, int32_t* group_lengths);
