// SBR decoder object: creation, reset and the per-frame decode of one
// channel element.
#include "sbr_decoder.h"

#include <cstdlib>
#include <cstring>

#include "../ps/ps_decoder.h"
#include "../x86/sbr_simd.h"
#include "sbr_internal.h"
#include "sbr_qmf.h"

namespace {

void header_defaults(aacdlib_sbr_decoder* sbr) {
    sbr->bs_amp_res = 1;
    sbr->bs_start_freq = 5;
    sbr->bs_freq_scale = 2;
    sbr->bs_alter_scale = 1;
    sbr->bs_noise_bands = 2;
    sbr->bs_limiter_bands = 2;
    sbr->bs_limiter_gains = 2;
    sbr->bs_interpol_freq = 1;
    sbr->bs_smoothing_mode = 1;
    sbr->bs_samplerate_mode = 1;
    sbr->start_freq_prev = 255;
    sbr->prev_env_short[0] = sbr->prev_env_short[1] = -1;
    sbr->header_count = 0;
    sbr->reset = 1;
}

int channel_count(const aacdlib_sbr_decoder* sbr) { return sbr->element_id == 1 ? 2 : 1; }

void clear_matrix(aacdlib_sbr_decoder* sbr, int ch) {
    std::memset(sbr->qmf_matrix[ch], 0, sizeof(sbr->qmf_matrix[ch][0]) * (sbr->num_time_slots_rate + sbr->t_HFGen));
}

// Clears bands limit .. 63 of a row: a few register stores, where a string
// instruction would spend longer starting than storing.
void clear_bands(aacdlib_sbr_complex* row, int limit) {
    if (limit & 1) row[limit++] = {0.0f, 0.0f};
    const sbr_simd::v4 zero = sbr_simd::opaque_zero();
    for (int k = limit; k < 64; k += 2) sbr_simd::store(&row[k].re, zero);
}

// Runs the SBR stages on one channel and returns the synthesis input, its
// bands above each slot's limit cleared; `processed` false means low band
// only. The rows are the channel's own matrix, except after a seek or when
// `copy` is set (parametric stereo needs rows of its own): they are then
// written to `out`. Clearing in place leaves the rows kept for the next frame
// as they were: nothing above the limit is ever written to them.
const aacdlib_sbr_complex (*process_channel(aacdlib_sbr_decoder* sbr, float* buffer, int ch, bool processed,
                                            aacdlib_sbr_complex (*out)[64], bool copy))[64] {
    aacdlib_sbr_complex (*X)[64] = sbr->qmf_matrix[ch];
    const int slots = sbr->num_time_slots_rate;
    // After a seek the output is exactly the filtered core: take it before the
    // HF stages, which still run to keep their state.
    const bool seek = processed && sbr->post_seek;
    aacdlib_qmf_analysis(slots, sbr->analysis[ch], buffer, X, sbr->t_HFGen, processed && !seek ? sbr->kx : 32);
    if (seek) {
        for (int l = 0; l < slots; ++l) {
            std::memcpy(out[l], X[l + sbr->t_HFAdj], sizeof(aacdlib_sbr_complex) * 32);
            std::memset(out[l] + 32, 0, sizeof(aacdlib_sbr_complex) * 32);
        }
        for (int l = sbr->t_HFGen; l < sbr->t_HFGen + slots; ++l)
            std::memset(X[l] + sbr->kx, 0, sizeof(aacdlib_sbr_complex) * (32 - sbr->kx));
    }
    if (processed) {
        if (aacdlib_sbr_hf_generate(sbr, X, ch) == 0)
            aacdlib_sbr_hf_adjust(sbr, X, ch);
        else
            processed = false;
    }
    if (seek) return out;
    const bool low_only = !processed;
    for (int l = 0; l < slots; ++l) {
        aacdlib_sbr_complex* row = X[l + sbr->t_HFAdj];
        int limit;
        if (low_only)
            limit = 32;
        else if (l < sbr->t_E[ch][0])
            limit = sbr->kx_prev + sbr->M_prev;
        else
            limit = sbr->kx + sbr->M;
        if (limit > 64) limit = 64;
        if (copy) {
            std::memcpy(out[l], row, sizeof(aacdlib_sbr_complex) * limit);
            std::memset(out[l] + limit, 0, sizeof(aacdlib_sbr_complex) * (64 - limit));
        } else {
            clear_bands(row, limit);
        }
    }
    return copy ? out : X + sbr->t_HFAdj;
}

void synthesise(aacdlib_qmf_synthesis_bank* bank, int slots, const aacdlib_sbr_complex (*in)[64], float* out,
                uint8_t down_sampled) {
    if (down_sampled)
        aacdlib_qmf_synthesis_32(slots, bank, in, out);
    else
        aacdlib_qmf_synthesis_64(slots, bank, in, out);
}

uint8_t save_previous(aacdlib_sbr_decoder* sbr, int ch) {
    sbr->kx_prev = sbr->kx;
    sbr->M_prev = sbr->M;
    sbr->L_E_prev[ch] = sbr->L_E[ch];
    const int L = sbr->L_E[ch];
    if (L == 0) return 19;
    sbr->freq_res_prev[ch] = sbr->freq_res[ch][L - 1];
    const int lq = sbr->L_Q[ch] ? sbr->L_Q[ch] - 1 : 0;
    for (int b = 0; b < 49; ++b) {
        sbr->E_prev[ch][b] = sbr->E[ch][b][L - 1];
        sbr->Q_prev[ch][b] = sbr->Q[ch][b][lq];
        sbr->add_harmonic_prev[ch][b] = sbr->add_harmonic[ch][b];
    }
    sbr->add_harmonic_flag_prev[ch] = sbr->add_harmonic_flag[ch];
    sbr->prev_env_short[ch] = sbr->l_A[ch] == L ? 0 : -1;
    return 0;
}

void save_matrix(aacdlib_sbr_decoder* sbr, int ch) {
    aacdlib_sbr_complex (*X)[64] = sbr->qmf_matrix[ch];
    const int slots = sbr->num_time_slots_rate;
    std::memmove(X[0], X[slots], sizeof(X[0]) * sbr->t_HFGen);
    // the next analysis writes every band of rows t_HFGen .. t_HFGen + slots - 1
    const int written = sbr->t_HFGen + slots;
    if (written < 40) std::memset(X[written], 0, sizeof(X[0]) * (40 - written));
}

// Common start of the decode operations: low band only, or processed.
bool frame_processed(aacdlib_sbr_decoder* sbr, uint8_t post_seek) {
    bool processed = sbr->frame_errors == 0 && sbr->header_count != 0 && sbr->tables_valid;
    if (sbr->frame_errors && sbr->reset) sbr->start_freq_prev = 255;
    sbr->post_seek = post_seek ? 1 : 0;
    // envelopes are needed before anything is generated
    if (processed && sbr->L_E[0] == 0) processed = false;
    if (processed && sbr->element_id == 1 && sbr->L_E[1] == 0) processed = false;
    return processed;
}

}  // namespace

