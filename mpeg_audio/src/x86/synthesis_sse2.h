// The windowed sum of the polyphase synthesis, four outputs per register with
// all 32 sums held in registers across the 16 vectors. Each output takes the
// same products in the same order as the scalar loop, so the bits agree.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstddef>

namespace mpa_x86 {

namespace dct_detail {

inline __m128 reverse(__m128 a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3)); }
// (a1, a2, a3, b0)
inline __m128 shift(__m128 a, __m128 b) {
    const __m128 t = _mm_move_ss(a, b);
    return _mm_shuffle_ps(t, t, _MM_SHUFFLE(0, 3, 2, 1));
}
// One split stage: even = a + b reversed, odd = (a - b reversed) scale.
inline void split(__m128 a, __m128 b_reversed_source, __m128 scale, __m128& even, __m128& odd) {
    const __m128 b = reverse(b_reversed_source);
    even = _mm_add_ps(a, b);
    odd = _mm_mul_ps(_mm_sub_ps(a, b), scale);
}
// Merge of a stage over n vectors of each half: x[2m] = even[m],
// x[2m + 1] = odd[m] + odd[m + 1], the last odd value plus -0 (itself).
template <int n>
inline void merge(const __m128* even, const __m128* odd, __m128* x) {
    const __m128 negative_zero = _mm_set1_ps(-0.0f);
    for (int q = 0; q < n; ++q) {
        const __m128 next = shift(odd[q], q + 1 < n ? odd[q + 1] : negative_zero);
        const __m128 sum = _mm_add_ps(odd[q], next);
        x[2 * q] = _mm_unpacklo_ps(even[q], sum);
        x[2 * q + 1] = _mm_unpackhi_ps(even[q], sum);
    }
}
// Four 4-point transforms at once, one per lane after a transpose.
inline void dct4_lanes(__m128* b, float s4_0, float s4_1, float s2) {
    __m128 x0 = b[0], x1 = b[1], x2 = b[2], x3 = b[3];
    _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
    const __m128 e0 = _mm_add_ps(x0, x3), e1 = _mm_add_ps(x1, x2);
    const __m128 o0 = _mm_mul_ps(_mm_sub_ps(x0, x3), _mm_set1_ps(s4_0));
    const __m128 o1 = _mm_mul_ps(_mm_sub_ps(x1, x2), _mm_set1_ps(s4_1));
    const __m128 k2 = _mm_set1_ps(s2);
    __m128 y0 = _mm_add_ps(e0, e1), y2 = _mm_mul_ps(_mm_sub_ps(e0, e1), k2);
    const __m128 p0 = _mm_add_ps(o0, o1), p1 = _mm_mul_ps(_mm_sub_ps(o0, o1), k2);
    __m128 y1 = _mm_add_ps(p0, p1), y3 = p1;
    _MM_TRANSPOSE4_PS(y0, y1, y2, y3);
    b[0] = y0;
    b[1] = y1;
    b[2] = y2;
    b[3] = y3;
}

}  // namespace dct_detail

