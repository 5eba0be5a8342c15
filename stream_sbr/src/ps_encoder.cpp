// Parametric-stereo encoder: intensity differences and coherences per
// parameter band from the left and right QMF signals, their ps_data coding,
// and the energy-preserving downmix the SBR tools then work on.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "aac_tables/aac_tables.h"
#include "sbr_internal.h"
#include "os/memory.h"
#include "vmath/vmath.h"

namespace {

// Turns a stereo QMF frame into coded parameters and a mono downmix, with StreamPsState carrying
// the link between frames. psExtractParameters measures the new frame but quantises the
// measurement of the one before. psDownmix must follow it, because it reads the same hybrid
// matrices and then saves them as the previous frame's. psBitCount settles the sizes and flags
// that psWriteData sends, so it runs first. psWriteData also moves the envelope counts, references
// and frame counter on, so it runs once per frame.
constexpr int kFlag = 4096;
// The first 16 bins are hybrid rows, addressed by bin number. Only the tail holds QMF borders: bin
// 16 is band 3, bin 27 is bands 35 to 63.
constexpr int kBorders20[16 + 13] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                             3, 4, 5, 6, 7, 8, 9, 11, 14, 18, 23, 35, 64};
// Parameter band of each bin. kFlag lies above the band number and must be masked off: entry 6 is
// 4097, and 4097 & 4095 gives band 1.
constexpr int kMap20[28] = {0, 1, 2, 3, 4, 4, 1 + kFlag, 0 + kFlag, 6, 3, 4, 5, 6, 7, 8, 5,
                            8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
constexpr int kBorders34[32 + 19] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                     17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 5,  6,
                                     7,  8,  9,  10, 11, 13, 15, 17, 19, 21, 24, 27, 30, 33, 37, 41, 64};
constexpr int kMap34[50] = {0,  1,  2,  3,  4,  5,  6,  6,  7,  2 + kFlag, 1 + kFlag, 0 + kFlag, 10, 10, 4,  5,  6,
                            7,  8,  9,  10, 11, 12, 9,  14, 11, 12, 13, 14, 15, 16, 13, 16, 17,
                            18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33};

constexpr int kIidBands[6] = {10, 20, 34, 10, 20, 34};
constexpr int kIccBands[3] = {10, 20, 34};
constexpr int kPhaseBand[6] = {5, 11, 17, 5, 11, 17};
constexpr float kIidDefault[7] = {1, 3, 5.5f, 8.5f, 12, 16, 21.5f};
constexpr float kIidFine[15] = {1, 3, 5, 7, 9, 11.5f, 14.5f, 17.5f, 20.5f, 23.5f, 27.5f, 32.5f, 37.5f, 42.5f, 47.5f};
constexpr float kIccThresholds[7] = {0.0889f, 0.2298f, 0.36425f, 0.5045f, 0.6351f, 0.7996f, 0.94565f};
// Magnitudes of the normalised cross term between which a phase offset turns
// from lost coherence into a coherent pair (see coherence()).
constexpr double kPhaseBlendFrom = 0.6;
constexpr double kPhaseBlendTo = 0.95;
// Largest extension the count and escape fields can express, in bytes.
constexpr int kMaxExtensionBytes = 15 + 255;
// Slots by which the parameter sums lag the current frame's buffers.
constexpr int kHybridLag = 2;
// Six more than kHybridLag, which is the hybrid filters' delay, so both kinds of bin cover the
// same moment.
constexpr int kQmfLag = 8;

// Matrices 0 and 1 hold the current left and right, 2 and 3 the previous frame's, 4 the downmix. A
// row is 32 complex slots.
float* matrix(StreamPsState* ps, int which) { return ps->matrices + which * 32 * 64; }

// The thresholds are in dB, and 0.1661 (log2(10) / 20) brings them to the log2 scale of x. An
// amplitude ratio of 2 gives x = 1, which passes 0.166, 0.498 and 0.914 but not 1.412, hence index
// 3; a ratio of 1/2 gives -3.
int iidIndex(float x, bool fine) {
    const float* t = fine ? kIidFine : kIidDefault;
    const int n = fine ? 15 : 7;
    int m = 0;
    for (int i = 0; i < n; ++i)
        if (t[i] * 0.1661f <= std::fabs(x)) m = i + 1;
    return x < 0 ? -m : m;
}

// Counts the thresholds passed, 0 to 7. Full correlation gives t = 0 and index 0, no correlation
// gives t = 0.707 and index 5.
int iccIndex(float t) {
    int m = 0;
    for (float th : kIccThresholds)
        if (th <= t) ++m;
    return m;
}

