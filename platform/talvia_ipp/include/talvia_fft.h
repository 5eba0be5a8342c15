// Complex FFT of 2^order points in single precision on split real and
// imaginary arrays, unscaled, in place: radix-4 decimation-in-time passes
// (a last radix-2 pass for odd orders) over twiddles made at set-up, so a
// transform allocates nothing. TalviaIPP's transforms and the stream
// encoder's resampler share it.
#pragma once
#include <cstdint>
#include <vector>

namespace talvia {

class ComplexFft {
public:
    // Orders 0 .. 24; throws std::bad_alloc when memory runs out.
    explicit ComplexFft(int order);
    int order() const { return order_; }
    int size() const { return size_; }
    // Bit-reversed positions: the transforms that take bit-reversed input
    // expect input element n at re[reversed()[n]], im[reversed()[n]].
    const uint32_t* reversed() const { return reversed_.data(); }

    // X[k] = sum over n of x[n] exp(-2 pi i k n / N), input bit-reversed.
    void forwardReversed(float* re, float* im) const;
    // Both in natural order (the input is permuted in place first).
    void forward(float* re, float* im) const;
    // Natural-order input from other arrays (not overlapping the output): the
    // first pass reads it in place of a permutation.
    void forward(const float* srcRe, const float* srcIm, float* re, float* im) const;
    // The same with the input interleaved: src = re0, im0, re1, im1, ...
    void forwardInterleaved(const float* src, float* re, float* im) const;
    // x[n] = sum over k of X[k] exp(+2 pi i k n / N): the forward transform
    // with the parts' roles exchanged.
    void inverse(float* re, float* im) const { forward(im, re); }
    void inverse(const float* srcRe, const float* srcIm, float* re, float* im) const {
        forward(srcIm, srcRe, im, re);
    }

private:
    template <int stride>
    void forwardFrom(const float* srcRe, const float* srcIm, float* re, float* im) const;
    void laterPasses(float* re, float* im) const;
    int order_;
    int size_;
    std::vector<uint32_t> reversed_;
    std::vector<uint32_t> swaps_;   // pairs (i, reversed i) with i < reversed i
    std::vector<float> twiddles_;   // per pass, see the passes
};

}  // namespace talvia
