// Frames from the test-only writer: Layer I, mixed and short blocks, MPEG-1
// and lower-sampling-frequency intensity stereo, Layer II table choice, the
// header and reservoir rules and the fault cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "frame_writer.h"
#include "frames.h"
#include "test_support/compare.h"
#include "test_support/process.h"
#include "test_support/wav.h"

namespace {

using namespace mpa_test;
using namespace test_support;

struct rng {
    uint32_t s;
    uint32_t next() { return s = s * 1664525u + 1013904223u; }
    int range(int lo, int hi) { return lo + static_cast<int>((next() >> 8) % static_cast<uint32_t>(hi - lo + 1)); }
};

struct state_handle {
    mpeg_audio_state* st = mpeg_audio_state_create();
    ~state_handle() { mpeg_audio_state_free(st); }
};

struct frame_result {
    uint8_t result;
    mpeg_audio_frame_info info;
    uint16_t used;
    std::vector<float> out;
};

frame_result decode_one(mpeg_audio_state* st, const std::vector<uint8_t>& data) {
    frame_result r{};
    r.out.assign(2304, 12345.0f);
    r.result = mpeg_audio_decode_frame(data.data(), st, &r.info, static_cast<uint32_t>(data.size()), &r.used,
                                       r.out.data());
    return r;
}

// Writes the frames as one stream and checks our decode against ffmpeg's
// within the full-accuracy limits.
void expect_matches_reference(const std::vector<std::vector<uint8_t>>& frames, const char* codec, unsigned channels) {
    temp_dir dir;
    std::vector<uint8_t> stream;
    for (const auto& f : frames) stream.insert(stream.end(), f.begin(), f.end());
    const std::string file = dir.file("crafted.bin");
    write_file(file, stream);
    decoded_stream ours = decode_all(frames);
    for (uint8_t r : ours.results) ASSERT_EQ(r, 0);
    pcm ref = ffmpeg_decode_f32(file, {"-f", "mp3", "-c:a", codec});
    ASSERT_EQ(ref.channels, channels);
    ASSERT_EQ(ref.samples.size(), ours.samples.size());
    comparison c = compare(ref.samples, ours.samples, channels);
    EXPECT_LT(c.rms_diff, 8.8e-6);
    EXPECT_LT(c.max_abs_diff, 6.1e-5);
    EXPECT_GT(c.snr_db, 60);  // the frames are not silent
}

// ---- Layer III content ----

unsigned table_capacity(unsigned table) {
    const auto& t = mpa_tables::mp3_big_value_tables[table];
    if (!t.book) return 0;
    return t.linbits ? 15 + (1u << std::min(t.linbits, uint8_t(6))) - 1 : t.xy_size - 1u;
}

// Random big values up to `big_lines`, quadruples up to `count1_end`, zeros above.
void fill_spectrum(const header_fields& h, layer3_channel& c, rng& r, unsigned big_lines, unsigned count1_end) {
    static const unsigned tables[] = {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19, 20, 24, 25, 26};
    for (unsigned& t : c.table_select) t = tables[r.range(0, sizeof tables / sizeof tables[0] - 1)];
    c.big_values = big_lines / 2;
    c.count1_end = count1_end;
    std::fill(std::begin(c.spectrum), std::end(c.spectrum), 0);
    const unsigned ends[3] = {region_end(h, c, 0), std::max(region_end(h, c, 0), region_end(h, c, 1)), big_lines};
    unsigned i = 0;
    for (unsigned region = 0; region < 3; ++region) {
        int cap = static_cast<int>(std::min(table_capacity(c.table_select[region]), 40u));
        for (; i < ends[region]; ++i) c.spectrum[i] = r.range(0, 3) ? r.range(-cap, cap) : 0;
    }
    for (; i < count1_end; ++i) c.spectrum[i] = r.range(-1, 1);
}

// Scale factors in transmission order for a channel whose widths are known.
void mpeg1_scalefactors(layer3_channel& c, rng& r) {
    c.scalefac_compress = 13;  // slen1 = slen2 = 3
    c.scalefactors.clear();
    unsigned count = !(c.window_switching && c.block_type == 2) ? 21 : c.mixed ? 8 + 27 : 36;
    for (unsigned i = 0; i < count; ++i) c.scalefactors.push_back({static_cast<unsigned>(r.range(0, 7)), 3});
}

void lsf_scalefactors(layer3_channel& c, rng& r, bool intensity_right) {
    // Every slen 3: scalefac_compress 303, or 258/259 for the intensity rows.
    c.scalefac_compress = intensity_right ? 258 + static_cast<unsigned>(r.range(0, 1)) : 303;
    const bool is_short = c.window_switching && c.block_type == 2;
    const unsigned count = !is_short ? 21 : c.mixed ? 33 : 36;
    c.scalefactors.clear();
    // ffmpeg takes the largest position of a group as a legal one; keep below
    // it here (the illegal case has its own test).
    const int top = intensity_right ? 6 : 7;
    for (unsigned i = 0; i < count; ++i) c.scalefactors.push_back({static_cast<unsigned>(r.range(0, top)), 3});
}

void set_block(layer3_channel& c, unsigned kind) {
    // 0 long, 1 start, 2 short, 3 stop, 4 mixed short
    c.window_switching = kind != 0;
    c.block_type = kind == 4 ? 2 : kind;
    c.mixed = kind == 4;
}

// Right channel silent above `top` (intensity stereo then covers those bands).
void silence_above(layer3_channel& c, unsigned top) {
    for (unsigned i = top; i < 576; ++i) c.spectrum[i] = 0;
}

std::vector<std::vector<uint8_t>> layer3_stream(header_fields h, uint32_t seed, bool lsf_intensity_rows) {
    rng r{seed};
    std::vector<std::vector<uint8_t>> frames;
    const unsigned granules = h.version == 3 ? 2 : 1;
    static const unsigned kinds[] = {0, 1, 2, 3, 0, 1, 4, 4, 3, 0, 1, 2, 2, 3, 0, 0};
    unsigned k = 0;
    for (unsigned n = 0; n < 16; ++n) {
        layer3_frame f;
        f.h = h;
        if (h.mode == 1) f.h.mode_extension = static_cast<unsigned>(r.range(0, 3));
        for (unsigned g = 0; g < granules; ++g) {
            unsigned kind = kinds[k++ % 16];
            for (unsigned ch = 0; ch < h.channels(); ++ch) {
                layer3_channel& c = f.gr[g][ch];
                set_block(c, kind);
                c.global_gain = static_cast<unsigned>(r.range(140, 170));
                c.region0_count = static_cast<unsigned>(r.range(0, 15));
                c.region1_count = static_cast<unsigned>(r.range(0, 7));  // sums past the band table included
                c.scalefac_scale = static_cast<unsigned>(r.range(0, 1));
                c.count1table_select = static_cast<unsigned>(r.range(0, 1));
                for (unsigned& s : c.subblock_gain) s = static_cast<unsigned>(r.range(0, 2));
                if (h.version == 3) c.preflag = static_cast<unsigned>(r.range(0, 1));
                unsigned big = 2 * static_cast<unsigned>(r.range(10, 60));
                fill_spectrum(f.h, c, r, big, big + 4 * static_cast<unsigned>(r.range(0, 12)));
                const bool intensity_right = ch == 1 && h.mode == 1 && (f.h.mode_extension & 1);
                if (intensity_right) silence_above(c, static_cast<unsigned>(r.range(0, 24)) * 4);
                if (h.version == 3)
                    mpeg1_scalefactors(c, r);
                else
                    lsf_scalefactors(c, r, intensity_right && lsf_intensity_rows);
            }
        }
        frames.push_back(write_layer3(f));
    }
    return frames;
}

TEST(Layer3Crafted, MixedShortAndSwitchedBlocksMatchReference) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    header_fields h{3, 3, 1, 14, 0, 0, 0, 0};  // MPEG-1 44.1 kHz 320 kbit/s stereo
    expect_matches_reference(layer3_stream(h, 11, false), "mp3float", 2);
    h.mode = 3;
    expect_matches_reference(layer3_stream(h, 12, false), "mp3float", 1);
}

