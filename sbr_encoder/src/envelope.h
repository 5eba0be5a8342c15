// SBR envelope estimation, noise-floor quantisation and coupling, and delta
// coding of envelopes and noise floors in time or frequency direction.
#pragma once
#include <cstdint>

#include "aac_tables/aac_tables.h"
#include "time_grid.h"

struct sbr_enc_band_tables;

// Per-channel QMF output and slot-pair energies; rows are swapped by pointer.
struct sbr_enc_energy_buffer {
    sbr_enc_transient_info previous_transient;
    float* real[32];
    float* imag[32];
    float* energy[32];
    int8_t harmonics_compensation[64];
    int32_t write_offset;     // 16
    int32_t slots_per_frame;  // 32
    int32_t time_step;        // 2
    float real_store[32][64];
    float imag_store[32][64];
    float energy_store[32][64];
};
void sbr_enc_energy_buffer_init(sbr_enc_energy_buffer* b);

// Which Huffman table and limit each delta uses.
enum sbr_enc_code_table {
    code_time_independent, code_freq_independent, code_time_level, code_time_balance, code_freq_level,
    code_freq_balance
};

struct sbr_enc_code_state {
    int32_t resolution_offset;
    int32_t update_flag;
    int32_t low_bands;
    int32_t high_bands;
    int32_t previous[64];
    int32_t time_across_frames;
    float penalty_base;
    float penalty_increment;
    int32_t time_dir_counter;
    int32_t limits[6];        // time/frequency for independent, level and balance coding
    int32_t first_widths[2];  // normal, balance
    const aac_tables::sbr_codebook* tables[6];  // indexed by sbr_enc_code_table
};
void sbr_enc_code_state_init(sbr_enc_code_state* s, int32_t low_bands, int32_t high_bands, int32_t time_across_frames,
                             float penalty_base, float penalty_increment);

// Codebook choice of one channel for an amplitude resolution.
struct sbr_enc_codebooks {
    int32_t amp_res;
    const aac_tables::sbr_codebook* env[6];
    const aac_tables::sbr_codebook* noise[6];
    int32_t env_limits[6];
    int32_t env_first_widths[2];
};
// 0, or 1 (nothing changed) when amp_res is neither 0 nor 1.
int32_t sbr_enc_envelope_coding_init(sbr_enc_codebooks* books, sbr_enc_code_state* env, sbr_enc_code_state* noise,
                                     int32_t amp_res);

struct sbr_enc_envelope_input {
    float* const* energy;         // this channel's energy rows
    float* const* energy_second;  // the second channel's rows (coupled mode only)
    const sbr_enc_frame_info* frame;
    const sbr_enc_band_tables* bands;
    int32_t amp_res;
    int32_t add_harmonic_flag;
    const uint8_t* add_harmonic;
    const int8_t* harmonics_compensation;
    int32_t harmonics_compensation_on;
};
// Writes the quantised envelope values of all envelopes back to back into
// `level` (and, coupled, balance values into `balance`).
void sbr_enc_envelope_estimate(const sbr_enc_envelope_input* in, int32_t* level, int32_t* balance, int32_t coupled);

int32_t sbr_enc_map_balance(int32_t value, int32_t amp_res, int32_t* error);
void sbr_enc_quantise_noise(const float* levels, int32_t* out, int32_t as_balance);
void sbr_enc_couple_noise(float* second, float* first);

// Replaces the values by the deltas to write; directions receive 1 (time) or 0 (frequency).
// Deltas beyond the codebook's range are clamped and the clamped value is
// carried on as the reference, so every written delta has a code.
void sbr_enc_code_envelope(int32_t* values, const int32_t* freq_res, sbr_enc_code_state* state, int32_t* directions,
                           int32_t coupling, int32_t num_envelopes, int32_t balance_channel, int32_t header_due);
