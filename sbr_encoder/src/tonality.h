// Tonality correction: tonality quotas per QMF channel and half frame, the
// patch model, inverse-filtering detection, noise-floor estimation and the
// missing-harmonics detection with its envelope compensation.
#pragma once
#include <cstdint>

#include "time_grid.h"

// A forward declaration is enough here because the tables are passed by pointer.
struct sbr_enc_band_tables;

// Up to 32 bands fit, bounded by 33 edges. The index order differs from the detector below:
// history puts the band last, so one row is a full set of band values, while input_history and
// regen_history put the band first.
struct sbr_enc_noise_floor {
    float history[4][32];
    int32_t band_edges[33];
    float max_level;
    float weight;
    int32_t num_bands;
    int32_t band_parameter;
    float offset[32];
};

struct sbr_enc_invf_detector {
    int32_t prev_input_region[32];
    int32_t prev_regen_region[32];
    int32_t band_edges[33];
    int32_t num_bands;
    int32_t low_rate;  // which threshold set
    int32_t prev_level[32];
    float input_history[32][3];
    float regen_history[32][3];
    float smoothed_input[32];
    float smoothed_regen[32];
    float mean_energy[32];
};

struct sbr_enc_harmonics_guide {
    float difference[64];
    float input[64];
    uint8_t detected[64];
};

// State that lasts between frames sits beside per-row results. The first index of the [4][64]
// arrays and of guide is the estimate row, the same row as in the quota and channel_energy
// arguments of the detection.
struct sbr_enc_missing_harmonics {
    int32_t num_bands;
    int32_t sample_rate;
    int32_t prev_transient_flag;
    int32_t prev_transient_frame;
    int32_t prev_transient_position;
    uint8_t prev_flags[64];
    int8_t prev_compensation[64];
    uint8_t detection[4][64];
    float difference[4][64];
    float flatness_input[4][64];
    float flatness_regen[4][64];
    // Per estimate row and band: the strongest channel and its energy, and
    // whether every source channel of the band is silent.
    float peak_energy[4][64];
    // Channel numbers run from 0 to 63, so a byte is enough.
    uint8_t peak_channel[4][64];
    uint8_t silent_patch[4][64];
    sbr_enc_harmonics_guide guide[4];
};

struct sbr_enc_patch {
    int32_t source_start, source_end, target_start, target_start_guarded, offset, width;
};

// Everything is held by value in fixed arrays, with no pointers, so the whole state can be cleared
// or copied as plain bytes and owns nothing to free.
struct sbr_enc_tonality_state {
    int32_t invf_on;
    int32_t transient_pending;
    float quota[4][64];
    float row_energy[4];
    float channel_energy[4][64];  // the energy (r00) behind each quota
    int8_t source_map[64];
    // Entries from num_patches on are not in use.
    sbr_enc_patch patches[6];
    int32_t num_patches;
    sbr_enc_missing_harmonics harmonics;
    sbr_enc_noise_floor noise;
    sbr_enc_invf_detector invf;
};

// 0, or 1 when more than 6 patches would be needed.
int32_t sbr_enc_tonality_correction_init(sbr_enc_tonality_state* t, int32_t sbr_rate, int32_t patch_start_mode,
                                         int32_t lowest_sbr_channel, const uint8_t* master, int32_t num_master,
                                         int32_t noise_max_level, const sbr_enc_band_tables* bands,
                                         int32_t noise_bands, int32_t noise_floor_offset, int32_t low_rate_tonality);
// Rows hold 64 channels, so channels must not exceed 64.
void sbr_enc_tonality_quotas(sbr_enc_tonality_state* t, float* const* real, float* const* imag, int32_t channels);
// Takes no QMF samples, so the tonality data must already be in t: call sbr_enc_tonality_quotas
// for the frame first. Check transient->flag before reading its position, because
// sbr_enc_frame_split_decide reuses position as a 0 or 1 split decision when the flag is 0.
void sbr_enc_tonality_correction(sbr_enc_tonality_state* t, int32_t* invf_mode, float* noise_levels,
                                 int32_t* add_harmonic_flag, uint8_t* add_harmonic, int8_t* compensation,
                                 const sbr_enc_frame_info* frame, const sbr_enc_transient_info* transient,
                                 const uint8_t* high_table, int32_t num_high, int32_t harmonics_mode);

// Pieces, exposed for tests.
int32_t sbr_enc_patch_init(sbr_enc_tonality_state* t, int32_t sbr_rate, int32_t patch_start_mode, int32_t kx,
                           const uint8_t* master, int32_t num_master);
int32_t sbr_enc_noise_floor_init(sbr_enc_noise_floor* nf, int32_t noise_max_level, const uint8_t* low_table,
                                 int32_t num_low, int32_t noise_bands, int32_t noise_floor_offset,
                                 int32_t low_rate_tonality);
// add_harmonic_flag comes in by value, while sbr_enc_missing_harmonics_detect returns it through a
// pointer, so detection has to run first if the estimate is to use the current frame's flag.
void sbr_enc_noise_floor_estimate(sbr_enc_noise_floor* nf, const sbr_enc_frame_info* frame, float* out,
                                  const float (*quota)[64], const int8_t* source_map, int32_t add_harmonic_flag,
                                  const int32_t* prev_invf_level);
// `channel_energy` holds the energy behind each quota, in the rows of `quota`.
void sbr_enc_missing_harmonics_detect(sbr_enc_missing_harmonics* h, const float (*quota)[64],
                                      const float (*channel_energy)[64], const int8_t* source_map,
                                      const sbr_enc_frame_info* frame, const sbr_enc_transient_info* transient,
                                      int32_t* add_harmonic_flag, uint8_t* add_harmonic, const uint8_t* high_table,
                                      int32_t num_high, int8_t* compensation);