const aac_tables::sbr_codebook& iidBook(bool fine, bool dt) {
    if (fine) return dt ? aac_tables::ps_huffman_iid_fine_dt : aac_tables::ps_huffman_iid_fine_df;
    return dt ? aac_tables::ps_huffman_iid_dt : aac_tables::ps_huffman_iid_df;
}
const aac_tables::sbr_codebook& iccBook(bool dt) {
    return dt ? aac_tables::ps_huffman_icc_dt : aac_tables::ps_huffman_icc_df;
}

// Clamps as putCode does, so the counted length matches the written one even for a symbol outside
// the book.
int codeLength(const aac_tables::sbr_codebook& book, int symbol) {
    symbol = std::clamp(symbol, 0, static_cast<int>(book.book.count) - 1);
    return book.book.codewords[symbol].length;
}

void putCode(StreamSbrBitSink* s, const aac_tables::sbr_codebook& book, int symbol) {
    symbol = std::clamp(symbol, 0, static_cast<int>(book.book.count) - 1);
    sinkPut(s, book.book.codewords[symbol].code, book.book.codewords[symbol].length);
}

// Frequency- or time-differential symbols of one parameter row and their bits.
int codeRow(const int* idx, const int* ref, int n, const aac_tables::sbr_codebook& book, int* symbols) {
    // Without ref each index is coded against its lower neighbour and the first against 0, so 3,
    // 5, 4 become 3, 2, -1. value_offset then turns the differences into symbol numbers.
    int bits = 0;
    for (int b = 0; b < n; ++b) {
        const int base = ref ? ref[b] : (b ? idx[b - 1] : 0);
        symbols[b] = idx[b] - base + book.value_offset;
        bits += codeLength(book, symbols[b]);
    }
    return bits;
}

bool fineIid(const StreamPsState* ps) { return ps->iidMode > 2; }

// Correlation of the bands up to the phase band. No phase parameters are
// coded, so a decoder renders a low coherence by mixing in its decorrelated
// copy of the downmix; on a steady tone that copy is the downmix shifted in
// phase, and the mix comes out as a level difference between the channels
// (tens of dB near 135 degrees). A pair that is coherent apart from a phase
// offset is therefore taken by the magnitude of its cross term; a noise-like
// pair keeps the real part, which renders its width, and in between the two
// blend so that the parameter moves smoothly.
double coherence(double realPart, double magnitude) {
    const double w = std::clamp((magnitude - kPhaseBlendFrom) / (kPhaseBlendTo - kPhaseBlendFrom), 0.0, 1.0);
    return realPart + w * (magnitude - realPart);
}

}  // namespace

// The state must own nothing on entry, since the memset drops its pointers unfreed. psMode 2
// selects 34 bands with fine intensity steps, 1 selects 20 bands, and other values measure 20
// bands and send 10. On a failed allocation everything is released and false returned.
bool psEncoderInit(StreamPsState* ps, int psMode) {
    std::memset(ps, 0, sizeof(*ps));
    ps->enableIid = ps->enableIcc = 1;
    ps->prevEnableIid = ps->prevEnableIcc = 1;
    ps->iidMode = psMode == 2 ? 5 : psMode == 1 ? 1 : 0;
    ps->iccMode = psMode == 2 ? 2 : psMode == 1 ? 1 : 0;
    ps->headerFlag = 1;
    // One envelope is pending before anything is measured, so the first frame sends the zeroed
    // parameters, index 0 throughout.
    ps->eNew = ps->eW = ps->eP = 1;
    ps->bands34 = psMode == 2;
    ps->numHybrid = ps->bands34 ? 32 : 16;
    ps->numBins = ps->bands34 ? 50 : 28;
    ps->numParBands = ps->bands34 ? 34 : 20;
    ps->binBorders = ps->bands34 ? kBorders34 : kBorders20;
    ps->binMap = ps->bands34 ? kMap34 : kMap20;
    ps->hybridLeft = psHybridCreate();
    ps->hybridRight = psHybridCreate();
    ps->matrices = static_cast<float*>(os::aligned_allocate(32, sizeof(float) * 5 * 32 * 64));
    if (!ps->hybridLeft || !ps->hybridRight || !ps->matrices) {
        psEncoderFree(ps);
        return false;
    }
    std::memset(ps->matrices, 0, sizeof(float) * 5 * 32 * 64);
    return true;
}

void psEncoderFree(StreamPsState* ps) {
    psHybridFree(ps->hybridLeft);
    psHybridFree(ps->hybridRight);
    os::aligned_free(ps->matrices);
    ps->hybridLeft = ps->hybridRight = nullptr;
    ps->matrices = nullptr;
}

