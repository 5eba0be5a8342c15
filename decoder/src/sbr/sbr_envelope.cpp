// Envelope and noise-floor data: Huffman reading, delta decoding and
// dequantisation.
#include <aac_tables/aac_tables.h>

#include "sbr_internal.h"
#include "sbr_tables.h"

using aac_tables::sbr_codebook;

// Works in two passes. The first reads every envelope's raw values, the second turns the deltas
// into absolute indices, since a time delta needs the finished column before it. E[k][l] holds
// band k of envelope l. L_E, freq_res, df_env and the band tables must be set beforehand, and
// E_prev with freq_res_prev must still describe the previous frame.
void aacdlib_sbr_parse_envelope(aacdlib_bitreader* r, aacdlib_sbr_decoder* sbr, int ch) {
    // A FIXFIX frame with a single envelope uses the fine step whatever bs_amp_res says. This has
    // to be settled before the codebooks are picked, and the dequantisers read the same field
    // again later.
    sbr->amp_res[ch] = (sbr->frame_class[ch] == SBR_FIXFIX && sbr->L_E[ch] == 1) ? 0 : sbr->bs_amp_res;
    const bool balance = sbr->coupling && ch == 1;
    // Balance values are stored doubled, so a coded 6 becomes 12.
    const int s = balance ? 1 : 0;
    const bool fine = sbr->amp_res[ch] == 0;
    const sbr_codebook* t_book;
    const sbr_codebook* f_book;
    int start_bits;
    if (balance) {
        t_book = fine ? &aac_tables::sbr_huffman_t_env_bal_1_5dB : &aac_tables::sbr_huffman_t_env_bal_3_0dB;
        f_book = fine ? &aac_tables::sbr_huffman_f_env_bal_1_5dB : &aac_tables::sbr_huffman_f_env_bal_3_0dB;
        start_bits = fine ? 6 : 5;
    } else {
        t_book = fine ? &aac_tables::sbr_huffman_t_env_1_5dB : &aac_tables::sbr_huffman_t_env_3_0dB;
        f_book = fine ? &aac_tables::sbr_huffman_f_env_1_5dB : &aac_tables::sbr_huffman_f_env_3_0dB;
        start_bits = fine ? 7 : 6;
    }
    int16_t (*E)[5] = sbr->E[ch];
    for (int l = 0; l < sbr->L_E[ch]; ++l) {
        const int nb = sbr->n[sbr->freq_res[ch][l]];
        if (sbr->df_env[ch][l]) {
            // With time deltas even band 0 is a delta, so no start value is read. Multiplying
            // rather than shifting keeps negative deltas well defined.
            for (int k = 0; k < nb; ++k) E[k][l] = int16_t(aacdlib_sbr_huff_decode(r, *t_book) * (1 << s));
        } else {
            E[0][l] = int16_t(aacdlib_bits_get(r, uint32_t(start_bits)) << s);
            for (int k = 1; k < nb; ++k) E[k][l] = int16_t(aacdlib_sbr_huff_decode(r, *f_book) * (1 << s));
        }
    }
    // delta decoding
    for (int l = 0; l < sbr->L_E[ch]; ++l) {
        const int res = sbr->freq_res[ch][l];
        const int nb = sbr->n[res];
        if (!sbr->df_env[ch][l]) {
            // The clamp acts on each partial sum, and the next band builds on the clamped value: a
            // start of 3 with deltas -5 and +2 gives 3, 0, 2. The time branch has no clamp, so its
            // negative results reach the dequantisers, which turn them into zero energy.
            for (int k = 1; k < nb; ++k) {
                const int v = E[k][l] + E[k - 1][l];
                E[k][l] = int16_t(v < 0 ? 0 : v);
            }
            continue;
        }
        int16_t ref[64];
        int ref_res;
        if (l == 0) {
            for (int k = 0; k < 64; ++k) ref[k] = sbr->E_prev[ch][k];
            ref_res = sbr->freq_res_prev[ch];
        } else {
            // Column l - 1 is already absolute here because envelopes are resolved in rising
            // order.
            for (int k = 0; k < 64; ++k) ref[k] = E[k][l - 1];
            ref_res = sbr->freq_res[ch][l - 1];
        }
        if (ref_res == res) {
            for (int k = 0; k < nb; ++k) E[k][l] = int16_t(E[k][l] + ref[k]);
        } else if (res == 0) {
            // Going from high to low resolution, a low band takes the reference of the high band
            // that starts on the same channel. With high edges 10, 12, 14, 17 and low edges 10,
            // 12, 17, low band 1 adds ref[1].
            for (int k = 0; k < nb; ++k)
                for (int i = 0; i < sbr->N_high; ++i)
                    if (sbr->f_table_res[1][i] == sbr->f_table_res[0][k]) E[k][l] = int16_t(E[k][l] + ref[i]);
        } else {
            // Going from low to high resolution, each high band takes the reference of the low
            // band that contains its first channel. With the same edges, the high bands at 12 and
            // 14 both add ref[1].
            for (int k = 0; k < nb; ++k)
                for (int i = 0; i < sbr->N_low; ++i)
                    if (sbr->f_table_res[0][i] <= sbr->f_table_res[1][k] &&
                        sbr->f_table_res[1][k] < sbr->f_table_res[0][i + 1])
                        E[k][l] = int16_t(E[k][l] + ref[i]);
        }
    }
}

