// veladec's own setting, not part of the decoder's interface (nothing
// exports it): six-channel output converted straight into the order of a
// WAV file's speaker mask, so that the writer copies frames as they are.
#pragma once
#include "aacdlib.h"

// Output position i of six channels takes the stream's position
// aacdlib_wav_from_aac[i]: C L R Ls Rs LFE becomes L R C LFE Ls Rs.
inline constexpr unsigned char aacdlib_wav_from_aac[6] = {1, 2, 0, 5, 3, 4};

// On: every later frame of six channels (not down-matrixed) comes out in
// WAV order; off, the default, keeps the stream's order.
void aacdlib_wav_order_set(aacdlib_decoder* decoder, bool on);
