// Polyphase synthesis filter bank shared by all layers.
#pragma once
#include "state.h"

// Turns `count` slots of 32 subband samples into 32 PCM samples each, written
// at out[(slot * 32 + j) * stride].
void synthesize(synthesis_history& h, const float (*slots)[32], unsigned count, float* out, unsigned stride);

// Both channels' runs of n samples (a multiple of four) into one interleaved
// run: cheaper than storing every other sample from the filter bank.
void interleave_pair(const float* left, const float* right, float* out, unsigned n);

// One frame of Layer I or II: `count` (at most 36) slots of each of
// `channels` channels (`right` unused for one) into interleaved output.
void synthesize_frame(synthesis_history* histories, const float (*left)[32], const float (*right)[32],
                      unsigned count, unsigned channels, float* out);
