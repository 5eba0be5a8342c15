// The decoder's public interface and frame driver, on ffmpeg-made streams and
// small hand-made inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "decode_helpers.h"
#include "decoder_state.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"

using namespace test_support;
using namespace decoder_test;

namespace {

// Tests the decoder through its public calls and, where those do not show enough, through its
// internal state. The fixture encodes half a second of music as stereo, mono and six-channel ADTS
// once for the whole suite and keeps the bytes in static vectors. Without ffmpeg the vectors stay
// null and its tests are skipped, while the plain Interface tests still run. Streams are decoded
// by passing the remaining bytes and moving on by bytes_consumed after each frame.
class Streams : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!have_program("ffmpeg")) return;
        temp_dir dir;
        auto make = [&](unsigned rate, unsigned channels, std::vector<std::string> extra) {
            pcm in{rate, channels, music_like(rate, channels, 0.5)};
            // With noise substitution off, the streams hold no bands that a decoder fills with
            // random values, so separate decodes can be compared sample by sample.
            std::vector<std::string> opts = {"-c:a", "aac", "-aac_pns", "0"};
            opts.insert(opts.end(), extra.begin(), extra.end());
            opts.insert(opts.end(), {"-f", "adts"});
            ffmpeg_encode(in, dir.file("x.aac"), opts, dir);
            return read_file(dir.file("x.aac"));
        };
        stereo_ = new std::vector<uint8_t>(make(44100, 2, {}));
        mono_ = new std::vector<uint8_t>(make(44100, 1, {}));
        surround_ = new std::vector<uint8_t>(make(48000, 6, {}));
    }
    static void TearDownTestSuite() {
        // Deleting null does nothing, so this also works when the setup returned early.
        delete stereo_;
        delete mono_;
        delete surround_;
    }
    void SetUp() override {
        if (!stereo_) GTEST_SKIP() << "ffmpeg not installed";
    }
    static std::vector<uint8_t>* stereo_;
    static std::vector<uint8_t>* mono_;
    static std::vector<uint8_t>* surround_;
};
std::vector<uint8_t>* Streams::stereo_ = nullptr;
std::vector<uint8_t>* Streams::mono_ = nullptr;
std::vector<uint8_t>* Streams::surround_ = nullptr;

// Returns an initialised decoder that the caller must close. A caller that does not want the rate
// or channel count passes null, and local variables take them instead. The expected 0 means that
// no bytes precede the first ADTS frame.
aacdlib_decoder* open_adts(const std::vector<uint8_t>& s, uint32_t* rate = nullptr, uint8_t* ch = nullptr) {
    aacdlib_decoder* d = aacdlib_open();
    uint32_t r;
    uint8_t c;
    EXPECT_EQ(aacdlib_init(d, s.data(), uint32_t(s.size()), rate ? rate : &r, ch ? ch : &c), 0);
    return d;
}

TEST_F(Streams, FirstFrameReportsNoSamplesThenFullFrames) {
    aacdlib_decoder* d = open_adts(*stereo_);
    aacdlib_frame_info info;
    void* b = aacdlib_decode(d, &info, stereo_->data(), uint32_t(stereo_->size()));
    ASSERT_NE(b, nullptr);
    // The call succeeds but delivers nothing yet: each block is overlapped with the one before it,
    // and the first has no predecessor. The second call gives 1024 samples in two channels, 2048
    // in all.
    EXPECT_EQ(info.samples, 0u);
    // 2 stands for ADTS here; the ADIF test expects 1 and raw access units give 0.
    EXPECT_EQ(info.header_type, 2);
    EXPECT_EQ(info.object_type, 2);
    const uint32_t first = info.bytes_consumed;
    b = aacdlib_decode(d, &info, stereo_->data() + first, uint32_t(stereo_->size() - first));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(info.samples, 2048u);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.sample_rate, 44100u);
    EXPECT_EQ(info.channel_position[0], 2);
    EXPECT_EQ(info.channel_position[1], 3);
    aacdlib_close(d);
}

