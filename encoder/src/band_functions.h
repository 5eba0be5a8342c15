// Frequency and band functions of the psychoacoustic model, and the TNS
// parameter lookups.
#pragma once
#include <cstdint>
#include "aac_core_tuning.h"

float aac_core_hz_to_bark(float f);
float aac_core_bark_to_hz(float z);
// The band holding the line, or count when the line is at or beyond offsets[count].
int aac_core_band_of_line(int line, int count, const int32_t* offsets);
int aac_core_nearest_band_edge(int frequency, int sample_rate, int count, const int32_t* offsets);
// 0 when a set was copied, 1 otherwise. window_kind 0 long, 2 short.
int aac_core_tns_params_lookup(aac_core_tns_params* out, int channel_bit_rate, int channels, int window_kind);
// Maximum TNS band of the rate (window_kind 2 short, else long); -1 when not listed.
int aac_core_tns_max_band(int sample_rate, int window_kind, int32_t* out);
