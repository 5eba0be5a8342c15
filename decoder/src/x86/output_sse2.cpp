// SSE2 forms of the commonest output steps: one, two and six channels to
// (interleaved) 16-bit.
#include "output_simd.h"

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

// Saturate; the conversion rounds to nearest, ties to even. Only the top
// needs a bound before the conversion: every value below the 16-bit range,
// even one past the 32-bit range (which converts to the lowest 32-bit value),
// saturates to -32768 in the pack. A NaN would come out as -32768; it must
// become 0 first (nan_to_zero).
inline __m128i saturated_x8(__m128 a, __m128 b) {
    const __m128 hi = _mm_set1_ps(32767.0f);
    return _mm_packs_epi32(_mm_cvtps_epi32(_mm_min_ps(a, hi)), _mm_cvtps_epi32(_mm_min_ps(b, hi)));
}
inline __m128 nan_to_zero(__m128 a) { return _mm_and_ps(a, _mm_cmpord_ps(a, a)); }

inline __m128i pcm16_x8(const float* x) {
    return saturated_x8(nan_to_zero(_mm_loadu_ps(x)), nan_to_zero(_mm_loadu_ps(x + 4)));
}

// The quick form: the conversion and the pack's saturation alone, exact for
// every number below 2^31. A NaN and a number from 2^31 up convert to the
// lowest 32-bit value and so come out as -32768: where no lane holds -32768
// the quick result stands, and where one does (a number at the bottom of the
// range, most often) the eight values are converted again by pcm16_x8.
// With aligned, x lies on a 16-byte boundary and the conversion reads it
// straight from memory.
template <bool aligned = false>
inline __m128i quick_x8(const float* x) {
    if constexpr (aligned) return _mm_packs_epi32(_mm_cvtps_epi32(_mm_load_ps(x)), _mm_cvtps_epi32(_mm_load_ps(x + 4)));
    return _mm_packs_epi32(_mm_cvtps_epi32(_mm_loadu_ps(x)), _mm_cvtps_epi32(_mm_loadu_ps(x + 4)));
}
// Whether any lane of v holds -32768.
inline bool has_lowest(__m128i v) { return _mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_set1_epi16(INT16_MIN))) != 0; }

}  // namespace

unsigned aacdlib_convert_pcm16_simd(const float* in, int16_t* out, unsigned n) {
    unsigned j = 0;
    for (; j + 8 <= n; j += 8) {
        __m128i v = quick_x8(in + j);
        if (has_lowest(v)) v = pcm16_x8(in + j);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), v);
    }
    return j;
}

namespace {

template <bool aligned>
unsigned stereo_pcm16(const float* left, const float* right, int16_t* out, unsigned n) {
    unsigned j = 0;
    for (; j + 8 <= n; j += 8) {
        __m128i l = quick_x8<aligned>(left + j), r = quick_x8<aligned>(right + j);
        if (has_lowest(_mm_min_epi16(l, r))) {
            l = pcm16_x8(left + j);
            r = pcm16_x8(right + j);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j), _mm_unpacklo_epi16(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j + 8), _mm_unpackhi_epi16(l, r));
    }
    return j;
}

}  // namespace

unsigned aacdlib_convert_stereo_pcm16_simd(const float* left, const float* right, int16_t* out, unsigned n) {
    return ((reinterpret_cast<uintptr_t>(left) | reinterpret_cast<uintptr_t>(right)) & 15) == 0
               ? stereo_pcm16<true>(left, right, out, n)
               : stereo_pcm16<false>(left, right, out, n);
}

namespace {

// Two 32-bit lanes of u, then two of v.
template <int imm>
inline __m128i pairs(__m128i u, __m128i v) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(u), _mm_castsi128_ps(v), imm));
}

// Four sample rows of six channels from 32-bit lanes holding channel pairs
// (p01: channels 0 and 1, ...): 24 samples in three registers, each row the
// lanes p01, p23, p45 of its index.
inline void store_six(__m128i p01, __m128i p23, __m128i p45, int16_t* out) {
    const __m128i a = _mm_unpacklo_epi32(p01, p23);                         // p01_0 p23_0 p01_1 p23_1
    const __m128i b = _mm_unpackhi_epi32(p01, p23);                         // p01_2 p23_2 p01_3 p23_3
    const __m128i x = _mm_unpacklo_epi32(p45, _mm_unpackhi_epi64(a, a));    // p45_0 p01_1 p45_1 p23_1
    const __m128i y = _mm_unpackhi_epi32(p45, b);                           // p45_2 p01_3 p45_3 p23_3
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     pairs<_MM_SHUFFLE(1, 0, 1, 0)>(a, x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8),
                     pairs<_MM_SHUFFLE(1, 0, 2, 3)>(x, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_shuffle_epi32(y, _MM_SHUFFLE(2, 3, 1, 0)));
}

// The eight values at j of each of six channels in the saturated form, apart
// from the quick loop so that it keeps no loaded value for them.
[[gnu::noinline]] void six_saturated(const float* const* x, size_t j, __m128i* c) {
#pragma GCC unroll 6
    for (unsigned k = 0; k < 6; ++k) c[k] = pcm16_x8(x[k] + j);
}

template <bool aligned>
size_t six_pcm16(const float* const* x, int16_t* out, size_t n) {
    const float* p[6];
    for (unsigned k = 0; k < 6; ++k) p[k] = x[k];
    size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        __m128i c[6];
#pragma GCC unroll 6
        for (unsigned k = 0; k < 6; ++k) c[k] = quick_x8<aligned>(p[k] + j);
        __m128i least = c[0];
#pragma GCC unroll 5
        for (unsigned k = 1; k < 6; ++k) least = _mm_min_epi16(least, c[k]);
        if (has_lowest(least)) {
            // Through an array of its own, so that c stays in registers.
            __m128i s[6];
            six_saturated(p, j, s);
#pragma GCC unroll 6
            for (unsigned k = 0; k < 6; ++k) c[k] = s[k];
        }
        int16_t* o = out + 6 * j;
        store_six(_mm_unpacklo_epi16(c[0], c[1]), _mm_unpacklo_epi16(c[2], c[3]), _mm_unpacklo_epi16(c[4], c[5]), o);
        store_six(_mm_unpackhi_epi16(c[0], c[1]), _mm_unpackhi_epi16(c[2], c[3]), _mm_unpackhi_epi16(c[4], c[5]),
                  o + 24);
    }
    return j;
}

}  // namespace

unsigned aacdlib_convert_six_pcm16_simd(const float* const* x, int16_t* out, unsigned n) {
    uintptr_t bits = 0;
    for (unsigned k = 0; k < 6; ++k) bits |= reinterpret_cast<uintptr_t>(x[k]);
    return unsigned((bits & 15) == 0 ? six_pcm16<true>(x, out, n) : six_pcm16<false>(x, out, n));
}
#else
unsigned aacdlib_convert_six_pcm16_simd(const float* const*, int16_t*, unsigned) { return 0; }
unsigned aacdlib_convert_pcm16_simd(const float*, int16_t*, unsigned) { return 0; }
unsigned aacdlib_convert_stereo_pcm16_simd(const float*, const float*, int16_t*, unsigned) { return 0; }
#endif