TEST_F(Streams, Id3v1TagEndsTheStreamWithoutError) {
    aacdlib_decoder* d = open_adts(*stereo_);
    std::vector<uint8_t> tag(128, ' ');
    std::memcpy(tag.data(), "TAG", 3);
    aacdlib_frame_info info;
    // A null result is no failure by itself. The error field tells the end of the stream, 0, from
    // the failed sync search below, 5.
    EXPECT_EQ(aacdlib_decode(d, &info, tag.data(), 128), nullptr);
    EXPECT_EQ(info.bytes_consumed, 128u);
    EXPECT_EQ(info.error, 0);
    // 127 bytes are not a tag; they are searched for a sync word instead.
    EXPECT_EQ(aacdlib_decode(d, &info, tag.data(), 127), nullptr);
    EXPECT_EQ(info.error, 5);
    aacdlib_close(d);
}

TEST_F(Streams, MonoIsDuplicatedAndPositionedByHeaderKind) {
    uint32_t rate;
    uint8_t ch;
    aacdlib_decoder* d = open_adts(*mono_, &rate, &ch);
    EXPECT_EQ(ch, 2);
    aacdlib_frame_info info;
    size_t pos = 0;
    int16_t* s = nullptr;
    // Three calls are needed to be well past the first frame, which has no samples to compare.
    for (int i = 0; i < 3; ++i) {
        s = static_cast<int16_t*>(aacdlib_decode(d, &info, mono_->data() + pos, uint32_t(mono_->size() - pos)));
        pos += info.bytes_consumed;
    }
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(info.channels, 2);
    // Two output channels come from a single coded one, and the front count keeps describing the
    // coded one.
    EXPECT_EQ(info.num_front_channels, 1);
    EXPECT_EQ(info.channel_position[0], 1);
    for (int j = 0; j < 1024; ++j) ASSERT_EQ(s[2 * j], s[2 * j + 1]);
    aacdlib_close(d);

    std::vector<uint8_t> asc;
    std::vector<std::vector<uint8_t>> units;
    ASSERT_TRUE(split_adts(*mono_, &asc, &units));
    d = aacdlib_open();
    ASSERT_EQ(aacdlib_init_from_asc(d, asc.data(), uint32_t(asc.size()), &rate, &ch), 0);
    EXPECT_EQ(ch, 2);
    aacdlib_decode(d, &info, units[0].data(), uint32_t(units[0].size()));
    // The same audio without ADTS headers is placed as left and right, 2 and 3, where the ADTS
    // path reported centre, 1. The positions are filled in even though this first frame has no
    // samples.
    EXPECT_EQ(info.channel_position[0], 2);
    EXPECT_EQ(info.channel_position[1], 3);
    EXPECT_EQ(info.header_type, 0);
    aacdlib_close(d);
}

TEST_F(Streams, RawSevenOneKeepsItsConfigurationsPositionsOnEveryFrame) {
    temp_dir dir;
    pcm in{48000, 8, music_like(48000, 8, 0.2)};
    ffmpeg_encode(in, dir.file("x.aac"), {"-c:a", "aac", "-aac_pns", "0", "-f", "adts"}, dir);
    std::vector<uint8_t> asc;
    std::vector<std::vector<uint8_t>> units;
    ASSERT_TRUE(split_adts(read_file(dir.file("x.aac")), &asc, &units));
    // The channel configuration takes four bits of the second byte. For 48 kHz LC that byte is
    // 0xB8: shifted right by 3 it is 0x17, and the mask leaves 7, the eight-channel layout.
    ASSERT_EQ((asc[1] >> 3) & 15, 7);
    decoded out = decode_access_units(asc, units);
    ASSERT_GE(out.frames.size(), 3u);
    const uint8_t positions[8] = {1, 2, 3, 4, 5, 6, 7, 9};
    for (size_t i = 0; i < out.frames.size(); ++i) {
        const aacdlib_frame_info& f = out.frames[i];
        ASSERT_EQ(f.channels, 8) << i;
        // Three front, two side, two back and one low-frequency channel add up to the 8 above.
        EXPECT_EQ(std::vector<int>({f.num_front_channels, f.num_side_channels, f.num_back_channels, f.num_lfe_channels}),
                  std::vector<int>({3, 2, 2, 1}))
            << i;
        for (int k = 0; k < 8; ++k) EXPECT_EQ(f.channel_position[k], positions[k]) << i << " " << k;
    }
}

