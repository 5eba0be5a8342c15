// Black-box comparison with ffmpeg: ffmpeg encodes, both decoders decode, the
// PCM must agree.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "aacdlib_fft.h"
#include "decode_helpers.h"
#include "test_support/compare.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"

using namespace test_support;
using namespace decoder_test;

namespace {

// One encode and compare run. The options are placed after the test's own defaults, and a case
// that names no length gets two seconds.
struct oracle_case {
    const char* name;
    unsigned rate;
    unsigned channels;
    const char* signal;  // "music", "clicks", "sine", "noise"
    std::vector<std::string> options;
    double seconds = 2.0;
};

// A signal name that matches none of the comparisons yields music, so a misspelt name does not
// fail but quietly tests something else.
std::vector<float> make_signal(const oracle_case& c) {
    const std::string s = c.signal;
    if (s == "clicks") return clicks(c.rate, c.channels, c.seconds, 0.05);
    if (s == "sine") return sine(c.rate, c.channels, c.seconds, 1000.0, 0.5);
    if (s == "noise") return noise(c.rate, c.channels, c.seconds, 0.3);
    return music_like(c.rate, c.channels, c.seconds);
}

// Our channel order (AAC element order) to ffmpeg's output order.
std::vector<float> to_ffmpeg_order(const std::vector<float>& ours, unsigned channels, unsigned* out_channels) {
    if (channels == 6) {
        // Entry i is the index in our order of the channel that ffmpeg puts in place i. Our centre
        // channel, index 0, goes to place 2, and our last channel, index 5, to place 3.
        static const int map[6] = {1, 2, 0, 5, 3, 4};
        std::vector<float> v(ours.size());
        for (size_t f = 0; f < ours.size() / 6; ++f)
            for (int i = 0; i < 6; ++i) v[f * 6 + i] = ours[f * 6 + map[i]];
        *out_channels = 6;
        return v;
    }
    *out_channels = channels;
    return ours;
}

// Expects interleaved stereo and keeps the even samples. It serves mono streams, which our decoder
// may deliver as two channels while ffmpeg delivers one.
std::vector<float> first_channel_of_two(const std::vector<float>& v) {
    std::vector<float> m(v.size() / 2);
    for (size_t i = 0; i < m.size(); ++i) m[i] = v[2 * i];
    return m;
}

// Configuration hook for streams of up to 24 kHz, for which the test still expects output at the
// coded rate.
void no_upsampling(aacdlib_configuration* c) { c->no_upsampling = 1; }

// Brings our output to ffmpeg's channel count and order, finds the delay between the two signals,
// and compares them at that lag. A max_diff of 0 switches the per-sample bound off and leaves the
// signal-to-noise ratio to decide.
void expect_matches(const std::vector<float>& ours_raw, unsigned our_channels, const pcm& ref, double min_snr,
                    double max_diff, const std::string& what) {
    std::vector<float> ours = ours_raw;
    unsigned ch = our_channels;
    if (ref.channels == 1 && our_channels == 2) {
        ours = first_channel_of_two(ours_raw);
        ch = 1;
    } else {
        ours = to_ffmpeg_order(ours_raw, our_channels, &ch);
    }
    // A failed ASSERT returns from this helper only; the calling test goes on with its next
    // comparison.
    ASSERT_EQ(ch, ref.channels) << what;
    const long lag = best_lag(ref.samples, ours, ch, 4096);
    const comparison cmp = compare(ref.samples, ours, ch, lag, 0);
    // More than nine tenths of the reference must take part, so that a short output or a far-off
    // lag cannot pass on a few matching samples. Two seconds at 44.1 kHz are 88200 frames, of
    // which over 79380 must be compared.
    EXPECT_GT(cmp.frames, ref.frames() * 9 / 10) << what;
    EXPECT_GE(cmp.snr_db, min_snr) << what << " lag " << lag;
    if (max_diff > 0) {
        EXPECT_LE(cmp.max_abs_diff, max_diff) << what << " lag " << lag;
    }
}

class Oracle : public ::testing::TestWithParam<oracle_case> {};

// The encoded file is decoded once by ffmpeg and up to three times by our decoder: as float, as
// 16-bit, and as raw access units. The first two are held against ffmpeg, the third against our
// own float output.
TEST_P(Oracle, MatchesFfmpeg) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    const oracle_case& c = GetParam();
    temp_dir dir;
    pcm input{c.rate, c.channels, make_signal(c)};
    const std::string adts = dir.file("in.aac");
    // Noise substitution draws from each decoder's own generator; it has its own test.
    std::vector<std::string> opts = {"-c:a", "aac", "-aac_pns", "0"};
    // Case options come after the defaults, since ffmpeg lets the later of two equal options win.
    opts.insert(opts.end(), c.options.begin(), c.options.end());
    opts.insert(opts.end(), {"-f", "adts"});
    ffmpeg_encode(input, adts, opts, dir);
    const pcm ref = ffmpeg_decode_f32(adts);
    const auto bytes = read_file(adts);
    const bool low_rate = c.rate <= 24000;

