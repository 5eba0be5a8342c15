// The 2:1 downsampler: coefficient choice, DC gain, decimation phase, channels in step.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sbr_enc.h"

// The widths sit on both sides of each switch point, so a comparison that is off by one fails: 218
// gives order 14 but 217 gives 18, and 106 gives 18 but 105 gives 21. Zero and negative widths
// must land in the order 21 set too.
TEST(SbrEncDownsampler, CoefficientSetByTransitionWidth) {
    struct Case { int32_t width; int32_t order; int32_t delay; };
    const Case cases[] = {{218, 14, 6}, {217, 18, 7}, {106, 18, 7}, {105, 21, 8}, {0, 21, 8}, {-40, 21, 8}};
    for (const auto& c : cases) {
        sbr_enc_downsampler d;
        EXPECT_EQ(sbr_enc_downsampler_init(&d, c.width, 2), 1);
        EXPECT_EQ(d.order, c.order) << c.width;
        EXPECT_EQ(d.delay, c.delay) << c.width;
        EXPECT_EQ(d.phase, 1);
    }
}

TEST(SbrEncDownsampler, UnityDcGainAndDecimation) {
    for (int32_t width : {0, 150, 300}) {
        sbr_enc_downsampler d[2];
        sbr_enc_downsampler_init(&d[0], width, 2);
        sbr_enc_downsampler_init(&d[1], width, 2);
        // Interleaved stereo: each channel has its own state and starts at its own offset, with a
        // stride of 2, so 2048 input samples per channel become 1024.
        std::vector<float> in(2 * 2048, 1.0f), out(2 * 1024, 0.0f);
        for (int frame = 0; frame < 4; ++frame) {
            for (int ch = 0; ch < 2; ++ch) {
                int32_t produced = 0;
                sbr_enc_downsample(&d[ch], in.data() + ch, 2048, 2, out.data() + ch, &produced, 2);
                EXPECT_EQ(produced, 1024);
                // An even sample count must leave the phase where it began, or later frames would
                // not produce 1024 again.
                EXPECT_EQ(d[ch].phase, 1);
            }
        }
        // Each frame overwrites the output, so this sees only the fourth, after 6144 samples of
        // ones per channel have flushed the filter's start-up.
        for (float v : out) EXPECT_NEAR(v, 1.0f, 1e-4f) << width;
    }
}

namespace {

// A signal with every sample distinct, loud enough for the filter's rounding to matter.
float test_sample(int n, int ch) {
    // The unsigned products wrap modulo 2^32, which is well defined, so a given position and
    // channel yield the same sample on every run.
    const uint32_t r = (static_cast<uint32_t>(n) * 2654435761u) ^ (static_cast<uint32_t>(ch + 1) * 40503u);
    return static_cast<float>(r % 65536) / 2.0f - 16384.0f + 3000.0f * static_cast<float>(ch);
}

}  // namespace

// Channels run in step must give exactly the bits and the state of one channel
// at a time, over calls of any length (blocks longer, shorter and ragged).
TEST(SbrEncDownsampler, ChannelsTogetherMatchOneAtATime) {
    struct Case { int32_t channels; int32_t widths[3]; };
    // The last two cases mix widths, so channels with different filter orders must still run
    // together: 0 and 300 pair order 21 with 14.
    const Case cases[] = {{1, {0, 0, 0}}, {2, {0, 0, 0}}, {2, {150, 150, 150}}, {2, {300, 300, 300}},
                          {3, {300, 300, 300}}, {2, {0, 300, 0}}, {3, {150, 0, 0}}};
    // The odd lengths 7, 1 and 513 make the following call start on the other decimation phase.
    const int32_t lengths[] = {2048, 2048, 300, 7, 256, 1, 513, 2048};
    for (const auto& c : cases) {
        sbr_enc_downsampler one[3], all[3];
        for (int ch = 0; ch < c.channels; ++ch) {
            sbr_enc_downsampler_init(&one[ch], c.widths[ch], 2);
            sbr_enc_downsampler_init(&all[ch], c.widths[ch], 2);
        }
        int position = 0;
        for (int32_t count : lengths) {
            std::vector<float> in(static_cast<size_t>(count) * c.channels);
            for (int n = 0; n < count; ++n)
                for (int ch = 0; ch < c.channels; ++ch) in[n * c.channels + ch] = test_sample(position + n, ch);
            // The signal continues across calls, so the history kept from one block matters in the
            // next.
            position += count;
            // Both buffers start at -1 and are compared in full, so a stray write past the
            // produced samples by just one of the two paths shows up.
            std::vector<float> expect(in.size(), -1.0f), got(in.size(), -1.0f);
            // The counts start out unequal, so a joint call that never sets its count fails.
            int32_t expect_count = 0, got_count = -1;
            for (int ch = 0; ch < c.channels; ++ch)
                sbr_enc_downsample(&one[ch], in.data() + ch, count, c.channels, expect.data() + ch, &expect_count,
                                   c.channels);
            EXPECT_EQ(sbr_enc_downsample_channels(all, c.channels, in.data(), count, c.channels, got.data(), &got_count,
                                                  c.channels),
                      1);
            ASSERT_EQ(got_count, expect_count) << c.channels << " " << count;
            ASSERT_EQ(0, std::memcmp(got.data(), expect.data(), got.size() * sizeof(float)))
                << c.channels << " channels, widths " << c.widths[0] << "/" << c.widths[1] << ", call of " << count;
            ASSERT_EQ(0, std::memcmp(all, one, sizeof(sbr_enc_downsampler) * c.channels)) << count;
        }
    }
}