// The 32-point DCT-II of the synthesis, X[i] = sum_k x[k] cos(pi (2k + 1) i / 64),
// by the same even/odd splits as the scalar recursion, each value taking the
// same operations in the same order. s32..s2: the stages' odd-half scales.
inline void dct32(float* x, const float* s32, const float* s16, const float* s8, const float* s4, const float* s2) {
    using namespace dct_detail;
    __m128 v[8];
    for (int q = 0; q < 8; ++q) v[q] = _mm_loadu_ps(x + 4 * q);
    // 32 -> two halves of 16
    __m128 e[4], o[4];
    for (int q = 0; q < 4; ++q) split(v[q], v[7 - q], _mm_loadu_ps(s32 + 4 * q), e[q], o[q]);
    // 16 -> 8, in each half: ee eo from e, oe oo from o
    __m128 h16[2][2][2];  // [half][even/odd][vector]
    for (int q = 0; q < 2; ++q) {
        const __m128 k = _mm_loadu_ps(s16 + 4 * q);
        split(e[q], e[3 - q], k, h16[0][0][q], h16[0][1][q]);
        split(o[q], o[3 - q], k, h16[1][0][q], h16[1][1][q]);
    }
    // 8 -> 4: eight blocks of four, [half][even/odd of 16][even/odd of 8]
    const __m128 k8 = _mm_loadu_ps(s8);
    __m128 b[8];
    for (int h = 0; h < 2; ++h)
        for (int p = 0; p < 2; ++p) split(h16[h][p][0], h16[h][p][1], k8, b[4 * h + 2 * p], b[4 * h + 2 * p + 1]);
    dct4_lanes(b, s4[0], s4[1], s2[0]);
    dct4_lanes(b + 4, s4[0], s4[1], s2[0]);
    // back up: 4 -> 8
    __m128 m8[2][2][2];
    for (int h = 0; h < 2; ++h)
        for (int p = 0; p < 2; ++p) merge<1>(&b[4 * h + 2 * p], &b[4 * h + 2 * p + 1], m8[h][p]);
    // 8 -> 16
    __m128 m16[2][4];
    for (int h = 0; h < 2; ++h) merge<2>(m8[h][0], m8[h][1], m16[h]);
    // 16 -> 32
    merge<4>(m16[0], m16[1], v);
    for (int q = 0; q < 8; ++q) _mm_storeu_ps(x + 4 * q, v[q]);
}

// out[j * stride] = sum over n of window[n][j] * vector(n)[j], j < 32, where
// vector(n) is history[(position + n) & 15] + (n & 1) * 32.
inline void window_sum(const float (*history)[64], unsigned position, const float (*window)[32], float* out,
                       unsigned stride) {
    // Eight named sums: an array of them would live in memory at -O2.
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    for (unsigned n = 0; n < 16; ++n) {
        const float* src = history[(position + n) & 15] + (n & 1) * 32;
        const float* w = window[n];
        a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(w), _mm_loadu_ps(src)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(w + 4), _mm_loadu_ps(src + 4)));
        a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(w + 8), _mm_loadu_ps(src + 8)));
        a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(w + 12), _mm_loadu_ps(src + 12)));
        a4 = _mm_add_ps(a4, _mm_mul_ps(_mm_loadu_ps(w + 16), _mm_loadu_ps(src + 16)));
        a5 = _mm_add_ps(a5, _mm_mul_ps(_mm_loadu_ps(w + 20), _mm_loadu_ps(src + 20)));
        a6 = _mm_add_ps(a6, _mm_mul_ps(_mm_loadu_ps(w + 24), _mm_loadu_ps(src + 24)));
        a7 = _mm_add_ps(a7, _mm_mul_ps(_mm_loadu_ps(w + 28), _mm_loadu_ps(src + 28)));
    }
    const __m128 acc[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
    if (stride == 1) {
        for (int q = 0; q < 8; ++q) _mm_storeu_ps(out + 4 * q, acc[q]);
        return;
    }
    alignas(16) float sums[32];
    for (int q = 0; q < 8; ++q) _mm_store_ps(sums + 4 * q, acc[q]);
    for (int j = 0; j < 32; ++j) out[static_cast<size_t>(j) * stride] = sums[j];
}

// out[2 i] = a[i], out[2 i + 1] = b[i] for i < n, n a multiple of four.
inline void interleave_pair(const float* a, const float* b, float* out, unsigned n) {
    for (unsigned i = 0; i < n; i += 4) {
        const __m128 x = _mm_loadu_ps(a + i), y = _mm_loadu_ps(b + i);
        _mm_storeu_ps(out + 2 * i, _mm_unpacklo_ps(x, y));
        _mm_storeu_ps(out + 2 * i + 4, _mm_unpackhi_ps(x, y));
    }
}

}  // namespace mpa_x86
#endif
