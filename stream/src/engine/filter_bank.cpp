#include "filter_bank.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "talvia_binding.h"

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

// The decoder's inverse transform carries 2/N; its forward partner carries
// 2, so coefficients at the decoder's scale are twice the unscaled MDCT.
void FilterBank::scaleForDecoder(float* spectrum) {
    for (int k = 0; k < 1024; ++k) spectrum[k] *= 2.0f;
}

FilterBank::FilterBank(bool sineShortWindows) : sineShort_(sineShortWindows) {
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
            float* out = spectrum + 128 * w;
            std::memcpy(out, z_, sizeof(float) * 256);
            talviaIpp()->ippsMDCTFwd_32f_I(out, short_, nullptr);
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
    std::memcpy(spectrum, z_, sizeof z_);
    talviaIpp()->ippsMDCTFwd_32f_I(spectrum, long_, nullptr);
    scaleForDecoder(spectrum);
}

}  // namespace stream_engine
