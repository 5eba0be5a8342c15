// SBR time grid generator: frame class, envelope and noise-floor borders per
// frame and channel, from the transient detector's decision.
#pragma once
#include <cstdint>

struct sbr_enc_grid {
    int32_t frame_class;  // 0 FIXFIX, 1 FIXVAR, 2 VARFIX, 3 VARVAR
    int32_t num_env;
    int32_t abs_bord;
    int32_t num_rel;
    int32_t pointer;
    int32_t rel_bord[3];
    int32_t freq_res_fv[4];
    int32_t abs_bord_0;
    int32_t abs_bord_1;
    int32_t num_rel_0;
    int32_t num_rel_1;
    int32_t rel_bord_0[3];
    int32_t rel_bord_1[3];
    int32_t freq_res_vv[5];
};

struct sbr_enc_frame_info {
    int32_t num_env;
    int32_t borders[6];
    int32_t freq_res[5];
    int32_t short_env;
    int32_t num_noise_env;
    int32_t noise_borders[3];
};

struct sbr_enc_transient_info {
    int32_t position;  // 0 to 15, or the frame splitter's decision when there is no transient
    int32_t flag;      // 1 when a transient was found
};

struct sbr_enc_frame_generator {
    int32_t static_framing;
    int32_t static_num_env;
    int32_t freq_res_allowed;
    int32_t spare[2];
    int32_t dmin;
    int32_t dmax;
    int32_t allow_spread;
    int32_t prev_class;
    int32_t spread_pending;
    int32_t borders[11];
    int32_t num_borders;
    int32_t freq_res[11];
    int32_t num_freq_res;
    int32_t follow_borders[5];
    int32_t num_follow_borders;
    int32_t follow_tran_index;
    int32_t follow_fill_index;
    int32_t follow_freq_res[5];
    int32_t num_follow_freq_res;
    sbr_enc_grid grid;
    sbr_enc_frame_info frame_info;
};

void sbr_enc_frame_generator_init(struct sbr_enc_frame_generator* g, int32_t allow_spread, int32_t static_num_env,
                                  int32_t static_framing, int32_t freq_res_allowed);
// Builds this frame's grid and returns its expanded frame information.
const sbr_enc_frame_info* sbr_enc_frame_generator(struct sbr_enc_frame_generator* g, const sbr_enc_transient_info* previous,
                                                  const sbr_enc_transient_info* current, const int32_t* tuning);