// Compares the left/right imbalance of slots 0 to 15 with that of 16 to 31. Ratios of 4 and 1
// differ by 6 dB, which is over 3, so the frame gets two envelopes. The tiny start values make
// silence a ratio of 1 instead of a division by zero.
int psEnvelopeCount(const float* left, const float* right) {
    double pl[2] = {1.1754944e-38, 1.1754944e-38}, pr[2] = {1.1754944e-38, 1.1754944e-38};
    for (int k = 0; k < 64; ++k)
        for (int s = 0; s < 32; ++s) {
            const float* a = left + qmfIndex(k, s);
            const float* b = right + qmfIndex(k, s);
            pl[s >> 4] += a[0] * a[0] + a[1] * a[1];
            pr[s >> 4] += b[0] * b[0] + b[1] * b[1];
        }
    const double r1 = std::max(pl[0] / pr[0], pr[0] / pl[0]);
    const double r2 = std::max(pl[1] / pr[1], pr[1] / pl[1]);
    return std::fabs(10.0 * vmath::log10(r1 / r2)) > 3.0 ? 2 : 1;
}

// QMF sample of slot i - 6 (the hybrid filters' delay), from the previous
// frame for the first six slots.
static const float* delayedQmf(const float* cur, const float* prev, int band, int i) {
    return i >= 6 ? cur + qmfIndex(band, i - 6) : prev + qmfIndex(band, i + 26);
}

void psExtractParameters(StreamPsState* ps, const float* left, const float* right, const float* leftPrev,
                         const float* rightPrev) {
    const int eNew = psEnvelopeCount(left, right);
    float* hl = matrix(ps, 0);
    float* hr = matrix(ps, 1);
    psHybridAnalyse(ps->hybridLeft, left, hl, ps->bands34);
    psHybridAnalyse(ps->hybridRight, right, hr, ps->bands34);

    double PL[2][34], PR[2][34], RE[2][34], IM[2][34];
    for (int e = 0; e < 2; ++e)
        for (int p = 0; p < 34; ++p) PL[e][p] = PR[e][p] = RE[e][p] = IM[e][p] = 1e-7;
    // A negative-frequency sub-band carries the conjugate image of its
    // parameter band, so its cross term joins the band's conjugated: summed
    // as it is, it would cancel the phase offset of the band's own sub-bands
    // and turn a coherent pair into a partly decorrelated one.
    auto add = [&](int e, int p, bool image, const float* L, const float* R) {
        PL[e][p] += L[0] * L[0] + L[1] * L[1];
        PR[e][p] += R[0] * R[0] + R[1] * R[1];
        RE[e][p] += L[0] * R[0] + L[1] * R[1];
        const double im = L[1] * R[0] - L[0] * R[1];
        IM[e][p] += image ? -im : im;
    };
    // The sums of an envelope reach back two slots into the previous frame's
    // hybrid matrices and eight into its QMF buffers.
    const float* hlPrev = matrix(ps, 2);
    const float* hrPrev = matrix(ps, 3);
    for (int bin = 0; bin < ps->numBins; ++bin) {
        const int p = ps->binMap[bin] & (kFlag - 1);
        const bool image = (ps->binMap[bin] & kFlag) != 0;
        for (int i = 0; i < 32; ++i) {
            const int e = eNew == 2 && i >= 16 ? 1 : 0;
            if (bin < ps->numHybrid) {
                const int at = 64 * bin + 2 * (i >= kHybridLag ? i - kHybridLag : i + 32 - kHybridLag);
                add(e, p, image, (i >= kHybridLag ? hl : hlPrev) + at, (i >= kHybridLag ? hr : hrPrev) + at);
            } else {
                for (int k = ps->binBorders[bin]; k < ps->binBorders[bin + 1]; ++k) {
                    const int slot = i >= kQmfLag ? i - kQmfLag : i + 32 - kQmfLag;
                    add(e, p, false, (i >= kQmfLag ? left : leftPrev) + qmfIndex(k, slot),
                        (i >= kQmfLag ? right : rightPrev) + qmfIndex(k, slot));
                }
            }
        }
    }
    float iid[2][34], icc[2][34];
    for (int e = 0; e < eNew; ++e)
        for (int p = 0; p < ps->numParBands; ++p) {
            const float ratio = std::sqrt(static_cast<float>(PL[e][p] / PR[e][p]));
            iid[e][p] = 1.442695f * sbrFastLn(ratio);
            const double norm = std::sqrt(PL[e][p] * PR[e][p]);
            const double magnitude = std::sqrt(RE[e][p] * RE[e][p] + IM[e][p] * IM[e][p]) / norm;
            double rho = p <= kPhaseBand[ps->iidMode] ? coherence(RE[e][p] / norm, magnitude) : magnitude;
            rho = std::min(rho, 1.0);
            icc[e][p] = static_cast<float>(std::sqrt((1.0 - rho) * 0.5));
        }
    if (ps->iidMode == 0)
        for (int e = 0; e < eNew; ++e)
            for (int b = 0; b < 10; ++b) {
                iid[e][b] = 0.5f * (iid[e][2 * b] + iid[e][2 * b + 1]);
                icc[e][b] = 0.5f * (icc[e][2 * b] + icc[e][2 * b + 1]);
            }

    // Quantise what the previous frame measured; it goes out in this frame.
    const bool fine = fineIid(ps);
    const int nIid = kIidBands[ps->iidMode], nIcc = kIccBands[ps->iccMode];
    for (int e = 0; e < ps->eW; ++e) {
        for (int b = 0; b < nIid; ++b) ps->iidIndex[e][b] = iidIndex(ps->iid[e][b], fine);
        for (int b = 0; b < nIcc; ++b) ps->iccIndex[e][b] = iccIndex(ps->icc[e][b]);
        int symF[34], symT[34];
        ps->iidDt[e] = ps->iccDt[e] = 0;
        const int* refIid = e == 0 ? ps->prevIid : ps->iidIndex[e - 1];
        const int* refIcc = e == 0 ? ps->prevIcc : ps->iccIndex[e - 1];
        const int fIid = codeRow(ps->iidIndex[e], nullptr, nIid, iidBook(fine, false), symF);
        std::memcpy(ps->iidCode[e], symF, sizeof(int) * nIid);
        if (ps->frameCounter > 0) {
            const int tIid = codeRow(ps->iidIndex[e], refIid, nIid, iidBook(fine, true), symT);
            if (tIid < fIid) {
                ps->iidDt[e] = 1;
                std::memcpy(ps->iidCode[e], symT, sizeof(int) * nIid);
            }
        }
        const int fIcc = codeRow(ps->iccIndex[e], nullptr, nIcc, iccBook(false), symF);
        std::memcpy(ps->iccCode[e], symF, sizeof(int) * nIcc);
        if (ps->frameCounter > 0) {
            const int tIcc = codeRow(ps->iccIndex[e], refIcc, nIcc, iccBook(true), symT);
            if (tIcc < fIcc) {
                ps->iccDt[e] = 1;
                std::memcpy(ps->iccCode[e], symT, sizeof(int) * nIcc);
            }
        }
    }
    ps->eNew = eNew;
    std::memcpy(ps->iid, iid, sizeof(iid));
    std::memcpy(ps->icc, icc, sizeof(icc));
}

