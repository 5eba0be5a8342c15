// Tonality of psychoacoustic partitions: spectral flatness, prediction gain,
// unpredictability and their mix, blended with the previous frame.
#pragma once
#include <cstdint>

float aac_core_flatness_tonality(const float* lines, int lo, int hi);
void aac_core_tonality(int method, const float* mdct, const float* fft_power, const float* previous_fft_power,
                       const float* current, const float* history_1, const float* history_2,
                       const int32_t* offsets, int count, float* tonality, int blend, float factor);
void aac_core_tonality_exchange(int sample_rate, int frequency, float* long_tonality, float (*short_tonality)[60],
                                const int32_t* long_offsets, int long_count, const int16_t* long_line_partition,
                                const int32_t* short_offsets, int short_count, const int16_t* short_line_partition,
                                int blend, float factor);
