// Parametric-stereo band loops, four bands per SSE2 register where available
// and the plain loop for the rest. Complex samples arrive and leave
// interleaved (re, im); the decorrelator keeps its state with re and im apart.
// Every float operation is the plain loop's, in the same order, so the output
// does not depend on the path taken.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <type_traits>

#include "../ps/ps_decoder.h"

namespace ps_simd {

#if defined(__SSE2__)
// One complex sample (two floats) in the low half of a register.
inline __m128 load_pair(const float* p) { return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p)); }
inline void store_pair(float* p, __m128 v) { _mm_storel_pi(reinterpret_cast<__m64*>(p), v); }
#endif

// One slot of the all-pass chains of bands [k0, k1): fi and li are the
// slot's positions in the fractional delay and the three links; in and out
// hold interleaved samples indexed by band, gain each band's ducking gain.
// Every array may be read (not written) up to band room - 1.
inline void allpass_bands(const aacdlib_ps_allpass_bands& c, aacdlib_ps_allpass_state& st, int fi, const int* li,
                          const float* __restrict in, float* __restrict out, const float* gain, int k0, int k1,
                          int room) {
    float* const f_re = st.fract_re[fi];
    float* const f_im = st.fract_im[fi];
    float* const w_re[3] = {st.link_re[0][li[0]], st.link_re[1][li[1]], st.link_re[2][li[2]]};
    float* const w_im[3] = {st.link_im[0][li[0]], st.link_im[1][li[1]], st.link_im[2][li[2]]};
    int k = k0;
#if defined(__SSE2__)
    // One register of bands from k; a partial one (the last bands) writes only
    // the lanes set in keep and leaves the rest of the arrays as they were.
    const auto bands = [&](int k, __m128 keep, auto partial) __attribute__((always_inline)) {
        const auto put = [&](float* p, __m128 v, __m128 lanes) {
            if constexpr (decltype(partial)::value)
                v = _mm_or_ps(_mm_and_ps(lanes, v), _mm_andnot_ps(lanes, _mm_loadu_ps(p)));
            _mm_storeu_ps(p, v);
        };
        const __m128 a = _mm_loadu_ps(in + 2 * k), b = _mm_loadu_ps(in + 2 * k + 4);
        const __m128 d_re = _mm_loadu_ps(f_re + k), d_im = _mm_loadu_ps(f_im + k);
        put(f_re + k, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), keep);
        put(f_im + k, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)), keep);
        const __m128 p_re = _mm_loadu_ps(c.phi_re + k), p_im = _mm_loadu_ps(c.phi_im + k);
        __m128 r_re = _mm_sub_ps(_mm_mul_ps(d_re, p_re), _mm_mul_ps(d_im, p_im));
        __m128 r_im = _mm_add_ps(_mm_mul_ps(d_re, p_im), _mm_mul_ps(d_im, p_re));
        const auto link = [&](int m) {
            const __m128 x_re = _mm_loadu_ps(w_re[m] + k), x_im = _mm_loadu_ps(w_im[m] + k);
            const __m128 cr = _mm_loadu_ps(c.link_re[m] + k), ci = _mm_loadu_ps(c.link_im[m] + k);
            const __m128 gm = _mm_loadu_ps(c.gain[m] + k);
            const __m128 t_re = _mm_sub_ps(_mm_sub_ps(_mm_mul_ps(x_re, cr), _mm_mul_ps(x_im, ci)), _mm_mul_ps(gm, r_re));
            const __m128 t_im = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(x_re, ci), _mm_mul_ps(x_im, cr)), _mm_mul_ps(gm, r_im));
            put(w_re[m] + k, _mm_add_ps(r_re, _mm_mul_ps(gm, t_re)), keep);
            put(w_im[m] + k, _mm_add_ps(r_im, _mm_mul_ps(gm, t_im)), keep);
            r_re = t_re;
            r_im = t_im;
        };
        link(0);
        link(1);
        link(2);
        const __m128 g = _mm_loadu_ps(gain + k);
        const __m128 y_re = _mm_mul_ps(r_re, g), y_im = _mm_mul_ps(r_im, g);
        put(out + 2 * k, _mm_unpacklo_ps(y_re, y_im), _mm_unpacklo_ps(keep, keep));
        put(out + 2 * k + 4, _mm_unpackhi_ps(y_re, y_im), _mm_unpackhi_ps(keep, keep));
    };
    const __m128 all = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (; k + 4 <= k1; k += 4) bands(k, all, std::false_type{});
    if (k < k1 && k + 4 <= room) {
        const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
        bands(k, _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_set1_epi32(k1 - k), lane)), std::true_type{});
        return;
    }