TEST(Layer3Crafted, Mpeg1IntensityAndMidSideStereoMatchReference) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    header_fields h{3, 3, 1, 14, 1, 0, 1, 0};  // joint stereo, 48 kHz
    expect_matches_reference(layer3_stream(h, 21, false), "mp3float", 2);
}

TEST(Layer3Crafted, LowerSamplingFrequencyIntensityStereoMatchesReference) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    header_fields h{2, 3, 1, 14, 0, 0, 1, 0};  // MPEG-2 22.05 kHz 144 kbit/s joint stereo
    expect_matches_reference(layer3_stream(h, 31, true), "mp3float", 2);
    header_fields quarter{0, 3, 1, 8, 0, 0, 1, 0};  // MPEG-2.5 11.025 kHz 64 kbit/s
    expect_matches_reference(layer3_stream(quarter, 32, true), "mp3float", 2);
}

TEST(Layer3Crafted, IllegalLowerSamplingFrequencyPositionFallsBackToMidSide) {
    // Right channel silent above line 60, every intensity position at its
    // group's largest value: with M/S enabled the bands are M/S coded, so the
    // frame decodes exactly as with M/S alone.
    header_fields h{2, 3, 1, 14, 0, 0, 1, 3};
    rng r{71};
    layer3_frame f;
    f.h = h;
    for (unsigned ch = 0; ch < 2; ++ch) {
        layer3_channel& c = f.gr[0][ch];
        fill_spectrum(h, c, r, 100, 140);
        c.scalefac_compress = ch ? 258 : 303;
        for (unsigned i = 0; i < 21; ++i) c.scalefactors.push_back({ch ? 7u : 2u, 3});
    }
    silence_above(f.gr[0][1], 60);
    layer3_frame ms_only = f;
    ms_only.h.mode_extension = 2;
    // Without intensity stereo the right channel's scale factors are read by
    // the ordinary rows: 303 gives the same 21 values of 3 bits.
    ms_only.gr[0][1].scalefac_compress = 303;
    state_handle a, b;
    frame_result ra = decode_one(a.st, write_layer3(f));
    frame_result rb = decode_one(b.st, write_layer3(ms_only));
    ASSERT_EQ(ra.result, 0);
    ASSERT_EQ(rb.result, 0);
    double max_diff = 0;
    for (unsigned i = 0; i < 1152; ++i) max_diff = std::max(max_diff, double(std::fabs(ra.out[i] - rb.out[i])));
    EXPECT_LT(max_diff, 1e-6);
}

