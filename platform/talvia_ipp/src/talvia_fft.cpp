// Radix-4 decimation in time: pass p combines transforms of 4^p points into
// transforms of 4^(p+1) points, after the input was put in bit-reversed order.
// Two radix-2 steps fused this way keep the bit-reversed order of radix 2,
// so an odd order only needs one radix-2 pass at the end.
#include "talvia_fft.h"

#include <cmath>
#include <new>
#include <utility>

#include "x86/fft_sse2.h"

namespace talvia {

namespace {

constexpr double kPi = 3.14159265358979323846;

// One butterfly of the radix-4 pass on the rotated inputs a, b = x1 w^2j,
// c = x2 w^j, d = x3 w^3j; the SSE2 form does the same operations in the
// same order.
inline void butterfly4(float* re, float* im, int i0, int q, float br, float bi, float cr, float ci, float dr,
                       float di) {
    const float ar = re[i0], ai = im[i0];
    const float s0r = ar + br, s0i = ai + bi, d0r = ar - br, d0i = ai - bi;
    const float s1r = cr + dr, s1i = ci + di, d1r = cr - dr, d1i = ci - di;
    re[i0] = s0r + s1r;
    im[i0] = s0i + s1i;
    re[i0 + 2 * q] = s0r - s1r;
    im[i0 + 2 * q] = s0i - s1i;
    re[i0 + q] = d0r + d1i;  // d0 - i d1
    im[i0 + q] = d0i - d1r;
    re[i0 + 3 * q] = d0r - d1i;  // d0 + i d1
    im[i0 + 3 * q] = d0i + d1r;
}

// The first pass: groups of four adjacent points, all twiddles 1.
void pass4First(float* re, float* im, int n) {
    for (int s = 0; s < n; s += 4) butterfly4(re, im, s, 1, re[s + 1], im[s + 1], re[s + 2], im[s + 2], re[s + 3], im[s + 3]);
}

// The first pass from natural-order input: group g of the bit-reversed array
// holds the points r, r + N/2, r + N/4 and r + 3N/4 of the input, where
// reversed[r] = 4g, so its inputs are read where they are. stride 2 reads
// interleaved input (srcIm = srcRe + 1).
template <int stride>
void pass4FirstFrom(const float* srcRe, const float* srcIm, float* re, float* im, int n, const uint32_t* reversed) {
    const int quarter = n / 4;
    for (int r = 0; r < quarter; ++r) {
        const int g = static_cast<int>(reversed[r]);
        const int at[4] = {r, r + 2 * quarter, r + quarter, r + 3 * quarter};
        for (int b = 0; b < 4; ++b) {
            re[g + b] = srcRe[stride * at[b]];
            im[g + b] = srcIm[stride * at[b]];
        }
        butterfly4(re, im, g, 1, re[g + 1], im[g + 1], re[g + 2], im[g + 2], re[g + 3], im[g + 3]);
    }
}

inline void rotate(float xr, float xi, float wr, float wi, float& yr, float& yi) {
    yr = xr * wr - xi * wi;
    yi = xr * wi + xi * wr;
}

// Blocks of 4q points; w holds w^2j, w^j, w^3j (w = exp(-2 pi i / 4q)) for
// j < q as six arrays of q floats: real, imaginary, in that order.
[[maybe_unused]] void pass4(float* re, float* im, int n, int q, const float* w) {
    const float *w1r = w, *w1i = w + q, *w2r = w + 2 * q, *w2i = w + 3 * q, *w3r = w + 4 * q, *w3i = w + 5 * q;
    for (int s = 0; s < n; s += 4 * q)
        for (int j = 0; j < q; ++j) {
            const int i = s + j;
            float br, bi, cr, ci, dr, di;
            rotate(re[i + q], im[i + q], w1r[j], w1i[j], br, bi);
            rotate(re[i + 2 * q], im[i + 2 * q], w2r[j], w2i[j], cr, ci);
            rotate(re[i + 3 * q], im[i + 3 * q], w3r[j], w3i[j], dr, di);
            butterfly4(re, im, i, q, br, bi, cr, ci, dr, di);
        }
}

// The last pass of an odd order: halves of h points, w = exp(-2 pi i j / 2h)
// as h real parts then h imaginary parts.
void pass2Last(float* re, float* im, int h, const float* w) {
    for (int j = 0; j < h; ++j) {
        float br, bi;
        rotate(re[j + h], im[j + h], w[j], w[h + j], br, bi);
        const float ar = re[j], ai = im[j];
        re[j] = ar + br;
        im[j] = ai + bi;
        re[j + h] = ar - br;
        im[j + h] = ai - bi;
    }
}

}  // namespace

ComplexFft::ComplexFft(int order) : order_(order), size_(1 << order) {
    if (order < 0 || order > 24) throw std::bad_alloc();
    reversed_.resize(static_cast<size_t>(size_));
    for (int i = 0; i < size_; ++i) {
        uint32_t r = 0;
        for (int b = 0; b < order; ++b)
            if (i & (1 << b)) r |= 1u << (order - 1 - b);
        reversed_[static_cast<size_t>(i)] = r;
        if (static_cast<uint32_t>(i) < r) {
            swaps_.push_back(static_cast<uint32_t>(i));
            swaps_.push_back(r);
        }
    }
    for (int q = 4; 4 * q <= size_; q *= 4)
        for (int part = 0; part < 3; ++part) {
            const int multiple = part == 0 ? 2 : part == 1 ? 1 : 3;
            for (int j = 0; j < q; ++j) twiddles_.push_back(static_cast<float>(std::cos(-2.0 * kPi * multiple * j / (4 * q))));
            for (int j = 0; j < q; ++j) twiddles_.push_back(static_cast<float>(std::sin(-2.0 * kPi * multiple * j / (4 * q))));
        }
    if (order % 2 == 1) {
        const int h = size_ / 2;
        for (int j = 0; j < h; ++j) twiddles_.push_back(static_cast<float>(std::cos(-2.0 * kPi * j / size_)));
        for (int j = 0; j < h; ++j) twiddles_.push_back(static_cast<float>(std::sin(-2.0 * kPi * j / size_)));
    }
}

void ComplexFft::forwardReversed(float* re, float* im) const {
    if (size_ >= 4) {
#ifdef TALVIA_FFT_SSE2
        if (!fft_sse2::pass4First(re, im, size_))
#endif
            pass4First(re, im, size_);
    }
    laterPasses(re, im);
}

template <int stride>
void ComplexFft::forwardFrom(const float* srcRe, const float* srcIm, float* re, float* im) const {
    if (size_ < 4) {
        // One or two points: bit reversal leaves them where they are.
        for (int i = 0; i < size_; ++i) {
            re[i] = srcRe[stride * i];
            im[i] = srcIm[stride * i];
        }
    } else {
#ifdef TALVIA_FFT_SSE2
        if (!fft_sse2::pass4FirstFrom<stride>(srcRe, srcIm, re, im, size_, reversed_.data()))
#endif
            pass4FirstFrom<stride>(srcRe, srcIm, re, im, size_, reversed_.data());
    }
    laterPasses(re, im);
}

void ComplexFft::forward(const float* srcRe, const float* srcIm, float* re, float* im) const {
    forwardFrom<1>(srcRe, srcIm, re, im);
}

void ComplexFft::forwardInterleaved(const float* src, float* re, float* im) const {
    forwardFrom<2>(src, src + 1, re, im);
}

// Every pass after the first.
void ComplexFft::laterPasses(float* re, float* im) const {
    const int n = size_;
    const float* w = twiddles_.data();
#ifdef TALVIA_FFT_SSE2
    const bool aligned = fft_sse2::aligned16(re) && fft_sse2::aligned16(im) && fft_sse2::aligned16(w);
#endif
    for (int q = 4; 4 * q <= n; q *= 4) {
#ifdef TALVIA_FFT_SSE2
        if (aligned) fft_sse2::pass4<true>(re, im, n, q, w);
        else fft_sse2::pass4<false>(re, im, n, q, w);
#else
        pass4(re, im, n, q, w);
#endif
        w += 6 * q;
    }
    if (order_ % 2 == 1) {
#ifdef TALVIA_FFT_SSE2
        if (!fft_sse2::pass2Last(re, im, n / 2, w))
#endif
            pass2Last(re, im, n / 2, w);
    }
}

void ComplexFft::forward(float* re, float* im) const {
    for (size_t p = 0; p < swaps_.size(); p += 2) {
        std::swap(re[swaps_[p]], re[swaps_[p + 1]]);
        std::swap(im[swaps_[p]], im[swaps_[p + 1]]);
    }
    forwardReversed(re, im);
}

}  // namespace talvia
