// What the rate loop sees of the psychoacoustic model: per coded band the
// energy of the coder's lines and the noise power the band may carry.
#pragma once
#include <cstdint>

#include "channel_state.h"
#include "psy_state.h"

namespace stream_engine {

struct BandPsy {
    float energy[kMaxBands];
    float threshold[kMaxBands];  // allowed noise power of the whole band
};

// Threshold-to-energy ratio of coded band b (grouped order for EIGHT_SHORT)
// from the model's outputs of the frame.
float modelBandRatio(const ChannelCoding& ch, const PsySlotOutput& out, int b);

// Energies from the channel's (grouped) spectrum; each band's allowed noise
// is its energy times the model's ratio, never below a thousandth of it.
void bandPsyFromModel(const ChannelCoding& ch, const PsySlotOutput& out, BandPsy& psy);

// The same for one band, from a given energy.
float allowedNoise(float energy, float ratio);

// Perceptual entropy of the bands.
double bandPe(const ChannelCoding& ch, const BandPsy& psy);

}  // namespace stream_engine