// The lowest exponents come only from the intensity rows of the lower rates
// (5-bit scale factors at scalefac_scale 1) with a small global gain; their
// factor 2^(g/4) is far below one step of any output, not 1.
TEST(Layer3Crafted, ExponentsBelowTheGainTableQuieten) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    header_fields h{2, 3, 1, 14, 0, 0, 1, 1};  // MPEG-2 22.05 kHz joint stereo, intensity on, M/S off
    rng r{91};
    std::vector<std::vector<uint8_t>> frames;
    for (unsigned n = 0; n < 4; ++n) {
        layer3_frame f;
        f.h = h;
        layer3_channel& left = f.gr[0][0];
        fill_spectrum(h, left, r, 100, 140);
        left.scalefac_compress = 303;
        for (unsigned i = 0; i < 21; ++i) left.scalefactors.push_back({2u, 3});
        // Right: lines of +-1 in every band, so no band is left to intensity
        // stereo; scalefac_compress 10 is the intensity row of slen 0, 0, 5,
        // and 31 in bands 14 to 20 gives the exponent -210 - (31 << 2) = -334.
        layer3_channel& right = f.gr[0][1];
        right.global_gain = 0;
        right.scalefac_scale = 1;
        right.scalefac_compress = 10;
        right.big_values = 0;
        right.count1_end = 576;
        for (int& v : right.spectrum) v = r.range(0, 1) ? 1 : -1;
        for (unsigned i = 0; i < 14; ++i) right.scalefactors.push_back({0u, 0});
        for (unsigned i = 14; i < 21; ++i) right.scalefactors.push_back({31u, 5});
        frames.push_back(write_layer3(f));
    }
    decoded_stream ours = decode_all(frames);
    float right_peak = 0.0f;
    for (size_t i = 1; i < ours.samples.size(); i += 2) right_peak = std::max(right_peak, std::fabs(ours.samples[i]));
    EXPECT_LT(right_peak, 1e-6f);
    expect_matches_reference(frames, "mp3float", 2);
}

// The top of the range: global gain 255 with no scale factor is 2^(45/4),
// twice what 251 gives.
TEST(Layer3Crafted, TheLargestGlobalGainScalesLikeTheOthers) {
    header_fields h{3, 3, 1, 14, 0, 0, 3, 0};  // MPEG-1 44.1 kHz mono
    auto frame = [&](unsigned gain) {
        rng r{93};
        layer3_frame f;
        f.h = h;
        for (unsigned g = 0; g < 2; ++g) {
            layer3_channel& c = f.gr[g][0];
            fill_spectrum(h, c, r, 40, 80);
            c.global_gain = gain;
            c.scalefac_compress = 0;  // no scale factor bits: every scale factor 0
        }
        return write_layer3(f);
    };
    state_handle a, b;
    const frame_result top = decode_one(a.st, frame(255)), lower = decode_one(b.st, frame(251));
    ASSERT_EQ(top.result, 0);
    ASSERT_EQ(lower.result, 0);
    double peak = 0, worst = 0;
    for (unsigned i = 0; i < 1152; ++i) {
        peak = std::max(peak, double(std::fabs(lower.out[i])));
        worst = std::max(worst, double(std::fabs(top.out[i] - 2.0f * lower.out[i])));
    }
    EXPECT_GT(peak, 1.0);
    EXPECT_LT(worst, 1e-5 * peak);
}

