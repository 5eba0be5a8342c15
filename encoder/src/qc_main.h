// Quantisation and coding control: the frame's bit budget, the bit reservoir,
// threshold adjustment, scalefactor estimation and the global-gain loop that
// makes each channel fit its share.
#pragma once
#include <cstdint>

#include "aac_core_tuning.h"
#include "bitstream_writer.h"
#include "psy_config.h"
#include "psy_output.h"
#include "quantiser.h"
#include "section_coding.h"
#include "threshold.h"
#include "two_pass.h"

struct aac_core_element_info {
    int32_t element_type;   // 0 single channel element, 1 channel pair element
    int32_t instance_tag;   // always 0
    int32_t channel_count;
    int32_t channel_index[2];
};

struct aac_core_element_bits {
    int32_t channel_bit_rate;
    int32_t average_bits;     // average frame bits minus the END bits
    int32_t max_bits;         // 6144 per channel
    int32_t reservoir_level;
    int32_t reservoir_size;
    float relative_bits;
};

struct aac_core_qc_state {
    int32_t frame_bits;       // a multiple of 8
    int32_t max_frame_bits;   // 6144 x channels
    int32_t end_bits;         // 3
    int32_t channels;
    float max_bit_factor;
    int32_t rate_remainder;
    aac_core_element_bits element;
    aac_core_adj_thr_state adj_thr;
    int32_t side_info_long[aac_core_side_info_long_entries];
    int32_t side_info_short[aac_core_side_info_short_entries];
};

// Per-channel storage behind aac_core_qc_channel.
struct aac_core_qc_buffers {
    int16_t quant_spectrum[2][1024];
    uint16_t max_values[2][aac_core_max_bands];
    int16_t scalefactors[2][aac_core_max_bands];
};

struct aac_core_qc_output {
    aac_core_qc_channel channel[2];
    int32_t static_bits;
    int32_t dynamic_bits;
    float frame_pe;
    int32_t ancillary_bits;
    int32_t fill_bits;
    aac_core_qc_frame_bits frame;   // side, dynamic and ancillary copies, fill elements, alignment
};

struct aac_core_qc_init_values {
    aac_core_element_info element;
    int32_t max_bits;
    int32_t average_bits;
    int32_t reservoir_bits;
    float mean_pe;
    float max_bit_factor;
    int32_t bit_rate;
    int32_t sample_rate;
};

// The per-frame values quantisation and coding takes from the configurations.
struct aac_core_qc_frame_input {
    int payload_bytes;
    float scf_tolerance[2];        // [0] long, [1] short
    int demand_anchors[3];         // lowest, average, highest bits per channel
    float demand_pe[3];
    int rate_control;
    float vbr_quality;
    int limit_line;
    aac_core_adj_thr_tuning adj;
    aac_core_first_pass_record* record;
    int pass_mode;
    int second_pass_budget;
};

// Bits of the fill element that carries a payload of `bytes` bytes.
int aac_core_ancillary_bits(int bytes);

int aac_core_element_info_init(int channels, aac_core_element_info* info);
int aac_core_element_bits_init(const aac_core_element_info* info, int bit_rate, int average_bits,
                               int end_bits, int rate_control, int max_reservoir_bits,
                               aac_core_element_bits* bits);
int aac_core_qc_init(aac_core_qc_state* st, const aac_core_qc_init_values& v, const aac_core_tuning* tuning);
void aac_core_qc_output_init(aac_core_qc_output* out, int channels, aac_core_qc_buffers* buffers);
int aac_core_frame_bits(aac_core_qc_state* st, int bit_rate, int sample_rate);

// One frame. The reservoir level is kept inside its bounds rather than the
// frame refused, so every call yields a codable element.
int aac_core_qc_main(aac_core_qc_state* st, aac_core_psy_out_block* psy, aac_core_qc_output* out,
                     aac_core_quantiser_work* work, const aac_core_qc_frame_input& in);

// Fill and alignment bits; -1 when the frame would exceed max_frame_bits
// (the fill bits are cut so that it never does).
int aac_core_fill_bits(aac_core_qc_state* st, aac_core_qc_output* out);
void aac_core_bit_reservoir_update(aac_core_qc_state* st, const aac_core_qc_output* out);