// Needs the hybrid matrices that psExtractParameters filled for this frame. out must not overlap
// the inputs, because slot i reads input slot i - 6 after that slot of out has been written.
void psDownmix(StreamPsState* ps, const float* left, const float* right, const float* leftPrev,
               const float* rightPrev, float* out) {
    const float* hl = matrix(ps, 0);
    const float* hr = matrix(ps, 1);
    float* hd = matrix(ps, 4);
    for (int row = 0; row < ps->numHybrid; ++row)
        for (int i = 0; i < 32; ++i) {
            const float* L = hl + 64 * row + 2 * i;
            const float* R = hr + 64 * row + 2 * i;
            const float g = psDownmixGain(L[0], L[1], R[0], R[1]);
            hd[64 * row + 2 * i] = g * (L[0] + R[0]);
            hd[64 * row + 2 * i + 1] = g * (L[1] + R[1]);
        }
    // The bands below this are the split ones, which psHybridSynthesise fills from the downmixed
    // rows.
    const int firstQmf = ps->bands34 ? 5 : 3;
    for (int k = firstQmf; k < 64; ++k)
        for (int i = 0; i < 32; ++i) {
            const float* L = delayedQmf(left, leftPrev, k, i);
            const float* R = delayedQmf(right, rightPrev, k, i);
            const float g = psDownmixGain(L[0], L[1], R[0], R[1]);
            out[qmfIndex(k, i)] = g * (L[0] + R[0]);
            out[qmfIndex(k, i) + 1] = g * (L[1] + R[1]);
        }
    psHybridSynthesise(hd, out, ps->bands34);
    std::memcpy(matrix(ps, 2), hl, sizeof(float) * 32 * 64);
    std::memcpy(matrix(ps, 3), hr, sizeof(float) * 32 * 64);
}