// ---- Layer I ----

std::vector<std::vector<uint8_t>> layer1_stream(header_fields h, uint32_t seed) {
    rng r{seed};
    std::vector<std::vector<uint8_t>> frames;
    for (unsigned n = 0; n < 12; ++n) {
        layer1_frame f;
        f.h = h;
        if (h.mode == 1) f.h.mode_extension = static_cast<unsigned>(r.range(0, 3));
        for (unsigned ch = 0; ch < 2; ++ch)
            for (unsigned sb = 0; sb < 32; ++sb) {
                f.allocation[ch][sb] = static_cast<uint8_t>(sb < 20 && r.range(0, 3) ? r.range(1, 7) : 0);
                f.scalefactor[ch][sb] = static_cast<uint8_t>(r.range(4, 40));
                for (unsigned s = 0; s < 12; ++s)
                    f.samples[ch][s][sb] = static_cast<uint16_t>(r.range(0, (2 << f.allocation[ch][sb]) - 2));
            }
        frames.push_back(write_layer1(f));
    }
    return frames;
}

TEST(Layer1Crafted, StereoJointAndMonoMatchReference) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    expect_matches_reference(layer1_stream({3, 1, 1, 14, 0, 0, 0, 0}, 41), "mp1float", 2);
    expect_matches_reference(layer1_stream({3, 1, 1, 14, 1, 0, 1, 0}, 42), "mp1float", 2);
    expect_matches_reference(layer1_stream({3, 1, 1, 10, 2, 0, 3, 0}, 43), "mp1float", 1);
}

TEST(Layer1Crafted, ForbiddenAllocationAndSilence) {
    state_handle s;
    layer1_frame f;
    f.allocation[0][0] = 15;
    frame_result r = decode_one(s.st, write_layer1(f));
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out[0], 12345.0f);  // output untouched

    layer1_frame silent;
    for (int n = 0; n < 3; ++n) {
        r = decode_one(s.st, write_layer1(silent));
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(r.info.samples, 768);
        EXPECT_EQ(r.info.channels, 2);
        for (unsigned i = 0; i < 768; ++i) ASSERT_EQ(r.out[i], 0.0f);
    }
}

TEST(Layer1Crafted, ConstantInSubbandZeroGivesFullScale) {
    // 15-bit samples of all ones (just below 1.0) with scale factor 1.0 in
    // subband 0 only: the filter bank's steady state is full scale.
    layer1_frame f;
    f.h.mode = 3;
    f.allocation[0][0] = 14;
    f.scalefactor[0][0] = 3;
    for (auto& slot : f.samples[0]) slot[0] = 0x7FFF;
    state_handle s;
    std::vector<uint8_t> frame = write_layer1(f);
    frame_result r{};
    for (int n = 0; n < 4; ++n) r = decode_one(s.st, frame);
    ASSERT_EQ(r.result, 0);
    ASSERT_EQ(r.info.samples, 384);
    for (unsigned i = 0; i < 384; ++i) ASSERT_NEAR(r.out[i], 1.0, 2e-3) << i;
    // The bytes used stop at the frame's last bit read, within the data.
    EXPECT_LE(r.used, frame.size());
}

// ---- Layer II ----

layer2_frame layer2_content(header_fields h, unsigned table, uint32_t seed) {
    rng r{seed};
    layer2_frame f;
    f.h = h;
    f.table = table;
    const auto& t = mpa_tables::mp2_allocation_tables[table];
    for (unsigned ch = 0; ch < 2; ++ch)
        for (unsigned sb = 0; sb < t.sblimit; ++sb) {
            unsigned max_code = (1u << t.nbal[sb]) - 1;
            f.allocation[ch][sb] =
                static_cast<uint8_t>(r.range(0, 1) ? r.range(1, static_cast<int>(std::min(max_code, 3u))) : 0);
            for (auto& sf : f.scalefactor[ch][sb]) sf = static_cast<uint8_t>(r.range(6, 30));
            for (unsigned s = 0; s < 36; ++s) f.samples[ch][s][sb] = static_cast<uint16_t>(r.next() >> 16);
        }
    return f;
}

