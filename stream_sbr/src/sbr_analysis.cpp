// Per-frame SBR analysis: QMF analysis of the delayed input, energy rows,
// transient detection, frame splitting, frame grid, tonality tools and the
// quantised envelopes (level/balance for a coupled pair).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "sbr_internal.h"
#include "vmath/vmath.h"
#include "x86/transient_sse2.h"

namespace {

// Rows 0 to 15 hold the previous frame and rows 16 to 31 the current one, each row covering two
// QMF slots. Slot s therefore runs from 0 to 63 over both frames, and slots 2j and 2j + 1 read the
// same value.
float energyAt(SbrChannel* c, int s, int k) { return c->rows[s >> 1][k]; }

#if defined(__SSE2__)
using stream_sbr_x86::addCandidates;
using stream_sbr_x86::bandThresholds;
#else
// thr is both input and output: the new threshold is 0.66 of the old one plus 0.34 of the standard
// deviation over slots 16 to 63, never below 128000. Each row enters twice, hence the 48 and 47.
void bandThresholds(float* const* rows, float* thr) {
    for (int k = 0; k < 64; ++k) {
        float mean = 0.0f;
        for (int s = 16; s < 64; ++s) mean += rows[s >> 1][k];
        mean /= 48.0f;
        float var = 0.0f;
        for (int s = 16; s < 64; ++s) {
            const float d = mean - rows[s >> 1][k];
            var += d * d;
        }
        const float dev = std::sqrt(var / 47.0f);
        thr[k] = std::max(128000.0f, 0.66f * thr[k] + 0.34f * dev);
    }
}

// d1, d2 and d3 widen the rise around slot s by one slot on each side, and each one above the
// threshold adds its relative excess: d = 3t adds 2. The end at s = 60 keeps s + 3 inside the last
// row. Slot s lands in cand[s + 32], because the entries below 48 are carried over from the
// previous frame.
void addCandidates(float* const* rows, const float* thr, float* cand) {
    for (int k = 0; k < 64; ++k) {
        const float t = thr[k];
        for (int s = 16; s <= 60; ++s) {
            const float d1 = rows[(s + 1) >> 1][k] - rows[(s - 1) >> 1][k];
            const float d2 = d1 + rows[(s + 2) >> 1][k] - rows[(s - 2) >> 1][k];
            const float d3 = d2 + rows[(s + 3) >> 1][k] - rows[(s - 3) >> 1][k];
            for (float d : {d1, d2, d3})
                if (d > t) cand[s + 32] += d / t - 1.0f;
        }
    }
}
#endif

// Keeps the newest 5273 samples and appends 2048, which together fill the 7321 of the history
// exactly.
void feedHistory(SbrChannel* c, const float* input) {
    std::memmove(c->history, c->history + 2048, sizeof(float) * 5273);
    std::memcpy(c->history + 5273, input, sizeof(float) * 2048);
}

void analyse(SbrChannel* c, float* out) { qmfBank64Analyse(c->sbrBank, c->history + 2048 + c->analysisOffset, out); }

// The buffer is band-major, so everything from band usb upwards is one contiguous tail.
void clearAbove(float* qmf, int usb) {
    std::memset(qmf + qmfIndex(usb, 0), 0, sizeof(float) * (kQmfBufferFloats - qmfIndex(usb, 0)));
}

// Tools that need only the channel's own signal (steps 4 to 9 of a frame).
void detectAndGrid(SbrChannel* c) {
    sbrTransientDetect(c);
    sbrTonalityQuotas(&c->tonality, c->sbrBuffer, c->bands.usb);
    // Without a transient, the split detector reuses transient.pos for its 0 or 1 decision. The
    // grid builder thus reads pos as a position when flag is set and as the split decision
    // otherwise, so this must run between detection and grid building.
    if (!c->transient.flag) sbrFrameSplitDetect(c);
    sbrBuildFrameGrid(&c->grid, c->transient.pos, c->transient.flag, c->transient.levelChange);
    if (c->grid.grid.frameClass == FIXFIX)
        for (int e = 0; e < 5; ++e) c->grid.info.freqRes[e] = 1;
    sbrTonalityCorrection(&c->tonality, c->bands, c->grid.info, c->transient.pos, c->transient.flag);
}

struct BandRange {
    const int* table;
    int count;
};
BandRange bandsOf(const SbrChannel* c, int res) {
    return res ? BandRange{c->bands.high, c->bands.numHigh} : BandRange{c->bands.low, c->bands.numLow};
}

// Borders count pairs of QMF slots, hence the factor 2. The envelope just before the transient one
// gives up its last two slots if something remains: borders 4 and 10 give slots 8 to 20, shortened
// to 8 to 18.
void slotRange(const SbrFrameInfo& fi, int e, int* s0, int* s1) {
    *s0 = std::clamp(2 * fi.borders[e], 0, 64);
    *s1 = std::clamp(2 * fi.borders[e + 1], 0, 64);
    if (e + 1 == fi.tranEnv && *s1 - 2 > *s0) *s1 -= 2;
    if (*s1 <= *s0) *s1 = std::min(64, *s0 + 1);
}

void storeValue(SbrChannel* c, int e, int b, float x) {
    c->coding.env30[e][b] = std::clamp(static_cast<int>(std::floor(x + 0.5f)), 0, 30);
    c->coding.env15[e][b] = std::clamp(static_cast<int>(std::floor(2.0f * x + 0.5f)), 0, 59);
}

void estimateEnvelopes(SbrChannel* c, bool single) {
    const SbrFrameInfo& fi = c->grid.info;
    const SbrTonality& t = c->tonality;
    for (int e = 0; e < fi.numEnv; ++e) {
        int s0, s1;
        slotRange(fi, e, &s0, &s1);
        const BandRange br = bandsOf(c, fi.freqRes[e]);
        for (int b = 0; b < br.count; ++b) {
            const int k0 = br.table[b], k1 = br.table[b + 1];
            const int n = k1 - k0;
            int flag = 0;
            // Harmonic flags are kept per high-resolution band, so a low-resolution band counts as
            // flagged if any high band lying wholly inside it is.
            if (t.addHarmonicFlag) {
                if (fi.freqRes[e]) {
                    flag = t.flags[b];
                } else {
                    for (int h = 0; h < c->bands.numHigh; ++h)
                        if (c->bands.high[h] >= k0 && c->bands.high[h + 1] <= k1 && t.flags[h]) flag = 1;
                }
            }
            float energy = 0.0f;
            if (flag) {
                float m = 0.0f;
                for (int k = k0; k < k1; ++k) {
                    float sum = 0.0f;
                    for (int s = s0; s < s1; ++s) sum += energyAt(c, s, k);
                    m = std::max(m, sum);
                }
                // A band with a flagged harmonic is measured by its strongest QMF band, not by the
                // sum. Wider than two bands, that peak is lowered by 4 dB and multiplied by n,
                // which the normalisation below divides out again: n = 4 and m = 1000 give about
                // 1592.
                energy = n <= 2 ? m : m * 0.39810726f * n;
            } else {
                for (int k = k0; k < k1; ++k)
                    for (int s = s0; s < s1; ++s) energy += energyAt(c, s, k);
            }
            energy = std::max(energy, 0.0f);
            // Mean energy per band and slot, relative to 64: a mean of 1024 gives log2(16) = 4.
            // The small offset keeps the logarithm finite for silence, which then clamps to 0.
            float x = sbrLog2(energy / (64.0f * n * (s1 - s0)) + 1e-12f);
            x = std::max(x, 0.0f);
            // Compensation is indexed by high-resolution band, so it applies only to such
            // envelopes. Either sign lowers the value, and storeValue clamps a negative result to
            // 0.
            if (single && fi.freqRes[e] && t.compensation[b] != 0) x -= std::abs(t.compensation[b]);
            storeValue(c, e, b, x);
        }
    }
}

// The left slot receives the level of the channels' mean energy and the right slot their balance.
// The right channel's grid serves both, which relies on the caller coupling only when the two
// grids are equal.
void estimateCoupled(SbrChannel* l, SbrChannel* r) {
    const SbrFrameInfo& fi = r->grid.info;
    for (int e = 0; e < fi.numEnv; ++e) {
        int s0, s1;
        slotRange(fi, e, &s0, &s1);
        const BandRange br = bandsOf(l, fi.freqRes[e]);
        for (int b = 0; b < br.count; ++b) {
            const int k0 = br.table[b], k1 = br.table[b + 1];
            float sl = 0.0f, sr = 0.0f;
            for (int k = k0; k < k1; ++k)
                for (int s = s0; s < s1; ++s) {
                    sl += energyAt(l, s, k);
                    sr += energyAt(r, s, k);
                }
            const float m = (sl + sr) / static_cast<float>((k1 - k0) * (s1 - s0)) * 0.5f;
            storeValue(l, e, b, std::max(0.0f, sbrLog2(m / 64.0f + 1e-12f)));
            const float ratio = (sl + 1.0f) / (sr + 1.0f);
            const float y = ratio > 0.0f ? sbrLog2(ratio) : 0.0f;
            // The balance is centred on 12, and the cast truncates towards that centre: an energy
            // ratio of 6 gives y = 2.58, g = -2 and u = 14, stored as 7 in env30. Adding 1 to both
            // sums keeps the ratio finite when a channel is silent.
            const int g = static_cast<int>(-y);
            const int u = std::clamp(12 - g, 0, 23);
            r->coding.env15[e][b] = u;
            r->coding.env30[e][b] = u / 2;
        }
    }
}

// A frame with a single FIXFIX envelope uses resolution 0 whatever the header setting says.
int frameAmpRes(const SbrChannel* c, const SbrFrameInfo& fi, int frameClass) {
    return (fi.numEnv == 1 && frameClass == FIXFIX) ? 0 : c->headerAmpRes;
}

void coupleNoise(SbrChannel* l, SbrChannel* r) {
    for (int env = 0; env < l->grid.info.numNoise; ++env)
        for (int n = 0; n < l->bands.numNoise; ++n) {
            const float ql = l->tonality.noiseFloat[env][n], qr = r->tonality.noiseFloat[env][n];
            // Noise values are negative logarithms, so they are turned back into linear levels
            // before averaging. With ql = 3 and qr = 5 the levels are 8 and 2; their mean of 5
            // gives 3.68, cut to 3, and the balance is 12 + log2(4), about 14.
            const float nl = vmath::exp2(6.0f - ql), nr = vmath::exp2(6.0f - qr);
            const int level = static_cast<int>(6.0f - sbrLog2(0.5f * (nl + nr)));
            const int balance = static_cast<int>(sbrLog2(nl / nr) + 12.0f);
            l->tonality.noiseCoded[env][n] = std::clamp(level, 0, 30);
            r->tonality.noiseCoded[env][n] = std::clamp(balance, 0, 24);
        }
}

}  // namespace

