// veladec's decoded samples against ffmpeg's own decoder: -b 4 to 90 dB after
// alignment, -b 1 within one LSB, 5.1 in WAV speaker order.
#include "test_support/compare.h"
#include "veladec_fixture.h"

using namespace veladec_test;

namespace {

// 16-bit samples as floats on the 16-bit scale.
std::vector<float> s16_of(const bytes& raw) {
    std::vector<float> v(raw.size() / 2);
    for (size_t i = 0; i < v.size(); ++i) v[i] = float(int16_t(raw[2 * i] | raw[2 * i + 1] << 8));
    return v;
}

std::vector<float> ffmpeg_pcm(const std::string& in, const char* format) {
    auto r = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-i", in, "-f", format, "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    bytes raw(r.out.begin(), r.out.end());
    return std::string(format) == "f32le" ? floats_of(raw) : s16_of(raw);
}

// The decoded samples against ffmpeg's own decoder: -b 4 to 90 dB, -b 1 within one LSB.
TEST(VeladecAccuracy, MatchesFfmpegDecode) {
    VELADEC_FIXTURES(in);
    test_support::temp_dir dir;
    for (const std::string& input : {in->stereo_adts, in->stereo_m4a, in->mono_adts, in->mono_m4a}) {
        std::string f = dir.file("f.wav"), s = dir.file("s.wav");
        ASSERT_EQ(veladec({"-b", "4", "-o", f, input}).status, 0);
        ASSERT_EQ(veladec({"-b", "1", "-o", s, input}).status, 0);
        auto theirs = ffmpeg_pcm(input, "f32le");
        auto theirs16 = ffmpeg_pcm(input, "s16le");
        // Mono streams come out as two identical channels; ffmpeg gives one.
        bool mono = input == in->mono_adts || input == in->mono_m4a;
        auto ours = floats_of(wav_data(file_bytes(f)));
        auto ours16 = s16_of(wav_data(file_bytes(s)));
        if (mono) {
            for (size_t i = 0; i < ours.size() / 2; ++i) {
                ASSERT_EQ(ours[2 * i], ours[2 * i + 1]);
                ours[i] = ours[2 * i];
                ours16[i] = ours16[2 * i];
            }
            ours.resize(ours.size() / 2);
            ours16.resize(ours16.size() / 2);
        }
        unsigned ch = mono ? 1 : 2;
        long lag = test_support::best_lag(ours, theirs, ch, 2048);
        // ffmpeg keeps the priming frame of ADTS input; MP4 input it trims by the edit list.
        EXPECT_EQ(lag, input.ends_with(".aac") ? 1024 : 0) << input;
        auto cmp = test_support::compare(ours, theirs, ch, lag);
        EXPECT_GT(cmp.frames, 20000u);
        EXPECT_GE(cmp.snr_db, 90.0) << input << " max diff " << cmp.max_abs_diff;
        auto cmp16 = test_support::compare(ours16, theirs16, ch, lag);
        EXPECT_LE(cmp16.max_abs_diff, 1.0) << input;
    }
}

TEST(VeladecAccuracy, FiveOneInWavSpeakerOrder) {
    VELADEC_FIXTURES(in);
    test_support::temp_dir dir;
    // ffmpeg's own decode comes in WAV speaker order too.
    std::string f = dir.file("six_f.wav");
    ASSERT_EQ(veladec({"-b", "4", "-o", f, in->six_m4a}).status, 0);
    auto ours = floats_of(wav_data(file_bytes(f)));
    auto theirs = ffmpeg_pcm(in->six_m4a, "f32le");
    auto cmp = test_support::compare(theirs, ours, 6);
    EXPECT_GT(cmp.frames, 20000u);
    EXPECT_GE(cmp.snr_db, 90.0) << "max diff " << cmp.max_abs_diff;
}

TEST(VeladecAccuracy, GaplessMp4AgainstFfmpeg) {
    VELADEC_FIXTURES(in);
    test_support::temp_dir dir;
    ASSERT_EQ(veladec({"-g", "-b", "4", "-f", "2", "-o", dir.file("full.raw"), in->stereo_m4a}).status, 0);
    auto full = floats_of(file_bytes(dir.file("full.raw")));
    auto theirs = test_support::ffmpeg_decode_f32(in->stereo_m4a);
    auto cmp = test_support::compare(theirs.samples, full, 2);
    EXPECT_GT(cmp.frames, 40000u);
    EXPECT_GE(cmp.snr_db, 90.0);
}

}  // namespace
