// Decorrelated signal: transient-ducked all-pass network on the low bands,
// pure delays above.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "ps_decoder.h"
#include "ps_tables.h"

namespace {

constexpr float link_gain[3] = {0.6514391f, 0.5647181f, 0.4895416f};
constexpr float link_q[3] = {0.43f, 0.75f, 0.347f};

struct cplx {
    float re, im;
};

inline cplx mul(cplx a, cplx b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

cplx phasor(float turns_of_pi) {
    const double a = -std::numbers::pi * turns_of_pi;
    return {float(std::cos(a)), float(std::sin(a))};
}

// Fractional-delay and link rotations of one band: exp(-j pi q f).
struct rotations {
    cplx phi;
    cplx link[3];
};

rotations rotations_for(float f) {
    rotations r;
    r.phi = phasor(0.39f * f);
    for (int m = 0; m < 3; ++m) r.link[m] = phasor(link_q[m] * f);
    return r;
}

// Computed once: QMF bands 0-63, then the 12 hybrid sub-bands of the 20-band
// layout, then the 32 of the 34-band layout.
const rotations& band_rotations(int index) {
    static const auto table = [] {
        std::array<rotations, 64 + 12 + 32> t{};
        for (int k = 0; k < 64; ++k) t[k] = rotations_for(float(k) + 0.5f);
        for (int i = 0; i < 12; ++i) t[64 + i] = rotations_for(ps_tables::frequency_sub_20[i]);
        for (int i = 0; i < 32; ++i) t[76 + i] = rotations_for(ps_tables::frequency_sub_34[i]);
        return t;
    }();
    return table[index];
}

// All-pass chain of one band over the frame's slots.
void allpass(const aacdlib_ps_decoder* ps, const rotations& rot, float decay, aacdlib_ps_complex* fract,
             int fract_stride, aacdlib_ps_complex* links[3], int link_stride, const aacdlib_ps_complex* in,
             int in_stride, aacdlib_ps_complex* out, int out_stride, const float* ratio, int slots) {
    const cplx phi = rot.phi;
    const cplx* c = rot.link;
    float g[3];
    for (int m = 0; m < 3; ++m) g[m] = decay * link_gain[m];
    int fi = ps->allpass_index;
    int li[3] = {ps->link_index[0], ps->link_index[1], ps->link_index[2]};
    const int delay[3] = {ps->link_delay[0], ps->link_delay[1], ps->link_delay[2]};
    for (int n = 0; n < slots; ++n) {
        aacdlib_ps_complex* slot = fract + fi * fract_stride;
        const cplx delayed = {slot->re, slot->im};
        const aacdlib_ps_complex x = in[n * in_stride];
        *slot = x;
        cplx r = mul(delayed, phi);
        for (int m = 0; m < 3; ++m) {
            aacdlib_ps_complex* w = links[m] + li[m] * link_stride;
            const cplx t = {w->re * c[m].re - w->im * c[m].im - g[m] * r.re,
                            w->re * c[m].im + w->im * c[m].re - g[m] * r.im};
            *w = {r.re + g[m] * t.re, r.im + g[m] * t.im};
            r = t;
            if (++li[m] >= delay[m]) li[m] = 0;
        }
        fi ^= 1;
        out[n * out_stride] = {r.re * ratio[n], r.im * ratio[n]};
    }
}

// The QMF bands' rotations as arrays over the band, for allpass_qmf.
struct qmf_rotations {
    float phi_re[64], phi_im[64], c_re[3][64], c_im[3][64];
    qmf_rotations() {
        for (int k = 0; k < 64; ++k) {
            const rotations& r = band_rotations(k);
            phi_re[k] = r.phi.re;
            phi_im[k] = r.phi.im;
            for (int m = 0; m < 3; ++m) {
                c_re[m][k] = r.link[m].re;
                c_im[m][k] = r.link[m].im;
            }
        }
    }
};

// The all-pass chains of QMF bands lo .. hi-1 together: the bands share their
// delay-line positions, so the band loop is innermost and vectorises. Same
// arithmetic per band as allpass().
void allpass_qmf(aacdlib_ps_decoder* ps, int lo, int hi, const float (*ratio)[32], const uint8_t* band_of,
                 const aacdlib_sbr_complex (*left)[64], aacdlib_sbr_complex (*right)[64], int slots) {
    static const qmf_rotations rot;
    float g[3][64];
    for (int sb = lo; sb < hi; ++sb) {
        const int over = ps->decay_cutoff - sb;
        float decay = 1.0f;
        if (over < 0) decay = over <= -20 ? 0.0f : 1.0f + 0.05f * float(over);
        for (int m = 0; m < 3; ++m) g[m][sb] = decay * link_gain[m];
    }
    int fi = ps->allpass_index;
    int li[3] = {ps->link_index[0], ps->link_index[1], ps->link_index[2]};
    const int delay[3] = {ps->link_delay[0], ps->link_delay[1], ps->link_delay[2]};
    for (int n = 0; n < slots; ++n) {
        float rs[64];
        for (int sb = lo; sb < hi; ++sb) rs[sb] = ratio[band_of[sb]][n];
        aacdlib_ps_complex* __restrict slot = ps->delay_qmf[fi];
        aacdlib_ps_complex* __restrict w0 = ps->link_qmf[0][li[0]];
        aacdlib_ps_complex* __restrict w1 = ps->link_qmf[1][li[1]];
        aacdlib_ps_complex* __restrict w2 = ps->link_qmf[2][li[2]];
        const aacdlib_sbr_complex* __restrict in = left[n];
        aacdlib_sbr_complex* __restrict out = right[n];
        for (int sb = lo; sb < hi; ++sb) {
            const float d_re = slot[sb].re, d_im = slot[sb].im;
            slot[sb] = {in[sb].re, in[sb].im};
            float r_re = d_re * rot.phi_re[sb] - d_im * rot.phi_im[sb];
            float r_im = d_re * rot.phi_im[sb] + d_im * rot.phi_re[sb];
            aacdlib_ps_complex* const w[3] = {w0 + sb, w1 + sb, w2 + sb};
            for (int m = 0; m < 3; ++m) {
                const float cr = rot.c_re[m][sb], ci = rot.c_im[m][sb], gm = g[m][sb];
                const float t_re = w[m]->re * cr - w[m]->im * ci - gm * r_re;
                const float t_im = w[m]->re * ci + w[m]->im * cr - gm * r_im;
                *w[m] = {r_re + gm * t_re, r_im + gm * t_im};
                r_re = t_re;
                r_im = t_im;
            }
            out[sb] = {r_re * rs[sb], r_im * rs[sb]};
        }
        fi ^= 1;
        for (int m = 0; m < 3; ++m)
            if (++li[m] >= delay[m]) li[m] = 0;
    }
}

}  // namespace

void aacdlib_ps_decorrelate(aacdlib_ps_decoder* ps, aacdlib_sbr_complex (*left)[64], aacdlib_sbr_complex (*right)[64],
                            aacdlib_ps_subbands& left_sub, aacdlib_ps_subbands& right_sub) {
    const int slots = ps->border[ps->frame_envelopes];
    const int nb = ps->nr_par_bands;
    float energy[32][34];
    std::memset(energy, 0, sizeof energy);
    for (int g = 0; g < ps->num_groups; ++g) {
        const int b = ps->map_group2bk[g] & 0xFF;
        for (int n = 0; n < slots; ++n) {
            if (g < ps->num_hybrid_groups) {
                const aacdlib_ps_complex v = left_sub.s[n][ps->group_border[g]];
                energy[n][b] += v.re * v.re + v.im * v.im;
            } else {
                for (int k = ps->group_border[g]; k < ps->group_border[g + 1]; ++k)
                    energy[n][b] += left[n][k].re * left[n][k].re + left[n][k].im * left[n][k].im;
            }
        }
    }
    float ratio[34][32];
    for (int b = 0; b < nb; ++b)
        for (int n = 0; n < slots; ++n) {
            const float e = energy[n][b];
            float& peak = ps->peak_decay_nrg[b];
            float& diff = ps->smooth_peak_diff_nrg[b];
            float& smooth = ps->smooth_nrg[b];
            peak = peak * ps->alpha_decay > e ? peak * ps->alpha_decay : e;
            diff += (peak - e - diff) * ps->alpha_smooth;
            smooth += (e - smooth) * ps->alpha_smooth;
            ratio[b][n] = 1.5f * diff <= smooth ? 1.0f : smooth / (1.5f * diff);
        }

    uint8_t band_of[64] = {};
    for (int g = 0; g < ps->num_groups; ++g) {
        const int b = ps->map_group2bk[g] & 0xFF;
        if (g < ps->num_hybrid_groups) {
            const int sb = ps->group_border[g];
            aacdlib_ps_complex* links[3] = {&ps->link_sub[0][0][sb], &ps->link_sub[1][0][sb], &ps->link_sub[2][0][sb]};
            allpass(ps, band_rotations((ps->use34 ? 76 : 64) + sb), 1.0f, &ps->delay_sub[0][sb], 32, links,
                    32, &left_sub.s[0][sb], 32, &right_sub.s[0][sb], 32, ratio[b], slots);
            continue;
        }
        for (int sb = ps->group_border[g]; sb < ps->group_border[g + 1]; ++sb) {
            band_of[sb] = uint8_t(b);
            if (sb > ps->nr_allpass_bands) {
                const int D = ps->band_delay[sb];
                int idx = ps->band_delay_index[sb];
                for (int n = 0; n < slots; ++n) {
                    const aacdlib_ps_complex d = ps->delay_qmf[idx][sb];
                    ps->delay_qmf[idx][sb] = {left[n][sb].re, left[n][sb].im};
                    right[n][sb] = {d.re * ratio[b][n], d.im * ratio[b][n]};
                    if (++idx >= D) idx = 0;
                }
                ps->band_delay_index[sb] = uint8_t(idx);
            }
        }
    }
    // QMF groups cover their bands in rising order from the first one up
    const int lo = ps->group_border[ps->num_hybrid_groups];
    const int hi = std::min<int>(ps->nr_allpass_bands + 1, ps->group_border[ps->num_groups]);
    if (lo < hi) allpass_qmf(ps, lo, hi, ratio, band_of, left, right, slots);
    ps->allpass_index = uint8_t((ps->allpass_index + slots) & 1);
    for (int m = 0; m < 3; ++m) ps->link_index[m] = uint8_t((ps->link_index[m] + slots) % ps->link_delay[m]);
}
