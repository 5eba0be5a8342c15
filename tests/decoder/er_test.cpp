// Error-resilient LC: streams converted from ffmpeg-made LC decode bit for bit
// like the LC originals, with and without reversible-VLC scale factors and
// codeword reordering; hand cases for the error-resilient syntax.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "decode_helpers.h"
#include "decoder_internal.h"
#include "er_convert.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"

using namespace test_support;
using namespace decoder_test;

namespace {

// One stream to encode and convert. The options follow "-c:a aac" on the ffmpeg command line as
// flag and value strings, and the test also reads them by position to recognise LTP.
struct er_case {
    const char* name;
    unsigned rate, channels;
    const char* signal;
    std::vector<std::string> options;
};

class ErRoundTrip : public ::testing::TestWithParam<er_case> {};

// One ffmpeg encode feeds four conversions, and the LC decode made before the loop is the
// reference for them all. The ASSERT lines stop the test where later steps would use bad data; the
// EXPECT lines let the remaining modes run.
TEST_P(ErRoundTrip, DecodesLikeTheLcOriginal) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    const auto& c = GetParam();
    temp_dir dir;
    const std::string sig = c.signal;
    pcm input{c.rate, c.channels,
              sig == "clicks" ? clicks(c.rate, c.channels, 1.0, 0.05) : music_like(c.rate, c.channels, 1.0)};
    std::vector<std::string> opts = {"-c:a", "aac"};
    opts.insert(opts.end(), c.options.begin(), c.options.end());
    opts.insert(opts.end(), {"-f", "adts"});
    ffmpeg_encode(input, dir.file("lc.aac"), opts, dir);
    const auto adts = read_file(dir.file("lc.aac"));
    std::vector<uint8_t> asc;
    std::vector<std::vector<uint8_t>> units;
    ASSERT_TRUE(split_adts(adts, &asc, &units));
    const decoded lc = decode_access_units(asc, units, 4);
    ASSERT_EQ(lc.first_error, 0);
    // LTP is recognised by the second option string, so a case for it must begin with
    // "-profile:a", "aac_ltp". With that pair further back, the converter would be told the input
    // is plain LC and object type 17 would be expected.
    const bool ltp = c.options.size() > 1 && c.options[1] == "aac_ltp";
    // Bit 0 of the mode selects reversible scale factors and bit 1 codeword reordering: mode 2 is
    // reordering alone, mode 3 both.
    for (int mode = 0; mode < 4; ++mode) {
        er_options o;
        o.rvlc = mode & 1;
        o.hcr = mode & 2;
        o.ltp = ltp;
        const er_stream er = convert_to_er(adts, o);
        ASSERT_TRUE(er.ok) << "mode " << mode;
        aacdlib_audio_specific_config parsed;
        ASSERT_EQ(aacdlib_parse_asc(er.asc.data(), uint32_t(er.asc.size()), &parsed), 0);
        EXPECT_EQ(parsed.object_type, ltp ? 19 : 17);
        EXPECT_EQ(parsed.scalefactor_resilience, o.rvlc);
        EXPECT_EQ(parsed.spectral_resilience, o.hcr);
        const decoded out = decode_access_units(er.asc, er.units, 4);
        EXPECT_EQ(out.first_error, 0) << "mode " << mode << ": " << aacdlib_get_error_message(out.first_error);
        ASSERT_EQ(out.samples.size(), lc.samples.size()) << "mode " << mode;
        EXPECT_TRUE(out.samples == lc.samples) << "mode " << mode;
        // The counters checked from here on show that the stream really contained the tool under
        // test; without them a case could pass although ffmpeg never produced LTP data or grouped
        // windows.
        if (ltp) {
            EXPECT_GT(er.ltp_channels, 0u) << "no LTP data in the stream";
        }
        if (o.hcr) {
            EXPECT_GT(er.hcr_shared, 0u) << "every codeword had its own segment";
        }
        if (sig == "clicks") {
            EXPECT_GT(er.grouped_frames, 0u) << "no grouped short windows exercised";
        }
    }
}

// Both "clicks" cases must yield at least one frame of grouped short windows, so a change of
// signal, rate or bit rate here can fail the test without any decoder change.
INSTANTIATE_TEST_SUITE_P(
    Streams, ErRoundTrip,
    ::testing::Values(er_case{"mono44", 44100, 1, "music", {"-b:a", "64k", "-aac_pns", "1"}},
                      er_case{"stereo48", 48000, 2, "music", {"-b:a", "128k", "-aac_is", "1", "-aac_tns", "1"}},
                      er_case{"clicks32", 32000, 2, "clicks", {"-b:a", "96k"}},
                      er_case{"surround51", 44100, 6, "music", {"-b:a", "256k"}},
                      er_case{"ltp_stereo44", 44100, 2, "music", {"-profile:a", "aac_ltp", "-strict", "-2", "-aac_ltp", "1"}},
                      er_case{"ltp_mono32", 32000, 1, "clicks", {"-profile:a", "aac_ltp", "-strict", "-2", "-aac_ltp", "1"}}),
    [](const ::testing::TestParamInfo<er_case>& i) { return std::string(i.param.name); });

TEST(ErrorResilient, ChannelConfigurationZeroIsRejectedPerFrame) {
    aacdlib_decoder* d = aacdlib_open();
    uint32_t rate;
    uint8_t ch;
    // ER LC, 44.1 kHz, configuration 0 with a PCE of one SCE
    const uint8_t asc[] = {0x8A, 0x00, 0x05, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
    ASSERT_EQ(aacdlib_init_from_asc(d, asc, sizeof asc, &rate, &ch), 0);
    const uint8_t frame[8] = {};
    aacdlib_frame_info info;
    EXPECT_EQ(aacdlib_decode(d, &info, frame, sizeof frame), nullptr);
    EXPECT_EQ(info.error, 7);
    aacdlib_close(d);
}

}  // namespace
