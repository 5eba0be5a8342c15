#include "sbr_qmf.h"

#include <aac_tables/aac_tables.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "../x86/sbr_simd.h"

namespace {

// Inverse DFT (e^{+2 pi i nk / N}, no scaling) of N = 64 or 128 points,
// iterative radix 2 over split real and imaginary arrays. Each stage's
// twiddles are stored contiguously and its size is a compile-time constant,
// so the butterfly loops vectorise.
template <int N>
struct inverse_dft {
    float tw_re[N], tw_im[N];  // stage of half-size h at offset h - 1
    uint8_t reversed[N];
    inverse_dft() {
        int bits = 0;
        while ((1 << bits) < N) ++bits;
        for (int i = 0; i < N; ++i) {
            int r = 0;
            for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
            reversed[i] = uint8_t(r);
        }
        for (int half = 1; half < N; half *= 2)
            for (int j = 0; j < half; ++j) {
                tw_re[half - 1 + j] = float(std::cos(std::numbers::pi * j / half));
                tw_im[half - 1 + j] = float(std::sin(std::numbers::pi * j / half));
            }
    }
    template <int HALF>
    void stage(float* __restrict re, float* __restrict im) const {
        const float* __restrict c = tw_re + HALF - 1;
        const float* __restrict s = tw_im + HALF - 1;
        for (int start = 0; start < N; start += 2 * HALF) {
            float* __restrict ar = re + start;
            float* __restrict ai = im + start;
            float* __restrict br = re + start + HALF;
            float* __restrict bi = im + start + HALF;
            for (int j = 0; j < HALF; ++j) {
                const float tr = br[j] * c[j] - bi[j] * s[j], ti = br[j] * s[j] + bi[j] * c[j];
                br[j] = ar[j] - tr;
                bi[j] = ai[j] - ti;
                ar[j] += tr;
                ai[j] += ti;
            }
        }
    }
    // The first two stages need no multiplications (twiddles 1 and i): one
    // radix-4 pass straight from the bit-reversed input.
    void first_stages(const float* __restrict in_re, const float* __restrict in_im, float* __restrict re,
                      float* __restrict im) const {
        for (int q = 0; q < N; q += 4) {
            const int i0 = reversed[q], i1 = reversed[q + 1], i2 = reversed[q + 2], i3 = reversed[q + 3];
            const float a0r = in_re[i0] + in_re[i1], a0i = in_im[i0] + in_im[i1];
            const float a1r = in_re[i0] - in_re[i1], a1i = in_im[i0] - in_im[i1];
            const float b0r = in_re[i2] + in_re[i3], b0i = in_im[i2] + in_im[i3];
            const float b1r = in_re[i2] - in_re[i3], b1i = in_im[i2] - in_im[i3];
            re[q] = a0r + b0r;
            im[q] = a0i + b0i;
            re[q + 2] = a0r - b0r;
            im[q + 2] = a0i - b0i;
            // the odd butterfly's second input turned by +i
            re[q + 1] = a1r - b1i;
            im[q + 1] = a1i + b1r;
            re[q + 3] = a1r + b1i;
            im[q + 3] = a1i - b1r;
        }
    }
    void run(const float* __restrict in_re, const float* __restrict in_im, float* __restrict re,
             float* __restrict im) const {
        first_stages(in_re, in_im, re, im);
        stage<4>(re, im);
        stage<8>(re, im);
        stage<16>(re, im);
        if constexpr (N >= 64) stage<32>(re, im);
        if constexpr (N >= 128) stage<64>(re, im);
    }
};

// Inverse DFT of 32 points as 4 x 8: n = n1 + 8 n2, k = k2 + 4 k1. The
// 4-point transforms run across n1 on contiguous rows of the input, a 4 x 4
// transposition per half turns the columns into registers, and the 8-point
// transforms run across k2 with one register per row of the output, so no
// bit reversal is needed.
struct inverse_dft32 {
    float tw_re[4][8], tw_im[4][8];  // e^{2 pi i n1 k2 / 32}
    inverse_dft32() {
        for (int k2 = 0; k2 < 4; ++k2)
            for (int n1 = 0; n1 < 8; ++n1) {
                tw_re[k2][n1] = float(std::cos(std::numbers::pi * n1 * k2 / 16));
                tw_im[k2][n1] = float(std::sin(std::numbers::pi * n1 * k2 / 16));
            }
    }
    // y[k] = sum x[n] e^{2 pi i nk / 4} in place, four transforms side by side
    static void dft4(sbr_simd::v4* r, sbr_simd::v4* q) {
        const sbr_simd::v4 a0r = r[0] + r[2], a0i = q[0] + q[2], a1r = r[0] - r[2], a1i = q[0] - q[2];
        const sbr_simd::v4 b0r = r[1] + r[3], b0i = q[1] + q[3], b1r = r[1] - r[3], b1i = q[1] - q[3];
        // the odd butterfly's second input turned by +i
        r[0] = a0r + b0r;
        q[0] = a0i + b0i;
        r[1] = a1r - b1i;
        q[1] = a1i + b1r;
        r[2] = a0r - b0r;
        q[2] = a0i - b0i;
        r[3] = a1r + b1i;
        q[3] = a1i - b1r;
    }
    // inlined into each bank: three calls a slot, each short
    [[gnu::always_inline]] void run(const float* in_re, const float* in_im, float* re, float* im) const {
        using namespace sbr_simd;
        v4 cr[8], ci[8];
#pragma GCC unroll 4
        for (int h = 0; h < 2; ++h) {
            const int j = 4 * h;
            // rows k2 = 0 .. 3 of this half, rows 1 .. 3 then turned by their twiddles
            v4 r[4] = {load(in_re + j), load(in_re + j + 8), load(in_re + j + 16), load(in_re + j + 24)};
            v4 q[4] = {load(in_im + j), load(in_im + j + 8), load(in_im + j + 16), load(in_im + j + 24)};
            dft4(r, q);
#pragma GCC unroll 4
            for (int k2 = 1; k2 < 4; ++k2) {
                const v4 c = load(tw_re[k2] + j), s = load(tw_im[k2] + j);
                const v4 tr = r[k2] * c - q[k2] * s, ti = r[k2] * s + q[k2] * c;
                r[k2] = tr;
                q[k2] = ti;
            }
            transpose(r[0], r[1], r[2], r[3]);
            transpose(q[0], q[1], q[2], q[3]);
#pragma GCC unroll 4
            for (int i = 0; i < 4; ++i) {
                cr[j + i] = r[i];
                ci[j + i] = q[i];
            }
        }
        const v4 h = splat(0.70710678118654752f), minus_h = splat(-0.70710678118654752f);
        // even and odd inputs, each a 4-point transform
        v4 Er[4] = {cr[0], cr[2], cr[4], cr[6]}, Ei[4] = {ci[0], ci[2], ci[4], ci[6]};
        v4 Or[4] = {cr[1], cr[3], cr[5], cr[7]}, Oi[4] = {ci[1], ci[3], ci[5], ci[7]};
        dft4(Er, Ei);
        dft4(Or, Oi);
        // odd terms turned by e^{2 pi i k1 / 8}
        const v4 T1r = h * (Or[1] - Oi[1]), T1i = h * (Or[1] + Oi[1]);
        const v4 T3r = minus_h * (Or[3] + Oi[3]), T3i = h * (Or[3] - Oi[3]);
        store(re, Er[0] + Or[0]);
        store(im, Ei[0] + Oi[0]);
        store(re + 16, Er[0] - Or[0]);
        store(im + 16, Ei[0] - Oi[0]);
        store(re + 4, Er[1] + T1r);
        store(im + 4, Ei[1] + T1i);
        store(re + 20, Er[1] - T1r);
        store(im + 20, Ei[1] - T1i);
        // the third odd term turned by +i
        store(re + 8, Er[2] - Oi[2]);
        store(im + 8, Ei[2] + Or[2]);
        store(re + 24, Er[2] + Oi[2]);
        store(im + 24, Ei[2] - Or[2]);
        store(re + 12, Er[3] + T3r);
        store(im + 12, Ei[3] + T3i);
        store(re + 28, Er[3] - T3r);
        store(im + 28, Ei[3] - T3i);
    }
};

// The modulations of the three banks written as one inverse DFT between a
// pre- and a post-rotation (see the derivations beside each use).
struct qmf_tables {
    float window[640];
    float window_even[320];  // every second coefficient, for the 32-band banks
    float window_reversed[320];  // window_even back to front, for the analysis
    inverse_dft32 dft32;
    inverse_dft<64> dft64;
    // 64-point DCT-IV through a 32-point complex DFT: the pre-rotation, and
    // the post-rotation with the synthesis scale 1/64 folded in; the
    // analysis post-rotation carries its factor 2, negated for the bands
    // taken from the upper half (powers of two, so nothing rounds apart)
    float pre_c[32], pre_s[32];
    float synthesis_post_c[32], synthesis_post_s[32];
    float analysis_post_c[32], analysis_post_s[32];
    float synthesis32_pre[32][2], synthesis32_post[64][2];
    float lane_band[64];  // band of each value of a row of 32 complex bands