float* sbrRow(SbrChannel* c, int r) { return c->rows[r]; }

// Fills only the current frame's half of the rows. Each value is the mean energy of two
// neighbouring slots, a[0] and a[1] being the first slot's complex sample and a[2] and a[3] the
// second's.
void sbrEnergyRows(SbrChannel* c) {
    const float* q = c->sbrBuffer;
    for (int l = 0; l < 16; ++l) {
        float* row = c->rows[16 + l];
        for (int k = 0; k < 64; ++k) {
            const float* a = q + qmfIndex(k, 2 * l);
            row[k] = 0.5f * (a[0] * a[0] + a[1] * a[1] + a[2] * a[2] + a[3] * a[3]);
        }
    }
}

// Only pointers move. This frame becomes the history in rows 0 to 15, and the old rows move up to
// be overwritten by the next sbrEnergyRows. It has to come last in a frame, since the detectors
// and envelope estimates read both halves.
void sbrSwapRows(SbrChannel* c) {
    for (int r = 0; r < 16; ++r) std::swap(c->rows[r], c->rows[16 + r]);
}

void sbrTransientDetect(SbrChannel* c) {
    SbrTransient& t = c->transient;
    const int usb = c->bands.usb;
    double R[4];
    // Four rows spread over the previous frame's half. levelChange is the largest step in dB
    // between neighbouring ones; the tiny starting sum avoids dividing by zero in silence.
    const int rowsOf[4] = {3, 7, 11, 15};
    for (int i = 0; i < 4; ++i) {
        double sum = 1.1754944e-38;
        for (int k = 0; k < usb; ++k) sum += c->rows[rowsOf[i]][k];
        R[i] = sum;
    }
    double change = 0.0;
    for (int i = 0; i < 3; ++i) change = std::max(change, std::fabs(10.0 * vmath::log10(R[i + 1] / R[i])));
    t.levelChange = static_cast<float>(change);

    bandThresholds(c->rows, t.thr);
    // Moves the candidates on by one frame of 32 slots. Entries from 48 up are cleared because
    // addCandidates accumulates into them.
    std::memmove(t.cand, t.cand + 32, sizeof(float) * 48);
    std::memset(t.cand + 48, 0, sizeof(float) * 48);
    addCandidates(c->rows, t.thr, t.cand);
    t.pos = 0;
    t.flag = 0;
    // Takes the first entry that exceeds the threshold and is followed by a sufficiently smaller
    // one. Entries 39 to 70 stand for slots 7 to 38, and pairs of them map to positions 0 to 15:
    // cc = 51 gives 6.
    for (int cc = 39; cc <= 70; ++cc)
        if (t.cand[cc] * t.factor > t.cand[cc + 1] && t.cand[cc] > t.threshold / 64.0f) {
            t.pos = (cc - 39) / 2;
            t.flag = 1;
            break;
        }
}

