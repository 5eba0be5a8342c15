// Line loops of the quantiser, four lines per register.
#pragma once
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>

namespace aac_core_x86 {

// out[i] = |x[i]| for i < n, n a multiple of four.
inline void magnitudes_x4(const float* x, float* out, int n) {
    const __m128 mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    for (int i = 0; i < n; i += 4) _mm_storeu_ps(out + i, _mm_and_ps(mask, _mm_loadu_ps(x + i)));
}

// The largest of a[0 .. 4 m) that exceeds 0 (0 when none does); a value that
// is not a number never wins, as in a scalar "a[i] > largest" scan.
inline float largest_x4(const float* a, int m) {
    __m128 acc = _mm_setzero_ps();
    // maxps keeps its second operand when the first is not a number
    for (int i = 0; i < 4 * m; i += 4) acc = _mm_max_ps(_mm_loadu_ps(a + i), acc);
    alignas(16) float lane[4];
    _mm_store_ps(lane, acc);
    float best = 0.0f;
    for (float v : lane)
        if (v > best) best = v;
    return best;
}

// Counts, over v[0 .. 4 m) scaled by g, of the values at least 0.7 and at least
// 1.7, and the scaled values in [0.49, 0.7) and [1.49, 1.7) appended in order to
// near1 and near2.
inline void quiet_band_counts_x4(const float* v, int m, float g, int* base1, int* base2, float* near1, int* k1,
                                 float* near2, int* k2) {
    const __m128 vg = _mm_set1_ps(g);
    const __m128 t07 = _mm_set1_ps(0.7f), t049 = _mm_set1_ps(0.49f);
    const __m128 t17 = _mm_set1_ps(1.7f), t149 = _mm_set1_ps(1.49f);
    __m128i c1 = _mm_setzero_si128(), c2 = _mm_setzero_si128();
    int count1 = *k1, count2 = *k2;
    for (int i = 0; i < 4 * m; i += 4) {
        const __m128 x = _mm_mul_ps(vg, _mm_loadu_ps(v + i));
        const __m128 ge07 = _mm_cmpge_ps(x, t07), ge17 = _mm_cmpge_ps(x, t17);
        c1 = _mm_sub_epi32(c1, _mm_castps_si128(ge07));
        c2 = _mm_sub_epi32(c2, _mm_castps_si128(ge17));
        const int n1 = _mm_movemask_ps(_mm_andnot_ps(ge07, _mm_cmpge_ps(x, t049)));
        const int n2 = _mm_movemask_ps(_mm_andnot_ps(ge17, _mm_cmpge_ps(x, t149)));
        if (n1 | n2) {
            alignas(16) float lane[4];
            _mm_store_ps(lane, x);
            // every lane written, kept only where its bit is set: no branches
            for (int j = 0; j < 4; ++j) {
                near1[count1] = lane[j];
                count1 += n1 >> j & 1;
                near2[count2] = lane[j];
                count2 += n2 >> j & 1;
            }
        }
    }
    *k1 = count1;
    *k2 = count2;
    alignas(16) int32_t s1[4], s2[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(s1), c1);
    _mm_store_si128(reinterpret_cast<__m128i*>(s2), c2);
    *base1 += s1[0] + s1[1] + s1[2] + s1[3];
    *base2 += s2[0] + s2[1] + s2[2] + s2[3];
}

// How many of xs[0 .. 4 m) are at least t.
inline int count_at_least_x4(const float* xs, int m, float t) {
    const __m128 vt = _mm_set1_ps(t);
    __m128i c = _mm_setzero_si128();
    for (int i = 0; i < 4 * m; i += 4) c = _mm_sub_epi32(c, _mm_castps_si128(_mm_cmpge_ps(_mm_loadu_ps(xs + i), vt)));
    alignas(16) int32_t s[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(s), c);
    return s[0] + s[1] + s[2] + s[3];
}

// dst[i] = src[i] with the sign of x[i] (negated where x[i] < 0), 4 m lines;
// dst may be src.
inline void apply_signs_x4(int16_t* dst, const int16_t* src, const float* x, int m) {
    const __m128 zero = _mm_setzero_ps();
    for (int i = 0; i < 4 * m; i += 4) {
        const __m128i neg32 = _mm_castps_si128(_mm_cmplt_ps(_mm_loadu_ps(x + i), zero));
        const __m128i neg = _mm_packs_epi32(neg32, neg32);   // all ones or zero, per 16-bit lane
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_sub_epi16(_mm_xor_si128(v, neg), neg));
    }
}

