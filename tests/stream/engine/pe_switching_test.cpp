// The perceptual-entropy block-switch criterion: its measure, the wishes the
// model leaves for steady and bursting signals, pair synchronisation and
// grouping, and the criterion's path through the engine to ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <vector>

#include "engine_helpers.h"
#include "engine_math.h"
#include "filter_bank.h"
#include "psy_state.h"
#include "test_support/process.h"
#include "test_support/wav.h"

using namespace stream_engine;

namespace {

TEST(PeSwitch, MeasureSumsTheRangeAndCarriesTheLastPair) {
    float energy[8][64] = {}, threshold[8][64] = {};
    int32_t width[64] = {};
    for (int j = 0; j < 64; ++j) width[j] = 2 + j;
    for (int w = 0; w < 8; ++w)
        for (int j = 0; j < 64; ++j) {
            energy[w][j] = 1000.0f * (w + 1) * (j + 1);
            threshold[w][j] = 10.0f;
        }
    threshold[5][2] = 0.0f;       // a zero threshold counts nothing
    energy[6][3] = 5.0f;          // nor does a partition below its threshold
    const int low = 1, high = 3;  // partitions 0 and 4.. lie outside the range
    float expectedPe[8];
    for (int w = 0; w < 8; ++w) {
        float sum = 0.0f;
        for (int j = low; j <= high; ++j)
            if (energy[w][j] > threshold[w][j] && threshold[w][j] != 0.0f)
                sum += static_cast<float>(-width[j] * fastLn(threshold[w][j] / (energy[w][j] + 1e-10f)));
        expectedPe[w] = sum;
    }
    float prev[2] = {40.0f, 2.0f};
    const float m = peSwitchMeasure(energy, threshold, width, low, high, prev);
    const float* p = expectedPe;
    const float expected = std::max({std::fabs(40.0f + 2.0f - p[0] - p[1]), std::fabs(p[3] + p[2] - p[0] - p[1]),
                                     std::fabs(p[5] + p[4] - p[2] - p[3]), std::fabs(p[7] + p[6] - p[4] - p[5])});
    EXPECT_FLOAT_EQ(m, expected);
    EXPECT_FLOAT_EQ(prev[0], p[6]);
    EXPECT_FLOAT_EQ(prev[1], p[7]);
    // The same frame again: the carried pair is this frame's last one.
    const float again = peSwitchMeasure(energy, threshold, width, low, high, prev);
    const float expectedAgain = std::max({std::fabs(p[6] + p[7] - p[0] - p[1]), std::fabs(p[3] + p[2] - p[0] - p[1]),
                                          std::fabs(p[5] + p[4] - p[2] - p[3]), std::fabs(p[7] + p[6] - p[4] - p[5])});
    EXPECT_FLOAT_EQ(again, expectedAgain);
}

// The model over one channel or a pair, frame after frame as the pipeline
// runs it; wish holds each channel's wish for the frame just analysed.
struct ModelRun {
    std::unique_ptr<PsyModel> m = std::make_unique<PsyModel>();
    StreamElementRecord el[2] = {};
    int channels;
    int wish[2] = {};
    bool first = true;
    explicit ModelRun(int n, bool transientSwitching = false) : channels(n) {
        engine_test::bindTalvia();
        m->coreRate = 44100;
        m->settings.transientSwitching = transientSwitching ? 1 : 0;
        for (int c = 0; c < n; ++c) {
            el[c].present = 1;
            psyPrime(*m, c, nullptr, 0.1f);
        }
        if (n == 2) {
            el[0].isPair = el[1].isPair = el[0].isLeading = 1;
            el[0].partner = 1;
        }
    }
    void step(const float* left, const float* right = nullptr) {
        const float* in[2] = {left, right};
        m->psyParity = 1 - m->psyParity;
        psyAnalyse(*m, el, channels, in, wish, in);
        if (first) psyCopyToCoderHalf(*m);
        first = false;
        ++m->frameCounter;
    }
};

std::vector<float> tone(int frame, float amplitude = 8000.0f) {
    std::vector<float> v(1024);
    for (int k = 0; k < 1024; ++k) v[k] = amplitude * std::sin(2 * M_PI * 1000.0 * (1024.0 * frame + k) / 44100.0);
    return v;
}

// The tone with a loud click in the frame's second block, where the model's
// short windows of the frame (block positions 448 to 1599) see it.
std::vector<float> burst(int frame) {
    std::vector<float> v = tone(frame);
    for (int k = 200; k < 240; ++k) v[k] += (k % 2 ? 20000.0f : -20000.0f) * std::exp(-(k - 200) / 10.0f);
    return v;
}

TEST(PeSwitch, SteadyToneStaysLongABurstAsksForShortWindows) {
    ModelRun r(1);
    // The first analysed frame compares with the silence before the stream.
    r.step(tone(0).data());
    EXPECT_EQ(r.wish[0], 2);
    for (int f = 1; f < 6; ++f) {
        r.step(tone(f).data());
        EXPECT_EQ(r.wish[0], 0) << f;
    }
    // The click: the short-window entropy jumps far above the threshold.
    EXPECT_EQ(r.m->settings.peSwitchThreshold, 128.0f);
    r.step(burst(6).data());
    EXPECT_EQ(r.wish[0], 2);
    EXPECT_GT(r.m->slot[0].prevPairPe[0], 0.0f);  // the click's window 6, carried
    for (int f = 7; f < 9; ++f) {
        r.step(tone(f).data());
        EXPECT_EQ(r.wish[0], 0) << f;
    }
    // A threshold above the measure keeps long windows for the same click.
    ModelRun high(1);
    high.m->settings.peSwitchThreshold = 1e9f;
    for (int f = 0; f < 6; ++f) high.step(tone(f).data());
    high.step(burst(6).data());
    EXPECT_EQ(high.wish[0], 0);
}

TEST(PeSwitch, TransientSwitchingTakesTheDetectorsRequest) {
    ModelRun r(1, true);
    r.step(tone(0).data());
    EXPECT_EQ(r.wish[0], r.m->detector[0].blockRequest);
    for (int f = 1; f < 4; ++f) {
        r.step(tone(f).data());
        EXPECT_EQ(r.wish[0], 0);
    }
    r.step(burst(4).data());
    EXPECT_EQ(r.m->detector[0].blockRequest, 2);
    EXPECT_EQ(r.wish[0], 2);
}

TEST(PeSwitch, PairSwitchesTogetherWithOneGrouping) {
    for (bool transientSwitching : {false, true}) {
        ModelRun r(2, transientSwitching);
        for (int f = 0; f < 5; ++f) r.step(tone(f).data(), tone(f).data());
        EXPECT_EQ(r.wish[0], 0);
        EXPECT_EQ(r.wish[1], 0);
        // Only the right channel clicks: both wish short.
        r.step(tone(5).data(), burst(5).data());
        EXPECT_EQ(r.wish[0], 2) << transientSwitching;
        EXPECT_EQ(r.wish[1], 2) << transientSwitching;
        // The click's block (1) leads the right channel's eight values
        // (index 2), above the left's: written to left, right, mid and side.
        const WindowGrouping row = shortWindowGrouping(2);
        for (int s : {0, 1, 2, 3}) {
            const PsySlot& sl = r.m->slot[s];
            EXPECT_EQ(sl.attackWindow, 2) << s;
            EXPECT_EQ(sl.groupCount, row.groupCount) << s;
            for (int g = 0; g < 8; ++g) EXPECT_EQ(sl.groupLength[g], row.groupLength[g]) << s;
            EXPECT_EQ(r.m->output[1 - r.m->psyParity][s].shortOut[0].attackWindow, 2) << s;
        }
    }
}

// A pair of unrelated signals is coded left and right: a burst on one
// channel leaves the other's steady tone in long windows. Both cases of the
// left's signal, each once with the click on either side.
TEST(PeSwitch, UnrelatedPairSwitchesEachChannelOnItsOwn) {
    auto other = [](int frame) {
        std::vector<float> v(1024);
        for (int k = 0; k < 1024; ++k) v[k] = 8000.0f * std::sin(2 * M_PI * 5500.0 * (1024.0 * frame + k) / 44100.0);
        return v;
    };
    for (bool clickLeft : {false, true}) {
        ModelRun r(2);
        for (int f = 0; f < 5; ++f) r.step(tone(f).data(), other(f).data());
        EXPECT_EQ(r.wish[0], 0);
        EXPECT_EQ(r.wish[1], 0);
        for (int b = 0; b < r.m->longConfig.bandCount; ++b) ASSERT_EQ(r.m->slot[1].msUsedLong[b], 0) << b;
        if (clickLeft) r.step(burst(5).data(), other(5).data());
        else r.step(tone(5).data(), [&] {
            std::vector<float> v = other(5);
            for (int k = 200; k < 240; ++k) v[k] += (k % 2 ? 20000.0f : -20000.0f) * std::exp(-(k - 200) / 10.0f);
            return v;
        }().data());
        EXPECT_EQ(r.wish[0], clickLeft ? 2 : 0) << clickLeft;
        EXPECT_EQ(r.wish[1], clickLeft ? 0 : 2) << clickLeft;
    }
}

// A steady harmonic complex beside bursts of noise that ring over several
// frames: the model chooses mid/side in a few bands of the bursts' frames,
// each saving little. The complex keeps its long windows through every
// burst; a pair with a shared signal (the same tone in both channels) still
// switches together.
TEST(PeSwitch, SteadyComplexBesideBurstsKeepsLongWindows) {
    auto complex = [](int frame) {
        std::vector<float> v(1024, 0.0f);
        for (int k = 0; k < 1024; ++k)
            for (int p = 1; p <= 40; ++p)
                v[k] += 2500.0f / std::pow(p, 0.7f) *
                        std::sin(2 * M_PI * 220.0 * p * (1024.0 * frame + k) / 44100.0 + p * p % 7);
        return v;
    };
    // Two bursts every eight frames over a noise floor.
    uint32_t seed = 1;
    auto bursts = [&](int frame) {
        std::vector<float> v(1024);
        for (int k = 0; k < 1024; ++k) {
            seed = seed * 1664525u + 1013904223u;
            const int at = (1024 * frame + k + 4096) % 8192, again = (at + 8192 - 1300) % 8192;
            const float level = 1500.0f + 20000.0f * (std::exp(-at / 300.0f) + std::exp(-again / 300.0f));
            v[k] = level * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
        }
        return v;
    };
    ModelRun r(2);
    int burstWishes = 0, chosenBursts = 0;
    for (int f = 0; f < 96; ++f) {
        const bool chosen = [&] {
            for (int b = 0; b < r.m->longConfig.bandCount; ++b)
                if (r.m->slot[1].msUsedLong[b]) return true;
            return false;
        }();
        r.step(complex(f).data(), bursts(f).data());
        if (f < 2) continue;
        EXPECT_EQ(r.wish[0], 0) << f;
        burstWishes += r.wish[1] == 2;
        chosenBursts += r.wish[1] == 2 && chosen;
    }
    EXPECT_GE(burstWishes, 24);
    EXPECT_GE(chosenBursts, 24);  // the case at hand: bands chosen the frame before

    ModelRun same(2);
    for (int f = 0; f < 5; ++f) same.step(tone(f).data(), tone(f).data());
    same.step(tone(5).data(), burst(5).data());
    EXPECT_EQ(same.wish[0], 2);
    EXPECT_EQ(same.wish[1], 2);
}

TEST(PeSwitch, EqualMaximaTakeTheRightChannelsWindow) {
    PsyModel m;
    TransientDetector& left = m.detector[0];
    TransientDetector& right = m.detector[1];
    left.energy[1] = 50.0f;   // value index 2
    right.energy[4] = 50.0f;  // value index 5
    psyGroupPair(m, 0, 1, 2, 3);
    for (int s : {0, 1, 2, 3}) EXPECT_EQ(m.slot[s].attackWindow, 5) << s;
    left.energy[1] = 50.5f;  // strictly larger: the left channel's
    psyGroupPair(m, 0, 1, 2, 3);
    for (int s : {0, 1, 2, 3}) EXPECT_EQ(m.slot[s].attackWindow, 2) << s;
    psyGroupSingle(m, 1);
    EXPECT_EQ(m.slot[1].attackWindow, 5);
    EXPECT_EQ(m.slot[1].groupLength[0], shortWindowGrouping(5).groupLength[0]);
}

// Window sequence and, for short frames, scale_factor_grouping of each
// raw_data_block of a mono stream (the SCE's ics_info: 3 + 4 + 8 + 1 bits
// before the sequence, then shape and max_sfb).
struct Ics {
    int sequence, grouping;
};
std::vector<Ics> monoIcs(const engine_test::EncodeResult& enc) {
    std::vector<Ics> out;
    size_t pos = 0;
    for (int bytes : enc.frameBytes) {
        const uint8_t* b = enc.adts.data() + pos + 7;  // past the ADTS header
        auto bits = [&](int from, int n) {
            int v = 0;
            for (int i = from; i < from + n; ++i) v = (v << 1) | ((b[i / 8] >> (7 - i % 8)) & 1);
            return v;
        };
        out.push_back({bits(16, 2), bits(23, 7)});
        pos += 7 + bytes;
    }
    return out;
}

TEST(PeSwitch, EntropyCriterionEndToEndDecodesSilently) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    const int rate = 44100;
    std::vector<float> pcm(rate * 2);
    for (size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = 0.02f * std::sin(2 * M_PI * 440.0 * i / rate);
        // A click every ten frames, 900 samples into its frame (its last block).
        const size_t at = (i + 10240 - 900) % 10240;
        if (at < 200) pcm[i] += 0.8f * std::exp(-static_cast<float>(at) / 30.0f) * std::sin(2 * M_PI * 3000.0 * at / rate);
    }
    EngineConfig cfg;
    cfg.sampleRate = rate;
    cfg.channels = 1;
    cfg.bitRate = 96000;
    cfg.transientSwitching = false;
    const auto enc = engine_test::encodeInterleaved(cfg, pcm);
    ASSERT_TRUE(enc.ok);
    const std::vector<Ics> ics = monoIcs(enc);
    std::vector<int> seq;
    for (const Ics& i : ics) seq.push_back(i.sequence);
    int shortFrames = 0;
    for (size_t f = 1; f < seq.size(); ++f) {
        shortFrames += seq[f] == EIGHT_SHORT;
        // Out of short windows only through LONG_STOP, into them through LONG_START.
        if (seq[f] == EIGHT_SHORT) {
            EXPECT_TRUE(seq[f - 1] == LONG_START || seq[f - 1] == EIGHT_SHORT) << f;
        }
        if (seq[f - 1] == EIGHT_SHORT) {
            EXPECT_TRUE(seq[f] == EIGHT_SHORT || seq[f] == LONG_STOP) << f;
        }
        if (seq[f - 1] == LONG_START) {
            EXPECT_NE(seq[f], ONLY_LONG) << f;
        }
    }
    EXPECT_GE(shortFrames, 8);  // every click brings short windows
    // The short frame is the one whose short windows hold the click: access
    // unit i codes the block of input frames i - 2 and i - 1, whose short
    // windows span block samples 448 to 1599, so only unit q + 2 sees a click
    // 900 samples into frame q. The model analyses that block one call
    // earlier, when the coder codes unit q + 1: that one starts the switch.
    // Unit q + 2 takes the grouping of that analysis, whose detector had the
    // click in the last block before its frame: attack window 0, groups of
    // 1, 1, 3 and 3 (scale_factor_grouping 0011011).
    for (size_t q = 10; (q + 3) * 1024 < pcm.size(); q += 10) {
        ASSERT_LT(q + 2, seq.size());
        EXPECT_EQ(seq[q + 1], LONG_START) << "click in frame " << q;
        EXPECT_EQ(seq[q + 2], EIGHT_SHORT) << "click in frame " << q;
        EXPECT_EQ(ics[q + 2].grouping, 0x1B) << "click in frame " << q;
    }
    EXPECT_LT(shortFrames, static_cast<int>(seq.size()) / 2);
    test_support::temp_dir dir;
    const std::string path = dir.file("clicks.aac");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(enc.adts.data()), enc.adts.size());
    const auto res = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"});
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, "");
    // The decode keeps the input's level (the engine delays by two frames).
    const auto dec = test_support::ffmpeg_decode_f32(path);
    ASSERT_EQ(dec.channels, 1u);
    double ein = 0, eout = 0;
    for (size_t i = 4096; i + 4096 < pcm.size(); ++i) {
        ein += double(pcm[i]) * pcm[i];
        eout += double(dec.samples[i + 2048]) * dec.samples[i + 2048];
    }
    EXPECT_NEAR(10 * std::log10(eout / ein), 0.0, 0.5);
}

}  // namespace
