// Stereo pre-processing of a channel pair.
#include "stereo_preprocessing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include "vmath/vmath.h"

int aac_core_stereo_preproc_init(aac_core_stereo_preproc* st, int channels, int bit_rate, int sample_rate,
                                 float band_ratio, const aac_core_tuning* tuning) {
    std::memset(st, 0, sizeof *st);
    // The state stays all zero here, so enabled is 0 and the other two functions return at once.
    if (channels != 2) return 0;
    const float* p = tuning->stereo_preproc_params;
    const float frame_bits =
        sample_rate > 0 ? static_cast<float>(bit_rate) * 1024.0f / static_cast<float>(sample_rate) : 0.0f;
    // Without a bit rate there is no frame budget to scale by: leave the
    // steps at 0 rather than dividing by it.
    const float per_bit = frame_bits > 0.0f ? 1.0f / frame_bits : 0.0f;
    const float rate_ratio = sample_rate > 0 ? 22050.0f / static_cast<float>(sample_rate) : 0.0f;
    st->pe_factor = 230.0f * band_ratio * per_bit;
    st->rise_step = rate_ratio * p[1] * per_bit;
    st->fall_step = rate_ratio * p[2] * per_bit;
    st->smoothed_pe = 7000.0f;
    st->side_to_mid_db = -10.0f;
    st->impact = p[0];
    st->fixed_attenuation_db = p[3];
    st->max_attenuation_db = p[4];
    // The starting attenuation shrinks as the frame budget grows and is 0 from 2600 bits on; 1024
    // bits give about 0.61 of the maximum.
    st->attenuation_db = std::max(0.0f, 1.0f - frame_bits / 2600.0f) * st->max_attenuation_db;
    st->enabled = 1;
    st->lr_min_db = 10.0f;
    st->lr_max_db = 30.0f;
    st->sm_min_db = 0.0f;
    st->sm_max_db = 15.0f;
    st->pe_low = p[6];
    st->pe_high = p[5];
    st->pe_impact_max = p[7];
    return 0;
}

namespace {
// Weight 1 up to lo, 0 above hi, linear between: 15 in the range 10..30 gives 0.75. Equal limits
// never reach the division.
float ramp_down(float v, float lo, float hi) {
    if (v <= lo) return 1.0f;
    if (v > hi) return 0.0f;
    return (hi - v) / (hi - lo);
}
}  // namespace

void aac_core_stereo_preproc_apply(aac_core_stereo_preproc* st, int stride, const int32_t* channel_offset,
                                   float* samples, int length) {
    if (!st->enabled) return;
    const float g = st->gain;
    const float el = st->energy_left, er = st->energy_right, em = st->energy_mid, es = st->energy_side;
    // Undoes the previous mix. With mid as half of left plus right, y and z are 2 * g * g times
    // the channel energies before that mix, and the factor cancels in y / z.
    const float y = (1 + g) * el + (1 - g) * er - 2 * (1 - g * g) * em;
    const float z = (1 + g) * er + (1 - g) * el - 2 * (1 - g * g) * em;
    // A zero would break the quotient or the logarithm; lr_max_db makes f_lr 0, so the target
    // becomes 0.
    const float lr = (y == 0.0f || z == 0.0f) ? st->lr_max_db : std::fabs(10.0f * vmath::log10(std::fabs(y / z)));
    const float change = std::fabs(10.0f * vmath::log10((el + er + 1.0f) / (st->last_energy + 1.0f)));
    st->side_to_mid_db = 0.9f * st->side_to_mid_db + 0.1f * 10.0f * vmath::log10((es + 1.0f) / (em + 1.0f));

    const float f_sm = ramp_down(st->side_to_mid_db, st->sm_min_db, st->sm_max_db);
    const float f_lr = ramp_down(lr, st->lr_min_db, st->lr_max_db);
    const float pe = st->smoothed_pe * st->pe_factor;
    float f_pe = 0.0f;
    if (pe > st->pe_low)
        f_pe = st->pe_high > st->pe_low ? std::min((pe - st->pe_low) / (st->pe_high - st->pe_low), st->pe_impact_max)
                                        : st->pe_impact_max;
    float target = std::min(f_sm * f_lr * f_pe * st->impact, st->max_attenuation_db);
    // Changes below 1 dB are ignored to hold the attenuation steady, but a target of 0 is still
    // followed.
    if (std::fabs(target - st->attenuation_db) < 1.0f && target != 0.0f) target = st->attenuation_db;

    const float r = std::max(1.0f, 0.2f * change) * (st->attenuation_db + 6.0f) / (lr + 10.0f);
    const float up = std::max(3.0f, lr - st->last_left_to_right_db);
    const float down = std::max(3.0f, st->last_left_to_right_db - lr);
    // A growing left-right difference speeds up the fall, a shrinking one the rise. One call
    // removes at most 80 percent of the attenuation.
    const float fall = std::min(std::min(up * up * r / 9.0f, 5.0f) * st->fall_step, 0.8f * st->attenuation_db);
    const float rise = std::min(down * down * r / 9.0f, 5.0f) * st->rise_step;
    float att = std::max(st->attenuation_db - fall, std::min(st->attenuation_db + rise, target));
    // A nonzero fixed_attenuation_db works as a ceiling; 0 means none.
    if (st->fixed_attenuation_db != 0.0f) att = std::min(att, st->fixed_attenuation_db);
    // The value feeds the next call, so a NaN let through would persist.
    st->attenuation_db = std::isfinite(att) ? att : 0.0f;

    st->gain = vmath::pow(10.0f, -st->attenuation_db / 20.0f);
    // a + b = 1 keeps the mid signal, while a - b scales the side signal by the gain. About 6 dB
    // gives a gain of 0.5, so a = 0.75 and b = 0.25.
    const float a = (1.0f + st->gain) * 0.5f;
    const float b = (1.0f - st->gain) * 0.5f;
    float* left = samples + channel_offset[0];
    float* right = samples + channel_offset[1];
    for (int i = 0; i < length; ++i) {
        // Both samples are read before either is overwritten, since the mix is in place.
        const float l = left[i * stride], rr = right[i * stride];
        left[i * stride] = a * l + b * rr;
        right[i * stride] = b * l + a * rr;
    }
    st->last_left_to_right_db = lr;
    st->last_energy = el + er;
}

// Stores the energies and smoothed pe for the next apply call. The two channels must be adjacent
// in memory; the mid energy is read from the first and the side energy from the second.
void aac_core_stereo_preproc_update(const aac_core_psy_output* first_channel, float frame_pe,
                                    aac_core_stereo_preproc* st, float stereo_weight) {
    if (!st->enabled) return;
    const aac_core_psy_output* second = first_channel + 1;
    st->energy_left = first_channel->total_energy;
    st->energy_mid = first_channel->ms_total_energy;
    st->energy_right = second->total_energy;
    st->energy_side = second->ms_total_energy;
    st->smoothed_pe = 0.9f * st->smoothed_pe + 0.1f * frame_pe * stereo_weight;
}
