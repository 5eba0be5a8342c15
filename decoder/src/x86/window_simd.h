// Windowing and overlap-add steps of the long window and of the eight short
// ones, four lines per SSE2 register where available, the plain loop for the
// rest. A "reversed" operand is read backwards from the pointer given
// (r[-i]). Same operations in the same order either way, so the results do
// not depend on the path.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace window_simd {

#if defined(__SSE2__)
inline __m128 load_reversed(const float* last) {
    const __m128 v = _mm_loadu_ps(last - 3);
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}
#endif

// out[i] = a[i] + w[i] * y[i]
inline void add_product(float* out, const float* a, const float* w, const float* y, unsigned n) {
    unsigned i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(out + i, _mm_add_ps(_mm_loadu_ps(a + i), _mm_mul_ps(_mm_loadu_ps(w + i), _mm_loadu_ps(y + i))));
#endif
    for (; i < n; ++i) out[i] = a[i] + w[i] * y[i];
}

// out[i] = a[i] - w[i] * yr[-i]
inline void sub_product_reversed(float* out, const float* a, const float* w, const float* yr, unsigned n) {
    unsigned i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(out + i,
                      _mm_sub_ps(_mm_loadu_ps(a + i), _mm_mul_ps(_mm_loadu_ps(w + i), load_reversed(yr - i))));
#endif
    for (; i < n; ++i) out[i] = a[i] - w[i] * yr[-int(i)];
}

// out[i] = a[i] - yr[-i]
inline void sub_reversed(float* out, const float* a, const float* yr, unsigned n) {
    unsigned i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _mm_sub_ps(_mm_loadu_ps(a + i), load_reversed(yr - i)));
#endif
    for (; i < n; ++i) out[i] = a[i] - yr[-int(i)];
}

// out[i] = wr[-i] * y[i]
inline void product_reversed(float* out, const float* wr, const float* y, unsigned n) {
    unsigned i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _mm_mul_ps(load_reversed(wr - i), _mm_loadu_ps(y + i)));
#endif
    for (; i < n; ++i) out[i] = wr[-int(i)] * y[i];
}

// out[i] = wr[-i] * yr[-i]
inline void product_both_reversed(float* out, const float* wr, const float* yr, unsigned n) {
    unsigned i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _mm_mul_ps(load_reversed(wr - i), load_reversed(yr - i)));
#endif
    for (; i < n; ++i) out[i] = wr[-int(i)] * yr[-int(i)];
}

// out[i] = a[i] + 0, which is a[i] but for -0 (the sum a frame of silence adds)
inline void add_zero(float* out, const float* a, unsigned n) {
    unsigned i = 0;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps();
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _mm_add_ps(_mm_loadu_ps(a + i), zero));
#endif
    for (; i < n; ++i) out[i] = a[i] + 0.0f;
}

// Half a segment of the eight short blocks' frame sum, where the fall of one
// block (unless first) meets the rise of the next (unless last); they add
// onto a zeroed frame, hence the leading 0. In the first half the rise is
// wr[i] y[i] and the fall wf[-i] p[i]; in the second half the unfolded block
// runs backwards, the rise -(wr[i] y[-i]) and the fall wf[-i] p[-i].
// out[i] = base[i] + s[i] (the previous overlap, where base is given) or s[i].
template <bool second_half, bool rise, bool fall>
inline void short_half(float* out, const float* base, const float* wr, const float* y, const float* wf,
                       const float* p, unsigned n) {
    const auto one = [&](unsigned i) {
        float s = 0.0f;
        if constexpr (fall) s = s + wf[-int(i)] * (second_half ? p[-int(i)] : p[i]);
        if constexpr (rise) s = s + (second_half ? -(wr[i] * y[-int(i)]) : wr[i] * y[i]);
        out[i] = base ? base[i] + s : s;
    };
    unsigned i = 0;
#if defined(__SSE2__)
    const __m128 sign = _mm_castsi128_ps(_mm_set1_epi32(int(0x80000000u)));
    const auto four = [&](unsigned i) {
        __m128 s = _mm_setzero_ps();
        if constexpr (fall)
            s = _mm_add_ps(s, _mm_mul_ps(load_reversed(wf - i),
                                         second_half ? load_reversed(p - i) : _mm_loadu_ps(p + i)));
        if constexpr (rise) {
            const __m128 r = second_half ? _mm_xor_ps(_mm_mul_ps(_mm_loadu_ps(wr + i), load_reversed(y - i)), sign)
                                         : _mm_mul_ps(_mm_loadu_ps(wr + i), _mm_loadu_ps(y + i));
            s = _mm_add_ps(s, r);
        }
        return s;
    };
    if (base) {
        for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _mm_add_ps(_mm_loadu_ps(base + i), four(i)));
    } else {
        for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, four(i));
    }
#endif
    for (; i < n; ++i) one(i);
}

}  // namespace window_simd
