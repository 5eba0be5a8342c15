// Per-channel rate loop: band layout, first amplifications from the
// thresholds, the start-gain search, the three-mode noise-shaping search with
// its budget adaptation, and the final stream scalefactors, codebooks and
// code list. The frame's bit budget and its histories live in RateState.
#pragma once
#include <cstdint>

#include "channel_state.h"
#include "quantiser.h"

namespace stream_engine {

constexpr int kRateSlots = 16;

// The best quantisation a channel's search has seen.
struct SearchBest {
    double sum = 0, meanDb = 0, meanLog = 0;
    int nmr = 0, gain = 0, bits = 0;
    int32_t amp[kMaxBands] = {};
    float noise[kMaxBands] = {};
    float mag[1024] = {};
};

// The engine-wide values the rate control reads and keeps from frame to frame.
struct RateState {
    // Settings.
    int searchPatience1 = 8, searchPatience2 = 10, searchPatience3 = 16;
    int sfDeltaLimitValue = 60;
    float sfSmoothingLong = 0.0f, sfSmoothingShort = 0.0f;
    bool vbrEnabled = false, vbrExtended = false, pnsEnabled = false, sbrEnabled = false, psEnabled = false;
    int targetBitRate = 128000;
    int meanBitsPerFrame = 0, maxReservoir = 0, reservoirHalf = 0, channelCount = 1;
    int lineLimitLong = 1024, lineLimitShort = 128;  // bandwidth lines of the long and short windows
    // Each channel's share of what the raw data block holds besides the
    // elements' own data (the SBR payloads, a program config element): the
    // block as a whole must fit 6144 bits per channel.
    int blockShareBits = 0;
    // Per channel slot.
    int startGain[kRateSlots];
    int channelEstimate[kRateSlots] = {}, channelBudget[kRateSlots] = {}, channelMaxBits[kRateSlots] = {};
    int frameBudgetTotal = 0;
    // A channel whose mask the model fixes rather than measures (the LFE,
    // band-limited by nature) is held to what that mask needs: the floor
    // of the full-range channels would have it spend bits far below its mask.
    bool fixedMask[kRateSlots] = {};
    int shortfallHistory[5] = {};
    // Each channel's own side bits (TNS, section and scalefactor data) of its
    // last frames, by window-group count 1..8 and for long frames. Shared, the
    // three entries would hold whichever channels were coded last (in 5.1 the
    // surround pair and the LFE), and every estimate would take their needs.
    int shortSideBitHistory[kRateSlots][8][3];
    int longSideBitHistory[kRateSlots][3];
    float reservoirFill = 1.0f;
    SearchBest best;  // work area of one channel's search
    QuantMemo memo;   // the same search's last quantisation
    RateState() { reset(); }
    void reset();
};

// The fewest bits a channel's budget is given.
inline int bitFloor(const RateState& rs, int slot) { return rs.fixedMask[slot] ? 150 : 300; }

// Sets the search patiences from complexity 0..9.
void setPatiences(RateState& rs, int complexity);

// Lays out the coded bands (grouped for EIGHT_SHORT: window group by group,
// band by band, window by window) into ch.spectrum from the window-major
// spectrumIn, with bandOffset, bandWidth, codedLines and quantBlockCount.
void layoutBands(ChannelCoding& ch, const float* spectrumIn);

// The most bits a channel's counted data may take so that its frame stays
// within 6144 bits.
int channelBitCeiling(const ChannelCoding& ch, const RateState& rs);
// The rate loop's bit estimate of the current quantisation: the fast
// codebook estimate, noise books where noise substitution is on, section and
// scalefactor bits against the global gain. Side bits are not included.
int countChannelBits(ChannelCoding& ch, bool pnsEnabled);
// Raises the global gain one step at a time until the estimate fits (at
// most to 500); leaves the bits in quantBits. memo, when given, is the
// search's record of its quantisations.
void raiseGainUntilFits(ChannelCoding& ch, int budget, bool pnsEnabled, QuantMemo* memo = nullptr);
// The start gain's search from the slot's kept startGain (steps of 4, halved
// at the first change of direction); returns the last bits.
int searchStartGain(ChannelCoding& ch, RateState& rs, int slot, int budget);
// Final codebooks and counts; pushes the frame's side bits (TNS + section +
// scalefactor) into the slot's history of its window-group count.
int finalizeChannelCoding(ChannelCoding& ch, RateState& rs, int slot);
// The comparison of two quantisations inside the search's first modes.
int isBetterQuantization(double bestMeanDb, double bestSum, double curMeanDb, double curSum, double curMeanLog,
                         double bestMeanLog, int curBits, int bestBits);

// The TNS facts that relax a band's allowed noise (and threshold).
struct TnsRelief;

// Quantises one channel to its budget. ch holds the grouped spectrum and the
// band values of the frame; budget is the channel's channelBudget and credit
// min(maxReservoir - 10, max(frame budget, 0)).
void rateLoopChannel(ChannelCoding& ch, RateState& rs, int slot, int budget, int credit, const TnsRelief& tns);
// One round of the search's raises in mode 1, 2 or 3 over the channel's
// amplifications (ch.scalefactor) and band noise: raise(ctx, b) carries out
// each raise (the amplification, steps.raised(b) and the band's magnitudes).
// Mode 1 keeps a raise to at most 58, modes 2 and 3 to at most 59. True when a
// band was raised.
using RaiseBand = void (*)(void* ctx, int b);
bool raiseRound(ChannelCoding& ch, int mode, double sum, int nmr, const ScalefactorSteps& steps, RaiseBand raise,
                void* ctx);

// The preparation shared with the joint rate control: band layout facts,
// noise bands, magnitudes, allowed noise, start gain and first
// amplifications. joint selects the joint loop's variant. Returns maxAbs.
float prepareChannel(ChannelCoding& ch, RateState& rs, int slot, const TnsRelief& tns, float* absSpectrum,
                     float* invAllowed, bool joint);
// The final scalefactor smoothing with weight w on the channel's
// amplifications (copy, when given, takes the new values too); a changed
// band's magnitudes are rescaled.
void smoothScalefactors(ChannelCoding& ch, float w, int32_t* copy, float* magnitudes);
// The final quantisation of the magnitudes at the channel's global gain, kept
// within the escape range: quantizedMagnitude and the signed values in quantized.
void quantizeFinal(ChannelCoding& ch, const float* magnitudes);
// The finish shared with the joint rate control (stream scalefactors,
// codebooks, the second limiter pass and the code list).
void finishChannel(ChannelCoding& ch, RateState& rs, int slot, float* magnitudes);

}  // namespace stream_engine
