// Operations shared by the SBR decoder stages; private to the decoder.
#pragma once
#include <cstdint>

#include "../bitreader.h"
#include "sbr_decoder.h"

namespace aac_tables {
struct sbr_codebook;
}

enum : uint8_t { SBR_FIXFIX = 0, SBR_FIXVAR = 1, SBR_VARFIX = 2, SBR_VARVAR = 3 };

// Sampling-frequency index (0 = 96000 .. 11 = 8000); 12 for other rates.
uint8_t aacdlib_sbr_rate_index(uint32_t sample_rate);

// One value of an SBR or PS codebook; at most max_length bits are read.
int aacdlib_sbr_huff_decode(aacdlib_bitreader* r, const aac_tables::sbr_codebook& book);

// Frequency band tables and time borders.
uint8_t aacdlib_sbr_calc_tables(aacdlib_sbr_decoder* sbr, uint8_t start_freq, uint8_t stop_freq,
                                uint8_t samplerate_mode, uint8_t freq_scale, uint8_t alter_scale,
                                uint8_t xover_band);
uint8_t aacdlib_sbr_start_channel(uint8_t start_freq, uint8_t samplerate_mode, uint32_t sample_rate);
uint8_t aacdlib_sbr_stop_channel(uint8_t stop_freq, uint32_t sample_rate, uint8_t k0);
int aacdlib_sbr_band_count(int warp, int bands, int a0, int a1);
void aacdlib_sbr_limiter_tables(aacdlib_sbr_decoder* sbr);
uint8_t aacdlib_sbr_envelope_borders(aacdlib_sbr_decoder* sbr, int ch);
void aacdlib_sbr_noise_borders(aacdlib_sbr_decoder* sbr, int ch);
int aacdlib_sbr_middle_border(const aacdlib_sbr_decoder* sbr, int ch);

// Envelope and noise-floor data.
void aacdlib_sbr_parse_envelope(aacdlib_bitreader* r, aacdlib_sbr_decoder* sbr, int ch);
void aacdlib_sbr_parse_noise(aacdlib_bitreader* r, aacdlib_sbr_decoder* sbr, int ch);
void aacdlib_sbr_dequantise(aacdlib_sbr_decoder* sbr, int ch);
void aacdlib_sbr_dequantise_coupled(aacdlib_sbr_decoder* sbr);

// HF generation and adjustment on one channel's QMF matrix. The generator
// returns 0, or 1 when no valid patch layout exists (frame then low band only).
uint8_t aacdlib_sbr_hf_generate(aacdlib_sbr_decoder* sbr, aacdlib_sbr_complex (*matrix)[64],
                                int ch);
uint8_t aacdlib_sbr_patches(aacdlib_sbr_decoder* sbr);
float aacdlib_sbr_chirp_target(uint8_t mode, uint8_t prev_mode);
uint8_t aacdlib_sbr_hf_adjust(aacdlib_sbr_decoder* sbr, aacdlib_sbr_complex (*matrix)[64], int ch);

// Skips any number of bits (the reader's own skip takes at most 32).
inline void aacdlib_sbr_skip_bits(aacdlib_bitreader* r, uint32_t n) {
    while (n > 0 && !aacdlib_bits_exhausted(r)) {
        const uint32_t step = n > 32 ? 32 : n;
        aacdlib_bits_skip(r, step);
        n -= step;
    }
}
