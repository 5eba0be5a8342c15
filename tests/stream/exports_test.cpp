// The shared library as a caller sees it: its exports, its module entry, and
// stereo 44.1 kHz jobs through the codec library.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/compare.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"
#include "velacodec.h"
#include "velastream.h"

namespace {

// One encoding job described for both routes: profile goes to the stream library, aot to the codec
// library for the same format. The input is 44.1 kHz stereo in each job, but the core can differ:
// with SBR it runs at half the rate (index 7, 22050 Hz) and with PS it is mono, so the last two
// fields follow the core.
struct Job {
    const char* name;
    int32_t profile;
    int32_t kbps;
    uint32_t aot;
    int sf_index;        // of the core rate, for the ADTS headers
    int channel_config;  // of the core
};

std::vector<int16_t> test_pcm(double seconds) {
    const std::vector<float> f = test_support::music_like(44100, 2, seconds);
    std::vector<int16_t> pcm(f.size());
    // Full scale is 32768, so a sample of 1.0 would become 32768 and not fit; the clamp holds it
    // at 32767, while -1.0 maps exactly to -32768.
    for (size_t i = 0; i < f.size(); ++i)
        pcm[i] = static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, f[i] * 32768.0))));
    return pcm;
}

// The access units of one job through aacStreamOpenEx / aacStreamEncodeFrame32.
std::vector<std::vector<uint8_t>> through_stream(const Job& job, const std::vector<int16_t>& pcm, int32_t block,
                                                 int32_t format = 0) {
    StreamSettings s{};
    s.profile = job.profile;
    s.bitRateKbps = job.kbps;
    s.rateMode = 0;
    s.sampleRate = 44100;
    s.channels = 2;
    s.outputFormat = format;  // raw access units by default, as the plug-in asks
    s.complexity = 9;
    s.inputPath = "";
    s.outputPath = "";
    StreamEncoderState* h = aacStreamOpenEx(&s);
    EXPECT_NE(h, nullptr);
    std::vector<std::vector<uint8_t>> units;
    if (!h) return units;
    std::vector<uint8_t> out(49152);
    // Only whole blocks are fed and the remainder is dropped, with the same loop condition as in
    // through_codec, so both encoders see identical input. With 352800 values and blocks of 4096,
    // 86 blocks go in and 544 values stay out.
    for (size_t at = 0; at + static_cast<size_t>(block) <= pcm.size(); at += static_cast<size_t>(block)) {
        int32_t bytes = 0;
        EXPECT_EQ(aacStreamEncodeFrame32(h, pcm.data() + at, out.data(), block, &bytes), 0);
        if (bytes > 0) units.emplace_back(out.begin(), out.begin() + bytes);
    }
    EXPECT_EQ(aacStreamClose32(h), 0);
    aacStreamDestroy32(h);
    return units;
}

// The same samples straight through the codec library's encoder.
std::vector<std::vector<uint8_t>> through_codec(const Job& job, const std::vector<int16_t>& pcm, int32_t block,
                                                uint32_t less_bits = 0) {
    aacenc_setup_ex setup{};
    setup.size = sizeof setup;
    setup.version = 1;
    aacenc_setup_get_defaults(&setup.setup);
    aacenc_setup_set_bitrate_streaming(&setup.setup, static_cast<uint32_t>(job.kbps) * 1000 - less_bits);
    setup.aot = job.aot;
    CAACEncoder* enc = nullptr;
    char text[64];
    EXPECT_EQ(aacenc_open_ex(&setup, &enc, text), 0) << text;
    std::vector<std::vector<uint8_t>> units;
    std::vector<float> f(static_cast<size_t>(block));
    std::vector<uint8_t> out(49152);
    for (size_t at = 0; at + static_cast<size_t>(block) <= pcm.size(); at += static_cast<size_t>(block)) {
        // Scaling a 16-bit sample by 1/32768 is exact in a float, so this conversion adds no
        // rounding that could make the units differ from the stream library's.
        for (int32_t i = 0; i < block; ++i) f[static_cast<size_t>(i)] = pcm[at + static_cast<size_t>(i)] * (1.0f / 32768.0f);
        EXPECT_EQ(aacenc_add_samples(enc, f.data(), static_cast<uint32_t>(block), text), 0);
        uint32_t length = 0;
        EXPECT_EQ(aacenc_get_frame(enc, out.data(), &length, text), 0);
        if (length > 0) units.emplace_back(out.begin(), out.begin() + length);
    }
    aacenc_close(enc);
    return units;
}

std::vector<uint8_t> as_adts(const std::vector<std::vector<uint8_t>>& units, const Job& job) {
    std::vector<uint8_t> file;
    for (const auto& u : units) {
        const uint32_t length = static_cast<uint32_t>(u.size()) + 7;
        // The length includes the 7 header bytes and is spread over three bytes as 2, 8 and 3
        // bits. For a 293-byte unit it is 300: the pieces are 0, 37 and 4, and the last becomes
        // 0x80 | 0x1F = 0x9F. 0xF1 marks a header without a CRC, hence 7 bytes, and 0x40 names an
        // LC core, for the SBR and PS jobs too.
        const uint8_t header[7] = {0xFF, 0xF1, static_cast<uint8_t>(0x40 | (job.sf_index << 2) | (job.channel_config >> 2)),
                                   static_cast<uint8_t>(((job.channel_config & 3) << 6) | (length >> 11)),
                                   static_cast<uint8_t>(length >> 3), static_cast<uint8_t>(((length & 7) << 5) | 0x1F),
                                   0xFC};
        file.insert(file.end(), header, header + 7);
        file.insert(file.end(), u.begin(), u.end());
    }
    return file;
}

}  // namespace

