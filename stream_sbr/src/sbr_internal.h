// Private layout of one SBR channel slot and the operations of its stages.
#pragma once
#include <cstdint>

#include "stream_sbr.h"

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
constexpr int kMaxPatches = 6;
struct SbrPatch {
    int numBands, sourceStart, sourceStop, guardStart, targetOffset, targetStart;
};
struct SbrBandTables {
    int k0, k2;
    int master[65];
    int numMaster;
    int high[65];
    int numHigh;
    int low[65];
    int numLow;
    int noise[65];
    int numNoise;
    int lsb, usb;
    SbrPatch patches[kMaxPatches];
    int numPatches;
    int sourceOf[64];  // QMF band each band is patched from, -1 for none
};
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
bool sbrBuildPatches(SbrBandTables* t, int32_t sbrRate);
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
constexpr int kQmfBufferFloats = 64 * 32 * 2;
inline int qmfIndex(int band, int slot) { return 64 * band + 2 * slot; }

// ---------------------------------------------------------------- grid
enum { FIXFIX = 0, FIXVAR = 1, VARFIX = 2, VARVAR = 3 };
struct SbrBorderList {
    int value[11];
    int res[11];
    int count;
};
struct SbrFrameInfo {
    int numEnv, numNoise, tranEnv;
    int borders[6];
    int noiseBorders[3];
    int freqRes[5];
};
struct SbrGrid {
    int frameClass;
    int numEnv;  // FIXFIX
    int absBorder, n, rel[3], pointer;  // FIXVAR, VARFIX
    int aL, aR, nL, nR, relL[3], relR[3];  // VARVAR
    int freqRes[5];
    int numRes;
};
struct SbrGridState {
    int prevFrameClass, spreadFlag;
    SbrBorderList list, carried;
    int carriedTranIndex, carriedFillCount;
    SbrGrid grid;
    SbrFrameInfo info;
};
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

struct StreamPsState {
    int iidMode, iccMode, enableIid, enableIcc, prevEnableIid, prevEnableIcc;
    int headerFlag, frameCounter;
    int bands34, numHybrid, numBins, numParBands;
    const int* binBorders;
    const int* binMap;
    int eNew, eW, eP;
    float iid[2][34], icc[2][34];
    int iidIndex[2][34], iccIndex[2][34];
    int iidCode[2][34], iccCode[2][34];
    int iidDt[2], iccDt[2];
    int prevIid[34], prevIcc[34];
    int fillBits, countField, escCount, bits, skipEnvelopes;
    PsHybrid* hybridLeft;
    PsHybrid* hybridRight;
    float* matrices;  // left, right, left prev, right prev, downmix: 32 rows of 64 floats each
};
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
struct SbrInvfRecord {
    float prevOrig, origMean, prevSrc, srcMean, origSmooth, srcSmooth, energy;
    int prevRegionSbr, prevRegionOrig;
};
struct SbrTonality {
    float quota[4][64];
    float energy[4];
    int tranNextFrame, prevTranFlag;
    SbrInvfRecord invf[10];
    int mode[10], prevMode[10];
    float noiseHistory[4][10];
    float noiseFloat[2][10];
    int noiseCoded[2][10];
    // missing harmonics
    const float* thr;
    float diff[4][64], flatIn[4][64], flatSrc[4][64];
    float guideDiff[4][64], guideIn[4][64];
    int guideDetected[4][64];
    int detection[4][64];
    int prevFlags[64];
    int flags[64];
    int compensation[64];
    int addHarmonicFlag;
    int prevTransientFrame, prevTranPosMh, prevTranFlagMh;
};
void sbrTonalityCorrectionInit(SbrTonality* t, const float* thresholds);
void sbrTonalityQuotas(SbrTonality* t, const float* qmf, int usb);
void sbrTonalityCorrection(SbrTonality* t, const SbrBandTables& bands, const SbrFrameInfo& info, int tranPos,
                           int tranFlag);

// ---------------------------------------------------------------- channel
struct SbrTransient {
    float thr[64];
    float cand[96];
    float threshold, factor;
    float splitThreshold, prevLowEnergy;
    float levelChange;
    int pos, flag;
};

struct SbrCoding {
    int envValues[5][64];  // at the frame's amplitude resolution
    int env30[5][64], env15[5][64];
    int envDt[5], noiseDt[2];
    int prevEnv[64];
    int prevEnvRes, prevNumEnv, prevCoupling;
    int prevNoise[10], prevNumNoise;
    int prevAmpRes;
    int envBits, noiseBits;
};

struct SbrChannel {
    float history[7321];
    int analysisOffset;
    float* sbrBuffer;    // SBR analysis (or the PS downmix)
    float* coreBuffer;   // core analysis
    float* psBuffers;    // left, right, left prev, right prev (PS only)
    QmfBank64* sbrBank;
    QmfBank64* coreBank;
    QmfBank32* synthBank;
    StreamPsState* ps;
    SbrGridState grid;
    // settings
    int startFreq, stopFreq, headerAmpRes, freqScale, alterScale, noiseBands;
    int couplingSwitch;
    float couplingThreshold;
    int psFlag, externalDownsampling;
    int32_t sbrRate;
    // header control
    int headerCounter, headerPeriod, ampRes, frameCounter;
    SbrBandTables bands;
    // energy rows: 32 rows of 64 floats, halves swapped by reference
    float* energyStore;
    float* rows[32];
    SbrTransient transient;
    SbrTonality tonality;
    SbrCoding coding;
    int channelIndex, coupling;
    // fill element sizing
    int countNibble, escCount, padBits, totalBits;
    int headerThisFrame;
};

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
