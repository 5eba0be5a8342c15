// The aacenc_ exports: result codes, texts, the session's delays and
// configuration, input buffering and the two-pass classes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "aacenc_helpers.h"
#include "test_support/signals.h"
#include "velacodec.h"

namespace {

// The tests start from the library's own defaults and change one field or two. They rely on these
// being 44.1 kHz stereo at quality 0.5.
aacenc_setup defaults() {
    aacenc_setup s;
    aacenc_setup_get_defaults(&s);
    return s;
}

// Opens and returns the text; the handle is closed again on success.
std::pair<int, std::string> try_open(const aacenc_setup_ex& ex) {
    char err[64];
    std::memset(err, 'x', sizeof err);
    // The address 0x1 is a marker and is never followed. A null start value could not tell "left
    // alone" from "set to null".
    CAACEncoder* enc = reinterpret_cast<CAACEncoder*>(0x1);
    const int r = aacenc_open_ex(&ex, &enc, err);
    EXPECT_EQ(err[63], 0);
    // Closing is tied to success because after a refusal enc still holds the marker.
    if (r == 0) aacenc_close(enc);
    else EXPECT_EQ(enc, reinterpret_cast<CAACEncoder*>(0x1)) << "out-argument written on failure";
    return {r, err};
}

// edit is a plain function pointer, so the lambdas passed here cannot capture; values that vary
// have to be written inside them.
aacenc_setup_ex with(void (*edit)(aacenc_setup&), uint32_t aot = 0) {
    aacenc_setup s = defaults();
    edit(s);
    return setup_ex(s, aot);
}

TEST(AacencOpen, RefusedSetupsAndTheirTexts) {
    struct row {
        const char* what;
        aacenc_setup_ex ex;
        const char* text;
    };
    std::vector<row> rows = {
        {"48 kHz", with([](aacenc_setup& s) { s.sample_rate = 48000; }), "unsupported sample rate or channel count"},
        {"mono", with([](aacenc_setup& s) { s.channels = 1; }), "unsupported sample rate or channel count"},
        {"mode 3", with([](aacenc_setup& s) { s.mode = 3; }), "invalid encoding mode"},
        {"aot 4", with([](aacenc_setup&) {}, 4), "invalid AOT value"},
        // No setter stores these as a quality; the bit demand has no meaning for them.
        {"quality NaN", with([](aacenc_setup& s) { s.value.quality = std::numeric_limits<float>::quiet_NaN(); }),
         "invalid quality value"},
        {"quality +inf", with([](aacenc_setup& s) { s.value.quality = std::numeric_limits<float>::infinity(); }),
         "invalid quality value"},
        {"quality -inf", with([](aacenc_setup& s) { s.value.quality = -std::numeric_limits<float>::infinity(); }),
         "invalid quality value"},
    };
    // aot 3 keeps the nominal 128 kbit/s of quality 0.5: no SBR row for one channel there.
    rows.push_back({"aot 3 at quality 0.5", with([](aacenc_setup&) {}, 3),
                    "No valid SBR configuration is found for this bitrate/samplerate combination"});
    rows.push_back({"8000 bit/s", with([](aacenc_setup& s) { aacenc_setup_set_bitrate(&s, 8000); }),
                    "No valid SBR configuration is found for this bitrate/samplerate combination"});
    // The size limit depends on the version. 20 bytes are too few, 28 bytes are refused for
    // version 1 yet accepted for version 0 at the end of this test, and a huge size is refused as
    // well.
    aacenc_setup_ex small = setup_ex(defaults(), 1);
    small.size = 20;
    rows.push_back({"record of 20 bytes", small, "invalid setup record size"});
    aacenc_setup_ex v1_short = setup_ex(defaults(), 1);
    v1_short.size = 28;
    rows.push_back({"version 1 in 28 bytes", v1_short, "invalid setup record size"});
    aacenc_setup_ex huge = setup_ex(defaults(), 1);
    huge.size = 0x7FFFFFFF;
    rows.push_back({"record of 2 GB", huge, "invalid setup record size"});
    for (const auto& r : rows) {
        auto [code, text] = try_open(r.ex);
        EXPECT_EQ(code, 2) << r.what;
        // The caller's buffer is 64 bytes, so longer texts arrive cut. The SBR message has 75
        // characters and ends after "bitrate/samplerate".
        EXPECT_EQ(text, std::string(r.text).substr(0, 63)) << r.what;  // byte 63 ends the buffer
    }
    // The bits of a NaN are an ordinary number as a bit rate.
    aacenc_setup_ex rate = with([](aacenc_setup& s) { aacenc_setup_set_bitrate(&s, 0x7FC00000u); });
    EXPECT_NE(try_open(rate).second, "invalid quality value");
    // The plain open refuses what the extended one refuses.
    aacenc_setup nan = defaults();
    aacenc_setup_set_quality(&nan, std::numeric_limits<float>::quiet_NaN());
    char err[64];
    CAACEncoder* enc = nullptr;
    EXPECT_EQ(aacenc_open(&nan, &enc, err), 2);
    EXPECT_STREQ(err, "invalid quality value");
    EXPECT_EQ(enc, nullptr);
    // aot is read only from version 1 on.
    aacenc_setup_ex v0 = setup_ex(defaults(), 4);
    v0.version = 0;
    v0.size = 28;
    EXPECT_EQ(try_open(v0).first, 0);
}

// LC, SBR or SBR with parametric stereo, told apart by frame duration,
// AudioSpecificConfig and delay.
TEST(AacencOpen, ChoiceOfTools) {
    enum kind { lc, sbr, ps };
    struct row {
        const char* what;
        aacenc_setup_ex ex;
        kind k;
    };
    // The rows sit on both sides of each limit: LC from 96000 bit/s or quality 0.45, parametric
    // stereo below 48000 bit/s or 0.3. The limits are doubles, so 0.45f (0.44999999) falls below
    // and 0.3f (0.30000001) above; comparing as float would move the 0.45f row to LC. The aot rows
    // override this choice: quality 0.2 gives LC with aot 1, and 0.4 gives parametric stereo with
    // aot 3.
    const row rows[] = {
        {"quality 0.5", with([](aacenc_setup&) {}), lc},
        {"quality 0.46", with([](aacenc_setup& s) { aacenc_setup_set_quality(&s, 0.46f); }), lc},
        {"quality 0.45f (below the double 0.45)", with([](aacenc_setup& s) { aacenc_setup_set_quality(&s, 0.45f); }), sbr},
        {"quality 0.4", with([](aacenc_setup& s) { aacenc_setup_set_quality(&s, 0.4f); }), sbr},
        {"quality 0.3f (above the double 0.3)", with([](aacenc_setup& s) { aacenc_setup_set_quality(&s, 0.3f); }), sbr},
        {"quality 0.29", with([](aacenc_setup& s) { aacenc_setup_set_quality(&s, 0.29f); }), ps},
        {"96000 bit/s", with([](aacenc_setup& s) { aacenc_setup_set_bitrate(&s, 96000); }), lc},
        {"95999 bit/s", with([](aacenc_setup& s) { aacenc_setup_set_bitrate(&s, 95999); }), sbr},
        {"48000 bit/s streaming", with([](aacenc_setup& s) { aacenc_setup_set_bitrate_streaming(&s, 48000); }), sbr},
        {"47999 bit/s", with([](aacenc_setup& s) { aacenc_setup_set_bitrate(&s, 47999); }), ps},
        {"aot 1 at quality 0.2", with([](aacenc_setup& s) { aacenc_setup_set_quality(&s, 0.2f); }, 1), lc},
        {"aot 2 at quality 0.5", with([](aacenc_setup& s) { aacenc_setup_set_quality(&s, 0.4f); }, 2), sbr},
        {"aot 3 at quality 0.4", with([](aacenc_setup& s) { aacenc_setup_set_quality(&s, 0.4f); }, 3), ps},
    };
    for (const auto& r : rows) {
        char err[64];
        CAACEncoder* enc = nullptr;
        const int code = aacenc_open_ex(&r.ex, &enc, err);
        ASSERT_EQ(code, 0) << r.what << ": " << err;
        uint8_t cfg[8];
        std::memset(cfg, 0xEE, sizeof cfg);
        // 0x12 0x10 is LC, 44100 Hz, two channels. 0x13 0x90 states a core at 22050 Hz, and 0x13
        // 0x88 the same with one channel, since parametric stereo codes a mono core. The tail 0x56
        // 0xE5 0xA0 is the 0x2B7 sync extension: SBR present, output at 44100 Hz.
        const std::vector<uint8_t> expected = r.k == lc    ? std::vector<uint8_t>{0x12, 0x10}
                                              : r.k == sbr ? std::vector<uint8_t>{0x13, 0x90, 0x56, 0xE5, 0xA0}
                                                           : std::vector<uint8_t>{0x13, 0x88, 0x56, 0xE5, 0xA0};
        // A buffer too short is left alone; the size is reported.
        EXPECT_EQ(aacenc_get_mp4_configuration(enc, cfg, static_cast<uint32_t>(expected.size() - 1)), expected.size());
        EXPECT_EQ(cfg[0], 0xEE) << r.what;
        ASSERT_EQ(aacenc_get_mp4_configuration(enc, cfg, sizeof cfg), expected.size()) << r.what;
        EXPECT_EQ(std::vector<uint8_t>(cfg, cfg + expected.size()), expected) << r.what;
        // With SBR the core runs at half the rate, so its 1024 samples span 2048 input samples.
        EXPECT_EQ(aacenc_get_frame_duration(enc), r.k == lc ? 1024u : 2048u) << r.what;
        const uint32_t delay = aacenc_get_combined_delay(enc);
        switch (r.k) {
        case lc: EXPECT_EQ(delay, 1610u) << r.what; break;
        case ps: EXPECT_EQ(delay, 5122u) << r.what; break;
        case sbr: EXPECT_GT(delay, 4161u) << r.what; break;  // plus the downsampler's delay
        }
        // Close before the next row opens: the SBR encoder exists once per process, so an open
        // handle could make the following SBR or parametric stereo row fail.
        aacenc_close(enc);
    }
}

TEST(AacencOpen, NullArgumentsFailCleanly) {
    char err[64];
    aacenc_setup s = defaults();
    // Neither the setup nor the handle pointer may be followed before it is checked. With a valid
    // handle pointer, the handle has to stay null.
    EXPECT_EQ(aacenc_open(nullptr, nullptr, err), 2);
    CAACEncoder* enc = nullptr;
    EXPECT_EQ(aacenc_open(nullptr, &enc, err), 2);
    EXPECT_EQ(enc, nullptr);
    EXPECT_EQ(aacenc_add_samples(nullptr, nullptr, 0, err), 2);
    EXPECT_EQ(aacenc_on_eof(nullptr, err), 2);
    uint32_t len;
    uint8_t frame[1536];
    EXPECT_EQ(aacenc_get_frame(nullptr, frame, &len, err), 2);
    EXPECT_EQ(aacenc_get_frame_duration(nullptr), 0u);
    aacenc_close(nullptr);
    ASSERT_EQ(aacenc_open(&s, &enc, err), 0);
    // A null buffer with a non-zero count is refused on an open encoder too, and the encoder can
    // still be closed afterwards.
    EXPECT_EQ(aacenc_add_samples(enc, nullptr, 10, err), 2);
    aacenc_close(enc);
}

TEST(AacencSession, LcPropertiesAndBuffering) {
    char err[64];
    aacenc_setup s = defaults();  // quality 0.5: LC at a nominal 128 kbit/s
    CAACEncoder* enc = nullptr;
    // Unlike the two-pass exports, this open must clear the text on success.
    std::strcpy(err, "stale");
    ASSERT_EQ(aacenc_open(&s, &enc, err), 0);
    EXPECT_STREQ(err, "");
    EXPECT_EQ(aacenc_get_frame_duration(enc), 1024u);
    EXPECT_EQ(aacenc_get_maximum_frame_bytes(enc), 1536u);
    EXPECT_EQ(aacenc_get_combined_delay(enc), 1610u);
    uint8_t cfg[2] = {0, 0};
    EXPECT_EQ(aacenc_get_mp4_configuration(enc, cfg, 2), 2u);
    EXPECT_EQ(cfg[0], 0x12);
    EXPECT_EQ(cfg[1], 0x10);

    // Block switching looks ten samples past each frame, so the first frame
    // needs 1024 samples per channel (the ten leading zeros cover the delay).
    const auto pcm = test_support::music_like(44100, 2, 0.1);
    uint8_t frame[1536];
    uint32_t len = 12345;
    // Counts are in floats, so 2 * 1023 is one stereo sample short of a frame.
    ASSERT_EQ(aacenc_add_samples(enc, pcm.data(), 2 * 1023, err), 0);
    // Too little input is not an error: the result is 0, and the text alone tells the caller that
    // no frame came. len keeps its marker 12345, so it must not be used in that case.
    EXPECT_EQ(aacenc_get_frame(enc, frame, &len, err), 0);
    EXPECT_STREQ(err, "send more samples");
    EXPECT_EQ(len, 12345u);
    // Two floats, one per channel, complete the 1024 and the frame comes out.
    ASSERT_EQ(aacenc_add_samples(enc, pcm.data() + 2 * 1023, 2, err), 0);
    EXPECT_EQ(aacenc_get_frame(enc, frame, &len, err), 0);
    EXPECT_STREQ(err, "");
    EXPECT_GT(len, 0u);
    EXPECT_LE(len, 1536u);
    aacenc_close(enc);
}

TEST(AacencSession, ChunkSizeDoesNotChangeTheStream) {
    const auto pcm = test_support::music_like(44100, 2, 1.0);
    aacenc_setup s = defaults();
    aacenc_setup_set_bitrate(&s, 128000);
    const auto a = encode(setup_ex(s, 0), pcm, 2 * 1024);
    // 667 floats is an odd number, so calls end between the left and the right sample of a pair.
    // The encoder has to hold the half pair until the next call; dropping it would swap the
    // channels from there on.
    const auto b = encode(setup_ex(s, 0), pcm, 2 * 333 + 1);
    ASSERT_EQ(a.open_result, 0);
    EXPECT_EQ(a.frames, b.frames);
    // Everything fed comes out: the frames cover the input plus the delay.
    EXPECT_GE(a.frames.size() * 1024, pcm.size() / 2 + a.delay);
}

TEST(AacencSession, HostileSamplesStillGiveValidFrames) {
    auto pcm = test_support::music_like(44100, 2, 0.5);
    // The odd strides make each kind of bad value land in both channels. The loops overlap, so a
    // later value may replace an earlier one.
    for (size_t i = 0; i < pcm.size(); i += 97) pcm[i] = std::numeric_limits<float>::quiet_NaN();
    for (size_t i = 5; i < pcm.size(); i += 131) pcm[i] = (i & 1) ? INFINITY : -INFINITY;
    for (size_t i = 7; i < pcm.size(); i += 53) pcm[i] = (i & 2) ? 1e30f : -1e30f;
    aacenc_setup s = defaults();
    aacenc_setup_set_bitrate(&s, 128000);
    const auto out = encode(setup_ex(s, 0), pcm);
    ASSERT_EQ(out.open_result, 0);
    EXPECT_GE(out.frames.size(), 20u);
    for (const auto& f : out.frames) {
        EXPECT_GT(f.size(), 0u);
        EXPECT_LE(f.size(), 1536u);
    }
    // The same input with the hostile values already neutralised (silence for
    // non-finite ones, +-32 for the huge ones) gives the same frames, whatever
    // the sizes of the calls (runs that start at every phase of the dither).
    std::vector<float> tame = pcm;
    // Finiteness is tested first because std::clamp passes a NaN through unchanged and would turn
    // an infinity into 32 instead of silence.
    for (float& x : tame) x = std::isfinite(x) ? std::clamp(x, -32.0f, 32.0f) : 0.0f;
    const auto reference = encode(setup_ex(s, 0), tame);
    // A chunk of 1 splits every stereo pair and 4096 spans two frames. Results must not depend on
    // where in a call a bad sample falls.
    for (size_t chunk : {size_t(4096), size_t(1), size_t(7), size_t(333)}) {
        SCOPED_TRACE(chunk);
        EXPECT_EQ(encode(setup_ex(s, 0), pcm, chunk).frames, reference.frames);
    }
}

TEST(AacencTwoPass, FirstPassResultOpensSecondPasses) {
    char err[64];
    aacenc_setup bad = defaults();
    bad.sample_rate = 48000;
    CAACEncoderFirstPass* fp = nullptr;
    // The first pass applies the same setup checks as the normal open, with the same text, and
    // leaves its handle null.
    EXPECT_EQ(aacenc_firstpass_open(&bad, &fp, err), 2);
    EXPECT_STREQ(err, "unsupported sample rate or channel count");
    EXPECT_EQ(fp, nullptr);

    const auto pcm = test_support::music_like(44100, 2, 1.0);
    aacenc_setup s = defaults();
    aacenc_setup_set_quality(&s, 0.6f);
    std::strcpy(err, "kept");
    ASSERT_EQ(aacenc_firstpass_open(&s, &fp, err), 0);
    EXPECT_STREQ(err, "kept");  // two-pass exports leave the text alone on success
    ASSERT_EQ(aacenc_firstpass_add_samples(fp, pcm.data(), static_cast<uint32_t>(pcm.size()), err), 0);
    CAACEncoderFirstPassResult* result = nullptr;
    // finish hands over a result that outlives its first pass: fp is closed next, and the result
    // is still used after that.
    ASSERT_EQ(aacenc_firstpass_finish(fp, &result, err), 0);
    ASSERT_NE(result, nullptr);
    aacenc_firstpass_close(fp);

    // Opening two second passes from one result shows that a pass neither uses it up nor changes
    // it; the streams must be identical.
    std::vector<std::vector<uint8_t>> streams[2];
    for (auto& frames : streams) {
        CAACEncoder* enc = nullptr;
        ASSERT_EQ(aacenc_secondpass_open(result, &enc, err), 0);
        EXPECT_EQ(aacenc_get_combined_delay(enc), 1610u);
        ASSERT_EQ(aacenc_add_samples(enc, pcm.data(), static_cast<uint32_t>(pcm.size()), err), 0);
        ASSERT_TRUE(drain(enc, frames));
        aacenc_on_eof(enc, err);
        // The second drain collects the frames that come out only once the end of input is known.
        // Without it the tail would be missing from both streams and the comparison would not
        // notice.
        ASSERT_TRUE(drain(enc, frames));
        aacenc_close(enc);
    }
    EXPECT_EQ(streams[0], streams[1]);
    // Equal streams would prove nothing if both were empty.
    EXPECT_GT(streams[0].size(), 40u);
    // The result is closed with aacenc_close too, after the encoders opened from it.
    aacenc_close(result);
    EXPECT_EQ(aacenc_secondpass_open(nullptr, nullptr, err), 2);
    aacenc_firstpass_close(nullptr);
}

TEST(AacencSbr, BufferingAndTwoPassesKeepTheTools) {
    char err[64];
    aacenc_setup s = defaults();
    // 0.2 is below the 0.3 limit that ChoiceOfTools checks.
    aacenc_setup_set_quality(&s, 0.2f);  // SBR with parametric stereo
    const auto pcm = test_support::music_like(44100, 2, 1.0);

    CAACEncoder* enc = nullptr;
    ASSERT_EQ(aacenc_open(&s, &enc, err), 0) << err;
    uint8_t frame[1536];
    uint32_t len = 7;
    // An SBR frame needs 2048 samples per channel, twice the LC count, so 2047 must not be enough
    // and one more pair must be.
    ASSERT_EQ(aacenc_add_samples(enc, pcm.data(), 2 * 2047, err), 0);
    EXPECT_EQ(aacenc_get_frame(enc, frame, &len, err), 0);
    EXPECT_STREQ(err, "send more samples");
    ASSERT_EQ(aacenc_add_samples(enc, pcm.data() + 2 * 2047, 2, err), 0);
    EXPECT_EQ(aacenc_get_frame(enc, frame, &len, err), 0);
    EXPECT_STREQ(err, "");
    // The marker 7 must be gone, which shows that the length was written this time.
    EXPECT_NE(len, 7u);
    aacenc_close(enc);

    // The SBR encoder is one per process: the first pass must be closed
    // before a second pass with SBR opens.
    CAACEncoderFirstPass* fp = nullptr;
    ASSERT_EQ(aacenc_firstpass_open(&s, &fp, err), 0) << err;
    ASSERT_EQ(aacenc_firstpass_add_samples(fp, pcm.data(), static_cast<uint32_t>(pcm.size()), err), 0);
    CAACEncoderFirstPassResult* result = nullptr;
    ASSERT_EQ(aacenc_firstpass_finish(fp, &result, err), 0);
    aacenc_firstpass_close(fp);
    // The result has to carry the choice of tools: no setup is passed here, yet the frame duration
    // and configuration must be those of SBR with parametric stereo.
    ASSERT_EQ(aacenc_secondpass_open(result, &enc, err), 0) << err;
    EXPECT_EQ(aacenc_get_frame_duration(enc), 2048u);
    uint8_t cfg[5];
    ASSERT_EQ(aacenc_get_mp4_configuration(enc, cfg, 5), 5u);
    EXPECT_EQ(cfg[1], 0x88);  // channel field 1: parametric stereo
    std::vector<std::vector<uint8_t>> frames;
    ASSERT_EQ(aacenc_add_samples(enc, pcm.data(), static_cast<uint32_t>(pcm.size()), err), 0);
    // The end of input is not signalled before this drain, so the count covers only frames the
    // encoder releases while it still expects more samples.
    ASSERT_TRUE(drain(enc, frames));
    EXPECT_GT(frames.size(), 15u);
    aacenc_close(enc);
    aacenc_close(result);
}

}  // namespace
