/*
 * Finds sudden energy rises that call for short windows and derives the window sequence, shape and
 * grouping. The detector splits a frame into eight blocks and tests each block's high-passed
 * energy against a running mean, while a second criterion follows entropy changes between short
 * windows. Grouping reads the raw energies the detector last stored, so detection must run first.
 * Filter state, energies and mean carry over, so frames must arrive in order, once each.
 */
#include "block_switching.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine_math.h"
#include "filter_bank.h"
#include "psy_state.h"

namespace stream_engine {

void transientReset(TransientDetector& d, float ratio) {
    d.attackRatio = ratio;
    d.filterInput = d.filterOutput = 0.0f;
    d.meanEnergy = 0.0f;
    std::memset(d.prevEnergy, 0, sizeof d.prevEnergy);
    std::memset(d.energy, 0, sizeof d.energy);
    std::memset(d.prevFilteredEnergy, 0, sizeof d.prevFilteredEnergy);
    std::memset(d.filteredEnergy, 0, sizeof d.filteredEnergy);
    d.blockRequest = 0;
    d.attack = 0;
    d.attackBlock = 0;
}

// The candidates run one block late: a peak in energy[2] gives index 3, and energy[7] waits until
// detectStart has moved it to prevEnergy[7]. Ties keep the earliest index.
int attackWindowOf(const TransientDetector& d, float* maximum) {
    float values[8];
    values[0] = d.prevEnergy[7];
    for (int i = 0; i < 7; ++i) values[i + 1] = d.energy[i];
    int best = 0;
    for (int i = 1; i < 8; ++i)
        if (values[i] > values[best]) best = i;
    if (maximum) *maximum = values[best];
    return best;
}

namespace {

void detectStart(TransientDetector& d) {
    d.attackWindow = -1;
    // The old attack block and energies must be saved before the new frame overwrites them.
    d.lastAttackBlock = d.attackBlock;
    std::memcpy(d.prevEnergy, d.energy, sizeof d.energy);
    std::memcpy(d.prevFilteredEnergy, d.filteredEnergy, sizeof d.filteredEnergy);
}

// One sample through the high-pass filter; returns its output.
inline float highPass(float s, float& xin, float& yout) {
    // A constant input makes s - xin zero, so the output decays by 0.5095 per sample; the fastest
    // alternation passes at a gain of about 1.
    const float y = static_cast<float>(0.7548 * (s - xin) + 0.5095 * yout);
    xin = s;
    yout = y;
    return y;
}

void detectDecide(TransientDetector& d) {
    // The loop stops folding at block 6, so the last frame's block 7 enters the mean here, before
    // block 0 is tested.
    d.meanEnergy = 0.3f * d.prevFilteredEnergy[7] + 0.7f * d.meanEnergy;
    d.attack = 0;
    float largest = 0.0f;
    for (int b = 0; b < 8; ++b) {
        // Each block is tested before it joins the mean, so a rise cannot hide itself. With a
        // ratio of 0.1 and a mean of 2e6, a block must exceed 2e7. The last hit stays in
        // attackBlock.
        if (d.attackRatio * d.filteredEnergy[b] > d.meanEnergy) {
            d.attack = 1;
            d.attackBlock = b;
        }
        if (b < 7) d.meanEnergy = 0.7f * d.meanEnergy + 0.3f * d.filteredEnergy[b];
        if (d.filteredEnergy[b] > largest) largest = d.filteredEnergy[b];
    }
    // Rises in quiet frames are dropped: 1e6 over 128 samples is a filtered RMS of about 88.
    if (largest < 1000000.0f) d.attack = 0;
    // An attack in block 7 is held for one more frame; clearing lastAttack keeps the hold from
    // renewing itself.
    if (d.attack == 0 && d.lastAttack == 1) {
        if (d.lastAttackBlock == 7) d.attack = 1;
        d.lastAttack = 0;
    } else {
        d.lastAttack = d.attack;
    }
    if (d.attack) {
        d.blockRequest = 2;
        d.attackWindow = attackWindowOf(d, nullptr);
    } else {
        d.blockRequest = 0;
        d.attackWindow = -1;
    }
}

}  // namespace

int transientDetect(TransientDetector& d, const float* x) {
    detectStart(d);
    float xin = d.filterInput, yout = d.filterOutput;
    for (int b = 0; b < 8; ++b) {
        float e = 0.0f, fe = 0.0f;
        for (int n = 0; n < 128; ++n) {
            const float s = x[128 * b + n];
            e += s * s;
            const float y = highPass(s, xin, yout);
            fe += y * y;
        }
        d.energy[b] = e;
        d.filteredEnergy[b] = fe;
    }
    d.filterInput = xin;
    d.filterOutput = yout;
    detectDecide(d);
    return 1;
}

void transientDetectPair(TransientDetector& da, const float* xa, TransientDetector& db, const float* xb) {
    // One detector passed twice must take the frames in succession: interleaved, both chains would
    // start from the same filter state and overwrite each other's energies.
    if (&da == &db) {
        transientDetect(da, xa);
        transientDetect(db, xb);
        return;
    }
    detectStart(da);
    detectStart(db);
    // The filter is a serial chain per channel; stepping both channels in one
    // loop lets the two chains overlap, each keeping its own order.
    float xinA = da.filterInput, youtA = da.filterOutput;
    float xinB = db.filterInput, youtB = db.filterOutput;
    for (int b = 0; b < 8; ++b) {
        float eA = 0.0f, feA = 0.0f, eB = 0.0f, feB = 0.0f;
        for (int n = 0; n < 128; ++n) {
            const float sA = xa[128 * b + n], sB = xb[128 * b + n];
            eA += sA * sA;
            eB += sB * sB;
            const float yA = highPass(sA, xinA, youtA);
            const float yB = highPass(sB, xinB, youtB);
            feA += yA * yA;
            feB += yB * yB;
        }
        da.energy[b] = eA;
        da.filteredEnergy[b] = feA;
        db.energy[b] = eB;
        db.filteredEnergy[b] = feB;
    }
    da.filterInput = xinA;
    da.filterOutput = youtA;
    db.filterInput = xinB;
    db.filterOutput = youtB;
    detectDecide(da);
    detectDecide(db);
}

// Each row sums to eight windows and gives the attack window a group of its own: for 3, {3, 1, 2,
// 2} isolates window 3.
WindowGrouping shortWindowGrouping(int attackWindow) {
    static const WindowGrouping rows[8] = {
        {4, {1, 1, 3, 3}}, {4, {1, 1, 3, 3}}, {4, {2, 1, 2, 3}}, {4, {3, 1, 2, 2}},
        {4, {3, 1, 1, 3}}, {4, {3, 2, 1, 2}}, {4, {3, 3, 1, 1}}, {4, {3, 3, 1, 1}},
    };
    if (attackWindow < 0) attackWindow = 0;
    if (attackWindow > 7) attackWindow = 7;
    return rows[attackWindow];
}

// prevBlockWish belongs to the frame being coded and blockWish to the next, so LONG_START can come
// one frame ahead. From ONLY_LONG, frame wishes 0, 2, 0, 0 give LONG_START, EIGHT_SHORT,
// LONG_STOP.
int nextWindowSequence(int current, int prevBlockWish, int blockWish, bool transientSwitching) {
    if (current == ONLY_LONG || current == LONG_STOP) return blockWish == 2 ? LONG_START : ONLY_LONG;
    if (transientSwitching) return prevBlockWish == 2 ? EIGHT_SHORT : LONG_STOP;
    return (prevBlockWish == 0 && blockWish == 0) ? LONG_STOP : EIGHT_SHORT;
}

int windowShapeFor(int windowSequence, bool sineShortWindows) {
    if ((windowSequence == LONG_START || windowSequence == EIGHT_SHORT) && sineShortWindows) return 0;
    return 1;
}

float peSwitchMeasure(const float (*energy)[64], const float (*threshold)[64], const int32_t* width, int low,
                      int high, float* prevPairPe) {
    float pe[8];
    for (int w = 0; w < 8; ++w) {
        float sum = 0.0f;
        for (int j = low; j <= high; ++j) {
            const float e = energy[w][j], t = threshold[w][j];
            // Width 4, energy 100 and threshold 1 add 4 * ln 100, about 18.4; a zero threshold is
            // skipped to keep it out of the logarithm.
            if (e > t && t != 0.0f) sum += static_cast<float>(-width[j] * fastLn(t / (e + 1e-10f)));
        }
        pe[w] = sum;
    }
    // Pair sums 10, 10, 50, 20 after a previous 10 change by 0, 0, 40, 30 and give 40; falls count
    // like rises.
    float m = std::fabs(prevPairPe[0] + prevPairPe[1] - pe[0] - pe[1]);
    for (int w = 2; w < 8; w += 2) m = std::max(m, std::fabs(pe[w + 1] + pe[w] - pe[w - 2] - pe[w - 1]));
    prevPairPe[0] = pe[6];
    prevPairPe[1] = pe[7];
    return m;
}

// Call this once per frame and slot: the measure replaces prevPairPe, so a repeat would compare
// the frame with itself.
int peSwitchDetect(PsyModel& m, int slot) {
    PsySlot& sl = m.slot[slot];
    const int high = std::min(m.peBandHigh, m.shortConfig.partitionCount - 1);
    const float change = peSwitchMeasure(sl.shortEnergy, sl.shortFinalThreshold, m.shortConfig.width, m.peBandLow,
                                         high, sl.prevPairPe);
    // A NaN measure (from a broken input) keeps long windows.
    return change > m.settings.peSwitchThreshold ? 2 : 0;
}

namespace {

void writeGrouping(PsySlot& sl, int attack) {
    const WindowGrouping g = shortWindowGrouping(attack);
    sl.attackWindow = std::clamp(attack, 0, 7);
    sl.groupCount = g.groupCount;
    for (int i = 0; i < 8; ++i) sl.groupLength[i] = g.groupLength[i];
}

}  // namespace

// The channel with the larger peak sets the grouping of all four slots, the right one on a tie.
void psyGroupPair(PsyModel& m, int left, int right, int mid, int side) {
    float maxLeft = 0.0f, maxRight = 0.0f;
    const int a = attackWindowOf(m.detector[left], &maxLeft);
    const int b = attackWindowOf(m.detector[right], &maxRight);
    const int attack = maxLeft > maxRight ? a : b;
    for (int s : {left, right, mid, side}) writeGrouping(m.slot[s], attack);
}

void psyGroupSingle(PsyModel& m, int slot) { writeGrouping(m.slot[slot], attackWindowOf(m.detector[slot], nullptr)); }

}  // namespace stream_engine
