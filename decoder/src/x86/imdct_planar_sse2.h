// The inverse MDCT's rotations and backward FFT with the complex points held
// as two planes (real parts, then imaginary parts), four points per SSE2
// register: a complex product then needs no shuffles and a rotation by i none
// at all, and the stride-two reads of the spectrum sort into the planes as
// they are loaded. Every value goes through the same products, sums and
// negations, in the same order, as in the interleaved passes, so the results
// are theirs to the last bit.
// The two transforms of frames of 1024 take this form, their FFTs of 512
// points (radix 2, then four radix-4 passes) and 64 (three radix-4 passes),
// each compiled for its length so that every stride is a constant.
#pragma once

#include "aacdlib_fft.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#define AACDLIB_IMDCT_PLANAR 1

namespace imdct_planar {

// The rotation's twiddles as planes (n values each), then the FFT's, at the
// offsets of the interleaved table (n values each): 4n floats; then two
// scratch buffers of n complex points. The whole on a 16-byte boundary, so
// that its reads can be the aligned ones that arithmetic takes straight from
// memory (the spectrum, windows and output keep the unaligned ones).
inline size_t table_floats(unsigned n) { return size_t(8) * n; }
inline float* scratch(float* table, unsigned n) { return table + size_t(4) * n; }

inline void make_tables(const float* rotation, const aacdlib_fft* plan, unsigned n, float* table) {
    for (unsigned k = 0; k < n; ++k) {
        table[k] = rotation[2 * k];
        table[n + k] = rotation[2 * k + 1];
        table[2 * n + k] = plan->twiddles[2 * k];
        table[3 * n + k] = plan->twiddles[2 * k + 1];
    }
}

// The plans the compiled lengths were written for.
inline bool planar_fits(const aacdlib_fft* plan) {
    const uint16_t* f = plan->factors;
    if (plan->n == 512) return f[1] == 5 && f[2] == 2 && f[3] == 4 && f[4] == 4 && f[5] == 4 && f[6] == 4;
    if (plan->n == 64) return f[1] == 3 && f[2] == 4 && f[3] == 4 && f[4] == 4;
    return false;
}

struct cplx {
    __m128 re, im;
};

// Planar data of the table or the scratch: the real part at p[at], the
// imaginary part n floats on.
template <unsigned n>
inline cplx load(const float* p, size_t at) {
    return {_mm_load_ps(p + at), _mm_load_ps(p + n + at)};
}
template <unsigned n>
inline void store(float* p, size_t at, cplx v) {
    _mm_store_ps(p + at, v.re);
    _mm_store_ps(p + n + at, v.im);
}
inline cplx add(cplx a, cplx b) { return {_mm_add_ps(a.re, b.re), _mm_add_ps(a.im, b.im)}; }
inline cplx sub(cplx a, cplx b) { return {_mm_sub_ps(a.re, b.re), _mm_sub_ps(a.im, b.im)}; }
// (v.re w.re - v.im w.im, v.re w.im + v.im w.re), the order of the plain product
inline cplx mul(cplx v, cplx w) {
    return {_mm_sub_ps(_mm_mul_ps(v.re, w.re), _mm_mul_ps(v.im, w.im)),
            _mm_add_ps(_mm_mul_ps(v.re, w.im), _mm_mul_ps(v.im, w.re))};
}
inline __m128 reversed(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
inline __m128 negated(__m128 v) { return _mm_xor_ps(v, _mm_castsi128_ps(_mm_set1_epi32(int(0x80000000u)))); }
inline void transpose(__m128& a, __m128& b, __m128& c, __m128& d) { _MM_TRANSPOSE4_PS(a, b, c, d); }

// The backward radix-4 butterfly. Rotating d13 by i gives (-im, re); adding
// a negated value is subtracting it, to the bit.
inline void butterfly4(cplx c0, cplx c1, cplx c2, cplx c3, cplx* o) {
    const cplx s02 = add(c0, c2), d02 = sub(c0, c2), s13 = add(c1, c3), d13 = sub(c1, c3);
    o[0] = add(s02, s13);
    o[1] = {_mm_sub_ps(d02.re, d13.im), _mm_add_ps(d02.im, d13.re)};
    o[2] = sub(s02, s13);
    o[3] = {_mm_add_ps(d02.re, d13.im), _mm_sub_ps(d02.im, d13.re)};
}

// One twiddled radix-4 butterfly, its legs stored ostep apart from to.
template <unsigned n, size_t ostep>
inline void butterfly4_twiddled(cplx c0, cplx c1, cplx c2, cplx c3, float* out, size_t to, cplx w1, cplx w2,
                                cplx w3) {
    cplx v[4];
    butterfly4(c0, c1, c2, c3, v);
    store<n>(out, to, v[0]);
    store<n>(out, to + ostep, mul(v[1], w1));
    store<n>(out, to + 2 * ostep, mul(v[2], w2));
    store<n>(out, to + 3 * ostep, mul(v[3], w3));
}

// Points k..k+3 of the pre-rotation, t[k] (X[N/2 - 1 - 2k] + i X[2k]), t
// the rotation's planes. With aligned, X lies on a 16-byte boundary, and
// half its reads go straight into the shuffles.
template <unsigned n, bool aligned>
inline cplx rotated(const float* X, const float* t, size_t k) {
    const auto ld = [](const float* p) { return aligned ? _mm_load_ps(p) : _mm_loadu_ps(p); };
    const __m128 a = ld(X + 2 * k), b = ld(X + 2 * k + 4);
    const __m128 c = ld(X + 2 * n - 8 - 2 * k), d = ld(X + 2 * n - 4 - 2 * k);
    const cplx x{_mm_shuffle_ps(d, c, _MM_SHUFFLE(1, 3, 1, 3)), _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))};
    const cplx w = load<n>(t, k);
    // (tr re - ti im, tr im + ti re)
    return {_mm_sub_ps(_mm_mul_ps(w.re, x.re), _mm_mul_ps(w.im, x.im)),
            _mm_add_ps(_mm_mul_ps(w.re, x.im), _mm_mul_ps(w.im, x.re))};
}

