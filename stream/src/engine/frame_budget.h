// The frame's bit budget: each channel's need from its perceptual entropy
// and the side bits of recent frames, shared out of the reservoir's fill,
// and (constant rate) the band thresholds scaled until each channel's
// entropy matches what its budget pays for.
#pragma once
#include "channel_state.h"
#include "engine_math.h"
#include "rate_control.h"

namespace stream_engine {

// The channel's perceptual entropy from its line counts and ratios; with
// update also its peAudible flags.
double channelPe(ChannelCoding& ch, const RateState& rs, bool update);
// fill: the reservoir's bits beyond this frame's mean. minSnr: the long
// bands' minimum signal-to-noise ratios of the model.
void frameBitBudget(RateState& rs, ChannelCoding* const* channels, int fill, int maxReservoir, const float* minSnr);
// Scales the ratios and thresholds of a channel by 2^(difference / lines) in
// all (the inverse when lower).
void scaleThresholds(ChannelCoding& ch, double difference, int lines, bool lower, const float* minSnr);

}  // namespace stream_engine
