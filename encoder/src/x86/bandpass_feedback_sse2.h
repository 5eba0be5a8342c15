// Recursive part of the block-switching band-pass, four outputs per register.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

namespace aac_core_x86 {

// y[i] = fir[i] + a[19] y[i-20] + a[18] y[i-19] + ... + a[0] y[i-1], summed in
// that order for every i < count (a multiple of four); y holds the twenty
// outputs before y[0]. Output i + j (j < 4) of a step needs none of the step's
// own outputs for its taps 20..4, so those run in the register lanes, each lane
// in the scalar order; taps 3..1 finish lane by lane.
// The same recursion for `channels` (1 or 2) independent signals at once, so
// that the waits of one fill with the work of the other.
inline void bandpass_feedback_x4(const float* const* fir, float* const* y, int channels, int count, const float* a) {
    __m128 c[20];
    for (int k = 0; k < 20; ++k) c[k] = _mm_set1_ps(a[k]);
    const float a0 = a[0], a1 = a[1], a2 = a[2];
    // The last eight outputs stay in registers, as the four-lane windows
    // taps 7..4 read and as the scalars taps 3..1 read: the newest outputs
    // are never loaded back from memory just after being stored.
    __m128 older[2], newer[2];   // outputs i - 8 .. i - 5 and i - 4 .. i - 1
    float p3[2], p2[2], p1[2];
    for (int ch = 0; ch < channels; ++ch) {
        older[ch] = _mm_loadu_ps(y[ch] - 8);
        newer[ch] = _mm_loadu_ps(y[ch] - 4);
        p3[ch] = y[ch][-3];
        p2[ch] = y[ch][-2];
        p1[ch] = y[ch][-1];
    }
    for (int i = 0; i < count; i += 4) {
        for (int ch = 0; ch < channels; ++ch) {
            float* out = y[ch];
            __m128 acc = _mm_loadu_ps(fir[ch] + i);
#pragma GCC unroll 13
            for (int k = 20; k >= 8; --k) acc = _mm_add_ps(acc, _mm_mul_ps(c[k - 1], _mm_loadu_ps(out + i - k)));
            const __m128 o = older[ch], n = newer[ch];
            const __m128 edge = _mm_shuffle_ps(o, n, _MM_SHUFFLE(0, 0, 3, 3));   // o3 o3 n0 n0
            const __m128 w7 = _mm_shuffle_ps(o, edge, _MM_SHUFFLE(2, 0, 2, 1));  // o1 o2 o3 n0
            const __m128 w6 = _mm_shuffle_ps(o, n, _MM_SHUFFLE(1, 0, 3, 2));     // o2 o3 n0 n1
            const __m128 w5 = _mm_shuffle_ps(edge, n, _MM_SHUFFLE(2, 1, 2, 0));  // o3 n0 n1 n2
            acc = _mm_add_ps(acc, _mm_mul_ps(c[6], w7));
            acc = _mm_add_ps(acc, _mm_mul_ps(c[5], w6));
            acc = _mm_add_ps(acc, _mm_mul_ps(c[4], w5));
            acc = _mm_add_ps(acc, _mm_mul_ps(c[3], n));
            alignas(16) float lane[4];
            _mm_store_ps(lane, acc);
            const float y0 = ((lane[0] + a2 * p3[ch]) + a1 * p2[ch]) + a0 * p1[ch];
            const float y1 = ((lane[1] + a2 * p2[ch]) + a1 * p1[ch]) + a0 * y0;
            const float y2 = ((lane[2] + a2 * p1[ch]) + a1 * y0) + a0 * y1;
            const float y3 = ((lane[3] + a2 * y0) + a1 * y1) + a0 * y2;
            const __m128 fresh = _mm_setr_ps(y0, y1, y2, y3);
            _mm_storeu_ps(out + i, fresh);
            older[ch] = n;
            newer[ch] = fresh;
            p3[ch] = y1;
            p2[ch] = y2;
            p1[ch] = y3;
        }
    }
}

}  // namespace aac_core_x86
#endif
