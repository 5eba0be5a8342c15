// The inverse MDCT's rotations and backward FFT with the complex points held
// as two planes (real parts, then imaginary parts), four points per SSE2
// register: a complex product then needs no shuffles and a rotation by i none
// at all, and the stride-two reads of the spectrum sort into the planes as
// they are loaded. Every value goes through the same products, sums and
// negations, in the same order, as in the interleaved passes, so the results
// are theirs to the last bit.
// Plans of a leading radix 2 and then radix 4 only (the lengths of frames of
// 1024: 512 and 64 points) take this form; planar_fits says which.
#pragma once

#include "aacdlib_fft.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstddef>

#define AACDLIB_IMDCT_PLANAR 1

namespace imdct_planar {

// The rotation's twiddles as planes (n values each), then the FFT's, at the
// offsets of the interleaved table (n values each): 4n floats.
inline size_t table_floats(unsigned n) { return size_t(4) * n; }

inline void make_tables(const float* rotation, const aacdlib_fft* plan, unsigned n, float* table) {
    for (unsigned k = 0; k < n; ++k) {
        table[k] = rotation[2 * k];
        table[n + k] = rotation[2 * k + 1];
        table[2 * n + k] = plan->twiddles[2 * k];
        table[3 * n + k] = plan->twiddles[2 * k + 1];
    }
}

// A leading radix 2 (ido a multiple of 4), then radix 4 with ido a multiple
// of 4 but for the last pass, whose l1 is a multiple of 4.
inline bool planar_fits(const aacdlib_fft* plan) {
    const unsigned n = plan->n, nf = plan->factors[1];
    if (nf < 2) return false;
    unsigned l1 = 1;
    for (unsigned s = 0; s < nf; ++s) {
        const unsigned p = plan->factors[2 + s];
        if (p != 4 && !(p == 2 && s == 0)) return false;
        const unsigned ido = n / (l1 * p);
        if (s + 1 < nf ? ido % 4 != 0 : (ido != 1 || l1 % 4 != 0)) return false;
        l1 *= p;
    }
    return true;
}

struct cplx {
    __m128 re, im;
};

inline cplx load(const float* re, const float* im, size_t at) { return {_mm_loadu_ps(re + at), _mm_loadu_ps(im + at)}; }
inline void store(float* re, float* im, size_t at, cplx v) {
    _mm_storeu_ps(re + at, v.re);
    _mm_storeu_ps(im + at, v.im);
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

// The backward radix-4 butterfly. Rotating d13 by i gives (-im, re); adding
// a negated value is subtracting it, to the bit.
inline void butterfly4(cplx c0, cplx c1, cplx c2, cplx c3, cplx* o) {
    const cplx s02 = add(c0, c2), d02 = sub(c0, c2), s13 = add(c1, c3), d13 = sub(c1, c3);
    o[0] = add(s02, s13);
    o[1] = {_mm_sub_ps(d02.re, d13.im), _mm_add_ps(d02.im, d13.re)};
    o[2] = sub(s02, s13);
    o[3] = {_mm_add_ps(d02.re, d13.im), _mm_sub_ps(d02.im, d13.re)};
}

// Points k..k+3 of the pre-rotation, t[k] (X[N/2 - 1 - 2k] + i X[2k]), with
// N2 = N/2 and tr, ti the rotation's planes.
inline cplx rotated(const float* X, const float* tr, const float* ti, unsigned N2, unsigned k) {
    const __m128 a = _mm_loadu_ps(X + 2 * k), b = _mm_loadu_ps(X + 2 * k + 4);
    const __m128 c = _mm_loadu_ps(X + N2 - 8 - 2 * k), d = _mm_loadu_ps(X + N2 - 4 - 2 * k);
    const cplx x{_mm_shuffle_ps(d, c, _MM_SHUFFLE(1, 3, 1, 3)), _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))};
    const __m128 wr = _mm_loadu_ps(tr + k), wi = _mm_loadu_ps(ti + k);
    // (tr re - ti im, tr im + ti re)
    return {_mm_sub_ps(_mm_mul_ps(wr, x.re), _mm_mul_ps(wi, x.im)),
            _mm_add_ps(_mm_mul_ps(wr, x.im), _mm_mul_ps(wi, x.re))};
}

