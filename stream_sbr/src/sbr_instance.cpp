// Set-up, per-frame drivers and release of one SBR channel slot.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sbr_internal.h"
#include "os/memory.h"

namespace {

constexpr int kHeaderPeriod = 20;

void standardError(const char* text) { std::fputs(text, stderr); }
// Atomic, so sbrSetLog can swap the function while another thread writes a line.
std::atomic<void (*)(const char*)> gLog{standardError};

void logInfoLine(const char* text) { gLog.load()(text); }

const StreamSbrTuningRow* rowFor(int32_t bitRate, int32_t channels, int32_t sbrRate) {
    int rows = 0;
    const StreamSbrTuningRow* table = sbrTuningTable(channels, sbrRate, &rows);
    const int index = sbrTuningRowIndex(channels, bitRate, sbrRate);
    // Callers take null as an unsupported configuration.
    return table && index >= 0 ? &table[index] : nullptr;
}

// Releases what the set-up allocated and clears the record.
void freeChannel(StreamSbrState* c) {
    // Also runs on a half-built slot, when sbrEncoderInit could not get all its resources, so some
    // of these pointers may be null.
    qmfBank64Free(c->sbrBank);
    qmfBank64Free(c->coreBank);
    qmfBank32Free(c->synthBank);
    psEncoderFree(&c->ps);
    os::aligned_free(c->energyStore);
    // Comes after the releases because it wipes their pointers. A null sbrBank is also what makes
    // sbrActive report the slot as unused.
    std::memset(c, 0, sizeof(*c));
}

float* alignedFloats(size_t n) {
    // Rounds the size up to a multiple of the 32-byte alignment: 3 floats, 12 bytes, take 32.
    const size_t bytes = (sizeof(float) * n + 31) / 32 * 32;
    auto* p = static_cast<float*>(os::aligned_allocate(32, bytes));
    if (p) std::memset(p, 0, bytes);
    return p;
}

// Core signal: the lowest 32 QMF bands back at half the rate.
void coreSignal(SbrChannel* c, const float* input, float* out) {
    qmfBank64Analyse(c->coreBank, input, c->coreBuffer);
    qmfBank32Synthesise(c->synthBank, c->coreBuffer, out);
}

bool headerDecision(SbrChannel* c) {
    // A counter of -1 becomes 0 and forces a header in this frame; after that one follows every
    // headerPeriod frames. Other code sets -1 to ask for a header.
    c->headerCounter += 1;
    if (c->headerCounter >= c->headerPeriod) c->headerCounter = 0;
    return c->headerCounter == 0;
}

void chooseValues(SbrChannel* c) {
    // Copies the envelopes quantised for the chosen resolution, so ampRes must be final before the
    // call.
    for (int e = 0; e < c->grid.info.numEnv; ++e)
        std::memcpy(c->coding.envValues[e], c->ampRes == 1 ? c->coding.env30[e] : c->coding.env15[e],
                    sizeof(c->coding.envValues[e]));
}

// Envelopes of one value per envelope, no sinusoids, no new PS parameters:
// the smallest payload, for a frame whose full data exceed the fill element.
void flattenFrame(SbrChannel* c) {
    for (int e = 0; e < c->grid.info.numEnv; ++e) {
        const int n = c->grid.info.freqRes[e] ? c->bands.numHigh : c->bands.numLow;
        long sum = 0;
        for (int k = 0; k < n; ++k) sum += c->coding.envValues[e][k];
        // Integer mean, cut towards zero: 5, 6, 8 become 6 each. The max guards against dividing
        // by zero when there are no bands.
        const int mean = static_cast<int>(sum / std::max(1, n));
        for (int k = 0; k < n; ++k) c->coding.envValues[e][k] = mean;
    }
    // Every noise band takes the value of the first, for both noise floors.
    for (int q = 0; q < 2; ++q)
        for (int k = 1; k < 10; ++k) c->tonality.noiseCoded[q][k] = c->tonality.noiseCoded[q][0];
    c->tonality.addHarmonicFlag = 0;
    std::memset(c->tonality.flags, 0, sizeof(c->tonality.flags));
    if (c->psFlag) c->ps.eW = 0;
}

}  // namespace

bool sbrFillFits(const SbrChannel* c) {
    // Whole bytes left after 7 bits, and 8 more when there is an escape count: 103 bits with an
    // escape make 88 / 8 = 11 bytes.
    return (c->totalBits - 7 - (c->escCount ? 8 : 0)) / 8 <= sbrMaxFillPayloadBytes;
}