TEST(StreamExports, ExactlySixFunctionsAreExported) {
    VELA_REQUIRE_PROGRAM("nm");
    const test_support::run_result r =
        test_support::run({"nm", "-D", "--defined-only", VELA_LIB_DIR "/libvelastream.so"});
    ASSERT_EQ(r.status, 0) << r.err;
    // nm prints address, kind and name for a defined symbol, and the loop reads them as triples;
    // an undefined symbol has no address and would shift the fields, so --defined-only matters.
    // Comparing whole sets makes an extra export fail as well as a missing one.
    std::set<std::string> names;
    std::istringstream lines(r.out);
    std::string address, kind, name;
    while (lines >> address >> kind >> name) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"aacStreamOpenEx", "aacStreamOpen32", "aacStreamEncodeFrame32",
                                             "aacStreamClose32", "aacStreamDestroy32", "ResetSbrHeaders"}));
}

class CodecLibraryJobs : public ::testing::TestWithParam<Job> {};

TEST_P(CodecLibraryJobs, AccessUnitsEqualTheCodecLibrarysAndDecode) {
    const Job job = GetParam();
    // One block holds the input of one access unit over both channels: 1024 samples each for LC,
    // 2048 for the SBR profiles, whose core runs at half the rate.
    const int32_t block = job.profile == 4 ? 2048 : 4096;
    const std::vector<int16_t> pcm = test_pcm(4.0);
    const auto ours = through_stream(job, pcm, block);
    const auto reference = through_codec(job, pcm, block);
    // Two empty lists would compare equal, so a minimum count comes first.
    ASSERT_GT(ours.size(), 20u);
    EXPECT_EQ(ours, reference);
    // ADTS asked for: the library's units at the rate less the headers' 7
    // bytes a unit, each behind its header, so the stream keeps the rate.
    std::vector<uint8_t> adts;
    const auto adts_units = through_stream(job, pcm, block, 2);
    for (const auto& u : adts_units) adts.insert(adts.end(), u.begin(), u.end());
    // 7 bytes are 56 bits, times the units per second. LC gives 56 * 44100 / 1024 = 2411 bits per
    // second after truncation, so the reference encoder runs at 125589 instead of 128000; the SBR
    // jobs give 1205.
    const uint32_t unit_samples = job.profile == 4 ? 1024 : 2048, headers = 56 * 44100 / unit_samples;
    EXPECT_EQ(adts, as_adts(through_codec(job, pcm, block, headers), job));
    const double kbps = adts.size() * 8.0 * 44100 / unit_samples / adts_units.size() / 1000;
    EXPECT_NEAR(kbps / job.kbps, 1.0, 0.03) << kbps << " kbit/s";

    VELA_REQUIRE_PROGRAM("ffmpeg");
    test_support::temp_dir dir;
    const std::string path = dir.file("job.aac");
    test_support::write_file(path, as_adts(ours, job));
    const test_support::run_result f =
        test_support::run({"ffmpeg", "-v", "error", "-i", path, "-f", "f32le", dir.file("ffmpeg.raw")});
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.err, "");
    const test_support::run_result d = test_support::run({VELA_BIN_DIR "/veladec", "-q", "-o", dir.file("ours.wav"), path});
    EXPECT_EQ(d.status, 0) << d.err;
    const test_support::pcm decoded = test_support::read_wav(dir.file("ours.wav"));
    EXPECT_EQ(decoded.rate, 44100u);
    EXPECT_EQ(decoded.channels, 2u);
    EXPECT_GT(decoded.frames(), 44100u * 3);
    const std::vector<float> ffmpeg = test_support::f32le_to_floats(test_support::read_file(dir.file("ffmpeg.raw")));
    // Both decoders hear the same stream.
    const long lag = test_support::best_lag(ffmpeg, decoded.samples, 2, 4096);
    // The SNR is taken after shifting by the lag, so a different start offset between the two
    // decoders is not counted as an error.
    EXPECT_GT(test_support::compare(ffmpeg, decoded.samples, 2, lag, 4096).snr_db, 30.0) << job.name;
}

// Test names may hold only letters, digits and underscores, so the suffix is derived from the
// profile; Job::name contains spaces and serves in messages.
INSTANTIATE_TEST_SUITE_P(Profiles, CodecLibraryJobs,
                         ::testing::Values(Job{"LC 128k", 4, 128, AACENC_AOT_LC, 4, 2},
                                           Job{"HE 64k", 5, 64, AACENC_AOT_LC_SBR, 7, 2},
                                           Job{"HE v2 32k", 6, 32, AACENC_AOT_LC_SBR_PS, 7, 1}),
                         [](const auto& info) { return std::string(info.param.profile == 4 ? "Lc" : info.param.profile == 5 ? "He" : "HeV2"); });
