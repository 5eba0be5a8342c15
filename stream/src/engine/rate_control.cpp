#include "rate_control.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine_math.h"
#include "noiseless.h"
#include "quantiser.h"
#include "aac_tables/aac_tables.h"
#include <climits>

namespace stream_engine {

void layoutBands(ChannelCoding& ch, const float* in) {
    const bool eightShort = ch.windowSequence == 2;
    const int maxSfb = ch.maxSfb;
    if (!eightShort) {
        ch.groupCount = 1;
        ch.groupLength[0] = 1;
        ch.bandCount = maxSfb;
        for (int b = 0; b <= maxSfb; ++b) ch.bandOffset[b] = ch.swbOffset[b];
        std::memcpy(ch.spectrum, in, sizeof(float) * 1024);
        for (int k = ch.bandOffset[maxSfb]; k < 1024; ++k) ch.spectrum[k] = 0.0f;
    } else {
        int pos = 0, band = 0, window = 0;
        for (int g = 0; g < ch.groupCount; ++g) {
            for (int b = 0; b < maxSfb; ++b) {
                ch.bandOffset[band++] = pos;
                for (int w = 0; w < ch.groupLength[g]; ++w)
                    for (int k = ch.swbOffset[b]; k < ch.swbOffset[b + 1]; ++k) ch.spectrum[pos++] = in[128 * (window + w) + k];
            }
            window += ch.groupLength[g];
        }
        ch.bandCount = band;
        ch.bandOffset[band] = pos;
        for (int k = pos; k < 1024; ++k) ch.spectrum[k] = 0.0f;
    }
    for (int b = 0; b < ch.bandCount; ++b) ch.bandWidth[b] = ch.bandOffset[b + 1] - ch.bandOffset[b];
    const int lines = ch.bandOffset[ch.bandCount];
    ch.codedLines = std::min(1024, (lines + 31) / 32 * 32);
    ch.quantBlockCount = std::max(ch.codedLines / 32, 12) - 1;
}

int channelDataBits(ChannelCoding& ch) {
    chooseCodebooks(ch);
    return countDataBits(ch);
}

int countDataBits(ChannelCoding& ch) {
    int spectral = 0;
    for (int b = 0; b < ch.bandCount; ++b)
        if (ch.codebook[b] >= 1 && ch.codebook[b] <= 11)
            spectral += bookBits(ch.quantized + ch.bandOffset[b], ch.bandWidth[b], ch.codebook[b]);
    BitWriter counter;
    int saved[kMaxBands];
    std::memcpy(saved, ch.scalefactor, sizeof saved);
    int savedNoise[kMaxBands];
    std::memcpy(savedNoise, ch.noiseEnergy, sizeof savedNoise);
    const int sectionBits = writeSectionData(ch, counter);
    const int sfBits = writeScalefactorData(ch, counter);
    std::memcpy(ch.scalefactor, saved, sizeof saved);
    std::memcpy(ch.noiseEnergy, savedNoise, sizeof savedNoise);
    return spectral + sectionBits + sfBits;
}

namespace {

// Stream scalefactors from amplifications: zero bands repeat their
// neighbour, the global gain is the first coded band's value, and every
// coded value is kept within the 8-bit field.
void toStreamScalefactors(ChannelCoding& ch, int g) {
    for (int b = 0; b < ch.bandCount; ++b) ch.scalefactor[b] = std::clamp(g - ch.scalefactor[b] + 100, 0, 255);
    int first = -1;
    for (int b = 0; b < ch.bandCount; ++b) {
        bool zero = true;
        for (int k = ch.bandOffset[b]; k < ch.bandOffset[b + 1]; ++k)
            if (ch.quantized[k]) { zero = false; break; }
        if (zero && b > 0) ch.scalefactor[b] = ch.scalefactor[b - 1];
        if (!zero && first < 0) first = b;
    }
    ch.globalGain = ch.bandCount ? ch.scalefactor[first < 0 ? 0 : first] : 100;
}

// Exact bits of the channel's data at gain g (codebooks merged), or a large
// count when a value would not fit the escape range.
int exactBits(ChannelCoding& ch, int g) {
    ch.globalGain = g;
    if (quantizeChecked(ch, ch.scaledMagnitude, ch.quantized)) return 1000000;
    for (int k = 0; k < ch.codedLines; ++k) ch.quantized[k] *= ch.lineSign[k];
    int saved[kMaxBands];
    std::memcpy(saved, ch.scalefactor, sizeof saved);
    toStreamScalefactors(ch, g);
    const int bits = channelDataBits(ch);
    std::memcpy(ch.scalefactor, saved, sizeof saved);
    ch.globalGain = g;
    return bits;
}

// The search's estimate: each band's best book on its own (merging only
// saves), one section per change of book and the scalefactor differences.
// A band is quantised and costed again only when its gain difference
// changed since the last estimate.
int estimateBits(ChannelCoding& ch, int g, BandCache& cache) {
    for (int b = 0; b < ch.bandCount; ++b)
        if (static_cast<double>(gainDown(g - ch.scalefactor[b])) * ch.bandPeak[b] > kMaxQuant) return 1000000;
    const bool eightShort = ch.windowSequence == 2;
    const double a = gainDown(g);
    const auto& sfBook = aac_tables::scalefactor_codebook;
    int total = 0, prevBook = -1, prevSf = -1;
    for (int b = 0; b < ch.bandCount; ++b) {
        const int key = g - ch.scalefactor[b];
        if (ch.noiseBand[b] && !eightShort) {
            // A noise band costs its energy difference and no spectral data.
            cache.key[b] = INT32_MIN;
            if (prevBook != kNoiseBook) total += 9;
            prevBook = kNoiseBook;
            total += 6;
            continue;
        }
        if (cache.key[b] != key) {
            cache.key[b] = key;
            if (!ch.bandActive[b]) {
                cache.bits[b] = 0;
                cache.book[b] = 0;
                cache.noise[b] = 0.0f;
            } else {
                int32_t* q = ch.quantized + ch.bandOffset[b];
                const float step = gainDownQuarter(-key);  // reconstruction 2^(0.25 (g - a))
                const float* pow43 = quantTables().pow43;
                double noise = 0;
                // The estimate rounds in single precision (floor(v + 0.4054)):
                // it differs from the exact quantiser only at rounding borders.
                const float af = static_cast<float>(a);
                for (int k = ch.bandOffset[b]; k < ch.bandOffset[b + 1]; ++k) {
                    const float x = af * ch.scaledMagnitude[k];
                    const int v = x < 1e7f ? static_cast<int>(x + 0.4054f) : 10000000;
                    q[k - ch.bandOffset[b]] = v;
                    const double e = cache.absSpectrum[k] - pow43[std::min(v, 16383)] * step;
                    noise += e * e;
                }
                cache.noise[b] = static_cast<float>(noise);
                cache.bits[b] = bestBook(q, ch.bandWidth[b], &cache.book[b]);
            }
        }
        const int book = cache.book[b];
        if (ch.maxSfb > 0 && b % ch.maxSfb == 0) prevBook = -1;
        if (book != prevBook) total += eightShort ? 7 : 9;
        prevBook = book;
        total += cache.bits[b];
        if (book != 0) {
            const int sf = g - ch.scalefactor[b] + 100;
            const int d = prevSf < 0 ? 0 : std::clamp(sf - prevSf, -60, 60);
            total += sfBook.codewords[d + 60].length;
            prevSf = sf;
        }
    }
    return total;
}

}  // namespace

namespace {

// The channel's magnitudes, peaks and first amplifications (noise of each
// band near its threshold, relative to the band that needs the finest
// quantisation, which work.offset keeps); false for a silent channel, which
// is then coded as zeros.
bool prepareChannel(ChannelCoding& ch, const BandPsy& psy, const TnsRelief& tns, bool sbrOrPs, RateWork& work) {
    float maxAbs = 0.0f;
    for (int k = 0; k < 1024; ++k) {
        float v = ch.spectrum[k];
        if (!std::isfinite(v)) v = 0.0f;  // a broken value codes as silence
        ch.lineSign[k] = std::signbit(v) ? -1 : 1;
        const float a = std::fabs(v);
        work.absSpectrum[k] = a;
        ch.scaledMagnitude[k] = k < ch.codedLines ? std::sqrt(a * std::sqrt(a)) : 0.0f;  // |x|^(3/4)
        if (k < ch.codedLines) maxAbs = std::max(maxAbs, a);
    }
    for (int b = 0; b < ch.bandCount; ++b) {
        ch.codebook[b] = 0;
        ch.scalefactor[b] = 0;
        float peak = 0.0f;
        for (int k = ch.bandOffset[b]; k < ch.bandOffset[b + 1]; ++k) peak = std::max(peak, ch.scaledMagnitude[k]);
        ch.bandPeak[b] = peak;
        ch.bandActive[b] = peak > 0.0f;
    }
    std::memset(ch.quantized, 0, sizeof ch.quantized);
    work.cache.clear();
    work.cache.absSpectrum = work.absSpectrum;
    work.offset = 0;
    work.lowest = 255;
    if (maxAbs <= 0.0f || ch.bandCount == 0) {
        ch.globalGain = 100;
        for (int b = 0; b < ch.bandCount; ++b) ch.scalefactor[b] = 100, ch.codebook[b] = 0;
        std::memset(ch.quantizedMagnitude, 0, sizeof ch.quantizedMagnitude);
        return false;
    }
    // bandPeak stays the peak before amplification: the overflow check
    // applies each band's amplification to it.
    work.offset = thresholdToScalefactor(ch, psy.threshold, tns, sbrOrPs, ch.scaledMagnitude);
    // The lowest gain: the largest value at the top of the escape range.
    int g0 = static_cast<int>(std::ceil(fastLog2(std::pow(maxAbs, 0.75f) / 8192.0f) * 5.333333333333333));
    g0 = std::clamp(g0, 0, 255);
    while (g0 < 255 && estimateBits(ch, g0, work.cache) >= 1000000) ++g0;  // only a few steps
    work.lowest = g0;
    return true;
}

// The smallest gain from lo up whose estimate fits the budget, searched
// outward from a hint with doubling steps, then by halving the bracket.
template <class Fits>
int smallestFitting(int lo, int hint, Fits fits) {
    int good, bad;
    hint = std::clamp(hint, lo, 255);
    if (fits(hint)) {
        good = hint;
        bad = lo - 1;
        for (int step = 2; good > lo; step *= 2) {
            const int t = std::max(lo, good - step);
            if (!fits(t)) {
                bad = t;
                break;
            }
            good = t;
        }
    } else {
        bad = hint;
        good = 255;
        for (int step = 2; bad < 255; step *= 2) {
            const int t = std::min(255, bad + step);
            if (fits(t)) {
                good = t;
                break;
            }
            bad = t;
        }
    }
    while (good - bad > 1) {
        const int mid = (good + bad) / 2;
        if (fits(mid)) good = mid;
        else bad = mid;
    }
    return good;
}

// With bits to spare, refine the band whose noise stands highest above its
// threshold, one step at a time; a band whose step does not fit is left
// where it is and the next one is tried.
void refineBands(ChannelCoding& ch, const BandPsy& psy, RateWork& work, int lo, int budget, int searchSteps) {
    BandCache& cache = work.cache;
    int bits = estimateBits(ch, lo, cache);
    bool stuck[kMaxBands] = {};
    int failures = 0;
    for (int step = 0; step < searchSteps && bits < budget && failures < 4; ++step) {
        int pick = -1;
        float worst = 1.0f;  // bands below their threshold need nothing
        for (int b = 0; b < ch.bandCount; ++b) {
            if (!ch.bandActive[b] || stuck[b] || ch.scalefactor[b] >= 59) continue;
            const float nmr = psy.threshold[b] > 0 ? cache.noise[b] / psy.threshold[b] : 0.0f;
            if (nmr > worst) { worst = nmr; pick = b; }
        }
        if (pick < 0) break;
        ch.scalefactor[pick] += 1;
        const float f = gainUp(1);
        for (int k = ch.bandOffset[pick]; k < ch.bandOffset[pick + 1]; ++k) ch.scaledMagnitude[k] *= f;
        const int nb = estimateBits(ch, lo, cache);
        if (nb > budget) {
            ch.scalefactor[pick] -= 1;
            const float r = gainDown(1);
            for (int k = ch.bandOffset[pick]; k < ch.bandOffset[pick + 1]; ++k) ch.scaledMagnitude[k] *= r;
            stuck[pick] = true;
            ++failures;
            bits = estimateBits(ch, lo, cache);
            continue;
        }
        bits = nb;
    }
}

// The exact count at the searched gain, the gain rising until it fits; then
// the stream scalefactors, the limiter and the final codebooks.
RateResult finishChannel(ChannelCoding& ch, int lo, int budget) {
    // The estimate ignores merging but costs signed books by magnitude: the
    // exact count decides, the gain rising until it fits.
    // That count leaves the signed values of the gain and their codebooks.
    int exact = exactBits(ch, lo);
    while (lo < 255 && exact > budget) exact = exactBits(ch, ++lo);
    // Then the stream scalefactors; a limiter pass on those keeps every coded
    // difference within the codebook's range, with the band requantised in
    // the sense a decoder reconstructs it.
    const int g = lo;
    if (exact >= 1000000) {
        std::memset(ch.quantized, 0, sizeof ch.quantized);
        chooseCodebooks(ch);
    }
    for (int k = 0; k < 1024; ++k) ch.quantizedMagnitude[k] = std::abs(ch.quantized[k]);
    toStreamScalefactors(ch, g);
    for (int pass = 0; pass < 8; ++pass) {
        if (!sfDeltaLimit(ch, ch.scaledMagnitude, true, nullptr)) break;
        // Requantise with the search's gain; stream values are fixed now.
        const int keepGain = ch.globalGain;
        const double a = gainDown(g);
        for (int k = 0; k < ch.codedLines; ++k) {
            const int q = std::min(quantizeValue(a * ch.scaledMagnitude[k]), 8191);
            ch.quantizedMagnitude[k] = q;
            ch.quantized[k] = q * ch.lineSign[k];
        }
        ch.globalGain = keepGain;
        chooseCodebooks(ch);
    }
    for (int b = 0; b < ch.bandCount; ++b)
        if (ch.codebook[b] >= 1 && ch.codebook[b] <= 11) {
            ch.globalGain = ch.scalefactor[b];
            break;
        }
    return {countDataBits(ch)};
}

}  // namespace

namespace {

struct NoiseSummary {
    int count = 0;          // bands whose noise is above the allowed noise
    double sumPositive = 0;  // sum of their log noise-to-mask ratios
    double meanDb = 0;      // 10 log10 of the mean noise-to-mask ratio
    double meanLog = 0;     // mean of the log ratios
};

// Per band the natural logarithm of the noise-to-mask ratio of the current
// quantisation (0 when not positive) and the summaries the search compares.
NoiseSummary measureNoise(const ChannelCoding& ch, const BandCache& cache, const float* invAllowed, float* bandNoise) {
    NoiseSummary r;
    double meanPower = 0;
    for (int b = 0; b < ch.bandCount; ++b) {
        const double e = ch.bandWidth[b] > 0 ? cache.noise[b] / ch.bandWidth[b] : 0.0;
        const double ratio = e * invAllowed[b];
        bandNoise[b] = ratio > 0 && std::isfinite(ratio) ? static_cast<float>(fastLn(static_cast<float>(ratio))) : 0.0f;
        meanPower += std::exp(bandNoise[b]);
        r.meanLog += bandNoise[b];
        if (bandNoise[b] > 0) {
            r.sumPositive += bandNoise[b];
            ++r.count;
        }
    }
    if (ch.bandCount > 0) {
        r.meanLog /= ch.bandCount;
        const double v = meanPower / ch.bandCount;
        r.meanDb = v > 0 ? 10 * std::log10(v) : 0.0;
    }
    return r;
}

// The ordering of two quantisations: less positive noise first, then fewer
// bits, then the lower mean log ratio, then the lower mean power.
bool isBetterQuantization(const NoiseSummary& cur, int curBits, const NoiseSummary& best, int bestBits) {
    if (best.sumPositive == 0) return cur.sumPositive <= 0;
    if (cur.sumPositive != best.sumPositive) return cur.sumPositive < best.sumPositive;
    if (curBits != bestBits) return curBits < bestBits;
    if (cur.meanLog != best.meanLog) return cur.meanLog < best.meanLog;
    return cur.meanDb < best.meanDb;
}

struct Patience {
    int p1, p2, p3;
};
constexpr int kMaxIterations = 10;
Patience patienceOf(int complexity) {
    static const Patience rows[10] = {{4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 2, 1}, {4, 2, 1},
                                      {4, 3, 1}, {6, 3, 2}, {6, 3, 2}, {8, 10, 12}, {64, 32, 32}};
    return rows[std::clamp(complexity, 0, 9)];
}

void raiseBand(ChannelCoding& ch, int b, int step) {
    ch.scalefactor[b] += step;
    const float f = step > 0 ? gainUp(step) : gainDown(-step);
    for (int k = ch.bandOffset[b]; k < ch.bandOffset[b + 1]; ++k) ch.scaledMagnitude[k] *= f;
}

// The noise-shaping search: mode 1 raises every band whose noise is above
// the average, mode 3 the worst bands until half the excess is covered, mode
// 2 the single worst band; each ends after its patience of iterations without
// improvement, and the best quantisation seen is kept. The gain rises at each
// iteration until the estimate fits the budget.
int shapeNoise(ChannelCoding& ch, const BandPsy& psy, RateWork& work, int g, int budget, int complexity) {
    BandCache& cache = work.cache;
    const Patience pat = patienceOf(complexity);
    float invAllowed[kMaxBands], bandNoise[kMaxBands];
    for (int b = 0; b < ch.bandCount; ++b) {
        const double e = psy.energy[b] / std::max(ch.bandWidth[b], 1);
        const double ratio = psy.energy[b] > 0 ? psy.threshold[b] / psy.energy[b] : 1.0;
        const double allowed = std::max(e * ratio, 0.001 * e);
        invAllowed[b] = allowed > 0 && std::isfinite(allowed) ? static_cast<float>(1.0 / allowed) : 0.0f;
    }
    int bestAmp[kMaxBands];
    float bestMag[1024];
    int bestGain = g, bestBits = 0;
    NoiseSummary best;
    int mode = 1, noImprove = 0, index = 0, iterations = 0;
    bool go = true;
    while (go) {
        ++iterations;
        ++index;
        int bits = estimateBits(ch, g, cache);
        if (bits > budget && g < 255) {
            // The smallest higher gain that fits, by doubling then halving.
            g = smallestFitting(g + 1, g + 1, [&](int t) { return estimateBits(ch, t, cache) <= budget; });
            bits = estimateBits(ch, g, cache);
        }
        const NoiseSummary cur = measureNoise(ch, cache, invAllowed, bandNoise);
        if (cur.count == 0 && mode != 1 && iterations >= 9) go = false;
        bool better;
        if (iterations == 1) better = true;
        else if (mode == 2 || index >= 8)
            better = cur.sumPositive < best.sumPositive ||
                     (cur.sumPositive == best.sumPositive &&
                      (cur.meanDb < best.meanDb || cur.meanLog < best.meanLog || bits < bestBits));
        else better = isBetterQuantization(cur, bits, best, bestBits);
        if (better) {
            best = cur;
            bestBits = bits;
            bestGain = g;
            std::copy(ch.scalefactor, ch.scalefactor + ch.bandCount, bestAmp);
            std::copy(ch.scaledMagnitude, ch.scaledMagnitude + ch.codedLines, bestMag);
            noImprove = 0;
        } else {
            ++noImprove;
        }
        auto restore = [&] {
            std::copy(bestAmp, bestAmp + ch.bandCount, ch.scalefactor);
            std::copy(bestMag, bestMag + ch.codedLines, ch.scaledMagnitude);
            g = bestGain;
            cache.clear();
            noImprove = 0;
            index = 8;
        };
        if (mode == 1 && (noImprove > pat.p1 || cur.count >= 0.9 * ch.bandCount)) {
            restore();
            mode = 3;
        } else if (mode == 3 && (noImprove > pat.p2 || cur.count >= ch.bandCount)) {
            restore();
            mode = 2;
            go = true;
        } else if (mode == 2 && noImprove > pat.p3) {
            go = false;
        }
        if (!go) break;
        // A bound on the work of one channel's frame, whatever the patience.
        if (iterations >= kMaxIterations) break;
        // The mode's action; nothing raised ends the search.
        bool raised = false;
        if (!better && noImprove == 0) {  // after a restore: the best quantisation's noise
            estimateBits(ch, g, cache);
            measureNoise(ch, cache, invAllowed, bandNoise);
        }
        if (mode == 1) {
            const double avg = cur.count >= 2 ? cur.sumPositive / cur.count : 0.0;
            for (int b = 0; b < ch.bandCount; ++b) {
                if (!ch.bandActive[b] || bandNoise[b] <= avg || ch.scalefactor[b] + 1 >= 59) continue;
                raiseBand(ch, b, 1);
                if (maxScalefactorStep(ch.scalefactor, ch.bandCount) < 60) raised = true;
                else raiseBand(ch, b, -1);
            }
        } else if (mode == 2) {
            for (;;) {
                int p = -1;
                for (int b = 0; b < ch.bandCount; ++b)
                    if (ch.bandActive[b] && (p < 0 || bandNoise[b] > bandNoise[p])) p = b;
                if (p < 0 || bandNoise[p] <= 0) break;
                if (ch.scalefactor[p] >= 59) {
                    bandNoise[p] = 0;
                    continue;
                }
                raiseBand(ch, p, 1);
                if (maxScalefactorStep(ch.scalefactor, ch.bandCount) < 60) raised = true;
                else raiseBand(ch, p, -1);
                break;
            }
        } else {
            // Worst first; a stable sort with a strict ordering.
            int order[kMaxBands];
            for (int b = 0; b < ch.bandCount; ++b) order[b] = b;
            std::stable_sort(order, order + ch.bandCount, [&](int x, int y) { return bandNoise[x] > bandNoise[y]; });
            const double limit = std::sqrt(std::max(cur.sumPositive, 0.0));
            double acc = 0;
            for (int i = 0; i < ch.bandCount && acc < limit; ++i) {
                const int b = order[i];
                if (!ch.bandActive[b] || bandNoise[b] <= 0 || ch.scalefactor[b] + 1 >= 60) continue;
                raiseBand(ch, b, 1);
                if (maxScalefactorStep(ch.scalefactor, ch.bandCount) < 60) {
                    raised = true;
                    acc += bandNoise[b];
                } else {
                    raiseBand(ch, b, -1);
                }
            }
        }
        go = raised || index < 9;
    }
    std::copy(bestAmp, bestAmp + ch.bandCount, ch.scalefactor);
    std::copy(bestMag, bestMag + ch.codedLines, ch.scaledMagnitude);
    cache.clear();
    return bestGain;
}

}  // namespace

RateResult rateLoopChannel(ChannelCoding& ch, const BandPsy& psy, int budget, int complexity, const TnsRelief& tns,
                           bool sbrOrPs, RateWork& work) {
    if (!prepareChannel(ch, psy, tns, sbrOrPs, work)) return {channelDataBits(ch)};
    int lo = smallestFitting(work.lowest, ch.searchGain,
                             [&](int g) { return estimateBits(ch, g, work.cache) <= budget; });
    ch.searchGain = lo;
    lo = shapeNoise(ch, psy, work, lo, budget, complexity);
    return finishChannel(ch, lo, budget);
}

int rateLoopJoint(ChannelCoding* const* channels, const BandPsy* const* psy, const TnsRelief* tns, bool sbrOrPs,
                  RateWork* const* work, int count, int frameBudget, int channelLimit, int searchSteps) {
    bool active[16] = {};
    int anyActive = 0;
    for (int c = 0; c < count; ++c) {
        active[c] = prepareChannel(*channels[c], *psy[c], tns[c], sbrOrPs, *work[c]);
        anyActive += active[c];
    }
    // One gain G for the frame: channel c codes at G + its offset, so every
    // channel's noise stands in the same relation to its thresholds. G is the
    // smallest whose estimates fit the frame budget (each channel also its
    // own limit).
    int bits[16] = {};
    auto gainOf = [&](int c, int G) { return std::clamp(G + work[c]->offset, work[c]->lowest, 255); };
    auto totalAt = [&](int G) {
        int total = 0;
        for (int c = 0; c < count; ++c) {
            if (!active[c]) continue;
            bits[c] = estimateBits(*channels[c], gainOf(c, G), work[c]->cache);
            if (bits[c] > channelLimit) return 1 << 30;
            total += bits[c];
        }
        return total;
    };
    int hint = 255, lowG = 255;
    for (int c = 0; c < count; ++c)
        if (active[c]) {
            hint = std::min(hint, channels[c]->searchGain - work[c]->offset);
            lowG = std::min(lowG, work[c]->lowest - work[c]->offset);
        }
    const int G = anyActive ? smallestFitting(std::max(lowG, -255), hint, [&](int g) { return totalAt(g) <= frameBudget; })
                            : 0;
    const int total = anyActive ? totalAt(G) : 0;
    // What the estimates leave of the frame budget goes to the channels in
    // equal shares for their refinement.
    const int spare = anyActive ? std::max(0, frameBudget - total) / anyActive : 0;
    int used = 0;
    for (int c = 0; c < count; ++c) {
        ChannelCoding& ch = *channels[c];
        if (!active[c]) {
            used += channelDataBits(ch);
            continue;
        }
        const int lo = gainOf(c, G);
        ch.searchGain = lo;
        const int budget = std::min(bits[c] + spare, channelLimit);
        refineBands(ch, *psy[c], *work[c], lo, budget, searchSteps);
        used += finishChannel(ch, lo, budget).bits;
    }
    return used;
}

}  // namespace stream_engine
