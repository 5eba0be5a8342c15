// The SBR and parametric-stereo tools as the input driver and the exports call
// them. Without the SBR library linked, sbr_stubs.cpp supplies inert versions.
#pragma once
#include <cstdint>

#if __has_include("stream_sbr.h")
#include "stream_sbr.h"
#define STREAM_SBR_TOOLS 1
#else
// Placeholder until the SBR tools provide their record.
struct StreamSbrState {
    int32_t headerPending;
};
#endif

#ifndef STREAM_SBR_TOOLS
// Prepares the SBR Huffman tables (once per set-up).
void sbrInitHuffmanPointers();
// One block of a single channel element: `second` and `secondInput` carry the
// right input with parametric stereo. Writes 1024 half-rate samples to
// coreOutput; returns the bits of the element's SBR fill element.
int32_t sbrEncodeFrameSce(StreamSbrState* first, StreamSbrState* second, const float* firstInput,
                          const float* secondInput, float* coreOutput);
// One block of a channel pair element.
int32_t sbrEncodeFrameCpe(StreamSbrState* left, StreamSbrState* right, const float* leftInput,
                          const float* rightInput, float* leftCoreOutput, float* rightCoreOutput);
// The next frame carries an SBR (and parametric-stereo) header.
void sbrResetHeaders(StreamSbrState* sbr);
#endif

// Hands the SBR tools the TalviaIPP complex FFT and checks that a tuning table
// with valid frequency tables exists for the configuration (false: the set-up
// must refuse SBR, the tools would send headers a decoder rejects).
bool streamSbrPrepare(int32_t totalBitRate, int32_t channels, int32_t sbrRate, int32_t psFlag);