TEST(Layer2Crafted, AllocationTableFollowsRateAndBitRate) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    struct row {
        header_fields h;
        unsigned table;
    };
    const row rows[] = {
        {{3, 2, 1, 8, 1, 0, 0, 0}, 0},   // 48 kHz, 128 kbit/s stereo: 64 per channel, B.2a (27 subbands)
        {{3, 2, 1, 10, 0, 0, 0, 0}, 1},  // 44.1 kHz, 192 kbit/s stereo: 96 per channel, B.2b (30)
        {{3, 2, 1, 4, 2, 0, 0, 0}, 3},   // 32 kHz, 64 kbit/s stereo: 32 per channel, B.2d (12)
        {{3, 2, 1, 4, 0, 0, 0, 0}, 2},   // 44.1 kHz, 32 per channel: B.2c (8)
        {{3, 2, 1, 10, 0, 0, 3, 0}, 1},  // mono 192 kbit/s at 44.1 kHz: B.2b
        {{2, 2, 1, 10, 0, 0, 1, 1}, 4},  // MPEG-2 22.05 kHz joint stereo: the lower-sampling-frequency table
    };
    for (const row& r : rows) {
        std::vector<std::vector<uint8_t>> frames;
        for (uint32_t n = 0; n < 6; ++n) {
            // Random content, thinned from the top subband down until it fits the frame.
            layer2_frame f = layer2_content(r.h, r.table, 50 + n);
            for (int sb = 31;; --sb) {
                try {
                    frames.push_back(write_layer2(f));
                    break;
                } catch (const std::logic_error&) {
                    ASSERT_GT(sb, 0);
                    f.allocation[0][sb] = f.allocation[1][sb] = 0;
                }
            }
        }
        expect_matches_reference(frames, "mp2float", r.h.channels());
    }
}

TEST(Layer2Crafted, FreeFormatUsesB2bAndMonoAbove192IsRejected) {
    // At 44.1 kHz a free-format frame is read with B.2b, as is a 96 kbit/s
    // per channel frame: the same payload decodes the same.
    layer2_frame f = layer2_content({3, 2, 1, 10, 0, 0, 0, 0}, 1, 77);
    std::vector<uint8_t> rated = write_layer2(f);
    f.h.bitrate_index = 0;
    f.length = rated.size();
    std::vector<uint8_t> free_format = write_layer2(f);
    state_handle a, b;
    frame_result ra = decode_one(a.st, rated), rb = decode_one(b.st, free_format);
    ASSERT_EQ(ra.result, 0);
    ASSERT_EQ(rb.result, 0);
    EXPECT_EQ(ra.info.samples, 2304);
    EXPECT_EQ(ra.out, rb.out);

    layer2_frame mono = layer2_content({3, 2, 1, 11, 0, 0, 3, 0}, 1, 78);  // 224 kbit/s
    state_handle c;
    frame_result rc = decode_one(c.st, write_layer2(mono));
    EXPECT_EQ(rc.result, 1);
    mono.h.bitrate_index = 10;  // 192 kbit/s
    rc = decode_one(c.st, write_layer2(mono));
    EXPECT_EQ(rc.result, 0);
    EXPECT_EQ(rc.info.samples, 1152);
}

// ---- Headers, reservoir and faults ----

layer3_frame quiet_layer3(header_fields h) {
    layer3_frame f;
    f.h = h;
    return f;
}

TEST(FrameHeader, RejectionsAndSearch) {
    const header_fields base{3, 3, 1, 9, 0, 0, 0, 0};
    std::vector<uint8_t> good = write_layer3(quiet_layer3(base));
    struct row {
        const char* what;
        uint8_t byte1_and, byte1_or, byte2_and, byte2_or;
        uint8_t expected;
    };
    const row rows[] = {
        {"layer code 0", 0xF9, 0x00, 0xFF, 0x00, 1},
        {"sampling-rate index 3", 0xFF, 0x00, 0xF3, 0x0C, 1},
        {"Layer III bit-rate index 0", 0xFF, 0x00, 0x0F, 0x00, 1},
        {"bit-rate index 15", 0xFF, 0x00, 0x0F, 0xF0, 1},
        {"reserved version", 0xE7, 0x08, 0xFF, 0x00, 1},
    };
    for (const row& r : rows) {
        std::vector<uint8_t> d = good;
        d[1] = static_cast<uint8_t>((d[1] & r.byte1_and) | r.byte1_or);
        d[2] = static_cast<uint8_t>((d[2] & r.byte2_and) | r.byte2_or);
        state_handle s;
        EXPECT_EQ(decode_one(s.st, d).result, r.expected) << r.what;
    }
    // The reserved version and bit-rate index 15 are refused for Layers I and II too.
    for (unsigned layer : {1u, 2u}) {
        std::vector<uint8_t> d = layer == 1 ? write_layer1(layer1_frame{}) : write_layer2(layer2_frame{});
        std::vector<uint8_t> reserved = d, index15 = d;
        reserved[1] = static_cast<uint8_t>((reserved[1] & 0xE7) | 0x08);
        index15[2] |= 0xF0;
        state_handle s;
        EXPECT_EQ(decode_one(s.st, reserved).result, 1) << layer;
        EXPECT_EQ(decode_one(s.st, index15).result, 1) << layer;
    }

    // Two bytes of garbage in front: found, and counted in the bytes used.
    std::vector<uint8_t> shifted(good.size() + 2);
    shifted[0] = 0x12;
    shifted[1] = 0x34;
    std::copy(good.begin(), good.end(), shifted.begin() + 2);
    state_handle s;
    frame_result r = decode_one(s.st, shifted);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.used, good.size() + 2);
    EXPECT_EQ(r.info.samples, 2304);
    // Too short for a header, no sync at all, and a frame cut short.
    EXPECT_EQ(decode_one(s.st, {0xFF, 0xFB, 0x90}).result, 1);
    EXPECT_EQ(decode_one(s.st, std::vector<uint8_t>(100, 0x55)).result, 1);
    EXPECT_EQ(decode_one(s.st, std::vector<uint8_t>(good.begin(), good.end() - 1)).result, 1);
}