    qmf_tables() {
        const double pi = std::numbers::pi;
        for (int i = 0; i < 640; ++i) window[i] = float(aac_tables::sbr_qmf_window[i]);
        for (int i = 0; i < 320; ++i) window_even[i] = window[2 * i];
        for (int i = 0; i < 320; ++i) window_reversed[i] = window_even[319 - i];
        auto set = [](float* d, double a, double scale) {
            d[0] = float(scale * std::cos(a));
            d[1] = float(scale * std::sin(a));
        };
        for (int n = 0; n < 32; ++n) {
            pre_c[n] = float(std::cos(pi * (4 * n + 1) / 256));
            pre_s[n] = float(std::sin(pi * (4 * n + 1) / 256));
            const float c = float(std::cos(pi * n / 64)), s = float(std::sin(pi * n / 64));
            synthesis_post_c[n] = c * (1.0f / 64);
            synthesis_post_s[n] = s * (1.0f / 64);
            const float a = n < 16 ? 2.0f : -2.0f;
            analysis_post_c[n] = c * a;
            analysis_post_s[n] = s * a;
        }
        for (int f = 0; f < 64; ++f) lane_band[f] = float(f / 2);
        // v[n] = Re(e^{i pi n/64} IDFT64(X[k] e^{-i 127.5 pi (2k+1)/128} / 64)[n])
        for (int k = 0; k < 32; ++k) set(synthesis32_pre[k], -127.5 * pi * (2 * k + 1) / 128, 1.0 / 64);
        for (int n = 0; n < 64; ++n) set(synthesis32_post[n], pi * n / 64, 1);
    }
};

const qmf_tables& tables() {
    static const qmf_tables t;
    return t;
}

}  // namespace