// Radix-4 pass with twiddles (w at the pass's offset in the real plane); the
// points outside, so that their twiddles are loaded once.
template <unsigned n, unsigned ido, unsigned l1>
inline void pass4(const float* in, float* out, const float* w) {
    static_assert(ido % 4 == 0);
    for (size_t i = 0; i < ido; i += 4) {
        const cplx w1 = load<n>(w, i), w2 = load<n>(w, ido + i), w3 = load<n>(w, 2 * ido + i);
        for (size_t k = 0; k < l1; ++k) {
            const size_t at = 4 * ido * k + i;
            butterfly4_twiddled<n, size_t(ido) * l1>(load<n>(in, at), load<n>(in, at + ido),
                                                     load<n>(in, at + 2 * ido), load<n>(in, at + 3 * ido), out,
                                                     ido * k + i, w1, w2, w3);
        }
    }
}

// The last two passes in one sweep: ido 4 (l1 that of this first one, w at
// its twiddles) and then ido 1. Four groups of the first give, leg by leg,
// the inputs of four butterflies of the second, once turned into lanes.
template <unsigned n, unsigned l1>
inline void pass4_then_last(const float* in, float* out, const float* w) {
    static_assert(l1 % 4 == 0);
    const cplx w1 = load<n>(w, 0), w2 = load<n>(w, 4), w3 = load<n>(w, 8);
    // The second pass of leg m of the first, for four groups o.
    const auto last = [&](cplx* c, size_t kk) {
        transpose(c[0].re, c[1].re, c[2].re, c[3].re);
        transpose(c[0].im, c[1].im, c[2].im, c[3].im);
        cplx r[4];
        butterfly4(c[0], c[1], c[2], c[3], r);
#pragma GCC unroll 4
        for (size_t m2 = 0; m2 < 4; ++m2) store<n>(out, kk + 4 * l1 * m2, r[m2]);
    };
    for (size_t k0 = 0; k0 < l1; k0 += 4) {
        // Legs 0 and 2 of the first pass come from the sums of its butterfly,
        // legs 1 and 3 from the differences: two sweeps over the inputs, each
        // holding half the legs.
        cplx e0[4], e2[4];
#pragma GCC unroll 4
        for (size_t t = 0; t < 4; ++t) {
            const size_t at = 16 * (k0 + t);
            const cplx s02 = add(load<n>(in, at), load<n>(in, at + 8)), s13 = add(load<n>(in, at + 4), load<n>(in, at + 12));
            e0[t] = add(s02, s13);
            e2[t] = mul(sub(s02, s13), w2);
        }
        last(e0, k0);
        last(e2, k0 + 2 * l1);
        cplx e1[4], e3[4];
#pragma GCC unroll 4
        for (size_t t = 0; t < 4; ++t) {
            const size_t at = 16 * (k0 + t);
            const cplx d02 = sub(load<n>(in, at), load<n>(in, at + 8)), d13 = sub(load<n>(in, at + 4), load<n>(in, at + 12));
            e1[t] = mul(cplx{_mm_sub_ps(d02.re, d13.im), _mm_add_ps(d02.im, d13.re)}, w1);
            e3[t] = mul(cplx{_mm_add_ps(d02.re, d13.im), _mm_sub_ps(d02.im, d13.re)}, w3);
        }
        last(e1, k0 + l1);
        last(e3, k0 + 3 * l1);
    }
}

