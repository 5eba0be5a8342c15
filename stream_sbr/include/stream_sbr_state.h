// The records of the stream encoder's SBR tools, which the engine keeps one
// per channel slot inside its state.
#pragma once
#include <cstdint>

struct QmfBank64;
struct QmfBank32;
struct PsHybrid;

// QMF sample buffer: 64 bands x 32 slots of complex samples, band-major.
constexpr int kQmfBufferFloats = 64 * 32 * 2;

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

struct SbrInvfRecord {
    float prevOrig, origMean, prevSrc, srcMean, origSmooth, srcSmooth, energy;
    int prevRegionSbr, prevRegionOrig;
};
struct SbrTonality {
    float quota[4][64];
    float energy[4];
    float channelEnergy[4][64];  // the energy behind each quota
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
    // Per estimate and band: the strongest channel and its energy, and
    // whether every source channel of the band is silent.
    float peakEnergy[4][64];
    int peakChannel[4][64];
    int silentPatch[4][64];
    int prevFlags[64];
    int flags[64];
    int compensation[64];
    int addHarmonicFlag;
    int prevTransientFrame, prevTranPosMh, prevTranFlagMh;
};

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

// One channel slot's SBR record: one flat record inside the encoder state,
// zero-filled with it and cleared by the set-up; only the filter banks, the
// energy rows and the PS tools' buffers are allocated.
struct StreamSbrState {
    float history[7321];
    int analysisOffset;
    float sbrBuffer[kQmfBufferFloats];     // SBR analysis (or the PS downmix)
    float coreBuffer[kQmfBufferFloats];    // core analysis
    float psBuffers[4 * kQmfBufferFloats]; // left, right, left prev, right prev (PS only)
    QmfBank64* sbrBank;
    QmfBank64* coreBank;
    QmfBank32* synthBank;
    StreamPsState ps;    // first slot of a mono element with PS only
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
