// The model's per-band values as the coder reads them: per coded band
// (grouped order for EIGHT_SHORT) the threshold-to-energy ratio and the
// masking threshold of the frame being coded.
#pragma once
#include "channel_state.h"
#include "psy_state.h"

namespace stream_engine {

// Ratio of coded band b; a short group takes its first window's value.
float modelBandRatio(const ChannelCoding& ch, const PsySlotOutput& out, int b);

// Masking threshold of coded band b; a short group's is the sum over its windows.
float modelBandThreshold(const ChannelCoding& ch, const PsySlotOutput& out, int b);

// Energy of coded band b as the model measured it; a short group's is the sum
// over its windows.
float modelBandEnergy(const ChannelCoding& ch, const PsySlotOutput& out, int b);

}  // namespace stream_engine