// Radix-4 pass of ido a multiple of 4 with its twiddles (wr, wi at the pass's
// offset); the points outside, so that their twiddles are loaded once.
inline void pass4(unsigned ido, unsigned l1, const float* ir, const float* ii, float* orr, float* oi, const float* wr,
                  const float* wi) {
    const size_t step = ido, ostep = size_t(ido) * l1;
    for (unsigned i = 0; i < ido; i += 4) {
        const cplx w1 = load(wr, wi, i), w2 = load(wr, wi, ido + i), w3 = load(wr, wi, 2 * ido + i);
        for (unsigned k = 0; k < l1; ++k) {
            const size_t at = size_t(4) * ido * k + i, to = size_t(ido) * k + i;
            cplx v[4];
            butterfly4(load(ir, ii, at), load(ir, ii, at + step), load(ir, ii, at + 2 * step),
                       load(ir, ii, at + 3 * step), v);
            store(orr, oi, to, v[0]);
            store(orr, oi, to + ostep, mul(v[1], w1));
            store(orr, oi, to + 2 * ostep, mul(v[2], w2));
            store(orr, oi, to + 3 * ostep, mul(v[3], w3));
        }
    }
}

inline void transpose(__m128& a, __m128& b, __m128& c, __m128& d) { _MM_TRANSPOSE4_PS(a, b, c, d); }

// Last pass (ido 1): four butterflies side by side, each one's four inputs,
// which lie next to each other, turned into lanes.
inline void pass4_last(unsigned l1, const float* ir, const float* ii, float* orr, float* oi) {
    for (unsigned k = 0; k < l1; k += 4) {
        const size_t at = size_t(4) * k;
        cplx c[4];
        for (int j = 0; j < 4; ++j) c[j] = load(ir, ii, at + 4 * j);
        transpose(c[0].re, c[1].re, c[2].re, c[3].re);
        transpose(c[0].im, c[1].im, c[2].im, c[3].im);
        cplx v[4];
        butterfly4(c[0], c[1], c[2], c[3], v);
        for (int m = 0; m < 4; ++m) store(orr, oi, k + size_t(l1) * m, v[m]);
    }
}

// The last two passes in one sweep: ido 4 (l1 that of this first one, a
// multiple of 4, wr and wi at its twiddles) and then ido 1. Four groups of the
// first give, leg by leg, the inputs of four butterflies of the second, once
// turned into lanes.
inline void pass4_then_last(unsigned l1, const float* ir, const float* ii, float* orr, float* oi, const float* wr,
                            const float* wi) {
    const cplx w1 = load(wr, wi, 0), w2 = load(wr, wi, 4), w3 = load(wr, wi, 8);
    const size_t last_l1 = size_t(4) * l1;
    for (unsigned k0 = 0; k0 < l1; k0 += 4) {
        cplx o[4][4];  // leg, group
#pragma GCC unroll 4
        for (unsigned t = 0; t < 4; ++t) {
            const size_t at = size_t(16) * (k0 + t);
            cplx v[4];
            butterfly4(load(ir, ii, at), load(ir, ii, at + 4), load(ir, ii, at + 8), load(ir, ii, at + 12), v);
            o[0][t] = v[0];
            o[1][t] = mul(v[1], w1);
            o[2][t] = mul(v[2], w2);
            o[3][t] = mul(v[3], w3);
        }
#pragma GCC unroll 4
        for (unsigned m = 0; m < 4; ++m) {
            cplx* c = o[m];
            transpose(c[0].re, c[1].re, c[2].re, c[3].re);
            transpose(c[0].im, c[1].im, c[2].im, c[3].im);
            cplx r[4];
            butterfly4(c[0], c[1], c[2], c[3], r);
            const size_t kk = k0 + size_t(l1) * m;
            for (unsigned m2 = 0; m2 < 4; ++m2) store(orr, oi, kk + last_l1 * m2, r[m2]);
        }
    }
}

