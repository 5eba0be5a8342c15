/* Single-precision primitives of the TalviaIPP library: element-wise vector
   operations, and the MDCT and real/complex FFT set-ups and transforms.
   Every function judges its arguments before it touches memory: a null
   pointer gives ipp_null_ptr_error, a length below 1 ipp_size_error (an
   empty sum or dot product still stores 0), and nothing is read or written.
   Sums (ippsSum_32f, ippsDotProd_32f, ippsAutoCorr_32f) add their terms in
   ascending index order into a double accumulator and round the total to
   float once, so results do not depend on vector width or alignment. */
#ifndef TALVIA_IPP_H
#define TALVIA_IPP_H

#if defined(_WIN32)
#define TALVIA_IPP_API __declspec(dllexport)
#else
#define TALVIA_IPP_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int IppStatus;
enum {
    ipp_no_error = 0,
    ipp_size_error = -6,
    ipp_null_ptr_error = -8,
    ipp_mem_alloc_error = -9,
    ipp_fft_order_error = -15,
    ipp_fft_flag_error = -16
};

typedef struct Ipp32fc {
    float re;
    float im;
} Ipp32fc;

typedef enum { ippAlgHintNone = 0, ippAlgHintFast = 1, ippAlgHintAccurate = 2 } IppHintAlgorithm;

/* Scaling of the FFTs: forward transforms are unscaled unless asked otherwise. */
enum {
    IPP_FFT_DIV_FWD_BY_N = 1,
    IPP_FFT_DIV_INV_BY_N = 2,
    IPP_FFT_DIV_BY_SQRTN = 4,
    IPP_FFT_NODIV_BY_ANY = 8
};

typedef struct IppsMDCTFwdSpec_32f IppsMDCTFwdSpec_32f;
typedef struct IppsFFTSpec_R_32f IppsFFTSpec_R_32f;
typedef struct IppsFFTSpec_C_32f IppsFFTSpec_C_32f;

/* dst = |src| */
TALVIA_IPP_API IppStatus ippsAbs_32f(const float* src, float* dst, int len);
/* dst = |src|^(3/4), finite and nonzero for every finite nonzero src */
TALVIA_IPP_API IppStatus ippsPow34_32f(const float* src, float* dst, int len);
/* srcdst = srcdst^2 */
TALVIA_IPP_API IppStatus ippsSqr_32f_I(float* srcdst, int len);
/* dst = src^2 */
TALVIA_IPP_API IppStatus ippsSqr_32f(const float* src, float* dst, int len);
/* *sum = src[0] + ... + src[len-1]; the hint is accepted and ignored. */
TALVIA_IPP_API IppStatus ippsSum_32f(const float* src, int len, float* sum, int hint);
/* dst = src1 + src2 */
TALVIA_IPP_API IppStatus ippsAdd_32f(const float* src1, const float* src2, float* dst, int len);
/* dst = src2 - src1 (the second operand minus the first) */
TALVIA_IPP_API IppStatus ippsSub_32f(const float* src1, const float* src2, float* dst, int len);
/* srcdst = srcdst * value */
TALVIA_IPP_API IppStatus ippsMulC_32f_I(float value, float* srcdst, int len);
/* srcdst = srcdst * src */
TALVIA_IPP_API IppStatus ippsMul_32f_I(const float* src, float* srcdst, int len);
/* srcdst = sqrt(srcdst) */
TALVIA_IPP_API IppStatus ippsSqrt_32f_I(float* srcdst, int len);
/* dst = cbrt(src), correctly rounded, the same bits on every build */
TALVIA_IPP_API IppStatus ippsCubrt_32f(const float* src, float* dst, int len);
/* *result = sum of src1[i] * src2[i] */
TALVIA_IPP_API IppStatus ippsDotProd_32f(const float* src1, const float* src2, int len, float* result);
/* dst[k] = sum over n of src[n] src[n + k] (terms beyond src_len count as 0), k < dst_len */
TALVIA_IPP_API IppStatus ippsAutoCorr_32f(const float* src, int src_len, float* dst, int dst_len);

