// Four interleaved complex values in and out of a register pair.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

namespace aac_core_x86 {

inline __m128 reversed(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
inline __m128 evens(__m128 lo, __m128 hi) { return _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)); }
inline __m128 odds(__m128 lo, __m128 hi) { return _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)); }

// re, im of the points p[0 .. 3] (p interleaved re, im).
inline void load_complex4(const float* p, __m128& re, __m128& im) {
    const __m128 lo = _mm_loadu_ps(p), hi = _mm_loadu_ps(p + 4);
    re = evens(lo, hi);
    im = odds(lo, hi);
}

// The same for the points p[3], p[2], p[1], p[0], in that order.
inline void load_complex4_reversed(const float* p, __m128& re, __m128& im) {
    load_complex4(p, re, im);
    re = reversed(re);
    im = reversed(im);
}

}  // namespace aac_core_x86
#endif
