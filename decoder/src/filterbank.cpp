// Inverse filter bank with windowing and overlap-add for the four window
// sequences, and the forward direction that long-term prediction needs.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "decoder_internal.h"
#include "x86/window_simd.h"

namespace {

double bessel_i0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 64; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < 1e-20 * sum) break;
    }
    return sum;
}

void sine_window(float* w, unsigned m) {
    for (unsigned n = 0; n < m; ++n) w[n] = float(std::sin(M_PI / (2.0 * m) * (n + 0.5)));
}

// kernel (m + 1 values) keeps each Bessel term, so that both sums use it
// without computing it twice.
void kbd_window(float* w, unsigned m, double alpha, double* kernel) {
    double total = 0;
    for (unsigned p = 0; p <= m; ++p) {
        const double r = (double(p) - m / 2.0) / (m / 2.0);
        kernel[p] = bessel_i0(M_PI * alpha * std::sqrt(std::fmax(0.0, 1 - r * r)));
        total += kernel[p];
    }
    double sum = 0;
    for (unsigned n = 0; n < m; ++n) {
        sum += kernel[n];
        w[n] = float(std::sqrt(sum / total));
    }
}

// Unfolds the N/2 independent inverse-MDCT outputs y into the full x[0 .. N-1].
void unfold(const float* y, float* x, unsigned half) {
    const unsigned q = half / 2;
    for (unsigned n = 0; n < q; ++n) {
        x[n] = y[n];
        x[half - 1 - n] = -y[n];
        x[half + n] = y[q + n];
        x[2 * half - 1 - n] = y[q + n];
    }
}

}  // namespace

aacdlib_filterbank* aacdlib_filterbank_create(uint16_t frame_length) {
    auto* fb = static_cast<aacdlib_filterbank*>(std::calloc(1, sizeof(aacdlib_filterbank)));
    if (!fb) return nullptr;
    const unsigned L = frame_length, S = L / 8;
    fb->long_mdct = aacdlib_mdct_create(uint16_t(2 * L));
    fb->short_mdct = aacdlib_mdct_create(uint16_t(2 * S));
    fb->windows = static_cast<float*>(std::malloc(sizeof(float) * 2 * (L + S)));
    fb->scratch = static_cast<float*>(std::malloc(sizeof(float) * 4 * L));
    if (!fb->long_mdct || !fb->short_mdct || !fb->windows || !fb->scratch) {
        aacdlib_filterbank_destroy(fb);
        return nullptr;
    }
    float* w = fb->windows;
    sine_window(w, L);
    // The scratch (4L floats) holds the L + 1 kernel values as doubles.
    double* kernel = reinterpret_cast<double*>(fb->scratch);
    kbd_window(w + L, L, 4, kernel);
    sine_window(w + 2 * L, S);
    kbd_window(w + 2 * L + S, S, 6, kernel);
    fb->long_window[0] = w;
    fb->long_window[1] = w + L;
    fb->short_window[0] = w + 2 * L;
    fb->short_window[1] = w + 2 * L + S;
    return fb;
}

void aacdlib_filterbank_destroy(aacdlib_filterbank* fb) {
    if (!fb) return;
    aacdlib_mdct_destroy(fb->long_mdct);
    aacdlib_mdct_destroy(fb->short_mdct);
    std::free(fb->windows);
    std::free(fb->scratch);
    std::free(fb);
}

