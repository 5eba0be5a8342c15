// SBR decoder object of one channel element: the seam between the AAC core
// decoder and spectral band replication / parametric stereo.
#pragma once
#include <cstdint>

struct aacdlib_bitreader;
struct aacdlib_ps_decoder;
struct aacdlib_qmf_analysis_bank;
struct aacdlib_qmf_synthesis_bank;

struct aacdlib_sbr_complex {
    float re;
    float im;
};

struct aacdlib_sbr_decoder {
    uint32_t sample_rate;  // twice the core rate, also in down-sampled SBR
    uint8_t slot_rate;
    uint8_t post_seek;
    uint8_t frame_errors;  // result of the last payload parse (1 = error)
    uint8_t amp_res[2];
    uint8_t k0, kx, M, N_master, N_high, N_low, N_Q;
    uint8_t N_L[4];
    uint8_t n[2];
    uint8_t f_master[64];
    uint8_t f_table_res[2][64];
    uint8_t f_table_noise[64];
    uint8_t f_table_lim[4][64];
    uint8_t noise_band_of_k[64];
    uint8_t abs_bord_lead[2], abs_bord_trail[2], n_rel_lead[2], n_rel_trail[2];
    uint8_t L_E[2], L_E_prev[2], L_Q[2];
    uint8_t t_E[2][6];
    uint8_t t_Q[2][3];
    uint8_t freq_res[2][6];
    uint8_t freq_res_prev[2];
    float* gain_history[2][5];
    float* noise_history[2][5];
    uint8_t history_index[2];
    int16_t E[2][64][5];
    int16_t E_prev[2][64];
    float E_orig[2][64][5];
    float E_curr[2][64][5];
    int32_t Q[2][64][2];
    float Q_div[2][64][2];
    float Q_div2[2][64][2];
    int32_t Q_prev[2][64];
    int8_t l_A[2], l_A_prev[2];
    uint8_t invf_mode[2][5], invf_mode_prev[2][5];
    float bw[2][64], bw_prev[2][64];
    uint8_t num_patches;
    uint8_t patch_num_subbands[64], patch_start_subband[64];
    uint8_t add_harmonic[2][64], add_harmonic_prev[2][64];
    uint16_t noise_index_prev[2];
    uint8_t phase_index_prev[2];
    uint8_t start_freq_prev, stop_freq_prev, xover_band_prev, freq_scale_prev,
        alter_scale_prev, noise_bands_prev;
    int8_t prev_env_short[2];
    uint8_t kx_prev, M_prev;
    uint16_t frame_length;
    uint8_t reset;
    uint32_t header_count;
    uint8_t element_id;  // 0 SCE, 1 CPE, 3 LFE
    aacdlib_qmf_analysis_bank* analysis[2];
    aacdlib_qmf_synthesis_bank* synthesis[2];
    aacdlib_sbr_complex qmf_matrix[2][40][64];
    uint8_t num_time_slots_rate;  // 32 or 30 QMF slots per frame
    uint8_t num_time_slots;       // 16 or 15 SBR time slots per frame
    uint8_t t_HFGen;
    uint8_t t_HFAdj;
    aacdlib_ps_decoder* ps;
    uint8_t ps_used;  // 1 once a parametric-stereo header has been parsed
    uint8_t header_flag;
    uint8_t ps_reset;
    uint16_t crc_bits;
    uint8_t bs_amp_res, bs_start_freq, bs_stop_freq, bs_xover_band, bs_freq_scale,
        bs_alter_scale, bs_noise_bands, bs_limiter_bands, bs_limiter_gains,
        bs_interpol_freq, bs_smoothing_mode, bs_samplerate_mode;
    uint8_t add_harmonic_flag[2], add_harmonic_flag_prev[2];
    uint8_t extended_data, extension_id, extension_data;
    uint8_t coupling;
    uint8_t frame_class[2];
    uint8_t rel_bord[2][9], rel_bord_0[2][9], rel_bord_1[2][9];
    uint8_t pointer[2];
    uint8_t num_rel_0[2], num_rel_1[2];
    uint8_t df_env[2][9];
    uint8_t df_noise[2][3];
    // true when the last good frequency tables are in place; a header whose
    // tables cannot be built (and whose fallback also fails) decodes low band
    // only rather than with half-built tables
    uint8_t tables_valid;
    // the patch layout of the current tables reaches kx + M
    uint8_t patches_valid;
    uint8_t down_sampled;
};

// Creates the object for one element position; null when out of memory.
aacdlib_sbr_decoder* aacdlib_sbr_create(uint16_t frame_length, uint8_t element_id,
                                        uint32_t sample_rate, uint8_t down_sampled);
// Frees the object and everything it owns; null does nothing.
void aacdlib_sbr_destroy(aacdlib_sbr_decoder* sbr);
// Clears delay lines and header state after a decoding error.
void aacdlib_sbr_reset(aacdlib_sbr_decoder* sbr);
// Reads one SBR extension payload (the count covers the 4-bit extension
// type, which is read here). Returns 0 on success, 1 on a payload error. On
// return the reader stands at the end of the payload. post_seek is the
// decoder's post-seek flag; it only matters in builds with AACDLIB_PS_RESET.
uint8_t aacdlib_sbr_parse_extension(aacdlib_bitreader* reader, aacdlib_sbr_decoder* sbr,
                                    uint32_t payload_bytes, uint8_t post_seek = 0);
// Decode operations: the buffers hold frame_length core samples on entry and
// 2 x frame_length (frame_length when down-sampled) SBR samples on return.
// They return an aacdlib_error number (0, 19, 20 or 21).
uint8_t aacdlib_sbr_decode_single(aacdlib_sbr_decoder* sbr, float* channel,
                                  uint8_t post_seek, uint8_t down_sampled);
uint8_t aacdlib_sbr_decode_pair(aacdlib_sbr_decoder* sbr, float* left, float* right,
                                uint8_t post_seek, uint8_t down_sampled);
// One SCE made stereo by parametric stereo; right is written only.
uint8_t aacdlib_sbr_decode_single_ps(aacdlib_sbr_decoder* sbr, float* left, float* right,
                                     uint8_t post_seek, uint8_t down_sampled);
