// The SBR encoder's instance, channel records and payload context.
#pragma once
#include <cstdint>

#include "aac_core_bit_buffer.h"
#include "cqmf_synthesis.h"
#include "envelope.h"
#include "freq_tables.h"
#include "ps_encoder.h"
#include "qmf_analysis.h"
#include "sbr_enc.h"
#include "time_grid.h"
#include "tonality.h"
#include "transient.h"

struct sbr_enc_header_params {
    int32_t spare;
    int32_t amp_res;
    int32_t start_freq;
    int32_t stop_freq;
    int32_t xover_band;
    int32_t noise_bands;
    int32_t header_spare;
    int32_t header_extra_1;
    int32_t header_extra_2;
    int32_t limiter_bands;
    int32_t limiter_gains;
    int32_t interpol_freq;
    int32_t smoothing_mode;
    int32_t alter_scale;
    int32_t freq_scale;
    int32_t low_rate;
    int32_t coupling;
    int32_t prev_coupling;
};

struct sbr_enc_frame_control {
    int32_t spare[3];
    int32_t header_due;
    int32_t crc_enabled;
    int32_t header_period;
    int32_t header_counter;
};

// One frame's values for a channel, in the form the payload writers take. There is room for five
// envelopes of 64 bands, matching the five envelopes sbr_enc_frame_info can describe.
struct sbr_enc_channel_data {
    int32_t fixfix_freq_res;
    int32_t invf_mode[32];
    int32_t harmonics_mode;
    int32_t envelope[5][64];
    sbr_enc_codebooks books;
    // Held by pointer, so the grid it names must stay alive and unchanged until the writer has
    // read it.
    const sbr_enc_grid* grid;
    int32_t num_harmonic_bands;
    int32_t add_harmonic_flag;
    // A buffer given to sbr_enc_tonality_correction as add_harmonic gets 64 entries written
    // whatever the band count, which sets this size.
    uint8_t add_harmonic[64];
    int32_t num_envelopes;
    int32_t num_bands[5];
    int32_t env_time_dir[5];
    int32_t noise_time_dir[5];
    int32_t noise[32];
    int32_t num_noise_bands;
    int32_t balance;
    int32_t amp_res;
};

// State that has to survive from frame to frame for one channel: the QMF history, the borders
// planned beyond the frame end and the older half of the tonality rows all feed the next frame.
// Two channels must not share a record.
struct sbr_enc_channel {
    sbr_enc_transient_detector transient;
    sbr_enc_code_state env_code;
    sbr_enc_code_state noise_code;
    sbr_enc_energy_buffer energy;
    sbr_enc_qmf_bank qmf;
    // The struct keyword is required here, because time_grid.h also declares a function of this
    // name, which hides the type.
    struct sbr_enc_frame_generator grid;
    sbr_enc_tonality_state tonality;
    sbr_enc_channel_data data;
};

struct sbr_enc_payload {
    int32_t header_bits;
    int32_t crc_active;
    int32_t data_bits;
    int32_t fill_bits;
    aac_core_bit_buffer payload_bits;
    aac_core_bit_buffer start_state;
    aac_core_bit_buffer held_element;
    uint8_t payload_array[256];
    uint8_t held_array[256];
};

// The input buffer alone is 8 * 2048 floats, or 64 KiB, so an instance is a poor fit for a small
// stack.
struct sbr_enc_state {
    int32_t num_channels;
    int32_t sbr_rate;
    int32_t stereo_mode;
    int32_t harmonics_compensation;
    int32_t patch_start_mode;
    sbr_enc_band_tables bands;
    sbr_enc_header_params header;
    sbr_enc_frame_control control;
    // These pointers, like ps_encoder and cqmf_synthesis, can refer to storage inside the same
    // struct. A plain copy of the struct would keep pointing into the original, so they need
    // setting again after one.
    sbr_enc_channel* channel[2];
    sbr_enc_payload payload;
    sbr_enc_ps_encoder* ps_encoder;
    sbr_enc_cqmf_synthesis_state* cqmf_synthesis;
    int32_t payload_bytes;
    // Storage behind the references above.
    sbr_enc_channel channel_store[2];
    sbr_enc_ps_encoder ps_store;
    sbr_enc_cqmf_synthesis_state cqmf_store;
    // Inputs with non-finite samples replaced, up to eight interleaved channels.
    float input_work[8 * 2048];
};

// Payload writer.
void sbr_enc_payload_begin(sbr_enc_payload* p, uint8_t* array, int32_t length, int32_t crc_enabled);
void sbr_enc_payload_end(sbr_enc_payload* p);
int32_t sbr_enc_write_sce_data(const sbr_enc_header_params* header, const sbr_enc_frame_control* control,
                               const sbr_enc_channel_data* data, sbr_enc_ps_encoder* ps, sbr_enc_payload* p);
int32_t sbr_enc_write_cpe_data(const sbr_enc_header_params* header, const sbr_enc_frame_control* control,
                               const sbr_enc_channel_data* first, const sbr_enc_channel_data* second,
                               sbr_enc_payload* p);
int32_t sbr_enc_count_cpe_data(const sbr_enc_header_params* header, const sbr_enc_frame_control* control,
                               const sbr_enc_channel_data* first, const sbr_enc_channel_data* second,
                               sbr_enc_payload* p);
// CRC-10 (generator 0x233) of `bits` bits read MSB first from a copy of `reader`.
uint32_t sbr_enc_crc10(aac_core_bit_buffer reader, int32_t bits);

// Frame analysis driver.
void sbr_enc_process_frame(sbr_enc_state* s, const float* input, int32_t input_stride, float* core_out);
