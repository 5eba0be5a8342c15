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
    // The band values of the frame the rate control works from. bandEnergy
    // and peLineCount come from the stereo energy step, one entry per window
    // and band in window order (the search then sums each group); bandRatio
    // and bandThreshold are in coded (grouped) band order.
    float bandEnergy[kMaxBands] = {};
    float peLineCount[kMaxBands] = {};
    float bandRatio[kMaxBands] = {};
    float bandThreshold[kMaxBands] = {};
    int32_t pnsBand[kMaxBands] = {};    // the model chose noise substitution
    int32_t msMarker[kMaxBands] = {};   // 0 left/right, 1 mid, 5 side of an M/S band
    int32_t peAudible[kMaxBands] = {};
    float pe = 0.0f;                    // perceptual entropy of the frame being coded
    // The search's caches: the band noise of the last amplification-minus-
    // gain of each band, and each band's fast codebook choice.
    float bandNoise[kMaxBands] = {};
    float cachedBandNoise[kMaxBands] = {};
    double cachedNoisePower[kMaxBands] = {};  // exp of cachedBandNoise
    int32_t cachedGainOffset[kMaxBands] = {};
    uint8_t bandDirty[kMaxBands] = {};
    int32_t bookCacheBits[kMaxBands] = {};
    int32_t bookCacheBook[kMaxBands] = {};
    int32_t bookCacheGain = -32767;
    int32_t searchMode = 0;
    int32_t quantBits = 0;
    int32_t searchIterations = 0;  // of the last search
    int32_t searchBudget = 0;      // the budget the last search ended with
    uint32_t codeWord[kMaxCodes] = {};
    int32_t codeLength[kMaxCodes] = {};
    int32_t codeCount = 0;
};

}  // namespace stream_engine
