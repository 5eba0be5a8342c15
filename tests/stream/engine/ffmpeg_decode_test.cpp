// End to end: the engine's access units, framed as ADTS, decode silently with
// ffmpeg at the channel count and rate coded, at the level of the input; the
// weak highs of voiced speech come out at their level, above their noise.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "engine_helpers.h"
#include "test_support/compare.h"
#include "test_support/process.h"
#include "test_support/signals.h"

namespace {

double rms(const std::vector<float>& v, unsigned channels, unsigned channel, size_t skip) {
    double e = 0;
    size_t n = 0;
    for (size_t i = skip * channels + channel; i < v.size(); i += channels, ++n) e += double(v[i]) * v[i];
    return n ? std::sqrt(e / n) : 0.0;
}

TEST(EngineFfmpeg, StereoMusicDecodesAtLevel) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    test_support::temp_dir dir;
    stream_engine::EngineConfig cfg;
    cfg.sampleRate = 44100;
    cfg.channels = 2;
    cfg.bitRate = 128000;
    // The music low-passed at 10 kHz, inside every bandwidth the engine
    // chooses at 128 kbit/s, so that the level compares like with like.
    const auto pcm = engine_test::bandPassed(test_support::music_like(44100, 2, 2.0), 2, 0.0, 10000.0);
    const auto enc = engine_test::encodeInterleaved(cfg, pcm);
    ASSERT_TRUE(enc.ok);
    double total = 0;
    for (int b : enc.frameBytes) total += 8.0 * b;
    std::printf("kbit/s %.1f\n", total / enc.frameBytes.size() * 44100 / 1024 / 1000);
    const std::string path = dir.file("out.aac");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(enc.adts.data()), enc.adts.size());
    const auto res = test_support::run({"ffmpeg", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"});
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, "");
    const auto dec = test_support::ffmpeg_decode_f32(path);
    const long lag = test_support::best_lag(pcm, dec.samples, 2, 4096);
    const auto cmp = test_support::compare(pcm, dec.samples, 2, lag, 2048);
    std::printf("lag %ld snr %.2f dB\n", lag, cmp.snr_db);
    EXPECT_GT(cmp.snr_db, 10.0);
    const double in = rms(pcm, 2, 0, 4096), out = rms(dec.samples, 2, 0, 4096 + lag);
    EXPECT_NEAR(20 * std::log10(out / in), 0.0, 0.5);
}

double energyDb(const std::vector<float>& v, unsigned channels, unsigned channel, size_t from, size_t to) {
    double e = 0;
    for (size_t f = from; f < to && f * channels + channel < v.size(); ++f) e += double(v[f * channels + channel]) * v[f * channels + channel];
    return 10 * std::log10(e + 1e-30);
}

struct VoicedCase {
    unsigned channels;
    int bitRate;
};

class EngineVoiced : public ::testing::TestWithParam<VoicedCase> {};

// At these rates the model lets the weak band from 3 to 5 kHz carry noise
// near its own level; the decode of the band stays within 3.5 dB of the
// input's level and its error below the band. TNS filters whose synthesis
// carried the formants' coding noise over the highs made the band 6 dB
// louder and its error 5 dB stronger than the band itself.
TEST_P(EngineVoiced, HighsAtTheirLevelAboveTheirNoise) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    const VoicedCase c = GetParam();
    test_support::temp_dir dir;
    stream_engine::EngineConfig cfg;
    cfg.sampleRate = 44100;
    cfg.channels = static_cast<int>(c.channels);
    cfg.bitRate = c.bitRate;
    const auto pcm = engine_test::voiced(c.channels, 4.0);
    const auto enc = engine_test::encodeInterleaved(cfg, pcm);
    ASSERT_TRUE(enc.ok);
    const std::string path = dir.file("out.aac");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(enc.adts.data()), enc.adts.size());
    const auto dec = test_support::ffmpeg_decode_f32(path);
    ASSERT_EQ(dec.channels, c.channels);
    const long lag = test_support::best_lag(pcm, dec.samples, c.channels, 4096);
    ASSERT_GE(lag, 0);
    const size_t frames = pcm.size() / c.channels;
    ASSERT_GE(dec.frames(), frames + lag);
    std::vector<float> aligned(pcm.size()), error(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) {
        aligned[i] = dec.samples[i + lag * c.channels];
        error[i] = aligned[i] - pcm[i];
    }
    const auto in = engine_test::bandPassed(pcm, c.channels, 3000, 5000);
    const auto out = engine_test::bandPassed(aligned, c.channels, 3000, 5000);
    const auto err = engine_test::bandPassed(error, c.channels, 3000, 5000);
    for (unsigned ch = 0; ch < c.channels; ++ch) {
        const double e = energyDb(in, c.channels, ch, 4096, frames - 2048);
        EXPECT_LT(energyDb(out, c.channels, ch, 4096, frames - 2048) - e, 3.5) << "channel " << ch;
        EXPECT_LT(energyDb(err, c.channels, ch, 4096, frames - 2048) - e, 0.0) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, EngineVoiced, ::testing::Values(VoicedCase{1, 32000}, VoicedCase{2, 64000}));

}  // namespace
