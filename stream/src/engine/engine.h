// Entry points of the own AAC LC engine, as the shell (opens, set-up, input
// driver, close) calls them, and the engine's records inside StreamEncoderState.
#pragma once
#include <cstdint>

struct StreamEncoderState;
struct StreamBitBuffer;

constexpr int kStreamSlots = 16;       // channel slots; a pair's mid/side take slot + channelCount
constexpr int kStreamInputSlots = 8;   // slots with their own input, SBR and TNS records

// One channel slot's element in the access unit (rebuilt before every frame).
struct StreamElementRecord {
    int32_t present;       // the slot takes part in the frame
    int32_t instanceTag;   // element_instance_tag (a pair's, in its leading slot)
    int32_t isPair;
    int32_t isLfe;
    int32_t commonWindow;  // set by the stereo stage; 0 after the layout
    int32_t isLeading;     // the first slot of a pair, which writes it
    int32_t partner;       // the other slot of the pair
    int32_t stereoWord;
    int32_t msMaskPresent;  // 0, 1 or 2 as in channel_pair_element
    int32_t msUsed[128];    // per window group maxSfb flags, group after group
    // Further words of the stereo stage belong here (engine-owned).
};

// The engine's region of the state: the frame pipeline with its filter bank,
// model, coder records and histories, made by engineInit and released by
// engineFree; the shell only zero-fills it.
namespace stream_engine {
class Engine;
}
struct StreamEngineState {
    stream_engine::Engine* engine;  // the frame pipeline, made by engineInit
};

// The engine's constants among the state defaults (written after the shell's).
void engineSetDefaults(StreamEncoderState* state);
// Once per stream, after rates, channel counts and flags are final; nonzero
// when memory runs out (the set-up then fails).
int32_t engineInit(StreamEncoderState* state);
// The psychoacoustic and TNS constants that depend on coreSampleRate.
void engineSetRateConstants(StreamEncoderState* state);
// Fills the element records of the first channelCount slots.
void channelElementLayout(StreamElementRecord* elements, int32_t channelCount, int32_t lfeFlag);
// One frame: without a bit buffer it only primes; returns 0.
int32_t engineEncodeFrame(StreamEncoderState* state, StreamBitBuffer* bits);
// Releases what engineInit allocated (also after a failed engineInit).
void engineFree(StreamEncoderState* state);
