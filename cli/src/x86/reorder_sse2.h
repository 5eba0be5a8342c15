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
    const __m128i lo = _mm_set1_epi32(0xFFFF), hi = _mm_slli_epi32(lo, 16);
    uint32_t f = 0;
    for (; f + 4 <= frames; f += 4) {
        const __m128i* p = reinterpret_cast<const __m128i*>(in + 6 * size_t(f));
        const __m128i r0 = _mm_loadu_si128(p), r1 = _mm_loadu_si128(p + 1), r2 = _mm_loadu_si128(p + 2);
        // r0 = A0 B0 D0 A1, r1 = B1 D1 A2 B2, r2 = D2 A3 B3 D3 (32-bit lanes)
        const __m128i s0 = _mm_or_si128(_mm_srli_si128(r0, 2), _mm_slli_si128(r1, 14));  // X0 Z0 . X1
        const __m128i s1 = _mm_or_si128(_mm_srli_si128(r1, 2), _mm_slli_si128(r2, 14));  // Z1 . X2 Z2
        const __m128i s2 = _mm_srli_si128(r2, 2);                                        // . X3 Z3 .
        // The middle words of all four frames at once: A's low half with D's high half.
        const __m128i a = shuffle<_MM_SHUFFLE(2, 0, 3, 0)>(r0, shuffle<_MM_SHUFFLE(0, 1, 0, 2)>(r1, r2));  // A0..A3
        const __m128i d = shuffle<_MM_SHUFFLE(3, 0, 2, 0)>(shuffle<_MM_SHUFFLE(1, 1, 2, 2)>(r0, r1), r2);  // D0..D3
        const __m128i y = _mm_or_si128(_mm_and_si128(a, lo), _mm_and_si128(d, hi));                        // Y0..Y3
        const __m128i o0 = shuffle<_MM_SHUFFLE(3, 1, 1, 0)>(_mm_unpacklo_epi32(s0, y), s0);  // X0 Y0 Z0 X1
        const __m128i m = shuffle<_MM_SHUFFLE(2, 0, 2, 1)>(y, s1);                           // Y1 Y2 Z1 X2
        const __m128i o1 = _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 3, 2, 0));                    // Y1 Z1 X2 Y2
        const __m128i z = shuffle<_MM_SHUFFLE(2, 1, 3, 3)>(s1, s2);                          // Z2 Z2 X3 Z3
        const __m128i o2 = shuffle<_MM_SHUFFLE(2, 0, 2, 0)>(z, shuffle<_MM_SHUFFLE(3, 3, 3, 3)>(y, z));  // Z2 X3 Y3 Z3
        __m128i* q = reinterpret_cast<__m128i*>(out + 6 * size_t(f));
        _mm_storeu_si128(q, o0);
        _mm_storeu_si128(q + 1, o1);
        _mm_storeu_si128(q + 2, o2);
    }
    return f;
}

}  // namespace veladec_x86
#endif
