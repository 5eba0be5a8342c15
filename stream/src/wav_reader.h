// The WAV input reader: walks the RIFF chunks to the format and the data.
#pragma once
#include <cstdint>
#include <cstdio>

struct WavInputInfo {
    int32_t sampleRate;
    int32_t frameCount;      // sample frames in the data chunk
    int32_t channels;
    int32_t bitsPerSample;
    int32_t blockAlign;
    uint64_t bytesLeft;      // of the data chunk, not yet read
};

// The stream positioned at the first sample, or null when the file cannot be
// opened or holds nothing this reader converts (integer PCM of 8, 16, 24 or 32
// bits, plain or WAVE_FORMAT_EXTENSIBLE, 1 to 8 channels); a refusal is
// explained on standard error.
FILE* wavReadHeader(const char* path, WavInputInfo* info);
// True, with an "ERROR[-1]" line on standard error, when outputPath names the
// WAV file inputPath itself: creating the output would empty the input before
// a sample is read. Checked before the output is created.
bool wavOutputIsTheInput(const char* inputPath, const char* outputPath);
// The output file, created; null, with an "ERROR[-1]" line on standard error,
// when it cannot be created or names the WAV input (inputPath is null when the
// input comes from memory).
FILE* createOutputFile(const char* inputPath, const char* outputPath);
// The byte that fills silence in samples of this size: 8-bit WAV samples are
// unsigned, centred on 0x80, so a zero byte there is full-scale negative.
inline uint8_t wavSilenceByte(int32_t bitsPerSample) { return bitsPerSample == 8 ? 0x80 : 0x00; }
// Reads up to `samples` samples (over all channels) of the data chunk into
// buffer; the rest of the byte range is silence. Returns the number of samples read.
int32_t wavReadSamples(FILE* stream, uint8_t* buffer, int32_t samples, WavInputInfo* info);
