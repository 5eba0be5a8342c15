/* Planned mixed-radix complex FFT (lengths 2^a 3^b 5^c, 2..65535), unscaled, in place.
   Data are interleaved complex floats: re0, im0, re1, im1, ... */
#ifndef AACDLIB_FFT_H
#define AACDLIB_FFT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct aacdlib_fft {
    uint16_t n;
    uint16_t factors[15]; /* [0] n, [1] factor count, then the factors in pass order */
    float* work;          /* n complex points of scratch */
    float* twiddles;      /* n complex points */
    float* twiddles_split; /* per pair of twiddles of the backward transform:
                              re re re re, then -im im -im im (8 floats) */
} aacdlib_fft;

/* New plan for n points; null when n < 2, n has a prime factor above 5, or memory runs out. */
aacdlib_fft* aacdlib_fft_create(uint16_t n);
/* Frees a plan made by aacdlib_fft_create; null is ignored. */
void aacdlib_fft_destroy(aacdlib_fft* plan);
/* X[k] = sum x[j] e^(-2 pi i j k / n). */
void aacdlib_fft_forward(aacdlib_fft* plan, float* data);
/* X[k] = sum x[j] e^(+2 pi i j k / n). */
void aacdlib_fft_backward(aacdlib_fft* plan, float* data);
/* The split form of n complex twiddles w (n even) into out (4n floats): per
   pair, re re re re then -im im -im im. */
void aacdlib_fft_split_twiddles(const float* w, float* out, unsigned n);
/* aacdlib_fft_backward from its second pass on: data holds the output of the
   first pass (a caller that fuses it with its own step). */
void aacdlib_fft_backward_rest(aacdlib_fft* plan, float* data);
/* aacdlib_fft_backward from pass `first` on (0 or 1), the result left where
   the last pass wrote it: data or the plan's work buffer, whichever is
   returned (valid until the plan's next transform). */
const float* aacdlib_fft_backward_result(aacdlib_fft* plan, float* data, int first);

#ifdef __cplusplus
}
#endif

#endif
