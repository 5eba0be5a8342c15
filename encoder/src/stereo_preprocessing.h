// Stereo pre-processing: narrows the stereo image of expensive channel pairs
// before the psychoacoustic model, by an attenuation that follows the
// side-to-mid and left-to-right ratios and the smoothed PE.
#pragma once
#include <cstdint>

#include "aac_core_tuning.h"
#include "psy_output.h"

struct aac_core_stereo_preproc {
    float pe_factor;
    float rise_step;
    float fall_step;
    float energy_left, energy_right;
    float energy_mid, energy_side;
    float smoothed_pe;
    float side_to_mid_db;
    float last_left_to_right_db;
    float last_energy;
    float impact;
    float attenuation_db;
    float gain;
    int32_t enabled;
    float fixed_attenuation_db;
    float max_attenuation_db;
    float lr_min_db, lr_max_db;
    float sm_min_db, sm_max_db;
    float pe_low, pe_high;
    float pe_impact_max;
};

int aac_core_stereo_preproc_init(aac_core_stereo_preproc* st, int channels, int bit_rate, int sample_rate,
                                 float band_ratio, const aac_core_tuning* tuning);
// Mixes the two channels of the interleaved input in place (`length` pairs).
void aac_core_stereo_preproc_apply(aac_core_stereo_preproc* st, int stride, const int32_t* channel_offset,
                                   float* samples, int length);
void aac_core_stereo_preproc_update(const aac_core_psy_output* first_channel, float frame_pe,
                                    aac_core_stereo_preproc* st, float stereo_weight);
