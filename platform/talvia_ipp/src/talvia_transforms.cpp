// MDCT and FFT set-ups and transforms. Every transform runs in double precision
// through one radix-2 complex FFT and rounds to float once at the end, so the
// results are those of the exact transform within float rounding.
#include <cmath>
#include <new>
#include <vector>

#include "talvia_ipp.h"

namespace {

constexpr int kMaxOrder = 20;
constexpr double kPi = 3.14159265358979323846;

// The complex FFT of 2^order points with its twiddles and bit-reversal order.
struct fft_plan {
    int order = 0;
    int size = 1;
    std::vector<double> cos_table;  // cos(2 pi k / size), k < size / 2
    std::vector<double> sin_table;
    std::vector<int> reversed;

    explicit fft_plan(int fft_order) : order(fft_order), size(1 << fft_order) {
        cos_table.resize(size / 2 + 1);
        sin_table.resize(size / 2 + 1);
        for (int k = 0; k <= size / 2; ++k) {
            cos_table[k] = std::cos(2.0 * kPi * k / size);
            sin_table[k] = std::sin(2.0 * kPi * k / size);
        }
        reversed.resize(size);
        for (int i = 0; i < size; ++i) {
            int r = 0;
            for (int b = 0; b < order; ++b)
                if (i & (1 << b)) r |= 1 << (order - 1 - b);
            reversed[i] = r;
        }
    }

    // In place; sign -1 gives the forward transform exp(-2 pi i k n / N), +1 the inverse.
    void run(double* re, double* im, int sign) const {
        for (int i = 0; i < size; ++i) {
            const int r = reversed[i];
            if (r > i) {
                std::swap(re[i], re[r]);
                std::swap(im[i], im[r]);
            }
        }
        for (int half = 1; half < size; half *= 2) {
            const int step = size / (2 * half);
            for (int start = 0; start < size; start += 2 * half) {
                for (int j = 0; j < half; ++j) {
                    const double wr = cos_table[j * step];
                    const double wi = sign * sin_table[j * step];
                    const int a = start + j;
                    const int b = a + half;
                    const double tr = re[b] * wr - im[b] * wi;
                    const double ti = re[b] * wi + im[b] * wr;
                    re[b] = re[a] - tr;
                    im[b] = im[a] - ti;
                    re[a] += tr;
                    im[a] += ti;
                }
            }
        }
    }
};

// Work arrays of the calling thread, grown once to the largest transform used.
double* work_area(size_t doubles) {
    thread_local std::vector<double> area;
    if (area.size() < doubles) area.resize(doubles);
    return area.data();
}

bool valid_flag(int flag) {
    return flag == IPP_FFT_DIV_FWD_BY_N || flag == IPP_FFT_DIV_INV_BY_N || flag == IPP_FFT_DIV_BY_SQRTN ||
           flag == IPP_FFT_NODIV_BY_ANY;
}

double forward_scale(int flag, int size) {
    if (flag == IPP_FFT_DIV_FWD_BY_N) return 1.0 / size;
    if (flag == IPP_FFT_DIV_BY_SQRTN) return 1.0 / std::sqrt(static_cast<double>(size));
    return 1.0;
}

double inverse_scale(int flag, int size) {
    if (flag == IPP_FFT_DIV_INV_BY_N) return 1.0 / size;
    if (flag == IPP_FFT_DIV_BY_SQRTN) return 1.0 / std::sqrt(static_cast<double>(size));
    return 1.0;
}

}  // namespace

struct IppsFFTSpec_R_32f {
    fft_plan plan;
    int flag;
};

struct IppsFFTSpec_C_32f {
    fft_plan plan;
    int flag;
};

// The MDCT of len points is a DCT-IV of len / 2 points after folding, and the
// DCT-IV an FFT of len / 4 complex points between two twiddle rotations.
struct IppsMDCTFwdSpec_32f {
    int len;
    fft_plan plan;
    std::vector<double> pre_cos, pre_sin;    // exp(-i pi n / m)
    std::vector<double> post_cos, post_sin;  // exp(-i pi (k + 1/4) / m)

    IppsMDCTFwdSpec_32f(int length, int order) : len(length), plan(order) {
        const int m = len / 2;
        for (int n = 0; n < m / 2; ++n) {
            pre_cos.push_back(std::cos(-kPi * n / m));
            pre_sin.push_back(std::sin(-kPi * n / m));
            post_cos.push_back(std::cos(-kPi * (n + 0.25) / m));
            post_sin.push_back(std::sin(-kPi * (n + 0.25) / m));
        }
    }
};

