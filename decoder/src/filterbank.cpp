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

// The eight short blocks of a frame, each windowed and summed where it meets
// its neighbours, straight into the output (onto the previous overlap) and
// the next overlap: the same products and sums, in the same order, as
// building the 2L-value frame sum on a zeroed frame first. The sum has a
// zero run of Z values at each end and, in between, nine segments of S values
// that each take the fall of one block and the rise of the next; the output
// ends halfway through the fifth. Every block is transformed first, so that
// the old overlap is read in full before the first value of the new one is
// written.
void short_blocks(aacdlib_filterbank* fb, const float* ws_p, const float* ws_c, const float* spectrum, float* out,
                  float* overlap, unsigned L) {
    using window_simd::short_half;
    const unsigned S = L / 8, H = S / 2, Z = (L - S) / 2;
    float* y = fb->scratch;  // the eight blocks' S independent values each
    for (unsigned w = 0; w < 8; ++w) aacdlib_imdct(fb->short_mdct, spectrum + w * S, y + w * S);
    window_simd::add_zero(out, overlap, Z);
    for (unsigned j = 0; j <= 8; ++j) {
        const float* rise = j == 0 ? ws_p : ws_c;
        const float* cur = y + j * S;        // rising block (j < 8)
        const float* prev = j > 0 ? y + (j - 1) * S : nullptr;  // falling block
        for (unsigned h = 0; h < 2; ++h) {
            const unsigned at = Z + j * S + h * H;
            float* dst = at < L ? out + at : overlap + (at - L);
            const float* base = at < L ? overlap + at : nullptr;
            if (h == 0) {
                if (j == 0)
                    short_half<false, true, false>(dst, base, rise, cur, nullptr, nullptr, H);
                else if (j == 8)
                    short_half<false, false, true>(dst, base, nullptr, nullptr, ws_c + S - 1, prev + H, H);
                else
                    short_half<false, true, true>(dst, base, rise, cur, ws_c + S - 1, prev + H, H);
            } else {
                if (j == 0)
                    short_half<true, true, false>(dst, base, rise + H, cur + H - 1, nullptr, nullptr, S - H);
                else if (j == 8)
                    short_half<true, false, true>(dst, base, nullptr, nullptr, ws_c + H - 1, prev + S - 1, S - H);
                else
                    short_half<true, true, true>(dst, base, rise + H, cur + H - 1, ws_c + H - 1, prev + S - 1, S - H);
            }
        }
    }
    const unsigned zero_from = Z + 9 * S - L;
    std::memset(overlap + zero_from, 0, sizeof(float) * (L - zero_from));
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
    float* y = fb->scratch;  // L values
    if (window_sequence == EIGHT_SHORT_SEQUENCE) {
        short_blocks(fb, ws_p, ws_c, spectrum, out, overlap, L);
        return;
    }
    if (window_sequence == ONLY_LONG_SEQUENCE &&
        aacdlib_imdct_overlap_add(fb->long_mdct, spectrum, wl_p, wl_c, out, overlap))
        return;
    aacdlib_imdct(fb->long_mdct, spectrum, y);
    // Windowed straight from the independent half: x[n] = y[n] and x[L-1-n] = -y[n],
    // x[L+n] = y[H+n] and x[2L-1-n] = y[H+n], for n < H = L/2. The short
    // window's slope of a start or stop window spans H (Z < H < Z + S).
    const unsigned H = L / 2;
    if (window_sequence == LONG_STOP_SEQUENCE) {
        std::memcpy(out, overlap, sizeof(float) * Z);
        window_simd::add_product(out + Z, overlap + Z, ws_p, y + Z, H - Z);
        window_simd::sub_product_reversed(out + H, overlap + H, ws_p + (H - Z), y + L - 1 - H, Z + S - H);
        window_simd::sub_reversed(out + Z + S, overlap + Z + S, y + L - 1 - (Z + S), L - (Z + S));
    } else {
        window_simd::add_product(out, overlap, wl_p, y, H);
        window_simd::sub_product_reversed(out + H, overlap + H, wl_p + H, y + L - 1 - H, L - H);
    }
    if (window_sequence == LONG_START_SEQUENCE) {
        std::memcpy(overlap, y + H, sizeof(float) * Z);
        window_simd::product_reversed(overlap + Z, ws_c + S - 1, y + H + Z, H - Z);
        window_simd::product_both_reversed(overlap + H, ws_c + S - 1 - (H - Z), y + L - 1, Z + S - H);
        std::memset(overlap + Z + S, 0, sizeof(float) * (L - Z - S));
    } else {
        window_simd::product_reversed(overlap, wl_c + L - 1, y + H, H);
        window_simd::product_both_reversed(overlap + H, wl_c + L - 1 - H, y + L - 1, L - H);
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