#endif
    float* y = out + 2 * k;
    for (const float* x = in + 2 * k; k < k1; ++k, x += 2, y += 2) {
        const float d_re = f_re[k], d_im = f_im[k];
        f_re[k] = x[0];
        f_im[k] = x[1];
        float r_re = d_re * c.phi_re[k] - d_im * c.phi_im[k];
        float r_im = d_re * c.phi_im[k] + d_im * c.phi_re[k];
        for (int m = 0; m < 3; ++m) {
            const float x_re = w_re[m][k], x_im = w_im[m][k];
            const float cr = c.link_re[m][k], ci = c.link_im[m][k], gm = c.gain[m][k];
            const float t_re = x_re * cr - x_im * ci - gm * r_re;
            const float t_im = x_re * ci + x_im * cr - gm * r_im;
            w_re[m][k] = r_re + gm * t_re;
            w_im[m][k] = r_im + gm * t_im;
            r_re = t_re;
            r_im = t_im;
        }
        y[0] = r_re * gain[k];
        y[1] = r_im * gain[k];
    }
}

// out[i] = in[i] * g over n interleaved complex samples (2n floats).
inline void scale(const float* in, float* out, float g, int n) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 gv = _mm_set1_ps(g);
    for (; i + 4 <= 2 * n; i += 4) _mm_storeu_ps(out + i, _mm_mul_ps(_mm_loadu_ps(in + i), gv));
    if (i < 2 * n) {
        store_pair(out + i, _mm_mul_ps(load_pair(in + i), gv));
        return;
    }
#endif
    for (; i < 2 * n; ++i) out[i] = in[i] * g;
}

// power[k] = re^2 + im^2 of n interleaved complex samples.
inline void powers(const float* in, float* power, int n) {
    int k = 0;
#if defined(__SSE2__)
    // The vector loop ends at the last whole four, so that the compiler sees
    // that the tail below is at most three long.
    for (const int whole = n & ~3; k < whole; k += 4) {
        const __m128 a = _mm_loadu_ps(in + 2 * k), b = _mm_loadu_ps(in + 2 * k + 4);
        const __m128 aa = _mm_mul_ps(a, a), bb = _mm_mul_ps(b, b);
        _mm_storeu_ps(power + k, _mm_add_ps(_mm_shuffle_ps(aa, bb, _MM_SHUFFLE(2, 0, 2, 0)),
                                            _mm_shuffle_ps(aa, bb, _MM_SHUFFLE(3, 1, 3, 1))));
    }
#endif
    for (const float* x = in + 2 * k; k < n; ++k, x += 2) power[k] = x[0] * x[0] + x[1] * x[1];
}

