// The encoder core's entry points: configuration checks, frames within their
// limits, first-pass statistics and second-pass budgets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "aac_core.h"
#include "core_instance.h"

namespace {

// Calls the init function first, so fields not set here keep its defaults. Profile and bandwidth
// are fixed; tests that need another profile change the returned copy.
aac_core_config config(int rate, int in_ch, int out_ch, int bit_rate, int pass_mode = 0) {
    aac_core_config c;
    aac_core_config_init(&c);
    c.sample_rate = rate;
    c.profile = 2;
    c.input_channels = in_ch;
    c.output_channels = out_ch;
    c.bit_rate = bit_rate;
    c.bandwidth = 15000;
    c.pass_mode = pass_mode;
    return c;
}

int try_open(const aac_core_config& c) {
    // The pointer starts as a non-null dummy, so a null after failure proves that open wrote it
    // and did not just leave it alone.
    aac_core_instance* core = reinterpret_cast<aac_core_instance*>(0x1);
    const int r = aac_core_open(&core, c, nullptr, nullptr, 0, 0);
    if (r == 0) {
        EXPECT_NE(core, nullptr);
        aac_core_close(core);
    } else {
        EXPECT_EQ(core, nullptr);
    }
    return r;
}

// Gated 2 kHz bursts over a quiet tone: long and short windows in turn.
std::vector<float> bursts(int channels, int frames) {
    // Two frames beyond the requested count keep the encoder's look-ahead reads inside the buffer.
    const size_t n = static_cast<size_t>(frames + 2) * 1024;
    std::vector<float> x(n * channels);
    for (size_t i = 0; i < n; ++i) {
        // The burst repeats every quarter second at 44100 Hz and lasts 3000 samples, nearly three
        // frames, leaving about eight quiet frames in between.
        const size_t k = i % 11025;
        double v = 300.0 * std::sin(0.031 * i);
        if (k < 3000) v += 20000.0 * std::sin(6.283185307179586 * 2000.0 * i / 44100.0);
        // The second channel is a scaled copy at 0.6, so a pair sees its attacks at the same
        // instant.
        for (int c = 0; c < channels; ++c) x[i * channels + c] = static_cast<float>(c ? 0.6 * v : v);
    }
    return x;
}

TEST(CoreConfig, InitValues) {
    aac_core_config c;
    // Filling with a nonzero pattern makes the zero checks meaningful: a field that init skipped
    // would read 0x55555555.
    std::memset(&c, 0x55, sizeof c);
    EXPECT_EQ(aac_core_config_init(&c), &c);
    EXPECT_EQ(c.bit_rate, 48000);
    EXPECT_EQ(c.sample_rate, 0);
    EXPECT_EQ(c.bandwidth, 0);
    static_assert(sizeof(aac_core_config) == 28);
}

TEST(CoreConfig, OpenChecks) {
    struct row {
        aac_core_config c;
        int result;
    };
    // The rate limits apply per channel after integer division. 15999 / 2 is 7999, just under the
    // lowest accepted 8000, while 320001 / 2 is 160000 and still passes.
    const row rows[] = {
        {config(16000, 1, 1, 84375), 0},   // 16000 x 5.2734375
        {config(16000, 1, 1, 84376), 1},
        {config(44100, 2, 2, 320001), 0},  // 160000 per channel after integer division
        {config(44100, 2, 2, 320002), 1},
        {config(44100, 2, 2, 16000), 0},
        {config(44100, 2, 2, 15999), 1},
        {config(44100, 2, 2, 0), 0},       // 0 skips the rate checks
        {config(44100, 2, 1, 64000), 0},   // stereo input, mono output
        {config(44100, 1, 2, 64000), 1},
        {config(44100, 3, 3, 64000), 1},
        {config(44100, 0, 0, 64000), 1},
        {config(44100, 2, 2, 7999 * 2), 1},
        {config(8000, 1, 1, 16000), 1},    // passes the rate check, but no band table
        {config(44000, 2, 2, 64000), 1},
        {config(48000, 2, 2, 128000), 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(try_open(r.c), r.result) << r.c.sample_rate << " Hz " << r.c.input_channels << "/"
                                           << r.c.output_channels << " ch " << r.c.bit_rate << " bit/s";
    // Without a place to store the instance open must fail, and closing null must be harmless.
    EXPECT_EQ(aac_core_open(nullptr, config(44100, 2, 2, 128000), nullptr, nullptr, 0, 0), 1);
    aac_core_close(nullptr);
}

TEST(CoreConfig, SbrProfilesLiftTheMinimumSnrLimit) {
    aac_core_tuning t;
    aac_core_select_tuning(3, 22050, 64000, 2, &t);
    // Starts above the expected result, so the 1.0 checked below can only come from open. Open
    // therefore writes into the caller's tuning, which is not a read-only input.
    t.min_snr_limit_db = 7.0f;
    aac_core_config c = config(22050, 2, 2, 64000);
    c.profile = 3;
    aac_core_instance* core = nullptr;
    ASSERT_EQ(aac_core_open(&core, c, &t, nullptr, 0, 0), 0);
    EXPECT_FLOAT_EQ(t.min_snr_limit_db, 1.0f);
    aac_core_close(core);
}

TEST(CoreFrames, StayWithinTheirLimitsWithPayloads) {
    // Low-rate mono with the largest SBR payload: the payload and the element
    // must share one 6144-bit frame.
    for (int payload_bytes : {0, 14, 15, 256}) {
        aac_core_instance* core = nullptr;
        ASSERT_EQ(aac_core_open(&core, config(44100, 1, 1, 8000), nullptr, nullptr, 0, 0), 0);
        const auto x = bursts(1, 30);
        std::vector<uint8_t> payload(static_cast<size_t>(payload_bytes), 0x5A);
        for (int f = 0; f < 30; ++f) {
            uint8_t out[aac_core_max_frame_bytes];
            // A negative start value exposes a call that returns 0 without setting the size.
            int bytes = -1;
            EXPECT_EQ(aac_core_encode_frame(core, x.data() + 1024 * f, 1, payload.data(), &payload_bytes, out, &bytes), 0);
            ASSERT_GT(bytes, 0);
            ASSERT_LE(bytes, 6144 / 8);
            EXPECT_GE(bytes * 8, payload_bytes * 8) << "payload dropped";
        }
        aac_core_close(core);
    }
}

TEST(CoreFrames, NullInputGivesNoFrame) {
    aac_core_instance* core = nullptr;
    ASSERT_EQ(aac_core_open(&core, config(44100, 2, 2, 128000), nullptr, nullptr, 0, 0), 0);
    uint8_t out[aac_core_max_frame_bytes];
    int bytes = -1;
    EXPECT_EQ(aac_core_encode_frame(core, nullptr, 2, nullptr, nullptr, out, &bytes), 0);
    // Null input is not an error: the call succeeds and reports a frame of 0 bytes.
    EXPECT_EQ(bytes, 0);
    EXPECT_NE(aac_core_get_work_buffers(core), nullptr);
    aac_core_close(core);
}

TEST(CoreTwoPass, FirstPassRecordsEveryFrame) {
    for (int channels : {1, 2}) {
        aac_core_instance* core = nullptr;
        ASSERT_EQ(aac_core_open(&core, config(44100, channels, channels, 64000 * channels, 1), nullptr, nullptr, 0, 0), 0);
        const auto x = bursts(channels, 40);
        std::vector<int> sequences;
        for (int f = 0; f < 40; ++f) {
            uint8_t out[aac_core_max_frame_bytes];
            int bytes;
            aac_core_encode_frame(core, x.data() + 1024 * channels * f, channels, nullptr, nullptr, out, &bytes);
            // Reads the decision straight from the instance, since the returned bytes do not
            // expose it; it must be taken before the next frame overwrites it.
            sequences.push_back(core->psy_out.channel[0].window_sequence);
        }
        const void* stats = nullptr;
        int size = 0;
        ASSERT_EQ(aac_core_get_first_pass_stats(core, &stats, &size), 0);
        // The block is a 4-byte count followed by 28-byte records, 1124 bytes for 40 frames. A
        // change to the record's size breaks this and the copy below.
        ASSERT_EQ(size, 40 * 28 + 4);
        int32_t count;
        std::memcpy(&count, stats, 4);
        EXPECT_EQ(count, 40);
        std::vector<aac_core_first_pass_record> rec(40);
        // The records start 4 bytes in, so they are copied out rather than read through a cast
        // pointer.
        std::memcpy(rec.data(), static_cast<const uint8_t*>(stats) + 4, 40 * 28);
        bool saw_short = false;
        for (int f = 0; f < 40; ++f) {
            // Start and stop windows are recorded like long ones; sequences 0, 1 and 3 become kind
            // 0, and 2 stays 2.
            EXPECT_EQ(rec[f].block_kind, sequences[f] == 2 ? 2 : 0) << f;  // the pair shares one sequence
            saw_short |= sequences[f] == 2;
            EXPECT_GT(rec[f].side_bits, 0);
            EXPECT_GE(rec[f].bits_used, rec[f].side_bits);
            EXPECT_GE(rec[f].pe_correction, 0.85f);
            EXPECT_LE(rec[f].pe_correction, 1.15f);
        }
        // Without at least one short frame in the signal, the block_kind check would pass without
        // testing kind 2.
        EXPECT_TRUE(saw_short);

        // The second pass reads the block once and keeps its own copy; frames
        // beyond the recording get budget 0, the single-pass budget.
        std::vector<uint8_t> block(static_cast<const uint8_t*>(stats), static_cast<const uint8_t*>(stats) + size);
        aac_core_close(core);
        aac_core_tuning t;
        aac_core_select_tuning(2, 44100, 64000 * channels, channels, &t);
        t.rate_control = 4;
        aac_core_instance* second = nullptr;
        ASSERT_EQ(aac_core_open(&second, config(44100, channels, channels, 64000 * channels, 2), &t, block.data(),
                                block.size(), 0),
                  0);
        std::fill(block.begin(), block.end(), 0xFF);  // the caller's copy may go away
        for (int f = 0; f < 40; ++f) {
            uint8_t out[aac_core_max_frame_bytes];
            int bytes = 0;
            // Frames 38 and 39 replay the audio of frames 0 and 1, so their recorded statistics no
            // longer fit the input; the size limit must hold anyway.
            aac_core_encode_frame(second, x.data() + 1024 * channels * (f % 38), channels, nullptr, nullptr, out, &bytes);
            ASSERT_GT(bytes, 0);
            // 768 bytes are 6144 bits, the ceiling per channel.
            ASSERT_LE(bytes, 768 * channels);
        }
        aac_core_close(second);
    }
}

TEST(CoreTwoPass, StatisticsOnlyFromAFirstPass) {
    aac_core_instance* core = nullptr;
    ASSERT_EQ(aac_core_open(&core, config(44100, 2, 2, 128000), nullptr, nullptr, 0, 0), 0);
    // Dummy values show that the call clears both outputs when the instance is not in first-pass
    // mode.
    const void* stats = reinterpret_cast<const void*>(0x1);
    int size = 7;
    aac_core_get_first_pass_stats(core, &stats, &size);
    EXPECT_EQ(stats, nullptr);
    EXPECT_EQ(size, 0);
    aac_core_close(core);
    stats = reinterpret_cast<const void*>(0x1);
    size = 7;
    aac_core_get_first_pass_stats(nullptr, &stats, &size);
    EXPECT_EQ(size, 7);  // untouched for a null instance

    // A second pass refuses a block whose size disagrees with its count.
    const int32_t bogus[2] = {5, 0};
    EXPECT_EQ(aac_core_open(&core, config(44100, 2, 2, 128000, 2), nullptr, bogus, sizeof bogus, 0), 1);
    EXPECT_EQ(core, nullptr);
}

}  // namespace
