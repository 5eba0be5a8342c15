// The 18-point DCT-IV behind the long-block IMDCT, Y[n] = sum_k X[k]
// cos(pi/72 (2n + 1)(2k + 1)), through a 9-point complex DFT: the pairs
// X[2m] + i X[17 - 2m] turned by e^(-i pi (4m + 1)/72), the DFT as three by
// three, then each output turned by e^(-i pi p/18) gives Y[2p] (real part)
// and -Y[17 - 2p] (imaginary part). About 220 operations instead of 324
// products and sums.
//
// Written once over a value type: float for one subband, or four subbands
// side by side in one SSE2 register; each lane takes the same operations in
// the same order as the float form, so both builds give the same bits.
#pragma once
#include <cmath>

// The constants as the value type multiplies by them: float, or broadcast
// across the lanes (`make` turns each float into one).
template <typename C>
struct dct4_18_constants {
    C pre_cos[9], pre_sin[9];
    C post_cos[9], post_sin[9];
    C twiddle_cos[5], twiddle_sin[5];  // e^(-2 pi i j/9), j = 0..4
    C half, sin60;

    template <typename Make>
    explicit dct4_18_constants(Make make) {
        auto f = [&](double v) { return make(static_cast<float>(v)); };
        for (int m = 0; m < 9; ++m) {
            pre_cos[m] = f(std::cos(M_PI * (4 * m + 1) / 72.0));
            pre_sin[m] = f(std::sin(M_PI * (4 * m + 1) / 72.0));
            post_cos[m] = f(std::cos(M_PI * m / 18.0));
            post_sin[m] = f(std::sin(M_PI * m / 18.0));
        }
        for (int j = 0; j < 5; ++j) {
            twiddle_cos[j] = f(std::cos(2 * M_PI * j / 9.0));
            twiddle_sin[j] = f(std::sin(2 * M_PI * j / 9.0));
        }
        half = f(0.5);
        sin60 = f(std::sqrt(3.0) / 2.0);
    }
};

namespace dct4_detail {

template <typename T>
struct complex_value {
    T re, im;
};

// x0 + x1 w^c + x2 w^2c for c = 0, 1, 2, with w = e^(-2 pi i/3).
template <typename T, typename C>
[[gnu::always_inline]] inline void dft3(const complex_value<T>& x0, const complex_value<T>& x1,
                                        const complex_value<T>& x2, const dct4_18_constants<C>& k,
                                        complex_value<T>* out) {
    const T sr = x1.re + x2.re, si = x1.im + x2.im;
    const T dr = (x1.re - x2.re) * k.sin60, di = (x1.im - x2.im) * k.sin60;
    const T mr = x0.re - sr * k.half, mi = x0.im - si * k.half;
    out[0] = {x0.re + sr, x0.im + si};
    out[1] = {mr + di, mi - dr};
    out[2] = {mr - di, mi + dr};
}

// a e^(-i theta) with cos theta = c, sin theta = s.
template <typename T, typename C>
[[gnu::always_inline]] inline complex_value<T> turn(const complex_value<T>& a, const C& c, const C& s) {
    return {a.re * c + a.im * s, a.im * c - a.re * s};
}

}  // namespace dct4_detail

// Hands each output to emit(n, Y[n]) as soon as it is known, so that a
// caller can use it while it is still in a register.
template <typename T, typename C, typename Emit>
[[gnu::always_inline]] inline void dct4_18(const T* x, const dct4_18_constants<C>& k, Emit emit) {
    using namespace dct4_detail;
    // m = b + 3a, p = c + 3d: three-point DFTs over a (each on the three
    // inputs it needs, just turned), twiddles w9^(bc), then three-point DFTs
    // over b.
    complex_value<T> g[3][3];  // [b][c]
#pragma GCC unroll 3
    for (int b = 0; b < 3; ++b) {
        complex_value<T> t[3];
#pragma GCC unroll 3
        for (int a = 0; a < 3; ++a) {
            const int m = b + 3 * a;
            t[a] = turn<T, C>({x[2 * m], x[17 - 2 * m]}, k.pre_cos[m], k.pre_sin[m]);
        }
        dft3<T, C>(t[0], t[1], t[2], k, g[b]);
    }
    g[1][1] = turn<T, C>(g[1][1], k.twiddle_cos[1], k.twiddle_sin[1]);
    g[1][2] = turn<T, C>(g[1][2], k.twiddle_cos[2], k.twiddle_sin[2]);
    g[2][1] = turn<T, C>(g[2][1], k.twiddle_cos[2], k.twiddle_sin[2]);
    g[2][2] = turn<T, C>(g[2][2], k.twiddle_cos[4], k.twiddle_sin[4]);
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        complex_value<T> r[3];
        dft3<T, C>(g[0][c], g[1][c], g[2][c], k, r);
#pragma GCC unroll 3
        for (int d = 0; d < 3; ++d) {
            const int p = c + 3 * d;
            if (p == 0) {
                emit(0, r[d].re);
                emit(17, -r[d].im);
            } else {
                // The imaginary part's negation taken by swapping the difference.
                emit(2 * p, r[d].re * k.post_cos[p] + r[d].im * k.post_sin[p]);
                emit(17 - 2 * p, r[d].re * k.post_sin[p] - r[d].im * k.post_cos[p]);
            }
        }
    }
}

template <typename T, typename C>
[[gnu::always_inline]] inline void dct4_18(const T* x, T* y, const dct4_18_constants<C>& k) {
    dct4_18(x, k, [&](int n, T v) __attribute__((always_inline)) { y[n] = v; });
}

// The 36 IMDCT outputs are Y[9..17], -Y[17..0], -Y[0..8] (the signs go into
// the window). Long-block windowing and overlap-add of Y[n]: n >= 9 makes two
// of this granule's values, out(i, Y[n] w[i] + prev(i)), n < 9 two of the
// next granule's overlaps, next(j, Y[n] w[18 + j]).
template <typename T, typename C, typename Prev, typename Out, typename Next>
[[gnu::always_inline]] inline void window_long(int n, T y, const C* signed_window, Prev prev, Out out, Next next) {
    auto one = [&](int i) __attribute__((always_inline)) {
        if (i < 18)
            out(i, y * signed_window[i] + prev(i));
        else
            next(i - 18, y * signed_window[i]);
    };
    if (n >= 9) {
        one(n - 9);
        one(26 - n);
    } else {
        one(26 - n);
        one(n + 27);
    }
}
