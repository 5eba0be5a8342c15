#include "filter_bank.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "aacdlib_fft.h"

namespace stream_engine {

namespace {

// Kaiser-Bessel-derived rising half of an n-point window.
template <size_t H>
void kbdHalf(std::array<float, H>& out, double alpha) {
    const int n = static_cast<int>(2 * H);
    auto bessel0 = [](double x) {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 60; ++k) {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
            if (term < 1e-20 * sum) break;
        }
        return sum;
    };
    const int m = n / 2;
    double kernel[1025];
    double total = 0;
    for (int j = 0; j <= m; ++j) {
        const double r = 2.0 * j / m - 1.0;
        kernel[j] = bessel0(M_PI * alpha * std::sqrt(1.0 - r * r));
        total += kernel[j];
    }
    double acc = 0;
    for (int k = 0; k < m; ++k) {
        acc += kernel[k];
        out[k] = static_cast<float>(std::sqrt(acc / total));
    }
}

WindowTables buildTables() {
    WindowTables t;
    kbdHalf(t.kbdLongHalf, 4.0);
    kbdHalf(t.kbdShortHalf, 6.0);
    for (int n = 0; n < 1024; ++n) t.sineLongHalf[n] = static_cast<float>(std::sin((n + 0.5) * M_PI / 2048));
    for (int n = 0; n < 128; ++n) t.sineShortHalf[n] = static_cast<float>(std::sin((n + 0.5) * M_PI / 256));
    return t;
}

}  // namespace

const WindowTables& windowTables() {
    static const WindowTables tables = buildTables();
    return tables;
}

Mdct::Mdct(int n) : n_(n) {
    const int q = n / 4;
    fft_ = aacdlib_fft_create(static_cast<uint16_t>(q));
    twiddle_ = static_cast<float*>(std::malloc(sizeof(float) * 4 * q));
    work_ = static_cast<float*>(std::malloc(sizeof(float) * n));
    if (!twiddle_ || !work_) {
        aacdlib_fft_destroy(fft_);
        fft_ = nullptr;
        return;
    }
    const int m = n / 2;
    for (int k = 0; k < q; ++k) {
        const double pre = -M_PI * k / m;
        const double post = -M_PI * (k + 0.25) / m;
        twiddle_[4 * k] = static_cast<float>(std::cos(pre));
        twiddle_[4 * k + 1] = static_cast<float>(std::sin(pre));
        twiddle_[4 * k + 2] = static_cast<float>(std::cos(post));
        twiddle_[4 * k + 3] = static_cast<float>(std::sin(post));
    }
}

Mdct::~Mdct() {
    aacdlib_fft_destroy(fft_);
    std::free(twiddle_);
    std::free(work_);
}

void Mdct::forward(const float* z, float* out) {
    // Fold the block (a, b, c, d) into (-c_r - d, a - b_r), a DCT-IV of m
    // points, then compute that with an m/2-point complex FFT.
    const int m = n_ / 2, h = m / 2;
    float* v = work_;
    for (int i = 0; i < h; ++i) {
        v[i] = -z[3 * h - 1 - i] - z[3 * h + i];
        v[h + i] = z[i] - z[m - 1 - i];
    }
    float* c = work_ + m;
    for (int k = 0; k < h; ++k) {
        const float re = v[2 * k], im = v[m - 1 - 2 * k];
        const float wr = twiddle_[4 * k], wi = twiddle_[4 * k + 1];
        c[2 * k] = re * wr - im * wi;
        c[2 * k + 1] = re * wi + im * wr;
    }
    aacdlib_fft_forward(fft_, c);
    for (int k = 0; k < h; ++k) {
        const float re = c[2 * k], im = c[2 * k + 1];
        const float wr = twiddle_[4 * k + 2], wi = twiddle_[4 * k + 3];
        out[2 * k] = re * wr - im * wi;
        out[m - 1 - 2 * k] = -(re * wi + im * wr);
    }
}

// The decoder's inverse transform carries 2/N; its forward partner carries
// 2, so coefficients at the decoder's scale are twice the unscaled MDCT.
void FilterBank::scaleForDecoder(float* spectrum) {
    for (int k = 0; k < 1024; ++k) spectrum[k] *= 2.0f;
}

FilterBank::FilterBank(bool sineShortWindows) : sineShort_(sineShortWindows) {}

void FilterBank::transform(const float* x, int windowSequence, float* spectrum) {
    const WindowTables& t = windowTables();
    const float* shortHalf = sineShort_ ? t.sineShortHalf.data() : t.kbdShortHalf.data();
    switch (windowSequence) {
    case EIGHT_SHORT:
        for (int w = 0; w < 8; ++w) {
            const float* s = x + 448 + 128 * w;
            for (int m = 0; m < 128; ++m) {
                z_[m] = s[m] * shortHalf[m];
                z_[128 + m] = s[128 + m] * shortHalf[127 - m];
            }
            short_.forward(z_, spectrum + 128 * w);
        }
        scaleForDecoder(spectrum);
        return;
    case LONG_START:
        for (int n = 0; n < 1024; ++n) z_[n] = x[n] * t.kbdLongHalf[n];
        for (int n = 1024; n < 1472; ++n) z_[n] = x[n];
        for (int m = 0; m < 128; ++m) z_[1472 + m] = x[1472 + m] * shortHalf[127 - m];
        for (int n = 1600; n < 2048; ++n) z_[n] = 0.0f;
        break;
    case LONG_STOP:
        for (int n = 0; n < 448; ++n) z_[n] = 0.0f;
        for (int m = 0; m < 128; ++m) z_[448 + m] = x[448 + m] * shortHalf[m];
        for (int n = 576; n < 1024; ++n) z_[n] = x[n];
        for (int n = 1024; n < 2048; ++n) z_[n] = x[n] * t.kbdLongHalf[2047 - n];
        break;
    default:
        for (int n = 0; n < 1024; ++n) z_[n] = x[n] * t.kbdLongHalf[n];
        for (int n = 1024; n < 2048; ++n) z_[n] = x[n] * t.kbdLongHalf[2047 - n];
        break;
    }
    long_.forward(z_, spectrum);
    scaleForDecoder(spectrum);
}

}  // namespace stream_engine
