// SSE2 forms of the radix-2 and radix-4 FFT passes, two complex points per
// register. Each does the same operations in the same order as the plain
// passes, so results are identical to the last bit. Each returns false where
// the shape does not fit (odd ido or l1), and the caller runs the plain pass.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

namespace fft_sse2 {

// Lanes re, im of each complex point; xor with these negates one part.
inline __m128 neg_re() { return _mm_castsi128_ps(_mm_set_epi32(0, int(0x80000000u), 0, int(0x80000000u))); }
inline __m128 neg_im() { return _mm_castsi128_ps(_mm_set_epi32(int(0x80000000u), 0, int(0x80000000u), 0)); }
inline __m128 swap_parts(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)); }

// v times w (sign > 0) or times conj(w) (sign < 0), for two points at once.
template <int sign>
inline __m128 mul_twiddle(__m128 v, __m128 w) {
    const __m128 wr = _mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128 wi = _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 1, 1));
    const __m128 p1 = _mm_mul_ps(v, wr), p2 = _mm_mul_ps(swap_parts(v), wi);
    return _mm_add_ps(p1, _mm_xor_ps(p2, sign > 0 ? neg_re() : neg_im()));
}

// v times w for two points, w's parts split beforehand: wr (re re re re) and
// wi (-im im -im im). The negation sits in the table rather than on the
// product: the same values, as negating is exact.
inline __m128 mul_split(__m128 v, __m128 wr, __m128 wi) {
    const __m128 p1 = _mm_mul_ps(v, wr), p2 = _mm_mul_ps(swap_parts(v), wi);
    return _mm_add_ps(p1, p2);
}
inline __m128 mul_split(__m128 v, const float* w) { return mul_split(v, _mm_loadu_ps(w), _mm_loadu_ps(w + 4)); }

// d times sign * i
template <int sign>
inline __m128 rotate(__m128 d) {
    return _mm_xor_ps(swap_parts(d), sign > 0 ? neg_re() : neg_im());
}

template <int sign, bool tw>
bool pass2(int ido, int l1, const float* in, float* out, const float* wa) {
    if (ido & 1) return false;
    for (int k = 0; k < l1; ++k) {
        const float* a = in + 2 * ido * (2 * k);
        const float* b = a + 2 * ido;
        float* o0 = out + 2 * ido * k;
        float* o1 = out + 2 * ido * (k + l1);
        for (int i = 0; i < ido; i += 2) {
            const __m128 x = _mm_loadu_ps(a + 2 * i), y = _mm_loadu_ps(b + 2 * i);
            _mm_storeu_ps(o0 + 2 * i, _mm_add_ps(x, y));
            __m128 d = _mm_sub_ps(x, y);
            if (tw) d = mul_twiddle<sign>(d, _mm_loadu_ps(wa + 2 * i));
            _mm_storeu_ps(o1 + 2 * i, d);
        }
    }
    return true;
}

template <int sign>
inline void butterfly4(__m128 c0, __m128 c1, __m128 c2, __m128 c3, __m128* o) {
    const __m128 s02 = _mm_add_ps(c0, c2), d02 = _mm_sub_ps(c0, c2);
    const __m128 s13 = _mm_add_ps(c1, c3), d13 = _mm_sub_ps(c1, c3);
    const __m128 r13 = rotate<sign>(d13);
    o[0] = _mm_add_ps(s02, s13);
    o[1] = _mm_add_ps(d02, r13);
    o[2] = _mm_sub_ps(s02, s13);
    o[3] = _mm_sub_ps(d02, r13);
}

// Radix-4 pass with twiddles; twiddled(v, m, i) multiplies the output v of
// leg m + 1 (m 0..2) at point i by its twiddle.
template <int sign, typename Twiddle>
bool pass4_each(int ido, int l1, const float* in, float* out, Twiddle twiddled) {
    if (ido & 1) return false;
    const size_t step = size_t(2) * ido, ostep = size_t(2) * ido * l1;
    for (int k = 0; k < l1; ++k) {
        const float* c = in + 2 * ido * (4 * k);
        float* o = out + 2 * ido * k;
        for (int i = 0; i < ido; i += 2) {
            const size_t at = size_t(2) * i;
            __m128 v[4];
            butterfly4<sign>(_mm_loadu_ps(c + at), _mm_loadu_ps(c + step + at), _mm_loadu_ps(c + 2 * step + at),
                             _mm_loadu_ps(c + 3 * step + at), v);
            _mm_storeu_ps(o + at, v[0]);
            _mm_storeu_ps(o + ostep + at, twiddled(v[1], 0, i));
            _mm_storeu_ps(o + 2 * ostep + at, twiddled(v[2], 1, i));
            _mm_storeu_ps(o + 3 * ostep + at, twiddled(v[3], 2, i));
        }
    }
    return true;
}

template <int sign>
bool pass4_twiddled(int ido, int l1, const float* in, float* out, const float* wa) {
    return pass4_each<sign>(ido, l1, in, out, [=](__m128 v, int m, int i) {
        return mul_twiddle<sign>(v, _mm_loadu_ps(wa + 2 * ido * m + 2 * i));
    });
}

