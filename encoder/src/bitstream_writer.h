// Raw data block writer: one SCE or CPE, fill elements, END, byte alignment.
#pragma once
#include <cstdint>
#include "aac_core_bit_buffer.h"
#include "psy_output.h"
#include "section_coding.h"

// The per-channel part of the quantisation and coding output that the writer reads.
struct aac_core_qc_channel {
    int16_t* quant_spectrum;      // 1024 values
    uint16_t* max_values;         // 120: largest absolute value per band
    int16_t* scalefactors;        // 120
    int32_t global_gain;
    uint32_t grouping;
    aac_core_section_data section_data;
    int32_t window_shape;
};

// The element's bit counts that the writer reads (fill-bit step of quantisation and coding).
struct aac_core_qc_frame_bits {
    int32_t side_bits;
    int32_t dynamic_bits_copy;
    int32_t ancillary_bits_copy;
    int32_t fill_element_bits;
    int32_t alignment_bits;
};

// Returns 0 when the bits written equal the counted bits, -1 otherwise, 1 for an
// element type other than 0 (SCE) or 1 (CPE). bits_after_element receives the
// bits written after the channel element; payload may be null.
int aac_core_write_raw_data_block(aac_core_bit_buffer* buf, int element_type, int element_instance_tag,
                                  int channel_count, int first_channel, int second_channel,
                                  const aac_core_qc_channel* channels, const aac_core_qc_frame_bits* bits,
                                  const aac_core_psy_out_block* psy, int32_t* bits_after_element,
                                  const uint8_t* payload);

int aac_core_write_ics(aac_core_bit_buffer* buf, const aac_core_qc_channel* ch, const aac_core_psy_output* psy,
                       int common_window);
int aac_core_write_ics_info(aac_core_bit_buffer* buf, const aac_core_qc_channel* ch);
int aac_core_write_ms_mask(aac_core_bit_buffer* buf, const aac_core_ms_info* ms, const aac_core_section_data* sd);
int aac_core_write_section_data(aac_core_bit_buffer* buf, const aac_core_section_data* sd);
// 1 when a scalefactor difference left -60..60 (it is sent limited, the stream stays whole).
int aac_core_write_scalefactor_data(aac_core_bit_buffer* buf, const aac_core_qc_channel* ch, int* bits_written);
int aac_core_write_tns_data(aac_core_bit_buffer* buf, const aac_core_tns_info* tns, int block_type);
int aac_core_write_spectral_data(aac_core_bit_buffer* buf, const aac_core_qc_channel* ch,
                                 const int32_t* band_offsets);
int aac_core_huff_write_spectrum(aac_core_bit_buffer* buf, const int16_t* values, int count, int codebook);
// 1 (nothing written) for a difference outside -60..60 without the first-noise flag.
int aac_core_huff_write_scalefactor(aac_core_bit_buffer* buf, int difference, int first_noise);
// Writes fill elements for `bits` bits carrying source bytes (or zeros); returns bits written.
int aac_core_write_fill_elements(aac_core_bit_buffer* buf, int bits, const uint8_t* source);
