/*
 * Creates, releases and presets the record that holds a whole encoder stream. Allocation
 * zero-fills it, and the defaults then overwrite only the settings that need another value, so
 * they rely on that fill.
 */
#include <cstdlib>
#include <cstring>

#include "open.h"
#include "state.h"
#include "os/memory.h"

StreamEncoderState* streamStateAllocate() {
    constexpr size_t size = (sizeof(StreamEncoderState) + 31) / 32 * 32;
    void* memory = os::aligned_allocate(32, size);
    if (!memory) return nullptr;
    // No constructor runs: these zero bytes are the initial state, giving null pointers, closed
    // files and cleared counters.
    std::memset(memory, 0, size);
    return static_cast<StreamEncoderState*>(memory);
}

// Frees only the record itself; buffers, files and the resampler it points to must be released
// before, as streamClose does.
void streamStateFree(StreamEncoderState* state) { os::aligned_free(state); }

void streamSetDefaults(StreamEncoderState* s) {
    s->bitsPerSample = 16;
    s->outputFormat = 2;
    s->targetBitRate = 128000;
    s->profileField = 1;
    s->mpeg4Id = 1;
    s->complexity = 9;
    s->searchPatience1 = 8;
    s->searchPatience2 = 10;
    s->searchPatience3 = 16;
    s->tnsEnabled = 1;
    s->bandLimitSpectrum = 1;
    // Takes effect only when reservoirOverride is set; otherwise streamSetup derives the reservoir
    // from the bit rate.
    s->reservoirOverrideBits = 65536;
    s->maskOffsetLongDb = 0.4f;
    s->maskOffsetShortDb = 0.4f;
    s->tonalMaskingLongDb = 18.0f;
    s->noiseMaskingLongDb = 6.0f;
    s->tonalMaskingShortDb = 18.0f;
    s->noiseMaskingShortDb = 6.0f;
    s->spreadingLongUpper = 3.0f;
    s->spreadingLongLower = 1.5f;
    s->spreadingShortUpper = 2.0f;
    s->spreadingShortLower = 1.5f;
    s->stereoFactorLong = 5.0f;
    s->stereoFactorShort = 5.0f;
    s->stereoRatioLong = 1.5848932f;   // 10^0.2
    s->stereoRatioShort = 1.5848932f;
    s->psyFrequencyLimit[0] = s->psyFrequencyLimit[1] = 22050;
    s->psyFrequencySplit = 4750;
    s->psyTuningValue = 2.0f;
    s->upperFrequencyLimit = 18000;
    s->transientRatio = 0.1f;
    s->peSwitchThreshold = 128.0f;
    // Identity mapping; streamSetup replaces it when WAV speaker order has to be rearranged.
    for (int i = 0; i < kStreamMaxInputChannels; ++i) s->channelMap[i] = i;
    engineSetDefaults(s);
}