void sbrSizeElement(SbrChannel* l, SbrChannel* r) {
    // The size of a pair is kept in the left channel, so the fit is tested there.
    sbrSizeFill(l, r ? sbrCpeBitCount(l, r) : sbrSceBitCount(l));
    if (sbrFillFits(l)) return;
    flattenFrame(l);
    if (r) flattenFrame(r);
    // Flattening changed the values, so the bits have to be counted again.
    sbrSizeFill(l, r ? sbrCpeBitCount(l, r) : sbrSceBitCount(l));
}

bool sbrConfigurationSupported(int32_t totalBitRate, int32_t channels, int32_t sbrRate, int32_t psFlag) {
    const StreamSbrTuningRow* row = rowFor(totalBitRate, channels, sbrRate);
    if (!row) return false;
    SbrBandTables t;
    // Runs the same table test as sbrEncoderInit, also with 2 noise bands, on a table that is
    // thrown away, so both agree on the band layout.
    return sbrBuildBandTables(&t, sbrRate, row->startFreq, row->stopFreq, row->freqScale, row->alterScale, 2);
}

void sbrInitHuffmanPointers() {}

bool sbrEncoderInit(int32_t totalBitRate, int32_t channels, StreamSbrState* state, int32_t* bandwidth,
                    float* coreTuning, int32_t sbrRate, int32_t notVbr, int32_t psFlag,
                    int32_t externalDownsampling, int32_t vbrFlag) {
    // Releases an earlier set-up first, so the state must be zeroed or already initialised; stray
    // pointer values would be freed.
    sbrEncoderFree(state);
    const StreamSbrTuningRow* row = rowFor(totalBitRate, channels, sbrRate);
    if (!row) return false;
    SbrBandTables bands;
    // Built in a local copy before anything is allocated, so a refusal leaves the slot cleared
    // with nothing to release.
    if (!sbrBuildBandTables(&bands, sbrRate, row->startFreq, row->stopFreq, row->freqScale, row->alterScale, 2))
        return false;
    StreamSbrState* c = state;
    const bool ps = channels == 1 && psFlag == 1;
    c->externalDownsampling = externalDownsampling;
    c->analysisOffset = externalDownsampling ? (ps ? 800 : 750) : ps ? 633 : channels == 1 ? 203 : 231;
    c->sbrRate = sbrRate;
    c->coding.prevNumEnv = 4;
    c->coding.prevNumNoise = 2;
    c->coding.prevAmpRes = 1;
    c->startFreq = row->startFreq;
    c->stopFreq = row->stopFreq;
    char line[128];
    std::snprintf(line, sizeof(line), "SR: %d, Table idx: %d - start %d, stop %d\n", sbrRate,
                  sbrTuningRowIndex(channels, totalBitRate, sbrRate), c->startFreq, c->stopFreq);
    logInfoLine(line);
    bool ok = true;
    if (ps) ok = psEncoderInit(&c->ps, row->psMode);
    c->couplingSwitch = notVbr ? row->coupling : 0;
    c->couplingThreshold = 500.0f;
    c->psFlag = ps ? 1 : 0;
    c->freqScale = row->freqScale;
    c->alterScale = row->alterScale;
    c->noiseBands = 2;
    c->headerAmpRes = row->ampRes;
    c->sbrBank = qmfBank64Create();
    c->coreBank = qmfBank64Create();
    c->synthBank = qmfBank32Create();
    c->energyStore = alignedFloats(64 * 64);
    // Gathers the PS result and all allocations in one test, so a single failure path releases
    // whatever was obtained.
    ok = ok && c->sbrBank && c->coreBank && c->synthBank && c->energyStore;
    if (!ok) {
        freeChannel(c);
        return false;
    }
    // The rows are 64 floats apart; these pointers cover the first 32 of the 64 rows in the store.
    for (int r = 0; r < 32; ++r) c->rows[r] = c->energyStore + 64 * r;
    // Makes the first encoded frame carry a header.
    c->headerCounter = -1;
    c->headerPeriod = kHeaderPeriod;
    c->bands = bands;
    sbrTonalityCorrectionInit(&c->tonality, row->harmonicThresholds);
    std::snprintf(line, sizeof(line), "N_Q: %d, usb %d, lsb %d, num noise: %d\n", bands.numNoise, bands.usb, bands.lsb,
                  c->noiseBands);
    logInfoLine(line);
    *bandwidth = static_cast<int32_t>(sbrRate * 0.5 * bands.lsb / 64);
    *coreTuning = (vbrFlag == 1 && externalDownsampling == 1) ? 4.0f : row->coreTuning;
    c->transient.threshold = row->transientThreshold;
    c->transient.factor = row->splitFactor;
    // The frame length in seconds, a real quotient: an integer one is 0.
    const double a = std::max(2048.0 / sbrRate - 0.01, 0.0001);
    // At 48000, a is 0.0427 - 0.01 = 0.0327 and the threshold about 0.070. The lower bound on a
    // keeps the divisor above zero at very high rates.
    c->transient.splitThreshold = static_cast<float>(0.000075 / (a * a));
    return true;
}

