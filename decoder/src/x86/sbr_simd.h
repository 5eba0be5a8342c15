// Four-lane float vectors for the SBR QMF banks and HF stages: SSE2 registers
// where available, four plain floats otherwise. Both forms do the same
// operations lane by lane, so results do not depend on the path.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sbr_simd {

#if defined(__SSE2__)

struct v4 {
    __m128 x;
};

inline v4 load(const float* p) { return {_mm_loadu_ps(p)}; }
inline void store(float* p, v4 a) { _mm_storeu_ps(p, a.x); }
// lanes 0 and 1 only
inline void store_low(float* p, v4 a) { _mm_storel_pi(reinterpret_cast<__m64*>(p), a.x); }
inline v4 splat(float f) { return {_mm_set1_ps(f)}; }
inline v4 operator+(v4 a, v4 b) { return {_mm_add_ps(a.x, b.x)}; }
inline v4 operator-(v4 a, v4 b) { return {_mm_sub_ps(a.x, b.x)}; }
inline v4 operator*(v4 a, v4 b) { return {_mm_mul_ps(a.x, b.x)}; }
inline v4 operator-(v4 a) { return {_mm_xor_ps(a.x, _mm_set1_ps(-0.0f))}; }
// (a3, a2, a1, a0)
inline v4 reverse(v4 a) { return {_mm_shuffle_ps(a.x, a.x, _MM_SHUFFLE(0, 1, 2, 3))}; }
// (a0, a1, b0, b1) and (a2, a3, b2, b3)
inline v4 lows(v4 a, v4 b) { return {_mm_movelh_ps(a.x, b.x)}; }
inline v4 highs(v4 a, v4 b) { return {_mm_movehl_ps(b.x, a.x)}; }
// (a0, a2, b0, b2) and (a1, a3, b1, b3)
inline v4 evens(v4 a, v4 b) { return {_mm_shuffle_ps(a.x, b.x, _MM_SHUFFLE(2, 0, 2, 0))}; }
inline v4 odds(v4 a, v4 b) { return {_mm_shuffle_ps(a.x, b.x, _MM_SHUFFLE(3, 1, 3, 1))}; }
// (a0, b0, a1, b1) and (a2, b2, a3, b3)
inline v4 interleave_low(v4 a, v4 b) { return {_mm_unpacklo_ps(a.x, b.x)}; }
inline v4 interleave_high(v4 a, v4 b) { return {_mm_unpackhi_ps(a.x, b.x)}; }
inline void transpose(v4& a, v4& b, v4& c, v4& d) { _MM_TRANSPOSE4_PS(a.x, b.x, c.x, d.x); }

// Two doubles: one complex sample widened, for the covariance sums.
struct d2 {
    __m128d x;
};
inline d2 widen(const float* p) {
    // through the integer load, whose pointer type may alias the floats
    return {_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))))};
}
inline d2 zero2() { return {_mm_setzero_pd()}; }
inline d2 operator+(d2 a, d2 b) { return {_mm_add_pd(a.x, b.x)}; }
inline d2 operator*(d2 a, d2 b) { return {_mm_mul_pd(a.x, b.x)}; }
inline d2 swap(d2 a) { return {_mm_shuffle_pd(a.x, a.x, 1)}; }
inline double first(d2 a) { return _mm_cvtsd_f64(a.x); }
inline double second(d2 a) { return _mm_cvtsd_f64(_mm_unpackhi_pd(a.x, a.x)); }
// (p3, c0, c1, c2): a window one lane back across two registers
inline v4 shift_in(v4 p, v4 c) {
    const __m128 t = _mm_shuffle_ps(p.x, c.x, _MM_SHUFFLE(0, 0, 3, 3));
    return {_mm_shuffle_ps(t, c.x, _MM_SHUFFLE(2, 1, 2, 0))};
}
// value where a < b, zero elsewhere
inline v4 keep_where_less(v4 value, v4 a, v4 b) { return {_mm_and_ps(_mm_cmplt_ps(a.x, b.x), value.x)}; }
// Zero the compiler cannot see through: a short run of stores of it stays
// stores instead of becoming a string instruction, slow to start.
inline v4 opaque_zero() {
    __m128 z = _mm_setzero_ps();
    __asm__("" : "+x"(z));
    return {z};
}
// (a1, a0, a3, a2): real and imaginary parts of two complex points swapped
inline v4 swap_pairs(v4 a) { return {_mm_shuffle_ps(a.x, a.x, _MM_SHUFFLE(2, 3, 0, 1))}; }
// value where test is zero, zero elsewhere
inline v4 zero_where_nonzero(v4 test, v4 value) {
    return {_mm_andnot_ps(_mm_cmpneq_ps(test.x, _mm_setzero_ps()), value.x)};
}

