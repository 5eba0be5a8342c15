// Four values side by side, one per lane, for the transforms written once over
// a value type: each lane takes the float form's operations in its order.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

namespace mpa_x86 {

struct lanes4 {
    __m128 v;
};
[[gnu::always_inline]] inline lanes4 operator+(lanes4 a, lanes4 b) { return {_mm_add_ps(a.v, b.v)}; }
[[gnu::always_inline]] inline lanes4 operator-(lanes4 a, lanes4 b) { return {_mm_sub_ps(a.v, b.v)}; }
[[gnu::always_inline]] inline lanes4 operator*(lanes4 a, float k) { return {_mm_mul_ps(a.v, _mm_set1_ps(k))}; }
// By a constant broadcast ahead of time.
[[gnu::always_inline]] inline lanes4 operator*(lanes4 a, lanes4 k) { return {_mm_mul_ps(a.v, k.v)}; }
inline lanes4 broadcast(float k) { return {_mm_set1_ps(k)}; }
[[gnu::always_inline]] inline lanes4 operator-(lanes4 a) { return {_mm_xor_ps(a.v, _mm_set1_ps(-0.0f))}; }

// x[k] = (rows[0][k], rows[1][k], rows[2][k], rows[3][k]) for k < 4 * quads,
// rows `pitch` floats apart.
inline void load_columns4(const float* rows, unsigned pitch, unsigned quads, lanes4* x) {
#pragma GCC unroll 8
    for (unsigned q = 0; q < quads; ++q) {
        __m128 r0 = _mm_loadu_ps(rows + 4 * q), r1 = _mm_loadu_ps(rows + pitch + 4 * q);
        __m128 r2 = _mm_loadu_ps(rows + 2 * pitch + 4 * q), r3 = _mm_loadu_ps(rows + 3 * pitch + 4 * q);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        x[4 * q] = {r0};
        x[4 * q + 1] = {r1};
        x[4 * q + 2] = {r2};
        x[4 * q + 3] = {r3};
    }
}

// The inverse of load_columns4.
inline void store_columns4(const lanes4* x, unsigned quads, float* rows, unsigned pitch) {
#pragma GCC unroll 8
    for (unsigned q = 0; q < quads; ++q) {
        __m128 r0 = x[4 * q].v, r1 = x[4 * q + 1].v, r2 = x[4 * q + 2].v, r3 = x[4 * q + 3].v;
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(rows + 4 * q, r0);
        _mm_storeu_ps(rows + pitch + 4 * q, r1);
        _mm_storeu_ps(rows + 2 * pitch + 4 * q, r2);
        _mm_storeu_ps(rows + 3 * pitch + 4 * q, r3);
    }
}

}  // namespace mpa_x86
#endif
