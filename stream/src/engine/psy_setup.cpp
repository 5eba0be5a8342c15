// Tables of the psychoacoustic model, built once per encoder: band and
// partition layouts, Bark values, spreading, tonality-to-threshold curves,
// bit-rate dependent minimum SNRs, thresholds in quiet and temporal factors.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "aac_tables/aac_tables.h"
#include "engine_math.h"
#include "psy_state.h"
#include "vmath/vmath.h"

namespace stream_engine {

namespace {

constexpr int kRateRows = 12;
// A row is three header words, 64 slots for long widths from word 3 and 16 for short widths from
// word 67: 3 + 64 + 16 = 83. psyInit reads the same fixed positions.
constexpr int kRowWords = 83;

// Twelve rows of the scalefactor band tables in rising rate, then a row
// starting with -1 that ends the walk.
struct RateTable {
    int32_t rows[kRateRows + 1][kRowWords] = {};
    RateTable() {
        // The band tables are held by sampling frequency index (falling rate).
        for (int r = 0; r < kRateRows; ++r) {
            const aac_tables::swb_table& t = aac_tables::swb_tables[kRateRows - 1 - r];
            int32_t* row = rows[r];
            row[0] = static_cast<int32_t>(t.sample_rate);
            row[1] = t.num_swb_long;
            row[2] = t.num_swb_short;
            // The source tables hold offsets, so neighbours are subtracted: offsets 0, 4, 8 become
            // widths 4, 4. Slots past the band count stay zero.
            for (int b = 0; b < t.num_swb_long; ++b) row[3 + b] = t.long_offsets[b + 1] - t.long_offsets[b];
            for (int b = 0; b < t.num_swb_short; ++b) row[67 + b] = t.short_offsets[b + 1] - t.short_offsets[b];
        }
        rows[kRateRows][0] = -1;
    }
};

float clampedKhz(float f) { return std::clamp(f, 0.01f, 18.0f); }

// The slope below 200 Hz is 1 / 102.9, the reciprocal of the factor in barkInverse; change the two
// together.
double traunmuellerZ(double hz) { return hz > 200.0 ? 26.81 * hz / (1960.0 + hz) - 0.53 : 0.009718172983479106 * hz; }

// Form 1 is 7 * asinh(hz / 650) written out as a logarithm; other values select traunmuellerZ.
float bandBark(double hz, int asinhForm) {
    if (asinhForm != 1) return static_cast<float>(traunmuellerZ(hz));
    const double r = hz / 650.0;
    return static_cast<float>(7.0 * fastLn(static_cast<float>(r + std::sqrt(r * r + 1.0))));
}

// Minimum over the lines [from, to) of the selected curve, in dB clamped to
// 0..72; lineKhz is the frequency of one line step in kHz.
float minQuietDb(int from, int to, double lineKhz, const PsySettings& s) {
    // Starting from the upper clamp makes an empty range return 72 dB.
    float m = 72.0f;
    for (int k = from; k < to; ++k) {
        const float f = std::clamp(static_cast<float>(k * lineKhz), 0.1f, 18.0f);
        m = std::min(m, std::clamp(athSelectDb(f, s), 0.0f, 72.0f));
    }
    return m;
}

// Row b holds the weight with which each band k spreads into b. norm is the reciprocal of the
// row's sum, so the weights times norm add up to 1. first, last and n describe the span that
// contains the nonzero weights; a row without one gets norm 0 and a span of just b itself.
void spreadingTable(const float* bark, int count, float up, float down, float (*spread)[kPsyMaxBands], float* norm,
                    int32_t* first, int32_t* last, int32_t* n) {
    for (int b = 0; b < count; ++b) {
        double sum = 0;
        first[b] = -1;
        last[b] = -1;
        for (int k = 0; k < count; ++k) {
            spread[b][k] = spreadingFunction(bark[k], bark[b], up, down);
            sum += spread[b][k];
            if (spread[b][k] != 0.0f) {
                if (first[b] < 0) first[b] = k;
                last[b] = k;
            }
        }
        norm[b] = sum > 0 ? static_cast<float>(1.0 / sum) : 0.0f;
        if (first[b] < 0) first[b] = last[b] = b;
        n[b] = last[b] - first[b] + 1;
    }
}

// The ratio depends on the tonality step only, so one row serves every band
// (a pow per entry is most of the set-up's time, and a row per band would
// spread the per-frame look-ups over half a megabyte).
void toneTable(float* table, float tmn, float nmt) {
    // Entry n belongs to the tonality value n / 4096, so the table runs from 0 to just below 0.5.
    // The step is a power of two, so adding it up gathers no rounding error.
    float cb = 0.0f;
    for (int n = 0; n < 2048; ++n) {
        table[n] = tonalityRatio(cb, tmn, nmt);
        cb += 1.0f / 4096.0f;
    }
}

int lineOf(double hz, int rate, int points) { return static_cast<int>(hz / rate * points); }

}  // namespace

// The table is built on the first call and lives as long as the program, so the returned row can
// be kept. The rate must match exactly; otherwise the result is null.
const int32_t* psyRateRow(int rate) {
    static const RateTable table;
    for (int r = 0; table.rows[r][0] != -1; ++r)
        if (table.rows[r][0] == rate) return table.rows[r];
    return nullptr;
}

float athTerhardtDb(float fkHz, const PsySettings& s) {
    const double f = clampedKhz(fkHz);
    const double t = 3.64 * vmath::pow(f, -0.8) - 6.5 * vmath::exp(-0.6 * (f - 3.3) * (f - 3.3)) + 0.001 * vmath::pow(f, 4.0);
    return static_cast<float>(std::max(t - s.athOffsetDb, 0.0));
}

// Same curve as athTerhardtDb, but kept at or above 0.1456 * f^-0.8 before the offset is
// subtracted. Around 3.3 kHz the plain formula drops below zero, and there this floor takes over.
float athCurve1Db(float fkHz, const PsySettings& s) {
    const double f = clampedKhz(fkHz);
    const double t = 3.64 * vmath::pow(f, -0.8) - 6.5 * vmath::exp(-0.6 * (f - 3.3) * (f - 3.3)) + 0.001 * vmath::pow(f, 4.0);
    return static_cast<float>(std::max(std::max(t, 0.1456 * vmath::pow(f, -0.8)) - s.athOffsetDb, 0.0));
}

float athCurve2Db(float fkHz, const PsySettings& s) {
    const double f = clampedKhz(fkHz);
    // The + 1 inside the bracket lifts the whole curve by 6 dB.
    const double t2 = 3.64 * vmath::pow(f, -0.8) - 6.8 * vmath::exp(-0.6 * (f - 3.4) * (f - 3.4)) +
                      6.0 * (vmath::exp(-0.15 * (f - 8.7) * (f - 8.7)) + 1.0) + 0.00055 * vmath::pow(f, 4.0);
    return static_cast<float>(std::max(std::max(t2, 0.1456 * vmath::pow(f, -0.8)) - s.athOffsetDb, 0.0));
}

// Only the value 1 picks the lower curve; other settings take the higher one.
float athSelectDb(float fkHz, const PsySettings& s) {
    const float a = athCurve1Db(fkHz, s), b = athCurve2Db(fkHz, s);
    return s.athMinOfCurves == 1 ? std::min(a, b) : std::max(a, b);
}

// Uses the lower curve whatever athMinOfCurves says. The cap takes effect once that curve reaches
// 24 dB.
float athHalfCappedDb(float fkHz, const PsySettings& s) {
    return std::min(0.5f * std::min(athCurve1Db(fkHz, s), athCurve2Db(fkHz, s)), 12.0f);
}

// Solves (b * x - a)^2 = c^2 * x for the root nearer zero, which for positive inputs satisfies a =
// b * x + c * sqrt(x). With a = 1920, b = 0.6, c = 24: p = -2880, s = 1728, and (2880 - 1728) /
// 0.72 = 1600; indeed 960 + 24 * 40 = 1920. A zero b returns 0 instead of dividing by zero.
double smallerQuadraticRoot(double a, double b, double c) {
    const double p = -2.0 * a * b - c * c;
    const double d = p * p - 4.0 * a * a * b * b;
    const double s = std::sqrt(std::max(d, 0.0));
    const double den = 2.0 * b * b;
    if (!(den > 0)) return 0.0;
    return s <= p ? (s - p) / den : (-p - s) / den;
}

double barkTraunmueller(double hz) { return traunmuellerZ(hz); }

// Inverts the two branches of traunmuellerZ for whole Bark numbers: 2 gives 205.8 Hz, 3 about 297
// Hz.
double barkInverse(int n) { return n > 2 ? 1960.0 / (26.81 / (n + 0.53) - 1.0) : 102.9 * n; }

// Level in dB at a signed, slope-scaled Bark distance x, returned as a power ratio. At x = 0 it is
// about 0 dB, so a band passes to itself with weight 1. The term o is nonzero only for x between
// 0.5 and 2.5 and takes off up to 8 dB at 1.5.
float spreadingFunction(float zFrom, float zTo, float up, float down) {
    const double x = (zTo - zFrom) * static_cast<double>(zTo >= zFrom ? up : down);
    const double y = x - 0.5;
    const double o = std::min(y * y - 2.0 * y, 0.0);
    const double t = 15.811389 + 7.5 * (x + 0.474) - 17.5 * std::sqrt(1.0 + (x + 0.474) * (x + 0.474));
    // Returning exactly 0 below -100 dB is what lets spreadingTable find a limited span.
    if (t < -100.0) return 0.0f;
    return static_cast<float>(vmath::pow(10.0, (8.0 * o + t) / 10.0));
}

float tonalityRatio(float cb, float tmn, float nmt) {
    // These are the points where tb below reaches 1 and 0, so the three cases join without a jump.
    // The first also keeps cb = 0 away from the logarithm.
    static const double tonalBelow = vmath::exp(-3.0209302325581393), noisyFrom = vmath::exp(-0.6953488372093023);
    double snr;
    if (cb <= tonalBelow)
        snr = tmn;
    else if (cb >= noisyFrom)
        snr = nmt;
    else {
        const double tb = -0.299 - 0.43 * fastLn(cb);
        snr = tb * tmn + (1.0 - tb) * nmt;
    }
    return static_cast<float>(vmath::pow(10.0, -snr / 10.0));
}

// m.settings must be filled in before the call, since every later step reads it or results built
// from it. An unlisted rate returns false before anything in m is written. The steps run in order:
// Bark values need the band and partition edges, and spreading and stereo factors need the Bark
// values.
bool psyInit(int rate, PsyModel& m) {
    const int32_t* row = psyRateRow(rate);
    if (!row) return false;
    const PsySettings& s = m.settings;
    PsyLongConfig& L = m.longConfig;
    PsyShortConfig& S = m.shortConfig;
    m.rateRow = row;
    // 1. Long bands.
    L.rate = S.rate = rate;
    L.bandCount = row[1];
    int start = 0;
    for (int b = 0; b < L.bandCount; ++b) {
        m.longWidths[b] = row[3 + b];
        L.start[b] = start;
        L.width[b] = row[3 + b];
        L.end[b] = start + L.width[b];
        L.invWidth[b] = 1.0f / static_cast<float>(L.width[b]);
        start = L.end[b];
    }
    m.shortBandCount = row[2];
    for (int j = 0; j < m.shortBandCount; ++j) m.shortWidths[j] = row[67 + j];
    // 2. Short partitions one Bark apart, ending at line 128.
    const int zmax = static_cast<int>(traunmuellerZ(rate / 2.0));
    int d = 0, count = 0;
    for (int n = 0; n <= zmax + 1 && count < kPsyMaxBands; ++n) {
        const int line = static_cast<int>(barkInverse(n) * 256.0 / rate + 0.5);
        if (line <= d) continue;
        S.start[count] = std::min(d, 127);
        S.end[count] = std::min(line, 128);
        S.width[count] = S.end[count] - S.start[count];
        S.invWidth[count] = 1.0f / static_cast<float>(S.width[count]);
        ++count;
        d = line;
        if (S.end[count - 1] >= 128) break;
    }
    S.partitionCount = count;
    // -1 marks a line that no partition covers, which the search below looks for.
    std::fill(S.linePart, S.linePart + 128, -1);
    for (int j = 0; j < count; ++j)
        for (int k = S.start[j]; k < S.end[j]; ++k) S.linePart[k] = j;
    S.allLinesMapped = std::find(S.linePart, S.linePart + 128, -1) == S.linePart + 128 ? 1 : 0;
    // The map rises, so a band's lines repeat each partition in a row, and a
    // band's smallest line threshold is the smallest of that run's.
    S.partitionsTile = 1;
    for (int j = 1; j < count; ++j)
        if (S.start[j] != S.end[j - 1]) S.partitionsTile = 0;
    // Unmapped lines would put -1 into the runs, so the check starts from allLinesMapped. The runs
    // are complete only if the flag is still set after the loop.
    S.bandPartsRun = S.allLinesMapped;
    for (int j = 0, st = 0; j < std::min(m.shortBandCount, 16) && S.bandPartsRun; st += m.shortWidths[j], ++j) {
        const int n = m.shortWidths[j];
        if (n <= 0 || st + n > 128) {
            S.bandPartsRun = 0;
            break;
        }
        S.bandPartFirst[j] = S.linePart[st];
        S.bandPartCount[j] = 1;
        for (int k = st + 1; k < st + n; ++k) {
            // A step of 0 stays in the partition and 1 enters the next. Lines in partitions 4, 4,
            // 5, 5 give first 4 and count 2; other steps void the flag.
            const int step = S.linePart[k] - S.linePart[k - 1];
            if (step == 1) ++S.bandPartCount[j];
            else if (step != 0) S.bandPartsRun = 0;
        }
    }
    // 3. Bark values at the centres.
    for (int b = 0; b < L.bandCount; ++b)
        L.bark[b] = bandBark((L.start[b] + L.width[b] / 2.0) * rate / 2048.0, s.barkAsinh);
    for (int j = 0; j < S.partitionCount; ++j)
        S.bark[j] = bandBark((S.start[j] + S.end[j]) / 2.0 * rate / 256.0, s.barkAsinh);
    // 4. Minimum SNR from the bit rate.
    const double r = std::max(static_cast<double>(s.bandwidth) / (rate / 2.0), 0.666);
    const double bits = static_cast<double>(s.targetBitRate) / rate * 1024.0;
    // pe is the value for which 0.6 * pe + 24 * sqrt(pe) equals the bits per 1024 samples, scaled
    // by the bandwidth share r.
    const double pe = smallerQuadraticRoot(r * bits, 0.6, 24.0);
    const double barc = std::min(traunmuellerZ(s.bandwidth) / 24.0, 1.0);
    // A zero bandwidth gives barc = 0; t then becomes 0, and each long band ends up with a minimum
    // ratio of 1.
    const double t = barc > 0 ? pe * 0.024 / barc : 0.0;
    for (int b = 0; b < L.bandCount; ++b) {
        const double dz = traunmuellerZ(L.end[b] * rate / 2048.0) - traunmuellerZ(L.start[b] * rate / 2048.0);
        // The exponent grows with bit rate, so more bits mean a smaller ratio. An exponent of 2
        // gives x = 2.5 and a ratio of 0.4; below about 1.32 the ratio stays 1. The lower clamp is
        // -18 dB.
        const double x = vmath::pow(2.0, dz * t * L.invWidth[b]) - 1.5;
        const double snr = 1.0 / std::max(x, 1.0);
        L.minSnr[b] = static_cast<float>(std::clamp(snr, 0.015848931924611134, 1.0));
    }
    for (int j = 0; j < S.partitionCount; ++j) S.minSnr[j] = 1.0f;
    // 5. Spreading.
    spreadingTable(L.bark, L.bandCount, s.spreadingLongUpper, s.spreadingLongLower, L.spread, L.spreadNorm,
                   L.spreadFirst, L.spreadLast, L.spreadCount);
    spreadingTable(S.bark, S.partitionCount, s.spreadingShortUpper, s.spreadingShortLower, S.spread, S.spreadNorm,
                   S.spreadFirst, S.spreadLast, S.spreadCount);
    // 6. Stereo masking factors.
    for (int b = 0; b < L.bandCount; ++b) {
        const double z = std::min(L.bark[b], 15.5f);
        // Rises from 10^-3 at 0 Bark to 1 at 15.5 Bark and above; the short version below starts
        // at 10^-2.5.
        L.stereoMaskingFactor[b] = static_cast<float>(vmath::pow(10.0, -1.5 * (vmath::cos(M_PI * z / 15.5) + 1.0)));
    }
    for (int j = 0; j < S.partitionCount; ++j) {
        const double z = std::min(S.bark[j], 15.5f);
        S.stereoMaskingFactor[j] = static_cast<float>(vmath::pow(10.0, 1.25 * (1.0 - vmath::cos(M_PI * z / 15.5)) - 2.5));
    }
    // 7. Tonality tables.
    toneTable(L.toneRatio, s.tonalMaskingLongDb, s.noiseMaskingLongDb);
    // Fixed at 18 and 6 dB, independent of the settings used for toneRatio.
    toneTable(L.noiseToneRatio, 18.0f, 6.0f);
    toneTable(S.toneRatio, s.tonalMaskingShortDb, s.noiseMaskingShortDb);
    // 8. Temporal factors.
    for (int b = 0; b < L.bandCount; ++b) {
        const int c = (L.start[b] + L.end[b]) / 2;
        const double f = static_cast<double>(c) * rate / 2048.0;
        m.longDecay[b] = static_cast<float>(std::min(vmath::exp(-1024.0 / (rate * (100.0 / f * 0.032 + 0.008))), 0.001));
        m.longFloor[b] = static_cast<float>(vmath::pow(10.0, -2.45));
    }
    for (int j = 0, sStart = 0; j < m.shortBandCount; ++j) {
        const int c = (2 * sStart + m.shortWidths[j]) / 2;
        const double f = static_cast<double>(c) * rate / 256.0;
        // Decay over 128 samples with a time constant that shrinks towards 4 ms as frequency
        // rises. For 1 kHz at 48 kHz it is 5.6 ms, giving exp(-0.476), about 0.62.
        m.shortDecay[j] = static_cast<float>(vmath::exp(-128.0 / (rate * (100.0 / f * 0.016 + 0.004))));
        m.shortFloor[j] = 1e-3f;
        sStart += m.shortWidths[j];
    }
    // 9. Thresholds in quiet; the band values take the lower curve.
    {
        // A copy is changed so that s keeps the configured curve choice, which quietLevel and
        // partQuiet below still use.
        PsySettings lower = s;
        lower.athMinOfCurves = 1;
        const double longKhz = rate / 2.0 / 1024.0 / 1000.0, shortKhz = rate / 2.0 / 128.0 / 1000.0;
        for (int b = 0; b < L.bandCount; ++b) {
            const float q = vmath::pow(10.0f, minQuietDb(L.start[b], L.end[b], longKhz, lower) / 10.0f);
            for (int k = L.start[b]; k < L.end[b]; ++k) L.lineQuiet[k] = q;
            // The line value is the same across the band, so the band total is that value times
            // the width. sfbQuiet below stays a per-line value.
            L.bandQuiet[b] = q * static_cast<float>(L.width[b]);
        }
        for (int j = 0, sStart = 0; j < m.shortBandCount; ++j) {
            S.sfbQuiet[j] = vmath::pow(10.0f, minQuietDb(sStart, sStart + m.shortWidths[j], shortKhz, lower) / 10.0f);
            sStart += m.shortWidths[j];
        }
        // The short mid/side floor: the band's lowest line value of the
        // selected curve, unclamped, on the short spectra's scale.
        for (int j = 0, sStart = 0; j < m.shortBandCount; ++j) {
            double q = 1e30;
            for (int a = sStart; a < sStart + m.shortWidths[j]; ++a) {
                const float fk = std::clamp(static_cast<float>(rate * a / 256.0 / 1000.0), 0.1f, 25.0f);
                q = std::min(q, vmath::pow(10.0, 0.1 * athSelectDb(fk, s)) * 16.0);
            }
            S.quietLevel[j] = static_cast<float>(q);
            sStart += m.shortWidths[j];
        }
        for (int j = 0; j < S.partitionCount; ++j) {
            // The exponent here is dB / 20, not dB / 10 as for the bands: 20 dB gives 10. The 1 dB
            // minimum keeps the result at about 1.12 or more.
            const float db = std::max(minQuietDb(S.start[j], S.end[j], shortKhz, s), 1.0f);
            S.partQuiet[j] = vmath::pow(10.0f, 0.05f * db);
        }
    }
    // 10. Fixed lines.
    m.lineTopL = lineOf(s.upperFrequencyLimit, rate, 2048);
    m.line600L = lineOf(600, rate, 2048);
    m.line4000L = lineOf(4000, rate, 2048);
    m.line600S = lineOf(600, rate, 256);
    m.line4000S = lineOf(4000, rate, 256);
    m.line200 = lineOf(200, rate, 2048);
    m.line3107L = lineOf(3107, rate, 2048);
    m.line3107S = lineOf(3107, rate, 256);
    // 11. Partition range of the short perceptual entropy.
    static const int kEdges[8][2] = {{2800, 4000}, {4000, 5500}, {4000, 6000}, {4000, 8000},
                                     {4000, 11025}, {4000, 12000}, {4000, 15000}, {4000, 15000}};
    static const int kClassRates[7] = {8000, 11025, 12000, 16000, 22050, 24000, 32000};
    // Row 7 of kEdges serves rates missing from kClassRates, such as 44100 and 48000.
    int cls = 7;
    for (int i = 0; i < 7; ++i)
        if (rate == kClassRates[i]) cls = i;
    const int g = lineOf(kEdges[cls][0], rate, 256), h = lineOf(kEdges[cls][1], rate, 256);
    m.peBandLow = m.peBandHigh = 0;
    bool any = false;
    for (int j = 0; j < S.partitionCount; ++j)
        if (S.start[j] >= g && S.end[j] <= h) {
            if (!any) m.peBandLow = j;
            m.peBandHigh = j;
            any = true;
        }
    // 12. Noise substitution range and the short line limit.
    m.pnsStartL = lineOf(s.psyFrequencySplit, rate, 2048);
    m.pnsStartBand = 0;
    if (s.pnsEnabled) {
        int sum = 0;
        while (m.pnsStartBand < L.bandCount && sum < m.pnsStartL) sum += L.width[m.pnsStartBand++];
    }
    m.shortMinLineLimit = lineOf(s.psyFrequencyLimit[1], rate, 256);
    // Set last, so the flag is raised only once all the tables are filled.
    m.psyReady = 1;
    return true;
}

}  // namespace stream_engine
