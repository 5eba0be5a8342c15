// High-frequency generation: chirp factors, patch layout and the whitened
// copy-up of low bands into the SBR range.
#include <algorithm>

#include "../x86/sbr_simd.h"
#include "sbr_internal.h"
#include "sbr_tables.h"

float aacdlib_sbr_chirp_target(uint8_t mode, uint8_t prev_mode) {
    switch (mode) {
    case 0: return prev_mode == 1 ? 0.6f : 0.0f;
    case 1: return prev_mode == 0 ? 0.6f : 0.75f;
    case 2: return 0.9f;
    default: return 0.98f;
    }
}

namespace {

void chirp_factors(aacdlib_sbr_decoder* sbr, int ch) {
    for (int i = 0; i < sbr->N_Q; ++i) {
        const float t = aacdlib_sbr_chirp_target(sbr->invf_mode[ch][i], sbr->invf_mode_prev[ch][i]);
        const float prev = sbr->bw_prev[ch][i];
        float b = t < prev ? 0.75f * t + 0.25f * prev : 0.90625f * t + 0.09375f * prev;
        if (b < 0.015625f) b = 0.0f;
        if (b >= 0.99609375f) b = 0.99609375f;
        sbr->bw[ch][i] = sbr->bw_prev[ch][i] = b;
        sbr->invf_mode_prev[ch][i] = sbr->invf_mode[ch][i];
    }
}

struct cplx {
    float re, im;
};

}  // namespace

uint8_t aacdlib_sbr_patches(aacdlib_sbr_decoder* sbr) {
    sbr->num_patches = 0;
    const uint8_t index = aacdlib_sbr_rate_index(sbr->sample_rate);
    const int goal = index < 12 ? sbr_tables::goal_band[index] : 0;
    const int kx = sbr->kx, M = sbr->M, k0 = sbr->k0;
    int k;
    if (goal < kx + M) {
        k = 0;
        while (k < sbr->N_master && sbr->f_master[k] < goal) ++k;
    } else {
        k = sbr->N_master;
    }
    if (sbr->N_master == 0) {
        sbr->patch_num_subbands[0] = sbr->patch_start_subband[0] = 0;
        return 1;
    }
    int msb = k0, usb = kx;
    int sb;
    // a consistent table reaches kx + M within a few patches; a corrupt one
    // must not spin
    for (int guard = 0;; ++guard) {
        if (guard >= 64) return 1;
        int j = k + 1;
        int odd;
        do {
            --j;
            sb = sbr->f_master[j];
            odd = (sb - 2 + k0) & 1;
        } while (sb > k0 - 1 + msb - odd && j > 0);
        const int width = std::max(sb - usb, 0);
        const int start = k0 - odd - width;
        if (width > 0) {
            if (sbr->num_patches >= 5 || start < 0) return 1;
            sbr->patch_num_subbands[sbr->num_patches] = uint8_t(width);
            sbr->patch_start_subband[sbr->num_patches] = uint8_t(start);
            usb = msb = sb;
            ++sbr->num_patches;
        } else {
            msb = kx;
        }
        if (sbr->f_master[k] - sb < 3) k = sbr->N_master;
        if (sb == kx + M) break;
    }
    if (sbr->num_patches > 1 && sbr->patch_num_subbands[sbr->num_patches - 1] < 3) --sbr->num_patches;
    return sbr->num_patches == 0 ? 1 : 0;
}

// Second-order prediction coefficients a0, a1 of source band p over the
// frame's slots and the overlap (covariance method).
static void prediction_coefs(const aacdlib_sbr_complex (*X)[64], int p, int o, int n, double a[4]) {
    // covariance of the source band, lags 0..2, each product's real and
    // imaginary terms summed in their own lane
    using namespace sbr_simd;
    d2 s01 = zero2(), s01x = zero2(), s02 = zero2(), s02x = zero2(), s11 = zero2();
    d2 x1 = widen(&X[o - 1][p].re), x2 = widen(&X[o - 2][p].re);
    for (int j = o; j < o + n; ++j) {
        const d2 x0 = widen(&X[j][p].re);
        s01 = s01 + x0 * x1;
        s01x = s01x + x0 * swap(x1);
        s02 = s02 + x0 * x2;
        s02x = s02x + x0 * swap(x2);
        s11 = s11 + x1 * x1;
        x2 = x1;
        x1 = x0;
    }
    const double r01r = first(s01) + second(s01), r01i = second(s01x) - first(s01x);
    const double r02r = first(s02) + second(s02), r02i = second(s02x) - first(s02x);
    const double r11 = first(s11) + second(s11);
    const aacdlib_sbr_complex e1 = X[o + n - 1][p], e2 = X[o + n - 2][p];
    const aacdlib_sbr_complex s1 = X[o - 1][p], s2 = X[o - 2][p];
    const double r12r = r01r - (double(e1.re) * e2.re + double(e1.im) * e2.im) +
                        (double(s1.re) * s2.re + double(s1.im) * s2.im);
    const double r12i = r01i - (double(e1.im) * e2.re - double(e1.re) * e2.im) +
                        (double(s1.im) * s2.re - double(s1.re) * s2.im);
    const double r22 = r11 - (double(e2.re) * e2.re + double(e2.im) * e2.im) +
                       (double(s2.re) * s2.re + double(s2.im) * s2.im);
    const double det = r11 * r22 - 0.99999904632568359375 * (r12r * r12r + r12i * r12i);
    double a1r = 0, a1i = 0, a0r = 0, a0i = 0;
    if (det != 0) {
        a1r = (r01r * r12r - r01i * r12i - r02r * r11) / det;
        a1i = (r01i * r12r + r01r * r12i - r02i * r11) / det;
    }
    if (r11 != 0) {
        a0r = -(r01r + a1r * r12r + a1i * r12i) / r11;
        a0i = -(r01i + a1i * r12r - a1r * r12i) / r11;
    }
    if (a0r * a0r + a0i * a0i >= 16 || a1r * a1r + a1i * a1i >= 16) a0r = a0i = a1r = a1i = 0;
    a[0] = a0r;
    a[1] = a0i;
    a[2] = a1r;
    a[3] = a1i;
}

