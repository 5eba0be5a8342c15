// Frequency band tables (master, high, low, noise) from the header codes and
// the encoder's model of the decoder's patches.
#include <cmath>
#include <cstring>

#include "aac_tables/sbr_start_offsets.h"
#include "engine_math.h"
#include "sbr_internal.h"
#include "vmath/vmath.h"

namespace {

// Indexed by sbrSampleRateIndex. The zero entries belong to the lowest rates; sbrBuildPatches then
// takes its goal from the first master border, because 0 is not above m[0].
constexpr int kGoalSubband[12] = {21, 23, 32, 43, 46, 64, 85, 93, 128, 0, 0, 0};

// In-place ascending shell sort with the gaps 1, 4, 13, 40, ...
void shellSort(int* v, int n) {
    // The gap grows until it is at least n / 3, and dividing by 3 walks the same series back down:
    // 13, 4, 1. For 13 values it starts at 4; for 5 or fewer it starts at 1, a plain insertion
    // sort.
    int h = 1;
    while (h < n / 3) h = 3 * h + 1;
    for (; h > 0; h /= 3)
        for (int i = h; i < n; ++i) {
            const int x = v[i];
            int j = i;
            while (j >= h && v[j - h] > x) {
                v[j] = v[j - h];
                j -= h;
            }
            v[j] = x;
        }
}

int offsetRow(int32_t fs) {
    // Matches exact rates, so a rate not listed here takes the last row.
    switch (fs) {
    case 16000: return 0;
    case 22050: return 1;
    case 24000: return 2;
    case 32000: return 3;
    case 44100:
    case 48000:
    case 64000: return 4;
    case 88200:
    case 96000: return 5;
    default: return 6;
    }
}

int minFrequency(int32_t fs, int low, int mid, int high) {
    const int f = fs < 32000 ? low : fs < 64000 ? mid : high;
    // The 64 QMF bands span half the sampling rate, so a frequency f lies at band 128 * f / fs.
    // For example, 4000 Hz at 48000 gives 10.67, which becomes band 11.
    return sbrNint(128.0 * f / fs);
}

// Widths of `bands` geometric steps from a to b, sorted ascending; false when
// a width is not positive.
bool geometricWidths(int a, int b, int bands, int* widths) {
    int previous = a;
    for (int i = 1; i <= bands; ++i) {
        // Every border is rounded from the curve itself and not from the previous border, so
        // rounding errors do not add up. From 10 to 20 in 4 bands the borders are 12, 14, 17, 20
        // and the widths 2, 2, 3, 3.
        const int border = sbrNint(a * vmath::pow(static_cast<double>(b) / a, static_cast<double>(i) / bands));
        widths[i - 1] = border - previous;
        previous = border;
    }
    shellSort(widths, bands);
    // After the sort the first width is the smallest, so testing it covers them all. The count is
    // tested first because with no bands widths[0] was not written.
    return bands > 0 && widths[0] > 0;
}

}  // namespace

// The engine's approximate logarithm, so both subsystems round alike.
float sbrFastLn(float x) {
    // The negated test also catches NaN, which gets the lower limit like zero and negative input;
    // only positive infinity gets the upper one. The limits are the logarithms of the smallest
    // normal and the largest float.
    if (!(x > 0.0f) || !std::isfinite(x)) return x > 0.0f ? 88.72284f : -87.33655f;
    return static_cast<float>(stream_engine::fastLn(x));
}

int sbrCeilLog2(int x) {
    // Smallest n with 2^n >= x: 5 gives 3, 4 gives 2, and 1 or less gives 0.
    int n = 0;
    while ((1 << n) < x) ++n;
    return n;
}

// Halves round upwards, also below zero: 2.5 becomes 3 and -2.5 becomes -2.
int sbrNint(double x) { return static_cast<int>(std::floor(x + 0.5)); }

int sbrSampleRateIndex(int32_t rate) {
    // The limits fall from test to test, so the first hit decides and a higher rate gets a lower
    // index: 48000 gives 3 and 44100 gives 4.
    if (rate > 92016) return 0;
    if (rate > 75131) return 1;
    if (rate > 55425) return 2;
    if (rate > 46008) return 3;
    if (rate > 37565) return 4;
    if (rate > 27712) return 5;
    if (rate > 23003) return 6;
    if (rate > 18782) return 7;
    if (rate > 13855) return 8;
    if (rate >= 11502) return 9;
    if (rate >= 9391) return 10;
    return 11;
}

