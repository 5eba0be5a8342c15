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
    uint8_t nr_allpass_bands;
    uint8_t decay_cutoff;
    const uint8_t* group_border;
    const uint16_t* map_group2bk;
    // decorrelator
    uint8_t allpass_index;
    uint8_t link_index[3];
    uint8_t link_delay[3];
    uint8_t band_delay[64];
    uint8_t band_delay_index[64];
    aacdlib_ps_complex delay_qmf[14][64];
    aacdlib_ps_complex delay_sub[2][32];
    aacdlib_ps_complex link_qmf[3][5][64];
    aacdlib_ps_complex link_sub[3][5][32];
    float alpha_decay, alpha_smooth;
    float peak_decay_nrg[34], smooth_nrg[34], smooth_peak_diff_nrg[34];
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
void aacdlib_ps_decorrelate(aacdlib_ps_decoder* ps, aacdlib_sbr_complex (*left)[64],
                            aacdlib_sbr_complex (*right)[64], aacdlib_ps_subbands& left_sub,
                            aacdlib_ps_subbands& right_sub);
void aacdlib_ps_mix(aacdlib_ps_decoder* ps, aacdlib_sbr_complex (*left)[64], aacdlib_sbr_complex (*right)[64],
                    aacdlib_ps_subbands& left_sub, aacdlib_ps_subbands& right_sub);