/* srcdst = |srcdst| */
TALVIA_IPP_API IppStatus ippsAbs_32f_I(float* srcdst, int len);
/* srcdst = srcdst + src */
TALVIA_IPP_API IppStatus ippsAdd_32f_I(const float* src, float* srcdst, int len);
/* srcdst = srcdst - src */
TALVIA_IPP_API IppStatus ippsSub_32f_I(const float* src, float* srcdst, int len);
/* dst = src1 * src2 */
TALVIA_IPP_API IppStatus ippsMul_32f(const float* src1, const float* src2, float* dst, int len);
/* dst = src * value */
TALVIA_IPP_API IppStatus ippsMulC_32f(const float* src, float value, float* dst, int len);
/* srcdst = round(srcdst * src / 2^scale), saturated to int32 (ties to even) */
TALVIA_IPP_API IppStatus ippsMul_32s_ISfs(const int* src, int* srcdst, int len, int scale);
/* dst = |src| of complex values */
TALVIA_IPP_API IppStatus ippsMagnitude_32fc(const Ipp32fc* src, float* dst, int len);
/* srcdst = max(srcdst, src) */
TALVIA_IPP_API IppStatus ippsMaxEvery_32f_I(const float* src, float* srcdst, int len);
/* srcdst = value where srcdst < level */
TALVIA_IPP_API IppStatus ippsThreshold_LTVal_32f_I(float* srcdst, int len, float level, float value);
/* largest / smallest value; the Indx forms also give the first index where it occurs */
TALVIA_IPP_API IppStatus ippsMax_32f(const float* src, int len, float* max);
TALVIA_IPP_API IppStatus ippsMin_32f(const float* src, int len, float* min);
TALVIA_IPP_API IppStatus ippsMaxIndx_32f(const float* src, int len, float* max, int* index);
TALVIA_IPP_API IppStatus ippsMinIndx_32f(const float* src, int len, float* min, int* index);

/* Copies, fills and reversal. Move allows overlapping vectors; Flip writes
   dst[i] = src[len - 1 - i] and may work in place. */
TALVIA_IPP_API IppStatus ippsCopy_32f(const float* src, float* dst, int len);
TALVIA_IPP_API IppStatus ippsMove_32f(const float* src, float* dst, int len);
TALVIA_IPP_API IppStatus ippsSet_32f(float value, float* dst, int len);
TALVIA_IPP_API IppStatus ippsZero_32f(float* dst, int len);
TALVIA_IPP_API IppStatus ippsFlip_32f(const float* src, float* dst, int len);
TALVIA_IPP_API IppStatus ippsCopy_16s(const short* src, short* dst, int len);
TALVIA_IPP_API IppStatus ippsZero_16s(short* dst, int len);
/* dst[c][i] = src[i * channels + c] for i < len */
TALVIA_IPP_API IppStatus ippsDeinterleave_32f(const float* src, int channels, int len, float** dst);

/* Forward MDCT of len points (len a multiple of 4, at least 4), in place:
   X[k] = sum over n of x[n] cos(pi / (2 len) (2n + 1 + len / 2)(2k + 1)),
   k < len / 2, unscaled; the buffer argument may be null. */
TALVIA_IPP_API IppStatus ippsMDCTFwdInitAlloc_32f(IppsMDCTFwdSpec_32f** setup, int len, IppHintAlgorithm hint);
TALVIA_IPP_API IppStatus ippsMDCTFwd_32f_I(float* srcdst, const IppsMDCTFwdSpec_32f* setup, unsigned char* buffer);
TALVIA_IPP_API IppStatus ippsMDCTFwdFree_32f(IppsMDCTFwdSpec_32f* setup);

/* Real FFT of 2^order points with CCS output: 2^order + 2 floats, the real and
   imaginary parts of bins 0 .. 2^order / 2. */
TALVIA_IPP_API IppStatus ippsFFTInitAlloc_R_32f(IppsFFTSpec_R_32f** setup, int order, int flag, IppHintAlgorithm hint);
TALVIA_IPP_API IppStatus ippsFFTFwd_RToCCS_32f(const float* src, float* dst, const IppsFFTSpec_R_32f* setup,
                                              unsigned char* buffer);
TALVIA_IPP_API IppStatus ippsFFTFree_R_32f(IppsFFTSpec_R_32f* setup);

/* Complex FFT of 2^order points on split real and imaginary arrays. The inverse
   is x[n] = sum over k of X[k] exp(+2 pi i k n / N), scaled as the flag says.
   The work buffer of GetBufSize may be passed or left null. */
TALVIA_IPP_API IppStatus ippsFFTInitAlloc_C_32f(IppsFFTSpec_C_32f** setup, int order, int flag, IppHintAlgorithm hint);
TALVIA_IPP_API IppStatus ippsFFTGetBufSize_C_32f(const IppsFFTSpec_C_32f* setup, int* size);
TALVIA_IPP_API IppStatus ippsFFTInv_CToC_32f(const float* src_re, const float* src_im, float* dst_re, float* dst_im,
                                            const IppsFFTSpec_C_32f* setup, unsigned char* buffer);
TALVIA_IPP_API IppStatus ippsFFTFree_C_32f(IppsFFTSpec_C_32f* setup);

#ifdef __cplusplus
}
#endif

#endif