    decoded f = decode_stream(bytes, 4, true, low_rate ? no_upsampling : nullptr);
    ASSERT_EQ(f.first_error, 0) << aacdlib_get_error_message(f.first_error);
    EXPECT_EQ(f.rate, c.rate);
    expect_matches(f.samples, f.channels, ref, 90.0, 0, std::string(c.name) + " float");

    decoded s = decode_stream(bytes, 1, true, low_rate ? no_upsampling : nullptr);
    pcm ref16 = ref;  // 16-bit output saturates where the float output may exceed full scale
    // The reference is clipped to the range of 16-bit samples: 1.2 becomes 32767/32768 and -1.3
    // becomes -1. Unclipped, a loud passage would exceed the tolerance below although both
    // decoders agree.
    for (float& v : ref16.samples) v = std::fmin(std::fmax(v, -1.0f), 32767.0f / 32768.0f);
    // Here the sample bound decides: one 16-bit step, about 3.05e-5, plus a little for float
    // rounding. The ratio of 0 dB is hardly a demand.
    expect_matches(s.samples, s.channels, ref16, 0.0, 1.0 / 32768 + 1e-6, std::string(c.name) + " 16-bit");

    // Raw access units from the same stream through an AudioSpecificConfig.
    std::vector<uint8_t> asc;
    std::vector<std::vector<uint8_t>> units;
    ASSERT_TRUE(split_adts(bytes, &asc, &units));
    // This decode is given no configuration hook, so low-rate streams, which the float decode
    // above runs with no_upsampling set, are left out. For the others the same access units must
    // give identical samples, with or without ADTS headers.
    if (!low_rate) {
        decoded r = decode_access_units(asc, units, 4);
        ASSERT_EQ(r.first_error, 0);
        ASSERT_EQ(r.samples.size(), f.samples.size());
        EXPECT_EQ(r.samples, f.samples) << "raw access units differ from ADTS";
    }
}

// Google Test builds the test name from this, so case names must be unique within a suite and made
// of letters, digits and underscores.
std::string case_name(const ::testing::TestParamInfo<oracle_case>& info) { return info.param.name; }

// The cases at 24000 Hz and below take the low-rate path, without the raw access unit comparison.
INSTANTIATE_TEST_SUITE_P(
    LowComplexity, Oracle,
    ::testing::Values(oracle_case{"mono44", 44100, 1, "music", {"-b:a", "96k"}},
                      oracle_case{"stereo44", 44100, 2, "music", {"-b:a", "128k"}},
                      oracle_case{"stereo48", 48000, 2, "music", {"-b:a", "160k"}},
                      oracle_case{"stereo32", 32000, 2, "music", {"-b:a", "96k"}},
                      oracle_case{"surround51", 48000, 6, "music", {"-b:a", "320k"}},
                      oracle_case{"stereo24", 24000, 2, "music", {"-b:a", "64k"}},
                      oracle_case{"mono22", 22050, 1, "music", {"-b:a", "48k"}},
                      oracle_case{"mono16", 16000, 1, "music", {"-b:a", "32k"}},
                      oracle_case{"mono8", 8000, 1, "music", {"-b:a", "16k"}},
                      oracle_case{"stereo11", 11025, 2, "music", {"-b:a", "24k"}},
                      oracle_case{"clicks44", 44100, 2, "clicks", {"-b:a", "128k"}},
                      oracle_case{"clicks48mono", 48000, 1, "clicks", {"-b:a", "64k"}}),
    case_name);