TEST_F(Streams, SyncSearchSkipsGarbageAndGivesUpAfter768Bytes) {
    std::vector<uint8_t> s(stereo_->size() + 5, 0x11);
    std::copy(stereo_->begin(), stereo_->end(), s.begin() + 5);
    aacdlib_decoder* d = open_adts(*stereo_);
    aacdlib_frame_info info;
    ASSERT_NE(aacdlib_decode(d, &info, s.data(), uint32_t(s.size())), nullptr);
    aacdlib_frame_info plain;
    aacdlib_decoder* d2 = open_adts(*stereo_);
    aacdlib_decode(d2, &plain, stereo_->data(), uint32_t(stereo_->size()));
    // Skipped bytes count as consumed. A caller that advances by this value lands on the next
    // frame in both cases.
    EXPECT_EQ(info.bytes_consumed, plain.bytes_consumed + 5);
    std::vector<uint8_t> junk(768, 0x22);
    EXPECT_EQ(aacdlib_decode(d, &info, junk.data(), 768), nullptr);
    EXPECT_EQ(info.error, 5);
    // A failed search consumes nothing, so a loop that relies on bytes_consumed alone would not
    // move forward.
    EXPECT_EQ(info.bytes_consumed, 0u);
    aacdlib_close(d);
    aacdlib_close(d2);
}

TEST_F(Streams, DownMatrixFoldsSurroundToStereo) {
    auto folded = decode_stream(*surround_, 4, true, [](aacdlib_configuration* c) { c->down_matrix = 1; });
    ASSERT_EQ(folded.first_error, 0);
    EXPECT_EQ(folded.channels, 2);
    EXPECT_EQ(folded.frames.back().channel_position[0], 2);
    EXPECT_EQ(folded.frames.back().channel_position[1], 3);
    auto full = decode_stream(*surround_, 4);
    ASSERT_EQ(full.channels, 6);
    // C is 1/sqrt(2) and F is 1/(1 + sqrt(2) + 1/sqrt(2)). Centre goes to both sides, each
    // surround channel to its own side, and x[5] is left out. With all inputs at 1.0 a side
    // reaches F * (1 + 2C), about 0.77, so the fold does not clip.
    const float F = 0.3203772306f, C = 0.70710677f;
    for (size_t j = 0; j < full.samples.size() / 6; j += 97) {
        const float* x = &full.samples[6 * j];
        EXPECT_NEAR(folded.samples[2 * j], F * (C * x[0] + x[1] + C * x[3]), 1e-5);
        EXPECT_NEAR(folded.samples[2 * j + 1], F * (C * x[0] + x[2] + C * x[4]), 1e-5);
    }
}

TEST_F(Streams, AllOutputFormatsAgree) {
    const auto ref = decode_stream(*stereo_, 5);
    for (uint8_t format : {1, 2, 3, 4}) {
        const auto got = decode_stream(*stereo_, format);
        ASSERT_EQ(got.samples.size(), ref.samples.size());
        // The integer formats may differ by one step of their resolution, 2^-15 for 16 bits and
        // 2^-23 for 24 bits.
        const double tol = format == 1 ? 1.0 / 32768 : format == 2 ? 1.0 / 8388608 : 1e-6;
        for (size_t i = 0; i < ref.samples.size(); ++i)
            if (std::fabs(ref.samples[i]) < 0.999) {
                ASSERT_NEAR(got.samples[i], ref.samples[i], tol) << int(format);
            }
    }
}

