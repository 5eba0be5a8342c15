// The codebook search's largest magnitude of a band, four lines per step.
// SSE2 has no 32-bit abs or max: the sign mask folds the abs, a compare and
// blend the max.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

namespace stream_engine_x86 {

inline int maxAbs(const int32_t* v, int lines) {
    __m128i m = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= lines; i += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
        const __m128i s = _mm_srai_epi32(x, 31);
        const __m128i a = _mm_sub_epi32(_mm_xor_si128(x, s), s);
        const __m128i gt = _mm_cmpgt_epi32(a, m);
        m = _mm_or_si128(_mm_and_si128(gt, a), _mm_andnot_si128(gt, m));
    }
    alignas(16) int32_t lane[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane), m);
    int r = lane[0] > lane[1] ? lane[0] : lane[1];
    r = r > lane[2] ? r : lane[2];
    r = r > lane[3] ? r : lane[3];
    for (; i < lines; ++i) {
        const int a = v[i] < 0 ? -v[i] : v[i];
        r = a > r ? a : r;
    }
    return r;
}

}  // namespace stream_engine_x86
#endif