// Two places where ffmpeg's decoder departs from the standard's intensity stereo
// and so cannot serve as the reference: it inverts intensity bands when
// ms_mask_present is 2, and it runs main prediction before intensity stereo
// without clearing prediction_used. Forced M/S and main-profile streams are
// therefore made without intensity stereo.
INSTANTIATE_TEST_SUITE_P(
    Tools, Oracle,
    ::testing::Values(oracle_case{"tns44", 44100, 2, "clicks", {"-b:a", "128k", "-aac_tns", "1"}},
                      oracle_case{"ms48", 48000, 2, "music", {"-b:a", "128k", "-aac_ms", "1", "-aac_is", "0"}},
                      oracle_case{"is32", 32000, 2, "music", {"-b:a", "64k", "-aac_is", "1"}},
                      oracle_case{"all51", 44100, 6, "music", {"-b:a", "256k", "-aac_tns", "1", "-aac_is", "1"}},
                      oracle_case{"main_mono32", 32000, 1, "music", {"-profile:a", "aac_main", "-aac_pred", "1", "-aac_is", "0"}, 6.0},
                      oracle_case{"main_stereo44", 44100, 2, "music",
                                  {"-profile:a", "aac_main", "-aac_pred", "1", "-aac_is", "0", "-b:a", "128k"}, 20.0},
                      oracle_case{"main_51", 48000, 6, "music", {"-profile:a", "aac_main", "-aac_pred", "1", "-aac_is", "0"}, 4.0},
                      oracle_case{"ltp_stereo44", 44100, 2, "music",
                                  {"-profile:a", "aac_ltp", "-strict", "-2", "-aac_ltp", "1", "-b:a", "128k"}, 20.0},
                      oracle_case{"ltp_mono48", 48000, 1, "music",
                                  {"-profile:a", "aac_ltp", "-strict", "-2", "-aac_ltp", "1"}, 6.0},
                      oracle_case{"ltp_clicks32", 32000, 2, "clicks",
                                  {"-profile:a", "aac_ltp", "-strict", "-2", "-aac_ltp", "1"}, 4.0}),
    case_name);

}  // namespace

namespace {

// Average power per band of 32 FFT bins (about 690 Hz at 44.1 kHz) of channel 0.
std::vector<double> band_energies(const std::vector<float>& x, unsigned channels, long offset) {
    const int n = 2048;
    aacdlib_fft* plan = aacdlib_fft_create(n);
    // 1024 usable bins in groups of 32 make 32 bands.
    std::vector<double> bands(n / 2 / 32, 0.0);
    std::vector<float> buf(2 * n);
    const long frames = long(x.size() / channels);
    // The first and last 4096 frames are left out, which keeps the stream's start and end from
    // colouring the result. Windows follow one another without overlap; three seconds at 44.1 kHz
    // give 60 of them. Signed arithmetic matters for short input: the limit then turns negative,
    // the loop does not run and all bands stay 0.
    for (long start = std::max(0L, offset) + 4096; start + n <= frames - 4096; start += n) {
        for (int i = 0; i < n; ++i) {
            // A Hann window limits leakage between bands, since a block seldom holds whole periods
            // of the signal.
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / n);
            buf[2 * i] = float(w * x[size_t(start + i) * channels]);
            buf[2 * i + 1] = 0;
        }
        aacdlib_fft_forward(plan, buf.data());
        // The input is real, so the upper half of the spectrum mirrors the lower and is not
        // summed. Power is the squared real plus squared imaginary part, and bins 0 to 31 fall in
        // band 0.
        for (int k = 0; k < n / 2; ++k) bands[k / 32] += double(buf[2 * k]) * buf[2 * k] + double(buf[2 * k + 1]) * buf[2 * k + 1];
    }
    aacdlib_fft_destroy(plan);
    return bands;
}

// Substituted noise differs sample by sample between decoders, so only its energy per band can be
// compared. For the same reason no lag is searched: long-term energy hardly depends on a small
// shift.
TEST(OracleNoise, NoiseSubstitutionBandsMatchFfmpegEnergy) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    for (unsigned channels : {1u, 2u}) {
        temp_dir dir;
        pcm input{44100, channels, noise(44100, channels, 3.0, 0.3)};
        const std::string adts = dir.file("pns.aac");
        ffmpeg_encode(input, adts, {"-c:a", "aac", "-b:a", "48k", "-aac_pns", "1", "-f", "adts"}, dir);
        const pcm ref = ffmpeg_decode_f32(adts);
        decoded ours = decode_stream(read_file(adts), 4);
        ASSERT_EQ(ours.first_error, 0);
        // For a mono stream our output is taken as two interleaved channels and reduced to one, so
        // that band_energies steps through both signals with the same channel count.
        std::vector<float> ours_ch = channels == 1 ? first_channel_of_two(ours.samples) : ours.samples;
        const auto a = band_energies(ref.samples, channels, 0);
        const auto b = band_energies(ours_ch, channels, 0);
        // Bands below 16 kHz with signal; PNS fills most of them at this rate.
        for (size_t i = 1; i < a.size() * 16 / 22; ++i) {
            // A band that is silent in the reference has no ratio; this skip avoids dividing by
            // zero.
            if (a[i] <= 0) continue;
            // One decibel either way allows our energy to be between about 0.79 and 1.26 times
            // ffmpeg's.
            EXPECT_NEAR(10 * std::log10(b[i] / a[i]), 0.0, 1.0) << "band " << i << " channels " << channels;
        }
    }
}

}  // namespace