int sbrStartChannel(int32_t sbrRate, int startCode) {
    // The mask keeps the code within the 16 columns of the offset row.
    return minFrequency(sbrRate, 3000, 4000, 5000) +
           aac_tables::sbr_start_offsets[offsetRow(sbrRate)][startCode & 15];
}

int sbrStopChannel(int32_t sbrRate, int stopCode, int k0) {
    int k2;
    if (stopCode == 14) {
        k2 = 2 * k0;
    } else if (stopCode == 15) {
        k2 = 3 * k0;
    } else {
        const int stopMin = minFrequency(sbrRate, 6000, 8000, 10000);
        int d[14], diff[13];
        // Thirteen geometric steps lead from stopMin to band 64. At 48000 stopMin is 21, so code 0
        // stops at 21 and code 13, which adds all the steps, at 64. Sorting the steps keeps that
        // sum and gives the low codes the small steps.
        for (int i = 0; i <= 13; ++i) d[i] = sbrNint(stopMin * vmath::pow(64.0 / stopMin, i / 13.0));
        for (int i = 0; i < 13; ++i) diff[i] = d[i + 1] - d[i];
        shellSort(diff, 13);
        k2 = stopMin;
        for (int i = 0; i < stopCode && i < 13; ++i) k2 += diff[i];
    }
    // The multiples of k0 can pass the last band: k0 = 24 with code 15 gives 72, cut to 64.
    return k2 > 64 ? 64 : k2;
}

// k0 has to be found first, since stop codes 14 and 15 are multiples of it.
void sbrStartStopChannels(int32_t sbrRate, int startCode, int stopCode, int* k0, int* k2) {
    *k0 = sbrStartChannel(sbrRate, startCode);
    *k2 = sbrStopChannel(sbrRate, stopCode, *k0);
}

bool sbrMasterTable(int* table, int* numMaster, int k0, int k2, int freqScale, int alterScale) {
    *numMaster = 0;
    // The ratios below divide by k0, and an empty range has no bands.
    if (k0 <= 0 || k2 <= k0) return false;
    int widths[64];
    if (freqScale == 0) {
        const int dk = alterScale ? 2 : 1;
        // The count is kept even, so that with no crossover offset the low resolution table can
        // pair all bands. A span of 27 gives 26 bands of width 1, or 14 of width 2 with
        // alterScale.
        const int n = alterScale ? 2 * sbrNint((k2 - k0) / 4.0) : 2 * ((k2 - k0) / 2);
        if (n <= 0 || n > 63) return false;
        for (int i = 0; i < n; ++i) widths[i] = dk;
        // The remainder is taken from the lowest bands or given to the highest.
        int diff = k2 - (k0 + n * dk);
        // For 14 bands of width 2 over a span of 27, diff is -1 and the lowest band shrinks to 1.
        // For 26 bands of width 1, diff is 1 and the highest grows to 2.
        for (int i = 0; diff < 0 && i < n; ++i, ++diff) widths[i] -= 1;
        for (int i = n - 1; diff > 0 && i >= 0; --i, --diff) widths[i] += 1;
        table[0] = k0;
        for (int i = 0; i < n; ++i) {
            if (widths[i] <= 0) return false;
            table[i + 1] = table[i] + widths[i];
        }
        *numMaster = n;
        return true;
    }
    // Bands per doubling of frequency: a region from k0 to 2 * k0 gets this many.
    const int bands = freqScale == 1 ? 12 : freqScale == 2 ? 10 : 8;
    // A wide range is split at twice k0, and the upper region gets its own band count. With k0 =
    // 12 and k2 = 40 the ratio is 3.33, so the split is at 24.
    const bool twoRegions = static_cast<float>(k2) / k0 > 2.2449f;
    const int k1 = twoRegions ? 2 * k0 : k2;
    const int n0 = 2 * sbrNint(bands * sbrFastLn(static_cast<float>(k1) / k0) / (2 * 0.6931471805599453));
    if (n0 <= 0 || n0 > 63 || !geometricWidths(k0, k1, n0, widths)) return false;
    table[0] = k0;
    for (int i = 0; i < n0; ++i) table[i + 1] = table[i] + widths[i];
    int n1 = 0;
    if (twoRegions) {
        const double warp = alterScale ? 1.3 : 1.0;
        // The warp thins out the upper region: from 24 to 40 at 8 bands per doubling there are 6
        // bands without it and 4 with it.
        n1 = 2 * sbrNint(bands * sbrFastLn(static_cast<float>(k2) / k1) / (2 * 0.6931471805599453 * warp));
        if (n1 <= 0 || n0 + n1 > 63) return false;
        int w1[64];
        if (!geometricWidths(k1, k2, n1, w1)) return false;
        // Widths should not drop where the regions meet. The narrowest upper band takes width from
        // the widest one, at most half their difference, so the sum and the end at k2 stay the
        // same. After a lower maximum of 3, widths 2, 3, 5 become 3, 3, 4.
        if (w1[0] < widths[n0 - 1]) {
            int change = widths[n0 - 1] - w1[0];
            const int room = (w1[n1 - 1] - w1[0]) / 2;
            if (change > room) change = room;
            w1[0] += change;
            w1[n1 - 1] -= change;
            shellSort(w1, n1);
            if (w1[0] <= 0) return false;
        }
        for (int i = 0; i < n1; ++i) table[n0 + i + 1] = table[n0 + i] + w1[i];
    }
    *numMaster = n0 + n1;
    return true;
}