void sbrFrameSplitDetect(SbrChannel* c) {
    SbrTransient& t = c->transient;
    const SbrBandTables& bt = c->bands;
    double B = 0.0;
    for (int r = 8; r < 24; ++r)
        for (int k = 0; k < bt.lsb; ++k) B += c->rows[r][k];
    B = 1.0 + 2.0 * B;
    double e[16][64];
    double H = 1.0;
    for (int r = 0; r < 16; ++r)
        for (int b = 0; b < bt.numHigh; ++b) {
            double sum = 0.0;
            for (int k = bt.high[b]; k < bt.high[b + 1]; ++k) sum += c->rows[r][k];
            // A row is the mean of two slots, so doubling restores their summed energy.
            e[r][b] = 2.0 * sum;
            H += e[r][b];
        }
    const double total = (B + t.prevLowEnergy) / 2.0 + H;
    double q = 0.0;
    for (int b = 0; b < bt.numHigh; ++b) {
        // The large starting value keeps quiet bands from counting: when both halves are far below
        // it, the ratio stays near 1 and its logarithm near 0.
        double first = 8000000.0, second = 8000000.0;
        for (int r = 0; r < 8; ++r) first += e[r][b];
        for (int r = 8; r < 16; ++r) second += e[r][b];
        q += std::fabs(sbrFastLn(static_cast<float>(second / first))) * std::sqrt((first + second) / total);
    }
    // pos now means "split the frame", not a transient position. prevLowEnergy is renewed only
    // here, so it keeps its value through frames with a transient.
    t.pos = q > t.splitThreshold ? 1 : 0;
    t.prevLowEnergy = static_cast<float>(B);
}

