#include "quantiser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine_math.h"
#include "x86/quantiser_sse2.h"
#include "vmath/vmath.h"

namespace stream_engine {

namespace {

// The tables are the library's own constant data, in its static storage:
// built once on first use, gone with the library when a process unloads it.
QuantTables sharedTables;

const QuantTables* buildTables() {
    QuantTables* t = &sharedTables;
    const double exponent = static_cast<double>(4.0f / 3.0f);
    t->pow43[0] = 0.0f;
    for (int k = 1; k < 16384; ++k) t->pow43[k] = static_cast<float>(vmath::pow(static_cast<double>(k), exponent));
    for (int k = -kGainRange; k <= kGainRange; ++k) {
        t->gainDown[k + kGainRange] = static_cast<float>(vmath::pow(2.0, -0.1875 * k));
        t->gainDownQuarter[k + kGainRange] = static_cast<float>(vmath::pow(2.0, -0.25 * k));
        t->gainUp[k + kGainRange] = static_cast<float>(vmath::pow(2.0, 0.1875 * k));
    }
    for (int i = 0; i < 256; ++i)
        t->halfStepPower[i] = static_cast<float>(vmath::pow(10.0, 0.1 * 20.0 * vmath::log10(vmath::pow(vmath::pow(2.0, i), 0.25))));
    return t;
}

}  // namespace

const QuantTables& quantTables() {
    static const QuantTables* tables = buildTables();
    return *tables;
}

namespace {

// out[k] = rounding of a m[k] for k < lines; returns the largest value.
int quantizeLines(const float* m, int lines, double a, int32_t* out) {
#if defined(__SSE2__)
    return stream_engine_x86::quantizeLines(m, lines, a, out);
#else
    int largest = 0;
    for (int k = 0; k < lines; ++k) {
        out[k] = quantizeValue(a * m[k]);
        largest = std::max(largest, out[k]);
    }
    return largest;
#endif
}

int quantizedLines(const ChannelCoding& ch) { return std::min((ch.quantBlockCount + 1) * 32, 1024); }

// The channel's quantised lines. The rounding never falls as the magnitude
// rises, so a band whose largest magnitude rounds to 0 is 0 throughout; the
// upper bands often are, and they are cleared instead of rounded line by
// line. (The lines past the last band, up to the quantised count, are
// looked at as one more band.) Returns the largest value.
// zeroFrom: in, where out is known to be 0 from; out, where it is now.
int quantizeBands(const ChannelCoding& ch, const float* m, double a, int32_t* out, int& zeroFrom) {
    const int lines = quantizedLines(ch);
    int end = lines;
    for (int b = ch.bandCount; b >= 0 && end > 0; --b) {
        const int start = b > 0 ? std::clamp(ch.bandOffset[b], 0, end) : 0;
        if (quantizeValue(a * largestMagnitude(m + start, end - start)) != 0) break;
        end = start;
    }
    const int clearTo = std::min(lines, zeroFrom);
    if (clearTo > end) std::memset(out + end, 0, sizeof(int32_t) * (clearTo - end));
    zeroFrom = end;
    return quantizeLines(m, end, a, out);
}

// Quantises through the memo: at its gain, with the same arrays, only the
// changed bands; otherwise everything. Returns the largest value, or 0 when
// that is known to be within the escape range.
int quantizeWithMemo(const ChannelCoding& ch, const float* m, int32_t* out, QuantMemo* memo) {
    const double a = gainDown(ch.globalGain);
    const int lines = quantizedLines(ch);
    if (!memo || memo->gain != ch.globalGain || memo->magnitudes != m || memo->out != out || memo->lines != lines ||
        !memo->withinEscape) {
        int zeroFrom = memo && memo->out == out && memo->lines == lines ? memo->zeroFrom : QuantMemo::kNothingZero;
        const int largest = quantizeBands(ch, m, a, out, zeroFrom);
        if (memo) {
            memo->zeroFrom = zeroFrom;
            memo->gain = ch.globalGain;
            memo->magnitudes = m;
            memo->out = out;
            memo->lines = lines;
            memo->withinEscape = largest <= kMaxQuant;
            for (int i = 0; i < memo->touchedCount; ++i) memo->changed[memo->touched[i]] = 0;
            memo->touchedCount = 0;
        }
        return largest;
    }
    // The changed bands from their list: no test of every band.
    int largest = 0;
    for (int i = 0; i < memo->touchedCount; ++i) {
        const int b = memo->touched[i];
        memo->changed[b] = 0;
        if (b >= ch.bandCount) continue;
        const int lo = std::min(ch.bandOffset[b], lines), hi = std::clamp(ch.bandOffset[b + 1], lo, lines);
        largest = std::max(largest, quantizeLines(m + lo, hi - lo, a, out + lo));
        memo->zeroFrom = std::max(memo->zeroFrom, hi);
    }
    memo->touchedCount = 0;
    memo->withinEscape = largest <= kMaxQuant;
    return largest;
}

}  // namespace

void quantizeSpectrum(ChannelCoding& ch, const float* m, int32_t* out, QuantMemo* memo) {
    quantizeWithMemo(ch, m, out, memo);
}

int quantizeChecked(ChannelCoding& ch, const float* m, int32_t* out, QuantMemo* memo) {
    const float* down = quantTables().gainDown;
#if defined(__SSE2__)
    if (stream_engine_x86::anyPeakOver(ch.scalefactor, ch.bandPeak, ch.bandCount, ch.globalGain, down, kGainRange,
                                       kMaxQuant))
        return 1;
#else
    for (int b = 0; b < ch.bandCount; ++b)
        if (static_cast<double>(down[gainIndex(ch.globalGain - ch.scalefactor[b])]) * ch.bandPeak[b] > kMaxQuant)
            return 1;
#endif
    // The peak check uses the pre-amplification peak; a value that rounds
    // past the limit still counts as an overflow, so no escape overflows.
    return quantizeWithMemo(ch, m, out, memo) > kMaxQuant ? 1 : 0;
}

int sfDeltaLimit(ChannelCoding& ch, float* m, bool streamScalefactors, uint8_t* dirty) {
    int changed = 0;
    int ref = 0;  // band 0 holds the starting reference
    for (int b = 0; b < ch.bandCount; ++b) {
        const int cb = ch.codebook[b];
        if (cb < 1 || cb > 12) continue;
        const int d = ch.scalefactor[b] - ch.scalefactor[ref];
        if (std::abs(d) > 59) {
            const int k = std::abs(d) - 59;
            const int low = d > 0 ? ref : b;
            ch.scalefactor[low] += k;
            if (dirty) dirty[low] = 1;
            // A raised stream scalefactor is a coarser step: the magnitudes
            // shrink, so that what the decoder rebuilds stays the same.
            const float f = streamScalefactors ? gainDown(k) : gainUp(k);
            scaleBand(ch, m, low, f);
            changed = 1;
        }
        ref = b;
    }
    return changed;
}

int measureNoise(ChannelCoding& ch, const float* absSpectrum, const float* invAllowed, double& sumPositive,
                 double& meanPowerDb, double& meanLog) {
    const QuantTables& tables = quantTables();
    const float* pow43 = tables.pow43;
    // The summaries in locals: through the references every band would wait
    // for the last band's store.
    double positive = 0.0, logs = 0.0, meanPower = 0.0;
    int count = 0;
    for (int b = 0; b < ch.bandCount; ++b) {
        const int d = ch.scalefactor[b] - ch.globalGain;
        if (d != ch.cachedGainOffset[b]) {
            const float step = tables.gainDownQuarter[gainIndex(d)];
            const int lo = ch.bandOffset[b];
#if defined(__SSE2__)
            const float e2 = stream_engine_x86::noiseEnergy(absSpectrum + lo, ch.quantized + lo, pow43, step,
                                                            ch.bandOffset[b + 1] - lo);
#else
            float e2 = 0.0f;
            for (int k = lo; k < ch.bandOffset[b + 1]; ++k) {
                const float e = absSpectrum[k] - pow43[std::min(ch.quantized[k], 16383)] * step;
                e2 += e * e;
            }
#endif
            const float r = ch.bandWidth[b] > 0 ? e2 / static_cast<float>(ch.bandWidth[b]) * invAllowed[b] : 0.0f;
            ch.cachedBandNoise[b] = r > 0.0f && std::isfinite(r) ? static_cast<float>(fastLn(r)) : 0.0f;
            ch.cachedNoisePower[b] = vmath::exp(static_cast<double>(ch.cachedBandNoise[b]));
            ch.cachedGainOffset[b] = d;
        }
        const float v = ch.cachedBandNoise[b];
        ch.bandNoise[b] = v;
        meanPower += ch.cachedNoisePower[b];
        logs += v;
        // Without a branch on the value: a band at or below its mask adds
        // a zero (the sum of positive values never is -0).
        positive += static_cast<double>(std::max(v, 0.0f));
        count += v > 0.0f;
    }
    sumPositive = positive;
    meanLog = logs;
    meanPowerDb = 0.0;
    if (ch.bandCount > 0) {
        meanLog /= ch.bandCount;
        const double v = meanPower / ch.bandCount;
        meanPowerDb = v > 0.0 ? 10.0 * vmath::log10(v) : 0.0;
    }
    return count;
}

int thresholdToScalefactor(ChannelCoding& ch, const float* thr, const TnsRelief& tns, bool sbrOrPs, float* m) {
    if (sbrOrPs) return 0;
    const bool eightShort = ch.windowSequence == 2;
    for (int b = 0; b < ch.bandCount; ++b) {
        double t = thr[b];
        if (!eightShort && tns.present && tns.gainDb) {
            double w = vmath::pow(10.0, tns.gainDb[b] / 10.0);
            if (tns.midSide && tns.midSide[b] && tns.partnerGainDb)
                w = std::min(w, vmath::pow(10.0, tns.partnerGainDb[b] / 10.0));
            if (b >= tns.band380Hz && b < tns.startBand) t *= vmath::pow(10.0, 0.025);
            else if (w > 0 && w < 1) t *= vmath::pow(10.0, 0.1 * w);
        }
        if (!std::isfinite(t)) t = 1.0;
        t = std::max(t, 1.0);
        ch.scalefactor[b] = std::max(std::min(energyToScalefactor(static_cast<float>(t)), 0), -60);
    }
    int hi = -61;
    for (int b = 0; b < ch.bandCount; ++b)
        if (ch.scalefactor[b] != 0) hi = std::max(hi, ch.scalefactor[b]);
    if (hi == -61) return 0;
    const int range = eightShort ? 20 : 30;
    for (int b = 0; b < ch.bandCount; ++b) {
        if (ch.scalefactor[b] == 0) continue;
        ch.scalefactor[b] = std::abs(hi) + std::max(ch.scalefactor[b], hi - range);
        if (ch.scalefactor[b] == 0) continue;
        const float f = gainUp(ch.scalefactor[b]);
        scaleBand(ch, m, b, f);
    }
    return hi;
}

float largestMagnitude(const float* m, int n) {
#if defined(__SSE2__)
    return stream_engine_x86::largestLine(m, n);
#else
    float r = 0.0f;
    for (int k = 0; k < n; ++k) r = std::max(r, m[k]);
    return r;
#endif
}

void scaleBand(const ChannelCoding& ch, float* m, int b, float f) {
    const int lo = ch.bandOffset[b], n = ch.bandOffset[b + 1] - lo;
#if defined(__SSE2__)
    stream_engine_x86::scaleLines(m + lo, n, f);
#else
    for (int k = lo; k < lo + n; ++k) m[k] *= f;
#endif
}

void ScalefactorSteps::reset(const int32_t* v, int count, int limit) {
    v_ = v;
    count_ = count;
    limit_ = limit;
    atLeast_ = above_ = 0;
    for (int b = 1; b < count; ++b) {
        const int d = std::abs(v[b] - v[b - 1]);
        atLeast_ += d >= limit;
        above_ += d > limit;
    }
}

int ScalefactorSteps::stepAt(int b, int raise) const { return std::abs(v_[b] + raise - v_[b - 1]); }

bool ScalefactorSteps::belowWithRaise(int b) const {
    if (limit_ <= 0) return false;
    int n = atLeast_;
    if (b > 0) n += (stepAt(b, 1) >= limit_) - (stepAt(b, 0) >= limit_);
    if (b + 1 < count_) n += (stepAt(b + 1, -1) >= limit_) - (stepAt(b + 1, 0) >= limit_);
    return n == 0;
}

void ScalefactorSteps::raised(int b) {
    // The steps beside b before the raise: b's value one lower, or the
    // next value one higher.
    if (b > 0) {
        const int before = stepAt(b, -1), now = stepAt(b, 0);
        atLeast_ += (now >= limit_) - (before >= limit_);
        above_ += (now > limit_) - (before > limit_);
    }
    if (b + 1 < count_) {
        const int before = stepAt(b + 1, 1), now = stepAt(b + 1, 0);
        atLeast_ += (now >= limit_) - (before >= limit_);
        above_ += (now > limit_) - (before > limit_);
    }
}

}  // namespace stream_engine
