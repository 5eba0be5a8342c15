// Forward filter bank of the engine: window tables and the MDCT of one
// channel's 2048-sample block for each of the four window sequences.
#pragma once
#include <array>
#include <cstdint>

struct aacdlib_fft;

namespace stream_engine {

enum WindowSequence : int { ONLY_LONG = 0, LONG_START = 1, EIGHT_SHORT = 2, LONG_STOP = 3 };

// Unscaled forward MDCT of N points (N/2 outputs), through an N/4-point FFT.
class Mdct {
public:
    explicit Mdct(int n);
    ~Mdct();
    Mdct(const Mdct&) = delete;
    Mdct& operator=(const Mdct&) = delete;
    bool valid() const { return fft_ != nullptr; }
    // in: n samples, out: n/2 coefficients (may alias in).
    void forward(const float* in, float* out);

private:
    int n_;
    aacdlib_fft* fft_ = nullptr;
    float* twiddle_ = nullptr;   // pre and post rotations, n/4 complex each
    float* work_ = nullptr;      // n/2 floats of fold, then n/4 complex
};

struct WindowTables {
    std::array<float, 1024> kbdLongHalf{};
    std::array<float, 128> kbdShortHalf{};
    std::array<float, 1024> sineLongHalf{};
    std::array<float, 128> sineShortHalf{};
};
// Built once per process (constant data).
const WindowTables& windowTables();

class FilterBank {
public:
    explicit FilterBank(bool sineShortWindows);
    bool valid() const { return long_.valid() && short_.valid(); }
    // block: previous frame then new frame (2048 samples); spectrum: 1024
    // coefficients, window-major for EIGHT_SHORT (entry 128 w + k).
    void transform(const float* block, int windowSequence, float* spectrum);
    bool sineShort() const { return sineShort_; }

private:
    static void scaleForDecoder(float* spectrum);
    Mdct long_{2048};
    Mdct short_{256};
    bool sineShort_;
    alignas(32) float z_[2048];
};

}  // namespace stream_engine
