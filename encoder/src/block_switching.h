// Attack detection and the window-sequence decision of each channel.
#pragma once
#include <cstdint>

struct aac_core_block_switch_state {
    int32_t mode;
    float inverse_ratio_1;
    float inverse_ratio_2;
    int32_t window_sequence;
    int32_t next_sequence;
    int32_t attack;
    int32_t last_attack;
    int32_t last_attack_block;
    int32_t attack_block;
    int32_t group_count;
    int32_t group_lengths[8];
    float block_energies[2][8];      // [0] the frame before, [1] the newest
    float highpass_energies[2][8];
    float bandpass_energies[2][8];
    float highpass_state[2];         // last input, last output
    float peak_energy;
    float peak_ratio;
    float smoothed_highpass;
    float smoothed_bandpass;
    float bandpass_history[42];      // last 20 scaled inputs, a spare, last 20 outputs, a spare
    float bandpass_output[1024];
};

int aac_core_block_switch_init(aac_core_block_switch_state* state, int mode, float ratio_1, float ratio_2);
// Mode 1 reads input[(10 + i) stride] for i < 1024: ten samples beyond the frame.
int aac_core_block_switch(aac_core_block_switch_state* state, const float* input, int stride);
// Both channels of a pair at once (the same decisions as one call each).
int aac_core_block_switch_pair(aac_core_block_switch_state* first, aac_core_block_switch_state* second,
                               const float* first_input, const float* second_input, int stride);
int aac_core_sync_block_switch(aac_core_block_switch_state* first, aac_core_block_switch_state* second,
                               int channel_count);
float aac_core_bandpass_sample(aac_core_block_switch_state* state, float x);