// 16-bit output is the float output scaled, saturated and rounded to nearest
// (ties to even), sample for sample, in every channel layout's interleaving.
TEST_F(Streams, SixteenBitOutputIsTheRoundedFloatOutput) {
    for (const std::vector<uint8_t>* stream : {stereo_, mono_, surround_}) {
        const auto exact = decode_stream(*stream, 4);
        const auto pcm = decode_stream(*stream, 1);
        ASSERT_EQ(pcm.channels, exact.channels);
        ASSERT_EQ(pcm.samples.size(), exact.samples.size());
        for (size_t i = 0; i < exact.samples.size(); ++i) {
            // The limits are uneven because 16 bits end at 32767: a sample of 1.0 scales to 32768
            // and is cut to 32767, while -1.0 gives -32768 exactly.
            const float v = std::clamp(exact.samples[i] * 32768.0f, -32768.0f, 32767.0f);
            ASSERT_EQ(pcm.samples[i] * 32768.0f, std::nearbyint(v)) << "sample " << i << " of " << exact.channels;
        }
    }
}

TEST_F(Streams, OutputFormatEditedMidStreamReallocates) {
    aacdlib_decoder* d = open_adts(*stereo_);
    aacdlib_frame_info info;
    size_t pos = 0;
    for (int i = 0; i < 4 && pos < stereo_->size(); ++i) {
        // 16-bit first, then 64-bit float: four times the bytes per frame
        aacdlib_get_configuration(d)->output_format = i < 2 ? 1 : 5;
        double* s = static_cast<double*>(aacdlib_decode(d, &info, stereo_->data() + pos, uint32_t(stereo_->size() - pos)));
        ASSERT_NE(s, nullptr);
        pos += info.bytes_consumed;
        if (i >= 2) {
            // Reading through a volatile forces the load, so a memory checker can catch a buffer
            // that was not enlarged.
            volatile double last = s[2047];  // the whole frame lies inside the buffer
            (void)last;
        }
    }
    aacdlib_close(d);
}

TEST_F(Streams, CallerBufferTooSmall) {
    aacdlib_decoder* d = open_adts(*stereo_);
    std::vector<int16_t> buf(2048);
    void* slot = buf.data();
    aacdlib_frame_info info;
    // A frame needs 2048 samples of 2 bytes, 4096 in all, and one byte less is refused. The size
    // is checked although the first frame delivers no samples.
    EXPECT_EQ(aacdlib_decode_frame(d, &info, stereo_->data(), uint32_t(stereo_->size()), &slot, 4095), nullptr);
    EXPECT_EQ(info.error, 27);
    EXPECT_EQ(aacdlib_decode_frame(d, &info, stereo_->data(), uint32_t(stereo_->size()), &slot, 4096), buf.data());
    EXPECT_EQ(info.error, 0);
    aacdlib_close(d);
}

TEST_F(Streams, AdifDecodesLikeAdts) {
    const auto adif = adts_to_adif(*stereo_);
    ASSERT_FALSE(adif.empty());
    const auto a = decode_stream(*stereo_, 4);
    const auto b = decode_stream(adif, 4);
    // ADIF has one header at the start of the stream, and the positive result is its length; ADTS
    // returns 0.
    EXPECT_GT(b.init_result, 0);
    EXPECT_EQ(b.first_error, 0);
    EXPECT_EQ(b.frames.front().header_type, 1);
    EXPECT_EQ(a.samples, b.samples);
}

