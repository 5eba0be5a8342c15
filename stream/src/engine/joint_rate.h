// The joint rate control: the bands of all channels of a frame start where
// their quantisation noise meets the masking threshold, and one band at a
// time is then made coarser where that is least audible, or finer where the
// noise is most audible, until the bits the perceptual entropy stands for
// match the frame's budget. Each channel then searches only its global gain.
#pragma once
#include "channel_state.h"
#include "quantiser.h"
#include "rate_control.h"

namespace stream_engine {

constexpr int kJointSlots = 8;

// The allocation's work arrays, per channel slot and coded band.
struct JointWork {
    float threshold[kJointSlots][kMaxBands];
    float ratio[kJointSlots][kMaxBands];
    float noisePower[kJointSlots][kMaxBands];
    float nmr[kJointSlots][kMaxBands];
    float noiseRatio[kJointSlots][kMaxBands];
    float bandPe[kJointSlots][kMaxBands];
    int32_t amplification[kJointSlots][kMaxBands];
    float channelPe[kJointSlots];
    float lineCount[kJointSlots][kMaxBands];
    int32_t lowerBound[kJointSlots][kMaxBands], upperBound[kJointSlots][kMaxBands];
};

// Per band weights of the threshold in quiet (at most 1, smaller where the
// threshold in quiet is high), long and short windows.
struct QuietWeights {
    float longWeight[52];
    float shortWeight[16];
};

// The frame's channels (slot order, rs.channelCount of them, at most 8);
// tnsGainDb per slot; frameBudget the bits beyond the frame's mean.
void rateLoopJoint(RateState& rs, JointWork& work, ChannelCoding* const* channels, const TnsRelief* tns,
                   const float* const* tnsGainDb, const QuietWeights& quiet, int frameBudget, const float* minSnr);
// The allocation alone (after the preparation and the frame bit budget).
void jointScalefactorAllocation(RateState& rs, JointWork& work, ChannelCoding* const* channels,
                                const float* const* tnsGainDb, const QuietWeights& quiet);
// Binary search of the channel's global gain to the budget (steps 64..1);
// returns the bits of the last evaluation. memo, when given, records its
// quantisations.
int searchGainJoint(ChannelCoding& ch, int budget, bool pnsEnabled, QuantMemo* memo = nullptr);

}  // namespace stream_engine