// The pre-rotation and the backward FFT of the n = N/4 points into planes,
// into the table's first scratch buffer (returned), through spare: 2n floats
// on a 16-byte boundary, the table's second buffer or the caller's output,
// lent so that one buffer less passes through the cache.
template <unsigned n, bool aligned>
inline const float* rotated_transform(const float* X, float* table, float* spare) {
    const float *t = table, *w = table + 2 * n;
    float *a = scratch(table, n), *b = spare;
    if constexpr (n == 512) {
        // The rotation and the first two passes in one sweep (radix 2 with l1
        // 1 and ido h = n/2, then radix 4 with l1 2 and ido q = n/8): for four
        // points i, the eight rotated quads that the two radix-4 butterflies
        // of those points take, through their radix-2 butterflies.
        constexpr size_t h = n / 2, q = n / 8;
        for (size_t i = 0; i < q; i += 4) {
            cplx sum[4], dif[4];
#pragma GCC unroll 4
            for (size_t j = 0; j < 4; ++j) {
                const cplx x = rotated<n, aligned>(X, t, i + q * j), y = rotated<n, aligned>(X, t, i + q * j + h);
                sum[j] = add(x, y);
                dif[j] = mul(sub(x, y), load<n>(w, i + q * j));
            }
            const cplx w1 = load<n>(w, h + i), w2 = load<n>(w, h + q + i), w3 = load<n>(w, h + 2 * q + i);
            butterfly4_twiddled<n, 2 * q>(sum[0], sum[1], sum[2], sum[3], a, i, w1, w2, w3);
            butterfly4_twiddled<n, 2 * q>(dif[0], dif[1], dif[2], dif[3], a, q + i, w1, w2, w3);
        }
        pass4<n, 16, 8>(a, b, w + h + 3 * q);
        pass4_then_last<n, 32>(b, a, w + h + 3 * q + 3 * 16);
    } else {
        static_assert(n == 64);
        // The rotation and the first radix-4 pass (l1 1, ido q = n/4) in one sweep.
        constexpr size_t q = n / 4;
        for (size_t i = 0; i < q; i += 4)
            butterfly4_twiddled<n, q>(rotated<n, aligned>(X, t, i), rotated<n, aligned>(X, t, q + i),
                                      rotated<n, aligned>(X, t, 2 * q + i), rotated<n, aligned>(X, t, 3 * q + i), b,
                                      i, load<n>(w, i), load<n>(w, q + i), load<n>(w, 2 * q + i));
        pass4_then_last<n, 4>(b, a, w + 3 * q);
    }
    return a;
}

// The post-rotation v = t z of points N/8 + m .. + 3 and, read backwards,
// N/8 - 4 - m .. N/8 - 1 - m, as the eight values y[2m..] (lo) and the eight
// y[N/4 + 2m..] (hi): y[2m] = Im v[N/8 + m], y[2m + 1] = -Re v[N/8 - 1 - m],
// y[N/4 + 2m] = Re v[N/8 + m], y[N/4 + 2m + 1] = -Im v[N/8 - 1 - m].
struct unfolded {
    __m128 lo[2], hi[2];
};
template <unsigned n>
inline unfolded post_rotated(const float* z, const float* t, size_t m) {
    constexpr size_t N8 = n / 2;
    // (tr zr - ti zi, tr zi + ti zr)
    const auto rot = [&](size_t k) {
        const cplx w = load<n>(t, k), v = load<n>(z, k);
        return cplx{_mm_sub_ps(_mm_mul_ps(w.re, v.re), _mm_mul_ps(w.im, v.im)),
                    _mm_add_ps(_mm_mul_ps(w.re, v.im), _mm_mul_ps(w.im, v.re))};
    };
    const cplx P = rot(N8 + m), Q = rot(N8 - 4 - m);
    const __m128 qr = negated(reversed(Q.re)), qi = negated(reversed(Q.im));
    return {{_mm_unpacklo_ps(P.im, qr), _mm_unpackhi_ps(P.im, qr)}, {_mm_unpacklo_ps(P.re, qi), _mm_unpackhi_ps(P.re, qi)}};
}