aacdlib_sbr_decoder* aacdlib_sbr_create(uint16_t frame_length, uint8_t element_id, uint32_t sample_rate,
                                        uint8_t down_sampled) {
    auto* sbr = static_cast<aacdlib_sbr_decoder*>(std::calloc(1, sizeof(aacdlib_sbr_decoder)));
    if (!sbr) return nullptr;
    sbr->element_id = element_id;
    sbr->sample_rate = sample_rate;
    sbr->frame_length = frame_length;
    sbr->down_sampled = down_sampled;
    sbr->slot_rate = 2;
    header_defaults(sbr);
    sbr->t_HFGen = 8;
    sbr->t_HFAdj = 2;
    sbr->num_time_slots_rate = frame_length == 960 ? 30 : 32;
    sbr->num_time_slots = frame_length == 960 ? 15 : 16;
    const int channels = channel_count(sbr);
    const uint8_t bands = down_sampled ? 32 : 64;
    bool ok = true;
    for (int ch = 0; ch < channels; ++ch) {
        sbr->analysis[ch] = aacdlib_qmf_analysis_create(32);
        sbr->synthesis[ch] = aacdlib_qmf_synthesis_create(bands);
        ok = ok && sbr->analysis[ch] && sbr->synthesis[ch];
        for (int r = 0; r < 5; ++r) {
            sbr->gain_history[ch][r] = static_cast<float*>(std::calloc(64, sizeof(float)));
            sbr->noise_history[ch][r] = static_cast<float*>(std::calloc(64, sizeof(float)));
            ok = ok && sbr->gain_history[ch][r] && sbr->noise_history[ch][r];
        }
        clear_matrix(sbr, ch);
    }
    if (!ok) {
        aacdlib_sbr_destroy(sbr);
        return nullptr;
    }
    return sbr;
}

void aacdlib_sbr_destroy(aacdlib_sbr_decoder* sbr) {
    if (!sbr) return;
    for (int ch = 0; ch < 2; ++ch) {
        aacdlib_qmf_analysis_destroy(sbr->analysis[ch]);
        aacdlib_qmf_synthesis_destroy(sbr->synthesis[ch]);
        for (int r = 0; r < 5; ++r) {
            std::free(sbr->gain_history[ch][r]);
            std::free(sbr->noise_history[ch][r]);
        }
    }
    aacdlib_ps_destroy(sbr->ps);
    std::free(sbr);
}

