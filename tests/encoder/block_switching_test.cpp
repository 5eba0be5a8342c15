/*
 * Tests of transient detection, window sequences and short-window grouping. Frames are fed one
 * after another into a state that carries filter memory, energies and earlier decisions, so the
 * order of calls decides each expected result. In the sequence numbers, 0 is a long window, 1 the
 * start window, 2 short windows and 3 the stop window. Channel pairs are first analysed per
 * channel and then brought to one common sequence and grouping by the sync call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "block_switching.h"
#include "psy_output.h"

namespace {

// Frames of 1024 samples (+10 look-ahead for the band-pass detector).
struct feeder {
    aac_core_block_switch_state s;
    // Mode 0 uses the high-pass detector alone, mode 1 adds the band-pass one. The state is
    // initialised once, so later run calls continue from earlier frames.
    feeder(int mode = 0, float r1 = 10, float r2 = 10) { aac_core_block_switch_init(&s, mode, r1, r2); }
    int run(const std::vector<float>& frame) {
        std::vector<float> x = frame;
        // Pads the look-ahead with silence rather than with the start of the next frame.
        x.resize(1034, 0.0f);
        aac_core_block_switch(&s, x.data(), 1);
        return s.window_sequence;
    }
};

std::vector<float> quiet() { return std::vector<float>(1024, 0.0f); }
std::vector<float> click(int block, float amp = 20000.0f) {
    std::vector<float> f(1024, 0.0f);
    // Alternating signs put the energy at the top of the spectrum, where the high-pass detector
    // responds. The 16 samples stay inside one 128-sample block: block 3 gets samples 444 to 459.
    for (int n = 0; n < 16; ++n) f[128 * block + 60 + n] = (n & 1) ? -amp : amp;
    return f;
}

}  // namespace

TEST(BlockSwitching, QuietFramesHaveNoAttack) {
    feeder f;
    std::vector<float> soft(1024);
    for (int i = 0; i < 1024; ++i) soft[i] = 10.0f * std::sin(1.3f * i);   // high-pass energy far below 1e6
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(f.run(soft), 0);
        EXPECT_EQ(f.s.attack, 0);
    }
}

TEST(BlockSwitching, SequenceAroundOneAttack) {
    feeder f;
    // a loud first frame already is an attack: the smoothed energies start at 0
    EXPECT_EQ(f.run(click(3)), 1);
    EXPECT_EQ(f.s.attack, 1);
    EXPECT_EQ(f.s.attack_block, 3);
    // The attack frame itself gets the start window; the short windows follow one frame later,
    // then stop, then long.
    EXPECT_EQ(f.run(quiet()), 2);
    EXPECT_EQ(f.run(quiet()), 3);
    EXPECT_EQ(f.run(quiet()), 0);
    EXPECT_EQ(f.run(quiet()), 0);
}

TEST(BlockSwitching, AttackInLastBlockCarriesOver) {
    feeder f;
    // An attack in block 7 lies at the frame's end, so the next frame is treated as an attack too
    // and the short windows last two frames instead of one.
    EXPECT_EQ(f.run(click(7)), 1);
    EXPECT_EQ(f.run(quiet()), 2);
    EXPECT_EQ(f.s.attack, 1);   // forced by the carry-over
    EXPECT_EQ(f.run(quiet()), 2);
    EXPECT_EQ(f.run(quiet()), 3);
}

TEST(BlockSwitching, StopFrameHitByAttackBecomesShort) {
    feeder f;
    f.run(click(2));            // 1
    f.run(quiet());             // 2
    // stop frame with a new attack: short, groups 3, 3, 2
    EXPECT_EQ(f.run(click(4)), 2);
    EXPECT_EQ(f.s.group_count, 3);
    EXPECT_EQ(f.s.group_lengths[0], 3);
    EXPECT_EQ(f.s.group_lengths[1], 3);
    EXPECT_EQ(f.s.group_lengths[2], 2);
}

TEST(BlockSwitching, PairSynchronisationTable) {
    // Rows are the first channel's sequence, columns the second's. Short wins over everything, and
    // start against stop (1 and 3) also gives short, because neither window could serve both
    // channels.
    const int expected[4][4] = {{0, 1, 2, 3}, {1, 1, 2, 2}, {2, 2, 2, 2}, {3, 2, 2, 3}};
    for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
            aac_core_block_switch_state x{}, y{};
            x.window_sequence = a;
            y.window_sequence = b;
            x.group_count = 2;
            x.group_lengths[0] = x.group_lengths[1] = 4;
            y.group_count = 3;
            y.group_lengths[0] = 1;
            y.group_lengths[1] = 3;
            y.group_lengths[2] = 4;
            // y is louder, so its grouping of 1, 3, 4 should replace x's 4, 4 whenever the pair
            // ends up short.
            x.peak_energy = 5.0f;
            y.peak_energy = 9.0f;
            aac_core_sync_block_switch(&x, &y, 2);
            EXPECT_EQ(x.window_sequence, expected[a][b]);
            EXPECT_EQ(y.window_sequence, expected[a][b]);
            if (expected[a][b] == 2) {
                // the quieter channel takes the grouping of the louder one
                EXPECT_EQ(x.group_count, 3);
                EXPECT_EQ(x.group_lengths[0], 1);
                EXPECT_EQ(y.group_count, 3);
            } else {
                EXPECT_EQ(x.group_count, 1);
                EXPECT_EQ(y.group_count, 1);
                // Groups left over from an earlier short decision must be cleared, not merely
                // hidden behind a count of 1.
                EXPECT_EQ(x.group_lengths[0], 1);
                EXPECT_EQ(x.group_lengths[1], 0);
            }
        }
    }
    // equal peaks: the first channel takes the second's grouping
    aac_core_block_switch_state x{}, y{};
    x.window_sequence = y.window_sequence = 2;
    x.group_count = 2;
    y.group_count = 5;
    aac_core_sync_block_switch(&x, &y, 2);
    EXPECT_EQ(x.group_count, 5);
    // one channel, not short: one group of one window
    aac_core_block_switch_state m{};
    m.window_sequence = 3;
    m.group_count = 4;
    aac_core_sync_block_switch(&m, nullptr, 1);
    EXPECT_EQ(m.group_count, 1);
}

TEST(BlockSwitching, BandPassDetectorSeesMidBandAttacks) {
    // a steady tone above the band hides an 8 kHz burst from the high-pass detector
    const double rate = 44100;
    auto frame = [&](int index, bool burst) {
        std::vector<float> f(1034);
        for (int i = 0; i < 1034; ++i) {
            // Time runs on across frames, so the tone keeps its phase and the 10 look-ahead
            // samples equal the first 10 of the next frame. A jump at the seam could itself look
            // like an attack.
            const double t = (1024.0 * index + i) / rate;
            double v = 10000.0 * std::sin(2 * M_PI * 18000.0 * t);
            if (burst && i >= 600 && i < 728) v += 10000.0 * std::sin(2 * M_PI * 8000.0 * t);
            f[i] = static_cast<float>(v);
        }
        return f;
    };
    for (int mode = 0; mode <= 1; ++mode) {
        aac_core_block_switch_state s;
        aac_core_block_switch_init(&s, mode, 10, 8);
        int attacks = 0;
        for (int i = 0; i < 12; ++i) {
            const auto f = frame(i, i == 10);
            aac_core_block_switch(&s, f.data(), 1);
            // The first four frames are left out because the tone's onset against empty filter and
            // energy state can count as an attack.
            if (i >= 4) attacks += s.attack;
            for (float v : s.bandpass_output) ASSERT_TRUE(std::isfinite(v));
        }
        // The burst in frame 10 must be found once in mode 1 and not at all in mode 0.
        EXPECT_EQ(attacks, mode) << "mode " << mode;
    }
}

TEST(WindowGrouping, Cases) {
    struct row {
        float e[8];
        std::vector<int> groups;
    };
    // No group exceeds 4 windows, so even equal energies split into 4, 4. In the third row the
    // rise from window 4 to 5 isolates both windows, and the five before the rise's end become 4 +
    // 1, giving 4, 1, 1, 2.
    const row cases[] = {
        {{1, 1, 1, 1, 1, 1, 1, 1}, {4, 4}},
        {{0, 0, 0, 0, 0, 0, 0, 0}, {4, 4}},
        {{1, 1, 1, 1, 1, 100, 100, 100}, {4, 1, 1, 2}},
        // one rise at boundary 0, then boundary 2 (larger rise there) or 3
        {{1, 100, 100, 110, 110, 110, 110, 110}, {1, 1, 1, 4, 1}},
        {{1, 100, 100, 100, 110, 110, 110, 110}, {1, 1, 2, 4}},
        // two rises of equal size: boundaries 0, 1, 4, 5 marked
        {{1, 100, 100, 100, 1, 100, 100, 100}, {1, 1, 3, 1, 2}},
    };
    for (const row& c : cases) {
        int32_t lengths[8];
        const int n = aac_core_choose_window_groups(c.e, lengths);
        std::vector<int> got(lengths, lengths + n);
        EXPECT_EQ(got, c.groups);
        int total = 0;
        for (int g = 0; g < n; ++g) {
            EXPECT_LE(lengths[g], 4);
            total += lengths[g];
        }
        EXPECT_EQ(total, 8);
    }
}

TEST(BlockSwitching, BandPassFrameMatchesSampleBySample) {
    aac_core_block_switch_state a, b;
    aac_core_block_switch_init(&a, 1, 10, 8);
    aac_core_block_switch_init(&b, 1, 10, 8);
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> u(-20000.0f, 20000.0f);
    for (int f = 0; f < 3; ++f) {
        std::vector<float> x(1034);
        for (auto& v : x) v = u(rng);
        aac_core_block_switch(&a, x.data(), 1);
        // The frame's output i belongs to input 10 + i. Exact equality over three frames also
        // shows that the filter memory is carried correctly from one frame to the next.
        for (int i = 0; i < 1024; ++i) ASSERT_EQ(a.bandpass_output[i], aac_core_bandpass_sample(&b, x[10 + i])) << i;
    }
}

// A pair run together decides exactly as each channel run alone, whatever the
// channels' modes.
TEST(BlockSwitching, PairMatchesTwoSingleChannels) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-20000.0f, 20000.0f);
    for (const auto& modes : {std::pair{1, 1}, std::pair{1, 0}, std::pair{0, 0}}) {
        aac_core_block_switch_state pa, pb, sa, sb;
        aac_core_block_switch_init(&pa, modes.first, 10, 8);
        aac_core_block_switch_init(&pb, modes.second, 10, 8);
        // The single-channel states are copies, so both paths start from identical bytes, which
        // the memcmp below relies on.
        sa = pa;
        sb = pb;
        for (int f = 0; f < 6; ++f) {
            std::vector<float> x(2 * 1034);   // interleaved, a click in some frames
            // Frames 2 and 5 run at full level and the others at a hundredth of it, so quiet
            // stretches alternate with sudden rises.
            for (auto& v : x) v = u(rng) * (f % 3 == 2 ? 1.0f : 0.01f);
            aac_core_block_switch_pair(&pa, &pb, x.data(), x.data() + 1, 2);
            aac_core_block_switch(&sa, x.data(), 2);
            aac_core_block_switch(&sb, x.data() + 1, 2);
            // Compares raw bytes, so the two paths must agree bit for bit; a reordered float
            // operation in the pair version could break this.
            ASSERT_EQ(std::memcmp(&pa, &sa, sizeof pa), 0) << "frame " << f;
            ASSERT_EQ(std::memcmp(&pb, &sb, sizeof pb), 0) << "frame " << f;
        }
    }
}
