// The engine's psychoacoustic model: its settings, the tables built once per
// encoder, the per-slot histories and the hand-off records the coder reads one
// frame after the analysis.
#pragma once
#include <cstdint>

#include "block_switching.h"
#include "engine.h"

struct IppsFFTSpec_R_32f;
struct IppsMDCTFwdSpec_32f;

namespace stream_engine {

constexpr int kPsyMaxBands = 64;
// A pair's mid and side signals take the slots of its channels plus the
// channel count, so eight channels need sixteen slots.
constexpr int kPsySlots = 16;
// Nonzero sample magnitudes of a block whose long transform the coder may
// take, doubled, from the model's.
constexpr float kPsyScalableLow = 0x1p-48f, kPsyScalableHigh = 0x1p60f;

// Settings the model reads, with the engine's defaults.
struct PsySettings {
    float spreadingLongUpper = 3.0f, spreadingLongLower = 1.5f;
    float spreadingShortUpper = 2.0f, spreadingShortLower = 1.5f;
    float tonalMaskingLongDb = 18.0f, noiseMaskingLongDb = 6.0f;
    float tonalMaskingShortDb = 18.0f, noiseMaskingShortDb = 6.0f;
    int32_t upperFrequencyLimit = 18000;
    int32_t psyFrequencySplit = 4750;
    int32_t psyFrequencyLimit[2] = {22050, 22050};  // long, short
    int32_t athMinOfCurves = 0;
    float athOffsetDb = 0.0f;
    int32_t barkAsinh = 1;
    int32_t bandwidth = 16000;        // Hz
    int32_t targetBitRate = 128000;   // bit/s of the stream
    int32_t pnsEnabled = 0;
    int32_t vbrEnabled = 0;
    int32_t sineShortWindows = 0;
    float specScaleLong = 0.0032976398f, specScaleShort = 0.031817019f;
    float chaosMinLong = 0.05f, chaosMaxLong = 1.0f, chaosMinShort = 0.05f, chaosMaxShort = 1.0f;
    float chaosSmoothLong = 0.1f, chaosSmoothShort = 0.55f;
    float stereoRatioLong = 1.5848932f, stereoRatioShort = 1.5848932f;
    int32_t psyTuningFlag2 = 0;
    float stereoFactorLong = 5.0f, stereoFactorShort = 5.0f;
    int32_t msOff = 0;
    float maskFactorLong = 0.91201084f, maskFactorShort = 0.91201084f;  // 10^-0.04
    float psyLimitLong = 0.0f, psyLimitShort = 0.0f;
    int32_t psyTuningFlag1 = 0;
    int32_t vbrExtended = 0;
    float psyTuningValue = 2.0f;
    int32_t peakTracking = 0;  // lets vbrLevel follow the input's peaks
    int32_t transientSwitching = 0;  // 1: the transient detector decides the block wishes
    float peSwitchThreshold = 128.0f;  // entropy change that asks for short windows
};

struct PsyLongConfig {
    float invWidth[kPsyMaxBands], bark[kPsyMaxBands], minSnr[kPsyMaxBands], bandQuiet[kPsyMaxBands];
    float lineQuiet[1024];
    float spreadNorm[kPsyMaxBands], stereoMaskingFactor[kPsyMaxBands];
    float spread[kPsyMaxBands][kPsyMaxBands];
    // Threshold factor by tonality step, the same for every band.
    float toneRatio[2048];
    float noiseToneRatio[2048];
    int32_t rate, bandCount;
    int32_t start[kPsyMaxBands], end[kPsyMaxBands], width[kPsyMaxBands];
    int32_t spreadFirst[kPsyMaxBands], spreadLast[kPsyMaxBands], spreadCount[kPsyMaxBands];
};

struct PsyShortConfig {
    float bark[kPsyMaxBands], minSnr[kPsyMaxBands], partQuiet[kPsyMaxBands], spreadNorm[kPsyMaxBands];
    float stereoMaskingFactor[kPsyMaxBands];
    float spread[kPsyMaxBands][kPsyMaxBands];
    float toneRatio[2048];
    float invWidth[kPsyMaxBands];
    int32_t spreadFirst[kPsyMaxBands], spreadLast[kPsyMaxBands], spreadCount[kPsyMaxBands];
    int32_t rate, partitionCount;
    int32_t start[kPsyMaxBands], end[kPsyMaxBands], width[kPsyMaxBands];
    float sfbQuiet[16];
    float quietLevel[16];  // per short band: the floor of the short mid/side decision
    int32_t linePart[128];  // the last partition holding each line, -1 for none
    int32_t allLinesMapped;  // no line is left without a partition
    // The partitions a short band's lines map to, when they are the run
    // bandPartFirst .. + bandPartCount - 1 for every band (bandPartsRun).
    int32_t bandPartFirst[16], bandPartCount[16];
    int32_t bandPartsRun;
    // The partitions follow each other without gap or overlap.
    int32_t partitionsTile;
};

// Per-slot analysis state and results of one frame.
struct PsySlot {
    float magnitudeRing[3 * 1024];
    int32_t ringPos;
    float chaosLong[1024];
    float chaosShort[8][128];
    float shortMagnitude[8][128];
    float psySpecLong[1024];
    float psySpecShort[8][128];
    float psyBandEnergy[kPsyMaxBands], bandChaosEnergy[kPsyMaxBands], spreadEnergy[kPsyMaxBands];
    float toneFactor[kPsyMaxBands], noiseToneFactor[kPsyMaxBands];
    float partThreshold[2 * kPsyMaxBands], partNoiseThreshold[2 * kPsyMaxBands];
    int32_t thrPos;
    float shortEnergy[8][kPsyMaxBands], shortChaosEnergy[8][kPsyMaxBands], shortSpreadEnergy[8][kPsyMaxBands];
    float shortToneFactor[8][kPsyMaxBands], shortThreshold[8][kPsyMaxBands], shortFinalThreshold[8][kPsyMaxBands];
    float lastShortThreshold[kPsyMaxBands];
    int32_t analysed;
    // Psychoacoustic transforms of the frame.
    float psyLongMdct[1024];
    float psyShortMdct[8][128];
    // Band thresholds.
    float longBandThreshold[kPsyMaxBands], longBandEnergy[kPsyMaxBands];
    float longBandRatio[kPsyMaxBands], longBandNoiseRatio[kPsyMaxBands];
    float prevLongThreshold[kPsyMaxBands];
    float minSnrThreshold[kPsyMaxBands];  // after the minimum-SNR step, before smoothing
    float shortBandEnergy[8][16], shortBandThreshold[8][16];
    float shortLineThreshold[8][128];
    float shortBandRatio[8][16];
    float shortMaskedThreshold[8][16];  // before the short mask factor
    float savedShortThreshold[16];
    float vbrLevel;
    int32_t pnsUsed[kPsyMaxBands];
    int32_t msUsedLong[kPsyMaxBands];
    int32_t msUsedShort[8][16];
    int32_t groupCount;
    int32_t groupLength[8];
    int32_t attackWindow;
    float prevPairPe[2];  // entropies of the last two short windows of the previous frame
    // Of a pair's second slot: the share of the pair's left/right entropy
    // that its mid/side bands save, averaged over the last frames.
    float msSavingShare;
};

// What the coder reads of one slot, one frame after the analysis. The ratios
// are held by value so that the next analysis cannot change them before the
// coder has used them.
struct PsyLongOutput {
    float threshold[kPsyMaxBands];
    float energy[kPsyMaxBands];
    float pe;
    const int32_t* bandWidths;
    int32_t msUsed[kPsyMaxBands];
    int32_t pnsUsed[kPsyMaxBands];
    int32_t bandCount;
    float ratio[kPsyMaxBands];
};

struct PsyShortOutput {
    float threshold[kPsyMaxBands];
    float energy[kPsyMaxBands];
    float pe;
    const int32_t* bandWidths;
    int32_t msUsed[16];
    int32_t bandCount;
    int32_t attackWindow, groupCount, groupLength[8];  // window 0
    float ratio[16];
};

struct PsySlotOutput {
    PsyLongOutput longOut;
    PsyShortOutput shortOut[8];
};

struct PsyModel {
    PsySettings settings;
    int32_t coreRate = 44100;
    int32_t psyReady = 0;
    // Half of the hand-off records the coder reads; the model writes the
    // other. The frame pipeline flips it at the start of every frame.
    int32_t psyParity = 1;
    int32_t frameCounter = -2;
    int32_t psyFirstBlock = 1;
    const int32_t* rateRow = nullptr;
    int32_t longWidths[kPsyMaxBands] = {};
    int32_t shortWidths[16] = {};
    int32_t shortBandCount = 0;
    PsyLongConfig longConfig;
    PsyShortConfig shortConfig;
    float longDecay[kPsyMaxBands], longFloor[kPsyMaxBands];
    float shortDecay[16], shortFloor[16];
    int32_t line200 = 0, line3107L = 0, line3107S = 0, line600L = 0, line4000L = 0, line600S = 0, line4000S = 0;
    int32_t lineTopL = 0, pnsStartL = 0, pnsStartBand = 0, shortMinLineLimit = 0, peBandLow = 0, peBandHigh = 0;
    int32_t bwLineLong = 1024;
    uint32_t pnsState1 = 1, pnsState2 = 1;
    PsySlot slot[kPsySlots];
    PsySlotOutput output[2][kPsySlots];
    // The input frame each slot's transform saw last, and the detectors that
    // run on the same frames; both outlive the model's first-call clearing.
    float psyHistory[kPsySlots][1024];
    // Whether a slot's last long transform (psyLongMdct) is, doubled, bit for
    // bit the coder's transform of the same block, and the frame that made it.
    int32_t historyFits[kPsySlots] = {};  // psyHistory's samples lie in the scalable range
    int32_t longMdctScalable[kPsySlots] = {};
    int32_t longMdctFrame[kPsySlots] = {};
    TransientDetector detector[kPsySlots];
    IppsFFTSpec_R_32f* fftLong = nullptr;
    IppsFFTSpec_R_32f* fftShort = nullptr;
    IppsMDCTFwdSpec_32f* mdctLong = nullptr;
    IppsMDCTFwdSpec_32f* mdctShort = nullptr;
    // The analysis windows at full length: long KBD, and the short family's.
    float longWindow[2048];
    float shortWindow[256];
    int32_t windowsReady = 0;
    float fftLongOut[2112];
    float fftShortOut[8][512];
    float work[2048];

