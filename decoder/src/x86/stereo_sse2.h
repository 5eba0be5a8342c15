// Mid/side reconstruction four lines per SSE2 register: l, r = l + r, l - r,
// and the noise bands' scaling; the same operations as the scalar loops.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

namespace aacdlib_x86 {

// For i < n rounded down to four; returns that count.
inline unsigned mid_side_x4(float* l, float* r, unsigned n) {
    unsigned i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 a = _mm_loadu_ps(l + i), b = _mm_loadu_ps(r + i);
        _mm_storeu_ps(l + i, _mm_add_ps(a, b));
        _mm_storeu_ps(r + i, _mm_sub_ps(a, b));
    }
    return i;
}

// x[i] *= f for i < n rounded down to four; returns that count.
inline unsigned scale_x4(float* x, float f, unsigned n) {
    const __m128 g = _mm_set1_ps(f);
    unsigned i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(x + i, _mm_mul_ps(_mm_loadu_ps(x + i), g));
    return i;
}

}  // namespace aacdlib_x86
#endif
