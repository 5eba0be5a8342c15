// End to end: the engine's access units, framed as ADTS, decode silently with
// ffmpeg at the channel count and rate coded, at the level of the input.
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

}  // namespace
