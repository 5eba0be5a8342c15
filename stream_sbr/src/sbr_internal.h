// Private layout of one SBR channel slot and the operations of its stages.
#pragma once
#include <cstdint>

#include "stream_sbr.h"

using SbrChannel = StreamSbrState;
// The PS tools of a slot, or null where the slot runs without them.
inline StreamPsState* sbrPs(StreamSbrState* c) { return c->psFlag ? &c->ps : nullptr; }
inline const StreamPsState* sbrPs(const StreamSbrState* c) { return c->psFlag ? &c->ps : nullptr; }

// ---------------------------------------------------------------- helpers
float sbrFastLn(float x);
inline float sbrLog2(float x) { return sbrFastLn(x) * 1.442695f; }
int sbrCeilLog2(int x);
int sbrNint(double x);

// ---------------------------------------------------------------- tuning
struct StreamSbrTuningRow {
    int32_t bitRate;
    int32_t startFreq, stopFreq, ampRes;
    float coreTuning;
    int32_t coupling, freqScale, alterScale, psMode;
    float transientThreshold, splitFactor;
    const float* harmonicThresholds;  // eight values
};
// Table of (channels, SBR rate); null when none exists.
const StreamSbrTuningRow* sbrTuningTable(int32_t channels, int32_t sbrRate, int* rows);
// Row index by the selection rule, clamped to the table; -1 without a table.
int sbrTuningRowIndex(int32_t channels, int32_t totalBitRate, int32_t sbrRate);

// ---------------------------------------------------------------- band tables
int sbrSampleRateIndex(int32_t rate);
int sbrStartChannel(int32_t sbrRate, int startCode);
int sbrStopChannel(int32_t sbrRate, int stopCode, int k0);
void sbrStartStopChannels(int32_t sbrRate, int startCode, int stopCode, int* k0, int* k2);
// Returns false when no band layout exists (zero-width bands, k2 <= k0).
bool sbrMasterTable(int* table, int* numMaster, int k0, int k2, int freqScale, int alterScale);
void sbrHighResTable(int* table, int* numHigh, const int* master, int numMaster, int crossoverBand);
void sbrLowResTable(int* table, int* numLow, const int* high, int numHigh);
int sbrNoiseBandCount(int noiseBands, int lsb, int usb);
void sbrNoiseBandTable(int* table, int numNoise, const int* low, int numLow);
// Returns false when more than six patches would be needed.
bool sbrBuildPatches(SbrBandTables* t, int32_t sbrRate, int transpositionMode, int highBandStartSb);
// Builds everything from the header codes; false when the tables break the
// limits a decoder enforces (so the header must not be sent).
bool sbrBuildBandTables(SbrBandTables* t, int32_t sbrRate, int startCode, int stopCode, int freqScale,
                        int alterScale, int noiseBands);

// ---------------------------------------------------------------- QMF
struct QmfBank64;
struct QmfBank32;
QmfBank64* qmfBank64Create();
void qmfBank64Free(QmfBank64* bank);
// 2048 samples in, 64 bands x 32 slots out (band-major re, im pairs).
void qmfBank64Analyse(QmfBank64* bank, const float* input, float* output);
QmfBank32* qmfBank32Create();
void qmfBank32Free(QmfBank32* bank);
// Bands 0..31 of the buffer in, 1024 samples out.
void qmfBank32Synthesise(QmfBank32* bank, const float* input, float* output);
inline int qmfIndex(int band, int slot) { return 64 * band + 2 * slot; }

// ---------------------------------------------------------------- grid
void sbrBuildFrameGrid(SbrGridState* g, int tranPos, int tranFlag, float levelChange);
void gridToFrameInfo(const SbrGrid& grid, SbrFrameInfo* info);
int sbrGridBitCount(const SbrGrid& grid);

// ---------------------------------------------------------------- PS
struct PsHybrid;
PsHybrid* psHybridCreate();
void psHybridFree(PsHybrid* bank);
// Hybrid matrix rows of 32 complex slots (64 floats) each.
void psHybridAnalyse(PsHybrid* bank, const float* qmf, float* hybrid, int bands34);
void psHybridSynthesise(const float* hybrid, float* qmf, int bands34);

bool psEncoderInit(StreamPsState* ps, int psMode);
void psEncoderFree(StreamPsState* ps);
int psEnvelopeCount(const float* left, const float* right);
void psExtractParameters(StreamPsState* ps, const float* left, const float* right, const float* leftPrev,
                         const float* rightPrev);
void psDownmix(StreamPsState* ps, const float* left, const float* right, const float* leftPrev,
               const float* rightPrev, float* out);
int psBitCount(StreamPsState* ps);
void psWriteData(StreamPsState* ps, StreamSbrBitSink* sink);
// Gain that keeps the downmix power at the channels' mean and at most doubles.
inline float psDownmixGain(float lr, float li, float rr, float ri) {
    const float p = 0.5f * (lr * lr + li * li + rr * rr + ri * ri) + 1.1754944e-38f;
    const float s = p + (lr * rr + li * ri);
    return p > 8.0f * s ? 2.0f : __builtin_sqrtf(p / (2.0f * s));
}
int psSplitCount(int band, int bands34);

// ---------------------------------------------------------------- tonality
void sbrTonalityCorrectionInit(SbrTonality* t, const float* thresholds);
void sbrTonalityQuotas(SbrTonality* t, const float* qmf, int usb);
void sbrTonalityCorrection(SbrTonality* t, const SbrBandTables& bands, const SbrFrameInfo& info, int tranPos,
                           int tranFlag);

// ---------------------------------------------------------------- channel

float* sbrRow(SbrChannel* c, int r);
void sbrAnalyseSce(SbrChannel* c, SbrChannel* next, const float* left, const float* right);
void sbrAnalyseCpe(SbrChannel* l, SbrChannel* r, const float* left, const float* right);
void sbrEnergyRows(SbrChannel* c);
void sbrTransientDetect(SbrChannel* c);
void sbrFrameSplitDetect(SbrChannel* c);
void sbrSwapRows(SbrChannel* c);

// ---------------------------------------------------------------- writer
int sbrHeaderBitCount(const SbrChannel* c);
int sbrEnvelopeBitEstimate(SbrChannel* c, int firstRefDiffers);
int sbrNoiseBitEstimate(SbrChannel* c);
int sbrSceBitCount(SbrChannel* c);
int sbrCpeBitCount(SbrChannel* l, SbrChannel* r);
void sbrWriteHeader(StreamSbrBitSink* s, const SbrChannel* c);
void sbrWriteSceData(StreamSbrBitSink* s, SbrChannel* c);
void sbrWriteCpeData(StreamSbrBitSink* s, SbrChannel* l, SbrChannel* r);
void sbrSizeFill(SbrChannel* c, int payloadBits);
// Sizes an element's fill element (r null for a single channel element); a
// payload past the escape count's reach is reduced until it fits.
void sbrSizeElement(SbrChannel* l, SbrChannel* r);
bool sbrFillFits(const SbrChannel* c);

inline void sinkPut(StreamSbrBitSink* s, uint32_t v, int bits) {
    if (bits > 0) s->put(s->context, v, bits);
}