void sbrHighResTable(int* table, int* numHigh, const int* master, int numMaster, int crossoverBand) {
    *numHigh = numMaster - crossoverBand;
    // The loop includes numHigh because n bands have n + 1 borders.
    for (int i = 0; i <= *numHigh; ++i) table[i] = master[i + crossoverBand];
}

void sbrLowResTable(int* table, int* numLow, const int* high, int numHigh) {
    // Both cases end on the last high border, so the two tables cover the same range. With an odd
    // count the first low band is a single high band and the rest are pairs: 5 high bands give
    // borders 0, 1, 3, 5.
    if (numHigh % 2 == 0) {
        *numLow = numHigh / 2;
        for (int i = 0; i <= *numLow; ++i) table[i] = high[2 * i];
    } else {
        *numLow = (numHigh + 1) / 2;
        table[0] = high[0];
        for (int i = 1; i <= *numLow; ++i) table[i] = high[2 * i - 1];
    }
}

int sbrNoiseBandCount(int noiseBands, int lsb, int usb) {
    if (noiseBands == 0 || lsb <= 0) return 1;
    // noiseBands counts bands per octave: 2 from band 12 to 40 (1.74 octaves) gives 3.47, rounded
    // to 3.
    const int n = sbrNint(noiseBands * sbrLog2(static_cast<float>(usb) / lsb));
    return n < 1 ? 1 : n;
}

void sbrNoiseBandTable(int* table, int numNoise, const int* low, int numLow) {
    int i = 0;
    table[0] = low[0];
    for (int k = 1; k <= numNoise; ++k) {
        // Shares the remaining low bands among the remaining noise bands, so the last one ends at
        // low[numLow]. Seven low bands in three noise bands give the indices 0, 2, 4, 7.
        i += (numLow - i) / (numNoise + 1 - k);
        table[k] = low[i];
    }
}

