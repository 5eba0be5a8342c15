// SSE2 form of the commonest output step: two channels to interleaved 16-bit.
#include "output_simd.h"

#if defined(__SSE2__)
#include <emmintrin.h>

unsigned aacdlib_convert_stereo_pcm16_simd(const float* left, const float* right, int16_t* out, unsigned n) {
    const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
    unsigned j = 0;
    for (; j + 8 <= n; j += 8) {
        __m128 l0 = _mm_loadu_ps(left + j), l1 = _mm_loadu_ps(left + j + 4);
        __m128 r0 = _mm_loadu_ps(right + j), r1 = _mm_loadu_ps(right + j + 4);
        // NaN to 0, then saturate; the conversion rounds to nearest, ties to even.
        l0 = _mm_min_ps(_mm_max_ps(_mm_and_ps(l0, _mm_cmpord_ps(l0, l0)), lo), hi);
        l1 = _mm_min_ps(_mm_max_ps(_mm_and_ps(l1, _mm_cmpord_ps(l1, l1)), lo), hi);
        r0 = _mm_min_ps(_mm_max_ps(_mm_and_ps(r0, _mm_cmpord_ps(r0, r0)), lo), hi);
        r1 = _mm_min_ps(_mm_max_ps(_mm_and_ps(r1, _mm_cmpord_ps(r1, r1)), lo), hi);
        const __m128i l = _mm_packs_epi32(_mm_cvtps_epi32(l0), _mm_cvtps_epi32(l1));
        const __m128i r = _mm_packs_epi32(_mm_cvtps_epi32(r0), _mm_cvtps_epi32(r1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j), _mm_unpacklo_epi16(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j + 8), _mm_unpackhi_epi16(l, r));
    }
    return j;
}
#else
unsigned aacdlib_convert_stereo_pcm16_simd(const float*, const float*, int16_t*, unsigned) { return 0; }
#endif
