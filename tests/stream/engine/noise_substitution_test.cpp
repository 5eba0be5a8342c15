// Noise substitution end to end: noise at a low rate is coded with noise
// bands when the option is on and without them when it is off, ffmpeg decodes
// either silently and at the same level; a chord of tones gets next to none.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "engine_helpers.h"
#include "test_support/process.h"
#include "test_support/signals.h"

namespace {

// Reads the first element of a raw_data_block far enough to count the noise
// bands of its first channel stream (a long frame's section data). In a pair
// both channels substitute the same bands, so the first one tells.
struct Bits {
    const uint8_t* p;
    size_t n, pos = 0;
    unsigned take(int count) {
        unsigned v = 0;
        for (int i = 0; i < count; ++i, ++pos) v = v << 1 | (pos < 8 * n ? (p[pos >> 3] >> (7 - (pos & 7))) & 1 : 0);
        return v;
    }
};

// Noise bands of the first channel; -1 for an eight-short frame.
int noiseBands(const uint8_t* block, size_t bytes) {
    Bits b{block, bytes};
    const unsigned id = b.take(3);
    b.take(4);  // element tag
    bool common = false;
    if (id == 1) common = b.take(1) != 0;
    auto icsInfo = [&](int& maxSfb) {
        b.take(1);
        const unsigned sequence = b.take(2);
        b.take(1);
        if (sequence == 2) return false;
        maxSfb = static_cast<int>(b.take(6));
        b.take(1);  // no prediction in LC
        return true;
    };
    int maxSfb = 0;
    if (common) {
        if (!icsInfo(maxSfb)) return -1;
        const unsigned msPresent = b.take(2);
        if (msPresent == 1) b.take(maxSfb);
    }
    b.take(8);  // global_gain
    if (!common && !icsInfo(maxSfb)) return -1;
    int count = 0;
    for (int k = 0; k < maxSfb;) {
        const unsigned book = b.take(4);
        int length = 0;
        unsigned step;
        while ((step = b.take(5)) == 31) length += 31;
        length += static_cast<int>(step);
        if (length == 0) return count;  // a malformed section; the decode checks the rest
        if (book == 13) count += length;
        k += length;
    }
    return count;
}

// Interleaved sum of tones, each on every channel.
std::vector<float> chord(int rate, int channels, double seconds) {
    std::vector<float> sum;
    for (double f : {1250.0, 2730.0, 4410.0, 5980.0, 7320.0, 8870.0, 10120.0}) {
        const auto tone = test_support::sine(rate, channels, seconds, f, 0.1);
        if (sum.empty()) sum.assign(tone.size(), 0.0f);
        for (size_t i = 0; i < tone.size(); ++i) sum[i] += tone[i];
    }
    return sum;
}

// Energy per sample frame, over the input's length: the decoder's extra
// frames at the ends are silence or the signal shifted, and count alike.
double levelDb(const std::vector<float>& v, size_t frames, unsigned channels) {
    double e = 0;
    for (float x : v) e += double(x) * x;
    return 10 * std::log10(e / (frames * channels) + 1e-30);
}

struct Coded {
    int noiseBands = 0, longFrames = 0;
    double levelDb = 0;  // decoded
};

Coded codeAndDecode(const std::vector<float>& pcm, int channels, int bitRate, bool pns, const std::string& path) {
    stream_engine::EngineConfig cfg;
    cfg.channels = channels;
    cfg.bitRate = bitRate;
    cfg.pns = pns;
    const auto enc = engine_test::encodeInterleaved(cfg, pcm);
    EXPECT_TRUE(enc.ok);
    Coded r;
    // Each ADTS frame: a 7-byte header (no CRC) and the raw_data_block.
    size_t at = 0;
    for (int bytes : enc.frameBytes) {
        const int n = noiseBands(enc.adts.data() + at + 7, bytes);
        if (n >= 0) {
            r.noiseBands += n;
            ++r.longFrames;
        }
        at += 7 + bytes;
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(enc.adts.data()), enc.adts.size());
    const auto res = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"});
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, "");
    const auto dec = test_support::ffmpeg_decode_f32(path);
    r.levelDb = levelDb(dec.samples, pcm.size() / channels, channels);
    return r;
}

struct Case {
    const char* name;
    int channels, bitRate;
};

class NoiseSubstitution : public ::testing::TestWithParam<Case> {};

TEST_P(NoiseSubstitution, NoiseGetsNoiseBandsAtItsLevel) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    const Case c = GetParam();
    test_support::temp_dir dir;
    // Noise between the split and the bandwidth of every case, so that its
    // level is what the noise bands give back.
    const auto pcm = engine_test::bandPassed(test_support::noise(44100, c.channels, 3.0, 0.5, 11), c.channels, 5000, 10000);
    const Coded on = codeAndDecode(pcm, c.channels, c.bitRate, true, dir.file("on.aac"));
    const Coded off = codeAndDecode(pcm, c.channels, c.bitRate, false, dir.file("off.aac"));
    EXPECT_EQ(off.noiseBands, 0);
    ASSERT_GT(on.longFrames, 100);
    // Bands from 4750 Hz to 10 kHz are eight; most are noise bands.
    EXPECT_GT(on.noiseBands, 5 * on.longFrames) << on.noiseBands << " in " << on.longFrames;
    EXPECT_NEAR(on.levelDb, levelDb(pcm, pcm.size() / c.channels, c.channels), 0.5);
}

TEST_P(NoiseSubstitution, TonesGetNextToNone) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    const Case c = GetParam();
    test_support::temp_dir dir;
    const Coded on = codeAndDecode(chord(44100, c.channels, 3.0), c.channels, c.bitRate, true, dir.file("tones.aac"));
    ASSERT_GT(on.longFrames, 100);
    EXPECT_LE(on.noiseBands, on.longFrames / 10) << on.noiseBands << " in " << on.longFrames;
}

INSTANTIATE_TEST_SUITE_P(Rates, NoiseSubstitution,
                         ::testing::Values(Case{"mono32", 1, 32000}, Case{"stereo64", 2, 64000},
                                           Case{"stereo80", 2, 80000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
