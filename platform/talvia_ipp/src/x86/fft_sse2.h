// SSE2 forms of the FFT passes, four points of the split arrays per register.
// Each does the operations of its plain twin in the same order, so the
// results are identical to the last bit; where the shape does not fit (fewer
// than four points per lane group) a pass returns false and the plain one runs.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>
#define TALVIA_FFT_SSE2 1

namespace talvia::fft_sse2 {

inline void rotate(__m128 xr, __m128 xi, __m128 wr, __m128 wi, __m128& yr, __m128& yi) {
    yr = _mm_sub_ps(_mm_mul_ps(xr, wr), _mm_mul_ps(xi, wi));
    yi = _mm_add_ps(_mm_mul_ps(xr, wi), _mm_mul_ps(xi, wr));
}

// a, b, c, d rotated; outputs in the order of the points 0, q, 2q, 3q.
inline void butterfly4(__m128 ar, __m128 ai, __m128 br, __m128 bi, __m128 cr, __m128 ci, __m128 dr, __m128 di,
                       __m128* outr, __m128* outi) {
    const __m128 s0r = _mm_add_ps(ar, br), s0i = _mm_add_ps(ai, bi);
    const __m128 d0r = _mm_sub_ps(ar, br), d0i = _mm_sub_ps(ai, bi);
    const __m128 s1r = _mm_add_ps(cr, dr), s1i = _mm_add_ps(ci, di);
    const __m128 d1r = _mm_sub_ps(cr, dr), d1i = _mm_sub_ps(ci, di);
    outr[0] = _mm_add_ps(s0r, s1r);
    outi[0] = _mm_add_ps(s0i, s1i);
    outr[2] = _mm_sub_ps(s0r, s1r);
    outi[2] = _mm_sub_ps(s0i, s1i);
    outr[1] = _mm_add_ps(d0r, d1i);
    outi[1] = _mm_sub_ps(d0i, d1r);
    outr[3] = _mm_sub_ps(d0r, d1i);
    outi[3] = _mm_add_ps(d0i, d1r);
}

// Four groups of four adjacent points at a time, transposed so that each
// register holds one point of every group.
inline bool pass4First(float* re, float* im, int n) {
    if (n < 16) return false;
    for (int s = 0; s < n; s += 16) {
        __m128 r0 = _mm_loadu_ps(re + s), r1 = _mm_loadu_ps(re + s + 4), r2 = _mm_loadu_ps(re + s + 8),
               r3 = _mm_loadu_ps(re + s + 12);
        __m128 i0 = _mm_loadu_ps(im + s), i1 = _mm_loadu_ps(im + s + 4), i2 = _mm_loadu_ps(im + s + 8),
               i3 = _mm_loadu_ps(im + s + 12);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _MM_TRANSPOSE4_PS(i0, i1, i2, i3);
        __m128 outr[4], outi[4];
        butterfly4(r0, i0, r1, i1, r2, i2, r3, i3, outr, outi);
        _MM_TRANSPOSE4_PS(outr[0], outr[1], outr[2], outr[3]);
        _MM_TRANSPOSE4_PS(outi[0], outi[1], outi[2], outi[3]);
        _mm_storeu_ps(re + s, outr[0]);
        _mm_storeu_ps(im + s, outi[0]);
        _mm_storeu_ps(re + s + 4, outr[1]);
        _mm_storeu_ps(im + s + 4, outi[1]);
        _mm_storeu_ps(re + s + 8, outr[2]);
        _mm_storeu_ps(im + s + 8, outi[2]);
        _mm_storeu_ps(re + s + 12, outr[3]);
        _mm_storeu_ps(im + s + 12, outi[3]);
    }
    return true;
}

// The first pass from natural-order input, four groups per step: the loads
// are whole registers of the input, the stores whole groups.
// Four points at src: split parts (stride 1) or interleaved ones (stride 2,
// srcIm = srcRe + 1), read without touching anything past the fourth point.
template <int stride>
inline void load_points(const float* srcRe, const float* srcIm, int at, __m128& re, __m128& im) {
    if (stride == 1) {
        re = _mm_loadu_ps(srcRe + at);
        im = _mm_loadu_ps(srcIm + at);
    } else {
        const __m128 lo = _mm_loadu_ps(srcRe + 2 * at), hi = _mm_loadu_ps(srcRe + 2 * at + 4);
        re = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        im = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    }
}

template <int stride>
inline bool pass4FirstFrom(const float* srcRe, const float* srcIm, float* re, float* im, int n, const uint32_t* reversed) {
    if (n < 16) return false;
    const int quarter = n / 4;
    const int at[4] = {0, 2 * quarter, quarter, 3 * quarter};
    for (int r = 0; r < quarter; r += 4) {
        __m128 xr[4], xi[4];
        for (int b = 0; b < 4; ++b) load_points<stride>(srcRe, srcIm, r + at[b], xr[b], xi[b]);
        __m128 outr[4], outi[4];
        butterfly4(xr[0], xi[0], xr[1], xi[1], xr[2], xi[2], xr[3], xi[3], outr, outi);
        _MM_TRANSPOSE4_PS(outr[0], outr[1], outr[2], outr[3]);
        _MM_TRANSPOSE4_PS(outi[0], outi[1], outi[2], outi[3]);
        _mm_storeu_ps(re + reversed[r], outr[0]);
        _mm_storeu_ps(im + reversed[r], outi[0]);
        _mm_storeu_ps(re + reversed[r + 1], outr[1]);
        _mm_storeu_ps(im + reversed[r + 1], outi[1]);
        _mm_storeu_ps(re + reversed[r + 2], outr[2]);
        _mm_storeu_ps(im + reversed[r + 2], outi[2]);
        _mm_storeu_ps(re + reversed[r + 3], outr[3]);
        _mm_storeu_ps(im + reversed[r + 3], outi[3]);
    }
    return true;
}

template <bool aligned>
inline __m128 load(const float* p) {
    if constexpr (aligned) return _mm_load_ps(p);
    else return _mm_loadu_ps(p);
}

template <bool aligned>
inline void store(float* p, __m128 v) {
    if constexpr (aligned) _mm_store_ps(p, v);
    else _mm_storeu_ps(p, v);
}

// q a multiple of 4 (every pass after the first). Aligned arrays let the
// multiplications take the twiddles straight from memory.
template <bool aligned>
inline void pass4(float* re, float* im, int n, int q, const float* w) {
    const float *w1r = w, *w1i = w + q, *w2r = w + 2 * q, *w2i = w + 3 * q, *w3r = w + 4 * q, *w3i = w + 5 * q;
    for (int s = 0; s < n; s += 4 * q)
        for (int j = 0; j < q; j += 4) {
            float* r = re + s + j;
            float* m = im + s + j;
            __m128 br, bi, cr, ci, dr, di;
            rotate(load<aligned>(r + q), load<aligned>(m + q), load<aligned>(w1r + j), load<aligned>(w1i + j), br, bi);
            rotate(load<aligned>(r + 2 * q), load<aligned>(m + 2 * q), load<aligned>(w2r + j), load<aligned>(w2i + j), cr,
                   ci);
            rotate(load<aligned>(r + 3 * q), load<aligned>(m + 3 * q), load<aligned>(w3r + j), load<aligned>(w3i + j), dr,
                   di);
            __m128 outr[4], outi[4];
            butterfly4(load<aligned>(r), load<aligned>(m), br, bi, cr, ci, dr, di, outr, outi);
            // Spelled out: a loop here keeps the outputs on the stack.
            store<aligned>(r, outr[0]);
            store<aligned>(m, outi[0]);
            store<aligned>(r + q, outr[1]);
            store<aligned>(m + q, outi[1]);
            store<aligned>(r + 2 * q, outr[2]);
            store<aligned>(m + 2 * q, outi[2]);
            store<aligned>(r + 3 * q, outr[3]);
            store<aligned>(m + 3 * q, outi[3]);
        }
}

inline bool aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

inline bool pass2Last(float* re, float* im, int h, const float* w) {
    if (h % 4 != 0) return false;
    for (int j = 0; j < h; j += 4) {
        __m128 br, bi;
        rotate(_mm_loadu_ps(re + j + h), _mm_loadu_ps(im + j + h), _mm_loadu_ps(w + j), _mm_loadu_ps(w + h + j), br, bi);
        const __m128 ar = _mm_loadu_ps(re + j), ai = _mm_loadu_ps(im + j);
        _mm_storeu_ps(re + j, _mm_add_ps(ar, br));
        _mm_storeu_ps(im + j, _mm_add_ps(ai, bi));
        _mm_storeu_ps(re + j + h, _mm_sub_ps(ar, br));
        _mm_storeu_ps(im + j + h, _mm_sub_ps(ai, bi));
    }
    return true;
}

}  // namespace talvia::fft_sse2

#endif
