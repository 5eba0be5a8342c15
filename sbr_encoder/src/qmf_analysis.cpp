/*
 * Turns 2048 samples into 32 slots of 64 complex bands. Each slot shifts 64 samples into the
 * bank's history, folds the windowed 640 samples to 128 values, folds those again by symmetry, and
 * multiplies them with cosine and sine tables built on first use. The history carries the filter
 * state across calls, so each signal needs its own bank, initialised before its first frame.
 */
#include "qmf_analysis.h"

#include <cmath>
#include <cstring>

#include "aac_tables/aac_tables.h"
#include "vmath/vmath.h"
#include "x86/qmf_analysis_sse2.h"

namespace {

struct analysis_tables {
    float window[640];
    // cos(pi (2k + 1) n / 128) and sin(...) at [n][k]: the bands of one n side by side.
    float cos_kernel[64][64];
    float sin_kernel[64][64];
    analysis_tables() {
        for (int i = 0; i < 640; ++i) window[i] = static_cast<float>(aac_tables::sbr_qmf_window[i]);
        const double pi = 3.14159265358979323846;
        for (int k = 0; k < 64; ++k)
            for (int n = 0; n < 64; ++n) {
                cos_kernel[n][k] = static_cast<float>(vmath::cos(pi * (2 * k + 1) * n / 128.0));
                sin_kernel[n][k] = static_cast<float>(vmath::sin(pi * (2 * k + 1) * n / 128.0));
            }
    }
};

const analysis_tables& tables() {
    static const analysis_tables t;
    return t;
}

#if defined(__SSE2__)
using sbr_enc_x86::kernel;
using sbr_enc_x86::window_fold;
#else
void window_fold(const float* window, const float* h, float* z) {
    for (int32_t n = 0; n < 128; ++n) {
        float s = 0;
        // h is stored oldest first, so the index runs backwards from 639 and window tap 0 meets
        // the newest sample.
        for (int32_t j = 0; j < 5; ++j) s += window[n + 128 * j] * h[639 - (n + 128 * j)];
        z[n] = s;
    }
}

// Ascending n for every band, the bands of one n side by side.
void kernel(const float* a, const float* b, float first_re, const float* first_im, const float (*cos_t)[64],
            const float (*sin_t)[64], float* real, float* imag) {
    for (int32_t k = 0; k < 64; ++k) {
        real[k] = first_re;
        imag[k] = first_im[k];
    }
    for (int32_t n = 1; n < 64; ++n)
        for (int32_t k = 0; k < 64; ++k) {
            real[k] += a[n] * cos_t[n][k];
            imag[k] += b[n] * sin_t[n][k];
        }
}
#endif

}  // namespace

const float* sbr_enc_qmf_window() { return tables().window; }

void sbr_enc_qmf_init(sbr_enc_qmf_bank* bank) { std::memset(bank, 0, sizeof *bank); }

void sbr_enc_qmf_analysis(const float* input, int32_t stride, float* const* real, float* const* imag,
                          sbr_enc_qmf_bank* bank) {
    const analysis_tables& t = tables();
    float* h = bank->history;
    for (int32_t l = 0; l < 32; ++l) {
        // The regions overlap, hence memmove; without input, zeros are shifted in and the old
        // signal rings out.
        std::memmove(h, h + 64, 576 * sizeof(float));
        for (int32_t i = 0; i < 64; ++i) h[576 + i] = input ? input[static_cast<long>(64 * l + i) * stride] : 0.0f;
        // x[m] = h[639 - m]: the newest sample first.
        float z[128];
        window_fold(t.window, h, z);
        float a[64], b[64];
        a[0] = 0.0f;
        b[0] = 0.0f;
        // At 128 - n the cosine has the opposite sign and the sine the same sign as at n, so
        // differences serve the real part and sums the imaginary part, halving the kernel's work.
        for (int32_t n = 1; n < 64; ++n) {
            a[n] = z[n] - z[128 - n];
            b[n] = z[n] + z[128 - n];
        }
        float first_im[64];
        // At n = 64 the cosine is 0 and the sine alternates between 1 and -1 with k; at n = 0 only
        // the cosine remains, so z[0] goes straight to the real part.
        for (int32_t k = 0; k < 64; ++k) first_im[k] = (k & 1) ? -z[64] : z[64];
        kernel(a, b, z[0], first_im, t.cos_kernel, t.sin_kernel, real[l], imag[l]);
    }
}

void sbr_enc_qmf_energies(float* const* energy, float* const* real, float* const* imag) {
    for (int32_t i = 0; i < 16; ++i)
        for (int32_t k = 0; k < 64; ++k) {
            const float r0 = real[2 * i][k], i0 = imag[2 * i][k], r1 = real[2 * i + 1][k], i1 = imag[2 * i + 1][k];
            energy[i][k] = 0.5f * (r0 * r0 + i0 * i0 + r1 * r1 + i1 * i1);
        }
}
