// MDCT and FFT set-ups and transforms, all on the one single-precision complex
// FFT: the real FFT of N points is a complex FFT of N / 2 points followed by
// the split of the even and odd halves, and the MDCT of N points a complex FFT
// of N / 4 points between two rotations. Twiddles are made at set-up.
#include <cmath>
#include <new>
#include <vector>

#include "talvia_fft.h"
#include "talvia_ipp.h"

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
        work_area(2 * static_cast<size_t>(m));
    }
};

extern "C" {

IppStatus ippsFFTInitAlloc_R_32f(IppsFFTSpec_R_32f** setup, int order, int flag, IppHintAlgorithm) {
    if (!setup) return ipp_null_ptr_error;
    if (order < 0 || order > kMaxOrder) return ipp_fft_order_error;
    if (!valid_flag(flag)) return ipp_fft_flag_error;
    try {
        *setup = new IppsFFTSpec_R_32f(order, flag);
    } catch (const std::bad_alloc&) {
        *setup = nullptr;
        return ipp_mem_alloc_error;
    }
    return ipp_no_error;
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
    const uint32_t* reversed = setup->half.reversed();
    for (int i = 0; i < m; ++i) {
        re[reversed[i]] = src[2 * i];
        im[reversed[i]] = src[2 * i + 1];
    }
    setup->half.forwardReversed(re, im);
    // k = 0 and k = N / 2 from Z[0] alone.
    const float z0r = re[0], z0i = im[0];
    dst[0] = z0r + z0i;
    dst[1] = 0.0f;
    dst[n] = z0r - z0i;
    dst[n + 1] = 0.0f;
    const float* wr = setup->split_re.data();
    const float* wi = setup->split_im.data();
    for (int k = 1; k < m; ++k) {
        const float ar = re[k], ai = im[k], br = re[m - k], bi = -im[m - k];
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
        // O = (Z[k] - conj Z[m - k]) / 2i
        const float orr = 0.5f * (ai - bi), oi = -0.5f * (ar - br);
        dst[2 * k] = er + (wr[k] * orr - wi[k] * oi);
        dst[2 * k + 1] = ei + (wr[k] * oi + wi[k] * orr);
    }
    scale(dst, n + 2, forward_scale(setup->flag, n));
    return ipp_no_error;
}

IppStatus ippsFFTFree_R_32f(IppsFFTSpec_R_32f* setup) {
    delete setup;
    return ipp_no_error;
}

IppStatus ippsFFTInitAlloc_C_32f(IppsFFTSpec_C_32f** setup, int order, int flag, IppHintAlgorithm) {
    if (!setup) return ipp_null_ptr_error;
    if (order < 0 || order > kMaxOrder) return ipp_fft_order_error;
    if (!valid_flag(flag)) return ipp_fft_flag_error;
    try {
        *setup = new IppsFFTSpec_C_32f{talvia::ComplexFft(order), flag};
    } catch (const std::bad_alloc&) {
        *setup = nullptr;
        return ipp_mem_alloc_error;
    }
    return ipp_no_error;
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
    if (src_re == dst_re || src_im == dst_im) {
        for (int i = 0; i < n; ++i) {
            dst_re[i] = src_re[i];
            dst_im[i] = src_im[i];
        }
        fft.inverse(dst_re, dst_im);
    } else {
        const uint32_t* reversed = fft.reversed();
        for (int i = 0; i < n; ++i) {
            dst_re[reversed[i]] = src_re[i];
            dst_im[reversed[i]] = src_im[i];
        }
        fft.forwardReversed(dst_im, dst_re);  // the inverse: parts exchanged
    }
    const float factor = inverse_scale(setup->flag, n);
    scale(dst_re, n, factor);
    scale(dst_im, n, factor);
    return ipp_no_error;
}

IppStatus ippsFFTFree_C_32f(IppsFFTSpec_C_32f* setup) {
    delete setup;
    return ipp_no_error;
}

IppStatus ippsMDCTFwdInitAlloc_32f(IppsMDCTFwdSpec_32f** setup, int len, IppHintAlgorithm) {
    if (!setup) return ipp_null_ptr_error;
    int order = 0;
    while (order <= kMaxOrder && (4 << order) < len) ++order;
    if (len < 4 || order > kMaxOrder || (4 << order) != len) return ipp_size_error;
    try {
        *setup = new IppsMDCTFwdSpec_32f(len, order);
    } catch (const std::bad_alloc&) {
        *setup = nullptr;
        return ipp_mem_alloc_error;
    }
    return ipp_no_error;
}

IppStatus ippsMDCTFwd_32f_I(float* srcdst, const IppsMDCTFwdSpec_32f* setup, unsigned char*) {
    if (!srcdst || !setup) return ipp_null_ptr_error;
    const int m = setup->len / 2;  // outputs
    const int q = m / 2;           // complex FFT points
    float* v = work_area(2 * static_cast<size_t>(m));
    const float* x = srcdst;
    // Fold the four quarters (a, b, c, d) into (-c_r - d, a - b_r).
    float* fold = v;
    for (int n = 0; n < q; ++n) fold[n] = -x[3 * q - 1 - n] - x[3 * q + n];
    for (int n = q; n < m; ++n) fold[n] = x[n - q] - x[3 * q - 1 - n];
    // DCT-IV: X[2k] = Re C[k], X[m - 1 - 2k] = -Im C[k] with
    // C[k] = sum over n of (v[2n] + i v[m - 1 - 2n]) exp(-i pi (2n + 1/2)(2k + 1/2) / m).
    float* re = v + m;
    float* im = re + q;
    const uint32_t* reversed = setup->fft.reversed();
    for (int n = 0; n < q; ++n) {
        const float a = fold[2 * n], b = fold[m - 1 - 2 * n];
        const float c = setup->pre_re[n], s = setup->pre_im[n];
        re[reversed[n]] = a * c - b * s;
        im[reversed[n]] = a * s + b * c;
    }
    setup->fft.forwardReversed(re, im);
    for (int k = 0; k < q; ++k) {
        const float c = setup->post_re[k], s = setup->post_im[k];
        srcdst[2 * k] = re[k] * c - im[k] * s;
        srcdst[m - 1 - 2 * k] = -(re[k] * s + im[k] * c);
    }
    return ipp_no_error;
}

IppStatus ippsMDCTFwdFree_32f(IppsMDCTFwdSpec_32f* setup) {
    delete setup;
    return ipp_no_error;
}

}  // extern "C"
