// Per-channel rate loop: band layout, first amplifications from the
// thresholds, global gain search to the channel's budget and the final
// stream scalefactors, codebooks and code list.
#pragma once
#include "channel_state.h"
#include "psy_model.h"
#include "quantiser.h"

namespace stream_engine {

// Lays out the coded bands (grouped for EIGHT_SHORT) and reorders the
// spectrum of short windows into group order. spectrumIn is window-major.
void layoutBands(ChannelCoding& ch, const float* spectrumIn);

// Bits of the channel's individual_channel_stream apart from what the
// element adds (side information estimate included).
struct RateResult {
    int bits;  // exact bits of section, scalefactor and spectral data
};

// Work areas of one channel's search, kept by the caller so that no frame
// allocates: per band the last costed gain difference, bits, book and
// quantisation noise, and the absolute spectrum.
struct BandCache {
    int key[kMaxBands];
    int bits[kMaxBands];
    int book[kMaxBands];
    float noise[kMaxBands];
    const float* absSpectrum = nullptr;
    void clear() {
        for (int& k : key) k = -(1 << 30);
    }
};
struct RateWork {
    BandCache cache;
    float absSpectrum[1024];
    int offset = 0;  // amplification of the finest band, which the others are relative to
    int lowest = 0;  // the lowest gain that keeps every value in the escape range
};

// Quantises the channel to at most budget bits of section, scalefactor and
// spectral data. tnsGainDb relaxes the allowed noise of TNS-filtered bands.
// complexity 0..9 sets the patience of the search's three modes.
RateResult rateLoopChannel(ChannelCoding& ch, const BandPsy& psy, int budget, int complexity, const TnsRelief& tns,
                           bool sbrOrPs, RateWork& work);

// The joint rate control: the channels of a frame searched together for one
// relation of noise to threshold that fits the frame budget (none above
// channelLimit), then refined each with its share of what is left. Returns
// the bits of the channels' data.
int rateLoopJoint(ChannelCoding* const* channels, const BandPsy* const* psy, const TnsRelief* tns, bool sbrOrPs,
                  RateWork* const* work, int count, int frameBudget, int channelLimit, int searchSteps);

// Section + scalefactor + spectral bits of the current quantisation (after
// chooseCodebooks), used by the search and by the tests.
int channelDataBits(ChannelCoding& ch);
// The same with the codebooks as they are.
int countDataBits(ChannelCoding& ch);

}  // namespace stream_engine