TEST_F(Streams, ErrorFrameClearsOverlapAndDecodingGoesOn) {
    aacdlib_decoder* d = open_adts(*stereo_);
    aacdlib_frame_info info;
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        aacdlib_decode(d, &info, stereo_->data() + pos, uint32_t(stereo_->size() - pos));
        pos += info.bytes_consumed;
    }
    const uint32_t counter = d->frame_counter;
    // A CCE (id 2) right after the header.
    std::vector<uint8_t> bad(stereo_->begin() + long(pos), stereo_->begin() + long(pos) + 7);
    // The element id is the top three bits: 0x40 is 010 00000, which gives 2.
    bad.push_back(0x40);
    bad.resize(64, 0);
    EXPECT_EQ(aacdlib_decode(d, &info, bad.data(), uint32_t(bad.size())), nullptr);
    EXPECT_EQ(info.error, 6);
    // The failed frame is not counted, and its overlap is zeroed so that the next good frame is
    // not blended with stale data.
    EXPECT_EQ(d->frame_counter, counter);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1024; ++i) ASSERT_EQ(d->overlap[c][i], 0.0f);
    EXPECT_NE(aacdlib_decode(d, &info, stereo_->data() + pos, uint32_t(stereo_->size() - pos)), nullptr);
    aacdlib_close(d);
}

TEST_F(Streams, FrameLength960FromTheAudioSpecificConfig) {
    // The 44.1 kHz blocks parse with 960-sample frames too (49 long bands either way).
    std::vector<uint8_t> asc;
    std::vector<std::vector<uint8_t>> units;
    ASSERT_TRUE(split_adts(*stereo_, &asc, &units));
    asc[1] |= 0x04;  // frameLengthFlag
    const decoded d = decode_access_units(asc, units, 4);
    ASSERT_GT(d.frames.size(), 2u);
    // Frame 0 has no samples, so frame 1 is the first to show the new length. The spectrum was
    // coded for 1024 samples, which is why the values are merely required to be finite.
    EXPECT_EQ(d.frames[1].samples, 960u * 2);
    for (float v : d.samples) ASSERT_TRUE(std::isfinite(v));
}

TEST(Interface, ConfigurationAndTexts) {
    aacdlib_decoder* d = aacdlib_open();
    ASSERT_NE(d, nullptr);
    aacdlib_configuration c = *aacdlib_get_configuration(d);
    EXPECT_EQ(c.default_object_type, 1);
    EXPECT_EQ(c.default_sample_rate, 44100u);
    EXPECT_EQ(c.output_format, 1);
    c.default_object_type = 3;
    c.default_sample_rate = 8000;
    // 0 means refused. The object type is rejected first, so the valid rate of 8000 in the same
    // structure is not taken over either.
    EXPECT_EQ(aacdlib_set_configuration(d, &c), 0);
    EXPECT_EQ(aacdlib_get_configuration(d)->default_sample_rate, 44100u);
    c.default_object_type = 2;
    c.output_format = 6;
    // Refused again, but after part of it was applied: object type and rate are stored and the bad
    // output format is not. A caller cannot assume that a 0 left the configuration as it was.
    EXPECT_EQ(aacdlib_set_configuration(d, &c), 0);
    EXPECT_EQ(aacdlib_get_configuration(d)->default_object_type, 2);
    EXPECT_EQ(aacdlib_get_configuration(d)->default_sample_rate, 8000u);
    EXPECT_EQ(aacdlib_get_configuration(d)->output_format, 1);
    c.output_format = 4;
    c.no_upsampling = 1;
    EXPECT_EQ(aacdlib_set_configuration(d, &c), 1);
    // The setter accepts the structure and still does not copy this field; the initialisation test
    // below writes it through the pointer.
    EXPECT_EQ(aacdlib_get_configuration(d)->no_upsampling, 0);
    EXPECT_EQ(aacdlib_get_configuration(nullptr), nullptr);
    EXPECT_EQ(aacdlib_get_capabilities(), 0x17u);
    EXPECT_STREQ(aacdlib_get_error_message(0), "No error");
    EXPECT_STREQ(aacdlib_get_error_message(33), "Decoding time limit exceeded");
    // 33 is the last number with a text.
    EXPECT_EQ(aacdlib_get_error_message(34), nullptr);
    aacdlib_post_seek_reset(d, 5);
    EXPECT_EQ(d->post_seek, 1);
    EXPECT_EQ(d->frame_counter, 5u);
    // A negative frame number leaves the counter alone.
    aacdlib_post_seek_reset(d, -1);
    EXPECT_EQ(d->frame_counter, 5u);
    aacdlib_post_seek_reset(nullptr, 0);
    aacdlib_close(d);
    aacdlib_close(nullptr);
}

