// Sample-rate converter of the input driver: an overlap-save FFT low-pass stage
// (which doubles the rate for most ratios) followed by a 16-tap polyphase
// interpolator with 128 phases. Serves one channel or two interleaved ones.
#pragma once
#include <cstdint>

struct StreamResampler;

// ratio = output rate / input rate; negative taps or beta select 485 and 10.0.
// *blockSize receives the input values (over all channels) of every call.
// Null when no pass band is left, the channel count is not 1 or 2, or memory runs out.
StreamResampler* resamplerCreate(float ratio, int32_t channels, int32_t taps, float beta, int32_t* blockSize);
// Consumes exactly one block of 16-bit values; *output receives the converter's
// buffer (valid until the next call). Returns the floats written there.
int32_t resamplerProcess(StreamResampler* resampler, const int16_t* input, float** output);
// Floats one call can return at most.
int32_t resamplerOutputCapacity(const StreamResampler* resampler);
void resamplerFree(StreamResampler* resampler);
