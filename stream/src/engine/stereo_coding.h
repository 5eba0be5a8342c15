// Mid/side coding of a channel pair in the coder: the model's choices become
// the pair's ms_used flags, and the chosen bands are turned into mid and side.
#pragma once
#include "channel_state.h"
#include "element_writer.h"
#include "psy_model.h"

namespace stream_engine {

// ms_used of every coded band (grouped order) from the model's flags, carried
// by the pair's second channel: none when the channels' window sequences
// differ; a short group only when all its windows agree; never a
// noise-substituted band. Sets msMaskPresent and returns the bands chosen.
int stereoDecide(const ChannelCoding& left, const ChannelCoding& right, const PsySlotOutput& flags, PairStereo& st);

// Turns the chosen bands' lines into mid (L + R) / 2 and side (L - R) / 2 and
// gives them the energies of those lines and the mid and side slots' ratios.
void msTransform(ChannelCoding& left, ChannelCoding& right, const PairStereo& st, const PsySlotOutput& mid,
                 const PsySlotOutput& side, BandPsy& psyLeft, BandPsy& psyRight);

}  // namespace stream_engine
