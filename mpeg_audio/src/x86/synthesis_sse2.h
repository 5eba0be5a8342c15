// The polyphase synthesis four values per register: the matrixed vector and
// the windowed sum, all 32 sums held in registers across the 16 vectors. Each
// output takes the same operations in the same order as the scalar loops, so
// the bits agree.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstddef>

#include "lanes_sse2.h"

namespace mpa_x86 {

// V[0..31] = x[16..31], 0, -x[31..17]; V[32..63] = -x[16..1], -x[0..15];
// x[32] holds -0, so that the single zero comes out of the same negation.
// Stored at v and at its copy `mirror`.
inline void matrix_vector(const float* x, float* v, float* mirror) {
    const __m128 sign = _mm_set1_ps(-0.0f);
    auto negated_reverse = [&](const float* p) {
        const __m128 a = _mm_loadu_ps(p);
        return _mm_xor_ps(_mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3)), sign);
    };
    auto store = [&](int at, __m128 a) {
        _mm_store_ps(v + at, a);
        _mm_store_ps(mirror + at, a);
    };
    for (int q = 0; q < 16; q += 4) {
        store(q, _mm_loadu_ps(x + 16 + q));
        store(16 + q, negated_reverse(x + 29 - q));
        store(32 + q, negated_reverse(x + 13 - q));
        store(48 + q, _mm_xor_ps(_mm_loadu_ps(x + q), sign));
    }
}

// out[j * stride] = sum over n of window[n][j] * vector(n)[j], j < 32, where
// vector(n) is history[n] + (n & 1) * 32.
inline void window_sum(const float (*history)[64], const float (*window)[32], float* out, unsigned stride) {
    // Eight named sums: an array of them would live in memory at -O2.
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
#pragma GCC unroll 16
    for (unsigned n = 0; n < 16; ++n) {
        const float* src = history[n] + (n & 1) * 32;
        const float* w = window[n];
        a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_load_ps(w), _mm_load_ps(src)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_load_ps(w + 4), _mm_load_ps(src + 4)));
        a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_load_ps(w + 8), _mm_load_ps(src + 8)));
        a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_load_ps(w + 12), _mm_load_ps(src + 12)));
        a4 = _mm_add_ps(a4, _mm_mul_ps(_mm_load_ps(w + 16), _mm_load_ps(src + 16)));
        a5 = _mm_add_ps(a5, _mm_mul_ps(_mm_load_ps(w + 20), _mm_load_ps(src + 20)));
        a6 = _mm_add_ps(a6, _mm_mul_ps(_mm_load_ps(w + 24), _mm_load_ps(src + 24)));
        a7 = _mm_add_ps(a7, _mm_mul_ps(_mm_load_ps(w + 28), _mm_load_ps(src + 28)));
    }
    if (stride == 1) {
        _mm_storeu_ps(out, a0);
        _mm_storeu_ps(out + 4, a1);
        _mm_storeu_ps(out + 8, a2);
        _mm_storeu_ps(out + 12, a3);
        _mm_storeu_ps(out + 16, a4);
        _mm_storeu_ps(out + 20, a5);
        _mm_storeu_ps(out + 24, a6);
        _mm_storeu_ps(out + 28, a7);
        return;
    }
    alignas(16) float sums[32];
    const __m128 acc[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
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
