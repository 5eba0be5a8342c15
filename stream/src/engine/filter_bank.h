// Forward filter bank of the engine: window tables and the MDCT of one
// channel's 2048-sample block for each of the four window sequences.
#pragma once
#include <array>
#include <cstdint>

struct IppsMDCTFwdSpec_32f;

namespace stream_engine {

enum WindowSequence : int { ONLY_LONG = 0, LONG_START = 1, EIGHT_SHORT = 2, LONG_STOP = 3 };

struct WindowTables {
    std::array<float, 1024> kbdLongHalf{};
    std::array<float, 128> kbdShortHalf{};
    std::array<float, 1024> sineLongHalf{};
    std::array<float, 128> sineShortHalf{};
};
// Built once per process (constant data).
const WindowTables& windowTables();

// The transforms are the platform's (TalviaIPP) unscaled forward MDCTs.
class FilterBank {
public:
    explicit FilterBank(bool sineShortWindows);
    ~FilterBank();
    FilterBank(const FilterBank&) = delete;
    FilterBank& operator=(const FilterBank&) = delete;
    // False when the platform's transforms are not bound.
    bool valid() const { return long_ && short_; }
    // block: previous frame then new frame (2048 samples); spectrum: room for
    // 2048 floats (the windowed block is transformed there), on return 1024
    // coefficients, window-major for EIGHT_SHORT (entry 128 w + k).
    void transform(const float* block, int windowSequence, float* spectrum);
    // The ONLY_LONG spectrum from the unscaled MDCT of the block under the
    // long KBD window (half this bank's window): twice it, line by line.
    static void fromHalfWindow(const float* unscaled, float* spectrum);
    bool sineShort() const { return sineShort_; }

private:
    IppsMDCTFwdSpec_32f* long_ = nullptr;
    IppsMDCTFwdSpec_32f* short_ = nullptr;
    bool sineShort_;
    // Halves at the decoder's scale (twice the window), in the order they are
    // applied: the KBD long halves and the short halves of the chosen family.
    float longRise_[1024];
    float longFall_[1024];
    float shortRise_[128];
    float shortFall_[128];
};

}  // namespace stream_engine
