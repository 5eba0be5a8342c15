// Inert SBR tools, built only while the SBR library is not part of the build.
#include <cstring>

#include "sbr_hooks.h"

void sbrInitHuffmanPointers() {}

int32_t sbrEncodeFrameSce(StreamSbrState*, StreamSbrState*, const float*, const float*, float* coreOutput) {
    std::memset(coreOutput, 0, sizeof(float) * 1024);
    return 0;
}

int32_t sbrEncodeFrameCpe(StreamSbrState*, StreamSbrState*, const float*, const float*, float* leftCoreOutput,
                          float* rightCoreOutput) {
    std::memset(leftCoreOutput, 0, sizeof(float) * 1024);
    std::memset(rightCoreOutput, 0, sizeof(float) * 1024);
    return 0;
}

void sbrResetHeaders(StreamSbrState* sbr) { sbr->headerPending = 1; }

bool streamSbrPrepare(int32_t, int32_t, int32_t, int32_t) { return true; }
