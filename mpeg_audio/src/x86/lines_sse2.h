// Line loops of the Layer III reconstruction, four lines per register; the
// same operations per line as the scalar loops, so the same bits.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

namespace mpa_x86 {

// l, r = (l + r) k, (l - r) k for the first n rounded down to four; returns that count.
inline unsigned mid_side(float* l, float* r, unsigned n, float k) {
    const __m128 vk = _mm_set1_ps(k);
    unsigned i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 m = _mm_loadu_ps(l + i), s = _mm_loadu_ps(r + i);
        _mm_storeu_ps(l + i, _mm_mul_ps(_mm_add_ps(m, s), vk));
        _mm_storeu_ps(r + i, _mm_mul_ps(_mm_sub_ps(m, s), vk));
    }
    return i;
}

// p *= f for the first n rounded down to four; returns that count.
inline unsigned scale(float* p, unsigned n, float f) {
    const __m128 vf = _mm_set1_ps(f);
    unsigned i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(p + i, _mm_mul_ps(_mm_loadu_ps(p + i), vf));
    return i;
}

}  // namespace mpa_x86
#endif
