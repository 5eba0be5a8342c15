// The transient detector's per-band work four bands per register: every band
// keeps the order of its scalar sums and the candidates still take the bands
// in ascending order, so the bits are those of the scalar forms in
// sbr_analysis.cpp.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

namespace stream_sbr_x86 {

// thr[k] = max(128000, 0.66 thr[k] + 0.34 deviation) over slot positions
// 16..63 of rows[s / 2].
inline void bandThresholds(float* const* rows, float* thr) {
    const __m128 floor = _mm_set1_ps(128000.0f);
    for (int k = 0; k < 64; k += 4) {
        __m128 mean = _mm_setzero_ps();
        for (int s = 16; s < 64; ++s) mean = _mm_add_ps(mean, _mm_loadu_ps(rows[s >> 1] + k));
        mean = _mm_div_ps(mean, _mm_set1_ps(48.0f));
        __m128 var = _mm_setzero_ps();
        for (int s = 16; s < 64; ++s) {
            const __m128 d = _mm_sub_ps(mean, _mm_loadu_ps(rows[s >> 1] + k));
            var = _mm_add_ps(var, _mm_mul_ps(d, d));
        }
        const __m128 dev = _mm_sqrt_ps(_mm_div_ps(var, _mm_set1_ps(47.0f)));
        const __m128 t = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.66f), _mm_loadu_ps(thr + k)),
                                    _mm_mul_ps(_mm_set1_ps(0.34f), dev));
        // max(a, b) as a < b ? b : a.
        const __m128 up = _mm_cmplt_ps(floor, t);
        _mm_storeu_ps(thr + k, _mm_or_ps(_mm_and_ps(up, t), _mm_andnot_ps(up, floor)));
    }
}

// cand[s + 32] += d / thr - 1 for each of the three rises d at slot position
// s = 16..60 above the band's threshold, band by band in ascending order. A
// rise at or below it adds +0, which leaves the non-negative sum as it is.
inline void addCandidates(float* const* rows, const float* thr, float* cand) {
    const __m128 one = _mm_set1_ps(1.0f);
    for (int k = 0; k < 64; k += 4) {
        const __m128 t = _mm_loadu_ps(thr + k);
        for (int s = 16; s <= 60; ++s) {
            auto at = [&](int p) { return _mm_loadu_ps(rows[p >> 1] + k); };
            const __m128 d1 = _mm_sub_ps(at(s + 1), at(s - 1));
            const __m128 d2 = _mm_sub_ps(_mm_add_ps(d1, at(s + 2)), at(s - 2));
            const __m128 d3 = _mm_sub_ps(_mm_add_ps(d2, at(s + 3)), at(s - 3));
            alignas(16) float v[3][4];
            _mm_store_ps(v[0], _mm_and_ps(_mm_cmpgt_ps(d1, t), _mm_sub_ps(_mm_div_ps(d1, t), one)));
            _mm_store_ps(v[1], _mm_and_ps(_mm_cmpgt_ps(d2, t), _mm_sub_ps(_mm_div_ps(d2, t), one)));
            _mm_store_ps(v[2], _mm_and_ps(_mm_cmpgt_ps(d3, t), _mm_sub_ps(_mm_div_ps(d3, t), one)));
            float& c = cand[s + 32];
            for (int q = 0; q < 4; ++q) c = ((c + v[0][q]) + v[1][q]) + v[2][q];
        }
    }
}

}  // namespace stream_sbr_x86
#endif
