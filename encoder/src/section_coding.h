// Section building and exact noiseless bit counting: everything counted here
// is what the raw data block writer writes.
#pragma once
#include <cstdint>
#include "tns.h"

struct aac_core_section {
    int32_t codebook;
    int32_t start;        // absolute band index, group offset included
    int32_t length;       // bands
    int32_t bits;         // spectral bits plus section-data bits
};

struct aac_core_section_data {
    int32_t block_type;
    int32_t group_count;
    int32_t sfb_count;
    int32_t max_sfb;
    int32_t sfb_per_group;
    int32_t section_count;
    aac_core_section sections[120];
    int32_t side_info_bits;
    int32_t spectral_bits;
    int32_t scalefactor_bits;
    int32_t first_scf_band;
};

constexpr int32_t aac_core_invalid_bits = 536870911;   // codebook cannot code the values
constexpr int aac_core_side_info_long_entries = 52;
constexpr int aac_core_side_info_short_entries = 16;

struct aac_core_band_bit_table {
    int32_t bits[16];
};

void aac_core_side_info_tables(int32_t* long_table, int32_t* short_table);
void aac_core_huff_bit_count(const int16_t* values, int count, int max_abs, aac_core_band_bit_table* table);
// Fills sections and returns scalefactor + spectral + section-data bits.
int aac_core_dyn_bit_count(const int16_t* quant_spectrum, const uint16_t* max_values, const int16_t* scalefactors,
                           const int32_t* noise_flags, const int32_t* intensity_flags,
                           const int32_t* intensity_sign_flags, int block_type, int sfb_count, int max_sfb,
                           int sfb_per_group, const int32_t* band_offsets, aac_core_section_data* section_data,
                           const int32_t* side_info_long, const int32_t* side_info_short);
int aac_core_tns_bits(const aac_core_tns_info* info, int block_type);
// Bits of the scalefactor codeword for a difference in -60..60.
int aac_core_scalefactor_codeword_bits(int difference);

struct aac_core_psy_output;
// Static side-information bits of the element (1 SCE, 2 CPE, else 0).
int aac_core_static_bits(const aac_core_psy_output* first_channel, int ms_mode, int channel_count);
