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

// The modulations of the three banks written as one inverse DFT between a
// pre- and a post-rotation (see the derivations beside each use).
struct qmf_tables {
    float window[640];
    float window_even[320];  // every second coefficient, for the 32-band banks
    inverse_dft<32> dft32;
    inverse_dft<64> dft64;
    float dct_pre[32][2], dct_post[32][2];
    float synthesis32_pre[32][2], synthesis32_post[64][2];

    qmf_tables() {
        const double pi = std::numbers::pi;
        for (int i = 0; i < 640; ++i) window[i] = float(aac_tables::sbr_qmf_window[i]);
        for (int i = 0; i < 320; ++i) window_even[i] = window[2 * i];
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

// y[k] = sum over n of x[n] cos(pi/64 (n + 1/2)(k + 1/2)), k = 0 .. 63: the
// even and mirrored odd inputs as one complex sequence, pre-rotated, a
// forward DFT (the inverse one between conjugations), post-rotated.
void dct4_64(const qmf_tables& t, const float* __restrict x, float* __restrict y) {
    float ar[32], ai[32], re[32], im[32];
    for (int n = 0; n < 32; ++n) {
        const float a = x[2 * n], b = x[63 - 2 * n];
        const float c = t.dct_pre[n][0], s = t.dct_pre[n][1];
        ar[n] = a * c + b * s;
        ai[n] = a * s - b * c;
    }
    t.dft32.run(ar, ai, re, im);
    for (int k = 0; k < 32; ++k) {
        const float c = t.dct_post[k][0], s = t.dct_post[k][1];
        y[2 * k] = re[k] * c - im[k] * s;
        y[63 - 2 * k] = im[k] * c + re[k] * s;
    }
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
        // newest sample of the slot is x[n = 0] of the standard's formula
        const float* newest = x + 288 + 32 * l + 31;
        // time-reversed copy of the 320 samples so the window sums run forwards
        float x_rev[320];
        for (int n = 0; n < 320; ++n) x_rev[n] = newest[-n];
        float u[64] = {};
        for (int j = 0; j < 5; ++j)
            for (int n = 0; n < 64; ++n) u[n] += x_rev[n + 64 * j] * t.window_even[n + 64 * j];
        // fold u into 32 complex points and take their complex DCT-IV:
        // Y[k] = sum a[n] e^{-i pi (4n+1)(4k+1)/256}, a forward 32-point DFT
        // between a pre- and a post-rotation
        float ar[32], ai[32], fr[32], fi[32];
        for (int m = 0; m < 32; ++m) {
            const float a_re = m ? -u[64 - m] : u[0], a_im = u[32 - m];
            const float c = t.dct_pre[m][0], sn = t.dct_pre[m][1];
            // conj(a e^{-i theta}) feeds the inverse DFT
            ar[m] = a_re * c + a_im * sn;
            ai[m] = -(a_im * c - a_re * sn);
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
        // (a DCT-IV of the reversed input with alternating signs)
        float xr[64], xi[64], c[64], sn[64], acc[128];
        const aacdlib_sbr_complex* X = matrix[l];
        for (int k = 0; k < 64; ++k) {
            xr[k] = X[k].re;
            xi[k] = X[63 - k].im;
        }
        dct4_64(t, xr, c);
        dct4_64(t, xi, sn);
        for (int n = 0; n < 64; ++n) {
            const float s = (n & 1) ? -sn[n] : sn[n];
            acc[n] = (s - c[n]) * (1.0f / 64);
            acc[127 - n] = (s + c[n]) * (1.0f / 64);
        }
        std::memcpy(vl, acc, sizeof acc);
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
