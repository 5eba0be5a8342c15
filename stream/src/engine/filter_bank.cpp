#include "filter_bank.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "talvia_binding.h"
#include "vmath/vmath.h"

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
    for (int n = 0; n < 1024; ++n) t.sineLongHalf[n] = static_cast<float>(vmath::sin((n + 0.5) * M_PI / 2048));
    for (int n = 0; n < 128; ++n) t.sineShortHalf[n] = static_cast<float>(vmath::sin((n + 0.5) * M_PI / 256));
    return t;
}

}  // namespace

const WindowTables& windowTables() {
    static const WindowTables tables = buildTables();
    return tables;
}

// The decoder's inverse transform carries 2/N; its forward partner carries
// 2, so coefficients at the decoder's scale are twice the unscaled MDCT. The
// factor sits in the windows: scaling by 2 is exact, so the coefficients are
// bit for bit those of scaling the transform's output.
FilterBank::FilterBank(bool sineShortWindows) : sineShort_(sineShortWindows) {
    const WindowTables& t = windowTables();
    const float* shortHalf = sineShort_ ? t.sineShortHalf.data() : t.kbdShortHalf.data();
    for (int n = 0; n < 1024; ++n) {
        longRise_[n] = 2.0f * t.kbdLongHalf[n];
        longFall_[n] = 2.0f * t.kbdLongHalf[1023 - n];
    }
    for (int m = 0; m < 128; ++m) {
        shortRise_[m] = 2.0f * shortHalf[m];
        shortFall_[m] = 2.0f * shortHalf[127 - m];
    }
    const TalviaIppFunctions* ipp = talviaIpp();
    if (!ipp) return;
    if (ipp->ippsMDCTFwdInitAlloc_32f(&long_, 2048, ippAlgHintNone) != ipp_no_error) long_ = nullptr;
    if (ipp->ippsMDCTFwdInitAlloc_32f(&short_, 256, ippAlgHintNone) != ipp_no_error) short_ = nullptr;
}

FilterBank::~FilterBank() {
    const TalviaIppFunctions* ipp = talviaIpp();
    if (!ipp) return;
    if (long_) ipp->ippsMDCTFwdFree_32f(long_);
    if (short_) ipp->ippsMDCTFwdFree_32f(short_);
}

namespace {

// z = x w over n values (the compiler's vector forms: the arrays do not overlap).
void windowed(const float* __restrict x, const float* __restrict w, float* __restrict z, int n) {
    for (int i = 0; i < n; ++i) z[i] = x[i] * w[i];
}

void doubled(const float* __restrict x, float* __restrict z, int n) {
    for (int i = 0; i < n; ++i) z[i] = 2.0f * x[i];
}

}  // namespace

void FilterBank::fromHalfWindow(const float* unscaled, float* spectrum) { doubled(unscaled, spectrum, 1024); }

// Windows straight into the spectrum buffer, which the transforms use in place.
void FilterBank::transform(const float* x, int windowSequence, float* spectrum) {
    float* z = spectrum;
    switch (windowSequence) {
    case EIGHT_SHORT:
        // Window w's block reaches into the next window's place, which is
        // only written after window w has been transformed.
        for (int w = 0; w < 8; ++w) {
            const float* s = x + 448 + 128 * w;
            float* out = spectrum + 128 * w;
            windowed(s, shortRise_, out, 128);
            windowed(s + 128, shortFall_, out + 128, 128);
            talviaIpp()->ippsMDCTFwd_32f_I(out, short_, nullptr);
        }
        return;
    case LONG_START:
        windowed(x, longRise_, z, 1024);
        doubled(x + 1024, z + 1024, 448);
        windowed(x + 1472, shortFall_, z + 1472, 128);
        std::memset(z + 1600, 0, sizeof(float) * 448);
        break;
    case LONG_STOP:
        std::memset(z, 0, sizeof(float) * 448);
        windowed(x + 448, shortRise_, z + 448, 128);
        doubled(x + 576, z + 576, 448);
        windowed(x + 1024, longFall_, z + 1024, 1024);
        break;
    default:
        windowed(x, longRise_, z, 1024);
        windowed(x + 1024, longFall_, z + 1024, 1024);
        break;
    }
    talviaIpp()->ippsMDCTFwd_32f_I(spectrum, long_, nullptr);
}

}  // namespace stream_engine
