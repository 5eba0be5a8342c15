// Time grid generator: the worked sequences and a random-sequence property test.
#include <gtest/gtest.h>

#include <vector>

#include "time_grid.h"

namespace {
// Passed unchanged to the generator on each call, so the expected borders below hold for these
// values only.
const int32_t tuning[6] = {0, 2, 4, 0, 0, 0};

// Keeps the generator state and the previous frame's transient info together, so a test can be
// written as a sequence of (position, flag) pairs. Each test builds its own instance, because the
// borders of a frame depend on the frames before it.
struct generator {
    struct sbr_enc_frame_generator g;
    sbr_enc_transient_info prev{0, 0};
    generator(int32_t static_framing = 0) { sbr_enc_frame_generator_init(&g, 1, 2, static_framing, 1); }
    const sbr_enc_frame_info& frame(int32_t pos, int32_t flag) {
        sbr_enc_transient_info cur{pos, flag};
        const sbr_enc_frame_info* fi = sbr_enc_frame_generator(&g, &prev, &cur, tuning);
        // Must follow the call: the generator is given the last frame's info next to the new one,
        // and storing cur earlier would make both the same. Before the first frame prev is {0, 0},
        // which means no transient.
        prev = cur;
        return *fi;
    }
};

// An envelope lies between two neighbouring borders, so num_env envelopes need num_env + 1 values.
std::vector<int> borders(const sbr_enc_frame_info& f) { return std::vector<int>(f.borders, f.borders + f.num_env + 1); }
std::vector<int> noise(const sbr_enc_frame_info& f) {
    return std::vector<int>(f.noise_borders, f.noise_borders + f.num_noise_env + 1);
}
}  // namespace

TEST(SbrEncTimeGrid, FixFixFromTheSplitter) {
    generator gen;
    EXPECT_EQ(borders(gen.frame(0, 0)), (std::vector<int>{0, 16}));
    EXPECT_EQ(noise(gen.g.frame_info), (std::vector<int>{0, 16}));
    // Without a transient the position carries the splitter's choice: 0 leaves one envelope of 16
    // slots, 1 cuts the frame into two of 8.
    EXPECT_EQ(borders(gen.frame(1, 0)), (std::vector<int>{0, 8, 16}));
}

TEST(SbrEncTimeGrid, TransientThenVarFix) {
    generator gen;
    gen.frame(0, 0);
    const sbr_enc_frame_info& f = gen.frame(2, 1);
    const sbr_enc_grid& g = gen.g.grid;
    EXPECT_EQ(g.frame_class, 1);
    EXPECT_EQ(g.abs_bord, 18);
    EXPECT_EQ(g.num_rel, 3);
    // Relative borders count back from the absolute one: 18 - 6 = 12, 12 - 4 = 8, 8 - 2 = 6. With
    // the fixed start 0 this gives the five borders checked below.
    EXPECT_EQ((std::vector<int>(g.rel_bord, g.rel_bord + 3)), (std::vector<int>{6, 4, 2}));
    EXPECT_EQ((std::vector<int>(g.freq_res_fv, g.freq_res_fv + 4)), (std::vector<int>{1, 0, 0, 1}));
    EXPECT_EQ(g.pointer, 4);
    EXPECT_EQ(borders(f), (std::vector<int>{0, 6, 8, 12, 18}));
    EXPECT_EQ((std::vector<int>(f.freq_res, f.freq_res + 4)), (std::vector<int>{1, 0, 0, 1}));
    // The index agrees with the pointer counted from the end: 4 envelopes + 1 - 4 = 1, the
    // envelope from 6 to 8. The inner noise border falls on its start, 6.
    EXPECT_EQ(f.short_env, 1);
    EXPECT_EQ(noise(f), (std::vector<int>{0, 6, 18}));
    EXPECT_EQ(gen.g.num_follow_borders, 2);
    // This frame ends at 18, two slots into the next one, so the next frame has to start at 18 -
    // 16 = 2. Its inner border 8 is planned here as well and turns up below as 2 + 6.
    EXPECT_EQ(gen.g.follow_borders[0], 2);
    EXPECT_EQ(gen.g.follow_borders[1], 8);
    EXPECT_EQ(gen.g.follow_tran_index, -3);
    EXPECT_EQ(gen.g.follow_fill_index, 0);

    const sbr_enc_frame_info& next = gen.frame(0, 0);
    EXPECT_EQ(gen.g.grid.frame_class, 2);
    EXPECT_EQ(gen.g.grid.abs_bord, 2);
    EXPECT_EQ(gen.g.grid.rel_bord[0], 6);
    EXPECT_EQ(gen.g.grid.pointer, 0);
    EXPECT_EQ(borders(next), (std::vector<int>{2, 8, 16}));
    EXPECT_EQ(noise(next), (std::vector<int>{2, 8, 16}));
}