// One slot of transient detection over parameter bands [0, n): the peak
// decay, smoothed energies and the ducking gain.
inline void transient(const float* energy, float* peak, float* diff, float* smooth, float* ratio, float alpha_decay,
                      float alpha_smooth, int n) {
    int b = 0;
#if defined(__SSE2__)
    const __m128 ad = _mm_set1_ps(alpha_decay), as = _mm_set1_ps(alpha_smooth);
    const __m128 one = _mm_set1_ps(1.0f), gamma = _mm_set1_ps(1.5f);
    for (; b + 4 <= n; b += 4) {
        const __m128 e = _mm_loadu_ps(energy + b);
        const __m128 p = _mm_max_ps(_mm_mul_ps(_mm_loadu_ps(peak + b), ad), e);  // decayed peak if above e
        const __m128 d = _mm_loadu_ps(diff + b), s = _mm_loadu_ps(smooth + b);
        const __m128 d1 = _mm_add_ps(d, _mm_mul_ps(_mm_sub_ps(_mm_sub_ps(p, e), d), as));
        const __m128 s1 = _mm_add_ps(s, _mm_mul_ps(_mm_sub_ps(e, s), as));
        _mm_storeu_ps(peak + b, p);
        _mm_storeu_ps(diff + b, d1);
        _mm_storeu_ps(smooth + b, s1);
        const __m128 gd = _mm_mul_ps(gamma, d1);
        const __m128 keep = _mm_cmple_ps(gd, s1);
        _mm_storeu_ps(ratio + b, _mm_or_ps(_mm_and_ps(keep, one), _mm_andnot_ps(keep, _mm_div_ps(s1, gd))));
    }
#endif
    for (; b < n; ++b) {
        const float e = energy[b];
        peak[b] = peak[b] * alpha_decay > e ? peak[b] * alpha_decay : e;
        diff[b] += (peak[b] - e - diff[b]) * alpha_smooth;
        smooth[b] += (e - smooth[b]) * alpha_smooth;
        ratio[b] = 1.5f * diff[b] <= smooth[b] ? 1.0f : smooth[b] / (1.5f * diff[b]);
    }
}

// Real mixing of one group over consecutive slots: each slot first steps the
// matrix h (h11, h12, h21, h22) by delta, then mixes the group's `width`
// interleaved complex samples of both channels, l' = h11 l + h21 r and
// r' = h12 l + h22 r. l and r point at the first slot, stride floats apart.
inline void mix_real(float* l, float* r, int stride, int width, int slots, const float* h, const float* delta) {
#if defined(__SSE2__)
    // (h11, h11, h12, h12) and (h21, h21, h22, h22): one sample of l and r per register
    __m128 h1 = _mm_setr_ps(h[0], h[0], h[1], h[1]), h2 = _mm_setr_ps(h[2], h[2], h[3], h[3]);
    const __m128 d1 = _mm_setr_ps(delta[0], delta[0], delta[1], delta[1]);
    const __m128 d2 = _mm_setr_ps(delta[2], delta[2], delta[3], delta[3]);
    for (int n = 0; n < slots; ++n, l += stride, r += stride) {
        h1 = _mm_add_ps(h1, d1);
        h2 = _mm_add_ps(h2, d2);
        if (width == 1) {
            const __m128 x = load_pair(l), y = load_pair(r);
            const __m128 v = _mm_add_ps(_mm_mul_ps(h1, _mm_movelh_ps(x, x)), _mm_mul_ps(h2, _mm_movelh_ps(y, y)));
            store_pair(l, v);
            _mm_storeh_pi(reinterpret_cast<__m64*>(r), v);
            continue;
        }
        const __m128 a11 = _mm_shuffle_ps(h1, h1, _MM_SHUFFLE(0, 0, 0, 0));
        const __m128 a12 = _mm_shuffle_ps(h1, h1, _MM_SHUFFLE(2, 2, 2, 2));
        const __m128 a21 = _mm_shuffle_ps(h2, h2, _MM_SHUFFLE(0, 0, 0, 0));
        const __m128 a22 = _mm_shuffle_ps(h2, h2, _MM_SHUFFLE(2, 2, 2, 2));
        int i = 0;
        for (; i + 4 <= 2 * width; i += 4) {
            const __m128 x = _mm_loadu_ps(l + i), y = _mm_loadu_ps(r + i);
            _mm_storeu_ps(l + i, _mm_add_ps(_mm_mul_ps(a11, x), _mm_mul_ps(a21, y)));
            _mm_storeu_ps(r + i, _mm_add_ps(_mm_mul_ps(a12, x), _mm_mul_ps(a22, y)));
        }
        if (i < 2 * width) {  // the odd sample in the low half of a register
            const __m128 x = load_pair(l + i), y = load_pair(r + i);
            store_pair(l + i, _mm_add_ps(_mm_mul_ps(a11, x), _mm_mul_ps(a21, y)));
            store_pair(r + i, _mm_add_ps(_mm_mul_ps(a12, x), _mm_mul_ps(a22, y)));
        }
    }
#else
    float h11 = h[0], h12 = h[1], h21 = h[2], h22 = h[3];
    for (int n = 0; n < slots; ++n, l += stride, r += stride) {
        h11 += delta[0];
        h12 += delta[1];
        h21 += delta[2];
        h22 += delta[3];
        for (int i = 0; i < 2 * width; ++i) {
            const float x = l[i], y = r[i];
            l[i] = h11 * x + h21 * y;
            r[i] = h12 * x + h22 * y;
        }
    }
#endif
}