aacdlib_qmf_analysis_bank* aacdlib_qmf_analysis_create(uint8_t channels) {
    auto* bank = static_cast<aacdlib_qmf_analysis_bank*>(std::calloc(1, sizeof(aacdlib_qmf_analysis_bank)));
    if (bank) bank->channels = channels;
    tables();
    return bank;
}

void aacdlib_qmf_analysis_destroy(aacdlib_qmf_analysis_bank* bank) { std::free(bank); }

void aacdlib_qmf_analysis_reset(aacdlib_qmf_analysis_bank* bank) {
    if (bank) std::memset(bank->history, 0, sizeof bank->history);
}

void aacdlib_qmf_analysis(int slots, aacdlib_qmf_analysis_bank* bank, const float* in,
                          aacdlib_sbr_complex (*matrix)[64], int first_row, int band_count) {
    // the work buffer holds one frame of at most 32 slots
    for (; slots > 32; slots -= 32, in += 32 * 32, first_row += 32)
        aacdlib_qmf_analysis(32, bank, in, matrix, first_row, band_count);
    const qmf_tables& t = tables();
    float x[288 + 32 * 32];
    std::memcpy(x, bank->history, sizeof bank->history);
    std::memcpy(x + 288, in, sizeof(float) * 32 * slots);
    if (band_count < 0) band_count = 0;
    if (band_count > 32) band_count = 32;
    using namespace sbr_simd;
    const v4 limit = splat(float(band_count));
    for (int l = 0; l < slots; ++l) {
        // the slot's 320 samples oldest first; the window runs backwards over
        // them (window_reversed), so u[n] = uf[63 - n] with n as in the standard
        const float* p = x + 32 * l;
        v4 uf[16];
        for (int g = 0; g < 16; ++g) {
            const int n = 4 * g;
            v4 acc = load(p + 256 + n) * load(t.window_reversed + 256 + n);
#pragma GCC unroll 4
            for (int b = 3; b >= 0; --b) acc = acc + load(p + 64 * b + n) * load(t.window_reversed + 64 * b + n);
            uf[g] = acc;
        }
        // fold u into 32 complex points a[m] = -e[m] + i uf[31 + m], with
        // e[m] = uf[m - 1] and e[0] = -uf[63], and take their complex DCT-IV:
        // Y[k] = sum a[n] e^{-i pi (4n+1)(4k+1)/256}, a forward 32-point DFT
        // between a pre- and a post-rotation. The forward DFT is the inverse
        // one with real and imaginary parts swapped on both sides. The
        // shifted operands come from registers: reading them back from
        // memory one value off would wait for the stores.
        float zr[32], zi[32], fr[32], fi[32];
        for (int g = 0; g < 8; ++g) {
            const v4 e = shift_in(g == 0 ? -uf[15] : uf[g - 1], uf[g]);
            const v4 a_im = shift_in(uf[7 + g], uf[8 + g]);
            const v4 c = load(t.pre_c + 4 * g), sn = load(t.pre_s + 4 * g);
            store(zr + 4 * g, a_im * sn - e * c);
            store(zi + 4 * g, a_im * c + e * sn);
        }
        t.dft32.run(zi, zr, fi, fr);
        // y[k] after the post-rotation, times 2 for k < 16 and -2 above, in
        // the order of the bands: 2 q from y[q], 2 q + 1 from y[31 - q]
        v4 yr[8], yi[8];
        for (int g = 0; g < 8; ++g) {
            const v4 r = load(fr + 4 * g), i = load(fi + 4 * g);
            const v4 c = load(t.analysis_post_c + 4 * g), sn = load(t.analysis_post_s + 4 * g);
            yr[g] = r * c + i * sn;
            yi[g] = i * c - r * sn;
        }
        // bands from band_count up cleared through the lanes' band numbers
        float* out = &matrix[first_row + l][0].re;
        for (int g = 0; g < 4; ++g) {
            v4 a = yr[g], b = yi[g], c = reverse(yi[7 - g]), d = reverse(yr[7 - g]);
            transpose(a, b, c, d);
            const float* band = t.lane_band + 16 * g;
            store(out + 16 * g, keep_where_less(a, load(band), limit));
            store(out + 16 * g + 4, keep_where_less(b, load(band + 4), limit));
            store(out + 16 * g + 8, keep_where_less(c, load(band + 8), limit));
            store(out + 16 * g + 12, keep_where_less(d, load(band + 12), limit));
        }
        const v4 zero = opaque_zero();
        for (int f = 64; f < 128; f += 4) store(out + f, zero);
    }
    std::memcpy(bank->history, x + 32 * slots, sizeof bank->history);
}