TEST(SbrEncTimeGrid, LateTransient) {
    generator gen;
    gen.frame(0, 0);
    const sbr_enc_frame_info& f = gen.frame(12, 1);
    EXPECT_EQ(borders(f), (std::vector<int>{0, 8, 16}));
    EXPECT_EQ(gen.g.grid.abs_bord, 16);
    EXPECT_EQ(gen.g.grid.rel_bord[0], 8);
    EXPECT_EQ(gen.g.grid.pointer, 1);
    // An index equal to num_env points one past the last envelope: 2 + 1 - 1 = 2. The transient at
    // 12 is dealt with by the borders left for the next frame.
    EXPECT_EQ(f.short_env, 2);
    EXPECT_EQ((std::vector<int>(gen.g.follow_borders, gen.g.follow_borders + gen.g.num_follow_borders)),
              (std::vector<int>{0, 2, 6}));
    EXPECT_EQ((std::vector<int>(gen.g.follow_freq_res, gen.g.follow_freq_res + gen.g.num_follow_freq_res)),
              (std::vector<int>{0, 0, 1}));
}

TEST(SbrEncTimeGrid, TwoTransientsGiveVarVar) {
    generator gen;
    gen.frame(0, 0);
    gen.frame(2, 1);
    const sbr_enc_frame_info& f = gen.frame(2, 1);
    const sbr_enc_grid& g = gen.g.grid;
    EXPECT_EQ(g.frame_class, 3);
    // Both ends are variable here. The start 2 is inherited from the first transient's border at
    // 18, and the trailing borders again run 18, 12, 8, 6. No relative border is needed on the
    // leading side, as the first envelope simply spans 2 to 6.
    EXPECT_EQ(g.abs_bord_0, 2);
    EXPECT_EQ(g.num_rel_0, 0);
    EXPECT_EQ(g.abs_bord_1, 18);
    EXPECT_EQ(g.num_rel_1, 3);
    EXPECT_EQ((std::vector<int>(g.rel_bord_1, g.rel_bord_1 + 3)), (std::vector<int>{6, 4, 2}));
    EXPECT_EQ(g.pointer, 4);
    EXPECT_EQ(borders(f), (std::vector<int>{2, 6, 8, 12, 18}));
    EXPECT_EQ(f.short_env, 1);
}

TEST(SbrEncTimeGrid, StaticFraming) {
    generator gen(1);
    // The transient flag is set each time, yet static framing keeps two equal envelopes wherever
    // the transient lies.
    for (int p : {0, 5, 15}) EXPECT_EQ(borders(gen.frame(p, 1)), (std::vector<int>{0, 8, 16}));
}

TEST(SbrEncTimeGrid, RandomSequencesStayInsideTheSyntax) {
    uint32_t s = 2024;
    for (int run = 0; run < 200; ++run) {
        generator gen;
        for (int frame = 0; frame < 60; ++frame) {
            s = s * 1664525u + 1013904223u;
            const int32_t flag = (s >> 28) & 1;
            // With the flag set the position is a slot from 0 to 15; without it only 0 or 1 is
            // valid, the splitter's choice. The seed is fixed and runs on through all 200 runs, so
            // a failing run/frame pair can be reproduced.
            const int32_t pos = flag ? static_cast<int32_t>((s >> 8) % 16) : static_cast<int32_t>((s >> 20) & 1);
            const sbr_enc_frame_info& f = gen.frame(pos, flag);
            const sbr_enc_grid& g = gen.g.grid;
            ASSERT_GE(f.num_env, 1);
            ASSERT_LE(f.num_env, 5);
            for (int i = 0; i < f.num_env; ++i) ASSERT_LT(f.borders[i], f.borders[i + 1]) << run << "/" << frame;
            ASSERT_GE(f.borders[0], 0);
            ASSERT_LE(f.borders[0], 3);
            // A frame may run at most 3 slots past its nominal end at 16, the same range as the
            // start allowed above, since the overshoot becomes the start of the next frame.
            ASSERT_GE(f.borders[f.num_env], 16);
            ASSERT_LE(f.borders[f.num_env], 19);
            // All three counts are checked whatever the frame class, so those the class does not
            // use must stay in range too.
            ASSERT_LE(g.num_rel, 3);
            ASSERT_LE(g.num_rel_0, 3);
            ASSERT_LE(g.num_rel_1, 3);
            ASSERT_GE(f.short_env, 0);
            ASSERT_LE(f.short_env, f.num_env);
            for (int i = 0; i < f.num_noise_env; ++i) ASSERT_LT(f.noise_borders[i], f.noise_borders[i + 1]);
        }
    }
}
