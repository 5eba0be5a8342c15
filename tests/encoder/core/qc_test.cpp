// Quantisation and coding control: frame bits, reservoir, fill bits, and the
// global-gain loop on synthetic channels written through the real writer.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "aac_core_tuning.h"
#include "aac_core_bit_buffer.h"
#include "bitstream_writer.h"
#include "qc_main.h"
#include "synthetic_channel.h"

namespace {

// Drives the rate control through a bench that owns its state, output, scratch memory and up to
// two synthetic channels. The constructor derives the start values from the bit rate, input()
// builds the per-frame settings, and frame() sends one frame through control, fill bits, the real
// writer and the reservoir update, in that order. The state carries over from frame to frame, so a
// test can run a long sequence or plant a reservoir level before a frame. Other tests call single
// stages directly and compare their bit counts with worked values.
struct qc_fixture {
    aac_core_tuning tuning{};
    aac_core_qc_state st{};
    aac_core_qc_output out{};
    aac_core_qc_buffers buffers{};
    std::unique_ptr<aac_core_quantiser_work> work = std::make_unique<aac_core_quantiser_work>();
    aac_core_psy_out_block psy{};
    synthetic_channel ch[2];
    int channels = 1;
    int bit_rate = 0;

    qc_fixture(int channels_, int bit_rate_, int rate_control) : channels(channels_), bit_rate(bit_rate_) {
        aac_core_default_tuning(&tuning);
        // Set after the defaults are loaded, so that the test's mode is the one that stays in the
        // record handed to the init.
        tuning.rate_control = rate_control;
        aac_core_qc_init_values v{};
        aac_core_element_info_init(channels, &v.element);
        // Integer division drops the fraction: 8000 bit/s gives 185 bits per 1024-sample frame,
        // and 128000 bit/s gives 2972.
        v.average_bits = bit_rate * 1024 / 44100;
        v.max_bits = v.reservoir_bits = 6144 * channels;
        v.mean_pe = v.average_bits * 1.18f;
        // The lower limit of 1 keeps the division finite when the bit rate is so low that the
        // average truncates to 0.
        v.max_bit_factor = 5400.0f * channels / std::max(v.average_bits, 1);
        v.bit_rate = bit_rate;
        v.sample_rate = 44100;
        aac_core_qc_init(&st, v, &tuning);
        aac_core_qc_output_init(&out, channels, &buffers);
    }

    aac_core_qc_frame_input input(int payload_bytes) const {
        aac_core_qc_frame_input in{};
        in.payload_bytes = payload_bytes;
        in.scf_tolerance[0] = in.scf_tolerance[1] = 1.0f;
        in.demand_anchors[0] = 1000;
        in.demand_anchors[1] = 2000;
        in.demand_anchors[2] = 3000;
        // Negative PE values stand for the built-in curve points; the anchored demand test feeds
        // the same -1 and meets its anchors at 2405, 5689 and 10000.
        in.demand_pe[0] = in.demand_pe[1] = in.demand_pe[2] = -1.0f;
        in.rate_control = tuning.rate_control;
        in.vbr_quality = 0.5f;
        in.limit_line = 100;
        in.adj.min_snr_limit = 0.5f;
        in.adj.exponent[0] = 0.02f;
        in.adj.exponent[1] = 0.18f;
        // The inverses must stay the reciprocals of the two exponents above: 1 / 0.02 is 50.
        in.adj.inverse_exponent[0] = 50.0f;
        in.adj.inverse_exponent[1] = 1.0f / 0.18f;
        return in;
    }

