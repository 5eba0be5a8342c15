// MDCT and FFT set-ups and transforms, all on the one single-precision complex
// FFT: the real FFT of N points is a complex FFT of N / 2 points followed by
// the split of the even and odd halves, and the MDCT of N points a complex FFT
// of N / 4 points between two rotations. Twiddles are made at set-up.
#include <cmath>
#include <new>
#include <vector>

#include "talvia_fft.h"
#include "talvia_ipp.h"
#include "x86/transforms_sse2.h"

namespace {

constexpr int kMaxOrder = 20;
constexpr double kPi = 3.14159265358979323846;

// Work arrays of the calling thread, grown to the largest transform it uses.
// The set-ups grow them for the thread that makes them, so the transforms of
// that thread never allocate.
float* work_area(size_t floats) {
    thread_local std::vector<float> area;
    if (area.size() < floats) area.resize(floats);
    return area.data();
}

bool valid_flag(int flag) {
    return flag == IPP_FFT_DIV_FWD_BY_N || flag == IPP_FFT_DIV_INV_BY_N || flag == IPP_FFT_DIV_BY_SQRTN ||
           flag == IPP_FFT_NODIV_BY_ANY;
}

float forward_scale(int flag, int size) {
    if (flag == IPP_FFT_DIV_FWD_BY_N) return static_cast<float>(1.0 / size);
    if (flag == IPP_FFT_DIV_BY_SQRTN) return static_cast<float>(1.0 / std::sqrt(static_cast<double>(size)));
    return 1.0f;
}

float inverse_scale(int flag, int size) {
    if (flag == IPP_FFT_DIV_INV_BY_N) return static_cast<float>(1.0 / size);
    if (flag == IPP_FFT_DIV_BY_SQRTN) return static_cast<float>(1.0 / std::sqrt(static_cast<double>(size)));
    return 1.0f;
}

void scale(float* v, int len, float factor) {
    if (factor == 1.0f) return;
    for (int i = 0; i < len; ++i) v[i] *= factor;
}

// exp(-i pi (n + offset) / m) for n < count, as real then imaginary parts.
void rotations(std::vector<float>& re, std::vector<float>& im, int count, double offset, int m) {
    re.resize(static_cast<size_t>(count));
    im.resize(static_cast<size_t>(count));
    for (int n = 0; n < count; ++n) {
        re[n] = static_cast<float>(std::cos(-kPi * (n + offset) / m));
        im[n] = static_cast<float>(std::sin(-kPi * (n + offset) / m));
    }
}

// Bins k of the real FFT from the half-length spectrum Z (the plain form of
// transforms_sse2::splitReal): X[k] = E[k] + w[k] O[k] with
// E = (Z[k] + conj Z[m - k]) / 2 and O = (Z[k] - conj Z[m - k]) / 2i.
void splitReal(const float* re, const float* im, const float* wr, const float* wi, int m, int from, float* dst) {
    for (int k = from; k < m; ++k) {
        const float ar = re[k], ai = im[k], br = re[m - k], bi = -im[m - k];
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
        const float orr = 0.5f * (ai - bi), oi = -0.5f * (ar - br);
        dst[2 * k] = er + (wr[k] * orr - wi[k] * oi);
        dst[2 * k + 1] = ei + (wr[k] * oi + wi[k] * orr);
    }
}

// Fold the four quarters (a, b, c, d) of x into (-c_r - d, a - b_r).
void mdctFold(const float* x, int q, float* fold) {
    for (int n = 0; n < q; ++n) fold[n] = -x[3 * q - 1 - n] - x[3 * q + n];
    for (int n = q; n < 2 * q; ++n) fold[n] = x[n - q] - x[3 * q - 1 - n];
}

void mdctPreRotate(const float* fold, int q, const float* c, const float* s, float* re, float* im) {
    const int m = 2 * q;
    for (int n = 0; n < q; ++n) {
        const float a = fold[2 * n], b = fold[m - 1 - 2 * n];
        re[n] = a * c[n] - b * s[n];
        im[n] = a * s[n] + b * c[n];
    }
}

void mdctPostRotate(const float* re, const float* im, int q, const float* c, const float* s, float* out) {
    const int m = 2 * q;
    for (int k = 0; k < q; ++k) {
        out[2 * k] = re[k] * c[k] - im[k] * s[k];
        out[m - 1 - 2 * k] = -(re[k] * s[k] + im[k] * c[k]);
    }
}

}  // namespace