void sbrAnalyseSce(SbrChannel* c, SbrChannel* next, const float* left, const float* right) {
    feedHistory(c, left);
    if (sbrPs(c) && next) {
        float* L = c->psBuffers;
        float* R = L + kQmfBufferFloats;
        float* Lp = R + kQmfBufferFloats;
        float* Rp = Lp + kQmfBufferFloats;
        analyse(c, L);
        feedHistory(next, right);
        qmfBank64Analyse(next->sbrBank, next->history + 2048 + next->analysisOffset, R);
        clearAbove(L, c->bands.usb);
        clearAbove(R, c->bands.usb);
        clearAbove(c->sbrBuffer, c->bands.usb);
        // Extraction must precede the downmix: it fills the hybrid matrices the downmix reads, and
        // the downmix then stores them as the previous frame's. Lp and Rp are renewed only
        // afterwards because both calls still need the old QMF data.
        psExtractParameters(sbrPs(c), L, R, Lp, Rp);
        psDownmix(sbrPs(c), L, R, Lp, Rp, c->sbrBuffer);
        std::memcpy(Lp, L, sizeof(float) * kQmfBufferFloats);
        std::memcpy(Rp, R, sizeof(float) * kQmfBufferFloats);
    } else {
        analyse(c, c->sbrBuffer);
    }
    sbrEnergyRows(c);
    detectAndGrid(c);
    estimateEnvelopes(c, true);
    c->ampRes = frameAmpRes(c, c->grid.info, c->grid.grid.frameClass);
    // The PS frame counter wraps after 31, so with PS this also happens once in every 32 written
    // frames.
    if (c->ampRes != c->coding.prevAmpRes || (sbrPs(c) && sbrPs(c)->frameCounter == 0)) c->headerCounter = -1;
    sbrSwapRows(c);
}

