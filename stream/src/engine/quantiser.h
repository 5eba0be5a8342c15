// Power tables, the uniform quantiser with the AAC rounding offset, its
// overflow check and the limiter of adjacent scalefactors.
#pragma once
#include <cstdint>

#include "channel_state.h"
#include "x86/quantiser_sse2.h"

namespace stream_engine {

constexpr int kGainRange = 511;       // gain tables cover -511..511
constexpr int kMaxQuant = 8191;

struct QuantTables {
    float pow43[16384];
    float gainDown[2 * kGainRange + 1];         // 2^(-0.1875 k)
    float gainDownQuarter[2 * kGainRange + 1];  // 2^(-0.25 k)
    float gainUp[2 * kGainRange + 1];           // 2^(0.1875 k)
    float halfStepPower[256];                   // 2^(i / 2)
};
const QuantTables& quantTables();

// Index clamp: no difference leaves the tables.
inline int gainIndex(int k) { return (k < -kGainRange ? -kGainRange : (k > kGainRange ? kGainRange : k)) + kGainRange; }
inline float gainDown(int k) { return quantTables().gainDown[gainIndex(k)]; }
inline float gainUp(int k) { return quantTables().gainUp[gainIndex(k)]; }
inline float gainDownQuarter(int k) { return quantTables().gainDownQuarter[gainIndex(k)]; }

// AAC rounding: nearest integer to v - 0.0946 (floor(v + 0.4054)).
inline int quantizeValue(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 8388000.0) return 8388000;
    const float f = static_cast<float>(v + 8388607.9054);
    return static_cast<int>(f - 8388608.0f);
}

// What a search's last quantisation left in its output, so that the next one
// at the same gain rounds again only the bands whose magnitudes changed
// since (most steps of a search change a band or two, or none). The search
// marks each band it rescales and forgets the record whenever magnitudes
// change otherwise.
struct QuantMemo {
    int gain = -1;  // -1: nothing known
    const float* magnitudes = nullptr;
    const int32_t* out = nullptr;
    int lines = 0;
    bool withinEscape = false;  // no value above 8191
    uint8_t changed[kMaxBands] = {};
    int16_t touched[kMaxBands] = {};  // the changed bands, as a list
    int touchedCount = 0;
    // out[zeroFrom, lines) are 0 (a full quantisation clears only what is
    // not); kNothingZero when unknown, as after any other writer of out.
    static constexpr int kNothingZero = 1 << 30;
    int zeroFrom = kNothingZero;
    void forget() {
        gain = -1;
        zeroFrom = kNothingZero;
    }
    void touch(int b) {
        if (changed[b]) return;
        changed[b] = 1;
        touched[touchedCount++] = static_cast<int16_t>(b);
    }
};

// Quantises the channel's codedLines of magnitudes with its global gain.
void quantizeSpectrum(ChannelCoding& ch, const float* magnitudes, int32_t* out, QuantMemo* memo = nullptr);
// 1 (nothing quantised) when a band would exceed 8191, else quantises.
int quantizeChecked(ChannelCoding& ch, const float* magnitudes, int32_t* out, QuantMemo* memo = nullptr);
// Keeps adjacent coded amplifications within 59 of each other; scales the
// raised band's magnitudes by gainUp (amplification sense) or gainDown
// (stream-scalefactor sense). Returns 1 when something changed.
int sfDeltaLimit(ChannelCoding& ch, float* magnitudes, bool streamScalefactors, uint8_t* dirty);
// The largest step between adjacent values of a set against a fixed limit, held as
// counts of the steps at and past it, so that a one-value raise is judged
// from its two neighbours instead of from every value.
class ScalefactorSteps {
public:
    void reset(const int32_t* values, int count, int limit);
    bool below() const { return limit_ > 0 && atLeast_ == 0; }  // the largest step < limit
    bool above() const { return limit_ < 0 || above_ > 0; }     // the largest step > limit
    // below() with values[b] one higher.
    bool belowWithRaise(int b) const;
    // values[b] has risen by one.
    void raised(int b);

private:
    int stepAt(int b, int raise) const;  // |values[b] + raise - values[b - 1]|, b >= 1
    const int32_t* v_ = nullptr;
    int count_ = 0, limit_ = 0, atLeast_ = 0, above_ = 0;
};
// Largest of magnitudes[k] for k < n (the values >= 0; 0 for none).
float largestMagnitude(const float* magnitudes, int n);
// Whether the n values are all 0 (no early exit: the band's length, not
// its values, decides the branches).
inline bool allZero(const int32_t* values, int n) {
#if defined(__SSE2__)
    return stream_engine_x86::allZero(values, n);
#else
    int any = 0;
    for (int k = 0; k < n; ++k) any |= values[k];
    return any == 0;
#endif
}
// Band b's magnitudes times f.
void scaleBand(const ChannelCoding& ch, float* magnitudes, int b, float f);

// Per band the natural log of the noise-to-mask ratio of the current
// quantisation (ch.quantized, magnitudes) into ch.bandNoise, recomputed only
// for bands whose amplification-minus-gain changed since the cached value.
// Returns the bands above their mask; the summaries start at 0.
int measureNoise(ChannelCoding& ch, const float* absSpectrum, const float* invAllowed, double& sumPositive,
                 double& meanPowerDb, double& meanLog);

// The TNS facts that relax a band's threshold.
struct TnsRelief {
    bool present = false;          // the long frame carries TNS data
    const float* gainDb = nullptr;  // per band, <= 0
    const float* partnerGainDb = nullptr;  // the pair partner's, for M/S bands
    const uint8_t* midSide = nullptr;      // per band, 1 for an M/S band of a pair
    int band380Hz = 0, startBand = 0;
};
// First amplifications from the band thresholds (whole-band noise powers):
// a_b = energyToScalefactor(max(t, 1)) in [-60, 0], made relative to the
// finest band that is not 0 and limited to 30 (long) or 20 (short) below it;
// the band's magnitudes are scaled by gainUp(a_b). Nothing happens with SBR or
// parametric stereo. Returns that finest amplification.
int thresholdToScalefactor(ChannelCoding& ch, const float* bandThreshold, const TnsRelief& tns, bool sbrOrPs,
                           float* magnitudes);

}  // namespace stream_engine
