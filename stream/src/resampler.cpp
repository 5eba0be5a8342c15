// Two stages: a Kaiser-windowed low-pass applied by overlap-save FFT (at the
// input rate for strong down-conversion, otherwise at twice the input rate),
// then a windowed-sinc interpolator of 16 taps, 128 phases and linear
// interpolation between neighbouring phases, which picks the output instants.
#include "resampler.h"

#include <cmath>
#include <new>
#include <vector>

#include "talvia_fft.h"
#include "x86/resampler_sse2.h"
#include "vmath/vmath.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kPhases = 128;
constexpr int kKernelLength = 1152;

// I0, summed as the series of ((y/2)^k / k!)^2 until a term is at most 1e-17 of the sum.
double besselI0(double y) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 500; ++k) {
        const double factor = y / 2.0 / k;
        term *= factor * factor;
        sum += term;
        if (term <= 1e-17 * sum) break;
    }
    return sum;
}

// Taps 0 .. m of the zero-phase Kaiser-windowed sinc of cutoff x (relative to Nyquist).
std::vector<double> designLowpass(double x, double beta, int m) {
    std::vector<double> taps(static_cast<size_t>(m) + 1);
    taps[0] = x;
    const double norm = besselI0(beta);
    for (int n = 1; n <= m; ++n) {
        const double q = n / (m + 0.5);
        taps[n] = besselI0(beta * std::sqrt(1.0 - q * q)) / norm * vmath::sin(kPi * n * x) / (kPi * n);
    }
    return taps;
}

// Bin k of the f-point DFT of the taps placed symmetrically around 0, summed
// in double (cosines by recurrence).
double lowpassResponse(const std::vector<double>& taps, int k, int f) {
    const double c1 = vmath::cos(2.0 * kPi * k / f);
    double previous = 1.0, current = c1, sum = taps[0];
    for (size_t n = 1; n < taps.size(); ++n) {
        sum += 2.0 * taps[n] * current;
        const double next = 2.0 * c1 * current - previous;
        previous = current;
        current = next;
    }
    return sum;
}

// The whole response by the FFT: re[k], k <= f / 2 (im is work space).
void lowpassSpectrum(const std::vector<double>& taps, const talvia::ComplexFft& fft, float* re, float* im) {
    const int f = fft.size();
    for (int i = 0; i < f; ++i) re[i] = im[i] = 0.0f;
    re[0] = static_cast<float>(taps[0]);
    for (size_t n = 1; n < taps.size(); ++n) re[n] = re[f - n] = static_cast<float>(taps[n]);
    fft.forward(re, im);
}

}  // namespace

struct StreamResampler {
    int32_t inputChannels = 1;
    int32_t blockLength = 0;   // F
    int32_t hopLength = 0;     // B
    int32_t marginLength = 0;  // A
    int32_t directRate = 0;
    int32_t fftSize = 0;       // f
    // The output clock is kept in double: float32 additions of the step drift by
    // up to a tenth of a sample within one block, which is audible as jitter.
    double readPosition = 0.0;
    double readStep = 0.0;
    int32_t outputCapacity = 0;
    talvia::ComplexFft full;   // f points
    talvia::ComplexFft half;   // f / 2 points
    std::vector<float> spectrumRe, spectrumIm;  // f points
    std::vector<float> filterResponse;          // f / 2 + 1
    std::vector<float> kernelTable;              // 1152
    // The taps of phase phi (0 .. 128) in the order the interpolator takes
    // them: before[8 phi + k] = kernel[128 k + phi] weighs s[n - k],
    // after[8 phi + k] = kernel[128 (k + 1) - phi] weighs s[n + 1 + k].
    std::vector<float> tapsBefore, tapsAfter;
    std::vector<float> historyRe, historyIm;     // F - B entries
    std::vector<float> outputSamples;

    explicit StreamResampler(int order) : fftSize(1 << order), full(order), half(order - 1) {}
};