// The pre-rotation and the backward FFT of n = N/4 points into planes; returns
// the real plane of the result (the imaginary one follows at n), which is a
// or b.
inline const float* rotated_transform(const float* X, const float* table, const aacdlib_fft* plan, float* a,
                                      float* b) {
    const unsigned n = plan->n, N2 = 2 * n, nf = plan->factors[1];
    const float *tr = table, *ti = table + n, *wr = table + 2 * n, *wi = table + 3 * n;
    unsigned s = 0, l1 = 1, offset = 0;
    if (plan->factors[2] == 2) {
        // The first pass fused with the rotation: l1 1, ido n/2.
        const unsigned ido = n / 2;
        for (unsigned i = 0; i < ido; i += 4) {
            const cplx x = rotated(X, tr, ti, N2, i), y = rotated(X, tr, ti, N2, i + ido);
            store(a, a + n, i, add(x, y));
            store(a, a + n, i + ido, mul(sub(x, y), load(wr, wi, i)));
        }
        s = 1, l1 = 2, offset = ido;
    } else {
        for (unsigned k = 0; k < n; k += 4) store(a, a + n, k, rotated(X, tr, ti, N2, k));
    }
    for (; s < nf; ++s) {
        const unsigned ido = n / (l1 * 4);
        if (ido == 4 && s + 2 == nf) {
            pass4_then_last(l1, a, a + n, b, b + n, wr + offset, wi + offset);
            return b;
        }
        if (ido == 1)
            pass4_last(l1, a, a + n, b, b + n);
        else
            pass4(ido, l1, a, a + n, b, b + n, wr + offset, wi + offset);
        offset += 3 * ido;
        l1 *= 4;
        float* t = a;
        a = b;
        b = t;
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
inline unfolded post_rotated(const float* zr, const float* zi, const float* tr, const float* ti, unsigned N8,
                             unsigned m) {
    const unsigned p = N8 + m, q = N8 - 4 - m;
    // (tr zr - ti zi, tr zi + ti zr)
    const auto rot = [&](unsigned k) {
        const __m128 wr = _mm_loadu_ps(tr + k), wi = _mm_loadu_ps(ti + k);
        const __m128 r = _mm_loadu_ps(zr + k), i = _mm_loadu_ps(zi + k);
        return cplx{_mm_sub_ps(_mm_mul_ps(wr, r), _mm_mul_ps(wi, i)), _mm_add_ps(_mm_mul_ps(wr, i), _mm_mul_ps(wi, r))};
    };
    const cplx P = rot(p), Q = rot(q);
    const __m128 qr = negated(reversed(Q.re)), qi = negated(reversed(Q.im));
    return {{_mm_unpacklo_ps(P.im, qr), _mm_unpackhi_ps(P.im, qr)}, {_mm_unpacklo_ps(P.re, qi), _mm_unpackhi_ps(P.re, qi)}};
}

// y (N/2 values) from the planar result z of n = N/4 points.
inline void post_rotate(const float* z, const float* table, unsigned n, float* y) {
    const unsigned N8 = n / 2;
    for (unsigned m = 0; m < N8; m += 4) {
        const unfolded u = post_rotated(z, z + n, table, table + n, N8, m);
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
inline void post_rotate_overlap_add(const float* z, const float* table, unsigned n, const float* wp, const float* wc,
                                    float* out, float* overlap) {
    const unsigned N8 = n / 2, L = 2 * n;
    for (unsigned m = 0; m < N8; m += 4) {
        const unfolded u = post_rotated(z, z + n, table, table + n, N8, m);
#pragma GCC unroll 2
        for (unsigned h = 0; h < 2; ++h) {
            const unsigned f = 2 * m + 4 * h, r = L - 4 - f;
            const __m128 a = u.lo[h], b = u.hi[h];
            const __m128 old_f = _mm_loadu_ps(overlap + f), old_r = _mm_loadu_ps(overlap + r);
            _mm_storeu_ps(out + f, _mm_add_ps(old_f, _mm_mul_ps(_mm_loadu_ps(wp + f), a)));
            _mm_storeu_ps(out + r, _mm_sub_ps(old_r, _mm_mul_ps(_mm_loadu_ps(wp + r), reversed(a))));
            _mm_storeu_ps(overlap + f, _mm_mul_ps(reversed(_mm_loadu_ps(wc + r)), b));
            _mm_storeu_ps(overlap + r, reversed(_mm_mul_ps(_mm_loadu_ps(wc + f), b)));
        }
    }
}

}  // namespace imdct_planar
#endif
