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
// weights W0..W3 for quads, W0, W1 for pairs), of the magnitudes when
// Magnitudes is set, plus Bias.
template <bool Quads, bool Magnitudes, int W0, int W1, int W2, int W3, int Bias>
inline uint64_t tupleCosts(const uint64_t* t, const int32_t* v, int lines, int* done) {
    const __m128i w = Quads ? _mm_setr_epi16(W0, W1, W2, W3, W0, W1, W2, W3) : _mm_setr_epi16(W0, W1, W0, W1, W0, W1, W0, W1);
    const __m128i zero = _mm_setzero_si128();
    uint64_t sum = 0;
    int i = 0;
    for (; i + 8 <= lines; i += 8) {
        __m128i x = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i + 4)));
        if constexpr (Magnitudes) x = _mm_max_epi16(x, _mm_sub_epi16(zero, x));
        __m128i m = _mm_madd_epi16(x, w);
        if constexpr (Quads) {
            m = _mm_add_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
            sum += t[_mm_cvtsi128_si32(m) + Bias] + t[_mm_cvtsi128_si32(_mm_unpackhi_epi64(m, m)) + Bias];
        } else {
            const int a = _mm_cvtsi128_si32(m), b = _mm_cvtsi128_si32(_mm_shuffle_epi32(m, 1));
            const int c = _mm_cvtsi128_si32(_mm_unpackhi_epi64(m, m)), d = _mm_cvtsi128_si32(_mm_shuffle_epi32(m, 3));
            sum += t[a + Bias] + t[b + Bias] + t[c + Bias] + t[d + Bias];
        }
    }
    *done = i;
    return sum;
}

// Escape bits of four magnitudes (below 2^24): 2 bit_width(a) - 5 from 16
// on, 0 below. A magnitude below 2^24 converts to float exactly, and its
// exponent field is 126 + bit_width.
inline __m128i escapeBits4(__m128i a) {
    const __m128i exponent = _mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(a)), 23);
    const __m128i bits = _mm_sub_epi32(_mm_add_epi32(exponent, exponent), _mm_set1_epi32(257));
    return _mm_and_si128(bits, _mm_cmpgt_epi32(a, _mm_set1_epi32(15)));
}

inline __m128i abs4(__m128i x) {
    const __m128i s = _mm_srai_epi32(x, 31);
    return _mm_sub_epi32(_mm_xor_si128(x, s), s);
}

// Book 11 bits of the first lines / 8 * 8 lines (the count is returned in
// done), magnitudes below 2^24 (the quantiser's stay below 2^23): the
// codeword lengths len (signs folded in) at 17 min(a, 16) + min(b, 16) per
// pair, and the escapes.
inline int book11Bits(const uint8_t* len, const int32_t* v, int lines, int* done) {
    const __m128i sixteen = _mm_set1_epi16(16);
    const __m128i w = _mm_setr_epi16(17, 1, 17, 1, 17, 1, 17, 1);
    __m128i escapes = _mm_setzero_si128();
    int bits = 0;
    int i = 0;
    for (; i + 8 <= lines; i += 8) {
        const __m128i a0 = abs4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i)));
        const __m128i a1 = abs4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i + 4)));
        const __m128i m = _mm_madd_epi16(_mm_min_epi16(_mm_packs_epi32(a0, a1), sixteen), w);
        bits += len[_mm_cvtsi128_si32(m)] + len[_mm_cvtsi128_si32(_mm_shuffle_epi32(m, 1))] +
                len[_mm_cvtsi128_si32(_mm_unpackhi_epi64(m, m))] + len[_mm_cvtsi128_si32(_mm_shuffle_epi32(m, 3))];
        escapes = _mm_add_epi32(escapes, _mm_add_epi32(escapeBits4(a0), escapeBits4(a1)));
    }
    escapes = _mm_add_epi32(escapes, _mm_shuffle_epi32(escapes, _MM_SHUFFLE(1, 0, 3, 2)));
    escapes = _mm_add_epi32(escapes, _mm_shuffle_epi32(escapes, _MM_SHUFFLE(2, 3, 0, 1)));
    *done = i;
    return bits + _mm_cvtsi128_si32(escapes);
}

// Bit j (1 <= j < n, n <= 64) set where books[j] differs from books[j - 1].
inline uint64_t bookChanges(const int32_t* books, int n) {
    uint64_t same = 0;
    int j = 1;
    for (; j + 4 <= n; j += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(books + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(books + j - 1));
        same |= static_cast<uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, b)))) << j;
    }
    uint64_t changes = ~same & ((j < 64 ? (uint64_t{1} << j) : 0) - 1) & ~uint64_t{1};
    for (; j < n; ++j) changes |= static_cast<uint64_t>(books[j] != books[j - 1]) << j;
    return changes;
}

}  // namespace stream_engine_x86
#endif
