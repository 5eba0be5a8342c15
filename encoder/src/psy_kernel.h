// The psychoacoustic model of one encoder: its kernel, per-channel state and
// the frame driver.
#pragma once
#include <cstdint>
#include "aac_core_tuning.h"
#include "block_switching.h"
#include "psy_config.h"
#include "psy_output.h"
#include "tns.h"

constexpr int aac_core_short_partitions = 60;

// Per-channel time-signal and FFT work buffers, owned by the encoder instance.
struct aac_core_psy_buffers {
    float mdct_history[1600];
    float spectrum[1024];
    float time_history[2048];
    float long_power[3 * 1024];
    float short_power[8 * 128];
    float previous_short_power[128];
    float work[2 * 2048];
};

struct aac_core_psy_channel {
    aac_core_block_switch_state block_switch;   // also carries window sequence and grouping
    int32_t max_band;

    float* mdct_history;
    float* spectrum;
    float* time_history;
    float* long_power;
    float* short_power;
    float* previous_short_power;
    float* work;
    int32_t ring_position;
    float short_energies[8];
    aacdlib_fft* fft_2048;
    aacdlib_fft* fft_256;
    int32_t harmonic_found;
    int32_t harmonic_peak;

    float partition_energy[aac_core_max_partitions];
    float partition_threshold[aac_core_max_partitions];
    float long_tonality[aac_core_max_partitions];
    float short_tonality[8][aac_core_short_partitions];
    float long_fft_values[3][aac_core_max_partitions];     // current, one back, two back
    float short_fft_values[3][aac_core_short_partitions];

    float thresholds[aac_core_max_bands];
    float energies[aac_core_max_bands];
    float spread_energies[aac_core_max_bands];
    float ms_thresholds[aac_core_max_bands];    // mid (first channel) or side (second)
    float ms_energies[aac_core_max_bands];
    float ms_spread_energies[aac_core_max_bands];
    float totals[8];                            // long: [0]; short: per window
    float ms_totals[8];
    float temporal_h1[aac_core_max_bands];
    float temporal_h2[aac_core_max_bands];
    float ms_temporal_h1[aac_core_max_bands];
    float ms_temporal_h2[aac_core_max_bands];

    int32_t noise_flags[aac_core_max_bands];
    int32_t noise_energies[aac_core_max_bands];
    int32_t intensity_flags[aac_core_max_bands];
    int32_t intensity_positions[aac_core_max_bands];
    int32_t intensity_phase[aac_core_max_bands];

    aac_core_tns_analysis tns_analysis;
    float tns_ratios[aac_core_max_bands];
};

struct aac_core_psy_kernel {
    aac_core_psy_config long_config;
    aac_core_psy_config short_config;
    aac_core_psy_channel channel[2];
    int32_t channel_count;
};

// Clears the kernel, creates the transform plans and hooks up the buffers
// (one per channel). 0, or 1 when a plan cannot be made.
int aac_core_psy_new(aac_core_psy_kernel* kernel, int channel_count, aac_core_psy_buffers* buffers);
// Builds both configurations; changes the tuning record (rates per channel,
// linear floors). tns_switches: bit 1 long windows, bit 0 short windows.
int aac_core_psy_init(aac_core_psy_kernel* kernel, int profile, int sample_rate, int bit_rate, int channel_count,
                      int tns_switches, int bandwidth, aac_core_tuning* tuning);
// One frame of 1024 new samples per channel, channel c at input[channel_offset[c] + i stride].
// With block switching mode 1 the ten samples after the frame are read too.
int aac_core_psy_main(aac_core_psy_kernel* kernel, int sample_rate, int stride, int channel_count,
                      const int32_t* channel_offset, const float* input, aac_core_psy_out_block* out,
                      float* scratch);
int aac_core_psy_delete(aac_core_psy_kernel* kernel, int channel_count);