uint8_t aacdlib_sbr_hf_generate(aacdlib_sbr_decoder* sbr, aacdlib_sbr_complex (*X)[64], int ch) {
    chirp_factors(sbr, ch);
    // also rebuilt when the frame that followed the last table change was
    // never processed, so no stale layout survives
    const bool rebuild = ch == 0 && (sbr->reset || !sbr->patches_valid);
    if (rebuild) sbr->patches_valid = aacdlib_sbr_patches(sbr) == 0;
    if (!sbr->patches_valid) return 1;
    if (rebuild || sbr->reset) aacdlib_sbr_limiter_tables(sbr);

    const int o = sbr->t_HFAdj;
    const int first = sbr->t_E[ch][0];
    const int last = sbr->t_E[ch][sbr->L_E[ch]];
    const int n = sbr->num_time_slots_rate + 6;
    double coefs[64][4];
    bool have_coefs[64] = {};
    int k = sbr->kx;
    for (int i = 0; i < sbr->num_patches; ++i) {
        const int width = sbr->patch_num_subbands[i], start = sbr->patch_start_subband[i];
        // per band of the patch, interleaved like the samples: (c0r, c0r),
        // (-c0i, c0i), (c1r, c1r), (-c1i, c1i); zero where the chirp factor
        // is, which leaves a plain copy
        float ca0[130], cb0[130], ca1[130], cb1[130];
        for (int x = 0; x < width; ++x) {
            const int p = start + x;
            const float b = sbr->bw[ch][sbr->noise_band_of_k[k + x]];
            float c0r = 0, c0i = 0, c1r = 0, c1i = 0;
            if (b * b > 0.0f) {
                // a source band feeds up to a few destination bands: its
                // coefficients are computed once per frame
                if (!have_coefs[p]) {
                    prediction_coefs(X, p, o, n, coefs[p]);
                    have_coefs[p] = true;
                }
                const double a0r = coefs[p][0], a0i = coefs[p][1], a1r = coefs[p][2], a1i = coefs[p][3];
                c0r = float(a0r * b);
                c0i = float(a0i * b);
                c1r = float(a1r * b * b);
                c1i = float(a1i * b * b);
            }
            ca0[2 * x] = ca0[2 * x + 1] = c0r;
            cb0[2 * x] = -c0i;
            cb0[2 * x + 1] = c0i;
            ca1[2 * x] = ca1[2 * x + 1] = c1r;
            cb1[2 * x] = -c1i;
            cb1[2 * x + 1] = c1i;
        }
        // x[l] + c0 x[l - 1] + c1 x[l - 2], across the patch's bands. An odd
        // last band goes through a register too, its neighbour read (a source
        // band at most k0, inside the row) but not stored.
        ca0[2 * width] = ca0[2 * width + 1] = cb0[2 * width] = cb0[2 * width + 1] = 0;
        ca1[2 * width] = ca1[2 * width + 1] = cb1[2 * width] = cb1[2 * width + 1] = 0;
        using namespace sbr_simd;
        auto filtered = [&](const float* x0, const float* x1, const float* x2, int f) {
            const v4 a = load(x1 + f), b = load(x2 + f);
            v4 acc = load(x0 + f) + load(ca0 + f) * a;
            acc = acc + load(cb0 + f) * swap_pairs(a);
            acc = acc + load(ca1 + f) * b;
            return acc + load(cb1 + f) * swap_pairs(b);
        };
        for (int l = first; l < last; ++l) {
            float* dst = &X[l + o][k].re;
            const float* x0 = &X[l + o][start].re;
            const float* x1 = &X[l + o - 1][start].re;
            const float* x2 = &X[l + o - 2][start].re;
            int f = 0;
            for (; f + 4 <= 2 * width; f += 4) store(dst + f, filtered(x0, x1, x2, f));
            if (f < 2 * width) store_low(dst + f, filtered(x0, x1, x2, f));
        }
        k += width;
    }
    return 0;
}
