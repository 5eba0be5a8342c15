// SBR and parametric-stereo encoder: configuration, instance and the 2:1
// downsampler that the codec library's encoder session drives frame by frame.
#pragma once
#include <cstdint>

extern "C" {

// 39 32-bit fields; layout fixed.
struct sbr_enc_config {
    uint32_t bit_rate;
    int32_t channels;
    int32_t core_rate;
    int32_t reserved;
    int32_t channel_rate_reference;
    int32_t header_period_ms;
    int32_t crc_enabled;
    int32_t reserved_switch;
    int32_t harmonics_compensation;
    int32_t transient_threshold;
    int32_t noise_floor_offset;
    int32_t low_rate_tonality;
    int32_t header_spare;
    int32_t amp_res;
    int32_t noise_max_level;
    int32_t split_limit_hz;
    int32_t transient_option;
    int32_t allow_spread;
    int32_t static_framing;
    int32_t static_envelopes_log2;
    int32_t stereo_mode;
    int32_t time_across_frames;
    float penalty_base;
    float penalty_increment;
    int32_t invf_mode;
    int32_t harmonics_mode;
    int32_t patch_start_mode;
    int32_t spare;
    int32_t start_freq;
    int32_t stop_freq;
    int32_t ps_enabled;
    int32_t ps_mode;
    int32_t freq_scale;
    int32_t alter_scale;
    int32_t noise_bands;
    int32_t limiter_bands;
    int32_t limiter_gains;
    int32_t interpol_freq;
    int32_t smoothing_mode;
};

// Index of the first tuning row for the key, or -1.
int32_t sbr_enc_tuning_row_index(uint32_t bit_rate, int32_t core_rate, int32_t channels);
// 1 with the core rate written when a tuning row exists for the input; 0 otherwise.
int32_t sbr_enc_config_lookup(uint32_t bit_rate, int32_t channels, uint32_t input_rate, int32_t* core_rate);
// Stores the defaults into every field but the first five.
void sbr_enc_config_defaults(sbr_enc_config* config);
// Stores the arguments and the matching tuning row; 0 when no row matches.
int32_t sbr_enc_config_apply_tuning(sbr_enc_config* config, uint32_t bit_rate, int32_t channels, int32_t core_rate,
                                    int32_t reserved, int32_t channel_rate_reference);
// Parametric-stereo mode word for a bit rate: 0x20000 (10 bands) up to 20999 bit/s, else 0.
int32_t sbr_enc_ps_mode_for_bitrate(int32_t bit_rate);

// An encoder instance. Each open makes a new one that shares nothing with the
// others, so any number may run at once, one per thread at a time.
struct sbr_enc_state;

// Opens an instance; 0 with the handle and the SBR crossover (the core
// bandwidth, Hz), or 1 on failure.
int32_t sbr_enc_open(sbr_enc_state** handle, const sbr_enc_config* config, uint32_t* core_bandwidth,
                     void* unused_work_buffers);
// Instances opened and not yet closed, in the whole process.
int32_t sbr_enc_in_use(void);
// Analyses 2048 samples per channel and writes the payload (0 to 256 bytes;
// 0 when it would exceed 256); with parametric stereo also 1024 mono core
// samples. Returns 0.
int32_t sbr_enc_encode_frame(sbr_enc_state* handle, const float* input, float* core_output, int32_t channels,
                             int32_t* payload_bytes, uint8_t* payload);
// Frees the instance; the handle is invalid afterwards. Null is ignored.
void sbr_enc_close(sbr_enc_state* handle);

// Per-channel 2:1 downsampler (recursive low-pass, then decimation).
struct sbr_enc_downsampler {
    const float* numerator;
    const float* denominator;
    int32_t order;
    float input_history[32];
    float output_history[32];
    int32_t history_index;
    int32_t ratio;
    int32_t threshold;
    int32_t delay;  // in input samples
    int32_t phase;
};
int32_t sbr_enc_downsampler_init(sbr_enc_downsampler* d, int32_t transition_width_permille, int32_t ratio);
float sbr_enc_downsampler_step(sbr_enc_downsampler* d, float x);
int32_t sbr_enc_downsample(sbr_enc_downsampler* d, const float* input, int32_t count, int32_t input_stride,
                           float* output, int32_t* output_count, int32_t output_stride);
// Channels 0 .. channels - 1 of interleaved input (channel c at input + c, and
// likewise the output) through d[0 .. channels - 1]; the same bits as one
// sbr_enc_downsample per channel, two channels at a time where their set-ups agree.
int32_t sbr_enc_downsample_channels(sbr_enc_downsampler* d, int32_t channels, const float* input, int32_t count,
                                    int32_t input_stride, float* output, int32_t* output_count, int32_t output_stride);

}  // extern "C"
