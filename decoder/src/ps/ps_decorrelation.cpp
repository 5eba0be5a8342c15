// Decorrelated signal: transient-ducked all-pass network on the low bands,
// pure delays above.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "../x86/ps_simd.h"
#include "ps_decoder.h"
#include "ps_tables.h"

namespace {

constexpr float link_gain[3] = {0.6514391f, 0.5647181f, 0.4895416f};
constexpr float link_q[3] = {0.43f, 0.75f, 0.347f};
// the longest pure delay (bands up to 34), the depth of delay_qmf
constexpr int long_delay = 14;

// exp(-j pi turns_of_pi)
void phasor(float turns_of_pi, float& re, float& im) {
    const double a = -std::numbers::pi * turns_of_pi;
    re = float(std::cos(a));
    im = float(std::sin(a));
}

// Fractional-delay and link rotations exp(-j pi q f) of band k at centre
// frequency f (in QMF bands); decay scales the link gains.
void set_band(aacdlib_ps_allpass_bands& c, int k, float f, float decay) {
    phasor(0.39f * f, c.phi_re[k], c.phi_im[k]);
    for (int m = 0; m < 3; ++m) {
        phasor(link_q[m] * f, c.link_re[m][k], c.link_im[m][k]);
        c.gain[m][k] = decay * link_gain[m];
    }
}

// Groups [g0, g1) of a layout hold these bands; each band takes its group's parameter band.
void map_bands(const uint8_t* border, const uint16_t* map, int g0, int g1, bool single, uint8_t* par) {
    for (int g = g0; g < g1; ++g) {
        const int b = map[g] & 0xFF;
        if (single)
            par[border[g]] = uint8_t(b);
        else
            for (int k = border[g]; k < border[g + 1]; ++k) par[k] = uint8_t(b);
    }
}

}  // namespace

void aacdlib_ps_decorrelation_init(aacdlib_ps_decoder* ps) {
    ps->link_delay[0] = 3;
    ps->link_delay[1] = 4;
    ps->link_delay[2] = 5;
    ps->nr_allpass_bands = 22;
    for (int k = 0; k < 64; ++k) ps->band_delay[k] = k < 35 ? long_delay : 1;
    ps->alpha_decay = 0.765928328037262f;
    ps->alpha_smooth = 0.25f;
    // the links' decay sets in above this QMF band, per layout
    const int decay_cutoff[2] = {3, 5};
    for (int l = 0; l < 2; ++l) {
        for (int k = 0; k <= ps->nr_allpass_bands; ++k) {
            const int over = decay_cutoff[l] - k;
            float decay = 1.0f;
            if (over < 0) decay = over <= -20 ? 0.0f : 1.0f + 0.05f * float(over);
            set_band(ps->qmf_allpass[l], k, float(k) + 0.5f, decay);
        }
    }
    for (int i = 0; i < 12; ++i) set_band(ps->sub_allpass[0], i, ps_tables::frequency_sub_20[i], 1.0f);
    for (int i = 0; i < 32; ++i) set_band(ps->sub_allpass[1], i, ps_tables::frequency_sub_34[i], 1.0f);
    map_bands(ps_tables::group_border_20, ps_tables::map_group2bk_20, 0, 10, true, ps->sub_par_band[0]);
    map_bands(ps_tables::group_border_20, ps_tables::map_group2bk_20, 10, 22, false, ps->qmf_par_band[0]);
    map_bands(ps_tables::group_border_34, ps_tables::map_group2bk_34, 0, 32, true, ps->sub_par_band[1]);
    map_bands(ps_tables::group_border_34, ps_tables::map_group2bk_34, 32, 50, false, ps->qmf_par_band[1]);
}

