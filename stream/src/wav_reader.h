// The WAV input reader: the canonical 44-byte header read at fixed positions.
#pragma once
#include <cstdint>
#include <cstdio>

struct WavInputInfo {
    int32_t sampleRate;
    int32_t frameCount;      // sample frames in the data chunk
    int32_t channels;
    int32_t bitsPerSample;
    int32_t blockAlign;
};

// The stream positioned at the first sample, or null when the file cannot be
// opened or its header is not one this reader converts.
FILE* wavReadHeader(const char* path, WavInputInfo* info);
// Reads up to `samples` samples (over all channels) into buffer; the rest of the
// byte range is zeroed. Returns the number of samples read.
int32_t wavReadSamples(FILE* stream, uint8_t* buffer, int32_t samples, const WavInputInfo* info);
