// Encoder MDCT (KBD long slopes, sine short slopes) and the FFT power spectra
// of the tonality model.
#pragma once
#include <cstdint>
#include "aacdlib_fft.h"

constexpr int aac_core_mdct_history_size = 1600;

// Long sine half s_L(n) = sin(pi (n + 0.5) / 2048), n < 1024; short s_S for 256.
const float* aac_core_sine_long();
const float* aac_core_sine_short();
// KBD half, alpha 4, N = 2048.
const float* aac_core_kbd_long();

// Returns 0. Reads input[0], input[stride], ... input[1023 stride]; block type above 3 does nothing.
int aac_core_mdct(aacdlib_fft* plan, float* history, const float* input, int stride, float* spectrum,
                  int block_type, float* short_energies);
void aac_core_fft_spectrum(const float* input, int stride, float* work, float* time_history, float* long_power_ring,
                           float* short_power, float* previous_short, aacdlib_fft* plan_2048,
                           aacdlib_fft* plan_256, int32_t* ring_position);
// One channel's buffers of aac_core_fft_spectrum.
struct aac_core_fft_spectrum_state {
    float* work;
    float* time_history;
    float* long_power_ring;
    float* short_power;
    float* previous_short;
    aacdlib_fft* plan_2048;
    aacdlib_fft* plan_256;
    int32_t* ring_position;
};
// aac_core_fft_spectrum of a channel pair, the two long transforms in one.
void aac_core_fft_spectrum_pair(const float* const* inputs, int stride, aac_core_fft_spectrum_state* channels);
int aac_core_mdct_plans_create(aacdlib_fft** long_plan, aacdlib_fft** short_plan, int long_lines,
                               int short_lines);
int aac_core_fft_plans_create(aacdlib_fft** long_plan, aacdlib_fft** short_plan);
void aac_core_fft_plans_destroy(aacdlib_fft** long_plan, aacdlib_fft** short_plan);