int32_t sbrEncodeFrameSce(StreamSbrState* state, StreamSbrState* next, const float* left, const float* right,
                          float* coreOut) {
    SbrChannel* c = state;
    if (!sbrActive(c)) return 0;
    SbrChannel* n = (c->psFlag && next && sbrActive(next)) ? next : nullptr;
    // PS needs the second slot for the right channel, so without an active one no frame is
    // produced.
    if (c->psFlag && !n) return 0;
    if (!c->externalDownsampling) {
        if (!c->psFlag) {
            coreSignal(c, left, coreOut);
        } else {
            qmfBank64Analyse(c->coreBank, left, c->coreBuffer);
            qmfBank64Analyse(n->coreBank, right, n->coreBuffer);
            for (int k = 0; k < 64; ++k)
                for (int l = 0; l < 32; ++l) {
                    float* L = c->coreBuffer + qmfIndex(k, l);
                    const float* R = n->coreBuffer + qmfIndex(k, l);
                    // The core covers the bands below lsb; those above are left to SBR and
                    // silenced.
                    if (k >= c->bands.lsb) {
                        L[0] = L[1] = 0.0f;
                        continue;
                    }
                    // The gain is taken from both channels before the left buffer is overwritten,
                    // as the downmix is written in place.
                    const float g = psDownmixGain(L[0], L[1], R[0], R[1]);
                    L[0] = g * (L[0] + R[0]);
                    L[1] = g * (L[1] + R[1]);
                }
            qmfBank32Synthesise(c->synthBank, c->coreBuffer, coreOut);
        }
    }
    sbrAnalyseSce(c, n, left, right);
    // Uses the grid and resolution of this frame, so it follows the analysis; the header decision
    // comes before the sizing so that it is known when bits are counted.
    chooseValues(c);
    c->headerThisFrame = headerDecision(c);
    sbrSizeElement(c, nullptr);
    c->frameCounter += 1;
    return c->totalBits;
}

int32_t sbrEncodeFrameCpe(StreamSbrState* left, StreamSbrState* right, const float* leftIn,
                          const float* rightIn, float* coreOutLeft, float* coreOutRight) {
    SbrChannel* l = left;
    SbrChannel* r = right;
    if (!sbrActive(l) || !sbrActive(r)) return 0;
    if (!l->externalDownsampling) {
        coreSignal(l, leftIn, coreOutLeft);
        coreSignal(r, rightIn, coreOutRight);
    }
    sbrAnalyseCpe(l, r, leftIn, rightIn);
    // The pair must share one resolution. If the channels differ, both fall back to 0, and the
    // counters force a header.
    if (l->ampRes != r->ampRes) {
        l->ampRes = r->ampRes = 0;
        l->headerCounter = r->headerCounter = -1;
    }
    // Brings the right counter into step when the left one asks for a header.
    if (l->headerCounter == -1) r->headerCounter = -1;
    // A change of resolution since the previous coded frame also forces a header.
    if (l->ampRes != l->coding.prevAmpRes) l->headerCounter = r->headerCounter = -1;
    chooseValues(l);
    chooseValues(r);
    l->headerThisFrame = headerDecision(l);
    // Called just to advance the right counter with the left; its result is replaced on the next
    // line.
    headerDecision(r);
    r->headerThisFrame = l->headerThisFrame;  // the pair's one header covers both channels' coding
    sbrSizeElement(l, r);
    l->frameCounter += 1;
    r->frameCounter += 1;
    // The left slot holds the bits of the whole pair, so the right one's count is not added.
    return l->totalBits;
}

// Null restores the default output to stderr, so gLog holds a callable function at all times.
void sbrSetLog(void (*log)(const char* line)) { gLog.store(log ? log : standardError); }

bool sbrActive(const StreamSbrState* state) { return state->sbrBank != nullptr; }

// The size found for the last encoded frame; for a pair, ask the left slot.
int32_t sbrFillBits(const StreamSbrState* state) { return sbrActive(state) ? state->totalBits : 0; }

void sbrResetHeaders(StreamSbrState* state) {
    StreamSbrState* c = state;
    if (!sbrActive(c)) return;
    c->frameCounter = 0;
    // The next headerDecision turns this into 0, so the following frame carries a header.
    c->headerCounter = -1;
    if (c->psFlag) {
        c->ps.frameCounter = 0;
        c->ps.headerFlag = 1;
    }
}

void sbrEncoderFree(StreamSbrState* state) { freeChannel(state); }
