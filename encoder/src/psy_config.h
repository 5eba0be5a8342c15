// Psychoacoustic configuration of one window length, built once at open.
#pragma once
#include <cstdint>
#include "aac_core_tuning.h"
#include "aacdlib_fft.h"
#include "tns.h"

constexpr int aac_core_max_partitions = 128;   // long: 1/3 Bark; short: 1 Bark (at most 60)
constexpr int aac_core_max_config_bands = 52;  // bands of one window

struct aac_core_harmonic_analysis;

struct aac_core_psy_config {
    int32_t lines;                 // 1024 long, 128 short
    int32_t sample_rate;
    int32_t band_count;
    int32_t band_offsets[aac_core_max_config_bands + 1];
    int32_t partition_count;
    int32_t partition_offsets[aac_core_max_partitions + 1];
    int16_t line_partition[1024];
    int32_t coded_band_count;
    int32_t coded_partition_count;
    int32_t bandwidth_line;
    int32_t tonality_method;
    float tonality_factor;

    // per partition
    float tone_masking_db[aac_core_max_partitions];
    float noise_masking_db[aac_core_max_partitions];
    float threshold_weight[aac_core_max_partitions];
    float partition_quiet[aac_core_max_partitions];
    float internal_noise[aac_core_max_partitions];
    float outer_ear_weight[aac_core_max_partitions];
    float partition_bark[aac_core_max_partitions];
    float spread_low[aac_core_max_partitions];
    float spread_high[aac_core_max_partitions];
    float partition_spread[aac_core_max_partitions][aac_core_max_partitions];   // cube-root form
    float partition_spread_norm[aac_core_max_partitions];
    int32_t partition_spread_first[aac_core_max_partitions];
    int32_t partition_spread_last[aac_core_max_partitions];

    // per band
    float band_quiet[aac_core_max_config_bands];
    float band_bark[aac_core_max_config_bands];
    float band_weight[aac_core_max_config_bands];      // M/S decision weight curve
    float snr_floor[aac_core_max_config_bands];
    float temporal_curve_1[aac_core_max_config_bands];
    float temporal_curve_2[aac_core_max_config_bands];
    float time_constant[aac_core_max_config_bands];
    float min_snr[aac_core_max_config_bands];
    float pns_limit_db[aac_core_max_config_bands];     // long only
    float band_spread[aac_core_max_config_bands][aac_core_max_config_bands];   // linear form
    float band_spread_norm[aac_core_max_config_bands];
    int32_t band_spread_first[aac_core_max_config_bands];
    int32_t band_spread_last[aac_core_max_config_bands];

    float threshold_ceiling;       // 1e9 long, 15625000 short
    int32_t partition_limit;
    int32_t band_limit;
    int32_t limit_line;            // below it a band takes its smallest partition threshold
    float temporal_level;
    int32_t temporal_low_band;
    int32_t temporal_high_band;

    aacdlib_fft* mdct_plan;  // 512 points long, 64 short
    aac_core_tns_config tns;
    int32_t grouping_line_low;     // short only: window energies for the grouping decision
    int32_t grouping_line_high;

    // long only
    int32_t harmonic_switch;
    aac_core_harmonic_analysis* harmonic;
    float harmonic_factor;
    int32_t frame_line_count;      // floor(1024000 / rate)
    float ms_factor;
    int32_t pns_switch;
    int32_t pns_start_band;
    float pns_tonality_limit;
    uint32_t noise_state_a;
    uint32_t noise_state_b;
    int32_t intensity_switch;
    int32_t intensity_start_band;
    int32_t long_option;

    // taken over unchanged by quantisation and coding
    int32_t rate_control;
    int32_t reservoir_growth;
    float reservoir_growth_factor;
    float vbr_quality;
    int32_t bits_per_frame;        // per channel
    int32_t lowest_demand_bits;    // per channel
    int32_t highest_demand_bits;   // per channel
    float demand_pe_low;
    float demand_pe_mid;
    float demand_pe_high;
    float scf_tolerance;
    float min_snr_limit;           // 10^(-min_snr_limit_db / 10), long only
    float reduction_exponent;
    float reduction_exponent_inverse;
    int32_t scf_limit_line;        // long only
};

int aac_core_psy_config_long(int profile, int channel_bit_rate, int sample_rate, int bandwidth,
                             aac_core_tuning* tuning, aac_core_psy_config* cfg);
int aac_core_psy_config_short(int profile, int channel_bit_rate, int sample_rate, int bandwidth,
                              aac_core_tuning* tuning, aac_core_psy_config* cfg);
// Band offsets of a window kind (0, 1, 3 long; 2 short); 1 when the rate has no table.
int aac_core_sfb_offsets(int window_kind, aac_core_psy_config* cfg, int32_t* offsets, int sample_rate);