// Uses the same two passes as the envelopes, but N_Q is the same for both noise floors, so time
// deltas need no mapping between resolutions.
void aacdlib_sbr_parse_noise(aacdlib_bitreader* r, aacdlib_sbr_decoder* sbr, int ch) {
    const bool balance = sbr->coupling && ch == 1;
    const int s = balance ? 1 : 0;
    const sbr_codebook& t_book = balance ? aac_tables::sbr_huffman_t_noise_bal_3_0dB : aac_tables::sbr_huffman_t_noise_3_0dB;
    // Frequency deltas of the noise floor share the 3 dB envelope codebooks; only its time deltas
    // have books of their own.
    const sbr_codebook& f_book = balance ? aac_tables::sbr_huffman_f_env_bal_3_0dB : aac_tables::sbr_huffman_f_env_3_0dB;
    int32_t (*Q)[2] = sbr->Q[ch];
    const int nq = sbr->N_Q;
    for (int l = 0; l < sbr->L_Q[ch]; ++l) {
        if (sbr->df_noise[ch][l]) {
            for (int k = 0; k < nq; ++k) Q[k][l] = aacdlib_sbr_huff_decode(r, t_book) * (1 << s);
        } else {
            Q[0][l] = int32_t(aacdlib_bits_get(r, 5) << s);
            for (int k = 1; k < nq; ++k) Q[k][l] = aacdlib_sbr_huff_decode(r, f_book) * (1 << s);
        }
    }
    for (int l = 0; l < sbr->L_Q[ch]; ++l) {
        if (!sbr->df_noise[ch][l]) {
            for (int k = 1; k < nq; ++k) Q[k][l] += Q[k - 1][l];
        } else if (l == 0) {
            for (int k = 0; k < nq; ++k) Q[k][0] += sbr->Q_prev[ch][k];
        } else {
            for (int k = 0; k < nq; ++k) Q[k][l] += Q[k][l - 1];
        }
    }
}

void aacdlib_sbr_dequantise(aacdlib_sbr_decoder* sbr, int ch) {
    // Under coupling channel 1 holds balance values that mean nothing alone, so both channels are
    // left to aacdlib_sbr_dequantise_coupled.
    if (sbr->coupling) return;
    const sbr_tables::dequant& d = sbr_tables::dequant_tables();
    const bool fine = sbr->amp_res[ch] == 0;
    for (int l = 0; l < sbr->L_E[ch]; ++l) {
        const int nb = sbr->n[sbr->freq_res[ch][l]];
        for (int k = 0; k < nb; ++k) {
            const int v = sbr->E[ch][k][l];
            // In fine resolution an index counts half table steps: 7 reads entry 3 and the odd
            // remainder multiplies it by the square root of two. A negative value stays negative
            // after the shift and fails the range test.
            const int e = fine ? (v >> 1) : v;
            float out = 0.0f;
            if (e >= 0 && e < 64) {
                out = d.envelope_power[e];
                if (fine && (v & 1)) out *= 1.4142135f;
            }
            sbr->E_orig[ch][k][l] = out;
        }
    }
    for (int l = 0; l < sbr->L_Q[ch]; ++l)
        for (int k = 0; k < sbr->N_Q; ++k) {
            const int q = sbr->Q[ch][k][l];
            const bool ok = q >= 0 && q <= 30;
            sbr->Q_div[ch][k][l] = ok ? d.noise_div[q] : 0.0f;
            sbr->Q_div2[ch][k][l] = ok ? d.noise_div2[q] : 0.0f;
        }
}

// Channel 0 carries the level and channel 1 the balance. The loops follow the grid of channel 0
// for both, so the two channels must share envelopes, resolutions and noise floors.
void aacdlib_sbr_dequantise_coupled(aacdlib_sbr_decoder* sbr) {
    const sbr_tables::dequant& d = sbr_tables::dequant_tables();
    const bool fine0 = sbr->amp_res[0] == 0, fine1 = sbr->amp_res[1] == 0;
    for (int l = 0; l < sbr->L_E[0]; ++l) {
        const int nb = sbr->n[sbr->freq_res[0][l]];
        for (int k = 0; k < nb; ++k) {
            const int v0 = sbr->E[0][k][l];
            const int e0 = (fine0 ? (v0 >> 1) : v0) + 1;
            const int v1 = sbr->E[1][k][l];
            const int e1 = fine1 ? (v1 >> 1) : v1;
            if (e0 < 0 || e0 > 63 || e1 < 0 || e1 > 24) {
                sbr->E_orig[0][k][l] = sbr->E_orig[1][k][l] = 0.0f;
                continue;
            }
            float t = d.envelope_power[e0];
            if (fine0 && (v0 & 1)) t *= 1.4142135f;
            sbr->E_orig[0][k][l] = t * d.pan[e1];
            // The mirrored index splits one level between the channels. At e1 = 12 both read
            // pan[12] and get equal energy.
            sbr->E_orig[1][k][l] = t * d.pan[24 - e1];
        }
    }
    for (int l = 0; l < sbr->L_Q[0]; ++l)
        for (int k = 0; k < sbr->N_Q; ++k) {
            const int q = sbr->Q[0][k][l];
            const int p = sbr->Q[1][k][l];
            if (q < 0 || q > 30 || p < 0 || p > 24) {
                sbr->Q_div[0][k][l] = sbr->Q_div[1][k][l] = 0.0f;
                sbr->Q_div2[0][k][l] = sbr->Q_div2[1][k][l] = 0.0f;
                continue;
            }
            // Halving undoes the doubling of balance values in the parser, so p from 0 to 24
            // selects column 0 to 12.
            const int j = p >> 1;
            sbr->Q_div[0][k][l] = d.coupled_left[q][j];
            sbr->Q_div[1][k][l] = d.coupled_right[q][j];
            sbr->Q_div2[0][k][l] = d.coupled2_left[q][j];
            sbr->Q_div2[1][k][l] = d.coupled2_right[q][j];
        }
}