TEST(FrameHeader, SampleCountsPerLayerAndVersion) {
    struct row {
        header_fields h;
        uint16_t samples;
        uint32_t rate;
    };
    const row rows[] = {
        {{3, 3, 1, 9, 0, 0, 0, 0}, 2304, 44100},  // MPEG-1 Layer III stereo
        {{2, 3, 1, 8, 0, 0, 3, 0}, 576, 22050},   // MPEG-2 mono
        {{2, 3, 1, 8, 1, 0, 0, 0}, 1152, 24000},  // MPEG-2 stereo
        {{0, 3, 1, 8, 2, 0, 3, 0}, 576, 8000},    // MPEG-2.5 at 64 kbit/s
    };
    for (const row& r : rows) {
        state_handle s;
        frame_result f = decode_one(s.st, write_layer3(quiet_layer3(r.h)));
        ASSERT_EQ(f.result, 0);
        EXPECT_EQ(f.info.samples, r.samples);
        EXPECT_EQ(f.info.sample_rate, r.rate);
        for (unsigned i = 0; i < r.samples; ++i) ASSERT_EQ(f.out[i], 0.0f);  // silence is exactly 0
    }
    // MPEG-2.5 above 64 kbit/s does not exist.
    std::vector<uint8_t> d = write_layer3(quiet_layer3({0, 3, 1, 8, 2, 0, 3, 0}));
    d[2] = static_cast<uint8_t>((d[2] & 0x0F) | 0x90);  // 80 kbit/s
    state_handle s;
    EXPECT_EQ(decode_one(s.st, d).result, 1);
    // Layer II stereo: 2304.
    EXPECT_EQ(decode_one(s.st, write_layer2(layer2_frame{})).info.samples, 2304);
}

TEST(FrameHeader, CrcIsSkippedNotChecked) {
    header_fields h{3, 3, 0, 14, 0, 0, 0, 0};  // protection bit 0, CRC 0xBEEF
    std::vector<std::vector<uint8_t>> frames = layer3_stream(h, 61, false);
    state_handle s;
    for (const auto& f : frames) EXPECT_EQ(decode_one(s.st, f).result, 0);
}

TEST(Reservoir, WaitsForMainDataThenDecodes) {
    header_fields h{3, 3, 1, 9, 0, 0, 0, 0};
    layer3_frame first = quiet_layer3(h);
    first.main_data_begin = 100;
    state_handle s;
    EXPECT_EQ(decode_one(s.st, write_layer3(first)).result, 2);
    // The first frame's main data is kept: 100 bytes of it are enough now.
    layer3_frame second = quiet_layer3(h);
    second.main_data_begin = 100;
    frame_result r = decode_one(s.st, write_layer3(second));
    EXPECT_EQ(r.result, 0);
    // A reset empties the reservoir again.
    mpeg_audio_state_reset(s.st);
    EXPECT_EQ(decode_one(s.st, write_layer3(second)).result, 2);
}

TEST(Reservoir, ResetForgetsOverlapAndSynthesisHistory) {
    header_fields h{3, 3, 1, 14, 0, 0, 0, 0};
    layer3_frame loud = quiet_layer3(h);
    rng r{15};
    for (unsigned g = 0; g < 2; ++g)
        for (unsigned ch = 0; ch < 2; ++ch) fill_spectrum(h, loud.gr[g][ch], r, 100, 140);
    const std::vector<uint8_t> silent = write_layer3(quiet_layer3(h));
    state_handle s;
    ASSERT_EQ(decode_one(s.st, write_layer3(loud)).result, 0);
    frame_result carried = decode_one(s.st, silent);
    ASSERT_EQ(carried.result, 0);
    EXPECT_NE(*std::max_element(carried.out.begin(), carried.out.end()), 0.0f);  // the tail of the loud frame

    ASSERT_EQ(decode_one(s.st, write_layer3(loud)).result, 0);
    mpeg_audio_state_reset(s.st);
    frame_result after = decode_one(s.st, silent);
    ASSERT_EQ(after.result, 0);
    for (unsigned i = 0; i < after.info.samples; ++i) ASSERT_EQ(after.out[i], 0.0f) << i;
}

