// Mid/side coding of a channel pair in the coder: the model's choices become
// the pair's ms_used flags, and the chosen bands are turned into mid and side.
#pragma once
#include "channel_state.h"
#include "element_writer.h"
#include "engine.h"
#include "psy_model.h"

namespace stream_engine {

// ms_used of every coded band (grouped order) from the model's flags, carried
// by the pair's second channel: none when the channels' window sequences
// differ; a short group only when all its windows agree; never a
// noise-substituted band. Sets msMaskPresent and returns the bands chosen.
int stereoDecide(const ChannelCoding& left, const ChannelCoding& right, const PsySlotOutput& flags, PairStereo& st);

// Turns the chosen bands' lines into mid (L + R) / 2 and side (L - R) / 2,
// marks them (msMarker 1 and 5) and gives them the thresholds of the model's
// mid and side channels, with ratios over the coder's mid and side energies
// (the model's left and right outputs give its scale).
void msTransform(ChannelCoding& left, ChannelCoding& right, const PairStereo& st, const PsySlotOutput& leftOut,
                 const PsySlotOutput& rightOut, const PsySlotOutput& mid, const PsySlotOutput& side);

// The stereo energy step, slots in order: each present slot's bandEnergy and
// peLineCount per window and band (window order) from its window-order
// spectrum. A pair's leading slot takes the mid and the partner the side
// energies in the pair's M/S bands, and both get the perceptual
// entropy of those values; the partner then takes the energies of its own
// lines again, keeping the side line counts. out[i] is slot i's model output of the frame.
// pairMs[i] is the coder's mid/side decision of the pair that slot i leads,
// or null when the pair is coded as left and right.
void msBandEnergies(ChannelCoding* const* channels, const float* const* spectra, const PsySlotOutput* const* out,
                    const PairStereo* const* pairMs, const StreamElementRecord* elements, int channelCount);

// Back to left = mid + side, right = mid - side in the pair's M/S bands of
// the (grouped) spectra, after the rate loop.
void msRestore(ChannelCoding& left, ChannelCoding& right, const PairStereo& st);

}  // namespace stream_engine