// The real FFT of 2^order points: the complex FFT of the even (real part) and
// odd (imaginary part) samples, then X[k] = E[k] + exp(-2 pi i k / N) O[k].
struct IppsFFTSpec_R_32f {
    int points;
    talvia::ComplexFft half;
    int flag;
    std::vector<float> split_re, split_im;  // exp(-2 pi i k / N), k < N / 2

    IppsFFTSpec_R_32f(int order, int fft_flag) : points(1 << order), half(order > 0 ? order - 1 : 0), flag(fft_flag) {
        rotations(split_re, split_im, half.size(), 0.0, half.size());
        work_area(2 * static_cast<size_t>(half.size()));
    }
};

struct IppsFFTSpec_C_32f {
    talvia::ComplexFft fft;
    int flag;
};

// The MDCT of len points is a DCT-IV of len / 2 points after folding, and the
// DCT-IV an FFT of len / 4 complex points between two rotations.
struct IppsMDCTFwdSpec_32f {
    int len;
    talvia::ComplexFft fft;
    std::vector<float> pre_re, pre_im;    // exp(-i pi n / m)
    std::vector<float> post_re, post_im;  // exp(-i pi (k + 1/4) / m)

    IppsMDCTFwdSpec_32f(int length, int order) : len(length), fft(order) {
        const int m = len / 2;
        rotations(pre_re, pre_im, m / 2, 0.0, m);
        rotations(post_re, post_im, m / 2, 0.25, m);
        work_area(3 * static_cast<size_t>(m));
    }
};

namespace {

// Builds a set-up into *setup, reporting an allocation failure as the
// status the callers expect (and leaving *setup null).
template <class Spec, class Make>
IppStatus allocate(Spec** setup, Make make) {
    try {
        *setup = make();
    } catch (const std::bad_alloc&) {
        *setup = nullptr;
        return ipp_mem_alloc_error;
    }
    return ipp_no_error;
}

}  // namespace