void aacdlib_inverse_filterbank(aacdlib_filterbank* fb, uint8_t window_sequence, uint8_t window_shape,
                                uint8_t window_shape_prev, const float* spectrum, float* out, float* overlap,
                                uint16_t frame_length) {
    const unsigned L = frame_length, S = L / 8, Z = (L - S) / 2;
    const float* wl_c = fb->long_window[window_shape & 1];
    const float* wl_p = fb->long_window[window_shape_prev & 1];
    const float* ws_c = fb->short_window[window_shape & 1];
    const float* ws_p = fb->short_window[window_shape_prev & 1];
    float* y = fb->scratch;          // L values
    float* x = fb->scratch + L;      // 2L values
    if (window_sequence == EIGHT_SHORT_SEQUENCE) {
        // v[0 .. 2L-1] frame sum of the eight windowed short blocks, built in x.
        std::memset(x, 0, sizeof(float) * 2 * L);
        float xs[256];
        for (unsigned w = 0; w < 8; ++w) {
            aacdlib_imdct(fb->short_mdct, spectrum + w * S, y);
            unfold(y, xs, S);
            const float* rise = w == 0 ? ws_p : ws_c;
            float* v = x + Z + w * S;
            for (unsigned n = 0; n < S; ++n) {
                v[n] += rise[n] * xs[n];
                v[S + n] += ws_c[S - 1 - n] * xs[S + n];
            }
        }
        for (unsigned n = 0; n < L; ++n) out[n] = overlap[n] + x[n];
        std::memcpy(overlap, x + L, sizeof(float) * L);
        return;
    }
    if (window_sequence == ONLY_LONG_SEQUENCE &&
        aacdlib_imdct_overlap_add(fb->long_mdct, spectrum, wl_p, wl_c, out, overlap))
        return;
    aacdlib_imdct(fb->long_mdct, spectrum, y);
    if (window_sequence == ONLY_LONG_SEQUENCE) {
        // Window straight from the independent half: x[n] = y[n] and x[L-1-n] = -y[n],
        // x[L+n] = y[L/2+n] and x[2L-1-n] = y[L/2+n], for n < L/2.
        const unsigned H = L / 2;
        window_simd::add_product(out, overlap, wl_p, y, H);
        window_simd::sub_product_reversed(out + H, overlap + H, wl_p + H, y + L - 1 - H, L - H);
        window_simd::product_reversed(overlap, wl_c + L - 1, y + H, H);
        window_simd::product_both_reversed(overlap + H, wl_c + L - 1 - H, y + L - 1, L - H);
        return;
    }
    unfold(y, x, L);
    if (window_sequence == LONG_STOP_SEQUENCE) {
        for (unsigned n = 0; n < Z; ++n) out[n] = overlap[n];
        for (unsigned n = Z; n < Z + S; ++n) out[n] = overlap[n] + ws_p[n - Z] * x[n];
        for (unsigned n = Z + S; n < L; ++n) out[n] = overlap[n] + x[n];
    } else {
        window_simd::add_product(out, overlap, wl_p, x, L);
    }
    if (window_sequence == LONG_START_SEQUENCE) {
        for (unsigned n = 0; n < Z; ++n) overlap[n] = x[L + n];
        for (unsigned n = Z; n < Z + S; ++n) overlap[n] = ws_c[S - 1 - (n - Z)] * x[L + n];
        for (unsigned n = Z + S; n < L; ++n) overlap[n] = 0.0f;
    } else {
        window_simd::product_reversed(overlap, wl_c + L - 1, x + L, L);
    }
}

void aacdlib_forward_filterbank_ltp(aacdlib_filterbank* fb, uint8_t window_sequence, uint8_t window_shape,
                                    uint8_t window_shape_prev, const float* in, float* out, uint16_t frame_length) {
    const unsigned L = frame_length, S = L / 8, Z = (L - S) / 2;
    const float* wl_c = fb->long_window[window_shape & 1];
    const float* wl_p = fb->long_window[window_shape_prev & 1];
    const float* ws_c = fb->short_window[window_shape & 1];
    const float* ws_p = fb->short_window[window_shape_prev & 1];
    float* z = fb->scratch + L;
    if (window_sequence == LONG_STOP_SEQUENCE) {
        for (unsigned n = 0; n < Z; ++n) z[n] = 0.0f;
        for (unsigned n = Z; n < Z + S; ++n) z[n] = ws_p[n - Z] * in[n];
        for (unsigned n = Z + S; n < L; ++n) z[n] = in[n];
    } else {
        for (unsigned n = 0; n < L; ++n) z[n] = wl_p[n] * in[n];
    }
    if (window_sequence == LONG_START_SEQUENCE) {
        for (unsigned n = 0; n < Z; ++n) z[L + n] = in[L + n];
        for (unsigned n = Z; n < Z + S; ++n) z[L + n] = ws_c[S - 1 - (n - Z)] * in[L + n];
        for (unsigned n = Z + S; n < L; ++n) z[L + n] = 0.0f;
    } else {
        for (unsigned n = 0; n < L; ++n) z[L + n] = wl_c[L - 1 - n] * in[L + n];
    }
    aacdlib_mdct_forward(fb->long_mdct, z, out);
}
