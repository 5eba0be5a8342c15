// The transient detector's per-band work across neighbouring bands (two per
// double register, four per float register): every band keeps the order of
// its scalar sums, and the candidates still gather the bands in ascending
// order, so the bits are those of the scalar forms in transient.cpp.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

#include "widen_sse2.h"

namespace sbr_enc_x86 {

// thresholds[b] = max(128000, 0.34 sqrt(deviation / 47) + 0.66 thresholds[b])
// over slot positions 16..63 (rows 8..31), in double.
inline void band_thresholds(float* const* energy, float* thresholds) {
    for (int32_t b = 0; b < 64; b += 2) {
        __m128d sum = _mm_setzero_pd();
        for (int32_t s = 16; s < 64; ++s) sum = _mm_add_pd(sum, load_two_widened(energy[s / 2] + b));
        const __m128d mean = _mm_div_pd(sum, _mm_set1_pd(48.0));
        __m128d dev = _mm_setzero_pd();
        for (int32_t s = 16; s < 64; ++s) {
            const __m128d e = _mm_sub_pd(mean, load_two_widened(energy[s / 2] + b));
            dev = _mm_add_pd(dev, _mm_mul_pd(e, e));
        }
        const __m128d t = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(0.34), _mm_sqrt_pd(_mm_div_pd(dev, _mm_set1_pd(47.0)))),
                                     _mm_mul_pd(_mm_set1_pd(0.66), load_two_widened(thresholds + b)));
        const __m128 f = _mm_cvtpd_ps(t);
        const __m128 floor = _mm_set1_ps(128000.0f);
        const __m128 low = _mm_cmplt_ps(f, floor);
        const __m128 r = _mm_or_ps(_mm_and_ps(low, floor), _mm_andnot_ps(low, f));
        _mm_store_sd(reinterpret_cast<double*>(thresholds + b), _mm_castps_pd(r));
    }
}

// candidates[e] += the summed excess over the threshold of the three rises at
// slot position e + 13, for e = 0..44, the bands added in ascending order.
inline void add_candidates(float* const* energy, const float* thresholds, float* candidates) {
    const __m128 one = _mm_set1_ps(1.0f);
    for (int32_t b = 0; b < 64; b += 4) {
        const __m128 t = _mm_loadu_ps(thresholds + b);
        for (int32_t e = 0; e <= 44; ++e) {
            const int32_t f = e + 13;
            auto at = [&](int32_t s) { return _mm_loadu_ps(energy[s / 2] + b); };
            const __m128 h1 = _mm_sub_ps(at(f + 4), at(f + 2));
            const __m128 h2 = _mm_sub_ps(_mm_add_ps(h1, at(f + 5)), at(f + 1));
            const __m128 h3 = _mm_sub_ps(_mm_add_ps(h2, at(f + 6)), at(f));
            // A rise at or below the threshold adds nothing: +0 leaves the
            // non-negative sum as it is.
            __m128 c = _mm_setzero_ps();
            c = _mm_add_ps(c, _mm_and_ps(_mm_cmpgt_ps(h1, t), _mm_sub_ps(_mm_div_ps(h1, t), one)));
            c = _mm_add_ps(c, _mm_and_ps(_mm_cmpgt_ps(h2, t), _mm_sub_ps(_mm_div_ps(h2, t), one)));
            c = _mm_add_ps(c, _mm_and_ps(_mm_cmpgt_ps(h3, t), _mm_sub_ps(_mm_div_ps(h3, t), one)));
            alignas(16) float lanes[4];
            _mm_store_ps(lanes, c);
            for (int32_t q = 0; q < 4; ++q) candidates[e] += lanes[q];
        }
    }
}

}  // namespace sbr_enc_x86
#endif
