// Parametric-stereo analysis: hybrid filter bank on the lowest QMF bands,
// IID/ICC per stereo band and the power-preserving mono downmix.
#pragma once
#include <cstdint>

#include "aac_core_bit_buffer.h"

struct sbr_enc_hybrid_state {
    float history_re[3][12];  // last 12 samples of QMF bands 0, 1, 2
    float history_im[3][12];
};

struct sbr_enc_ps_encoder {
    int32_t twenty_bands;
    int32_t num_bands;
    int32_t ps_mode;
    // Writer state: off flags of the last written frame and previous indices.
    int32_t prev_iid_off;
    int32_t prev_icc_off;
    int32_t prev_iid_index[20];
    int32_t prev_icc_index[20];
    int32_t kept_header_bits;  // header bits of the SBR element held back one frame
    int32_t header_written;    // a parametric-stereo header has gone out since create
    aac_core_bit_buffer bit_buffer;
    uint8_t bit_array[270];
    float iid[20][2];  // current, previous
    float icc[20][2];
    float hybrid_re[2][32][16];  // [left/right][slot][hybrid band]
    float hybrid_im[2][32][16];
    sbr_enc_hybrid_state hybrid[2];
    float acc[4][20];  // left energy, right energy, cross real, cross imaginary
    float delay_re[2][6][64];  // previous frame's QMF slots 26..31, left and right
    float delay_im[2][6][64];
};

// 0, or 1 when the record is absent. Bit 17 of the mode word selects 10 bands.
int32_t sbr_enc_ps_create(sbr_enc_ps_encoder* ps, int32_t mode);
// Rows: 32 slot references of 64 bands. Left rows receive the downmix.
void sbr_enc_ps_encode_frame(sbr_enc_ps_encoder* ps, float* const* left_re, float* const* left_im,
                             float* const* right_re, float* const* right_im);
void sbr_enc_hybrid_analysis(float* const* qmf_re, float* const* qmf_im, float (*hyb_re)[16], float (*hyb_im)[16],
                             sbr_enc_hybrid_state* state);
void sbr_enc_hybrid_synthesis(const float (*hyb_re)[16], const float (*hyb_im)[16], float* const* qmf_re,
                              float* const* qmf_im);

// Quantises and writes this frame's parameters into the encoder's bit buffer;
// the bit count, or -1 when the buffer still held bits.
int32_t sbr_enc_write_ps_data(sbr_enc_ps_encoder* ps, int32_t header_due);