void aacdlib_ps_decorrelate(aacdlib_ps_decoder* ps, aacdlib_sbr_complex (*left)[64], aacdlib_sbr_complex (*right)[64],
                            aacdlib_ps_subbands& left_sub, aacdlib_ps_subbands& right_sub) {
    const int slots = ps->border[ps->frame_envelopes];
    const int nb = ps->nr_par_bands;
    const int layout = ps->use34 ? 1 : 0;
    const int qmf_lo = ps->group_border[ps->num_hybrid_groups];

    // energies per parameter band, summed in group order, then the ducking gains
    alignas(16) float ratio[32][36];
    for (int n = 0; n < slots; ++n) {
        alignas(16) float power[64];
        ps_simd::powers(&left[n][0].re, power, 64);
        alignas(16) float energy[36] = {};
        alignas(16) float sub_power[32];
        ps_simd::powers(&left_sub.s[n][0].re, sub_power, ps->use34 ? 32 : 12);
        for (int g = 0; g < ps->num_hybrid_groups; ++g) energy[ps->map_group2bk[g] & 0xFF] += sub_power[ps->group_border[g]];
        for (int g = ps->num_hybrid_groups; g < ps->num_groups; ++g) {
            const int k0 = ps->group_border[g], width = ps->group_border[g + 1] - k0;
            energy[ps->map_group2bk[g] & 0xFF] += width == 1 ? power[k0] : ps_simd::sum(power + k0, width);
        }
        ps_simd::transient(energy, ps->peak_decay_nrg, ps->smooth_peak_diff_nrg, ps->smooth_nrg, ratio[n],
                           ps->alpha_decay, ps->alpha_smooth, nb);
    }

    // all-pass bands: hybrid sub-bands (the 20-band layout has none at 4 and 5) and QMF bands
    int fi = ps->allpass_index;
    int li[3] = {ps->link_index[0], ps->link_index[1], ps->link_index[2]};
    const uint8_t* sub_par = ps->sub_par_band[layout];
    const uint8_t* qmf_par = ps->qmf_par_band[layout];
    const int first_delay_band = ps->nr_allpass_bands + 1;
    const int qmf_hi = std::min<int>(first_delay_band, ps->group_border[ps->num_groups]);
    // The QMF chains run in whole registers: the bands past the last all-pass
    // band have zero constants, so nothing reaches their links or output, and
    // the delays below overwrite that output.
    const int qmf_end = qmf_lo + ((qmf_hi - qmf_lo + 3) & ~3);
    for (int n = 0; n < slots; ++n) {
        alignas(16) float gain[32] = {};
        const int subs = ps->use34 ? 32 : 12;
        for (int k = 0; k < subs; ++k) gain[k] = ratio[n][sub_par[k]];
        const float* sub_in = &left_sub.s[n][0].re;
        float* sub_out = &right_sub.s[n][0].re;
        if (ps->use34) {
            ps_simd::allpass_bands(ps->sub_allpass[1], ps->sub_state, fi, li, sub_in, sub_out, gain, 0, 32, 32);
        } else {
            ps_simd::allpass_bands(ps->sub_allpass[0], ps->sub_state, fi, li, sub_in, sub_out, gain, 0, 4, 32);
            ps_simd::allpass_bands(ps->sub_allpass[0], ps->sub_state, fi, li, sub_in, sub_out, gain, 6, 12, 32);
        }
        for (int k = qmf_lo; k < qmf_hi; ++k) gain[k] = ratio[n][qmf_par[k]];
        for (int k = qmf_hi; k < qmf_end; ++k) gain[k] = 0.0f;
        if (qmf_lo < qmf_hi)
            ps_simd::allpass_bands(ps->qmf_allpass[layout], ps->qmf_state, fi, li, &left[n][0].re, &right[n][0].re,
                                   gain, qmf_lo, qmf_end, 32);
        fi ^= 1;
        for (int m = 0; m < 3; ++m)
            if (++li[m] >= ps->link_delay[m]) li[m] = 0;
    }
    ps->allpass_index = uint8_t(fi);
    for (int m = 0; m < 3; ++m) ps->link_index[m] = uint8_t(li[m]);

    // delayed bands, group by group (a group's bands share their gain)
    for (int g = ps->num_hybrid_groups; g < ps->num_groups; ++g) {
        const int b = ps->map_group2bk[g] & 0xFF;
        const int k_end = ps->group_border[g + 1];
        for (int k0 = std::max<int>(ps->group_border[g], first_delay_band); k0 < k_end;) {
            const int delay = ps->band_delay[k0];
            int k1 = k0 + 1;
            while (k1 < k_end && ps->band_delay[k1] == delay) ++k1;
            for (int n = 0; n < slots; ++n) {
                const aacdlib_ps_complex* src = n < delay ? ps->delay_qmf[long_delay - delay + n] : left[n - delay];
                ps_simd::scale(&src[k0].re, &right[n][k0].re, ratio[n][b], k1 - k0);
            }
            k0 = k1;
        }
    }
    for (int j = 0; j < long_delay; ++j)
        std::memcpy(&ps->delay_qmf[j][first_delay_band], &left[slots - long_delay + j][first_delay_band],
                    sizeof(aacdlib_ps_complex) * (64 - first_delay_band));
}
