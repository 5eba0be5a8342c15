// StreamEncoderState: the one zero-filled record behind every velastream
// handle. The shell owns the settings, counters, buffers and files; the engine
// owns `engine` (engine/engine.h), the SBR tools own `sbr`.
#pragma once
#include <cstdint>
#include <cstdio>

#include "engine/engine.h"
#include "sbr_hooks.h"
#include "wav_reader.h"

struct CAACEncoder;
struct StreamResampler;

constexpr int kStreamFrameLength = 1024;    // core samples per channel and frame
constexpr int kStreamWorkFloats = 16384;    // interleaved floats of one block's frames
constexpr int kStreamCarryFloats = 2048;    // samples carried between calls (resampler only)
constexpr int kStreamMaxInputChannels = 8;

struct StreamEncoderState {
    // Codec library link.
    CAACEncoder* codecEncoder;
    int32_t usesCodecLibrary;

    // Per slot the frame the core codes next (coreInput); the engine keeps
    // the frames before it.
    float coreFrames[kStreamSlots][kStreamFrameLength];
    // One block of input-rate samples per channel for the SBR analysis.
    float sbrInput[kStreamInputSlots][2 * kStreamFrameLength];
    // The half-rate signal the SBR tools hand to the core.
    float sbrCoreOutput[kStreamInputSlots][kStreamFrameLength];

    StreamEngineState engine;
    StreamSbrState sbr[kStreamInputSlots];
    StreamElementRecord elements[kStreamSlots];

    // Per input channel the buffer it is deinterleaved into.
    float* deinterleaveTargets[kStreamMaxInputChannels];

    // Psychoacoustic and tuning settings (presets, tuning records, defaults).
    float maskOffsetLongDb, maskOffsetShortDb;
    float tonalMaskingLongDb, noiseMaskingLongDb, tonalMaskingShortDb, noiseMaskingShortDb;
    float spreadingLongUpper, spreadingLongLower, spreadingShortUpper, spreadingShortLower;
    int32_t athMinOfCurves;
    float athOffsetDb;
    float stereoFactorLong, stereoFactorShort;
    float stereoRatioLong, stereoRatioShort;
    float psyLimitLong, psyLimitShort;
    int32_t psyTuningFlag1, psyTuningFlag2;
    int32_t psyFrequencyLimit[2];  // Hz; a tuning record sets both words
    int32_t psyFrequencySplit;     // Hz
    float psyTuningValue;
    int32_t upperFrequencyLimit;   // Hz
    float sfSmoothingLong, sfSmoothingShort;
    int32_t transientSwitching;
    float transientRatio;
    float peSwitchThreshold;
    int32_t sineShortWindows;
    int32_t peakTracking;          // the positional open's vbrLevel switch
    int32_t tnsEnabled;
    int32_t bandLimitSpectrum;
    int32_t pnsEnabled;
    int32_t complexity;
    int32_t searchPatience1, searchPatience2, searchPatience3;
    int32_t wideSearchMode;
    int32_t jointRateLoop;
    int32_t profileField;          // header profile: 1 (AAC LC) for every job
    int32_t mpeg4Id;

    // Settings and counters.
    int32_t inputMode, outputMode, outputFormat, lfeFlag;
    int32_t inputChannelCount;     // channels of the input samples
    int32_t channelCount;          // channels the core codes (1 with parametric stereo)
    int32_t inputSampleRate, coreSampleRate;
    int32_t bitsPerSample;
    int32_t sbrEnabled, psEnabled;
    int32_t resamplerEnabled;
    int32_t vbrEnabled, vbrExtended;
    int32_t targetBitRate;         // bit/s
    int32_t bandwidth;             // Hz
    int32_t meanBitsPerFrame;
    int32_t reservoirFullness, maxReservoir, reservoirHalf;
    int32_t reservoirOverride, reservoirOverrideBits;
    int32_t monoFlag;              // -1 for a single coded channel: stereo stages skipped
    int32_t firstCall;             // 1 until the priming block has run
    int32_t frameCounter;          // -2 after the set-up, +1 per engine frame
    uint64_t totalBits;            // bits of all access units so far
    int32_t sbrFillBits;           // SBR fill bits of the current frame
    int32_t carryCount;
    float carryBuffer[kStreamCarryFloats];
    int32_t blockSize;             // samples over all channels that one call takes
    int32_t outputLength;          // bytes produced by the last call
    int32_t ended;                 // the stream was flushed: no further block
    int32_t closed;                // the close has run: only the destroy remains
    int32_t reserved[4];           // the positional open's reserved arguments
    int32_t reorderChannels;       // 3 to 8 input channels arrive in WAV speaker order
    int32_t channelMap[kStreamMaxInputChannels];  // input channel -> element slot
    int32_t adifHeaderBytes;       // bytes reserved at the start of an ADIF file

    // Buffers and files.
    uint8_t* inputBuffer;          // blockSize x bitsPerSample / 8 bytes
    uint32_t inputBufferBytes;
    uint8_t* outputBuffer;         // channelCount x 6144 + 100 bytes
    uint32_t outputBufferBytes;
    StreamBitBuffer* frameBits;    // one access unit, refilled every frame
    FILE* inputFile;
    FILE* outputFile;
    int32_t outputWriteFailed;     // a write to outputFile fell short: the close reports it
    WavInputInfo wavInfo;
    StreamResampler* resampler;
    float workArray[kStreamWorkFloats];
    char codecErrorText[64];
};

inline float* coreInput(StreamEncoderState* s, int slot) { return s->coreFrames[slot]; }

// A zero-filled, 32-byte aligned record, or null.
StreamEncoderState* streamStateAllocate();
void streamStateFree(StreamEncoderState* state);
