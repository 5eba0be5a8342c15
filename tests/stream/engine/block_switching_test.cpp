// Transient detector and the window-sequence state machine.
#include <gtest/gtest.h>

#include <vector>

#include "block_switching.h"
#include "filter_bank.h"

using namespace stream_engine;

namespace {

// One detector runs through all five frames, so its filter and energy history carry over and the
// step is judged against the silence before it.
TEST(StreamTransient, SilenceAndQuietSignalsNeverAttack) {
    TransientDetector d{};
    transientReset(d, 0.1f);
    std::vector<float> frame(1024, 0.0f);
    for (int i = 0; i < 4; ++i) {
        transientDetect(d, frame.data());
        EXPECT_EQ(d.blockRequest, 0);
    }
    // A step at low level: the high-pass energy stays below the floor.
    for (int k = 500; k < 1024; ++k) frame[k] = 20.0f;
    transientDetect(d, frame.data());
    EXPECT_EQ(d.attack, 0);
}

TEST(StreamTransient, BurstAttacksAndHoldsAfterBlockSeven) {
    TransientDetector d{};
    transientReset(d, 0.1f);
    std::vector<float> quiet(1024, 0.0f), burst(1024, 0.0f);
    for (int k = 0; k < 1024; ++k) quiet[k] = (k % 7 - 3) * 2.0f;
    transientDetect(d, quiet.data());
    // Two quiet frames, with samples between -6 and 6, give the detector a low energy history for
    // the burst to stand out from.
    transientDetect(d, quiet.data());
    // A block is 1024 / 8 = 128 samples, so block 7 covers 896 to 1023. The sign changes with each
    // sample, the highest frequency there is, so the burst passes the detector's high-pass.
    for (int k = 900; k < 1024; ++k) burst[k] = (k & 1) ? 20000.0f : -20000.0f;  // in block 7
    transientDetect(d, burst.data());
    EXPECT_EQ(d.blockRequest, 2);
    EXPECT_EQ(d.attackBlock, 7);
    // The following quiet-ish frame is held short once.
    std::vector<float> decay(1024);
    for (int k = 0; k < 1024; ++k) decay[k] = (k & 1) ? 20000.0f : -20000.0f;
    transientDetect(d, decay.data());
    // The level stays that of the burst, so no new rise occurs. The request is read after the
    // second of these frames, when the hold is over.
    transientDetect(d, decay.data());
    EXPECT_EQ(d.blockRequest, 0);
}

// The pair form steps two detectors together; each must end exactly as the
// single form leaves it, frame after frame.
TEST(StreamTransient, PairMatchesTwoSingleDetectors) {
    TransientDetector pa{}, pb{}, sa{}, sb{};
    for (TransientDetector* d : {&pa, &pb, &sa, &sb}) transientReset(*d, 0.1f);
    std::vector<float> a(1024), b(1024);
    uint32_t seed = 12345;
    int attacks = 0;
    for (int frame = 0; frame < 12; ++frame) {
        for (int k = 0; k < 1024; ++k) {
            seed = seed * 1664525u + 1013904223u;
            // The arithmetic shift keeps the upper half of the seed with its sign, giving whole
            // numbers from -32768 to 32767.
            const float noise = static_cast<float>(static_cast<int32_t>(seed) >> 16);
            // Channel a turns loud in frames 1, 4, 7 and 10, late in the frame, and b in frames 2,
            // 6 and 10, at its beginning. So the pair form meets a burst in one channel, in both
            // at once (frame 10) and in neither.
            a[k] = frame % 3 == 1 && k > 600 ? 8.0f * noise : 0.05f * noise;
            b[k] = frame % 4 == 2 && k < 300 ? -0.9f * noise : 1e-3f * noise + (k % 5);
        }
        transientDetectPair(pa, a.data(), pb, b.data());
        transientDetect(sa, a.data());
        transientDetect(sb, b.data());
        for (auto [p, s] : {std::pair{&pa, &sa}, std::pair{&pb, &sb}}) {
            for (int i = 0; i < 8; ++i) {
                // The floats are compared for exact equality, so the pair form must do its
                // arithmetic with the same rounding as the single form; a tolerance would hide
                // small differences that add up through the filter state.
                ASSERT_EQ(p->energy[i], s->energy[i]) << frame;
                ASSERT_EQ(p->filteredEnergy[i], s->filteredEnergy[i]) << frame;
            }
            ASSERT_EQ(p->filterOutput, s->filterOutput);
            ASSERT_EQ(p->meanEnergy, s->meanEnergy);
            ASSERT_EQ(p->attack, s->attack);
            ASSERT_EQ(p->attackBlock, s->attackBlock);
            ASSERT_EQ(p->attackWindow, s->attackWindow);
            ASSERT_EQ(p->blockRequest, s->blockRequest);
            attacks += p->attack;
        }
    }
    // Without some attacks the comparison would only have covered the quiet path.
    EXPECT_GT(attacks, 1);
}

// From ONLY_LONG or LONG_STOP the new wish decides. With transient set, LONG_START and EIGHT_SHORT
// follow the previous wish instead: EIGHT_SHORT with wishes 0, 2 goes to LONG_STOP. With transient
// clear, either wish is enough to stay short, so the same wishes give EIGHT_SHORT, and LONG_STOP
// needs both to be 0.
TEST(StreamBlockSwitching, SequenceTable) {
    struct Case { int current, prevWish, wish; bool transient; int expected; };
    const Case cases[] = {
        {ONLY_LONG, 0, 0, true, ONLY_LONG},   {ONLY_LONG, 0, 2, true, LONG_START},
        {LONG_STOP, 0, 2, true, LONG_START},  {LONG_STOP, 2, 0, true, ONLY_LONG},
        {LONG_START, 2, 0, true, EIGHT_SHORT}, {LONG_START, 0, 0, true, LONG_STOP},
        {EIGHT_SHORT, 2, 2, true, EIGHT_SHORT}, {EIGHT_SHORT, 0, 2, true, LONG_STOP},
        {EIGHT_SHORT, 0, 2, false, EIGHT_SHORT}, {EIGHT_SHORT, 2, 0, false, EIGHT_SHORT},
        {EIGHT_SHORT, 0, 0, false, LONG_STOP}, {LONG_START, 0, 0, false, LONG_STOP},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nextWindowSequence(c.current, c.prevWish, c.wish, c.transient), c.expected)
            << c.current << " " << c.prevWish << " " << c.wish;
}

TEST(StreamBlockSwitching, NeverLongRightAfterStartAndLegalTransitions) {
    // Random wishes through the machine: every transition is one the
    // standard permits (a long-to-short change passes through START/STOP).
    unsigned seed = 5;
    int seq = ONLY_LONG, prevWish = 0;
    for (int i = 0; i < 2000; ++i) {
        seed = seed * 1103515245u + 12345u;
        // About one wish in three asks for short blocks (2), the others for long (0), so both
        // single requests and runs of them occur.
        const int wish = (seed >> 16) % 3 == 0 ? 2 : 0;
        // The transient argument changes every 500 steps, starting with true, so both rule sets
        // are run and the machine also switches between them in mid-sequence.
        const int next = nextWindowSequence(seq, prevWish, wish, (i / 500) % 2 == 0);
        // These two sequences end in a short slope, so the next window has to begin with one for
        // the overlap to cancel aliasing.
        if (seq == LONG_START || seq == EIGHT_SHORT) {
            EXPECT_TRUE(next == EIGHT_SHORT || next == LONG_STOP);
        }
        if (seq == ONLY_LONG || seq == LONG_STOP) {
            EXPECT_TRUE(next == ONLY_LONG || next == LONG_START);
        }
        // The wish is handed on one step late: the step that sees a 2 gives LONG_START, and the
        // following one finds it in prevWish and gives EIGHT_SHORT.
        prevWish = wish;
        seq = next;
    }
}

TEST(StreamBlockSwitching, ShapeAndGrouping) {
    // The shape is that of the window's second half, 1 for KBD and 0 for sine. LONG_START and
    // EIGHT_SHORT end in a short half and follow the sine option; LONG_STOP ends in a long one and
    // does not.
    EXPECT_EQ(windowShapeFor(LONG_START, true), 0);
    EXPECT_EQ(windowShapeFor(EIGHT_SHORT, true), 0);
    EXPECT_EQ(windowShapeFor(LONG_STOP, true), 1);
    EXPECT_EQ(windowShapeFor(EIGHT_SHORT, false), 1);
    EXPECT_EQ(windowShapeFor(ONLY_LONG, true), 1);  // long halves are always KBD
    // The range goes one step beyond the valid blocks 0 to 7 on both sides; the groups must still
    // add up to the eight short windows.
    for (int a = -1; a <= 8; ++a) {
        const WindowGrouping g = shortWindowGrouping(a);
        int total = 0;
        for (int i = 0; i < g.groupCount; ++i) total += g.groupLength[i];
        EXPECT_EQ(total, 8);
    }
    const WindowGrouping g3 = shortWindowGrouping(3);
    // The three windows before the attack share a group and window 3 stands alone, so its energy
    // is not averaged with theirs. The other four fall into later groups.
    EXPECT_EQ(g3.groupLength[0], 3);
    EXPECT_EQ(g3.groupLength[1], 1);
}

}  // namespace