// q[i] = +-trunc((g v[i] + offset) - 0.0946) with the sign of x[i], for 4 m lines.
inline void quantise_offset_x4(const float* v, const float* x, int m, float g, float offset, int16_t* q) {
    const __m128 vg = _mm_set1_ps(g), vo = _mm_set1_ps(offset), vb = _mm_set1_ps(0.0946f);
    const __m128 zero = _mm_setzero_ps();
    for (int i = 0; i < 4 * m; i += 4) {
        const __m128i t = _mm_cvttps_epi32(_mm_sub_ps(_mm_add_ps(_mm_mul_ps(vg, _mm_loadu_ps(v + i)), vo), vb));
        const __m128i neg = _mm_castps_si128(_mm_cmplt_ps(_mm_loadu_ps(x + i), zero));
        // (t ^ neg) - neg negates the lanes where neg is all ones
        const __m128i s = _mm_sub_epi32(_mm_xor_si128(t, neg), neg);
        alignas(16) int32_t lane[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lane), s);
        for (int j = 0; j < 4; ++j) q[i + j] = static_cast<int16_t>(lane[j]);
    }
}

}  // namespace aac_core_x86
#endif

#if defined(__SSE2__)
namespace aac_core_x86 {

// Quantised values and squared reconstruction error of 4 m lines at gain g and
// dequantiser r, lane k summing lines 4 n + k; values beyond the table (or
// not numbers) take its last entry, 8191. Returns the four lane sums.
inline __m128 band_distortion_x4(const float* abs_x, const float* pow34, int m, float g, float r, float rounding,
                                 const float* p43, int16_t* q) {
    const __m128 vg = _mm_set1_ps(g), vr = _mm_set1_ps(r), vk = _mm_set1_ps(rounding);
    const __m128 top = _mm_set1_ps(8191.0f);
    const __m128i one = _mm_set1_epi32(1);
    __m128 acc = _mm_setzero_ps();
    for (int i = 0; i < 4 * m; i += 4) {
        // minps keeps its second operand for a value that is not a number
        const __m128 x = _mm_min_ps(_mm_add_ps(_mm_mul_ps(vg, _mm_loadu_ps(pow34 + i)), vk), top);
        const __m128i v = _mm_cvttps_epi32(x);
        // 0 .. 8191 packs to 16 bits unchanged
        _mm_storel_epi64(reinterpret_cast<__m128i*>(q + i), _mm_packs_epi32(v, v));
        __m128 rec;
        if (_mm_movemask_epi8(_mm_cmpgt_epi32(v, one)) == 0) {
            rec = _mm_cvtepi32_ps(v);   // 0^(4/3) and 1^(4/3) are the values themselves
        } else {
            const int v0 = _mm_cvtsi128_si32(v), v1 = _mm_cvtsi128_si32(_mm_srli_si128(v, 4));
            const int v2 = _mm_cvtsi128_si32(_mm_srli_si128(v, 8)), v3 = _mm_cvtsi128_si32(_mm_srli_si128(v, 12));
            rec = _mm_setr_ps(p43[v0], p43[v1], p43[v2], p43[v3]);
        }
        const __m128 e = _mm_sub_ps(_mm_loadu_ps(abs_x + i), _mm_mul_ps(vr, rec));
        acc = _mm_add_ps(acc, _mm_mul_ps(e, e));
    }
    return acc;
}

}  // namespace aac_core_x86
#endif