aacdlib_qmf_synthesis_bank* aacdlib_qmf_synthesis_create(uint8_t bands) {
    auto* bank = static_cast<aacdlib_qmf_synthesis_bank*>(std::calloc(1, sizeof(aacdlib_qmf_synthesis_bank)));
    if (bank) bank->bands = bands;
    tables();
    return bank;
}

void aacdlib_qmf_synthesis_destroy(aacdlib_qmf_synthesis_bank* bank) { std::free(bank); }

void aacdlib_qmf_synthesis_reset(aacdlib_qmf_synthesis_bank* bank) {
    if (!bank) return;
    std::memset(bank->v, 0, sizeof bank->v);
    bank->top = 0;
}

void aacdlib_qmf_synthesis_64(int slots, aacdlib_qmf_synthesis_bank* bank,
                              const aacdlib_sbr_complex (*matrix)[64], float* out) {
    const qmf_tables& t = tables();
    using namespace sbr_simd;
    for (int l = 0; l < slots; ++l) {
        if (bank->top == 0) {
            std::memmove(bank->v + 128 * 32, bank->v, sizeof(float) * 1152);
            bank->top = 128 * 32;
        }
        bank->top -= 128;
        float* vl = bank->v + bank->top;
        // v[n] = (s[n] - c[n]) / 64 and v[127 - n] = (s[n] + c[n]) / 64 with c the
        // DCT-IV of the real parts and s the DST-IV of the imaginary parts
        // (a DCT-IV of the reversed input with alternating signs). Both
        // DCT-IVs (y[k] = sum x[n] cos(pi/64 (n + 1/2)(k + 1/2))) take the even
        // and mirrored odd inputs as one complex sequence, pre-rotated, a
        // forward DFT (the inverse one between conjugations), post-rotated.
        const float* X = &matrix[l][0].re;
        float car[32], cai[32], sar[32], sai[32], cr[32], ci[32], sr[32], si[32];
        for (int m = 0; m < 8; ++m) {
            // bands 8m, 8m + 2, .. 8m + 6 and 63 - 8m, 61 - 8m, .. 57 - 8m
            const float* lo = X + 16 * m;
            const float* hi = X + 2 * (56 - 8 * m);
            const v4 l01 = lows(load(lo), load(lo + 4)), l23 = lows(load(lo + 8), load(lo + 12));
            const v4 h01 = highs(load(hi + 12), load(hi + 8)), h23 = highs(load(hi + 4), load(hi));
            const v4 lo_re = evens(l01, l23), lo_im = odds(l01, l23);
            const v4 hi_re = evens(h01, h23), hi_im = odds(h01, h23);
            const v4 c = load(t.pre_c + 4 * m), s = load(t.pre_s + 4 * m);
            store(car + 4 * m, lo_re * c + hi_re * s);
            store(cai + 4 * m, lo_re * s - hi_re * c);
            store(sar + 4 * m, hi_im * c + lo_im * s);
            store(sai + 4 * m, hi_im * s - lo_im * c);
        }
        t.dft32.run(car, cai, cr, ci);
        t.dft32.run(sar, sai, sr, si);
        // A = s_even - c_even at v[2k], B = s_odd - c_odd at v[63 - 2k],
        // C = s_even + c_even at v[127 - 2k], D = s_odd + c_odd at v[64 + 2k]:
        // groups g and 7 - g fill each other's odd places
        struct post {
            v4 A, B, C, D;
        };
        auto rotate = [&](int g) {
            const v4 c = load(t.synthesis_post_c + 4 * g), s = load(t.synthesis_post_s + 4 * g);
            const v4 r = load(cr + 4 * g), i = load(ci + 4 * g), p = load(sr + 4 * g), q = load(si + 4 * g);
            const v4 c_even = r * c - i * s, c_odd = i * c + r * s;
            const v4 s_even = p * c - q * s, s_odd = -(q * c + p * s);
            return post{s_even - c_even, s_odd - c_odd, s_even + c_even, s_odd + c_odd};
        };
        for (int g = 0; g < 4; ++g) {
            const post a = rotate(g), b = rotate(7 - g);
            const v4 ab = reverse(b.B), ac = reverse(b.C), bb = reverse(a.B), bc = reverse(a.C);
            store(vl + 8 * g, interleave_low(a.A, ab));
            store(vl + 8 * g + 4, interleave_high(a.A, ab));
            store(vl + 64 + 8 * g, interleave_low(a.D, ac));
            store(vl + 68 + 8 * g, interleave_high(a.D, ac));
            const int h = 7 - g;
            store(vl + 8 * h, interleave_low(b.A, bb));
            store(vl + 8 * h + 4, interleave_high(b.A, bb));
            store(vl + 64 + 8 * h, interleave_low(b.D, bc));
            store(vl + 68 + 8 * h, interleave_high(b.D, bc));
        }
        // The slot is summed on the stack and copied out whole: stores to the
        // caller's buffer among the loads from v stall them whenever the two
        // addresses fall the same distance into a page.
        float o[64];
        for (int n = 0; n < 64; n += 4) {
            v4 acc = load(vl + n) * load(t.window + n) + load(vl + 192 + n) * load(t.window + 64 + n);
#pragma GCC unroll 4
            for (int j = 1; j < 5; ++j)
                acc = acc + (load(vl + 256 * j + n) * load(t.window + 128 * j + n) +
                             load(vl + 256 * j + 192 + n) * load(t.window + 128 * j + 64 + n));
            store(o + n, acc);
        }
        std::memcpy(out + 64 * l, o, sizeof o);
    }
}