StreamResampler* resamplerCreate(float ratio, int32_t channels, int32_t taps, float beta, int32_t* blockSize) {
    if (channels != 1 && channels != 2) return nullptr;
    if (!(ratio > 0.0f) || !std::isfinite(ratio)) return nullptr;
    const int m = (taps < 0 ? 485 : taps) / 2;
    const double kaiserBeta = beta < 0.0f ? 10.0 : beta;
    if (m < 1 || m > 1 << 16) return nullptr;
    int h = 2;
    while ((1 << h) < 8 * m) h += 2;
    const int f = 1 << h;
    const int n2 = f / 2;

    StreamResampler* r = nullptr;
    try {
        r = new StreamResampler(h);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    r->inputChannels = channels;
    r->spectrumRe.resize(f);
    r->spectrumIm.resize(f);

    // The prototype's stop-band edge gives the transition width w: the last
    // bin at or above 1e-5 of the peak. The float transform's rounding (near
    // 1e-7 of the peak) can only decide bins far from that level; the few
    // near it are summed exactly.
    float* re = r->spectrumRe.data();
    float* im = r->spectrumIm.data();
    const std::vector<double> prototype = designLowpass(0.5, kaiserBeta, m);
    lowpassSpectrum(prototype, r->full, re, im);
    const double t = lowpassResponse(prototype, 0, f);
    const double level = 1e-10 * t * t;
    auto reaches = [&](int bin) {
        const double v = re[bin];
        if (v * v < 0.8 * level) return false;
        if (v * v > 1.25 * level) return true;
        const double exact = lowpassResponse(prototype, bin, f);
        return exact * exact >= level;
    };
    int k = n2;
    while (k > 0 && !reaches(k)) --k;
    const float w = static_cast<float>(k - n2 / 2) / static_cast<float>(n2 / 2);

    float u = ratio - w;
    if (0.5f - w / 2.0f > u) {
        u = 2.0f * ratio - w;
        r->directRate = 1;
    }
    u = std::fmin(u, 1.0f - w);
    u = std::fmin(u, 2.0f);
    if (u <= 0.0f) {
        delete r;
        return nullptr;
    }
    const int a = m + 9;
    r->marginLength = a;
    r->hopLength = r->directRate ? f - 2 * a : (f - 2 * a) / 2;
    r->blockLength = r->directRate ? f : f / 2;
    r->readStep = r->directRate ? 1.0 / (double)ratio : 2.0 / (double)ratio;
    r->readPosition = static_cast<float>(a);
    if (r->hopLength < 1) {
        delete r;
        return nullptr;
    }
    *blockSize = 2 * r->hopLength;

    lowpassSpectrum(designLowpass(u / 2.0f, kaiserBeta, m), r->full, re, im);
    r->filterResponse.resize(n2 + 1);
    for (int j = 0; j <= n2; ++j) r->filterResponse[j] = static_cast<float>(re[j] / (n2 * (r->directRate + 1.0)));

    r->kernelTable.assign(kKernelLength, 0.0f);
    r->kernelTable[0] = 0.97f;
    const double norm = besselI0(12.5);
    for (int i = 1; i < 1024; ++i) {
        const double tt = i * kPi / kPhases;
        const double q = 1.0 - static_cast<double>(i) * i * 9.546063e-7;
        r->kernelTable[i] = static_cast<float>(besselI0(12.5 * std::sqrt(q > 0.0 ? q : 0.0)) / norm *
                                               vmath::sin(0.97 * tt) / tt);
    }

    r->tapsBefore.resize(8 * (kPhases + 1));
    r->tapsAfter.resize(8 * (kPhases + 1));
    for (int phi = 0; phi <= kPhases; ++phi)
        for (int k = 0; k < 8; ++k) {
            r->tapsBefore[8 * phi + k] = r->kernelTable[kPhases * k + phi];
            r->tapsAfter[8 * phi + k] = r->kernelTable[kPhases * (k + 1) - phi];
        }

    r->outputCapacity = static_cast<int32_t>((2.0f * r->hopLength + 4.0f) * ratio + 4.0f);
    r->outputSamples.assign(static_cast<size_t>(r->outputCapacity) + 4, 0.0f);
    r->historyRe.assign(r->blockLength - r->hopLength, 0.0f);
    r->historyIm.assign(r->blockLength - r->hopLength, 0.0f);
    return r;
}

namespace {

// y0 and y1: the 16 taps at phases phi and phi + 1, each pair of products
// summed in float, the pairs summed in double in tap order.
inline void tapSums(const float* before, const float* after, const float* s, double& y0, double& y1) {
#ifdef STREAM_RESAMPLER_SSE2
    stream_resampler_sse2::tapSums(before, after, s, y0, y1);
#else
    y0 = y1 = 0.0;
    for (int k = 0; k < 8; ++k) {
        y0 += before[k] * s[-k] + after[k] * s[1 + k];
        y1 += before[8 + k] * s[-k] + after[8 + k] * s[1 + k];
    }
#endif
}

// Linear interpolation between the phases either side of the output instant.
float interpolate(const StreamResampler* r, const float* stage, double x) {
    const double p = x * kPhases;
    const int i = static_cast<int>(p);
    const int n = i / kPhases;
    const int phi = i % kPhases;
    const double g = p - static_cast<double>(i);
    double y0, y1;
    tapSums(&r->tapsBefore[8 * phi], &r->tapsAfter[8 * phi], stage + r->marginLength + n, y0, y1);
    return static_cast<float>(y0 + g * (y1 - y0));
}

}  // namespace

int32_t resamplerProcess(StreamResampler* r, const int16_t* input, float** output) {
    const int f = r->fftSize, n2 = f / 2;
    const int b = r->hopLength, e = r->blockLength - r->hopLength;
    float* re = r->spectrumRe.data();
    float* im = r->spectrumIm.data();
    for (int i = 0; i < f; ++i) re[i] = im[i] = 0.0f;
    if (r->inputChannels == 1) {
        for (int i = 0; i < e; ++i) re[i] = r->historyRe[i];
        for (int i = 0; i < b; ++i) re[e + i] = input[i];
        for (int i = 0; i < b + e; ++i) im[i] = input[b - e + i];
        for (int i = 0; i < e; ++i) r->historyRe[i] = input[2 * b - e + i];
    } else {
        for (int i = 0; i < e; ++i) {
            re[i] = r->historyRe[i];
            im[i] = r->historyIm[i];
        }
        for (int i = 0; i < b; ++i) {
            re[e + i] = input[2 * i];
            im[e + i] = input[2 * i + 1];
        }
        for (int i = 0; i < e; ++i) {
            r->historyRe[i] = input[2 * (b - e + i)];
            r->historyIm[i] = input[2 * (b - e + i) + 1];
        }
    }

    const std::vector<float>& response = r->filterResponse;
    if (r->directRate) {
        r->full.forward(re, im);
        for (int j = 0; j < n2; ++j) {
            re[j] *= response[j];
            im[j] *= response[j];
            re[n2 + j] *= response[n2 - j];
            im[n2 + j] *= response[n2 - j];
        }
    } else {
        // X of the f/2 points, repeated over f bins: the spectrum of the block
        // with zeros between its samples, low-passed at the doubled rate.
        r->half.forward(re, im);
        for (int j = 0; j < n2; ++j) {
            re[n2 + j] = re[j] * response[n2 - j];
            im[n2 + j] = im[j] * response[n2 - j];
            re[j] *= response[j];
            im[j] *= response[j];
        }
    }
    r->full.inverse(re, im);

    const double hop = static_cast<float>(r->directRate ? b : 2 * b);
    float* out = r->outputSamples.data();
    const int32_t capacity = r->outputCapacity;
    int32_t written = 0;
    if (r->inputChannels == 1) {
        for (const float* part : {re, im}) {
            while (r->readPosition < hop && written < capacity) {
                out[written++] = interpolate(r, part, r->readPosition);
                r->readPosition += r->readStep;
            }
            r->readPosition -= hop;
        }
    } else {
        while (r->readPosition < hop && written + 2 <= capacity) {
            out[written++] = interpolate(r, re, r->readPosition);
            out[written++] = interpolate(r, im, r->readPosition);
            r->readPosition += r->readStep;
        }
        r->readPosition -= hop;
    }
    *output = out;
    return written;
}

int32_t resamplerOutputCapacity(const StreamResampler* r) { return r->outputCapacity; }

void resamplerFree(StreamResampler* r) { delete r; }
