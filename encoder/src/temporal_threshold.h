// Temporal smoothing of band thresholds across frames.
#pragma once
#include <cstdint>

constexpr float aac_core_temporal_absent = 1.0e20f;   // history value meaning "no history"

void aac_core_temporal_setup(int sample_rate, int unused, float* h1, float* h2, int band_count,
                             const int32_t* offsets, const float* source, int32_t* low_band, int32_t* high_band);
void aac_core_temporal_step(int unused, float* h1, float* h2, const float* floor, int band_count, const float* c1,
                            const float* c2, float x, const float* r, int low_band, int high_band, float* values);