#if defined(__SSE2__)
namespace aac_core_x86 {

// One quiet band's search for its rounding offset: band energy W, dequantiser
// r, the counts of values that quantise to at least 1 and 2 for every offset,
// and the scaled values whose count depends on the offset (zeros after the
// last: no threshold is that low).
struct quiet_band_lane {
    static constexpr int kMaxNear = 64;
    float W, r, base1, base2;
    int k1, k2;
    float near1[kMaxNear], near2[kMaxNear];
};

// The searches of four bands side by side, one per register lane, each lane
// doing exactly the arithmetic of the scalar search.
inline void best_offsets_x4(const quiet_band_lane* lane, float two43sq, float* best_offset) {
    int m1 = 0, m2 = 0;
    for (int j = 0; j < 4; ++j) {
        m1 = lane[j].k1 > m1 ? lane[j].k1 : m1;
        m2 = lane[j].k2 > m2 ? lane[j].k2 : m2;
    }
    const __m128 W = _mm_setr_ps(lane[0].W, lane[1].W, lane[2].W, lane[3].W);
    const __m128 r = _mm_setr_ps(lane[0].r, lane[1].r, lane[2].r, lane[3].r);
    const __m128 rr = _mm_mul_ps(r, r);
    const __m128 base1 = _mm_setr_ps(lane[0].base1, lane[1].base1, lane[2].base1, lane[3].base1);
    const __m128 base2 = _mm_setr_ps(lane[0].base2, lane[1].base2, lane[2].base2, lane[3].base2);
    const __m128 one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f), bias = _mm_set1_ps(0.0946f);
    const __m128 sq = _mm_set1_ps(two43sq), zero = _mm_setzero_ps(), none = _mm_set1_ps(1e31f);
    __m128 offset = _mm_set1_ps(0.5f), best = _mm_set1_ps(1e32f), chosen = offset;
    float step = 0.1f;
    auto select = [](__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); };
    for (int pass = 0; pass < 16; ++pass) {
        const __m128 shifted = _mm_sub_ps(offset, bias);
        const __m128 t1 = _mm_sub_ps(one, shifted), t2 = _mm_sub_ps(two, shifted);
        __m128 c1 = zero, c2 = zero;
        for (int i = 0; i < m1; ++i) {
            const __m128 x = _mm_setr_ps(lane[0].near1[i], lane[1].near1[i], lane[2].near1[i], lane[3].near1[i]);
            c1 = _mm_add_ps(c1, _mm_and_ps(_mm_cmpge_ps(x, t1), one));
        }
        for (int i = 0; i < m2; ++i) {
            const __m128 x = _mm_setr_ps(lane[0].near2[i], lane[1].near2[i], lane[2].near2[i], lane[3].near2[i]);
            c2 = _mm_add_ps(c2, _mm_and_ps(_mm_cmpge_ps(x, t2), one));
        }
        const __m128 n1 = _mm_add_ps(base1, c1), n2 = _mm_add_ps(base2, c2);
        const __m128 E = _mm_mul_ps(rr, _mm_add_ps(_mm_sub_ps(n1, n2), _mm_mul_ps(n2, sq)));
        // maxps(W / E, E / W) keeps E / W unless W / E is larger, as std::max(E / W, W / E)
        const __m128 ratio = _mm_max_ps(_mm_div_ps(W, E), _mm_div_ps(E, W));
        const __m128 m = select(_mm_cmpgt_ps(E, zero), ratio, none);
        const __m128 better = _mm_cmplt_ps(m, best);
        best = select(better, m, best);
        chosen = select(better, offset, chosen);
        step *= 0.5f;
        offset = _mm_add_ps(offset, select(_mm_cmplt_ps(W, E), _mm_set1_ps(-step), _mm_set1_ps(step)));
    }
    _mm_storeu_ps(best_offset, chosen);
}

}  // namespace aac_core_x86
#endif
