#include "sbr_qmf.h"

#include <aac_tables/aac_tables.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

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
// 4-point transforms run across n1 on contiguous rows of the input, the
// 8-point ones across k2 on contiguous rows of the output, so every loop is
// element-wise over a fixed number of lanes and no bit reversal is needed.
struct inverse_dft32 {
    float tw_re[4][8], tw_im[4][8];  // e^{2 pi i n1 k2 / 32}
    inverse_dft32() {
        for (int k2 = 0; k2 < 4; ++k2)
            for (int n1 = 0; n1 < 8; ++n1) {
                tw_re[k2][n1] = float(std::cos(std::numbers::pi * n1 * k2 / 16));
                tw_im[k2][n1] = float(std::sin(std::numbers::pi * n1 * k2 / 16));
            }
    }
    void run(const float* __restrict in_re, const float* __restrict in_im, float* __restrict re,
             float* __restrict im) const {
        float br[4][8], bi[4][8];
        for (int j = 0; j < 8; ++j) {
            const float a0r = in_re[j] + in_re[j + 16], a0i = in_im[j] + in_im[j + 16];
            const float a1r = in_re[j] - in_re[j + 16], a1i = in_im[j] - in_im[j + 16];
            const float b0r = in_re[j + 8] + in_re[j + 24], b0i = in_im[j + 8] + in_im[j + 24];
            const float b1r = in_re[j + 8] - in_re[j + 24], b1i = in_im[j + 8] - in_im[j + 24];
            br[0][j] = a0r + b0r;
            bi[0][j] = a0i + b0i;
            br[2][j] = a0r - b0r;
            bi[2][j] = a0i - b0i;
            // the odd input turned by +i
            br[1][j] = a1r - b1i;
            bi[1][j] = a1i + b1r;
            br[3][j] = a1r + b1i;
            bi[3][j] = a1i - b1r;
        }
        // rows k2 = 1 .. 3 turned, as one flat loop of 24
        float* __restrict fr = br[0];
        float* __restrict fi = bi[0];
        const float* __restrict twr = tw_re[0];
        const float* __restrict twi = tw_im[0];
        for (int i = 8; i < 32; ++i) {
            const float r = fr[i], q = fi[i], c = twr[i], s = twi[i];
            fr[i] = r * c - q * s;
            fi[i] = r * s + q * c;
        }
        float cr[8][4], ci[8][4];
#pragma GCC unroll 8
        for (int n1 = 0; n1 < 8; ++n1)
#pragma GCC unroll 4
            for (int k2 = 0; k2 < 4; ++k2) {
                cr[n1][k2] = br[k2][n1];
                ci[n1][k2] = bi[k2][n1];
            }
        constexpr float h = 0.70710678118654752f;
        for (int j = 0; j < 4; ++j) {
            // even and odd inputs, each a 4-point transform
            const float e0r = cr[0][j] + cr[4][j], e0i = ci[0][j] + ci[4][j];
            const float e1r = cr[0][j] - cr[4][j], e1i = ci[0][j] - ci[4][j];
            const float f0r = cr[2][j] + cr[6][j], f0i = ci[2][j] + ci[6][j];
            const float f1r = cr[2][j] - cr[6][j], f1i = ci[2][j] - ci[6][j];
            const float E0r = e0r + f0r, E0i = e0i + f0i, E2r = e0r - f0r, E2i = e0i - f0i;
            const float E1r = e1r - f1i, E1i = e1i + f1r, E3r = e1r + f1i, E3i = e1i - f1r;
            const float o0r = cr[1][j] + cr[5][j], o0i = ci[1][j] + ci[5][j];
            const float o1r = cr[1][j] - cr[5][j], o1i = ci[1][j] - ci[5][j];
            const float p0r = cr[3][j] + cr[7][j], p0i = ci[3][j] + ci[7][j];
            const float p1r = cr[3][j] - cr[7][j], p1i = ci[3][j] - ci[7][j];
            const float O0r = o0r + p0r, O0i = o0i + p0i, O2r = o0r - p0r, O2i = o0i - p0i;
            const float O1r = o1r - p1i, O1i = o1i + p1r, O3r = o1r + p1i, O3i = o1i - p1r;
            // odd terms turned by e^{2 pi i k1 / 8}
            const float T1r = h * (O1r - O1i), T1i = h * (O1r + O1i);
            const float T2r = -O2i, T2i = O2r;
            const float T3r = -h * (O3r + O3i), T3i = h * (O3r - O3i);
            re[j] = E0r + O0r;
            im[j] = E0i + O0i;
            re[16 + j] = E0r - O0r;
            im[16 + j] = E0i - O0i;
            re[4 + j] = E1r + T1r;
            im[4 + j] = E1i + T1i;
            re[20 + j] = E1r - T1r;
            im[20 + j] = E1i - T1i;
            re[8 + j] = E2r + T2r;
            im[8 + j] = E2i + T2i;
            re[24 + j] = E2r - T2r;
            im[24 + j] = E2i - T2i;
            re[12 + j] = E3r + T3r;
            im[12 + j] = E3i + T3i;
            re[28 + j] = E3r - T3r;
            im[28 + j] = E3i - T3i;
        }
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
    float dct_pre[32][2], dct_post[32][2];
    float synthesis32_pre[32][2], synthesis32_post[64][2];

    qmf_tables() {
        const double pi = std::numbers::pi;
        for (int i = 0; i < 640; ++i) window[i] = float(aac_tables::sbr_qmf_window[i]);
        for (int i = 0; i < 320; ++i) window_even[i] = window[2 * i];
        for (int i = 0; i < 320; ++i) window_reversed[i] = window_even[319 - i];
        auto set = [](float* d, double a, double scale) {
            d[0] = float(scale * std::cos(a));
            d[1] = float(scale * std::sin(a));
        };
        // 64-point DCT-IV through a 32-point complex DFT
        for (int n = 0; n < 32; ++n) set(dct_pre[n], pi * (4 * n + 1) / 256, 1);
        for (int k = 0; k < 32; ++k) set(dct_post[k], pi * k / 64, 1);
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
    for (int l = 0; l < slots; ++l) {
        // the slot's 320 samples oldest first; the window runs backwards over
        // them (window_reversed), so u[n] = uf[63 - n] with n as in the standard
        const float* p = x + 32 * l;
        float uf[64];
        for (int n = 0; n < 64; ++n) uf[n] = p[256 + n] * t.window_reversed[256 + n];
        for (int b = 3; b >= 0; --b)
            for (int n = 0; n < 64; ++n) uf[n] += p[64 * b + n] * t.window_reversed[64 * b + n];
        // fold u into 32 complex points and take their complex DCT-IV:
        // Y[k] = sum a[n] e^{-i pi (4n+1)(4k+1)/256}, a forward 32-point DFT
        // between a pre- and a post-rotation
        float a_re[32], ar[32], ai[32], fr[32], fi[32];
        a_re[0] = uf[63];
        for (int m = 1; m < 32; ++m) a_re[m] = -uf[m - 1];
        for (int m = 0; m < 32; ++m) {
            const float a_im = uf[31 + m];
            const float c = t.dct_pre[m][0], sn = t.dct_pre[m][1];
            // conj(a e^{-i theta}) feeds the inverse DFT
            ar[m] = a_re[m] * c + a_im * sn;
            ai[m] = -(a_im * c - a_re[m] * sn);
        }
        t.dft32.run(ar, ai, fr, fi);
        float yr[32], yi[32];
        for (int k = 0; k < 32; ++k) {
            const float c = t.dct_post[k][0], sn = t.dct_post[k][1];
            const float r = fr[k], i = -fi[k];
            yr[k] = r * c + i * sn;
            yi[k] = i * c - r * sn;
        }
        float re[32], im[32];
        for (int q = 0; q < 16; ++q) {
            re[2 * q] = 2 * yr[q];
            im[2 * q] = 2 * yi[q];
            re[2 * q + 1] = -2 * yi[31 - q];
            im[2 * q + 1] = -2 * yr[31 - q];
        }
        aacdlib_sbr_complex* row = matrix[first_row + l];
        for (int k = 0; k < band_count; ++k) row[k] = {re[k], im[k]};
        for (int k = band_count; k < 64; ++k) row[k] = {0.0f, 0.0f};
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
    if (bank) std::memset(bank->v, 0, sizeof bank->v);
}

void aacdlib_qmf_synthesis_64(int slots, aacdlib_qmf_synthesis_bank* bank,
                              const aacdlib_sbr_complex (*matrix)[64], float* out) {
    for (; slots > 32; slots -= 32, matrix += 32, out += 64 * 32) aacdlib_qmf_synthesis_64(32, bank, matrix, out);
    const qmf_tables& t = tables();
    // v of the whole frame: the newest block of slot l starts at 128 (slots - 1 - l)
    float v[1152 + 128 * 32];
    const int fresh = 128 * slots;
    std::memcpy(v + fresh, bank->v, sizeof bank->v);
    for (int l = 0; l < slots; ++l) {
        float* vl = v + 128 * (slots - 1 - l);
        // v[n] = (s[n] - c[n]) / 64 and v[127 - n] = (s[n] + c[n]) / 64 with c the
        // DCT-IV of the real parts and s the DST-IV of the imaginary parts
        // (a DCT-IV of the reversed input with alternating signs). Both
        // DCT-IVs (y[k] = sum x[n] cos(pi/64 (n + 1/2)(k + 1/2))) take the even
        // and mirrored odd inputs as one complex sequence, pre-rotated, a
        // forward DFT (the inverse one between conjugations), post-rotated.
        const aacdlib_sbr_complex* X = matrix[l];
        float car[32], cai[32], sar[32], sai[32], cr[32], ci[32], sr[32], si[32];
        for (int n = 0; n < 32; ++n) {
            const aacdlib_sbr_complex lo = X[2 * n], hi = X[63 - 2 * n];
            const float c = t.dct_pre[n][0], s = t.dct_pre[n][1];
            car[n] = lo.re * c + hi.re * s;
            cai[n] = lo.re * s - hi.re * c;
            sar[n] = hi.im * c + lo.im * s;
            sai[n] = hi.im * s - lo.im * c;
        }
        t.dft32.run(car, cai, cr, ci);
        t.dft32.run(sar, sai, sr, si);
        for (int k = 0; k < 32; ++k) {
            const float c = t.dct_post[k][0], s = t.dct_post[k][1];
            const float c_even = cr[k] * c - ci[k] * s, c_odd = ci[k] * c + cr[k] * s;
            const float s_even = sr[k] * c - si[k] * s, s_odd = -(si[k] * c + sr[k] * s);
            vl[2 * k] = (s_even - c_even) * (1.0f / 64);
            vl[127 - 2 * k] = (s_even + c_even) * (1.0f / 64);
            vl[63 - 2 * k] = (s_odd - c_odd) * (1.0f / 64);
            vl[64 + 2 * k] = (s_odd + c_odd) * (1.0f / 64);
        }
        float o[64] = {};
        for (int j = 0; j < 5; ++j) {
            const float* a = vl + 256 * j;
            const float* b = vl + 256 * j + 192;
            const float* ca = t.window + 128 * j;
            const float* cb = t.window + 128 * j + 64;
            for (int n = 0; n < 64; ++n) o[n] += a[n] * ca[n] + b[n] * cb[n];
        }
        std::memcpy(out + 64 * l, o, sizeof o);
    }
    std::memcpy(bank->v, v, sizeof bank->v);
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
