// Polyphase synthesis filter bank shared by all layers.
#pragma once
#include "state.h"

// Turns `count` slots of 32 subband samples into 32 PCM samples each, written
// at out[(slot * 32 + j) * stride].
void synthesize(synthesis_history& h, const float (*slots)[32], unsigned count, float* out, unsigned stride);