// pass4_twiddled of the backward transform with the split twiddles (wa at
// the pass's first pair). Late passes, with more groups than points in each,
// take the points in the outer loop: each point's twiddles are loaded once
// for all groups (the same butterflies, in another order).
inline bool pass4_split(int ido, int l1, const float* in, float* out, const float* wa) {
    if (ido & 1) return false;
    if (ido >= 4 * l1)
        return pass4_each<1>(ido, l1, in, out,
                             [=](__m128 v, int m, int i) { return mul_split(v, wa + 4 * ido * m + 4 * i); });
    const size_t step = size_t(2) * ido, ostep = size_t(2) * ido * l1, group = size_t(8) * ido;
    for (int i = 0; i < ido; i += 2) {
        const float* w = wa + 4 * i;
        const size_t wm = size_t(4) * ido;
        const __m128 w1r = _mm_loadu_ps(w), w1i = _mm_loadu_ps(w + 4);
        const __m128 w2r = _mm_loadu_ps(w + wm), w2i = _mm_loadu_ps(w + wm + 4);
        const __m128 w3r = _mm_loadu_ps(w + 2 * wm), w3i = _mm_loadu_ps(w + 2 * wm + 4);
        const float* c = in + 2 * i;
        float* o = out + 2 * i;
        for (int k = 0; k < l1; ++k, c += group, o += step) {
            __m128 v[4];
            butterfly4<1>(_mm_loadu_ps(c), _mm_loadu_ps(c + step), _mm_loadu_ps(c + 2 * step),
                          _mm_loadu_ps(c + 3 * step), v);
            _mm_storeu_ps(o, v[0]);
            _mm_storeu_ps(o + ostep, mul_split(v[1], w1r, w1i));
            _mm_storeu_ps(o + 2 * ostep, mul_split(v[2], w2r, w2i));
            _mm_storeu_ps(o + 3 * ostep, mul_split(v[3], w3r, w3i));
        }
    }
    return true;
}

// Last pass (ido 1): butterflies k and k + 1 side by side, their inputs
// gathered from two runs of four points, their outputs stored as pairs.
template <int sign>
bool pass4_last(int l1, const float* in, float* out) {
    if (l1 & 1) return false;
    const size_t ostep = size_t(2) * l1;
    for (int k = 0; k < l1; k += 2) {
        const float* c = in + 8 * k;
        const __m128 a = _mm_loadu_ps(c), b = _mm_loadu_ps(c + 4);
        const __m128 e = _mm_loadu_ps(c + 8), f = _mm_loadu_ps(c + 12);
        __m128 v[4];
        butterfly4<sign>(_mm_movelh_ps(a, e), _mm_movehl_ps(e, a), _mm_movelh_ps(b, f), _mm_movehl_ps(f, b), v);
        float* o = out + 2 * k;
        _mm_storeu_ps(o, v[0]);
        _mm_storeu_ps(o + ostep, v[1]);
        _mm_storeu_ps(o + 2 * ostep, v[2]);
        _mm_storeu_ps(o + 3 * ostep, v[3]);
    }
    return true;
}

// pass4_split with ido 4 and then pass4_last of the backward transform in
// one sweep: each two groups' sixteen outputs stay in registers for the four
// last-pass butterfly pairs that take them (l1 the first pass's).
inline bool pass4_split_then_last(int l1, const float* in, float* out, const float* wa) {
    if (l1 & 1) return false;
    constexpr int ido = 4;
    const size_t step = size_t(2) * ido, group = size_t(8) * ido, wm = size_t(4) * ido;
    const size_t ostep = size_t(2) * 4 * l1;  // the last pass's
    for (int k = 0; k < l1; k += 2) {
        __m128 v[2][2][4];  // group k + g, points 2h and 2h + 1, leg
#pragma GCC unroll 2
        for (int g = 0; g < 2; ++g)
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h) {
                const float* c = in + 4 * h + (k + g) * group;
                const float* w = wa + 8 * h;
                __m128 b[4];
                butterfly4<1>(_mm_loadu_ps(c), _mm_loadu_ps(c + step), _mm_loadu_ps(c + 2 * step),
                              _mm_loadu_ps(c + 3 * step), b);
                v[g][h][0] = b[0];
#pragma GCC unroll 3
                for (int m = 1; m < 4; ++m) v[g][h][m] = mul_split(b[m], w + (m - 1) * wm);
            }
#pragma GCC unroll 4
        for (int m = 0; m < 4; ++m) {
            const __m128 a = v[0][0][m], b = v[0][1][m], e = v[1][0][m], f = v[1][1][m];
            __m128 r[4];
            butterfly4<1>(_mm_movelh_ps(a, e), _mm_movehl_ps(e, a), _mm_movelh_ps(b, f), _mm_movehl_ps(f, b), r);
            float* o = out + 2 * (k + l1 * m);
            _mm_storeu_ps(o, r[0]);
            _mm_storeu_ps(o + ostep, r[1]);
            _mm_storeu_ps(o + 2 * ostep, r[2]);
            _mm_storeu_ps(o + 3 * ostep, r[3]);
        }
    }
    return true;
}

template <int sign, bool tw>
bool pass4(int ido, int l1, const float* in, float* out, const float* wa) {
    return tw ? pass4_twiddled<sign>(ido, l1, in, out, wa) : (ido == 1 && pass4_last<sign>(l1, in, out));
}

}  // namespace fft_sse2

#define AACDLIB_FFT_SSE2 1
#endif