    PsyModel() = default;
    ~PsyModel();
    PsyModel(const PsyModel&) = delete;
    PsyModel& operator=(const PsyModel&) = delete;
};

// Set-up tables: the scalefactor band row of a rate (rate, long count, short
// count, long widths from word 3, short widths from word 67), or null.
const int32_t* psyRateRow(int rate);

// Thresholds in quiet, f in kHz, in dB.
float athTerhardtDb(float fkHz, const PsySettings& s);
float athCurve1Db(float fkHz, const PsySettings& s);
float athCurve2Db(float fkHz, const PsySettings& s);
float athSelectDb(float fkHz, const PsySettings& s);
float athHalfCappedDb(float fkHz, const PsySettings& s);

// The smaller x with (a - b x)^2 = c^2 x.
double smallerQuadraticRoot(double a, double b, double c);
double barkTraunmueller(double hz);
double barkInverse(int n);
float spreadingFunction(float zFrom, float zTo, float up, float down);
float tonalityRatio(float cb, float tmn, float nmt);

// Builds every table for the core rate; false for a rate outside the table.
bool psyInit(int rate, PsyModel& m);

// Before the first analysed frame: a slot's detector starts afresh and its
// transform history holds the frame that precedes the first analysed one.
void psyPrime(PsyModel& m, int slot, const float* frame, float transientRatio);
// Per-frame analysis of the newest frame of each present channel (in element
// slot order), into the half of the hand-off records the coder does not read.
// blockWish receives each channel's wish for that frame (2 short, else 0);
// coderInput: each channel's frame being coded, for the level tracking.
void psyAnalyse(PsyModel& m, const StreamElementRecord* elements, int channels, const float* const* newest,
                int* blockWish, const float* const* coderInput);
// The outputs the coder uses now: those of the previous analysis.
const PsySlotOutput& psyCoderOutput(const PsyModel& m, int slot);
// The freshly written half copied over the coder's (the first coded frame has
// no earlier analysis).
void psyCopyToCoderHalf(PsyModel& m);
// The slot's long transform made at the model's previous call, for the coder
// to double instead of transforming the block again (ONLY_LONG, KBD), or null
// when it may not stand for it. Lines from the model's band limit up are zero.
const float* psyPreviousLongMdct(const PsyModel& m, int slot);

// Stages, exposed for their tests.
void psySpectrumTonality(PsyModel& m, int slot, const float* frame);
void psyBandEnergies(PsyModel& m, int slot);
void psySpreading(PsyModel& m, int slot);
void psyPartitionThresholds(PsyModel& m, int slot);
void psyShortPreEcho(PsyModel& m, int slot);
void psyStereoMasking(PsyModel& m, int left, int right, int mid, int side);
void psyBandThresholds(PsyModel& m, int slot, int isMidSide, const float* coderInput);
void pnsNoise(uint32_t& state1, float* out, int sf, int count, uint32_t& state2);
void pnsDetect(PsyModel& m, int slot, int* flags);
void psyMsDecision(PsyModel& m, int left, int right, int mid, int side);
float psyPerceptualEntropy(const PsyModel& m, int slot, int msSlot, const int32_t* msUsed);
float psyShortEntropy(const PsyModel& m, int slot, int msSlot, const int32_t (*msUsed)[16]);

}  // namespace stream_engine