bool sbrBuildPatches(SbrBandTables* t, int32_t sbrRate, int transpositionMode, int highBandStartSb) {
    const int* m = t->master;
    const int lsb = transpositionMode == 1 ? highBandStartSb : m[0];
    const int xoverOffset = transpositionMode == 1 ? 0 : highBandStartSb - m[0];
    const int usb = m[t->numMaster];
    const int shiftStart = 1;
    int goal = kGoalSubband[sbrSampleRateIndex(sbrRate)];
    if (goal <= m[0]) {
        goal = m[0];
    } else if (goal >= usb) {
        goal = usb;
    } else {
        // The goal moves up to the next master border. The search ends because the goal is below
        // usb, the last border.
        int i = 0;
        while (m[i] < goal) ++i;
        goal = m[i];
    }
    int sourceStart = shiftStart + xoverOffset;
    int targetStop = lsb + xoverOffset;
    int patch = 0;
    while (targetStop < usb) {
        if (patch >= kMaxPatches) {
            t->numPatches = patch;
            return false;
        }
        // First tries to reach the goal in one copy. If that needs as many bands as the source
        // range holds, the copy ends at the highest master border that the even shift d can reach.
        int n = goal - targetStop;
        if (n >= lsb - sourceStart) {
            const int d = (targetStop - sourceStart) & ~1;
            int border = m[0];
            for (int i = 0; i <= t->numMaster; ++i)
                if (m[i] <= lsb + d) border = m[i];
            n = border - targetStop;
        }
        // Rounded up to even, so source and target bands have the same parity. The source then
        // ends at lsb or one band below: with lsb and targetStop both 12, n = 10 reads bands 2 to
        // 11 and n = 9 reads 2 to 10.
        const int distance = (n + targetStop - lsb + 1) & ~1;
        if (n > 0) {
            SbrPatch& p = t->patches[patch];
            p.guardStart = p.targetStart = targetStop;
            p.sourceStart = targetStop - distance;
            p.targetOffset = distance;
            p.numBands = n;
            p.sourceStop = p.sourceStart + n;
            targetStop += n;
            ++patch;
        } else if (goal < usb) {
            // Nothing fits below the goal: aim at the end of the range.
            goal = usb;
            continue;
        } else {
            // No master border lets the copy progress: a decoder could not
            // patch this range either.
            t->numPatches = patch;
            return false;
        }
        // The crossover offset applies to the first patch alone; later ones start again at the
        // lowest source band.
        sourceStart = shiftStart;
        // A goal that is reached, or nearly so, is replaced by the end of the range; otherwise the
        // next patch would be empty or very narrow.
        if (std::abs(targetStop - goal) < 3) goal = usb;
    }
    // A last patch under three bands is dropped if another remains. Its targets keep -1 in
    // sourceOf, which marks bands without a source.
    if (patch >= 2 && t->patches[patch - 1].numBands < 3) --patch;
    t->numPatches = patch;
    for (int j = 0; j < 64; ++j) t->sourceOf[j] = -1;
    const int firstTarget = patch > 0 ? t->patches[0].targetStart : 64;
    for (int j = 0; j < firstTarget && j < 64; ++j) t->sourceOf[j] = j;
    for (int p = 0; p < patch; ++p)
        for (int k = 0; k < t->patches[p].numBands; ++k) {
            const int target = t->patches[p].targetStart + k;
            if (target < 64) t->sourceOf[target] = t->patches[p].sourceStart + k;
        }
    return true;
}

bool sbrBuildBandTables(SbrBandTables* t, int32_t sbrRate, int startCode, int stopCode, int freqScale,
                        int alterScale, int noiseBands) {
    // The tables build on each other, so their order is fixed. A false return can leave t partly
    // filled; its contents count only after true.
    std::memset(t, 0, sizeof(*t));
    sbrStartStopChannels(sbrRate, startCode, stopCode, &t->k0, &t->k2);
    // A decoder refuses spans wider than the standard's limit for the rate.
    const int maxSpan = sbrRate >= 48000 ? 32 : sbrRate <= 32000 ? 48 : 35;
    if (t->k2 - t->k0 > maxSpan) return false;
    if (!sbrMasterTable(t->master, &t->numMaster, t->k0, t->k2, freqScale, alterScale)) return false;
    sbrHighResTable(t->high, &t->numHigh, t->master, t->numMaster, 0);
    sbrLowResTable(t->low, &t->numLow, t->high, t->numHigh);
    t->lsb = t->low[0];
    t->usb = t->low[t->numLow];
    const int width = t->usb - t->lsb;
    // The core signal is made from bands 0 to 31, so a high range starting above 32 would leave a
    // gap.
    if (t->lsb > 32 || width <= 0 || width > 49 || t->usb > 64) return false;
    t->numNoise = sbrNoiseBandCount(noiseBands, t->lsb, t->usb);
    if (t->numNoise > 5) return false;
    sbrNoiseBandTable(t->noise, t->numNoise, t->low, t->numLow);
    // With more noise bands than low bands, sbrNoiseBandTable repeats a border; such an empty
    // noise band is refused here.
    for (int k = 0; k < t->numNoise; ++k)
        if (t->noise[k + 1] <= t->noise[k]) return false;
    // A decoder copies with at most five patches.
    // The encoder transposes in mode 2 from the first band of its tables.
    return sbrBuildPatches(t, sbrRate, 2, t->lsb) && t->numPatches >= 1 && t->numPatches <= 5;
}