void sbrAnalyseCpe(SbrChannel* l, SbrChannel* r, const float* left, const float* right) {
    l->channelIndex = 0;
    r->channelIndex = 1;
    for (auto [c, in] : {std::pair{l, left}, std::pair{r, right}}) {
        feedHistory(c, in);
        analyse(c, c->sbrBuffer);
        sbrEnergyRows(c);
    }
    detectAndGrid(l);
    detectAndGrid(r);
    if (l->couplingSwitch) {
        float m = 0.0f;
        for (int row = 0; row < 16; ++row)
            for (int k = l->bands.lsb; k < l->bands.usb; ++k) {
                const float el = l->rows[row][k], er = r->rows[row][k];
                // Sums the absolute log ratio of the two channels over the SBR range in the
                // previous frame's rows. Energies below 1 count as 1, so near-silent cells add
                // nothing.
                m += sbrFastLn(std::max({el, er, 1.0f}) / std::max(std::min(el, er), 1.0f));
            }
        const bool same = std::memcmp(&l->grid.info, &r->grid.info, sizeof(SbrFrameInfo)) == 0;
        // Coupling needs similar spectra and identical frame grids, because the pair then shares
        // one set of envelope borders.
        l->coupling = (m < l->couplingThreshold && same) ? 1 : 0;
    }
    r->coupling = l->coupling;
    if (l->coupling) {
        estimateCoupled(l, r);
        coupleNoise(l, r);
        const SbrFrameInfo& fi = r->grid.info;
        const int cls = r->grid.grid.frameClass;
        l->ampRes = frameAmpRes(l, fi, cls);
        r->ampRes = frameAmpRes(r, fi, cls);
        // For a coupled pair, a resolution change in either channel marks only the left slot's
        // header counter.
        if (l->ampRes != l->coding.prevAmpRes || r->ampRes != r->coding.prevAmpRes) l->headerCounter = -1;
    } else {
        for (SbrChannel* c : {l, r}) {
            estimateEnvelopes(c, false);
            c->ampRes = frameAmpRes(c, c->grid.info, c->grid.grid.frameClass);
            if (c->ampRes != c->coding.prevAmpRes) c->headerCounter = -1;
        }
    }
    sbrSwapRows(l);
    sbrSwapRows(r);
}