extern "C" {

IppStatus ippsFFTInitAlloc_R_32f(IppsFFTSpec_R_32f** setup, int order, int flag, IppHintAlgorithm) {
    if (!setup) return ipp_null_ptr_error;
    if (order < 0 || order > kMaxOrder) return ipp_fft_order_error;
    if (!valid_flag(flag)) return ipp_fft_flag_error;
    return allocate(setup, [&] { return new IppsFFTSpec_R_32f(order, flag); });
}

IppStatus ippsFFTFwd_RToCCS_32f(const float* src, float* dst, const IppsFFTSpec_R_32f* setup, unsigned char*) {
    if (!src || !dst || !setup) return ipp_null_ptr_error;
    if (setup->points == 1) {
        dst[0] = src[0] * forward_scale(setup->flag, 1);
        dst[1] = 0.0f;
        return ipp_no_error;
    }
    const int m = setup->half.size();
    const int n = 2 * m;
    float* re = work_area(2 * static_cast<size_t>(m));
    float* im = re + m;
    setup->half.forwardInterleaved(src, re, im);
    // k = 0 and k = N / 2 from Z[0] alone.
    const float z0r = re[0], z0i = im[0];
    const float* wr = setup->split_re.data();
    const float* wi = setup->split_im.data();
    int from = 1;
#ifdef TALVIA_TRANSFORMS_SSE2
    from = talvia::transforms_sse2::splitReal(re, im, wr, wi, m, dst);
#endif
    splitReal(re, im, wr, wi, m, from, dst);
    dst[0] = z0r + z0i;
    dst[1] = 0.0f;
    dst[n] = z0r - z0i;
    dst[n + 1] = 0.0f;
    scale(dst, n + 2, forward_scale(setup->flag, n));
    return ipp_no_error;
}

IppStatus ippsFFTFree_R_32f(IppsFFTSpec_R_32f* setup) {
    if (!setup) return ipp_null_ptr_error;
    delete setup;
    return ipp_no_error;
}

IppStatus ippsFFTInitAlloc_C_32f(IppsFFTSpec_C_32f** setup, int order, int flag, IppHintAlgorithm) {
    if (!setup) return ipp_null_ptr_error;
    if (order < 0 || order > kMaxOrder) return ipp_fft_order_error;
    if (!valid_flag(flag)) return ipp_fft_flag_error;
    return allocate(setup, [&] { return new IppsFFTSpec_C_32f{talvia::ComplexFft(order), flag}; });
}

IppStatus ippsFFTGetBufSize_C_32f(const IppsFFTSpec_C_32f* setup, int* size) {
    if (!setup || !size) return ipp_null_ptr_error;
    *size = 0;  // the transform works in its destination arrays
    return ipp_no_error;
}

IppStatus ippsFFTInv_CToC_32f(const float* src_re, const float* src_im, float* dst_re, float* dst_im,
                              const IppsFFTSpec_C_32f* setup, unsigned char*) {
    if (!src_re || !src_im || !dst_re || !dst_im || !setup) return ipp_null_ptr_error;
    const talvia::ComplexFft& fft = setup->fft;
    const int n = fft.size();
    if (src_re == dst_re || src_im == dst_im || src_re == dst_im || src_im == dst_re) {
        for (int i = 0; i < n; ++i) {
            const float r = src_re[i], m = src_im[i];
            dst_re[i] = r;
            dst_im[i] = m;
        }
        fft.inverse(dst_re, dst_im);
    } else {
        fft.inverse(src_re, src_im, dst_re, dst_im);
    }
    const float factor = inverse_scale(setup->flag, n);
    scale(dst_re, n, factor);
    scale(dst_im, n, factor);
    return ipp_no_error;
}

IppStatus ippsFFTFree_C_32f(IppsFFTSpec_C_32f* setup) {
    if (!setup) return ipp_null_ptr_error;
    delete setup;
    return ipp_no_error;
}

IppStatus ippsMDCTFwdInitAlloc_32f(IppsMDCTFwdSpec_32f** setup, int len, IppHintAlgorithm) {
    if (!setup) return ipp_null_ptr_error;
    int order = 0;
    while (order <= kMaxOrder && (4 << order) < len) ++order;
    if (len < 4 || order > kMaxOrder || (4 << order) != len) return ipp_size_error;
    return allocate(setup, [&] { return new IppsMDCTFwdSpec_32f(len, order); });
}

IppStatus ippsMDCTFwd_32f_I(float* srcdst, const IppsMDCTFwdSpec_32f* setup, unsigned char*) {
    if (!srcdst || !setup) return ipp_null_ptr_error;
    const int m = setup->len / 2;  // outputs
    const int q = m / 2;           // complex FFT points
    float* fold = work_area(3 * static_cast<size_t>(m));
    float* rotated_re = fold + m;
    float* rotated_im = rotated_re + q;
    float* re = rotated_im + q;
    float* im = re + q;
    const float *pre_c = setup->pre_re.data(), *pre_s = setup->pre_im.data();
    const float *post_c = setup->post_re.data(), *post_s = setup->post_im.data();
    // DCT-IV of the fold: X[2k] = Re C[k], X[m - 1 - 2k] = -Im C[k] with
    // C[k] = sum over n of (v[2n] + i v[m - 1 - 2n]) exp(-i pi (2n + 1/2)(2k + 1/2) / m).
#ifdef TALVIA_TRANSFORMS_SSE2
    namespace simd = talvia::transforms_sse2;
    if (!simd::mdctFold(srcdst, q, fold)) mdctFold(srcdst, q, fold);
    if (!simd::mdctPreRotate(fold, q, pre_c, pre_s, rotated_re, rotated_im))
        mdctPreRotate(fold, q, pre_c, pre_s, rotated_re, rotated_im);
    setup->fft.forward(rotated_re, rotated_im, re, im);
    if (!simd::mdctPostRotate(re, im, q, post_c, post_s, srcdst)) mdctPostRotate(re, im, q, post_c, post_s, srcdst);
#else
    mdctFold(srcdst, q, fold);
    mdctPreRotate(fold, q, pre_c, pre_s, rotated_re, rotated_im);
    setup->fft.forward(rotated_re, rotated_im, re, im);
    mdctPostRotate(re, im, q, post_c, post_s, srcdst);
#endif
    return ipp_no_error;
}

IppStatus ippsMDCTFwdFree_32f(IppsMDCTFwdSpec_32f* setup) {
    if (!setup) return ipp_null_ptr_error;
    delete setup;
    return ipp_no_error;
}

}  // extern "C"
