// Streams made by the installed encoders decode within the full-accuracy
// limits of the reference decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "frames.h"
#include "test_support/compare.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"

namespace {

using namespace test_support;

struct stream_case {
    const char* encoder;
    unsigned rate;
    unsigned channels;
    const char* bitrate;
    std::vector<std::string> extra;
    std::vector<float> (*signal)(unsigned rate, unsigned channels, double seconds) = nullptr;  // music_like
};

// A rising sweep with a high tone gated on every other quarter second. At
// 32 kHz mono 64 kbit/s libshine ends many granules with a count1 quadruple
// a bit or two past part2_3_length.
std::vector<float> sweep_and_gated_tone(unsigned rate, unsigned channels, double seconds) {
    const double pi = 3.14159265358979323846;
    std::vector<float> out;
    for (unsigned i = 0; i < static_cast<unsigned>(seconds * rate); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double v = 0.3 * std::sin(2 * pi * (200 + 300 * t) * t) +
                         (std::fmod(t, 0.5) >= 0.25 ? 0.2 * std::sin(2 * pi * 3000 * t) : 0.0);
        out.insert(out.end(), channels, static_cast<float>(v));
    }
    return out;
}

bool have_encoder(const std::string& name) {
    static const std::string list = run({"ffmpeg", "-hide_banner", "-encoders"}).out;
    return list.find(" " + name + " ") != std::string::npos;
}

std::string describe(const stream_case& c) {
    std::string s = std::string(c.encoder) + "_" + std::to_string(c.rate) + "_" + std::to_string(c.channels) + "ch";
    for (const auto& e : c.extra) s += "_" + e;
    if (c.signal) s += "_sweep";
    for (char& ch : s)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return s;
}

class ReferenceComparison : public ::testing::TestWithParam<stream_case> {};

TEST_P(ReferenceComparison, DecodesWithinFullAccuracyLimits) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    const stream_case& c = GetParam();
    if (!have_encoder(c.encoder)) GTEST_SKIP() << c.encoder << " not available";
    temp_dir dir;
    pcm input;
    input.rate = c.rate;
    input.channels = c.channels;
    input.samples = c.signal ? c.signal(c.rate, c.channels, 1.5) : music_like(c.rate, c.channels, 1.5);
    const bool layer2 = std::string(c.encoder) == "mp2" || std::string(c.encoder) == "libtwolame";
    const std::string file = dir.file(layer2 ? "s.mp2" : "s.mp3");
    std::vector<std::string> options = {"-c:a", c.encoder, "-b:a", c.bitrate};
    options.insert(options.end(), c.extra.begin(), c.extra.end());
    if (!layer2) options.insert(options.end(), {"-write_xing", "0", "-id3v2_version", "0"});
    options.insert(options.end(), {"-f", layer2 ? "mp2" : "mp3"});
    ffmpeg_encode(input, file, options, dir);

    auto frames = mpa_test::split_frames(read_file(file));
    ASSERT_GT(frames.size(), 10u);
    auto ours = mpa_test::decode_all(frames);
    ASSERT_EQ(ours.channels, c.channels);
    ASSERT_EQ(ours.rate, c.rate);
    pcm ref = ffmpeg_decode_f32(file, {"-c:a", layer2 ? "mp2float" : "mp3float"});
    ASSERT_EQ(ref.channels, c.channels);
    // Same frames, same sample count, except that the reference may leave out
    // a first frame it takes for a damaged resync point. Compare after the
    // first frames, where the reference may have stood in silence for missing
    // reservoir data.
    const size_t frame_values = (layer2 ? 1152u : 576u * (c.rate >= 32000 ? 2u : 1u)) * c.channels;
    ASSERT_LE(ours.samples.size() - ref.samples.size(), frame_values);
    const long lag = static_cast<long>(ours.samples.size() - ref.samples.size()) / static_cast<long>(c.channels);
    comparison cmp = compare(ref.samples, ours.samples, c.channels, lag, 2304);
    EXPECT_GE(cmp.frames + 2304 + 1152, ref.frames());
    EXPECT_LT(cmp.rms_diff, 8.8e-6) << describe(c);
    EXPECT_LT(cmp.max_abs_diff, 6.1e-5) << describe(c);
}

const stream_case cases[] = {
    {"libmp3lame", 44100, 2, "128k", {}},
    {"libmp3lame", 48000, 2, "192k", {"-joint_stereo", "0"}},
    {"libmp3lame", 32000, 1, "64k", {}},
    // ffmpeg ends the 24 kHz long band 17 at line 330 where the standard's
    // table has 332; keep the spectrum below both.
    {"libmp3lame", 24000, 2, "64k", {"-cutoff", "5000"}},
    {"libmp3lame", 22050, 1, "48k", {}},
    {"libmp3lame", 16000, 2, "48k", {"-joint_stereo", "0"}},
    {"libmp3lame", 12000, 2, "32k", {}},
    {"libmp3lame", 11025, 1, "24k", {}},
    {"libmp3lame", 8000, 2, "16k", {}},
    {"libmp3lame", 8000, 1, "8k", {}},
    {"libshine", 44100, 2, "128k", {}},
    {"libshine", 48000, 1, "64k", {}},
    {"libshine", 32000, 2, "128k", {}},
    {"libshine", 32000, 1, "64k", {}, sweep_and_gated_tone},
    {"mp2", 48000, 2, "128k", {}},
    {"mp2", 44100, 2, "192k", {}},
    {"mp2", 32000, 1, "64k", {}},
    {"mp2", 44100, 1, "192k", {}},
    {"mp2", 24000, 2, "96k", {}},
    {"mp2", 22050, 1, "64k", {}},
    {"mp2", 16000, 2, "64k", {}},
    {"libtwolame", 44100, 2, "192k", {"-mode", "joint_stereo"}},
    {"libtwolame", 48000, 2, "256k", {"-mode", "stereo"}},
    {"libtwolame", 32000, 1, "64k", {}},
    {"libtwolame", 22050, 2, "96k", {}},
    {"libtwolame", 16000, 1, "32k", {}},
};

INSTANTIATE_TEST_SUITE_P(Encoders, ReferenceComparison, ::testing::ValuesIn(cases),
                         [](const auto& info) { return describe(info.param); });

}  // namespace
