// Line powers for the band energies, four lines per register.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

namespace aac_core_x86 {

// out[i] = x[i]^2 for i < 4 m.
inline void squares_x4(const float* x, int m, float* out) {
    for (int i = 0; i < 4 * m; i += 4) {
        const __m128 v = _mm_loadu_ps(x + i);
        _mm_storeu_ps(out + i, _mm_mul_ps(v, v));
    }
}

// mid[i] = ((l + r) 0.5)^2 and side[i] = ((l - r) 0.5)^2 for i < 4 m.
inline void mid_side_squares_x4(const float* l, const float* r, int m, float* mid, float* side) {
    const __m128 half = _mm_set1_ps(0.5f);
    for (int i = 0; i < 4 * m; i += 4) {
        const __m128 a = _mm_loadu_ps(l + i), b = _mm_loadu_ps(r + i);
        const __m128 u = _mm_mul_ps(_mm_add_ps(a, b), half), v = _mm_mul_ps(_mm_sub_ps(a, b), half);
        _mm_storeu_ps(mid + i, _mm_mul_ps(u, u));
        _mm_storeu_ps(side + i, _mm_mul_ps(v, v));
    }
}

}  // namespace aac_core_x86
#endif