void aacdlib_qmf_synthesis_32(int slots, aacdlib_qmf_synthesis_bank* bank,
                              const aacdlib_sbr_complex (*matrix)[64], float* out) {
    for (; slots > 32; slots -= 32, matrix += 32, out += 32 * 32) aacdlib_qmf_synthesis_32(32, bank, matrix, out);
    const qmf_tables& t = tables();
    float v[576 + 64 * 32];
    const int fresh = 64 * slots;
    std::memcpy(v + fresh, bank->v, sizeof(float) * 576);
    for (int l = 0; l < slots; ++l) {
        float* vl = v + 64 * (slots - 1 - l);
        float xr[64] = {}, xi[64] = {}, re[64], im[64], acc[64];
        const aacdlib_sbr_complex* X = matrix[l];
        for (int k = 0; k < 32; ++k) {
            xr[k] = X[k].re * t.synthesis32_pre[k][0] - X[k].im * t.synthesis32_pre[k][1];
            xi[k] = X[k].re * t.synthesis32_pre[k][1] + X[k].im * t.synthesis32_pre[k][0];
        }
        t.dft64.run(xr, xi, re, im);
        for (int n = 0; n < 64; ++n) acc[n] = re[n] * t.synthesis32_post[n][0] - im[n] * t.synthesis32_post[n][1];
        std::memcpy(vl, acc, sizeof acc);
        float o[32] = {};
        for (int j = 0; j < 5; ++j) {
            const float* a = vl + 128 * j;
            const float* b = vl + 128 * j + 96;
            const float* ca = t.window_even + 64 * j;
            const float* cb = t.window_even + 64 * j + 32;
            for (int n = 0; n < 32; ++n) o[n] += a[n] * ca[n] + b[n] * cb[n];
        }
        std::memcpy(out + 32 * l, o, sizeof o);
    }
    std::memcpy(bank->v, v, sizeof(float) * 576);
}
