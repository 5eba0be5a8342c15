// The decoder's state record, behind the opaque handle of aacdlib.h.
#pragma once
#include <cstdint>

#include "aacdlib.h"

struct aacdlib_filterbank;
struct aacdlib_drc;
struct aacdlib_sbr_decoder;

/* Decoder state. Callers reach config through aacdlib_get_configuration and
   post_seek and frame_counter through aacdlib_post_seek_reset. */
struct aacdlib_decoder {
    uint8_t adts_present;
    uint8_t adif_present;
    uint8_t sf_index;
    uint8_t object_type;
    uint8_t channel_configuration;
    uint8_t section_resilience;
    uint8_t scalefactor_resilience;
    uint8_t spectral_resilience;
    uint16_t frame_length;
    uint8_t post_seek;
    uint32_t frame_counter;
    uint8_t down_matrix_active;
    uint8_t up_matrix_active;
    uint8_t wav_speaker_order;  // six channels put out in WAV order (veladec's own setting)
    uint8_t first_element;
    uint8_t lfe_count;
    uint8_t frame_channels;
    uint8_t frame_elements;
    uint8_t element_channels[48];
    uint8_t element_ready[48];
    uint8_t allocated_channels;
    void* sample_buffer;
    uint8_t window_shape_prev[64];
    struct aacdlib_filterbank* filterbank;
    struct aacdlib_drc* drc;
    float* time_out[64];
    float* overlap[64];
    int8_t sbr_present;
    uint8_t force_upsampling;
    uint8_t downsampled_sbr;
    uint8_t element_sbr_sized[48];
    struct aacdlib_sbr_decoder* sbr_decoders[48];
    uint8_t element_ps[48];
    uint8_t ps_seen;
    void* pred_state[64];
    void* ltp_state[64];
    uint32_t noise_state[2];
    uint8_t pce_present;
    aacdlib_program_config pce;
    uint8_t element_id[48];
    uint8_t output_map[64];
    aacdlib_configuration config;
};
