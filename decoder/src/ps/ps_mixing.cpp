// Mixing of mono and decorrelated signals into left and right with the
// IID/ICC rotation matrices and optional IPD/OPD phases.
#include <cmath>
#include <numbers>

#include "../x86/ps_simd.h"
#include "ps_decoder.h"
#include "ps_tables.h"

namespace {

// One band's rotation for one envelope. compute_mixing fills the real parts and leaves the
// imaginary ones at zero; apply_phase then makes the entries complex, h11 and h21 with one phase,
// h12 and h22 with the other. aacdlib_ps_mix ramps from a group's previous set to this one, so no
// coefficient jumps at an envelope border.
struct matrix {
    aacdlib_ps_complex h11, h12, h21, h22;
};

// Turns a level step in decibels and a correlation rho into four real coefficients. The offsets 15
// and 7 shift signed indices to the start of the tables, so iid must lie in -15..15 for the fine
// table and -7..7 for the coarse one; the loop in mixing_coefficients keeps to that.
matrix compute_mixing(bool fine, bool mixing_a, int iid, int icc) {
    const float step = fine ? ps_tables::iid_steps_fine[iid + 15] : ps_tables::iid_steps[iid + 7];
    const float rho = ps_tables::icc_rho[icc & 7];
    matrix h{};
    if (mixing_a) {
        // c1 and c2 share out the power: their squares add up to 2 for any step. With a step of 0
        // and rho of 1 both are 1 and both angles are 0, so h11 and h12 become 1 and h21 and h22
        // become 0.
        const double c1 = std::sqrt(2.0 / (1.0 + std::pow(10.0, step / 10.0)));
        const double c2 = std::sqrt(2.0 / (1.0 + std::pow(10.0, -step / 10.0)));
        const double alpha = std::acos(double(rho)) / 2;
        const double beta = alpha * (c1 - c2) / std::numbers::sqrt2;
        h.h11.re = float(c2 * std::cos(beta + alpha));
        h.h12.re = float(c1 * std::cos(beta - alpha));
        h.h21.re = float(c2 * std::sin(beta + alpha));
        h.h22.re = float(c1 * std::sin(beta - alpha));
    } else {
        const double c = std::pow(10.0, step / 20.0);
        // The floor also takes in negative correlations and keeps sm above zero. At c = 1 and rp =
        // 0.05, mu is 0.0025 and sm is 0.05.
        const double rp = rho < 0.05f ? 0.05 : double(rho);
        double alpha;
        // The quotient in the other branch would divide by zero at c = 1; pi/4 is the limit of
        // alpha there.
        if (c == 1.0)
            alpha = std::numbers::pi / 4;
        else {
            alpha = std::atan(2 * c * rp / (c * c - 1)) / 2;
            // For c below 1 the arctangent is negative. Adding a quarter turn puts alpha between
            // pi/4 and pi/2, so it passes through c = 1 without a jump.
            if (alpha < 0) alpha += std::numbers::pi / 2;
        }
        const double mu = 1 + (4 * rp * rp - 4) / ((c + 1 / c) * (c + 1 / c));
        const double sm = std::sqrt(mu);
        const double gamma = std::atan(std::sqrt((1 - sm) / (1 + sm)));
        const double s2 = std::numbers::sqrt2;
        // The textbook formula for this procedure has cos alpha and sin alpha
        // the other way round in h21 and h22. This order is the one that
        // matches the output of the reference decoders: with the textbook
        // order, one comparison of a parametric-stereo stream fell from 69.5
        // to 13.3 dB. Keep it.
        h.h11.re = float(s2 * std::cos(alpha) * std::cos(gamma));
        h.h12.re = float(s2 * std::sin(alpha) * std::cos(gamma));
        h.h21.re = float(-s2 * std::sin(alpha) * std::sin(gamma));
        h.h22.re = float(s2 * std::cos(alpha) * std::sin(gamma));
    }
    return h;
}

// Every (quantisation, mixing procedure, iid, icc) matrix, computed once: the
// transcendental functions would otherwise run per band and envelope.
matrix mixing_coefficients(const aacdlib_ps_decoder* ps, int iid, int icc) {
    struct table {
        // Coarse and fine indices share the 31-wide row, both centred on slot 15. Coarse ones fill
        // slots 8 to 22, and the clamp before the lookup keeps reads away from the rest.
        matrix m[2][2][31][8];
        table() {
            for (int fine = 0; fine < 2; ++fine)
                for (int a = 0; a < 2; ++a)
                    for (int i = fine ? -15 : -7; i <= (fine ? 15 : 7); ++i)
                        for (int c = 0; c < 8; ++c) m[fine][a][i + 15][c] = compute_mixing(fine, a, i, c);
        }
    };
    static const table t;
    const bool fine = ps->iid_mode > 2;
    const int lim = fine ? 15 : 7;
    // A coarse index of 9 is read as 7, which is slot 22.
    iid = iid < -lim ? -lim : iid > lim ? lim : iid;
    return t.m[fine][ps->icc_mode < 3][iid + 15][icc & 7];
}

// exp(j pi/4 |index|), from a table made once (the indices are int8_t)
aacdlib_ps_complex unit_phase(int index) {
    struct table {
        // The magnitude of an int8_t reaches 128, hence 129 entries. The lookup drops the sign, so
        // -1 and 1 give the same 45 degrees.
        aacdlib_ps_complex v[129];
        table() {
            for (int i = 0; i < 129; ++i) {
                const double a = std::numbers::pi / 4 * i;
                v[i] = {float(std::cos(a)), float(std::sin(a))};
            }
        }
    };
    static const table t;
    return t.v[std::abs(index)];
}

// Smooths the phases of band b over the two history slots, with weight 0.25 for slot i, 0.5 for
// the other slot and 1 for this envelope, then normalises the sums to unit length and multiplies
// them into h.
void apply_phase(aacdlib_ps_decoder* ps, int b, int e, matrix& h) {
    const int i = ps->phase_hist;
    aacdlib_ps_complex l = {0.25f * ps->ipd_prev[b][i].re, 0.25f * ps->ipd_prev[b][i].im};
    aacdlib_ps_complex r = {0.25f * ps->opd_prev[b][i].re, 0.25f * ps->opd_prev[b][i].im};
    const aacdlib_ps_complex ipd = unit_phase(ps->ipd_par[e][b]);
    const aacdlib_ps_complex opd = unit_phase(ps->opd_par[e][b]);
    // Slot i may be overwritten now that its old value is in l and r. Once the caller flips
    // phase_hist, this value sits in the slot weighted 0.5.
    ps->ipd_prev[b][i] = ipd;
    ps->opd_prev[b][i] = opd;
    l.re += ipd.re + 0.5f * ps->ipd_prev[b][i ^ 1].re;
    l.im += ipd.im + 0.5f * ps->ipd_prev[b][i ^ 1].im;
    r.re += opd.re + 0.5f * ps->opd_prev[b][i ^ 1].re;
    r.im += opd.im + 0.5f * ps->opd_prev[b][i ^ 1].im;
    const float mr = std::sqrt(r.re * r.re + r.im * r.im);
    const float ml = std::sqrt(l.re * l.re + l.im * l.im);
    aacdlib_ps_complex phase_l = {0, 0}, phase_r = {0, 0};
    // A zero sum has no direction: its phase stays 0, and the coefficients it scales become 0 too.
    if (mr != 0) phase_l = {r.re / mr, r.im / mr};
    if (mr * ml != 0) {
        // r * conj(l)
        phase_r = {(r.re * l.re + r.im * l.im) / (mr * ml), (r.im * l.re - r.re * l.im) / (mr * ml)};
    }
    // The imaginary parts need the unscaled real parts, so they are set before the real parts are
    // multiplied.
    h.h11.im = h.h11.re * phase_l.im;
    h.h21.im = h.h21.re * phase_l.im;
    h.h12.im = h.h12.re * phase_r.im;
    h.h22.im = h.h22.re * phase_r.im;
    h.h11.re *= phase_l.re;
    h.h21.re *= phase_l.re;
    h.h12.re *= phase_r.re;
    h.h22.re *= phase_r.re;
}

}  // namespace

