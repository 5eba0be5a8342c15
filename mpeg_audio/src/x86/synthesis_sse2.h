// The windowed sum of the polyphase synthesis, four outputs per register with
// all 32 sums held in registers across the 16 vectors. Each output takes the
// same products in the same order as the scalar loop, so the bits agree.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstddef>

namespace mpa_x86 {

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

}  // namespace mpa_x86
#endif
