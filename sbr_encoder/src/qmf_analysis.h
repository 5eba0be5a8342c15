// 64-band complex QMF analysis of the SBR encoder and slot-pair energies.
#pragma once
#include <cstdint>

struct sbr_enc_qmf_bank {
    float history[640];  // oldest sample first
};

void sbr_enc_qmf_init(sbr_enc_qmf_bank* bank);
// 2048 samples (input[s * stride]; null = silence) into 32 slots of 64 bands.
void sbr_enc_qmf_analysis(const float* input, int32_t stride, float* const* real, float* const* imag,
                          sbr_enc_qmf_bank* bank);
// energy[i][k] = 0.5 (|X|^2 of slot 2i + |X|^2 of slot 2i + 1), i = 0..15.
void sbr_enc_qmf_energies(float* const* energy, float* const* real, float* const* imag);

// The QMF window c[0..639] in single precision, shared with the synthesis.
const float* sbr_enc_qmf_window();