TEST(Interface, InitRules) {
    // The third header byte holds two profile bits, four rate-index bits, a private bit and the
    // top channel bit. 0x50 is 01 0100 0 0: LC and index 4, 44.1 kHz. In 0x51 0xC0 the channel
    // bits are 1 and 11, configuration 7.
    struct {
        std::vector<uint8_t> bytes;
        uint8_t no_upsampling;
        int32_t result;
        uint32_t rate;
        uint8_t channels;
    } cases[] = {
        {{}, 0, 0, 44100, 2},                                                         // raw, default rate
        {{0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC}, 0, 0, 44100, 2},                // LC 44.1 kHz stereo
        {{0xFF, 0xF1, 0x5C, 0x80, 0x02, 0x1F, 0xFC}, 0, 0, 44100, 2},                // 22.05 kHz doubled
        {{0xFF, 0xF1, 0x5C, 0x80, 0x02, 0x1F, 0xFC}, 1, 0, 22050, 2},                // ... unless no_upsampling
        {{0xFF, 0xF1, 0x51, 0xC0, 0x02, 0x1F, 0xFC}, 0, 0, 44100, 2},                // configuration 7 -> 2
        {{0xFF, 0xF1, 0x74, 0x80, 0x02, 0x1F, 0xFC}, 0, -1, 0, 0},                   // index 13
        {{0xFF, 0xF1, 0x90, 0x80, 0x02, 0x1F, 0xFC}, 0, -1, 0, 0},                   // SSR profile
        {{0xFF, 0xF1, 0x50}, 0, -1, 0, 0},                                            // truncated header
    };
    for (const auto& c : cases) {
        aacdlib_decoder* d = aacdlib_open();
        // Must be set before the initialisation, which already reports the doubled or plain rate.
        aacdlib_get_configuration(d)->no_upsampling = c.no_upsampling;
        uint32_t rate = 0;
        uint8_t ch = 0;
        const int32_t r = aacdlib_init(d, c.bytes.empty() ? nullptr : c.bytes.data(), uint32_t(c.bytes.size()), &rate, &ch);
        EXPECT_EQ(r, c.result) << c.bytes.size();
        // Rate and channel count are compared for successful rows alone; the zeros in the failing
        // rows are placeholders.
        if (r == 0) {
            EXPECT_EQ(rate, c.rate);
            EXPECT_EQ(ch, c.channels);
        }
        aacdlib_close(d);
    }
    EXPECT_EQ(aacdlib_init(nullptr, nullptr, 0, nullptr, nullptr), -1);
}

TEST(Interface, DecodeBeforeInitFailsCleanly) {
    aacdlib_decoder* d = aacdlib_open();
    // The header is a valid one, the same as in the table above, so the failure comes from the
    // missing initialisation. The remaining bytes are zero.
    const uint8_t bytes[16] = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC};
    aacdlib_frame_info info;
    EXPECT_EQ(aacdlib_decode(d, &info, bytes, sizeof bytes), nullptr);
    EXPECT_NE(info.error, 0);
    // The error must also lie in the range that has message texts, which ends at 33.
    EXPECT_LE(info.error, 33);
    EXPECT_EQ(aacdlib_decode(nullptr, &info, bytes, sizeof bytes), nullptr);
    aacdlib_close(d);
}

}  // namespace