extern "C" {

IppStatus ippsFFTInitAlloc_R_32f(IppsFFTSpec_R_32f** setup, int order, int flag, IppHintAlgorithm) {
    if (!setup) return ipp_null_ptr_error;
    if (order < 0 || order > kMaxOrder) return ipp_fft_order_error;
    if (!valid_flag(flag)) return ipp_fft_flag_error;
    *setup = new (std::nothrow) IppsFFTSpec_R_32f{fft_plan(order), flag};
    return *setup ? ipp_no_error : ipp_mem_alloc_error;
}

IppStatus ippsFFTFwd_RToCCS_32f(const float* src, float* dst, const IppsFFTSpec_R_32f* setup, unsigned char*) {
    if (!src || !dst || !setup) return ipp_null_ptr_error;
    const int n = setup->plan.size;
    double* re = work_area(2 * static_cast<size_t>(n));
    double* im = re + n;
    for (int i = 0; i < n; ++i) {
        re[i] = src[i];
        im[i] = 0.0;
    }
    setup->plan.run(re, im, -1);
    const double scale = forward_scale(setup->flag, n);
    for (int k = 0; k <= n / 2; ++k) {
        dst[2 * k] = static_cast<float>(re[k] * scale);
        dst[2 * k + 1] = static_cast<float>(im[k] * scale);
    }
    if (n == 1) dst[1] = 0.0f;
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
    *setup = new (std::nothrow) IppsFFTSpec_C_32f{fft_plan(order), flag};
    return *setup ? ipp_no_error : ipp_mem_alloc_error;
}

IppStatus ippsFFTGetBufSize_C_32f(const IppsFFTSpec_C_32f* setup, int* size) {
    if (!setup || !size) return ipp_null_ptr_error;
    *size = 0;  // the transforms keep their work area per thread
    return ipp_no_error;
}

IppStatus ippsFFTInv_CToC_32f(const float* src_re, const float* src_im, float* dst_re, float* dst_im,
                              const IppsFFTSpec_C_32f* setup, unsigned char*) {
    if (!src_re || !src_im || !dst_re || !dst_im || !setup) return ipp_null_ptr_error;
    const int n = setup->plan.size;
    double* re = work_area(2 * static_cast<size_t>(n));
    double* im = re + n;
    for (int i = 0; i < n; ++i) {
        re[i] = src_re[i];
        im[i] = src_im[i];
    }
    setup->plan.run(re, im, +1);
    const double scale = inverse_scale(setup->flag, n);
    for (int i = 0; i < n; ++i) {
        dst_re[i] = static_cast<float>(re[i] * scale);
        dst_im[i] = static_cast<float>(im[i] * scale);
    }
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
    *setup = new (std::nothrow) IppsMDCTFwdSpec_32f(len, order);
    return *setup ? ipp_no_error : ipp_mem_alloc_error;
}

IppStatus ippsMDCTFwd_32f_I(float* srcdst, const IppsMDCTFwdSpec_32f* setup, unsigned char*) {
    if (!srcdst || !setup) return ipp_null_ptr_error;
    const int m = setup->len / 2;  // outputs
    const int q = m / 2;          // complex FFT points
    double* v = work_area(static_cast<size_t>(m) + 2 * static_cast<size_t>(q));
    double* re = v + m;
    double* im = re + q;
    const float* x = srcdst;
    // Fold the four quarters (a, b, c, d) into (-c_r - d, a - b_r).
    for (int n = 0; n < q; ++n) v[n] = -static_cast<double>(x[3 * q - 1 - n]) - x[3 * q + n];
    for (int n = q; n < m; ++n) v[n] = static_cast<double>(x[n - q]) - x[3 * q - 1 - n];
    // DCT-IV: X[2k] = Re C[k], X[m - 1 - 2k] = -Im C[k] with
    // C[k] = sum over n of (v[2n] + i v[m - 1 - 2n]) exp(-i pi (2n + 1/2)(2k + 1/2) / m).
    for (int n = 0; n < q; ++n) {
        const double a = v[2 * n];
        const double b = v[m - 1 - 2 * n];
        const double c = setup->pre_cos[n], s = setup->pre_sin[n];
        re[n] = a * c - b * s;
        im[n] = a * s + b * c;
    }
    setup->plan.run(re, im, -1);
    for (int k = 0; k < q; ++k) {
        const double c = setup->post_cos[k], s = setup->post_sin[k];
        const double yr = re[k] * c - im[k] * s;
        const double yi = re[k] * s + im[k] * c;
        srcdst[2 * k] = static_cast<float>(yr);
        srcdst[m - 1 - 2 * k] = static_cast<float>(-yi);
    }
    return ipp_no_error;
}

IppStatus ippsMDCTFwdFree_32f(IppsMDCTFwdSpec_32f* setup) {
    delete setup;
    return ipp_no_error;
}

}  // extern "C"