    // One frame through control, fill bits, writer and reservoir; returns the
    // bits written and checks them against the counted bits.
    int frame(unsigned seed, float level, float threshold_ratio, int payload_bytes) {
        for (int c = 0; c < channels; ++c) {
            // The seeds lie 17 apart, so the two channels carry different noise while their
            // partials stay in the same lines.
            ch[c].music(seed + 17 * c, level);
            // The record points into the arrays of ch, so thresholds changed during a frame change
            // there as well. Handing over again each frame rebuilds them from the new spectrum.
            ch[c].hand_over(&psy.channel[c], threshold_ratio);
        }
        psy.ms = aac_core_ms_info{};
        aac_core_frame_bits(&st, bit_rate, 44100);
        EXPECT_EQ(aac_core_qc_main(&st, &psy, &out, work.get(), input(payload_bytes)), 0);
        aac_core_fill_bits(&st, &out);
        std::vector<uint8_t> payload(static_cast<size_t>(payload_bytes), 0xA5);
        // 1536 bytes are 12288 bits, the 6144 bits per channel that a stereo frame may use at
        // most.
        std::vector<uint8_t> block(1536, 0);
        aac_core_bit_buffer buf;
        aac_core_bitbuf_init(&buf, block.data(), 1536);
        int32_t after = 0;
        const int r = aac_core_write_raw_data_block(&buf, channels - 1, 0, channels, 0, 1, out.channel, &out.frame,
                                                    &psy, &after, payload_bytes ? payload.data() : nullptr);
        EXPECT_EQ(r, 0) << "written bits differ from the counted bits";
        // Comes last because it settles the finished frame, fill bits included, and leaves the
        // level that the next frame() call starts from.
        aac_core_bit_reservoir_update(&st, &out);
        const int bits = aac_core_bitbuf_bit_count(&buf);
        // The alignment bits must bring each frame to a whole number of bytes.
        EXPECT_EQ(bits % 8, 0);
        EXPECT_LE(bits, 6144 * channels);
        for (int c = 0; c < channels; ++c) {
            const auto& sd = out.channel[c].section_data;
            // The value written for the global gain is relative to the scalefactor of the first
            // coded band and shifted by 104. It must fit 8 bits, hence the range 0 to 255.
            const int field = out.channel[c].global_gain - out.channel[c].scalefactors[sd.first_scf_band] + 104;
            EXPECT_GE(field, 0);
            EXPECT_LE(field, 255);
            // 8191 is the largest magnitude that AAC can code with its escape codebook.
            for (int i = 0; i < 1024; ++i) EXPECT_LE(std::abs(int{out.channel[c].quant_spectrum[i]}), 8191);
        }
        return bits;
    }
};

TEST(QcFrameBits, At128kHalfBytesSpreadExactly) {
    qc_fixture f(2, 128000, 2);
    long long total = 0;
    for (int i = 0; i < 441; ++i) {
        aac_core_frame_bits(&f.st, 128000, 44100);
        // The exact mean is 2972.15 bits, which is no whole number of bytes, so frames switch
        // between 371 and 372 bytes. Over 441 frames that takes 229 long and 212 short ones: 229 x
        // 2976 + 212 x 2968 = 1310720.
        ASSERT_TRUE(f.st.frame_bits == 2968 || f.st.frame_bits == 2976) << f.st.frame_bits;
        EXPECT_EQ(f.st.element.average_bits, f.st.frame_bits - 3);
        total += f.st.frame_bits;
    }
    // 441 frames at 128000 bit/s and 44100 Hz are exactly 10.24 s of bits.
    EXPECT_EQ(total, 1310720);
}

TEST(QcBits, AncillaryBitsOfPayloads) {
    // Up to 14 bytes cost 7 bits on top of the data (14 x 8 + 7 = 119). From 15 bytes on an extra
    // 8-bit count makes it 15 (15 x 8 + 15 = 135). 269 bytes is the most one element takes, and
    // 270 counts as 0 bits.
    const int cases[][2] = {{0, 0}, {1, 15}, {14, 119}, {15, 135}, {256, 2063}, {269, 2167}, {270, 0}};
    for (const auto& c : cases) EXPECT_EQ(aac_core_ancillary_bits(c[0]), c[1]) << c[0] << " bytes";
}

TEST(QcBits, FillElementsRoundAndAlign) {
    // One fill element holds at most 2167 bits. A request of 2168 therefore needs a second, empty
    // element of 7 bits, giving 2174. A request of 8 leaves 1 bit after the 7-bit header, which
    // rounds up to a whole byte: 7 + 8 = 15.
    const int cases[][2] = {{2167, 2167}, {2168, 2174}, {1, 7}, {8, 15}, {4334, 4334}};
    for (const auto& c : cases) {
        qc_fixture f(1, 128000, 1);
        f.out.static_bits = 29;
        f.out.dynamic_bits = 100;
        f.out.ancillary_bits = 0;
        f.out.fill_bits = c[0];
        EXPECT_EQ(aac_core_fill_bits(&f.st, &f.out), 0);
        const auto& fb = f.out.frame;
        EXPECT_EQ(fb.fill_element_bits, c[1]) << c[0];
        // With the 29 + 100 bits set above, 2167 fill bits end on 2296, exactly 287 bytes, while
        // 2174 end on 2303 and need one alignment bit.
        EXPECT_EQ((fb.side_bits + fb.dynamic_bits_copy + fb.fill_element_bits + fb.alignment_bits) % 8, 0);
        // The request in fill_bits is replaced by what was really spent, so the reservoir update
        // can work with the true figure.
        EXPECT_EQ(f.out.fill_bits, fb.fill_element_bits + fb.alignment_bits);
    }
}

TEST(QcBits, FillBitsNeverOverflowTheFrame) {
    qc_fixture f(2, 320000, 1);
    f.out.static_bits = 60;
    f.out.dynamic_bits = 9000;
    f.out.ancillary_bits = 2063;
    // Far more than fits: 60 + 9000 + 2063 bits are taken, which leaves 1165 of the 12288 for fill
    // and alignment.
    f.out.fill_bits = 100000;
    EXPECT_EQ(aac_core_fill_bits(&f.st, &f.out), 0);
    const auto& fb = f.out.frame;
    EXPECT_LE(fb.side_bits + fb.ancillary_bits_copy + fb.dynamic_bits_copy + fb.fill_element_bits + fb.alignment_bits,
              12288);
}

TEST(QcReservoir, StartValuesPerRateControl) {
    aac_core_element_info e;
    ASSERT_EQ(aac_core_element_info_init(2, &e), 0);
    aac_core_element_bits b;
    aac_core_element_bits_init(&e, 128000, 2972, 3, 1, 0, &b);
    EXPECT_EQ(b.channel_bit_rate, 64000);
    EXPECT_EQ(b.average_bits, 2969);
    EXPECT_EQ(b.max_bits, 12288);
    // 12288 - 2972 = 9316, and 9312 is the next multiple of 8 below it. In this mode the reservoir
    // starts full.
    EXPECT_EQ(b.reservoir_size, 9312);
    EXPECT_EQ(b.reservoir_level, 9312);
    // Bit-rate mode: the room of the tuning, but at most a second of the bit
    // rate, filled to 70% but with at most half a second of the bit rate.
    aac_core_element_bits_init(&e, 96000, 2229, 3, 2, 448000, &b);
    // A second of the bit rate, 96000, is less than the 448000 of the tuning. 70% of it would be
    // 67200, so the half-second limit of 48000 sets the level.
    EXPECT_EQ(b.reservoir_size, 96000);
    EXPECT_EQ(b.reservoir_level, 48000);
    aac_core_element_bits_init(&e, 640000, 14860, 3, 2, 448000, &b);
    EXPECT_EQ(b.reservoir_size, 448000);
    // Here the tuning's room is the smaller one, and 70% of 448000 is 313600, just under the half
    // second of 320000.
    EXPECT_EQ(b.reservoir_level, 313600);
    // A zero-size reservoir (the low-rate SBR row) is simply empty.
    aac_core_element_bits_init(&e, 24000, 557, 3, 2, 0, &b);
    EXPECT_EQ(b.reservoir_size, 0);
    EXPECT_EQ(b.reservoir_level, 0);
    // An element has one or two channels; 3 is refused with a nonzero result.
    EXPECT_EQ(aac_core_element_info_init(3, &e), 1);
}

TEST(QcMain, StreamingReservoirStaysInBoundsOverALongRun) {
    qc_fixture f(2, 128000, 1);
    long long total = 0;
    const int frames = 300;
    for (int i = 0; i < frames; ++i) {
        // Loud, quiet and normal frames alternate so that the demand swings around the average.
        // Multiples of 7 are tested first, so frame 21 is loud although 3 divides it too.
        const float level = (i % 7 == 0) ? 4.0f : (i % 3 == 0 ? 0.05f : 1.0f);
        total += f.frame(1000 + i, level, 0.001f, 0);
        ASSERT_GE(f.st.element.reservoir_level, 0) << "frame " << i;
        ASSERT_LE(f.st.element.reservoir_level, f.st.element.reservoir_size) << "frame " << i;
    }
    // Streaming spends exactly the frame bits, up to what the reservoir holds.
    const double expected = 128000.0 * 1024 / 44100 * frames;
    // The total can differ from the bit rate by no more than the reservoir can lend or keep, plus
    // one byte of rounding.
    EXPECT_NEAR(static_cast<double>(total), expected, f.st.element.reservoir_size + 8);
}

TEST(QcMain, GainLoopEndsWhenThePayloadLeavesNothing) {
    // 8 kbit/s mono: a 269-byte payload exceeds the frame, and the reservoir is empty.
    qc_fixture f(1, 8000, 1);
    // Must follow the constructor, whose init sets a start level of its own.
    f.st.element.reservoir_level = 0;
    const int bits = f.frame(7, 3.0f, 0.0001f, 269);
    // The payload alone costs 269 x 8 + 15 = 2167 bits against an average of 185, so a larger
    // count shows that it went out whole and the frame still carries its own bits.
    EXPECT_GT(bits, 2167);
}

TEST(QcMain, HugeSpectraStayCodable) {
    qc_fixture f(1, 64000, 2);
    // The strongest partial is about 1.07e9. Keeping it within 8191 takes a step exponent of about
    // 51, however fine the tiny thresholds ask the step to be. The checks inside frame() do the
    // testing.
    f.frame(3, 40000.0f, 1e-9f, 0);
}

TEST(QcMain, OutOfRangeReservoirStillGivesAFrame) {
    qc_fixture f(1, 64000, 1);
    f.st.element.reservoir_level = f.st.element.reservoir_size + 5000;
    const int bits = f.frame(11, 1.0f, 0.01f, 0);
    EXPECT_GT(bits, 29);
    // Planted after the first frame, whose reservoir update would otherwise overwrite it. The same
    // state then has to cope with a level below zero.
    f.st.element.reservoir_level = -100;
    EXPECT_GT(f.frame(12, 1.0f, 0.01f, 0), 29);
}

TEST(QcMain, QualityVbrDemandWithinItsBounds) {
    qc_fixture f(2, 128000, 4);
    aac_core_first_pass_record rec{};
    for (int i = 0; i < 20; ++i) {
        for (int c = 0; c < 2; ++c) {
            f.ch[c].music(50 + i + c, 1.0f);
            f.ch[c].hand_over(&f.psy.channel[c], 0.001f);
        }
        auto in = f.input(0);
        // The demand is reported through this pointer. The record starts at zero, so the lower
        // bound below also proves that it was written.
        in.record = &rec;
        aac_core_frame_bits(&f.st, 128000, 44100);
        aac_core_qc_main(&f.st, &f.psy, &f.out, f.work.get(), in);
        EXPECT_GE(rec.bit_demand, 500.0f);
        // 95% of the stereo maximum, 11673.6, truncated to 11673.
        EXPECT_LE(rec.bit_demand, static_cast<int>(6144 * 2 * 0.95));
        // In this mode the level is the same 1000 after each call, and the demand, truncated to
        // whole bits, takes the place of the average.
        EXPECT_EQ(f.st.element.reservoir_level, 1000);
        EXPECT_EQ(f.st.element.average_bits, static_cast<int>(rec.bit_demand));
    }
}

}  // namespace
