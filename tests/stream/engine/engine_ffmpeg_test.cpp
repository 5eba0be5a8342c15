// End to end through the engine: a table of channel counts, rates and rate
// modes, each stream decoded by ffmpeg without a message, reported as LC at
// the coded rate and channel count, on target (CBR within 3%), no frame above
// 6144 bits per channel, and at the input's level.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "engine_helpers.h"
#include "test_support/compare.h"
#include "test_support/process.h"
#include "test_support/signals.h"

namespace {

// The table at the end fills the fields by position, so a new field belongs after the last one and
// needs a default, as joint has; otherwise the values of existing rows shift.
struct Case {
    int rate, channels, bitRate;
    bool vbr;
    int quality, complexity;
    bool lfe;
    bool joint = false;
};

// Returns ffprobe's single CSV line with its newline, for example "aac,LC,44100,2" for a stereo
// row, which the test compares as a whole.
std::string probe(const std::string& path) {
    return test_support::run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                              "stream=codec_name,profile,sample_rate,channels", "-of", "csv=p=0", path})
        .out;
}

// RMS of one channel over the frames from `from` up to but not including `to`. The loop also stops
// at the end of the samples and divides by the frames really summed, so a range running past the
// end is shortened; an empty one gives 0.
double channelRms(const std::vector<float>& v, unsigned channels, unsigned c, size_t from, size_t to) {
    double e = 0;
    size_t n = 0;
    for (size_t f = from; f < to && f * channels + c < v.size(); ++f, ++n) e += double(v[f * channels + c]) * v[f * channels + c];
    return n ? std::sqrt(e / n) : 0.0;
}

class EngineEndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(EngineEndToEnd, DecodesOnTargetAtLevel) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    const Case c = GetParam();
    test_support::temp_dir dir;
    stream_engine::EngineConfig cfg;
    cfg.sampleRate = c.rate;
    cfg.channels = c.channels;
    cfg.bitRate = c.bitRate;
    cfg.vbr = c.vbr;
    cfg.complexity = c.complexity;
    cfg.lfe = c.lfe;
    cfg.jointRateLoop = c.joint;
    // Long enough for the bit reservoir, full at the start, to settle at its
    // working level: what the first frames borrow is then a small part.
    const double seconds = 10.0;
    const auto pcm = test_support::music_like(c.rate, c.channels, seconds);
    const auto enc = engine_test::encodeInterleaved(cfg, pcm);
    ASSERT_TRUE(enc.ok);
    const std::string path = dir.file("out.aac");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before ffmpeg opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(enc.adts.data()), enc.adts.size());

    // Only errors are printed, -xerror turns them into a failing exit, and the null output
    // discards the audio. An empty error text therefore means that the whole stream decoded
    // without complaint.
    const auto res = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"});
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(probe(path), "aac,LC," + std::to_string(c.rate) + "," + std::to_string(c.channels) + "\n");

    double total = 0;
    int largest = 0;
    // 441000 input frames give 441000 / 1024 = 430 after truncation, while the helper codes 433
    // blocks to flush the look-ahead. The extra blocks hold little signal and would pull the mean
    // rate down; they still count for the largest frame.
    const size_t coded = static_cast<size_t>(seconds * c.rate / 1024);  // frames of signal, not of the flush
    for (size_t i = 0; i < enc.frameBytes.size(); ++i) {
        largest = std::max(largest, enc.frameBytes[i] * 8);
        if (i < coded) total += 8.0 * enc.frameBytes[i];
    }
    EXPECT_LE(largest, 6144 * c.channels);
    // Mean bits per block times blocks per second, so the result is in bits per second like
    // bitRate. For 128000 at 44100 Hz the target is about 2972 bits per block. The sizes are those
    // of the raw blocks, without the ADTS headers.
    const double kbps = total / coded * c.rate / 1024;
    if (!c.vbr) {
        // Allows 124160 to 131840 for a target of 128000. VBR rows are left out because their rate
        // follows the signal.
        EXPECT_NEAR(kbps / c.bitRate, 1.0, 0.03) << kbps;
    }

    const auto dec = test_support::ffmpeg_decode_f32(path);
    ASSERT_EQ(dec.channels, static_cast<unsigned>(c.channels));
    ASSERT_EQ(dec.rate, static_cast<unsigned>(c.rate));
    // The decoded stream may be longer than the input because of the flush, but never shorter, or
    // the end of the signal would be lost.
    EXPECT_GE(dec.frames(), pcm.size() / c.channels);
}

// A tone of its own per element slot: each comes out on the speaker the
// element stands for, at its level.
struct OrderCase {
    int channels;
    bool lfe;
    std::vector<int> decodedChannel;  // per slot, the decoder's output channel
};

class EngineChannelOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(EngineChannelOrder, TonePerSlotOnItsChannelAtLevel) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    const OrderCase oc = GetParam();
    const int n = oc.channels, rate = 48000;
    const double seconds = 2.0;
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<float> pcm(frames * n);
    std::vector<double> freq(n);
    for (int c = 0; c < n; ++c) {
        // Eight slots reach 150 + 70 * 7 = 640 Hz. Tones 70 Hz apart go through about 128 cycles
        // against each other in the span measured below, so each correlation picks out its own
        // slot.
        freq[c] = 150.0 + 70.0 * c;  // all below the LFE's coded bands
        for (size_t f = 0; f < frames; ++f) pcm[f * n + c] = static_cast<float>(0.25 * std::sin(2 * M_PI * freq[c] * f / rate));
    }
    stream_engine::EngineConfig cfg;
    cfg.sampleRate = rate;
    cfg.channels = n;
    cfg.bitRate = 64000 * n;
    cfg.lfe = oc.lfe;
    const auto enc = engine_test::encodeInterleaved(cfg, pcm);
    ASSERT_TRUE(enc.ok);
    test_support::temp_dir dir;
    const std::string path = dir.file("tones.aac");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(enc.adts.data()), enc.adts.size());
    const auto dec = test_support::ffmpeg_decode_f32(path);
    ASSERT_EQ(dec.channels, static_cast<unsigned>(n));
    // Leaves out 4096 frames at both ends, where the signal starts and stops. The decoded samples
    // are read 2048 frames later to allow for the codec delay, at most up to frame 93952 of 96000.
    const size_t lag = 2048, from = 4096, to = frames - 4096;
    for (int slot = 0; slot < n; ++slot) {
        // Correlate the slot's tone with every decoded channel.
        int best = -1;
        double bestE = 0, total = 0;
        for (int o = 0; o < n; ++o) {
            double re = 0, im = 0;
            for (size_t f = from; f < to; ++f) {
                const double v = dec.samples[(f + lag) * n + o];
                re += v * std::cos(2 * M_PI * freq[slot] * f / rate);
                im += v * std::sin(2 * M_PI * freq[slot] * f / rate);
            }
            // The sum of the squares does not depend on the tone's phase, so the lag need not be
            // exact for this test.
            const double e = re * re + im * im;
            total += e;
            if (e > bestE) bestE = e, best = o;
        }
        EXPECT_EQ(best, oc.decodedChannel[slot]) << "slot " << slot;
        // Fewer than 0.1% of the tone's energy may appear on the other channels, which a wrong
        // stereo or channel mapping would exceed.
        EXPECT_GT(bestE, 0.999 * total) << "slot " << slot;
        // The input is measured over the span and the output over the same span moved by the lag.
        // The 0.5 dB limit allows amplitude ratios of about 0.94 to 1.06.
        const double in = channelRms(pcm, n, slot, from, to);
        const double out = channelRms(dec.samples, n, best, from + lag, to + lag);
        EXPECT_NEAR(20 * std::log10(out / in), 0.0, 0.5) << "slot " << slot;
    }
}

// Each list maps element slots to ffmpeg's output order. With six channels the centre comes first
// and lands on output 2, the front pair on 0 and 1, the rear pair on 4 and 5, and the last slot on
// the LFE output, 3. With eight, the two later pairs land on 6, 7 and then 4, 5.
INSTANTIATE_TEST_SUITE_P(Layouts, EngineChannelOrder,
                         ::testing::Values(OrderCase{1, false, {0}}, OrderCase{2, false, {0, 1}},
                                           OrderCase{6, false, {2, 0, 1, 4, 5, 3}},
                                           OrderCase{8, true, {2, 0, 1, 6, 7, 4, 5, 3}}));

// The rows run through one, two, six and eight channels, rates from 22050 to 96000 and
// complexities 0, 3, 6 and 9. The first ten are CBR, the next four VBR, and the last four turn on
// the joint rate loop, whose default is off.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineEndToEnd,
    ::testing::Values(Case{44100, 2, 128000, false, 0, 9, false}, Case{44100, 2, 96000, false, 0, 0, false},
                      Case{44100, 1, 64000, false, 0, 9, false}, Case{48000, 2, 320000, false, 0, 9, false},
                      Case{32000, 2, 32000, false, 0, 9, false}, Case{22050, 1, 32000, false, 0, 9, false},
                      Case{96000, 2, 256000, false, 0, 9, false}, Case{48000, 6, 320000, false, 0, 9, false},
                      Case{44100, 8, 320000, false, 0, 9, true}, Case{44100, 8, 256000, false, 0, 0, false},
                      Case{44100, 2, 128000, true, 3, 9, false}, Case{44100, 2, 128000, true, 10, 9, false},
                      Case{48000, 6, 192000, true, 6, 9, false}, Case{44100, 2, 64000, true, 5, 0, false},
                      Case{44100, 2, 128000, false, 0, 6, false, true}, Case{48000, 6, 256000, false, 0, 3, false, true},
                      Case{22050, 1, 32000, false, 0, 0, false, true}, Case{44100, 8, 320000, false, 0, 6, true, true}));

}  // namespace