void aacdlib_sbr_reset(aacdlib_sbr_decoder* sbr) {
    if (!sbr) return;
    for (int ch = 0; ch < 2; ++ch) {
        aacdlib_qmf_analysis_reset(sbr->analysis[ch]);
        aacdlib_qmf_synthesis_reset(sbr->synthesis[ch]);
        for (int r = 0; r < 5; ++r) {
            if (sbr->gain_history[ch][r]) std::memset(sbr->gain_history[ch][r], 0, 64 * sizeof(float));
            if (sbr->noise_history[ch][r]) std::memset(sbr->noise_history[ch][r], 0, 64 * sizeof(float));
        }
        clear_matrix(sbr, ch);
        sbr->history_index[ch] = 0;
        sbr->L_E_prev[ch] = 0;
        sbr->freq_res_prev[ch] = 0;
        std::memset(sbr->E_prev[ch], 0, sizeof(int16_t) * 49);
        std::memset(sbr->Q_prev[ch], 0, sizeof(int32_t) * 49);
        std::memset(sbr->add_harmonic_prev[ch], 0, 49);
        sbr->add_harmonic_flag_prev[ch] = 0;
    }
    header_defaults(sbr);
    sbr->M_prev = 0;
}

uint8_t aacdlib_sbr_decode_single(aacdlib_sbr_decoder* sbr, float* channel, uint8_t post_seek,
                                  uint8_t down_sampled) {
    if (!sbr) return 20;
    if (sbr->element_id != 0 && sbr->element_id != 3) return 21;
    const int slots = sbr->num_time_slots_rate;
    // an LFE carries no SBR data: its band stays low
    const bool processed = sbr->element_id == 0 && frame_processed(sbr, post_seek);
    if (sbr->element_id == 3) sbr->post_seek = post_seek ? 1 : 0;
    aacdlib_sbr_complex X[32][64];
    synthesise(sbr->synthesis[0], slots, process_channel(sbr, channel, 0, processed, X, false), channel,
               down_sampled);
    if (sbr->header_flag) sbr->post_seek = 0;
    if (processed) {
        if (save_previous(sbr, 0)) return 19;
    }
    save_matrix(sbr, 0);
    return 0;
}

uint8_t aacdlib_sbr_decode_pair(aacdlib_sbr_decoder* sbr, float* left, float* right, uint8_t post_seek,
                                uint8_t down_sampled) {
    if (!sbr) return 20;
    if (sbr->element_id != 1) return 21;
    const int slots = sbr->num_time_slots_rate;
    const bool processed = frame_processed(sbr, post_seek);
    aacdlib_sbr_complex X[32][64];
    synthesise(sbr->synthesis[0], slots, process_channel(sbr, left, 0, processed, X, false), left, down_sampled);
    synthesise(sbr->synthesis[1], slots, process_channel(sbr, right, 1, processed, X, false), right, down_sampled);
    if (sbr->header_flag) sbr->post_seek = 0;
    if (processed) {
        if (save_previous(sbr, 0)) return 19;
        if (save_previous(sbr, 1)) return 19;
    }
    save_matrix(sbr, 0);
    save_matrix(sbr, 1);
    return 0;
}

uint8_t aacdlib_sbr_decode_single_ps(aacdlib_sbr_decoder* sbr, float* left, float* right, uint8_t post_seek,
                                     uint8_t down_sampled) {
    if (!sbr) return 20;
    if (sbr->element_id != 0) return 21;
    if (!sbr->synthesis[1]) {
        sbr->synthesis[1] = aacdlib_qmf_synthesis_create(down_sampled ? 32 : 64);
        if (!sbr->synthesis[1]) return 20;
    }
    const int slots = sbr->num_time_slots_rate;
    const bool processed = frame_processed(sbr, post_seek);
    aacdlib_sbr_complex L[38][64];
    aacdlib_sbr_complex R[38][64];
    // rows 0 .. slots - 1 of L are written whole below, and so are those of R
    // by the stereo stage (or the copy), which is all the synthesis reads
    std::memset(L[slots], 0, sizeof(L[0]) * (38 - slots));
    process_channel(sbr, left, 0, processed, L, true);
    // the hybrid analysis looks six slots ahead into the next frame's low bands
    // (right after the frame's own slots, also for 30-slot frames)
    for (int l = 0; l < 6; ++l)
        for (int k = 0; k < 5; ++k) L[slots + l][k] = sbr->qmf_matrix[0][sbr->t_HFAdj + slots + l][k];
    if (sbr->ps)
        aacdlib_ps_decode(sbr->ps, L, R, slots);
    else
        std::memcpy(R, L, sizeof R);
    synthesise(sbr->synthesis[0], slots, L, left, down_sampled);
    synthesise(sbr->synthesis[1], slots, R, right, down_sampled);
    if (sbr->header_flag) sbr->post_seek = 0;
    if (processed) {
        if (save_previous(sbr, 0)) return 19;
    }
    save_matrix(sbr, 0);
    return 0;
}
