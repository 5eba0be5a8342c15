// Complex QMF banks of SBR: 32-band analysis, 64-band synthesis and the
// 32-band synthesis of down-sampled SBR.
#pragma once
#include <cstdint>

#include "sbr_decoder.h"

struct aacdlib_qmf_analysis_bank {
    float history[288];  // last 288 input samples, oldest first
    uint8_t channels;
};

struct aacdlib_qmf_synthesis_bank {
    // 64 bands: the standard's v[] is v + top, newest block first; each slot
    // moves top down a block instead of shifting v, and once every 32 slots
    // the nine blocks still needed go back to the end. 32 bands: the first
    // 576 values, newest block first, as v[] after its shift.
    float v[1152 + 128 * 32];
    uint16_t top;
    uint8_t bands;
};

aacdlib_qmf_analysis_bank* aacdlib_qmf_analysis_create(uint8_t channels);
void aacdlib_qmf_analysis_destroy(aacdlib_qmf_analysis_bank* bank);
void aacdlib_qmf_analysis_reset(aacdlib_qmf_analysis_bank* bank);
// Consumes 32 x slots samples; slot l goes to matrix[first_row + l]. Bands
// from band_count up are written as zero.
void aacdlib_qmf_analysis(int slots, aacdlib_qmf_analysis_bank* bank, const float* in,
                          aacdlib_sbr_complex (*matrix)[64], int first_row, int band_count);

aacdlib_qmf_synthesis_bank* aacdlib_qmf_synthesis_create(uint8_t bands);
void aacdlib_qmf_synthesis_destroy(aacdlib_qmf_synthesis_bank* bank);
void aacdlib_qmf_synthesis_reset(aacdlib_qmf_synthesis_bank* bank);
// Reads rows 0 .. slots-1 and writes 64 (or 32) samples per slot.
void aacdlib_qmf_synthesis_64(int slots, aacdlib_qmf_synthesis_bank* bank,
                              const aacdlib_sbr_complex (*matrix)[64], float* out);
void aacdlib_qmf_synthesis_32(int slots, aacdlib_qmf_synthesis_bank* bank,
                              const aacdlib_sbr_complex (*matrix)[64], float* out);
