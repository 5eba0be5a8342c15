// Element syntax: a pair whose channels chose different window sequences is
// written without a common window (each channel with its own ics_info), the
// LFE signals the KBD shape its transform used, and the engine keeps coding
// valid frames from input that is not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "aac_tables/aac_tables.h"
#include "adts_stream.h"
#include "block_switching.h"
#include "element_writer.h"
#include "filter_bank.h"
#include "engine_helpers.h"
#include "huffman_reader.h"
#include "noiseless.h"
#include "rate_control.h"
#include "test_support/process.h"
#include "test_support/compare.h"
#include "test_support/signals.h"

using namespace stream_engine;

namespace {

void silentChannel(ChannelCoding& ch, int sequence) {
    const auto& t = aac_tables::swb_tables[4];
    ch = ChannelCoding{};
    ch.windowSequence = sequence;
    ch.windowShape = 1;
    const bool eightShort = sequence == EIGHT_SHORT;
    ch.numSwb = eightShort ? t.num_swb_short : t.num_swb_long;
    for (int b = 0; b <= ch.numSwb; ++b) ch.swbOffset[b] = eightShort ? t.short_offsets[b] : t.long_offsets[b];
    ch.maxSfb = 3;
    if (eightShort) {
        ch.groupCount = 1;
        ch.groupLength[0] = 8;
    }
    float spectrum[1024] = {};
    layoutBands(ch, spectrum);
    chooseCodebooks(ch);
    ch.globalGain = 100;
    buildCodeList(ch);
}

TEST(StreamElements, PairWithDifferentSequencesHasNoCommonWindow) {
    ChannelCoding l, r;
    silentChannel(l, LONG_START);
    silentChannel(r, EIGHT_SHORT);
    PairStereo st;
    st.commonWindow = 0;
    uint8_t buf[64] = {};
    BitWriter w(buf, sizeof buf);
    writePair(0, l, r, st, w);
    bit_reader rd(buf, w.bits());
    EXPECT_EQ(rd.read(3), static_cast<uint32_t>(ID_CPE));
    EXPECT_EQ(rd.read(4), 0u);
    EXPECT_EQ(rd.read(1), 0u);  // common_window
    for (const ChannelCoding* ch : {&l, &r}) {
        EXPECT_EQ(rd.read(8), 100u);  // global_gain
        EXPECT_EQ(rd.read(1), 0u);
        EXPECT_EQ(static_cast<int>(rd.read(2)), ch->windowSequence);  // its own ics_info
        EXPECT_EQ(rd.read(1), 1u);
        const bool eightShort = ch->windowSequence == EIGHT_SHORT;
        EXPECT_EQ(rd.read(eightShort ? 4 : 6), 3u);
        rd.read(eightShort ? 7 : 1);
        // One section of book 0 over the three bands, then pulse, tns, gain control.
        EXPECT_EQ(rd.read(4), 0u);
        EXPECT_EQ(rd.read(eightShort ? 3 : 5), 3u);
        EXPECT_EQ(rd.read(3), 0u);
    }
    EXPECT_EQ(rd.position(), w.bits());

    // Our decoder takes the frame.
    std::vector<uint8_t> adts;
    {
        std::vector<uint8_t> block(sizeof buf);
        BitWriter bw(block.data(), block.size());
        writePair(0, l, r, st, bw);
        bw.put(ID_END, 3);
        bw.alignZero();
        for (int i = 0; i < 3; ++i) append_adts(adts, block.data(), static_cast<int>(bw.bits() / 8), 2, 4);
    }
    const our_decode dec = decode_with_aacdlib(adts);
    EXPECT_EQ(dec.errors, 0);
    EXPECT_EQ(dec.channels, 2u);
}

TEST(StreamElements, LfeSignalsTheKbdShapeOfItsLongWindow) {
    // The LFE is always coded with long windows, whose halves are KBD.
    for (bool sine : {false, true}) EXPECT_EQ(windowShapeFor(ONLY_LONG, sine), 1);
    test_support::temp_dir dir;
    stream_engine::EngineConfig cfg;
    cfg.sampleRate = 48000;
    cfg.channels = 8;
    cfg.lfe = true;
    cfg.bitRate = 320000;
    cfg.sineShortWindows = true;
    std::vector<float> pcm(48000 * 8);
    for (size_t f = 0; f < 48000; ++f)
        for (int c = 0; c < 8; ++c) pcm[f * 8 + c] = (f % 4800 < 20) ? 0.9f : 0.01f * std::sin(0.01 * f * (c + 1));
    const auto enc = engine_test::encodeInterleaved(cfg, pcm);
    ASSERT_TRUE(enc.ok);
    const our_decode dec = decode_with_aacdlib(enc.adts);
    EXPECT_EQ(dec.errors, 0);
}

TEST(StreamElements, NonFiniteInputCodesValidFrames) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    stream_engine::EngineConfig cfg;
    cfg.sampleRate = 44100;
    cfg.channels = 2;
    cfg.bitRate = 128000;
    std::vector<float> pcm(44100 * 2);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 3e38f, -3e38f};
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = (i % 97 == 0) ? specials[i % 5] : 0.3f * std::sin(0.02 * i);
    const auto enc = engine_test::encodeInterleaved(cfg, pcm);
    ASSERT_TRUE(enc.ok);
    test_support::temp_dir dir;
    const std::string path = dir.file("nan.aac");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(enc.adts.data()), enc.adts.size());
    const auto res = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"});
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, "");
    for (int b : enc.frameBytes) EXPECT_LE(b * 8, 6144 * 2);
}

}  // namespace

namespace {

double level(const std::vector<float>& v, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < to && i < v.size(); ++i) e += double(v[i]) * v[i];
    return e / std::max<size_t>(to - from, 1);
}

// White noise with noise substitution: the substituted bands no longer follow
// the waveform (the SNR falls) while the level stays that of the input, and
// ffmpeg takes the noise bands without a message.
TEST(StreamElements, NoiseSubstitutionKeepsTheLevel) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    // Quiet noise: its high bands lie near their threshold in quiet, where the
    // model finds substituted noise as good as the coded lines.
    const auto pcm = test_support::noise(44100, 1, 3.0, 0.002, 5);
    double snr[2] = {};
    for (int pns = 0; pns < 2; ++pns) {
        stream_engine::EngineConfig cfg;
        cfg.sampleRate = 44100;
        cfg.channels = 1;
        cfg.bitRate = 96000;
        cfg.pns = pns != 0;
        const auto enc = engine_test::encodeInterleaved(cfg, pcm);
        ASSERT_TRUE(enc.ok);
        test_support::temp_dir dir;
        const std::string path = dir.file("noise.aac");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(enc.adts.data()), enc.adts.size());
        const auto res = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"});
        EXPECT_EQ(res.err, "");
        const auto dec = test_support::ffmpeg_decode_f32(path);
        const double in = level(pcm, 8192, 120000), out = level(dec.samples, 8192 + 2048, 120000 + 2048);
        EXPECT_NEAR(10 * std::log10(out / in), 0.0, 1.0) << "pns " << pns;
        snr[pns] = test_support::compare(pcm, dec.samples, 1, 2048, 8192).snr_db;
    }
    EXPECT_LT(snr[1], snr[0] - 3.0);
}

}  // namespace
