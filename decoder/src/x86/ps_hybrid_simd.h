// Hybrid analysis filters of one QMF band over a frame, with SSE2 where
// available and the plain loops otherwise (same operations, same order).
//
// The filters are symmetric 13-tap prototypes; the taps at t = 6 + u and
// 6 - u are folded before they are weighted. For the modulated filters
// (Q sub-bands, modulation exp(-j 2 pi (q + 1/2) u / Q)) with A_u the sum and
// B_u the difference of the folded samples:
//   out[q]         = C_q + S_q,   out[Q - 1 - q] = C_q - S_q,
//   C_q = sum_u h_u cos(theta_q u) A_u,   S_q = -j sum_u h_u sin(theta_q u) B_u.
#pragma once
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ps_hybrid_simd {

// Weights of a modulated filter for q < Q/2, in pairs of sub-bands, each
// weight twice (once per re, im). cw[0] weighs the centre tap; sw carries the
// sign of -j: it multiplies (B.im, B.re).
struct modulated_weights {
    alignas(16) float cw[7][3][4];
    alignas(16) float sw[7][3][4];
    int pairs;  // Q / 4
};

// One band: w holds the band's samples from 12 slots back (interleaved), out
// the first sub-band of the band in slot 0, out_stride floats per slot.
// pairs = f.pairs, fixed so the loops over the pairs unroll.
template <int pairs>
inline void modulated(const modulated_weights& f, const float* w, float* out, int out_stride, int slots) {
    constexpr int Q = 4 * pairs;
    for (int n = 0; n < slots; ++n, w += 2, out += out_stride) {
#if defined(__SSE2__)
        const auto dup = [&](int t) { return _mm_castpd_ps(_mm_load1_pd(reinterpret_cast<const double*>(w + 2 * t))); };
        __m128 c[3], s[3];
        const __m128 centre = dup(6);
        for (int p = 0; p < pairs; ++p) {
            c[p] = _mm_mul_ps(_mm_load_ps(f.cw[0][p]), centre);
            s[p] = _mm_setzero_ps();
        }
        for (int u = 1; u <= 6; ++u) {
            const __m128 hi = dup(6 + u), lo = dup(6 - u);
            const __m128 a = _mm_add_ps(hi, lo);
            const __m128 b = _mm_sub_ps(hi, lo);
            const __m128 bs = _mm_shuffle_ps(b, b, _MM_SHUFFLE(0, 1, 0, 1));  // (im, re, im, re)
            for (int p = 0; p < pairs; ++p) {
                c[p] = _mm_add_ps(c[p], _mm_mul_ps(_mm_load_ps(f.cw[u][p]), a));
                s[p] = _mm_add_ps(s[p], _mm_mul_ps(_mm_load_ps(f.sw[u][p]), bs));
            }
        }
        for (int p = 0; p < pairs; ++p) {
            _mm_storeu_ps(out + 4 * p, _mm_add_ps(c[p], s[p]));
            const __m128 m = _mm_sub_ps(c[p], s[p]);
            _mm_storeu_ps(out + 2 * (Q - 2 - 2 * p), _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
        }
#else
        float c[6][2], s[6][2];
        for (int q = 0; q < 2 * pairs; ++q) {
            const float* cw = &f.cw[0][q / 2][2 * (q % 2)];
            c[q][0] = cw[0] * w[12];
            c[q][1] = cw[1] * w[13];
            s[q][0] = s[q][1] = 0.0f;
        }
        for (int u = 1; u <= 6; ++u) {
            const float* hi = w + 2 * (6 + u);
            const float* lo = w + 2 * (6 - u);
            const float a[2] = {hi[0] + lo[0], hi[1] + lo[1]};
            const float b[2] = {hi[0] - lo[0], hi[1] - lo[1]};
            for (int q = 0; q < 2 * pairs; ++q) {
                const float* cw = &f.cw[u][q / 2][2 * (q % 2)];
                const float* sw = &f.sw[u][q / 2][2 * (q % 2)];
                c[q][0] = c[q][0] + cw[0] * a[0];
                c[q][1] = c[q][1] + cw[1] * a[1];
                s[q][0] = s[q][0] + sw[0] * b[1];
                s[q][1] = s[q][1] + sw[1] * b[0];
            }
        }
        for (int q = 0; q < 2 * pairs; ++q) {
            out[2 * q] = c[q][0] + s[q][0];
            out[2 * q + 1] = c[q][1] + s[q][1];
            out[2 * (Q - 1 - q)] = c[q][0] - s[q][0];
            out[2 * (Q - 1 - q) + 1] = c[q][1] - s[q][1];
        }
#endif
    }
}

// The real two-band filter: its prototype is zero at the even taps but the
// centre, so out[0] = h6 x6 + odd taps, out[1] = h6 x6 - odd taps. h holds
// the taps 1, 3, 5 and 6. Two slots at a time (slots is even).
inline void two_band(const float* h, const float* w, float* out, int out_stride, int slots) {
    for (int n = 0; n < slots; n += 2, w += 4, out += 2 * out_stride) {
#if defined(__SSE2__)
        const auto at = [&](int t) { return _mm_loadu_ps(w + 2 * t); };  // slots n and n + 1
        const __m128 odd =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(h[0]), _mm_add_ps(at(1), at(11))),
                                  _mm_mul_ps(_mm_set1_ps(h[1]), _mm_add_ps(at(3), at(9)))),
                       _mm_mul_ps(_mm_set1_ps(h[2]), _mm_add_ps(at(5), at(7))));
        const __m128 centre = _mm_mul_ps(_mm_set1_ps(h[3]), at(6));
        const __m128 o0 = _mm_add_ps(centre, odd), o1 = _mm_sub_ps(centre, odd);
        _mm_storeu_ps(out, _mm_movelh_ps(o0, o1));
        _mm_storeu_ps(out + out_stride, _mm_movehl_ps(o1, o0));
#else
        for (int i = 0; i < 2; ++i)
            for (int c = 0; c < 2; ++c) {
                const float* x = w + 2 * i + c;
                const float odd = h[0] * (x[2] + x[22]) + h[1] * (x[6] + x[18]) + h[2] * (x[10] + x[14]);
                const float centre = h[3] * x[12];
                out[i * out_stride + c] = centre + odd;
                out[i * out_stride + 2 + c] = centre - odd;
            }
#endif
    }
}

// Sum of `count` pairs of neighbouring complex samples starting at the
// sub-bands in first[] of one slot's row, the two halves added last; written
// as one complex sample to out.
inline void sum_pairs(const float* row, const uint8_t* first, int count, float* out) {
#if defined(__SSE2__)
    __m128 acc = _mm_loadu_ps(row + 2 * first[0]);
    for (int i = 1; i < count; ++i) acc = _mm_add_ps(acc, _mm_loadu_ps(row + 2 * first[i]));
    _mm_storel_pi(reinterpret_cast<__m64*>(out), _mm_add_ps(acc, _mm_movehl_ps(acc, acc)));
#else
    float a[4] = {row[2 * first[0]], row[2 * first[0] + 1], row[2 * first[0] + 2], row[2 * first[0] + 3]};
    for (int i = 1; i < count; ++i)
        for (int j = 0; j < 4; ++j) a[j] = a[j] + row[2 * first[i] + j];
    out[0] = a[0] + a[2];
    out[1] = a[1] + a[3];
#endif
}

}  // namespace ps_hybrid_simd
