// The SBR and parametric-stereo tools as the input driver and the exports call
// them.
#pragma once
#include <cstdint>

#include "stream_sbr.h"

// Hands the SBR tools the TalviaIPP complex FFT and checks that a tuning table
// with valid frequency tables exists for the configuration (false: the set-up
// must refuse SBR, the tools would send headers a decoder rejects).
bool streamSbrPrepare(int32_t totalBitRate, int32_t channels, int32_t sbrRate, int32_t psFlag);
