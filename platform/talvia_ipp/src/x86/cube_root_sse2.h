// SSE2 form of talvia::cube_root (../cube_root.h), four floats per pass as two
// pairs of doubles: the same estimate, steps and rounding, so the same bits.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#define TALVIA_CUBE_ROOT_SSE2 1

#include "../cube_root.h"

namespace talvia::cube_root_sse2 {

inline __m128d root_pair(__m128d a) {
    // The high words of both doubles, as int32 in the two low lanes.
    const __m128i high = _mm_shuffle_epi32(_mm_castpd_si128(a), _MM_SHUFFLE(3, 1, 3, 1));
    const __m128d third = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(high), _mm_set1_pd(kCubeRootThird)),
                                     _mm_set1_pd(kCubeRootBias));
    __m128d y = _mm_castsi128_pd(_mm_unpacklo_epi32(_mm_setzero_si128(), _mm_cvttpd_epi32(third)));
    const __m128d three = _mm_set1_pd(3.0);
    for (int i = 0; i < kCubeRootSteps; ++i) {
        const __m128d y2 = _mm_mul_pd(y, y);
        y = _mm_sub_pd(y, _mm_div_pd(_mm_sub_pd(_mm_mul_pd(y2, y), a), _mm_mul_pd(three, y2)));
    }
    return y;
}

// Returns how many were done (whole groups of four).
inline int cube_roots(const float* src, float* dst, int len) {
    const __m128 sign = _mm_set1_ps(-0.0f), inf = _mm_set1_ps(__builtin_inff());
    int i = 0;
    for (; i + 4 <= len; i += 4) {
        const __m128 x = _mm_loadu_ps(src + i);
        const __m128 magnitude = _mm_andnot_ps(sign, x);
        const __m128d lo = root_pair(_mm_cvtps_pd(magnitude));
        const __m128d hi = root_pair(_mm_cvtps_pd(_mm_movehl_ps(magnitude, magnitude)));
        __m128 root = _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
        root = _mm_or_ps(root, _mm_and_ps(x, sign));
        const __m128 finite = _mm_and_ps(_mm_cmpgt_ps(magnitude, _mm_setzero_ps()), _mm_cmplt_ps(magnitude, inf));
        _mm_storeu_ps(dst + i, _mm_or_ps(_mm_and_ps(finite, root), _mm_andnot_ps(finite, _mm_add_ps(x, x))));
    }
    return i;
}

}  // namespace talvia::cube_root_sse2

#endif
