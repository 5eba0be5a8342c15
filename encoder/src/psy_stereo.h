// Mid/side and intensity decisions of a channel pair, regrouping of short
// windows and the hand-over record of each channel.
#pragma once
#include <cstdint>

#include "psy_kernel.h"
#include "psy_output.h"

// The group lengths must add up to 8 windows. The six threshold, energy and spread arrays are read
// as 8 x short_band_count values and written back as aac_core_max_bands, so they need room for
// both; spectrum and scratch hold 1024 lines.
int aac_core_group_short_windows(float* spectrum, float* scratch, float* thresholds, float* ms_thresholds,
                                 float* energies, float* ms_energies, float* spread, float* ms_spread,
                                 int short_band_count, const int32_t* short_offsets, const float* short_min_snr,
                                 int32_t* grouped_offsets, int32_t* max_band, float* grouped_min_snr, int groups,
                                 const int32_t* group_lengths);
// thrM and thrS may be changed even where a band stays left/right. Both noise_left and
// intensity_right may be null, but noise_right must be valid whenever noise_left is.
void aac_core_ms_stereo(float ms_factor, const float* band_weight, float* eL, float* eR, const float* eM,
                        const float* eS, float* linesL, float* linesR, float* thrL, float* thrR, float* thrM,
                        float* thrS, float* spreadL, float* spreadR, const float* spreadM, const float* spreadS,
                        aac_core_ms_info* ms, const int32_t* noise_left, const int32_t* noise_right,
                        const int32_t* intensity_right, int band_count, int bands_per_group, int max_band,
                        const int32_t* offsets);
// A null noise_left turns the noise check off. The three is_ arrays are written just for bands
// turned into intensity, so the caller has to set their starting values.
void aac_core_intensity_stereo(int start_band, const int32_t* noise_left, const int32_t* noise_right, float* eL,
                               float* eR, float* linesL, float* linesR, float* thrL, float* thrR, float* spreadL,
                               float* spreadR, int32_t* is_flags, int32_t* is_positions, int32_t* is_phase,
                               int band_count, int bands_per_group, int max_band, const int32_t* offsets);
// Fills one hand-over record from the channel's psychoacoustic record.
void aac_core_psy_build_qc_input(aac_core_psy_output* out, aac_core_psy_channel* ch, const aac_core_psy_config* cfg,
                                 int band_count, int bands_per_group, const int32_t* offsets, const float* min_snr,
                                 int is_second_of_pair);
