/* Element-wise 32-bit float vector primitives of the TalviaIPP library, as the
   encoder core uses them. Every function returns ipp_no_error (0); lengths
   below 1 do nothing.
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
enum { ipp_no_error = 0 };

/* dst = |src| */
TALVIA_IPP_API IppStatus ippsAbs_32f(const float* src, float* dst, int len);
/* dst = |src|^(3/4) */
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
/* dst = cbrt(src) */
TALVIA_IPP_API IppStatus ippsCubrt_32f(const float* src, float* dst, int len);
/* *result = sum of src1[i] * src2[i] */
TALVIA_IPP_API IppStatus ippsDotProd_32f(const float* src1, const float* src2, int len, float* result);
/* dst[k] = sum over n of src[n] src[n + k] (terms beyond src_len count as 0), k < dst_len */
TALVIA_IPP_API IppStatus ippsAutoCorr_32f(const float* src, int src_len, float* dst, int dst_len);

#ifdef __cplusplus
}
#endif

#endif