// Sum of p[0 .. n): four running sums over the whole registers, added in
// pairs, then the rest in order.
inline float sum(const float* p, int n) {
    int i = 0;
    float total = 0.0f;
#if defined(__SSE2__)
    if (n >= 4) {
        __m128 acc = _mm_loadu_ps(p);
        for (i = 4; i + 4 <= n; i += 4) acc = _mm_add_ps(acc, _mm_loadu_ps(p + i));
        const __m128 pairs = _mm_add_ps(acc, _mm_shuffle_ps(acc, acc, _MM_SHUFFLE(2, 3, 0, 1)));  // (a0+a1, ., a2+a3, .)
        total = _mm_cvtss_f32(_mm_add_ss(pairs, _mm_movehl_ps(pairs, pairs)));
    }
#else
    if (n >= 4) {
        float a[4] = {p[0], p[1], p[2], p[3]};
        for (i = 4; i + 4 <= n; i += 4)
            for (int j = 0; j < 4; ++j) a[j] = a[j] + p[i + j];
        total = (a[0] + a[1]) + (a[2] + a[3]);
    }
#endif
    for (; i < n; ++i) total += p[i];
    return total;
}

// Complex mixing (with phases) of one group over consecutive slots, as
// mix_real: h and delta hold (re, im) of h11, h12, h21, h22 in turn.
inline void mix_complex(float* l, float* r, int stride, int width, int slots, const float* h, const float* delta) {
#if defined(__SSE2__)
    // a x = re(a) (x.re, x.im) + im(a) (-x.im, x.re); h1 = (h11, h12), h2 = (h21, h22)
    __m128 h1 = _mm_loadu_ps(h), h2 = _mm_loadu_ps(h + 4);
    const __m128 d1 = _mm_loadu_ps(delta), d2 = _mm_loadu_ps(delta + 4);
    const __m128 flip = _mm_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f);
    for (int n = 0; n < slots; ++n, l += stride, r += stride) {
        h1 = _mm_add_ps(h1, d1);
        h2 = _mm_add_ps(h2, d2);
        if (width == 1) {
            // (l', r') of the one sample together: (h11, h12) x + (h21, h22) y
            const __m128 a1 = _mm_shuffle_ps(h1, h1, _MM_SHUFFLE(2, 2, 0, 0));
            const __m128 b1 = _mm_xor_ps(_mm_shuffle_ps(h1, h1, _MM_SHUFFLE(3, 3, 1, 1)), flip);
            const __m128 a2 = _mm_shuffle_ps(h2, h2, _MM_SHUFFLE(2, 2, 0, 0));
            const __m128 b2 = _mm_xor_ps(_mm_shuffle_ps(h2, h2, _MM_SHUFFLE(3, 3, 1, 1)), flip);
            const __m128 x = load_pair(l), y = load_pair(r);
            const __m128 xd = _mm_movelh_ps(x, x), yd = _mm_movelh_ps(y, y);
            const __m128 xs = _mm_shuffle_ps(xd, xd, _MM_SHUFFLE(2, 3, 0, 1));
            const __m128 ys = _mm_shuffle_ps(yd, yd, _MM_SHUFFLE(2, 3, 0, 1));
            const __m128 v = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(xd, a1), _mm_mul_ps(xs, b1)), _mm_mul_ps(yd, a2)),
                                        _mm_mul_ps(ys, b2));
            store_pair(l, v);
            _mm_storeh_pi(reinterpret_cast<__m64*>(r), v);
            continue;
        }
        const __m128 a11 = _mm_shuffle_ps(h1, h1, _MM_SHUFFLE(0, 0, 0, 0));
        const __m128 b11 = _mm_xor_ps(_mm_shuffle_ps(h1, h1, _MM_SHUFFLE(1, 1, 1, 1)), flip);
        const __m128 a12 = _mm_shuffle_ps(h1, h1, _MM_SHUFFLE(2, 2, 2, 2));
        const __m128 b12 = _mm_xor_ps(_mm_shuffle_ps(h1, h1, _MM_SHUFFLE(3, 3, 3, 3)), flip);
        const __m128 a21 = _mm_shuffle_ps(h2, h2, _MM_SHUFFLE(0, 0, 0, 0));
        const __m128 b21 = _mm_xor_ps(_mm_shuffle_ps(h2, h2, _MM_SHUFFLE(1, 1, 1, 1)), flip);
        const __m128 a22 = _mm_shuffle_ps(h2, h2, _MM_SHUFFLE(2, 2, 2, 2));
        const __m128 b22 = _mm_xor_ps(_mm_shuffle_ps(h2, h2, _MM_SHUFFLE(3, 3, 3, 3)), flip);
        const auto mix = [&](__m128 x, __m128 y, __m128& lo, __m128& ro) {
            const __m128 xs = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1));
            const __m128 ys = _mm_shuffle_ps(y, y, _MM_SHUFFLE(2, 3, 0, 1));
            lo = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, a11), _mm_mul_ps(xs, b11)), _mm_mul_ps(y, a21)),
                            _mm_mul_ps(ys, b21));
            ro = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, a12), _mm_mul_ps(xs, b12)), _mm_mul_ps(y, a22)),
                            _mm_mul_ps(ys, b22));
        };
        int k = 0;
        for (; k + 2 <= width; k += 2) {
            __m128 lo, ro;
            mix(_mm_loadu_ps(l + 2 * k), _mm_loadu_ps(r + 2 * k), lo, ro);
            _mm_storeu_ps(l + 2 * k, lo);
            _mm_storeu_ps(r + 2 * k, ro);
        }
        if (k < width) {
            __m128 lo, ro;
            mix(load_pair(l + 2 * k), load_pair(r + 2 * k), lo, ro);
            store_pair(l + 2 * k, lo);
            store_pair(r + 2 * k, ro);
        }
    }
#else
    float run[8];
    for (int i = 0; i < 8; ++i) run[i] = h[i];
    for (int n = 0; n < slots; ++n, l += stride, r += stride) {
        for (int i = 0; i < 8; ++i) run[i] += delta[i];
        for (int k = 0; k < width; ++k) {
            const float xr = l[2 * k], xi = l[2 * k + 1], yr = r[2 * k], yi = r[2 * k + 1];
            l[2 * k] = run[0] * xr - run[1] * xi + run[4] * yr - run[5] * yi;
            l[2 * k + 1] = run[0] * xi + run[1] * xr + run[4] * yi + run[5] * yr;
            r[2 * k] = run[2] * xr - run[3] * xi + run[6] * yr - run[7] * yi;
            r[2 * k + 1] = run[2] * xi + run[3] * xr + run[6] * yi + run[7] * yr;
        }
    }
#endif
}

}  // namespace ps_simd
