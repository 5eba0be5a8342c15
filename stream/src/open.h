// The two engines' opens and calls, as the exports dispatch to them.
#pragma once
#include <cstdint>

#include "state.h"
#include "velastream.h"

// Which open the settings came through: the positional open differs in a few steps.
enum class StreamOpenKind { extended, positional };

struct StreamOpenRequest {
    StreamSettings* settings;      // the caller's record (the extended open may write `profile`)
    StreamOpenKind kind;
    int32_t reserved[4];
};

// Stereo 44.1 kHz jobs with profile 4, 5 or 6 go to the codec library; every
// other job, 32 and 48 kHz included (the codec library codes 44.1 kHz only),
// runs the own engine.
bool streamUsesCodecLibrary(const StreamSettings& settings);

// Codec library path.
StreamEncoderState* codecPathOpen(const StreamOpenRequest& request);
int32_t codecPathEncode(StreamEncoderState* state, const int16_t* pcm, uint8_t* out, int32_t sampleCount,
                        int32_t* outBytes);
int32_t codecPathClose(StreamEncoderState* state);
// The bit rate (bit/s) of a quality preset on the codec library path, 0 for the library's default.
uint32_t codecPresetBitRate(int32_t rateMode, int32_t profile);

// Own engine.
StreamEncoderState* ownEngineOpen(const StreamOpenRequest& request);
int32_t ownEngineEncode(StreamEncoderState* state, const int16_t* pcm, uint8_t* out, int32_t sampleCount,
                        int32_t* outBytes);

// The state's defaults, set-up, input driver and close.
void streamSetDefaults(StreamEncoderState* state);
int32_t streamSetup(StreamEncoderState* state, const char* inputPath, const char* outputPath);
int32_t streamEncodeInput(StreamEncoderState* state, int32_t count);
int32_t streamClose(StreamEncoderState* state);