// Leaves the coded symbols alone, so it can be repeated before psWriteData. headerFlag stays set
// until a header is written.
int psBitCount(StreamPsState* ps) {
    ps->enableIid = ps->enableIcc = 1;
    if (ps->frameCounter == 0 || ps->prevEnableIid != 1 || ps->prevEnableIcc != 1) ps->headerFlag = 1;
    const bool fine = fineIid(ps);
    const int nIid = kIidBands[ps->iidMode], nIcc = kIccBands[ps->iccMode];
    // The header flag, a zero bit and the 2-bit envelope count make 4; a header adds 1 + 3 + 1 + 3
    // + 1 = 9.
    int b = ps->headerFlag ? 13 : 4;
    int data = 0;
    for (int e = 0; e < ps->eW; ++e) {
        data += 1;
        for (int k = 0; k < nIid; ++k) data += codeLength(iidBook(fine, ps->iidDt[e]), ps->iidCode[e][k]);
    }
    for (int e = 0; e < ps->eW; ++e) {
        data += 1;
        for (int k = 0; k < nIcc; ++k) data += codeLength(iccBook(ps->iccDt[e]), ps->iccCode[e][k]);
    }
    // Beyond what the size fields can say the frame keeps the last parameters
    // (no envelopes) rather than overflow its extension.
    ps->skipEnvelopes = (b + data + 9) / 8 > kMaxExtensionBytes;
    if (!ps->skipEnvelopes) b += data;
    // Pads b and the 2-bit field before it to whole bytes. With b = 24 the fill is 7 - 1 = 6, n is
    // 32 / 8 = 4 and the total is 4 + 2 + 24 + 6 = 36 bits.
    ps->fillBits = 7 - ((b + 1) % 8);
    const int n = (b + ps->fillBits + 2) / 8;
    // A count of 15 announces the escape byte, so n = 15 sends 0 there. For smaller n escCount is
    // negative and is not written.
    ps->countField = std::min(n, 15);
    ps->escCount = n - 15;
    ps->bits = 4 + (ps->countField == 15 ? 8 : 0) + 2 + b + ps->fillBits;
    return ps->bits;
}

void psWriteData(StreamPsState* ps, StreamSbrBitSink* s) {
    const bool fine = fineIid(ps);
    const int nIid = kIidBands[ps->iidMode], nIcc = kIccBands[ps->iccMode];
    sinkPut(s, static_cast<uint32_t>(ps->countField), 4);
    if (ps->countField == 15) sinkPut(s, static_cast<uint32_t>(ps->escCount), 8);
    sinkPut(s, 2, 2);
    sinkPut(s, static_cast<uint32_t>(ps->headerFlag), 1);
    if (ps->headerFlag) {
        sinkPut(s, 1, 1);
        sinkPut(s, static_cast<uint32_t>(ps->iidMode), 3);
        sinkPut(s, 1, 1);
        sinkPut(s, static_cast<uint32_t>(ps->iccMode), 3);
        sinkPut(s, 0, 1);
    }
    sinkPut(s, 0, 1);
    const int envelopes = ps->skipEnvelopes ? 0 : ps->eW;
    sinkPut(s, static_cast<uint32_t>(envelopes), 2);
    for (int e = 0; e < envelopes; ++e) {
        sinkPut(s, static_cast<uint32_t>(ps->iidDt[e]), 1);
        for (int k = 0; k < nIid; ++k) putCode(s, iidBook(fine, ps->iidDt[e]), ps->iidCode[e][k]);
    }
    for (int e = 0; e < envelopes; ++e) {
        sinkPut(s, static_cast<uint32_t>(ps->iccDt[e]), 1);
        for (int k = 0; k < nIcc; ++k) putCode(s, iccBook(ps->iccDt[e]), ps->iccCode[e][k]);
    }
    sinkPut(s, 0, ps->fillBits);
    ps->headerFlag = 0;
    // When no envelope was sent the old reference stays, since a receiver has nothing newer to add
    // differences to.
    if (envelopes > 0) {
        std::memcpy(ps->prevIid, ps->iidIndex[envelopes - 1], sizeof(ps->prevIid));
        std::memcpy(ps->prevIcc, ps->iccIndex[envelopes - 1], sizeof(ps->prevIcc));
    }
    ps->prevEnableIid = ps->enableIid;
    ps->prevEnableIcc = ps->enableIcc;
    // The return to 0 brings back the header and frequency-only coding.
    if (++ps->frameCounter > 31) ps->frameCounter = 0;
    ps->eP = ps->eW;
    // The measurement just stored is the next to be sent, so its envelope count becomes current.
    ps->eW = ps->eNew;
}