// The last count1 quadruple of the frame's last granule ends one or two bits
// past part2_3_length: only that quadruple is dropped. The frame decodes as
// one that never had it, and as the reference decoder has it.
TEST(Layer3Faults, Count1QuadrupleOverrunningTheGranuleIsDroppedAlone) {
    struct row {
        unsigned mode;  // 3 mono, 0 stereo
        unsigned count1_table;
        int overrun_bits;
    };
    std::vector<std::vector<uint8_t>> stream;
    uint32_t seed = 40;
    for (row w : {row{3, 0, 1}, row{3, 1, 2}, row{0, 1, 1}, row{0, 0, 2}, row{3, 0, 2}, row{0, 1, 2}}) {
        header_fields h{3, 3, 1, 9, 0, 0, w.mode, 0};
        layer3_frame f = quiet_layer3(h);
        rng r{++seed};
        for (unsigned g = 0; g < 2; ++g)
            for (unsigned ch = 0; ch < h.channels(); ++ch) {
                layer3_channel& c = f.gr[g][ch];
                fill_spectrum(h, c, r, 60, 120);
                c.count1table_select = w.count1_table;
            }
        // A quadruple of four signed ones: 4 to 10 bits, so its end lies past
        // part2_3_length and its start before.
        layer3_channel& last = f.gr[1][h.channels() - 1];
        const int ones[4] = {1, -1, -1, 1};
        std::copy(ones, ones + 4, last.spectrum + 116);
        layer3_frame without = f;
        without.gr[1][h.channels() - 1].count1_end = 116;
        last.part2_3_extra = -w.overrun_bits;
        state_handle a, b;
        frame_result ra = decode_one(a.st, write_layer3(f));
        frame_result rb = decode_one(b.st, write_layer3(without));
        ASSERT_EQ(ra.result, 0);
        ASSERT_EQ(rb.result, 0);
        EXPECT_EQ(ra.out, rb.out) << w.mode << " " << w.count1_table << " " << w.overrun_bits;
        stream.push_back(write_layer3(f));
    }
    std::vector<std::vector<uint8_t>> mono, stereo;
    for (const auto& f : stream) ((f[3] >> 6) == 3 ? mono : stereo).push_back(f);
    VELA_REQUIRE_PROGRAM("ffmpeg");
    expect_matches_reference(mono, "mp3float", 1);
    expect_matches_reference(stereo, "mp3float", 2);
}

// part2_3_length far past the main data the frame has: the frame decodes,
// reading nothing beyond that data. Stale bytes left in the reservoir ring by
// earlier frames do not reach the output, and the stream goes on.
TEST(Layer3Faults, OversizedPart23LengthReadsOnlyTheMainDataPresent) {
    header_fields h{3, 3, 1, 9, 0, 0, 0, 0};
    struct row {
        unsigned granule, channel;
        int extra;
    };
    for (row w : {row{1, 1, 4000}, row{0, 0, 4095}, row{0, 1, 3000}}) {
        layer3_frame f = quiet_layer3(h);
        rng r{5};
        for (unsigned g = 0; g < 2; ++g)
            for (unsigned ch = 0; ch < 2; ++ch) fill_spectrum(h, f.gr[g][ch], r, 40, 60);
        layer3_channel& c = f.gr[w.granule][w.channel];
        c.part2_3_extra = std::min(w.extra, 4095 - static_cast<int>(write_granule_data(h, c).bits()));
        const std::vector<uint8_t> bad = write_layer3(f);

        // One state fresh, one whose ring is full of other frames' bytes.
        state_handle fresh, used;
        layer3_frame filler = quiet_layer3({3, 3, 1, 14, 0, 0, 0, 0});
        filler.extra_main_data.assign(700, 0xB7);
        for (int i = 0; i < 6; ++i) ASSERT_EQ(decode_one(used.st, write_layer3(filler)).result, 0);
        mpeg_audio_state_reset(used.st);

        frame_result a = decode_one(fresh.st, bad);
        frame_result b = decode_one(used.st, bad);
        ASSERT_EQ(a.result, 0) << w.granule << w.channel;
        ASSERT_EQ(b.result, 0);
        EXPECT_EQ(a.info.samples, 2304);
        EXPECT_EQ(a.used, bad.size());
        EXPECT_EQ(a.out, b.out) << "bytes outside the main data were read";
        for (float v : a.out) ASSERT_TRUE(std::isfinite(v));
        f.gr[w.granule][w.channel].part2_3_extra = 0;
        EXPECT_EQ(decode_one(fresh.st, write_layer3(f)).result, 0);
    }
}

