// A band's energy and sum of |x|^(1/2), four lines per step: the squares
// and roots in lanes (exact per line), each sum added line by line in the
// scalar order. And the mid and side lines of a pair.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

#include <cmath>

namespace stream_engine_x86 {

inline void squaresAndRoots(const float* x, int n, float& energy, float& roots) {
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    float e = 0.0f, r = 0.0f;
    alignas(16) float sq[4], rt[4];
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128 v = _mm_loadu_ps(x + k);
        _mm_store_ps(sq, _mm_mul_ps(v, v));
        _mm_store_ps(rt, _mm_sqrt_ps(_mm_and_ps(v, absMask)));
        e += sq[0];
        r += rt[0];
        e += sq[1];
        r += rt[1];
        e += sq[2];
        r += rt[2];
        e += sq[3];
        r += rt[3];
    }
    for (; k < n; ++k) {
        e += x[k] * x[k];
        r += std::sqrt(std::fabs(x[k]));
    }
    energy = e;
    roots = r;
}

// mid[k] = (l[k] + r[k]) 0.5 and side[k] = (l[k] - r[k]) 0.5 for k < n; mid
// and side may be l and r.
inline void midSide(const float* l, const float* r, int n, float* mid, float* side) {
    const __m128 half = _mm_set1_ps(0.5f);
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128 a = _mm_loadu_ps(l + k), b = _mm_loadu_ps(r + k);
        _mm_storeu_ps(mid + k, _mm_mul_ps(_mm_add_ps(a, b), half));
        _mm_storeu_ps(side + k, _mm_mul_ps(_mm_sub_ps(a, b), half));
    }
    for (; k < n; ++k) {
        const float a = l[k], b = r[k];
        mid[k] = (a + b) * 0.5f;
        side[k] = (a - b) * 0.5f;
    }
}

}  // namespace stream_engine_x86
#endif