#else

struct v4 {
    float x[4];
};

inline v4 load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
inline void store(float* p, v4 a) {
    for (int i = 0; i < 4; ++i) p[i] = a.x[i];
}
inline void store_low(float* p, v4 a) {
    p[0] = a.x[0];
    p[1] = a.x[1];
}
inline v4 splat(float f) { return {{f, f, f, f}}; }
inline v4 operator+(v4 a, v4 b) { return {{a.x[0] + b.x[0], a.x[1] + b.x[1], a.x[2] + b.x[2], a.x[3] + b.x[3]}}; }
inline v4 operator-(v4 a, v4 b) { return {{a.x[0] - b.x[0], a.x[1] - b.x[1], a.x[2] - b.x[2], a.x[3] - b.x[3]}}; }
inline v4 operator*(v4 a, v4 b) { return {{a.x[0] * b.x[0], a.x[1] * b.x[1], a.x[2] * b.x[2], a.x[3] * b.x[3]}}; }
inline v4 operator-(v4 a) { return {{-a.x[0], -a.x[1], -a.x[2], -a.x[3]}}; }
inline v4 reverse(v4 a) { return {{a.x[3], a.x[2], a.x[1], a.x[0]}}; }
inline v4 lows(v4 a, v4 b) { return {{a.x[0], a.x[1], b.x[0], b.x[1]}}; }
inline v4 highs(v4 a, v4 b) { return {{a.x[2], a.x[3], b.x[2], b.x[3]}}; }
inline v4 evens(v4 a, v4 b) { return {{a.x[0], a.x[2], b.x[0], b.x[2]}}; }
inline v4 odds(v4 a, v4 b) { return {{a.x[1], a.x[3], b.x[1], b.x[3]}}; }
inline v4 interleave_low(v4 a, v4 b) { return {{a.x[0], b.x[0], a.x[1], b.x[1]}}; }
inline v4 interleave_high(v4 a, v4 b) { return {{a.x[2], b.x[2], a.x[3], b.x[3]}}; }
inline void transpose(v4& a, v4& b, v4& c, v4& d) {
    const v4 r0 = a, r1 = b, r2 = c, r3 = d;
    a = {{r0.x[0], r1.x[0], r2.x[0], r3.x[0]}};
    b = {{r0.x[1], r1.x[1], r2.x[1], r3.x[1]}};
    c = {{r0.x[2], r1.x[2], r2.x[2], r3.x[2]}};
    d = {{r0.x[3], r1.x[3], r2.x[3], r3.x[3]}};
}
inline v4 swap_pairs(v4 a) { return {{a.x[1], a.x[0], a.x[3], a.x[2]}}; }
inline v4 shift_in(v4 p, v4 c) { return {{p.x[3], c.x[0], c.x[1], c.x[2]}}; }
inline v4 keep_where_less(v4 value, v4 a, v4 b) {
    v4 r;
    for (int i = 0; i < 4; ++i) r.x[i] = a.x[i] < b.x[i] ? value.x[i] : 0.0f;
    return r;
}
inline v4 opaque_zero() { return splat(0.0f); }

struct d2 {
    double x[2];
};
inline d2 widen(const float* p) { return {{double(p[0]), double(p[1])}}; }
inline d2 zero2() { return {{0.0, 0.0}}; }
inline d2 operator+(d2 a, d2 b) { return {{a.x[0] + b.x[0], a.x[1] + b.x[1]}}; }
inline d2 operator*(d2 a, d2 b) { return {{a.x[0] * b.x[0], a.x[1] * b.x[1]}}; }
inline d2 swap(d2 a) { return {{a.x[1], a.x[0]}}; }
inline double first(d2 a) { return a.x[0]; }
inline double second(d2 a) { return a.x[1]; }
inline v4 zero_where_nonzero(v4 test, v4 value) {
    v4 r;
    for (int i = 0; i < 4; ++i) r.x[i] = test.x[i] != 0 ? 0.0f : value.x[i];
    return r;
}

#endif

}  // namespace sbr_simd
