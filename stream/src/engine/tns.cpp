#include "tns.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine_math.h"
#include "x86/tns_sse2.h"
#include "vmath/vmath.h"

namespace stream_engine {

namespace {

struct TnsRow {
    int rate, startLong, startShort, maxLong, maxShort;
    float shortThreshold;
};
const TnsRow kRows[12] = {
    {8000, 23, 9, 39, 14, 1.3f},  {11025, 22, 11, 42, 14, 1.3f}, {12000, 21, 10, 42, 14, 1.3f},
    {16000, 17, 8, 42, 14, 1.4f}, {22050, 20, 7, 46, 14, 1.4f},  {24000, 19, 7, 46, 14, 1.4f},
    {32000, 15, 5, 51, 14, 1.4f}, {44100, 12, 4, 42, 14, 1.4f},  {48000, 12, 4, 40, 14, 1.4f},
    {64000, 15, 4, 34, 10, 1.4f}, {88200, 12, 2, 31, 9, 1.4f},   {96000, 11, 2, 31, 9, 1.4f},
};

void lagWindow(float* out, int count, int rate, double factor, int n) {
    const double d = rate * factor * 0.0031415929 / n;
    for (int i = 0; i < count; ++i) out[i] = static_cast<float>(vmath::exp(-0.5 * (d * (i + 0.5)) * (d * (i + 0.5))));
}

int quantizeCoef(float k, int resolution) {
    static const float t3[7] = {-0.9396926f, -0.76604444f, -0.5f, -0.17364818f, 0.22252093f, 0.6234898f, 0.9009689f};
    static const float t4[15] = {-0.982973f, -0.932472f, -0.850217f, -0.739009f, -0.602635f, -0.445738f, -0.273663f,
                                 -0.092268f, 0.104528f,  0.309017f,  0.5f,       0.669131f,  0.809017f,  0.913545f,
                                 0.978148f};
    const float* t = resolution == 3 ? t3 : t4;
    const int n = resolution == 3 ? 7 : 15;
    int i = 0;
    while (i < n && k > t[i]) ++i;
    return i - (resolution == 3 ? 4 : 8);
}

// Band whose border is nearest to frequency f.
int bandForFrequency(int f, int rate, int count, const int32_t* offsets, int lines) {
    const int l = (f * lines * 4 / rate + 1) / 2;
    if (l >= offsets[count]) return count;
    for (int i = 0; i < count; ++i)
        if (offsets[i] <= l && l < offsets[i + 1]) return (offsets[i + 1] - l < l - offsets[i]) ? i + 1 : i;
    return count;
}

void parcorToLpc(const float* k, int order, float* a) {
    float tmp[21];
    a[0] = 1.0f;
    for (int m = 1; m <= order; ++m) {
        for (int i = 1; i < m; ++i) tmp[i] = a[i] + k[m] * a[m - i];
        for (int i = 1; i < m; ++i) a[i] = tmp[i];
        a[m] = k[m];
    }
}

// The bits the decision charges for a window's TNS data: (a + 1) x 2 + 2a + 2
// with a = 3 (short) or 5 (long), and with coefficients order x (resolution -
// c) + 2, c = 1 when the written indices fit one bit less.
int tnsWindowBits(const TnsWindow& win, bool eightShort) {
    const int a = eightShort ? 3 : 5;
    int bits = (a + 1) * 2 + 2 * a + 2;
    if (win.order > 0) {
        int largest = 0;
        for (int i = 1; i <= win.order; ++i)
            largest = std::max(largest, win.coefIndex[i] & ((1 << win.coefResolution) - 1));
        const int c = largest < (1 << (win.coefResolution - 2)) ? 1 : 0;
        bits += win.order * (win.coefResolution - c) + 2;
    }
    return bits;
}

// acc[j] = sum over i < count - j, in order, of y[i] y[i + j] in double, for
// j = 0..maxLag (maxLag < count). Four lags share a pass: separate sums, so
// the additions do not wait on each other.
void autocorrelation(const float* y, int count, int maxLag, double* acc) {
#if defined(__SSE2__)
    stream_engine_x86::autocorrelation(y, count, maxLag, acc);
#else
    for (int j0 = 0; j0 <= maxLag; j0 += 4) {
        const int top = std::min(j0 + 3, maxLag);
        double s[4] = {};
        int i = 0;
        for (; i + top < count; ++i) {
            const double a = y[i];
            for (int j = j0; j <= top; ++j) s[j - j0] += a * y[i + j];
        }
        for (int j = j0; j <= top; ++j) {
            double t = s[j - j0];
            for (int k = i; k + j < count; ++k) t += static_cast<double>(y[k]) * y[k + j];
            acc[j] = t;
        }
    }
#endif
}

// The share of its energy that band b may carry as noise in the search (the
// model's threshold-to-energy ratio, within the search's limits); 1 for
// every band without the model's ratios.
double noiseShare(const float* ratio, int b) {
    if (!ratio) return 1.0;
    const float r = ratio[b];
    return std::isfinite(r) ? std::clamp(static_cast<double>(r), 0.001, 0.5) : 0.5;
}

// The share of its energy that band b's masking threshold stands for (the
// model's ratio as it is: loud bands below may mask more than the band
// itself holds); 1 for every band without the model's ratios.
double maskShare(const float* ratio, int b) {
    if (!ratio) return 1.0;
    const float r = ratio[b];
    return std::isfinite(r) ? std::max(static_cast<double>(r), 0.001) : 1.0;
}

// The decoder's all-pole synthesis carries each line's coding noise on to the
// lines above it. The search measures a band's noise in the filtered domain,
// against the filtered band: each filtered line carries its band's share of
// its power as noise, and what reaches a band after synthesis is that noise
// power spread by the filter's power response. Returns the largest ratio,
// over the bands with energy, of what arrives to the band's masking
// threshold (or the first that passes limit): below 1 where the filter
// shapes the noise in time only, far above where loud lines below a quiet
// band (a voiced sound's formants under its weak highs) bury it in their
// noise.
double noiseLift(const TnsWindow& win, const float* filtered, int lo, const int32_t* off, int start, int stop,
                 int lineLimit, const double* eo, const float* ratio, double limit) {
    const int count = std::min(off[stop], lineLimit) - lo;
    if (count <= 0) return 0.0;
    // The power response, up to where its tail no longer counts.
    double h[1024], g[1024], total = 0.0;
    int length = 0;
    while (length < count) {
        const int n = length;
        double v = n == 0 ? 1.0 : 0.0;
        for (int i = 1; i <= win.order && i <= n; ++i) v -= win.lpc[i] * h[n - i];
        h[n] = v;
        g[n] = v * v;
        total += g[n];
        ++length;
        if (!std::isfinite(total)) return 1e30;
        if (n >= 16 && n >= win.order) {
            double tail = 0.0;
            for (int i = n - 15; i <= n; ++i) tail += g[i];
            if (tail < 1e-5 * total) break;
        }
    }
    double power[1024];
    for (int b = start; b < stop; ++b) {
        const double share = noiseShare(ratio, b);
        for (int k = off[b] - lo; k < std::min(off[b + 1] - lo, count); ++k)
            power[k] = share * filtered[k] * static_cast<double>(filtered[k]);
    }
    double worst = 0.0;
    for (int b = start; b < stop; ++b) {
        const int from = off[b] - lo, to = std::min(off[b + 1], lineLimit) - lo;
        if (to <= from || !(eo[b] > 1.0)) continue;
        double spread = 0.0;
        for (int k = from; k < to; ++k)
            for (int m = 0; m < length && m <= k; ++m) spread += g[m] * power[k - m];
        worst = std::max(worst, spread / (maskShare(ratio, b) * eo[b]));
        if (!(worst <= limit)) break;  // the filter is refused already
    }
    return std::isfinite(worst) ? worst : 1e30;
}

// A filter under which some band would receive more than this many times its
// masking threshold in noise (6 dB) is not used.
constexpr double kMostNoiseLift = 4.0;

}  // namespace

void bandSquares(const float* x, int base, const int32_t* off, int from, int to, int limit, double* out) {
    int b = from;
    for (; b + 4 <= to; b += 4) {
        const float* p[4];
        int n[4];
        for (int t = 0; t < 4; ++t) {
            p[t] = x + (off[b + t] - base);
            n[t] = std::max(0, std::min(off[b + t + 1], limit) - off[b + t]);
        }
        const int common = std::min(std::min(n[0], n[1]), std::min(n[2], n[3]));
        double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (int i = 0; i < common; ++i) {
            s0 += static_cast<double>(p[0][i]) * p[0][i];
            s1 += static_cast<double>(p[1][i]) * p[1][i];
            s2 += static_cast<double>(p[2][i]) * p[2][i];
            s3 += static_cast<double>(p[3][i]) * p[3][i];
        }
        double s[4] = {s0, s1, s2, s3};
        for (int t = 0; t < 4; ++t) {
            for (int i = common; i < n[t]; ++i) s[t] += static_cast<double>(p[t][i]) * p[t][i];
            out[b + t] = s[t];
        }
    }
    for (; b < to; ++b) {
        double s = 0;
        const int bEnd = std::min(off[b + 1], limit);
        for (int k = off[b] - base; k < bEnd - base; ++k) s += static_cast<double>(x[k]) * x[k];
        out[b] = s;
    }
}

namespace {

// Powers of two 2^i and 2^-i, i <= kSmoothRun.
constexpr int kSmoothRun = 32;
struct SmoothScales {
    float up[kSmoothRun + 1], down[kSmoothRun + 1];
    constexpr SmoothScales() : up(), down() {
        float u = 1.0f, d = 1.0f;
        for (int i = 0; i <= kSmoothRun; ++i, u *= 2.0f, d *= 0.5f) up[i] = u, down[i] = d;
    }
};
constexpr SmoothScales kSmoothScales{};

// One direction of the smoothing: w[k] = (w[k - step] + w[k]) / 2 for the
// count lines from w[0] on, w[-step] already final. Written as that, each
// line waits for an addition and a multiplication of the line before. With
// u = 2^t w[k] for the t-th line of a run the recurrence is u += 2^(t-1) w[k]:
// scaling by a power of two commutes with rounding while nothing leaves the
// normal range, so the lines are the same, and only the addition is serial.
void smoothRun(float* w, int count, int step) {
    const float* up = kSmoothScales.up;
    const float* down = kSmoothScales.down;
    while (count > 0) {
        const int len = std::min(count, kSmoothRun);
        float u = w[-step];
        for (int t = 1; t <= len; ++t) {
            float& line = w[(t - 1) * step];
            u += line * up[t - 1];
            line = u * down[t];
        }
        w += len * step;
        count -= len;
    }
}

}  // namespace

void smoothWeights(float* w, int first, int end, bool normalRange) {
    if (end - first < 2) return;
    if (normalRange) {
        smoothRun(w + end - 2, end - 1 - first, -1);
        smoothRun(w + first + 1, end - 1 - first, 1);
        return;
    }
    for (int k = end - 2; k >= first; --k) w[k] = (w[k + 1] + w[k]) * 0.5f;
    for (int k = first + 1; k < end; ++k) w[k] = (w[k - 1] + w[k]) * 0.5f;
}

bool tnsSetup(int rate, TnsConfig& cfg) {
    cfg = TnsConfig{};
    cfg.sampleRate = rate;
    for (const TnsRow& r : kRows)
        if (r.rate == rate) {
            cfg.startBandLong = r.startLong;
            cfg.startBandShort = r.startShort;
            cfg.maxBandsLong = r.maxLong;
            cfg.maxBandsShort = r.maxShort;
            cfg.shortGainThreshold = r.shortThreshold;
            lagWindow(cfg.lagLong, cfg.maxOrderLong + 1, rate, rate > 24000 ? 0.3 : 0.5, 1024);
            lagWindow(cfg.lagShort, cfg.maxOrderShort + 1, rate, 0.5, 128);
            return true;
        }
    return false;
}

float tnsDequantize(int i, int res) {
    const double iqfac = ((1 << (res - 1)) - 0.5) / (M_PI / 2.0);
    const double iqfacM = ((1 << (res - 1)) + 0.5) / (M_PI / 2.0);
    return static_cast<float>(vmath::sin(i / (i >= 0 ? iqfac : iqfacM)));
}

void tnsFilter(const TnsWindow& win, float* x, int count) {
    // Upward FIR on a copy so each output uses unfiltered inputs.
    float in[1024];
    std::memcpy(in, x, sizeof(float) * count);
    const int head = std::min(win.order, count);
    for (int n = 0; n < head; ++n) {
        float acc = in[n];
        for (int i = 1; i <= n; ++i) acc += win.lpc[i] * in[n - i];
        x[n] = acc;
    }
#if defined(__SSE2__)
    stream_engine_x86::firFilter(win.lpc, win.order, in, x, head, count);
#else
    for (int n = head; n < count; ++n) {
        float acc = in[n];
        for (int i = 1; i <= win.order; ++i) acc += win.lpc[i] * in[n - i];
        x[n] = acc;
    }
#endif
}

void tnsInverseFilter(const TnsWindow& win, float* x, int count) {
    for (int n = 0; n < count; ++n) {
        float acc = x[n];
        for (int i = 1; i <= win.order && i <= n; ++i) acc -= win.lpc[i] * x[n - i];
        x[n] = acc;
    }
}

void tnsAnalyse(const TnsConfig& cfg, int windowSequence, int nb, int maxSfb, const int32_t* off, int lineLimit,
                float* spectrum, TnsRecord& rec, bool enabled, const TnsRecord* partner, float similarity,
                float* gainDb, const float* noiseRatio) {
    const bool eightShort = windowSequence == 2;
    const int startBand = eightShort ? cfg.startBandShort : cfg.startBandLong;
    const int maxBands = eightShort ? cfg.maxBandsShort : cfg.maxBandsLong;
    int start = std::min(std::max(startBand, nb - maxBands), maxBands);
    int stop = std::min(nb, maxBands);
    start = std::max(0, std::min(start, maxSfb));
    stop = std::max(0, std::min(stop, maxSfb));
    rec.present = 0;
    rec.startBand = start;
    rec.band380Hz = cfg.sampleRate > 0 ? bandForFrequency(380, cfg.sampleRate, nb, off, eightShort ? 128 : 1024) : 0;
    for (int b = 0; b < kMaxBands; ++b) gainDb[b] = 0.0f;
    for (auto& w : rec.window) w.filterCount = 0, w.order = 0;
    if (!enabled || cfg.maxBandsLong == 0 || stop <= start) return;
    const int lines = eightShort ? 128 : 1024;
    const int analysisBand = std::min(bandForFrequency(eightShort ? 3300 : 2600, cfg.sampleRate, nb, off, lines), stop);
    const int order = eightShort ? cfg.maxOrderShort : cfg.maxOrderLong;
    const float* lag = eightShort ? cfg.lagShort : cfg.lagLong;
    const int windows = eightShort ? 8 : 1;
    for (int w = 0; w < windows; ++w) {
        TnsWindow& win = rec.window[w];
        float* x = spectrum + (eightShort ? 128 * w : 0);
        win.coefResolution = eightShort ? 3 : 4;
        win.filterCount = 0;
        win.order = 0;
        win.length = nb - startBand;
        // Weighted spectrum over the analysis range: each band normalised by
        // its energy, the weights smoothed backward then forward.
        const int first = off[analysisBand], end = off[stop];
        double r[21] = {};
        // The energies of the analysis bands, kept for the decision below (x
        // does not change before it).
        double bandEnergy[64];
        const bool weighted = end - first > order;
        if (weighted) {
            bandSquares(x, 0, off, analysisBand, stop, off[stop], bandEnergy);
            float wgt[1024], y[1024];
            bool normalRange = true;
            for (int b = analysisBand; b < stop; ++b) {
                const float v = static_cast<float>(1.0 / std::sqrt(bandEnergy[b] + 1e-30));
                normalRange = normalRange && v >= 0x1p-80f && v <= 0x1p80f;
                for (int k = off[b]; k < off[b + 1]; ++k) wgt[k] = v;
            }
            smoothWeights(wgt, first, end, normalRange);
#if defined(__SSE2__)
            stream_engine_x86::weightedLines(x + first, wgt + first, y + first, end - first);
#else
            for (int k = first; k < end; ++k) y[k] = finiteOr(x[k] * wgt[k], 0.0f);
#endif
            double acc[21];
            autocorrelation(y + first, end - first, order, acc);
            for (int j = 0; j <= order; ++j) r[j] = acc[j] * lag[j];
        }
        float parcor[21] = {1.0f};
        float gain = 0.0f;
        if (r[0] > 0 && std::isfinite(r[0])) {
            double a[21] = {1.0}, err = r[0];
            for (int j = 1; j <= order; ++j) {
                double acc = 0;
                for (int i = 0; i < j; ++i) acc += a[i] * r[j - i];
                double k = err > 0 ? -acc / err : 0.0;
                if (!std::isfinite(k)) k = 0;
                double tmp[21];
                for (int i = 1; i < j; ++i) tmp[i] = a[i] + k * a[j - i];
                for (int i = 1; i < j; ++i) a[i] = tmp[i];
                a[j] = k;
                err *= (1 - k * k);
                parcor[j] = static_cast<float>(k);
            }
            gain = err > 0 ? static_cast<float>(r[0] / err) : 0.0f;
        }
        win.predictionGain = finiteOr(gain, 0.0f);
        win.coefIndex[0] = 0;
        for (int j = 1; j <= order; ++j) {
            win.coefIndex[j] = quantizeCoef(parcor[j], win.coefResolution);
            parcor[j] = tnsDequantize(win.coefIndex[j], win.coefResolution);
        }
        int ord = order;
        while (ord > 0 && std::fabs(parcor[ord]) <= 0.1f) {
            parcor[ord] = 0.0f;
            win.coefIndex[ord] = 0;
            --ord;
        }
        win.order = ord;
        parcorToLpc(parcor, ord, win.lpc);

        bool forced = false;
        if (partner) {
            const TnsWindow& pw = partner->window[w];
            const float tol = (!eightShort && similarity > 0.66f) ? 0.66f * win.predictionGain
                                                                   : 0.03f * win.predictionGain;
            if (std::fabs(win.predictionGain - pw.predictionGain) < tol) {
                // The partner's filter replaces ours, and the copy below is
                // filtered with it, so what is sent is what was applied.
                const float keepGain = pw.predictionGain;
                const int keepRes = win.coefResolution;
                win = pw;
                win.coefResolution = keepRes;
                win.predictionGain = keepGain;
                forced = pw.filterCount > 0;
            }
        }
        // Without the prediction gain the filter is not taken whatever it
        // would save.
        const float threshold = eightShort ? cfg.shortGainThreshold : 1.4f;
        if (!(win.predictionGain > threshold)) {
            win.filterCount = 0;
            win.order = 0;
            continue;
        }
        double eo[64], ef[64];
        const int below = weighted ? std::max(start, analysisBand) : stop;
        bandSquares(x, 0, off, start, below, lineLimit, eo);
        for (int b = below; b < stop; ++b)
            if (lineLimit >= off[b + 1]) eo[b] = bandEnergy[b];
            else bandSquares(x, 0, off, b, b + 1, lineLimit, eo);

        const int lo = off[start], hi = off[stop];
        float filtered[1024];
        std::memcpy(filtered, x + lo, sizeof(float) * (hi - lo));
        tnsFilter(win, filtered, hi - lo);

        double so = 0, sf = 0;
        bandSquares(filtered, lo, off, start, stop, lineLimit, ef);
        for (int b = start; b < stop; ++b) {
            const double o = eo[b], f = ef[b];
            const int n = off[b + 1] - off[b];
            if (o > 1) so += n * fastLog2(static_cast<float>(o));
            if (f > 1) sf += n * fastLog2(static_cast<float>(f));
        }
        const int saving = static_cast<int>(peToBits(so) - peToBits(sf));
        const TnsWindow probe = [&] { TnsWindow t = win; t.filterCount = 1; return t; }();
        const int side = tnsWindowBits(probe, eightShort);
        const int margin = eightShort ? cfg.bitMarginShort : cfg.bitMarginLong;
        const bool finite = std::isfinite(so) && std::isfinite(sf);
        if (finite && (saving > side + margin || forced) &&
            noiseLift(win, filtered, lo, off, start, stop, lineLimit, eo,
                      noiseRatio ? noiseRatio + kTnsRatioStride * w : nullptr, kMostNoiseLift) <= kMostNoiseLift) {
            rec.present = 1;
            win.filterCount = 1;
            std::memcpy(x + lo, filtered, sizeof(float) * (hi - lo));
            if (!eightShort)
                for (int b = start; b < stop; ++b)
                    gainDb[b] = eo[b] == 0 ? 0.0f
                                           : finiteOr(static_cast<float>(10.0 * vmath::log10(std::min(ef[b] / eo[b], 0.25))), 0.0f);
        } else {
            win.filterCount = 0;
            win.order = 0;
        }
    }
}

int writeTnsData(const TnsRecord& rec, int windowSequence, BitWriter& w) {
    if (!rec.present) return 0;
    const bool eightShort = windowSequence == 2;
    const size_t start = w.bits();
    const int windows = eightShort ? 8 : 1;
    for (int i = 0; i < windows; ++i) {
        const TnsWindow& win = rec.window[i];
        w.put(static_cast<uint32_t>(win.filterCount), eightShort ? 1 : 2);
        if (!win.filterCount) continue;
        w.put(win.coefResolution == 4 ? 1u : 0u, 1);
        w.put(static_cast<uint32_t>(win.length), eightShort ? 4 : 6);
        w.put(static_cast<uint32_t>(win.order), eightShort ? 3 : 5);
        if (win.order == 0) continue;
        int largest = 0;
        for (int j = 1; j <= win.order; ++j) largest = std::max(largest, win.coefIndex[j] & ((1 << win.coefResolution) - 1));
        const int compress = largest < (1 << (win.coefResolution - 2)) ? 1 : 0;
        w.put(0, 1);  // direction: upward
        w.put(static_cast<uint32_t>(compress), 1);
        const int bits = win.coefResolution - compress;
        for (int j = 1; j <= win.order; ++j)
            w.put(static_cast<uint32_t>(win.coefIndex[j]) & ((1u << bits) - 1u), bits);
    }
    return static_cast<int>(w.bits() - start);
}

}  // namespace stream_engine
