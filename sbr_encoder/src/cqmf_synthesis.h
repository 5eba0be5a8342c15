// 32-band complex QMF synthesis that turns the parametric-stereo downmix
// (lower 32 QMF bands) into the 1024-sample core input.
#pragma once
#include <cstdint>

struct sbr_enc_cqmf_synthesis_state {
    float accumulator[320];  // partial sums reaching into later slots
};

int32_t sbr_enc_cqmf_synthesis_init(sbr_enc_cqmf_synthesis_state* s);
void sbr_enc_cqmf_synthesis(float* const* real, float* const* imag, float* output, sbr_enc_cqmf_synthesis_state* s);
