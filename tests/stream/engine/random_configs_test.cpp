// Random configurations and hostile signals (silence, full-scale square
// waves, single impulses, noise bursts): every frame stays within 6144 bits
// per channel and our decoder takes every frame without an error.
#include <gtest/gtest.h>

#include <random>

#include "adts_stream.h"
#include "engine_helpers.h"

namespace {

// Builds one interleaved test signal, with sample c of frame f at f * channels + c. The caller's
// generator picks one of five kinds, and the noise kinds go on drawing from it, so signal and
// configuration come from one sequence. The test then encodes each signal under random settings,
// checks the size of each frame and decodes the result. Because the seed is fixed but shared by
// the trials, a failing one is reproduced only by running those before it too.
std::vector<float> hostile(std::mt19937& rng, unsigned rate, int channels, double seconds) {
    const size_t frames = static_cast<size_t>(rate * seconds);
    std::vector<float> v(frames * channels, 0.0f);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const int kind = static_cast<int>(rng() % 5);
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            float x = 0.0f;
            switch (kind) {
            case 0: break;                                                       // silence
            // The half period is 7 frames on channel 0 and one more on each further channel, so no
            // two channels carry the same wave.
            case 1: x = ((f / (7 + c)) & 1) ? 1.0f : -1.0f; break;               // full-scale square
            case 2: x = (f % 3001 == 0) ? 1.0f : 0.0f; break;                    // impulses
            case 3: x = ((f / 2048) % 3 == 0) ? u(rng) : 0.0f; break;            // noise bursts
            default: x = u(rng) * ((f % 1024) < 512 ? 1.0f : 0.001f); break;     // gated noise
            }
            v[f * channels + c] = x;
        }
    return v;
}

TEST(StreamEngineRandom, ConfigurationsAndSignalsDecode) {
    std::mt19937 rng(2024);
    const int rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000};
    for (int trial = 0; trial < 40; ++trial) {
        stream_engine::EngineConfig cfg;
        cfg.sampleRate = rates[rng() % 12];
        cfg.channels = 1 + static_cast<int>(rng() % 8);
        // The second draw happens only with 8 channels, so the channel count also shifts the
        // random values that follow.
        cfg.lfe = cfg.channels == 8 && (rng() & 1);
        // The product needs 64 bits: 6144 * 8 * 96000 is about 4.7e9, beyond a 32-bit int, though
        // the quotient 4608000 fits.
        const int maxRate = static_cast<int>(int64_t{6144} * cfg.channels * cfg.sampleRate / 1024);
        // Low rates hit the cap: mono at 8000 Hz allows 48000 bit/s at most, whatever was drawn.
        cfg.bitRate = std::min(maxRate, 8000 * cfg.channels + static_cast<int>(rng() % 300000));
        cfg.vbr = rng() % 4 == 0;
        cfg.tns = rng() & 1;
        cfg.pns = rng() & 1;
        cfg.midSide = rng() & 1;
        cfg.sineShortWindows = rng() & 1;
        cfg.jointRateLoop = rng() & 1;
        cfg.complexity = static_cast<int>(rng() % 10);
        const auto pcm = hostile(rng, cfg.sampleRate, cfg.channels, 0.4);
        const auto enc = engine_test::encodeInterleaved(cfg, pcm);
        ASSERT_TRUE(enc.ok) << trial;
        // The limit holds in variable bit rate mode too, and for a mono frame it is 768 bytes.
        for (int b : enc.frameBytes) ASSERT_LE(b * 8, 6144 * cfg.channels) << trial << " rate " << cfg.sampleRate << " channels " << cfg.channels << " kbit/s " << cfg.bitRate / 1000 << (cfg.vbr ? " vbr" : "") << (cfg.jointRateLoop ? " joint" : "");
        const our_decode dec = decode_with_aacdlib(enc.adts);
        EXPECT_EQ(dec.errors, 0) << "trial " << trial << " rate " << cfg.sampleRate << " channels " << cfg.channels;
        EXPECT_EQ(dec.frames, static_cast<int>(enc.frameBytes.size())) << trial;
    }
}

}  // namespace
