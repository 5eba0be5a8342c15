// SBR and parametric-stereo tools of the stream encoder's own engine: one
// StreamSbrState per channel slot, set up and driven by the engine only.
#pragma once
#include <cstdint>

#include "stream_sbr_state.h"

// The signal-processing primitives the QMF banks run on: the complex FFT
// (unscaled inverse A[k] = sum a[n] e^(+i 2 pi n k / N), split re/im arrays)
// and the vector operations of the platform library.
struct StreamSbrPlatform {
    void* (*fftCreate)(int points);
    void (*fftInverse)(void* plan, const float* re, const float* im, float* outRe, float* outIm);
    void (*fftDestroy)(void* plan);
    void (*move)(const float* src, float* dst, int len);
    void (*flip)(const float* src, float* dst, int len);
    void (*mul)(const float* a, const float* b, float* dst, int len);
    void (*mulInPlace)(const float* src, float* srcDst, int len);
    void (*addInPlace)(const float* src, float* srcDst, int len);
    void (*copy)(const float* src, float* dst, int len);
    void (*zero)(float* dst, int len);
};
// Replaces the primitives of banks created from now on (null: the built-in ones).
void sbrSetPlatform(const StreamSbrPlatform* platform);

// Where the set-up's informational lines go (null: standard error).
void sbrSetLog(void (*log)(const char* line));

// MSB-first bit sink of the fill writers.
struct StreamSbrBitSink {
    void* context;
    void (*put)(void* context, uint32_t value, int bits);
};

// Largest payload of one fill element with its escape count, in bytes.
constexpr int sbrMaxFillPayloadBytes = 269;

// True when a tuning table exists for (channels, SBR rate) and its row for
// the bit rate gives frequency tables a decoder accepts. Callers refuse SBR
// for other configurations before sbrEncoderInit.
bool sbrConfigurationSupported(int32_t totalBitRate, int32_t channels, int32_t sbrRate, int32_t psFlag);

// Set-up of one slot; returns false (state left empty) for a configuration
// sbrConfigurationSupported refuses or when memory runs out.
bool sbrEncoderInit(int32_t totalBitRate, int32_t channels, StreamSbrState* state, int32_t* bandwidth,
                    float* coreTuning, int32_t sbrRate, int32_t notVbr, int32_t psFlag,
                    int32_t externalDownsampling, int32_t vbrFlag);
// 2048 input samples per channel in, 1024 core samples out; returns the bits
// of the element's SBR fill element.
int32_t sbrEncodeFrameSce(StreamSbrState* state, StreamSbrState* next, const float* left, const float* right,
                          float* coreOut);
int32_t sbrEncodeFrameCpe(StreamSbrState* left, StreamSbrState* right, const float* leftIn,
                          const float* rightIn, float* coreOutLeft, float* coreOutRight);
// True between a successful sbrEncoderInit and sbrEncoderFree.
bool sbrActive(const StreamSbrState* state);
// Bits of the fill element sized by the last frame driver (0 for an empty state).
int32_t sbrFillBits(const StreamSbrState* state);
// Writes the fill element sized by the last frame driver; returns its bits.
int32_t sbrWriteFillSce(StreamSbrState* state, StreamSbrBitSink* sink);
int32_t sbrWriteFillCpe(StreamSbrState* left, StreamSbrState* right, StreamSbrBitSink* sink);
// The next frame carries the SBR (and PS) header and codes no time deltas.
void sbrResetHeaders(StreamSbrState* state);
// The noise codebooks are constants; kept so the stream set-up keeps its order.
void sbrInitHuffmanPointers();
// Releases what sbrEncoderInit allocated; an empty state is ignored.
void sbrEncoderFree(StreamSbrState* state);