// bytes_used as a caller advancing by it sees it: a frame found beyond what
// 16 bits can count is never reported; the search hands back how far it got,
// and the next call from there finds the frame. A frame waiting for the
// reservoir sets no bytes used, but is described, so that silence of its
// shape can stand in for it.
TEST(FrameHeader, BytesUsedAlwaysLetsTheCallerMoveOn) {
    const std::vector<uint8_t> frame = write_layer3(quiet_layer3({3, 3, 1, 9, 0, 0, 0, 0}));
    for (size_t garbage : {size_t(0), size_t(65535 - 4), size_t(65535 - frame.size()), size_t(65535), size_t(70000),
                           size_t(140000)}) {
        std::vector<uint8_t> data(garbage, 0);
        data.insert(data.end(), frame.begin(), frame.end());
        data.insert(data.end(), frame.begin(), frame.end());
        state_handle s;
        size_t at = 0;
        std::vector<size_t> frames_at;
        for (int calls = 0; calls < 10 && at < data.size(); ++calls) {
            std::vector<uint8_t> rest(data.begin() + static_cast<long>(at), data.end());
            frame_result r = decode_one(s.st, rest);
            if (r.result == 0) frames_at.push_back(at + r.used - frame.size());
            if (r.result != 0 && r.used == 0) break;
            ASSERT_LE(at + r.used, data.size());
            at += r.used;
        }
        EXPECT_EQ(frames_at, (std::vector<size_t>{garbage, garbage + frame.size()})) << garbage;
        EXPECT_EQ(at, data.size()) << garbage;
    }

    layer3_frame waiting = quiet_layer3({3, 3, 1, 9, 0, 0, 0, 0});
    waiting.main_data_begin = 100;
    state_handle s;
    frame_result r{};
    r.out.assign(2304, 0.0f);
    r.used = 4321;
    const std::vector<uint8_t> d = write_layer3(waiting);
    EXPECT_EQ(mpeg_audio_decode_frame(d.data(), s.st, &r.info, static_cast<uint32_t>(d.size()), &r.used,
                                      r.out.data()),
              2);
    EXPECT_EQ(r.used, 4321);
    EXPECT_EQ(r.info.samples, 2304);
    EXPECT_EQ(r.info.channels, 2);
    EXPECT_EQ(r.info.sample_rate, 44100u);
}

TEST(Layer3Faults, UnusedTablesAndHugeBigValuesDecodeSafely) {
    header_fields h{3, 3, 1, 14, 0, 0, 3, 0};
    layer3_frame with_zero_table = quiet_layer3(h);
    rng r{9};
    layer3_channel& c = with_zero_table.gr[0][0];
    c.region0_count = 3;
    c.region1_count = 2;
    fill_spectrum(h, c, r, 120, 160);
    c.table_select[1] = 0;
    for (unsigned i = region_end(h, c, 0); i < region_end(h, c, 1); ++i) c.spectrum[i] = 0;
    layer3_frame with_unused = with_zero_table;
    with_unused.gr[0][0].table_select[1] = 4;
    layer3_frame with_14 = with_zero_table;
    with_14.gr[0][0].table_select[1] = 14;
    state_handle a, b, d;
    frame_result ra = decode_one(a.st, write_layer3(with_zero_table));
    frame_result rb = decode_one(b.st, write_layer3(with_unused));
    frame_result rd = decode_one(d.st, write_layer3(with_14));
    ASSERT_EQ(ra.result, 0);
    ASSERT_EQ(rb.result, 0);
    EXPECT_EQ(ra.out, rb.out);
    EXPECT_EQ(ra.out, rd.out);

    // big_values 300 covers all 576 lines; the side information says more
    // than the data holds, which must stay inside the reservoir.
    layer3_frame big = quiet_layer3(h);
    big.gr[0][0].big_values = 300;
    big.gr[0][0].table_select[0] = big.gr[0][0].table_select[1] = big.gr[0][0].table_select[2] = 24;
    big.gr[0][0].part2_3_extra = 2000;
    big.extra_main_data.assign(400, 0xA5);
    state_handle e;
    EXPECT_EQ(decode_one(e.st, write_layer3(big)).result, 0);
}

}  // namespace
