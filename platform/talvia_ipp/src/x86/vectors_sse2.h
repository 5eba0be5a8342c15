// SSE2 forms of the vector functions that only move data, four floats per
// register: the same values land in the same places as with the plain loops.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#define TALVIA_VECTORS_SSE2 1

namespace talvia::vectors_sse2 {

// left[i] = src[2i], right[i] = src[2i + 1] for the whole groups of four;
// returns how many were done. Each group is read before it is written, so
// left may be src, as with the plain loop.
inline int deinterleave2(const float* src, float* left, float* right, int len) {
    int i = 0;
    for (; i + 4 <= len; i += 4) {
        const __m128 lo = _mm_loadu_ps(src + 2 * i), hi = _mm_loadu_ps(src + 2 * i + 4);
        _mm_storeu_ps(left + i, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(right + i, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    return i;
}

}  // namespace talvia::vectors_sse2

#endif
