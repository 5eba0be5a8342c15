// Transient detector, window-sequence state machine, window_shape rule and
// the grouping of short windows.
#pragma once
#include <cstdint>

namespace stream_engine {

struct TransientDetector {
    float prevEnergy[8];
    float energy[8];
    float prevFilteredEnergy[8];
    float filteredEnergy[8];
    float filterInput, filterOutput;
    float meanEnergy;
    float attackRatio;
    int32_t blockRequest;
    int32_t attack;
    int32_t lastAttack;
    int32_t lastAttackBlock;
    int32_t attackWindow;
    int32_t attackBlock;
};

// Clears the detector's history; keeps the attack hold fields.
void transientReset(TransientDetector& d, float ratio);
// One frame of 1024 samples (16-bit scale); leaves blockRequest 2 or 0.
int transientDetect(TransientDetector& d, const float* input);
// transientDetect of two channels' frames at once (the same results).
void transientDetectPair(TransientDetector& a, const float* inputA, TransientDetector& b, const float* inputB);
// First index of the largest of prevEnergy[7], energy[0..6] and that value.
int attackWindowOf(const TransientDetector& d, float* maximum);

struct WindowGrouping {
    int32_t groupCount;
    int32_t groupLength[8];
};
// Grouping row for an attack window 0..7 (anything else: one group of 8 is
// never produced; out-of-range indices are clamped).
WindowGrouping shortWindowGrouping(int attackWindow);

// Window-sequence update of one channel for the frame now being coded.
// transientSwitching selects the rule for leaving short windows.
int nextWindowSequence(int current, int prevBlockWish, int blockWish, bool transientSwitching);

// window_shape of the frame: 0 (sine) only where the transform really used
// sine halves on the right side of the window.
int windowShapeFor(int windowSequence, bool sineShortWindows);

struct PsyModel;

// Perceptual-entropy criterion over the short windows of one analysed frame:
// the largest change of the range-limited entropy between neighbouring window
// pairs (the first pair against the previous frame's last). prevPairPe
// carries the last pair's entropies to the next frame.
float peSwitchMeasure(const float (*energy)[64], const float (*threshold)[64], const int32_t* width, int low,
                      int high, float* prevPairPe);
// The criterion's wish for a slot of the model: 2 (short) or 0.
int peSwitchDetect(PsyModel& m, int slot);
// Attack window and grouping row of a pair (written to left, right, mid and
// side) or of a single channel, from the transient detectors' block energies.
void psyGroupPair(PsyModel& m, int left, int right, int mid, int side);
void psyGroupSingle(PsyModel& m, int slot);

}  // namespace stream_engine