// y (N/2 values) from the planar result z of the n = N/4 points.
template <unsigned n>
inline void post_rotate(const float* z, const float* table, float* y) {
    for (size_t m = 0; m < n / 2; m += 4) {
        const unfolded u = post_rotated<n>(z, table, m);
        _mm_storeu_ps(y + 2 * m, u.lo[0]);
        _mm_storeu_ps(y + 2 * m + 4, u.lo[1]);
        _mm_storeu_ps(y + n + 2 * m, u.hi[0]);
        _mm_storeu_ps(y + n + 2 * m + 4, u.hi[1]);
    }
}

// post_rotate with a long block's windowing and overlap-add behind it, as in
// imdct_sse2::post_rotate_overlap_add: with L = N/2, out[n] = overlap[n] + wp[n] y[n]
// and out[L-1-n] = overlap[L-1-n] - wp[L-1-n] y[n], then overlap[n] = wc[L-1-n] y[N/4+n]
// and overlap[L-1-n] = wc[n] y[N/4+n], for n < N/4. Each overlap value is
// read before it is replaced, in the same step.
// With aligned, wp, wc, out and overlap lie on 16-byte boundaries, and the
// arithmetic takes its operands straight from memory.
template <unsigned n, bool aligned>
inline void post_rotate_overlap_add(const float* z, const float* table, const float* wp, const float* wc, float* out,
                                    float* overlap) {
    constexpr size_t L = 2 * n;
    const auto ld = [](const float* p) { return aligned ? _mm_load_ps(p) : _mm_loadu_ps(p); };
    for (size_t m = 0; m < n / 2; m += 4) {
        const unfolded u = post_rotated<n>(z, table, m);
#pragma GCC unroll 2
        for (size_t h = 0; h < 2; ++h) {
            const size_t f = 2 * m + 4 * h, r = L - 4 - f;
            const __m128 a = u.lo[h], b = u.hi[h];
            const __m128 old_f = ld(overlap + f), old_r = ld(overlap + r);
            _mm_storeu_ps(out + f, _mm_add_ps(old_f, _mm_mul_ps(ld(wp + f), a)));
            _mm_storeu_ps(out + r, _mm_sub_ps(old_r, _mm_mul_ps(ld(wp + r), reversed(a))));
            _mm_storeu_ps(overlap + f, _mm_mul_ps(reversed(ld(wc + r)), b));
            _mm_storeu_ps(overlap + r, reversed(_mm_mul_ps(ld(wc + f), b)));
        }
    }
}

inline bool on_boundary(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// The output (2n floats) where it may serve as the spare buffer, else the
// table's own second one.
inline float* spare(float* table, unsigned n, float* out) {
    return on_boundary(out) ? out : scratch(table, n) + size_t(2) * n;
}

// The pre-rotation and transform, with aligned reads where X allows them.
template <unsigned n>
inline const float* rotated_transform(const float* X, float* table, float* spare) {
    return on_boundary(X) ? rotated_transform<n, true>(X, table, spare) : rotated_transform<n, false>(X, table, spare);
}

// The inverse MDCT of n = N/4 points into y, or windowed and overlap-added;
// y, or out, is neither X nor overlap.
template <unsigned n>
inline void imdct(const float* X, float* table, float* y) {
    post_rotate<n>(rotated_transform<n>(X, table, spare(table, n, y)), table, y);
}
template <unsigned n>
inline void imdct_overlap_add(const float* X, float* table, const float* wp, const float* wc, float* out,
                              float* overlap) {
    const float* z = rotated_transform<n>(X, table, spare(table, n, out));
    if (((reinterpret_cast<uintptr_t>(wp) | reinterpret_cast<uintptr_t>(wc) | reinterpret_cast<uintptr_t>(out) |
          reinterpret_cast<uintptr_t>(overlap)) & 15) == 0)
        post_rotate_overlap_add<n, true>(z, table, wp, wc, out, overlap);
    else
        post_rotate_overlap_add<n, false>(z, table, wp, wc, out, overlap);
}

}  // namespace imdct_planar
#endif
