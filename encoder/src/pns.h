// Perceptual noise substitution: detection of noise-like long-window bands
// and the noise generator of the trial.
#pragma once
#include <cstdint>

void aac_core_pns_detect(int coded_band_count, const int32_t* offsets, int start_band, int harmonic_found,
                         int peak_line, int frame_line_count, const float* limits_db, float* energies,
                         float* thresholds, const float* spectrum, int32_t* flags, int32_t* noise_energies,
                         uint32_t* state_a, uint32_t* state_b, float tonality_limit);
void aac_core_noise_generate(uint32_t* state_a, float* values, int16_t index, uint16_t count, uint32_t* state_b);
