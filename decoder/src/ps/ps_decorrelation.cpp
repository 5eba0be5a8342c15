// Decorrelated signal: transient-ducked all-pass network on the low bands,
// pure delays above.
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
                continue;
            }
            const int over = ps->decay_cutoff - sb;
            float decay = 1.0f;
            if (over < 0) decay = over <= -20 ? 0.0f : 1.0f + 0.05f * float(over);
            aacdlib_ps_complex* links[3] = {&ps->link_qmf[0][0][sb], &ps->link_qmf[1][0][sb], &ps->link_qmf[2][0][sb]};
            allpass(ps, band_rotations(sb), decay, &ps->delay_qmf[0][sb], 64,
                    links, 64, &left[0][sb], 64,
                    &right[0][sb], 64, ratio[b], slots);
        }
    }
    ps->allpass_index = uint8_t((ps->allpass_index + slots) & 1);
    for (int m = 0; m < 3; ++m) ps->link_index[m] = uint8_t((ps->link_index[m] + slots) % ps->link_delay[m]);
}
