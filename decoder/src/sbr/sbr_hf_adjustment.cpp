// High-frequency adjustment: envelope estimation, limited gains with boost,
// noise floor and sinusoids, time smoothing.
#include <aac_tables/aac_tables.h>

#include <array>
#include <cmath>
#include <cstring>

#include "../x86/sbr_simd.h"
#include "sbr_internal.h"
#include "sbr_tables.h"

namespace {

// Keeps the energy quotients in calc_gains finite when a limiter band is silent.
constexpr float EPS = 1e-12f;

// Returns the envelope in which the transient starts, or -1 for none. In the default case a
// pointer of 1 gives L_E, just past the last envelope, so no envelope of this frame matches.
int transient_envelope(const aacdlib_sbr_decoder* sbr, int ch) {
    const int p = sbr->pointer[ch];
    switch (sbr->frame_class[ch]) {
    case SBR_FIXFIX: return -1;
    case SBR_VARFIX: return p > 1 ? p - 1 : -1;
    default: return p == 0 ? -1 : sbr->L_E[ch] + 1 - p;
    }
}

// Stores the mean energy of the generated high band per envelope, with channels counted from kx.
// With bs_interpol_freq each channel has its own mean; otherwise all channels of an envelope band
// share one. Rows of X are offset by t_HFAdj.
void estimate_envelope(aacdlib_sbr_decoder* sbr, const aacdlib_sbr_complex (*X)[64], int ch) {
    const int kx = sbr->kx, M = sbr->M, o = sbr->t_HFAdj;
    for (int l = 0; l < sbr->L_E[ch]; ++l) {
        const int lo = sbr->t_E[ch][l] + o, hi = sbr->t_E[ch][l + 1] + o;
        int span = hi - lo;
        if (span == 0) span = 1;
        if (sbr->bs_interpol_freq) {
            // four bands at a time down the envelope's rows
            using namespace sbr_simd;
            const float inv = 1.0f / float(span);
            int m = 0;
            for (; m + 4 <= M; m += 4) {
                v4 acc = splat(0.0f);
                for (int i = lo; i < hi; ++i) {
                    // Reads four complex samples as eight floats, so real and imaginary parts must
                    // alternate without gaps.
                    const float* row = &X[i][kx + m].re;
                    const v4 a = load(row), b = load(row + 4);
                    const v4 sa = a * a, sb = b * b;
                    // Pairs each squared real part with its squared imaginary part, so every lane
                    // of acc collects the energy of one channel.
                    acc = acc + (evens(sa, sb) + odds(sa, sb));
                }
                float e[4];
                store(e, acc);
                for (int j = 0; j < 4; ++j) sbr->E_curr[ch][m + j][l] = e[j] * inv;
            }
            // Handles the up to three channels left when M is not a multiple of four.
            for (; m < M; ++m) {
                float acc = 0;
                for (int i = lo; i < hi; ++i) {
                    const aacdlib_sbr_complex x = X[i][kx + m];
                    acc += x.re * x.re + x.im * x.im;
                }
                sbr->E_curr[ch][m][l] = acc * inv;
            }
        } else {
            const int res = sbr->freq_res[ch][l];
            const uint8_t* table = sbr->f_table_res[res];
            for (int b = 0; b < sbr->n[res]; ++b) {
                const int kl = table[b], kh = table[b + 1];
                float s = 0;
                for (int i = lo; i < hi; ++i)
                    for (int j = kl; j < kh; ++j) s += X[i][j].re * X[i][j].re + X[i][j].im * X[i][j].im;
                // The mean runs over both rows and channels, and every channel of the band
                // receives the same value.
                int div = span * (kh - kl);
                if (div == 0) div = 1;
                for (int k = kl; k < kh; ++k) sbr->E_curr[ch][k - kx][l] = s / float(div);
            }
        }
    }
}

// A sinusoid sounds from the transient envelope onwards, or right from the first envelope if the
// previous frame already had it. With l_A at -1 it is active in every envelope.
bool harmonic_active(const aacdlib_sbr_decoder* sbr, int ch, int l, int l_A, int b) {
    return l >= l_A || (sbr->add_harmonic_prev[ch][b] && sbr->add_harmonic_flag_prev[ch]);
}

// Tells whether an envelope band contains an active sinusoid. Flags exist per high band, so a low
// band checks the high bands it covers: with five high bands, low band 0 covers band 0, band 1
// covers 1 and 2, and band 2 covers 3 and 4.
int sinusoid_mapped(const aacdlib_sbr_decoder* sbr, int ch, int l, int l_A, int band) {
    if (sbr->freq_res[ch][l]) return harmonic_active(sbr, ch, l, l_A, band) ? sbr->add_harmonic[ch][band] : 0;
    const int n_high = sbr->N_high;
    const bool odd = n_high & 1;
    int first, count;
    if (band == 0) {
        first = 0;
        count = odd ? 1 : 2;
    } else {
        first = 2 * band - (odd ? 1 : 0);
        count = 2;
    }
    for (int b = first; b < first + count && b < n_high; ++b)
        if (sbr->add_harmonic[ch][b] && harmonic_active(sbr, ch, l, l_A, b)) return 1;
    return 0;
}

// Amplitudes per envelope and per channel counted from kx. The 49 columns match the limit on M
// that derived_tables enforces.
struct gain_rows {
    float gain[5][49];
    float noise[5][49];
    float sine[5][49];
};

// Works on energies, one limiter band at a time: it finds the largest allowed gain, computes and
// limits each channel, then boosts the band to make up for what limiting took away. Square roots
// at the end turn energies into amplitudes. Needs E_curr from estimate_envelope and the
// dequantised envelope and noise data.
void calc_gains(aacdlib_sbr_decoder* sbr, int ch, int l_A, gain_rows& g) {
    const int kx = sbr->kx;
    const uint8_t* high = sbr->f_table_res[1];
    const int lim = sbr->bs_limiter_bands;
    const float limiter_gain = sbr_tables::limiter_gains[sbr->bs_limiter_gains & 3];
    int t = 0;
    for (int l = 0; l < sbr->L_E[ch]; ++l) {
        // Delta is 0 in envelopes that get no noise in assemble. Without a sinusoid the signal
        // then keeps its full target energy instead of giving up the noise share.
        const int delta = (l == l_A || l == sbr->prev_env_short[ch]) ? 0 : 1;
        // Moves on to the next noise floor once the envelope ends beyond the current one; noise
        // borders are taken from envelope borders, so no envelope straddles two floors.
        if (t + 1 < sbr->L_Q[ch] && sbr->t_E[ch][l + 1] > sbr->t_Q[ch][t + 1]) ++t;
        const int res = sbr->freq_res[ch][l];
        const uint8_t* table = sbr->f_table_res[res];
        const int nb = sbr->n[res];
        // These cursors only move upwards and carry over from one limiter band to the next, since
        // channels are visited in rising order.
        int noise_band = 0, res_band = 0, res_band2 = 0, hi_band = 0;
        int S = sinusoid_mapped(sbr, ch, l, l_A, 0);
        for (int k = 0; k < sbr->N_L[lim]; ++k) {
            const int ml = sbr->f_table_lim[lim][k], mh = sbr->f_table_lim[lim][k + 1];
            float acc1 = 0, acc2 = 0;
            for (int m = ml; m < mh; ++m) {
                while (res_band + 1 < nb && m + kx >= table[res_band + 1]) ++res_band;
                acc1 += sbr->E_orig[ch][res_band][l];
                acc2 += sbr->E_curr[ch][m][l];
            }
            // The limit is the average gain the whole limiter band needs, scaled by the chosen
            // limiter setting, with a cap for nearly silent input.
            float gmax = (EPS + acc1) / (EPS + acc2) * limiter_gain;
            if (gmax > 1e10f) gmax = 1e10f;
            float glim[64], qlim[64], sm[64];
            float den = 0;
            for (int m = ml; m < mh; ++m) {
                const int band = m + kx;
                while (noise_band + 1 < sbr->N_Q && band >= sbr->f_table_noise[noise_band + 1]) ++noise_band;
                while (res_band2 + 1 < nb && band >= table[res_band2 + 1]) {
                    ++res_band2;
                    S = sinusoid_mapped(sbr, ch, l, l_A, res_band2);
                }
                while (hi_band + 1 < sbr->N_high && band >= high[hi_band + 1]) ++hi_band;
                int s = 0;
                // The sinusoid sits on the middle channel of its high band: edges 20 and 23 give
                // channel 21. s marks that one channel, while S covers the whole envelope band.
                if (harmonic_active(sbr, ch, l, l_A, hi_band) && band == ((high[hi_band + 1] + high[hi_band]) >> 1))
                    s = sbr->add_harmonic[ch][hi_band];
                const float e = sbr->E_orig[ch][res_band2][l];
                const float qd = sbr->Q_div[ch][noise_band][t];
                const float qd2 = sbr->Q_div2[ch][noise_band][t];
                const float ecurr = sbr->E_curr[ch][m][l];
                const float qm = e * qd2;
                float smv = 0;
                if (s) {
                    smv = e * qd;
                    den += smv;
                }
                // Adding 1 keeps the division defined when the channel is silent.
                float gv = e / (1 + ecurr);
                if (S == 0 && delta == 1)
                    gv *= qd;
                else if (S == 1)
                    gv *= qd2;
                float gl, ql;
                if (gv < gmax) {
                    gl = gv;
                    ql = qm;
                } else {
                    gl = gmax;
                    // Noise is cut by the same factor as the signal, so their ratio survives: a
                    // gain of 8 limited to 2 also quarters the noise energy.
                    ql = qm * gmax / gv;
                }
                den += ecurr * gl;
                // A channel carrying a sinusoid gets no noise, nor does the transient envelope, so
                // neither counts noise towards the output energy.
                if (s == 0 && l != l_A) den += ql;
                glim[m] = gl;
                qlim[m] = ql;
                sm[m] = smv;
            }
            float boost = (acc1 + EPS) / (den + EPS);
            // The cap of about 2.51 in energy limits the rise in amplitude to about 1.58.
            if (boost > 2.51188643f) boost = 2.51188643f;
            for (int m = ml; m < mh; ++m) {
                g.gain[l][m] = std::sqrt(glim[m] * boost);
                g.noise[l][m] = std::sqrt(qlim[m] * boost);
                g.sine[l][m] = sm[m] != 0 ? std::sqrt(sm[m] * boost) : 0.0f;
            }
        }
    }
}

// Applies gains, noise and sinusoids to X in place, slot by slot. Noise position, sinusoid phase
// and history index continue from the previous frame and are saved at the end, so calls must
// follow frame order for each channel.
void assemble(aacdlib_sbr_decoder* sbr, aacdlib_sbr_complex (*X)[64], int ch, int l_A, const gain_rows& g) {
    const int kx = sbr->kx, M = sbr->M, o = sbr->t_HFAdj;
    int noise_index = sbr->reset ? 0 : sbr->noise_index_prev[ch];
    int phase = sbr->phase_index_prev[ch];
    int hist = sbr->history_index[ch];
    float** gh = sbr->gain_history[ch];
    float** nh = sbr->noise_history[ch];
    if (sbr->reset) {
        // After a reset the history belongs to another band layout. Filling rows 0 to 3 with the
        // first envelope's values and writing next to row 4 makes the first smoothed slot see a
        // steady past.
        for (int r = 0; r < 4; ++r) {
            std::memcpy(gh[r], g.gain[0], sizeof(float) * M);
            std::memcpy(nh[r], g.noise[0], sizeof(float) * M);
        }
        hist = 4;
    }
    // the noise table with its first 64 entries repeated at the end, so the
    // M entries of a slot are contiguous wherever they start
    static const auto V = [] {
        std::array<float, 2 * (512 + 64)> v{};
        for (int i = 0; i < 512 + 64; ++i) {
            v[2 * i] = float(aac_tables::sbr_noise_table[i & 511][0]);
            v[2 * i + 1] = float(aac_tables::sbr_noise_table[i & 511][1]);
        }
        return v;
    }();
    using namespace sbr_simd;
    for (int l = 0; l < sbr->L_E[ch]; ++l) {
        const bool noise_free = l == l_A || l == sbr->prev_env_short[ch];
        const bool smooth = sbr->bs_smoothing_mode == 0 && !noise_free;
        const float* sine = g.sine[l];
        // gains, noise gains (none beside a sinusoid or in a noise-free
        // envelope) and sinusoid levels, each twice, like the samples; built
        // once for the envelope unless smoothing changes them every slot
        float G2[128], Q2[128], S2[128];
        // Doubling each value lets one vector multiply scale the real and imaginary parts alike.
        auto interleave = [&](const float* gf, const float* qf) {
            for (int m = 0; m < M; ++m) {
                const float q = (sine[m] != 0 || noise_free) ? 0.0f : qf[m];
                G2[2 * m] = G2[2 * m + 1] = gf[m];
                Q2[2 * m] = Q2[2 * m + 1] = q;
                S2[2 * m] = S2[2 * m + 1] = sine[m];
            }
        };
        if (!smooth) interleave(g.gain[l], g.noise[l]);
        const int end = sbr->t_E[ch][l + 1];
        for (int i = sbr->t_E[ch][l]; i < end; ++i) {
            float* gh_out = gh[hist];
            float* nh_out = nh[hist];
            if (smooth) {
                const float* gf = g.gain[l];
                const float* qf = g.noise[l];
                const float* h = sbr_tables::h_smooth;
                // The history is a ring of five rows, and hist is the one being written. The rows
                // after it run from oldest to newest: for hist = 2 they are 3, 4, 0, 1, so h[0]
                // weights the oldest slot and h[4] the current one.
                const float *g0 = gh[(hist + 1) % 5], *g1 = gh[(hist + 2) % 5], *g2 = gh[(hist + 3) % 5],
                            *g3 = gh[(hist + 4) % 5];
                const float *q0 = nh[(hist + 1) % 5], *q1 = nh[(hist + 2) % 5], *q2 = nh[(hist + 3) % 5],
                            *q3 = nh[(hist + 4) % 5];
                float g_smooth[64], q_smooth[64];
                for (int m = 0; m < M; ++m) {
                    const float g4 = gf[m], q4 = qf[m];
                    // The history keeps the unsmoothed values; storing smoothed ones would filter
                    // them again in later slots.
                    gh_out[m] = g4;
                    nh_out[m] = q4;
                    g_smooth[m] = h[0] * g0[m] + h[1] * g1[m] + h[2] * g2[m] + h[3] * g3[m] + h[4] * g4;
                    q_smooth[m] = h[0] * q0[m] + h[1] * q1[m] + h[2] * q2[m] + h[3] * q3[m] + h[4] * q4;
                }
                interleave(g_smooth, q_smooth);
            } else if (i + 4 >= end) {
                // Only smoothing reads the history, and only the four slots
                // before its own: unless this envelope smooths, no slot reads
                // an entry older than the envelope's last four.
                int m = 0;
                for (; m + 4 <= M; m += 4) {
                    store(gh_out + m, load(g.gain[l] + m));
                    store(nh_out + m, load(g.noise[l] + m));
                }
                for (; m < M; ++m) {
                    gh_out[m] = g.gain[l][m];
                    nh_out[m] = g.noise[l][m];
                }
            }
            // The start is at most entry 511 and M at most 49, so reads stay inside the 576
            // entries.
            const float* noise = V.data() + 2 * ((noise_index + 1) & 511);
            float* row = &X[i + o][kx].re;
            // the sinusoid's imaginary part alternates in sign with the band
            const float phase_re = sbr_tables::phase_re[phase];
            const float phase_im[2] = {sbr_tables::phase_im[phase], -sbr_tables::phase_im[phase]};
            // One vector covers two channels, and each step moves by two, so the sign pattern set
            // by the parity of kx holds for the whole row.
            const float pattern[4] = {phase_re, phase_im[kx & 1], phase_re, phase_im[(kx + 1) & 1]};
            const v4 phase_v = load(pattern);
            int f = 0;
            for (; f + 4 <= 2 * M; f += 4)
                store(row + f, (load(G2 + f) * load(row + f) + load(Q2 + f) * load(noise + f)) +
                                   load(S2 + f) * phase_v);
            // An odd M leaves one channel, whose sign follows from its own offset f / 2.
            if (f < 2 * M) {
                float re = G2[f] * row[f] + Q2[f] * noise[f];
                float im = G2[f] * row[f + 1] + Q2[f] * noise[f + 1];
                re += S2[f] * phase_re;
                im += S2[f] * phase_im[(kx + f / 2) & 1];
                row[f] = re;
                row[f + 1] = im;
            }
            // Noise advances by M entries per slot and wraps at 512: 500 plus 40 continues at 28.
            noise_index = (noise_index + M) & 511;
            phase = (phase + 1) & 3;
            hist = (hist + 1) % 5;
        }
    }
    sbr->history_index[ch] = uint8_t(hist);
    sbr->noise_index_prev[ch] = uint16_t(noise_index);
    sbr->phase_index_prev[ch] = uint8_t(phase);
}

}  // namespace

// The order matters: the envelope is measured before assemble overwrites the same samples, and the
// gains depend on both that measurement and l_A.
uint8_t aacdlib_sbr_hf_adjust(aacdlib_sbr_decoder* sbr, aacdlib_sbr_complex (*X)[64], int ch) {
    int l_A = transient_envelope(sbr, ch);
    sbr->l_A[ch] = int8_t(l_A);
    estimate_envelope(sbr, X, ch);
    gain_rows g;
    // Channels and envelopes that calc_gains does not reach keep zero gain, noise and sinusoid
    // level.
    std::memset(&g, 0, sizeof g);
    calc_gains(sbr, ch, l_A, g);
    assemble(sbr, X, ch, l_A, g);
    return 0;
}