void aacdlib_ps_mix(aacdlib_ps_decoder* ps, aacdlib_sbr_complex (*left)[64], aacdlib_sbr_complex (*right)[64],
                    aacdlib_ps_subbands& left_sub, aacdlib_ps_subbands& right_sub) {
    const int ipd_bands = (ps->ipd_mode == 0 || ps->ipd_mode == 3) ? 11 : ps->nr_ipdopd_par;
    // groups share parameter bands: the rotation of each band and envelope once
    matrix mixing[5][34];
    for (int e = 0; e < ps->frame_envelopes; ++e)
        for (int b = 0; b < ps->nr_par_bands; ++b) mixing[e][b] = mixing_coefficients(ps, ps->iid_par[e][b], ps->icc_par[e][b]);
    for (int g = 0; g < ps->num_groups; ++g) {
        // The low byte is the parameter band; bit 0x1000 flips the sign of the imaginary parts for
        // this group.
        const int b = ps->map_group2bk[g] & 0xFF;
        const bool negate = ps->map_group2bk[g] & 0x1000;
        const bool hybrid = g < ps->num_hybrid_groups;
        // a hybrid group is one sub-band, a QMF group a run of bands
        const int k0 = ps->group_border[g];
        const int width = hybrid ? 1 : ps->group_border[g + 1] - k0;
        aacdlib_ps_complex* const l0 = hybrid ? &left_sub.s[0][k0] : &left[0][k0];
        aacdlib_ps_complex* const r0 = hybrid ? &right_sub.s[0][k0] : &right[0][k0];
        const int stride = hybrid ? 32 : 64;
        // These live in the decoder, so the first envelope of a frame continues from where the
        // last one of the frame before ended.
        aacdlib_ps_complex* prev[4] = {&ps->h11_prev[g], &ps->h12_prev[g], &ps->h21_prev[g], &ps->h22_prev[g]};
        for (int e = 0; e < ps->frame_envelopes; ++e) {
            matrix h = mixing[e][b];
            const bool phase = ps->enable_ipdopd && b < ipd_bands && b < 20;
            if (phase) apply_phase(ps, b, e, h);
            const int n0 = ps->border[e], n1 = ps->border[e + 1];
            // An empty envelope gets steps of 0 and no slots, yet its target still becomes the
            // next starting point.
            const float inv = n1 > n0 ? 1.0f / float(n1 - n0) : 0.0f;
            const aacdlib_ps_complex target[4] = {h.h11, h.h12, h.h21, h.h22};
            if (!phase) {
                // real matrices: the imaginary parts stay zero throughout
                float run[4], delta[4];
                for (int i = 0; i < 4; ++i) {
                    run[i] = prev[i]->re;
                    // Step per time slot: going from 0.5 to 1.0 over 8 slots gives 0.0625.
                    delta[i] = (target[i].re - prev[i]->re) * inv;
                    *prev[i] = target[i];
                }
                ps_simd::mix_real(&l0[n0 * stride].re, &r0[n0 * stride].re, 2 * stride, width, n1 - n0, run, delta);
                ps->phase_hist ^= 1;
                continue;
            }
            float run[8], delta[8];
            for (int i = 0; i < 4; ++i) {
                run[2 * i] = prev[i]->re;
                // The negation touches just the local ramp; the stored coefficients keep their
                // sign.
                run[2 * i + 1] = negate ? -prev[i]->im : prev[i]->im;
                delta[2 * i] = (target[i].re - prev[i]->re) * inv;
                delta[2 * i + 1] = (target[i].im - prev[i]->im) * inv;
                if (negate) delta[2 * i + 1] = -delta[2 * i + 1];
                *prev[i] = target[i];
            }
            ps_simd::mix_complex(&l0[n0 * stride].re, &r0[n0 * stride].re, 2 * stride, width, n1 - n0, run, delta);
            ps->phase_hist ^= 1;
        }
    }
}
