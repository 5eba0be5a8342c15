// Parametric-stereo decoder of one single channel element: syntax, parameter
// decoding, hybrid filter bank, decorrelation and mixing.
#pragma once
#include <cstdint>

#include "../sbr/sbr_decoder.h"

struct aacdlib_bitreader;

using aacdlib_ps_complex = aacdlib_sbr_complex;

struct aacdlib_ps_hybrid {
    uint8_t frame_length;
    aacdlib_ps_complex history[5][12];  // last 12 samples of the five lowest QMF bands
};

// Per-band constants of the all-pass decorrelator (QMF bands 0-22 or hybrid
// sub-bands), re and im apart so the band loops vectorise.
struct aacdlib_ps_allpass_bands {
    alignas(16) float phi_re[32], phi_im[32];  // fractional delay rotation
    float link_re[3][32], link_im[3][32];      // rotation of each link
    float gain[3][32];                         // link gain times the band's decay
};

// All-pass delay lines: the fractional delay (two slots) and the three links.
struct aacdlib_ps_allpass_state {
    alignas(16) float fract_re[2][32], fract_im[2][32];
    float link_re[3][5][32], link_im[3][5][32];
};

struct aacdlib_ps_decoder {
    // syntax
    uint8_t enable_iid, enable_icc, enable_ext;
    uint8_t iid_mode, icc_mode, ipd_mode;
    uint8_t nr_iid_par, nr_ipdopd_par, nr_icc_par;
    uint8_t frame_class, num_env;
    uint8_t border_position[6];
    uint8_t iid_dt[5], icc_dt[5], ipd_dt[5], opd_dt[5];
    uint8_t enable_ipdopd;
    int8_t iid_index[5][34], icc_index[5][34];
    int8_t ipd_index[5][17], opd_index[5][17];
    // decoding
    int8_t iid_index_prev[34], icc_index_prev[34];
    int8_t ipd_index_prev[17], opd_index_prev[17];
    uint8_t data_available, header_read;
    aacdlib_ps_hybrid* hybrid;
    uint8_t use34;
    uint8_t num_groups, num_hybrid_groups, nr_par_bands;
    const uint8_t* group_border;
    const uint16_t* map_group2bk;
    // decorrelator
    uint8_t allpass_index;
    uint8_t link_index[3];
    uint8_t link_delay[3];
    aacdlib_ps_allpass_bands qmf_allpass[2], sub_allpass[2];  // [34-band layout]
    uint8_t qmf_par_band[2][64], sub_par_band[2][32];         // parameter band of each band
    aacdlib_ps_allpass_state qmf_state, sub_state;
    uint8_t nr_allpass_bands;  // QMF bands above it are delayed instead
    uint8_t band_delay[64];    // slots of pure delay per QMF band (14 at most)
    // pure-delay lines: the inputs of the last 14 slots of the delayed QMF bands, oldest first
    aacdlib_ps_complex delay_qmf[14][64];
    float alpha_decay, alpha_smooth;
    alignas(16) float peak_decay_nrg[36], smooth_nrg[36], smooth_peak_diff_nrg[36];
    // mixing
    aacdlib_ps_complex h11_prev[50], h12_prev[50], h21_prev[50], h22_prev[50];
    uint8_t phase_hist;
    aacdlib_ps_complex ipd_prev[20][2], opd_prev[20][2];
    // parameters of the current frame after delta decoding, per envelope
    uint8_t frame_envelopes;
    uint8_t border[6];
    int8_t iid_par[5][34], icc_par[5][34], ipd_par[5][34], opd_par[5][34];
};

aacdlib_ps_decoder* aacdlib_ps_create(uint8_t sf_index);
void aacdlib_ps_destroy(aacdlib_ps_decoder* ps);
// Reads ps_data; returns the bits read and sets *header when a PS header came.
uint16_t aacdlib_ps_parse(aacdlib_ps_decoder* ps, aacdlib_bitreader* r, uint8_t* header);
uint16_t aacdlib_ps_parse_extension(aacdlib_ps_decoder* ps, aacdlib_bitreader* r, uint8_t id);
// left: slots + 6 rows (the last six hold the next bands 0-4); right: written.
uint8_t aacdlib_ps_decode(aacdlib_ps_decoder* ps, aacdlib_sbr_complex (*left)[64],
                          aacdlib_sbr_complex (*right)[64], int slots);

// Stages, private to the decoder.
struct aacdlib_ps_subbands {
    aacdlib_ps_complex s[32][32];  // [slot][hybrid sub-band]
};
void aacdlib_ps_decode_parameters(aacdlib_ps_decoder* ps, int slots);
void aacdlib_ps_hybrid_analysis(aacdlib_ps_decoder* ps, const aacdlib_sbr_complex (*in)[64],
                                aacdlib_ps_subbands& out, int slots);
void aacdlib_ps_hybrid_synthesis(const aacdlib_ps_decoder* ps, const aacdlib_ps_subbands& in,
                                 aacdlib_sbr_complex (*out)[64], int slots);
// Band constants and delays of the decorrelator, once per handle.
void aacdlib_ps_decorrelation_init(aacdlib_ps_decoder* ps);
void aacdlib_ps_decorrelate(aacdlib_ps_decoder* ps, aacdlib_sbr_complex (*left)[64],
                            aacdlib_sbr_complex (*right)[64], aacdlib_ps_subbands& left_sub,
                            aacdlib_ps_subbands& right_sub);
void aacdlib_ps_mix(aacdlib_ps_decoder* ps, aacdlib_sbr_complex (*left)[64], aacdlib_sbr_complex (*right)[64],
                    aacdlib_ps_subbands& left_sub, aacdlib_ps_subbands& right_sub);
