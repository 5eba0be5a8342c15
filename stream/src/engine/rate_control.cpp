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
                for (int k = ch.bandOffset[b]; k < ch.bandOffset[b + 1]; ++k) {
                    const int v = quantizeValue(a * ch.scaledMagnitude[k]);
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
bool prepareChannel(ChannelCoding& ch, const BandPsy& psy, const float* tnsGainDb, RateWork& work) {
    const bool eightShort = ch.windowSequence == 2;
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
    int hi = -1000;
    const int range = eightShort ? 20 : 30;
    for (int b = 0; b < ch.bandCount; ++b) {
        float t = psy.threshold[b] / std::max(ch.bandWidth[b], 1);
        if (!eightShort && tnsGainDb && tnsGainDb[b] < 0.0f) {
            const float w = std::pow(10.0f, tnsGainDb[b] / 10.0f);
            if (w > 0.0f && w < 1.0f) t *= std::pow(10.0f, 0.1f * w);
        }
        t = std::max(finiteOr(t, 1.0f), 1.0f);
        ch.scalefactor[b] = std::clamp(energyToScalefactor(t), -60, 0);
        if (ch.bandActive[b] && ch.scalefactor[b] > hi) hi = ch.scalefactor[b];
    }
    if (hi == -1000) hi = 0;
    work.offset = hi;
    for (int b = 0; b < ch.bandCount; ++b) {
        int a = std::max(ch.scalefactor[b], hi - range) - hi;  // in [-range, 0]
        ch.scalefactor[b] = a;
        if (a != 0) {
            const float f = gainUp(a);
            for (int k = ch.bandOffset[b]; k < ch.bandOffset[b + 1]; ++k) ch.scaledMagnitude[k] *= f;
            ch.bandPeak[b] *= f;
        }
    }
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
        ch.bandPeak[pick] *= f;
        const int nb = estimateBits(ch, lo, cache);
        if (nb > budget) {
            ch.scalefactor[pick] -= 1;
            const float r = gainDown(1);
            for (int k = ch.bandOffset[pick]; k < ch.bandOffset[pick + 1]; ++k) ch.scaledMagnitude[k] *= r;
            ch.bandPeak[pick] *= r;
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

RateResult rateLoopChannel(ChannelCoding& ch, const BandPsy& psy, int budget, int searchSteps, const float* tnsGainDb,
                           RateWork& work) {
    if (!prepareChannel(ch, psy, tnsGainDb, work)) return {channelDataBits(ch)};
    const int lo = smallestFitting(work.lowest, ch.searchGain,
                                   [&](int g) { return estimateBits(ch, g, work.cache) <= budget; });
    ch.searchGain = lo;
    refineBands(ch, psy, work, lo, budget, searchSteps);
    return finishChannel(ch, lo, budget);
}

int rateLoopJoint(ChannelCoding* const* channels, const BandPsy* const* psy, const float* const* tnsGainDb,
                  RateWork* const* work, int count, int frameBudget, int channelLimit, int searchSteps) {
    bool active[16] = {};
    int anyActive = 0;
    for (int c = 0; c < count; ++c) {
        active[c] = prepareChannel(*channels[c], *psy[c], tnsGainDb[c], *work[c]);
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
