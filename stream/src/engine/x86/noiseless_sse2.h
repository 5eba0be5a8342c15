// The codebook search, eight lines per step: the largest magnitude of a band
// and the table costs of its tuples.
// Only its class matters (0, 1, 2, up to 4, 7, 12, 8191, beyond), so the
// lines are packed to 16 bits with saturation and the 16-bit max and min
// taken: the result is the largest magnitude, saturated at 32767.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

namespace stream_engine_x86 {

inline int maxAbs(const int32_t* v, int lines) {
    __m128i hi = _mm_setzero_si128(), lo = _mm_setzero_si128();
    int i = 0;
    for (; i + 8 <= lines; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i + 4));
        const __m128i x = _mm_packs_epi32(a, b);
        hi = _mm_max_epi16(hi, x);
        lo = _mm_min_epi16(lo, x);
    }
    if (i + 4 <= lines) {
        const __m128i x = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i)), _mm_setzero_si128());
        hi = _mm_max_epi16(hi, x);
        lo = _mm_min_epi16(lo, x);
        i += 4;
    }
    // Magnitudes as the max of x and -x: -(-32768) saturates to 32767.
    __m128i m = _mm_max_epi16(hi, _mm_subs_epi16(_mm_setzero_si128(), lo));
    m = _mm_max_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    m = _mm_max_epi16(m, _mm_shufflelo_epi16(m, _MM_SHUFFLE(2, 3, 0, 1)));
    int r = _mm_cvtsi128_si32(m) & 0xffff;
    for (; i < lines; ++i) {
        const int a = v[i] < 0 ? -v[i] : v[i];
        r = a > r ? a : r;
    }
    return r > 32767 ? 32767 : r;
}

// Sum of t[index] over the tuples of the first lines / 8 * 8 lines (the count
// is returned in done): each index the 16-bit weighted sum of a tuple (four
// weights w0..w3 for quads, w0, w1 for pairs), of the magnitudes when
// magnitudes is set, plus bias.
inline uint64_t tupleCosts(const uint64_t* t, const int32_t* v, int lines, bool quads, int w0, int w1, int w2,
                           int w3, int bias, bool magnitudes, int* done) {
    const __m128i w = quads ? _mm_setr_epi16(static_cast<short>(w0), static_cast<short>(w1), static_cast<short>(w2),
                                             static_cast<short>(w3), static_cast<short>(w0), static_cast<short>(w1),
                                             static_cast<short>(w2), static_cast<short>(w3))
                            : _mm_setr_epi16(static_cast<short>(w0), static_cast<short>(w1), static_cast<short>(w0),
                                             static_cast<short>(w1), static_cast<short>(w0), static_cast<short>(w1),
                                             static_cast<short>(w0), static_cast<short>(w1));
    const __m128i zero = _mm_setzero_si128();
    uint64_t sum = 0;
    int i = 0;
    alignas(16) int32_t idx[4];
    for (; i + 8 <= lines; i += 8) {
        __m128i x = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i + 4)));
        if (magnitudes) x = _mm_max_epi16(x, _mm_sub_epi16(zero, x));
        __m128i m = _mm_madd_epi16(x, w);
        if (quads) {
            m = _mm_add_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
            _mm_store_si128(reinterpret_cast<__m128i*>(idx), m);
            sum += t[idx[0] + bias] + t[idx[2] + bias];
        } else {
            _mm_store_si128(reinterpret_cast<__m128i*>(idx), m);
            sum += t[idx[0] + bias] + t[idx[1] + bias] + t[idx[2] + bias] + t[idx[3] + bias];
        }
    }
    *done = i;
    return sum;
}

}  // namespace stream_engine_x86
#endif
