// Windowing and overlap-add steps of the long window, four lines per SSE2
// register where available, the plain loop for the rest. A "reversed" operand
// is read backwards from the pointer given (r[-i]). Same operations in the
// same order either way, so the results do not depend on the path.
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

}  // namespace window_simd
