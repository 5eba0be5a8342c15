// Per-channel coding record of one frame: band layout, quantisation,
// scalefactors, codebooks and the code list the spectral writer emits.
#pragma once
#include <cstdint>

namespace stream_engine {

constexpr int kMaxBands = 136;     // 8 windows x 17 bands, grouped
constexpr int kMaxCodes = 5120;

struct TnsWindow {
    int32_t filterCount;     // n_filt, 0 or 1
    int32_t coefResolution;  // 3 or 4 bits
    int32_t order;
    int32_t length;          // bands
    int32_t coefIndex[21];   // 1..order written
    float lpc[21];
    float predictionGain;
};

struct TnsRecord {
    int32_t present;
    int32_t startBand;   // the lowest band a filter covers
    int32_t band380Hz;   // the band whose border is nearest to 380 Hz (long windows)
    TnsWindow window[8];
};

struct ChannelCoding {
    int32_t windowSequence = 0;
    int32_t windowShape = 1;
    int32_t prevWindowShape = 1;
    int32_t groupCount = 1;
    int32_t groupLength[8] = {1};
    int32_t numSwb = 0;          // bands per window of the table
    int32_t maxSfb = 0;          // bands coded per window
    int32_t swbOffset[52] = {};  // of one window
    int32_t bandCount = 0;       // maxSfb x groups
    int32_t bandOffset[kMaxBands + 1] = {};
    int32_t bandWidth[kMaxBands] = {};
    int32_t codedLines = 0;
    int32_t quantBlockCount = 0;
    int32_t globalGain = 0;
    int32_t searchGain = 0;                // the gain the last search ended at
    int32_t scalefactor[kMaxBands] = {};   // amplification during the search, then the stream value
    int32_t codebook[kMaxBands] = {};
    int32_t noiseBand[kMaxBands] = {};
    int32_t noiseEnergy[kMaxBands] = {};
    int32_t bandActive[kMaxBands] = {};
    float bandPeak[kMaxBands] = {};
    float spectrum[1024] = {};             // grouped order for EIGHT_SHORT
    float scaledMagnitude[1024] = {};
    int32_t quantized[1024] = {};          // signed after the search
    int32_t quantizedMagnitude[1024] = {};
    int32_t lineSign[1024] = {};
    TnsRecord tns = {};
    uint32_t codeWord[kMaxCodes] = {};
    int32_t codeLength[kMaxCodes] = {};
    int32_t codeCount = 0;
};

}  // namespace stream_engine
