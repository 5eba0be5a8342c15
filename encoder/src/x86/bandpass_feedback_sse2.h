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
    // the three latest outputs stay in registers: only a0 y[n - 1] waits on
    // the output before
    float p3[2], p2[2], p1[2];
    for (int ch = 0; ch < channels; ++ch) {
        p3[ch] = y[ch][-3];
        p2[ch] = y[ch][-2];
        p1[ch] = y[ch][-1];
    }
    for (int i = 0; i < count; i += 4) {
        for (int ch = 0; ch < channels; ++ch) {
            float* out = y[ch];
            __m128 acc = _mm_loadu_ps(fir[ch] + i);
            for (int k = 20; k >= 4; --k) acc = _mm_add_ps(acc, _mm_mul_ps(c[k - 1], _mm_loadu_ps(out + i - k)));
            alignas(16) float lane[4];
            _mm_store_ps(lane, acc);
            const float y0 = ((lane[0] + a2 * p3[ch]) + a1 * p2[ch]) + a0 * p1[ch];
            const float y1 = ((lane[1] + a2 * p2[ch]) + a1 * p1[ch]) + a0 * y0;
            const float y2 = ((lane[2] + a2 * p1[ch]) + a1 * y0) + a0 * y1;
            const float y3 = ((lane[3] + a2 * y0) + a1 * y1) + a0 * y2;
            out[i] = y0;
            out[i + 1] = y1;
            out[i + 2] = y2;
            out[i + 3] = y3;
            p3[ch] = y1;
            p2[ch] = y2;
            p1[ch] = y3;
        }
    }
}

}  // namespace aac_core_x86
#endif
