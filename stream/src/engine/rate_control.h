// Per-channel rate loop: band layout, first amplifications from the
// thresholds, global gain search to the channel's budget and the final
// stream scalefactors, codebooks and code list.
#pragma once
#include "channel_state.h"
#include "psy_model.h"

namespace stream_engine {

// Lays out the coded bands (grouped for EIGHT_SHORT) and reorders the
// spectrum of short windows into group order. spectrumIn is window-major.
void layoutBands(ChannelCoding& ch, const float* spectrumIn);

// Bits of the channel's individual_channel_stream apart from what the
// element adds (side information estimate included).
struct RateResult {
    int bits;  // exact bits of section, scalefactor and spectral data
};

// Quantises the channel to at most budget bits of section, scalefactor and
// spectral data. tnsGainDb relaxes the allowed noise of TNS-filtered bands.
RateResult rateLoopChannel(ChannelCoding& ch, const BandPsy& psy, int budget, int searchSteps, const float* tnsGainDb);

// Section + scalefactor + spectral bits of the current quantisation (after
// chooseCodebooks), used by the search and by the tests.
int channelDataBits(ChannelCoding& ch);
// The same with the codebooks as they are.
int countDataBits(ChannelCoding& ch);

}  // namespace stream_engine
