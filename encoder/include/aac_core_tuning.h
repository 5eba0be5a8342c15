// Tuning records of the AAC LC encoder core: one flat record of rate-control,
// reservoir, psychoacoustic, block-switching, TNS and stereo parameters, the
// built-in default and the calibration rows chosen by profile and bit rate.
#pragma once
#include <cstdint>

// One TNS parameter set; the long and short sets share this layout.
struct aac_core_tns_params {
    float threshold;              // prediction gain above which a filter is tried
    int32_t unused;               // carried, never read
    int32_t analysis_start_hz;
    int32_t analysis_end_hz;
    float lag_window;             // lag-window parameter x
};

struct aac_core_tuning {
    int32_t min_bit_rate;          // bit/s of the lowest bit demand (per channel after open)
    int32_t max_bit_rate;          // bit/s of the highest bit demand (per channel after open)
    int32_t bandwidth;             // Hz
    int32_t rate_control;          // 1 streaming, 2 bit rate, 4 VBR quality
    int32_t max_reservoir_bits;
    int32_t reservoir_growth;
    float reservoir_growth_factor;
    float vbr_quality;
    float demand_pe_low;           // -1 selects 2405
    float demand_pe_mid;           // -1 selects 5689
    float demand_pe_high;          // -1 selects 10000
    float long_quiet_offset_db;
    float short_quiet_offset_db;
    int32_t long_tonality_method;  // 0 flatness, 1 prediction gain, 5 unpredictability, 6 mixed
    int32_t short_tonality_method;
    int32_t masking_index_by_bark;
    float long_tone_masking_db[5];
    float long_noise_masking_db[5];
    float long_band_curve[5];
    float short_tone_masking_db[5];
    float short_noise_masking_db[5];
    float short_band_curve[5];
    float long_band_factor;
    float short_band_factor;
    int32_t long_partition_switch;
    float long_partition_factor;
    float long_spread_low[5];
    float long_spread_high[5];
    float short_spread_low[5];
    float short_spread_high[5];
    float long_band_floor_db[5];   // turned into linear factors by the psychoacoustic set-up
    float short_band_floor_db[5];
    float long_threshold_offset_db[5];
    float short_threshold_offset_db[5];
    float long_band_curve_2[10];
    float long_level_db;
    float short_band_curve_2[10];
    float short_level_db;
    float long_band_spread[2];     // upward, downward
    float short_band_spread[2];
    float long_gain_db;
    float short_gain_db;
    int32_t long_limit_hz;
    int32_t short_limit_hz;
    int32_t block_switching;       // 0 high-pass detector only, 1 also band-pass
    float block_switch_param_1;
    float block_switch_param_2;
    int32_t pns;
    float pns_factor;
    int32_t pns_start_hz;
    int32_t intensity;
    int32_t long_intensity_start_hz;
    int32_t short_intensity_start_hz;
    float long_bit_save_spend[8];
    float short_bit_save_spend[8];
    aac_core_tns_params tns_long;
    aac_core_tns_params tns_short;
    float long_min_snr_factor;
    float short_min_snr_factor;
    float min_snr_limit_db;
    float long_scf_tolerance;
    float short_scf_tolerance;
    float long_reduction_exponent;
    float short_reduction_exponent;
    int32_t long_option;
    int32_t scf_limit_hz;
    int32_t stereo_preproc;
    float stereo_preproc_params[8];
};
static_assert(sizeof(aac_core_tuning) == 692, "aac_core_tuning is a fixed 692-byte record");

struct aac_core_calibration_row {
    int32_t reference;             // informative only; the selection ignores it
    int32_t channels;
    int32_t lowest_bit_rate;       // inclusive
    int32_t highest_bit_rate;      // inclusive
    aac_core_tuning tuning;
};

// Copies the built-in default record.
void aac_core_default_tuning(aac_core_tuning* tuning);
// Copies the first calibration row of the profile (3 SBR, 4 SBR+PS, else LC)
// whose bit-rate range holds bit_rate, else the default record.
void aac_core_select_tuning(int profile, int sample_rate, int bit_rate, int channels, aac_core_tuning* tuning);
