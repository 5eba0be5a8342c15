// The 5.1 speaker reorder of 16-bit frames (C L R Ls Rs LFE to L R C LFE Ls Rs),
// four frames per step. Seen as 32-bit words, a frame is A = (C L), B = (R Ls),
// D = (Rs LFE), and the output is (L R) (C LFE) (Ls Rs): the first and last are
// the input moved on by one sample, the middle one is A's low half with D's high.
#pragma once
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>

namespace veladec_x86 {

// Two 32-bit lanes of a, then two of b.
template <int imm>
inline __m128i shuffle(__m128i a, __m128i b) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), imm));
}

// Reorders whole groups of four frames; returns how many frames it did.
inline uint32_t reorder_six16_x4(const int16_t* in, uint32_t frames, int16_t* out) {
    const auto lanes = [](int l0, int l1, int l2, int l3) { return _mm_setr_epi32(l0, l1, l2, l3); };
    const __m128i lo = lanes(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF), hi = _mm_slli_epi32(lo, 16);
    const __m128i lane1 = lanes(0, -1, 0, 0), lanes03 = lanes(-1, 0, 0, -1), lane2 = lanes(0, 0, -1, 0);
    const auto pick = [](__m128i a, __m128i b, __m128i mask) {  // b where mask, else a
        return _mm_or_si128(_mm_andnot_si128(mask, a), _mm_and_si128(mask, b));
    };
    uint32_t f = 0;
    for (; f + 4 <= frames; f += 4) {
        const __m128i* p = reinterpret_cast<const __m128i*>(in + 6 * size_t(f));
        const __m128i r0 = _mm_loadu_si128(p), r1 = _mm_loadu_si128(p + 1), r2 = _mm_loadu_si128(p + 2);
        // r0 = A0 B0 D0 A1, r1 = B1 D1 A2 B2, r2 = D2 A3 B3 D3 (32-bit lanes)
        const __m128i s0 = _mm_or_si128(_mm_srli_si128(r0, 2), _mm_slli_si128(r1, 14));  // X0 Z0 . X1
        const __m128i s1 = _mm_or_si128(_mm_srli_si128(r1, 2), _mm_slli_si128(r2, 14));  // Z1 . X2 Z2
        const __m128i s2 = _mm_srli_si128(r2, 2);                                        // . X3 Z3 .
        // The middle words: A's low half with D's high half, in the lanes they go to.
        const __m128i y0 = _mm_or_si128(_mm_and_si128(_mm_shuffle_epi32(r0, _MM_SHUFFLE(0, 0, 0, 0)), lo),
                                        _mm_and_si128(_mm_shuffle_epi32(r0, _MM_SHUFFLE(2, 2, 2, 2)), hi));
        const __m128i y12 = _mm_or_si128(
            _mm_and_si128(shuffle<_MM_SHUFFLE(2, 2, 3, 3)>(r0, r1), lo),
            _mm_and_si128(shuffle<_MM_SHUFFLE(0, 0, 1, 1)>(r1, r2), hi));
        const __m128i y3 = _mm_or_si128(_mm_and_si128(_mm_shuffle_epi32(r2, _MM_SHUFFLE(1, 1, 1, 1)), lo),
                                        _mm_and_si128(_mm_shuffle_epi32(r2, _MM_SHUFFLE(3, 3, 3, 3)), hi));
        const __m128i o0 = pick(_mm_shuffle_epi32(s0, _MM_SHUFFLE(3, 1, 0, 0)), y0, lane1);       // X0 Y0 Z0 X1
        const __m128i o1 = pick(_mm_shuffle_epi32(s1, _MM_SHUFFLE(3, 2, 0, 0)), y12, lanes03);    // Y1 Z1 X2 Y2
        const __m128i z = shuffle<_MM_SHUFFLE(2, 1, 3, 3)>(s1, s2);  // Z2 Z2 X3 Z3
        const __m128i o2 = pick(_mm_shuffle_epi32(z, _MM_SHUFFLE(3, 0, 2, 0)), y3, lane2);        // Z2 X3 Y3 Z3
        __m128i* q = reinterpret_cast<__m128i*>(out + 6 * size_t(f));
        _mm_storeu_si128(q, o0);
        _mm_storeu_si128(q + 1, o1);
        _mm_storeu_si128(q + 2, o2);
    }
    return f;
}

}  // namespace veladec_x86
#endif
