// HE-AAC and HE-AAC v2 through the encoding exports, judged by ffmpeg's
// decoder: clean streams, the right profile, the high band's energy and the
// stereo image; and the reported delay, by ffmpeg's decoder and ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "test_support/process.h"
#include "test_support/spectrum.h"
#include "test_support/signals.h"
#include "test_support/wav.h"
#include "aacdlib.h"
#include "velacodec.h"

namespace {

struct stream {
    std::vector<uint8_t> adts;
    std::vector<uint8_t> asc;
    uint32_t frame_duration = 0;
    uint32_t delay = 0;  // the reported combined delay
    std::string error;
};

// Encodes interleaved stereo 44.1 kHz and wraps every access unit in ADTS
// using the fields of the stream's AudioSpecificConfig.
stream encode(const std::vector<float>& pcm, uint32_t mode, uint32_t value, uint32_t aot) {
    stream s;
    aacenc_setup_ex ex{};
    ex.size = sizeof ex;
    ex.version = 1;
    aacenc_setup_get_defaults(&ex.setup);
    if (mode == 0) {
        float q;
        std::memcpy(&q, &value, 4);
        aacenc_setup_set_quality(&ex.setup, q);
    } else {
        aacenc_setup_set_bitrate(&ex.setup, value);
    }
    ex.aot = aot;
    char text[64];
    CAACEncoder* enc = nullptr;
    if (aacenc_open_ex(&ex, &enc, text) != 0) {
        s.error = text;
        return s;
    }
    s.frame_duration = aacenc_get_frame_duration(enc);
    s.delay = aacenc_get_combined_delay(enc);
    uint8_t asc[8];
    const uint32_t n = aacenc_get_mp4_configuration(enc, asc, sizeof asc);
    s.asc.assign(asc, asc + n);
    const int sf_index = ((asc[0] & 7) << 1) | (asc[1] >> 7);
    const int channel_config = (asc[1] >> 3) & 15;
    std::vector<uint8_t> frame(aacenc_get_maximum_frame_bytes(enc));
    auto drain = [&] {
        for (;;) {
            uint32_t len = 0;
            EXPECT_EQ(aacenc_get_frame(enc, frame.data(), &len, text), 0) << text;
            if (std::string(text) == "send more samples") return;
            const uint32_t total = len + 7;
            const uint8_t header[7] = {0xFF, 0xF1, static_cast<uint8_t>((1 << 6) | (sf_index << 2) | (channel_config >> 2)),
                                       static_cast<uint8_t>(((channel_config & 3) << 6) | (total >> 11)),
                                       static_cast<uint8_t>((total >> 3) & 0xFF),
                                       static_cast<uint8_t>(((total & 7) << 5) | 0x1F), 0xFC};
            s.adts.insert(s.adts.end(), header, header + 7);
            s.adts.insert(s.adts.end(), frame.begin(), frame.begin() + len);
        }
    };
    for (size_t pos = 0; pos < pcm.size(); pos += 4096) {
        const uint32_t count = static_cast<uint32_t>(std::min<size_t>(4096, pcm.size() - pos));
        EXPECT_EQ(aacenc_add_samples(enc, pcm.data() + pos, count, text), 0) << text;
        drain();
    }
    EXPECT_EQ(aacenc_on_eof(enc, text), 0);
    drain();
    aacenc_close(enc);
    return s;
}

std::string probe(const std::string& file) {
    return test_support::run({"ffprobe", "-v", "error", "-show_entries", "stream=profile,sample_rate,channels", "-of",
                              "default=nw=1", file})
        .out;
}

// Mean power of one channel between f1 and f2 Hz over 2048-sample Hann blocks, in dB.
double band_db(const std::vector<float>& x, unsigned channels, unsigned ch, unsigned rate, double f1, double f2,
               size_t skip_frames = 8192) {
    const size_t n = 2048, frames = x.size() / channels;
    double total = 0;
    int blocks = 0;
    for (size_t start = skip_frames; start + n <= frames - skip_frames; start += n) {
        std::vector<std::complex<double>> a(n);
        for (size_t i = 0; i < n; ++i)
            a[i] = x[(start + i) * channels + ch] * (0.5 - 0.5 * std::cos(2 * 3.14159265358979323846 * i / n));
        test_support::fft(a);
        for (size_t k = static_cast<size_t>(f1 * n / rate); k < static_cast<size_t>(f2 * n / rate); ++k)
            total += std::norm(a[k]);
        ++blocks;
    }
    return 10 * std::log10(total / std::max(blocks, 1) + 1e-30);
}

struct case_t {
    const char* name;
    uint32_t mode;
    uint32_t value;
    uint32_t aot;
    bool ps;
    double top_hz;  // upper edge of the checked range, inside the SBR range of the case's tuning
};

// Music with a noise floor: SBR rebuilds the high band from the low band and
// envelopes, so the check is on band energies, not on a swept tone's peaks.
std::vector<float> music_with_noise(double seconds) {
    auto m = test_support::music_like(44100, 2, seconds);
    const auto n = test_support::noise(44100, 2, seconds, 0.3);
    for (size_t i = 0; i < m.size(); ++i) m[i] = 0.5f * m[i] + 0.3f * n[i];
    return m;
}

class HeEncoding : public ::testing::TestWithParam<case_t> {};

}  // namespace

TEST_P(HeEncoding, DecodesCleanlyWithTheHighBandInPlace) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    const case_t& c = GetParam();
    const auto pcm = music_with_noise(6.0);
    stream s = encode(pcm, c.mode, c.value, c.aot);
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(s.frame_duration, 2048u);
    ASSERT_EQ(s.asc.size(), 5u);
    test_support::temp_dir dir;
    const std::string file = dir.file("he.aac");
    test_support::write_file(file, s.adts);
    const auto r = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "f32le", "-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string info = probe(file);
    EXPECT_NE(info.find(c.ps ? "profile=HE-AACv2" : "profile=HE-AAC\n"), std::string::npos) << info;
    EXPECT_NE(info.find("sample_rate=44100"), std::string::npos) << info;
    EXPECT_NE(info.find("channels=2"), std::string::npos) << info;
    const auto decoded = test_support::f32le_to_floats(std::vector<uint8_t>(r.out.begin(), r.out.end()));
    // Energy above the crossover follows the input's within 3 dB.
    for (auto band : {std::pair<double, double>{6000, 8000}, {8000, c.top_hz}}) {
        const double in = band_db(pcm, 2, 0, 44100, band.first, band.second);
        const double out = band_db(decoded, 2, 0, 44100, band.first, band.second);
        EXPECT_NEAR(out, in, 3.0) << c.name << " " << band.first;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, HeEncoding,
    ::testing::Values(case_t{"he32", 1, 32000, 2, false, 13000}, case_t{"he48", 1, 48000, 0, false, 15000},
                      case_t{"he64", 1, 64000, 0, false, 15000}, case_t{"v2_16", 1, 16000, 0, true, 10000},
                      case_t{"v2_24", 1, 24000, 3, true, 13000}, case_t{"v2_40", 1, 40000, 0, true, 15000}),
    [](const auto& info) { return std::string(info.param.name); });

// Spectral flatness (geometric over arithmetic mean of the power) of one
// channel between f1 and f2 Hz, per 2048-sample Hann block, averaged over blocks.
double band_flatness(const std::vector<float>& x, unsigned channels, unsigned ch, unsigned rate, double f1, double f2,
                     size_t skip_frames = 8192) {
    const size_t n = 2048, frames = x.size() / channels;
    double total = 0;
    int blocks = 0;
    for (size_t start = skip_frames; start + n <= frames - skip_frames; start += n / 2) {
        std::vector<std::complex<double>> a(n);
        for (size_t i = 0; i < n; ++i)
            a[i] = x[(start + i) * channels + ch] * (0.5 - 0.5 * std::cos(2 * 3.14159265358979323846 * i / n));
        test_support::fft(a);
        double sum = 0, log_sum = 0;
        int bins = 0;
        for (size_t k = static_cast<size_t>(f1 * n / rate); k < static_cast<size_t>(f2 * n / rate); ++k, ++bins) {
            const double p = std::norm(a[k]) + 1e-20;
            sum += p;
            log_sum += std::log(p);
        }
        total += std::exp(log_sum / bins) / (sum / bins);
        ++blocks;
    }
    return total / std::max(blocks, 1);
}

// Harmonics of 220 Hz up to 5.5 kHz under white noise that starts at 6 kHz,
// 2^18 frames of stereo: the patched source is tonal, the original high band is not.
std::vector<float> tonal_lows_noisy_highs() {
    const size_t n = size_t{1} << 18;
    const double pi = 3.14159265358979323846;
    std::vector<float> pcm(2 * n);
    uint32_t seed = 11;
    for (unsigned ch = 0; ch < 2; ++ch) {
        // Noise made in the frequency domain: random phases on the bins from
        // 6 kHz up, then back through the forward transform of the conjugate.
        std::vector<std::complex<double>> spec(n);
        for (size_t k = static_cast<size_t>(6000.0 * n / 44100); k < static_cast<size_t>(20000.0 * n / 44100); ++k) {
            seed = seed * 1664525u + 1013904223u;
            spec[k] = std::polar(1.0, 2 * pi * (seed >> 8) / double(1 << 24));
        }
        test_support::fft(spec);
        double power = 0;
        for (const auto& v : spec) power += v.real() * v.real();
        const double scale = 0.1 / std::sqrt(power / n);
        for (size_t i = 0; i < n; ++i) {
            double tone = 0;
            for (int h = 1; h <= 25; ++h) tone += 0.25 / h * std::sin(2 * pi * 220.0 * h * i / 44100);
            pcm[2 * i + ch] = static_cast<float>(tone + scale * spec[i].real());
        }
    }
    return pcm;
}

TEST(HeEncodingHighBandTexture, NoiseOverTonalLowsComesBackNoisy) {
    // The decoder rebuilds the noise from the tonal low band; only inverse
    // filtering of that source gives back a flat high band instead of a comb.
    VELA_REQUIRE_PROGRAM("ffmpeg");
    const auto pcm = tonal_lows_noisy_highs();
    const double in = band_flatness(pcm, 2, 0, 44100, 7000, 13000);
    ASSERT_GT(in, 0.5);
    struct rate { uint32_t bit_rate, aot; };
    for (const rate& c : {rate{48000, 2}, rate{32000, 3}}) {
        stream s = encode(pcm, 1, c.bit_rate, c.aot);
        ASSERT_EQ(s.error, "");
        test_support::temp_dir dir;
        const std::string file = dir.file("he.aac");
        test_support::write_file(file, s.adts);
        const auto r = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "f32le", "-"});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto decoded = test_support::f32le_to_floats(std::vector<uint8_t>(r.out.begin(), r.out.end()));
        const double out = band_flatness(decoded, 2, 0, 44100, 7000, 13000);
        // Left uncorrected the comb of the source shows: about half the flatness.
        EXPECT_GT(out, 0.6 * in) << c.bit_rate;
    }
}

TEST(HeEncodingStereoImage, ParametricStereoKeepsLevelDifferences) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    struct image { float left_gain; double expect_db; double tolerance; };
    for (const image& im : {image{0.5f, 6.0, 1.5}, image{1.0f, 0.0, 0.5}}) {
        auto mono = test_support::music_like(44100, 1, 6.0);
        std::vector<float> pcm(mono.size() * 2);
        for (size_t i = 0; i < mono.size(); ++i) {
            pcm[2 * i] = im.left_gain * mono[i];
            pcm[2 * i + 1] = mono[i];
        }
        stream s = encode(pcm, 1, 32000, 3);
        ASSERT_EQ(s.error, "");
        test_support::temp_dir dir;
        test_support::write_file(dir.file("v2.aac"), s.adts);
        const auto r = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-i", dir.file("v2.aac"), "-f", "f32le", "-"});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto d = test_support::f32le_to_floats(std::vector<uint8_t>(r.out.begin(), r.out.end()));
        const double left = band_db(d, 2, 0, 44100, 100, 16000), right = band_db(d, 2, 1, 44100, 100, 16000);
        EXPECT_NEAR(right - left, im.expect_db, im.tolerance) << im.left_gain;
    }
}

namespace {

// Stereo noise from 50 Hz to 4 kHz, all of it below the SBR crossover, 2^17
// frames; the right channel is the left at 0.7 (a clear image for PS).
std::vector<float> low_band_noise() {
    const size_t n = size_t{1} << 17;
    std::vector<std::complex<double>> spec(n);
    uint32_t seed = 5;
    for (size_t k = static_cast<size_t>(50.0 * n / 44100); k < static_cast<size_t>(4000.0 * n / 44100); ++k) {
        seed = seed * 1664525u + 1013904223u;
        spec[k] = std::polar(1.0, 2 * 3.14159265358979323846 * (seed >> 8) / double(1 << 24));
    }
    test_support::fft(spec);
    double power = 0;
    for (const auto& v : spec) power += v.real() * v.real();
    const double scale = 0.2 / std::sqrt(power / n);
    std::vector<float> pcm(2 * n);
    for (size_t i = 0; i < n; ++i) {
        pcm[2 * i] = static_cast<float>(scale * spec[i].real());
        pcm[2 * i + 1] = 0.7f * pcm[2 * i];
    }
    return pcm;
}

// The lag in [lo, hi] at which the decoded left channel matches the input's best.
long lag_of(const std::vector<float>& in, const std::vector<float>& out, unsigned out_channels, long lo, long hi) {
    const long n = static_cast<long>(in.size() / 2), m = static_cast<long>(out.size() / out_channels);
    long best = lo;
    double best_score = -1e300;
    for (long lag = lo; lag <= hi; ++lag) {
        double dot = 0, e = 0;
        for (long i = 0; i < n && i + lag < m; ++i) {
            const double y = out[static_cast<size_t>(i + lag) * out_channels];
            dot += in[static_cast<size_t>(2 * i)] * y;
            e += y * y;
        }
        const double score = e > 0 ? dot / std::sqrt(e) : -1e300;
        if (score > best_score) {
            best_score = score;
            best = lag;
        }
    }
    return best;
}

// Every sample ffmpeg decodes from an ADTS stream, interleaved; empty (with a
// failure) when ffmpeg fails.
std::vector<float> decode_with_ffmpeg(const std::vector<uint8_t>& adts) {
    test_support::temp_dir dir;
    test_support::write_file(dir.file("he.aac"), adts);
    const auto r = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-i", dir.file("he.aac"), "-f", "f32le", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.status != 0) return {};
    return test_support::f32le_to_floats(std::vector<uint8_t>(r.out.begin(), r.out.end()));
}

// Every sample our decoder puts out for an ADTS stream, interleaved; `silent`
// counts the frames that put out nothing (the first one, which holds only the
// decoder's start).
std::vector<float> decode_with_ours(const std::vector<uint8_t>& adts, unsigned* channels, int* silent) {
    std::vector<float> pcm;
    aacdlib_decoder* d = aacdlib_open();
    aacdlib_get_configuration(d)->output_format = AACDLIB_FMT_FLOAT;
    uint32_t rate = 0;
    uint8_t ch = 0;
    EXPECT_EQ(aacdlib_init(d, adts.data(), static_cast<uint32_t>(adts.size()), &rate, &ch), 0);
    for (size_t pos = 0; pos + 7 <= adts.size();) {
        aacdlib_frame_info info{};
        const auto* out = static_cast<const float*>(
            aacdlib_decode(d, &info, adts.data() + pos, static_cast<uint32_t>(adts.size() - pos)));
        EXPECT_EQ(info.error, 0) << aacdlib_get_error_message(info.error);
        if (info.error || info.bytes_consumed == 0) break;
        pos += info.bytes_consumed;
        if (out && info.samples) {
            pcm.insert(pcm.end(), out, out + info.samples);
            *channels = info.channels;
        } else {
            ++*silent;
        }
    }
    aacdlib_close(d);
    return pcm;
}

}  // namespace

// Steady tones of equal level in both channels with the right one lagging by a
// phase, and pairs 6 dB apart: ffmpeg's decode keeps the input's level
// difference. No phase parameter is coded, so a phase offset read as lost
// coherence comes back as a level difference of up to 25 dB.
TEST(HeEncodingStereoImage, PhaseOffsetKeepsTheLevelsOfTheChannels) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    struct tone { double hz, degrees, left_db; };
    const tone tones[] = {{300, 45, 0},  {300, 90, 0},  {300, 135, 0}, {1000, 45, 0}, {1000, 90, 0},
                          {1000, 135, 0}, {110, 90, 0}, {1000, 90, 6}, {300, 135, 6}};
    test_support::temp_dir dir;
    for (uint32_t bit_rate : {16000u, 32000u}) {  // 10 and 20 stereo bands
        for (const tone& t : tones) {
            SCOPED_TRACE(::testing::Message() << bit_rate << " bit/s, " << t.hz << " Hz, " << t.degrees << " deg, "
                                              << t.left_db << " dB");
            const size_t frames = 44100 * 2;
            const auto pcm = test_support::phased_pair(44100, 2.0, t.hz, t.degrees, t.left_db, 0.2);
            const stream s = encode(pcm, 1, bit_rate, 3);
            ASSERT_EQ(s.error, "");
            unsigned channels = 0;
            int silent = 0;
            const auto ours = decode_with_ours(s.adts, &channels, &silent), theirs = decode_with_ffmpeg(s.adts);
            EXPECT_EQ(channels, 2u);
            for (const auto* d : {&theirs, &ours}) {
                ASSERT_GT(d->size(), frames);
                double power[2] = {1e-20, 1e-20};
                for (size_t i = 2 * 8192; i < d->size() - 2 * 8192; ++i) power[i & 1] += (*d)[i] * (*d)[i];
                EXPECT_NEAR(10 * std::log10(power[0] / power[1]), t.left_db, 1.25) << (d == &ours ? "ours" : "ffmpeg");
            }
        }
    }
}

// What a player trims for gapless playback is the reported delay: the decoded
// stream lags the input by it, with ffmpeg's decoder and with ours. The
// recursive downsampler of SBR without parametric stereo has no single delay;
// its nominal one is within a few samples of the group delay at low frequencies.
TEST(HeEncodingDelay, DecodedStreamLagsByTheReportedDelay) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    const auto pcm = low_band_noise();
    struct delay_case { const char* name; uint32_t aot; long tolerance; };
    for (const delay_case c : {delay_case{"ps", 3, 0}, delay_case{"sbr", 2, 4}}) {
        const stream s = encode(pcm, 1, 32000, c.aot);
        ASSERT_EQ(s.error, "") << c.name;
        const long want = static_cast<long>(s.delay);
        const auto theirs = decode_with_ffmpeg(s.adts);
        ASSERT_FALSE(theirs.empty()) << c.name;
        unsigned channels = 0;
        int silent = 0;
        const auto ours = decode_with_ours(s.adts, &channels, &silent);
        ASSERT_EQ(channels, 2u) << c.name;
        EXPECT_NEAR(lag_of(pcm, theirs, 2, want - 300, want + 300), want, c.tolerance) << c.name << ", ffmpeg";
        const long held = silent * static_cast<long>(s.frame_duration);
        EXPECT_NEAR(lag_of(pcm, ours, 2, want - held - 300, want - held + 300) + held, want, c.tolerance) << c.name << ", ours";
    }
}

// A steady line above the crossover over a silent low band: the core carries
// nothing there, so the patches copy nothing and only a sinusoid sent in the
// SBR data brings the line back. Left undetected it dies away within a tenth
// of a second, 60 dB and more down, or never sounds at all when it swells in
// without a transient. With parametric stereo the core does carry a trace of
// the line, which the patches raise; that case must keep working as well.
TEST(HeEncodingHighBandTone, ALineOverASilentLowBandKeepsItsLevel) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    struct line_case {
        double hz;
        uint32_t bit_rate, aot;
        double fade_in_s;  // 0: full level from the first sample
    };
    const line_case cases[] = {{12000, 64000, 2, 0},    {12000, 48000, 2, 0},   {15000, 64000, 2, 0},
                               {17000, 48000, 2, 0},    {7000, 32000, 2, 0},    {12000, 32000, 3, 0},
                               {12000, 64000, 2, 0.02}, {15000, 64000, 2, 0.5}, {7000, 32000, 2, 0.02}};
    for (const line_case& c : cases) {
        const size_t frames = 3 * 44100;
        std::vector<float> pcm(2 * frames);
        for (size_t i = 0; i < frames; ++i) {
            const double t = i / 44100.0, gain = t < c.fade_in_s ? t / c.fade_in_s : 1.0;
            pcm[2 * i] = pcm[2 * i + 1] = static_cast<float>(gain * 0.3 * std::sin(2 * 3.14159265358979323846 * c.hz * t));
        }
        const std::string what = std::to_string(c.hz) + " Hz, " + std::to_string(c.bit_rate) + " bit/s, fade-in " +
                                 std::to_string(c.fade_in_s) + " s";
        const stream s = encode(pcm, 1, c.bit_rate, c.aot);
        ASSERT_EQ(s.error, "") << what;
        // The decoder puts the sinusoid in the middle of its band, up to a
        // band's width from the line.
        const double lo = c.hz - 3000, hi = std::min(c.hz + 3000, 20000.0), skip = 16384;
        const double in = band_db(pcm, 2, 0, 44100, lo, hi, skip);
        const auto theirs = decode_with_ffmpeg(s.adts);
        ASSERT_FALSE(theirs.empty()) << what;
        unsigned channels = 0;
        int silent = 0;
        const auto ours = decode_with_ours(s.adts, &channels, &silent);
        ASSERT_EQ(channels, 2u) << what;
        for (unsigned ch = 0; ch < 2; ++ch) {
            EXPECT_NEAR(band_db(theirs, 2, ch, 44100, lo, hi, skip), in, 3.0) << what << ", ffmpeg";
            EXPECT_NEAR(band_db(ours, 2, ch, 44100, lo, hi, skip), in, 3.0) << what << ", ours";
        }
    }
}

// A steady line in the SBR range over a low band with lines of its own: a
// source channel that holds only the leakage of a low line beside it looks as
// tonal as a line, but the patch copies nothing into the line's place, so the
// line must come as a sinusoid (6 and 10 kHz at 24 kbit/s). A line in the
// lowest channel of a first band two channels wide must keep its energy in
// the band's envelope (9750 Hz at 64 kbit/s). Checked around the line by a
// band's width (the sinusoid sits in its band's middle), on average and block
// by block.
TEST(HeEncodingHighBandTone, ALineOverALowBandWithLinesOfItsOwnKeepsItsLevel) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    const std::pair<double, uint32_t> cases[] = {{6000, 24000}, {10000, 24000}, {9750, 64000}};
    for (const auto& [hz, bit_rate] : cases) {
        const size_t frames = 4 * 44100;
        std::vector<float> pcm(2 * frames);
        const double two_pi = 2 * 3.14159265358979323846;
        for (size_t i = 0; i < frames; ++i) {
            const double t = i / 44100.0;
            pcm[2 * i] = pcm[2 * i + 1] = static_cast<float>(0.316 * std::sin(two_pi * hz * t) +
                                                              0.1 * std::sin(two_pi * 440 * t) +
                                                              0.05 * std::sin(two_pi * 1320 * t + 1));
        }
        const std::string what = std::to_string(hz) + " Hz, " + std::to_string(bit_rate) + " bit/s";
        const stream s = encode(pcm, 1, bit_rate, 2);
        ASSERT_EQ(s.error, "") << what;
        const auto theirs = decode_with_ffmpeg(s.adts);
        ASSERT_FALSE(theirs.empty()) << what;
        const double lo = hz - 800, hi = hz + 800, skip = 16384;
        const double in = band_db(pcm, 2, 0, 44100, lo, hi, skip);
        EXPECT_NEAR(band_db(theirs, 2, 0, 44100, lo, hi, skip), in, 3.0) << what;
        double low = 1e9, high = -1e9;
        for (size_t at = 16384; at + 2048 <= theirs.size() / 2 - 16384; at += 2048) {
            const std::vector<float> block(theirs.begin() + 2 * at, theirs.begin() + 2 * (at + 2048));
            const double level = band_db(block, 2, 0, 44100, lo, hi, 0);
            low = std::min(low, level);
            high = std::max(high, level);
        }
        EXPECT_LT(high - low, 3.0) << what << ": level from block to block";
    }
}

// A line sweeping slowly up through the SBR range, over a silent low band and
// over one with lines of its own: when it crosses from a band with a sinusoid
// into the next, no transient comes to start the next band's, and the line
// fell 10 to 20 dB for a tenth of a second. Block by block within a band's
// width of the line's frequency.
TEST(HeEncodingHighBandTone, ASweptLineKeepsItsLevelFromBandToBand) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    const double seconds = 5, f1 = 12000, f2 = 14000, two_pi = 2 * 3.14159265358979323846;
    for (const bool low_lines : {false, true}) {
        const size_t frames = static_cast<size_t>(seconds * 44100);
        std::vector<float> pcm(2 * frames);
        for (size_t i = 0; i < frames; ++i) {
            const double t = i / 44100.0;
            double v = 0.1 * std::sin(two_pi * (f1 * t + (f2 - f1) * t * t / (2 * seconds)));
            if (low_lines) v += 0.1 * std::sin(two_pi * 440 * t) + 0.05 * std::sin(two_pi * 1320 * t + 1);
            pcm[2 * i] = pcm[2 * i + 1] = static_cast<float>(v);
        }
        const std::string what = low_lines ? "low band with lines" : "silent low band";
        const stream s = encode(pcm, 1, 64000, 2);
        ASSERT_EQ(s.error, "") << what;
        const auto theirs = decode_with_ffmpeg(s.adts);
        ASSERT_FALSE(theirs.empty()) << what;
        double worst = 0, worst_hz = 0;
        for (size_t at = 22050; at + 2048 + 22050 <= std::min(frames, theirs.size() / 2); at += 2048) {
            const double hz = f1 + (f2 - f1) * (at + 1024.0) / 44100 / seconds;
            const std::vector<float> a(pcm.begin() + 2 * at, pcm.begin() + 2 * (at + 2048));
            const std::vector<float> b(theirs.begin() + 2 * at, theirs.begin() + 2 * (at + 2048));
            const double d = band_db(b, 2, 0, 44100, hz - 700, hz + 700, 0) - band_db(a, 2, 0, 44100, hz - 700, hz + 700, 0);
            if (d < worst) worst = d, worst_hz = hz;
        }
        EXPECT_GT(worst, -6.0) << what << ", at " << worst_hz << " Hz";
    }
}

TEST(HeEncodingChoice, AutomaticByBitRateAndQuality) {
    struct choice { uint32_t mode; uint32_t value; uint32_t frame; uint8_t channel_field; };
    float q04 = 0.4f, q029 = 0.29f, q05 = 0.5f;
    uint32_t v04, v029, v05;
    std::memcpy(&v04, &q04, 4);
    std::memcpy(&v029, &q029, 4);
    std::memcpy(&v05, &q05, 4);
    const choice cases[] = {{1, 96000, 1024, 2}, {1, 95999, 2048, 2}, {1, 48000, 2048, 2}, {1, 47999, 2048, 1},
                            {0, v05, 1024, 2},    {0, v04, 2048, 2},    {0, v029, 2048, 1}};
    const auto pcm = test_support::music_like(44100, 2, 0.2);
    for (const auto& c : cases) {
        stream s = encode(pcm, c.mode, c.value, 0);
        ASSERT_EQ(s.error, "") << c.value;
        EXPECT_EQ(s.frame_duration, c.frame) << c.value;
        ASSERT_GE(s.asc.size(), 2u);
        EXPECT_EQ((s.asc[1] >> 3) & 15, c.channel_field) << c.value;
    }
}

TEST(HeEncodingMp4, FiveByteConfigurationInAnMp4Track) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    for (uint32_t aot : {2u, 3u}) {
        test_support::temp_dir dir;
        const std::string file = dir.file(aot == 3 ? "v2.m4a" : "he.m4a");
        aacenc_setup_ex ex{};
        ex.size = sizeof ex;
        ex.version = 1;
        aacenc_setup_get_defaults(&ex.setup);
        aacenc_setup_set_bitrate(&ex.setup, aot == 3 ? 32000 : 48000);
        ex.aot = aot;
        char text[64];
        CMP4Encoder* enc = nullptr;
        ASSERT_EQ(mp4enc_open_ex_a(&ex, file.c_str(), &enc, text), 0) << text;
        const auto pcm = music_with_noise(3.0);
        for (size_t pos = 0; pos < pcm.size(); pos += 4096)
            ASSERT_EQ(mp4enc_add_samples(enc, pcm.data() + pos, static_cast<uint32_t>(std::min<size_t>(4096, pcm.size() - pos)), text), 0) << text;
        ASSERT_EQ(mp4enc_on_eof(enc, text), 0) << text;
        mp4enc_close(enc);
        const auto r = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "f32le", "-"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::string info = probe(file);
        EXPECT_NE(info.find(aot == 3 ? "profile=HE-AACv2" : "profile=HE-AAC\n"), std::string::npos) << info;
        EXPECT_NE(info.find("sample_rate=44100"), std::string::npos) << info;
        EXPECT_NE(info.find("channels=2"), std::string::npos) << info;
        // The whole input comes back: the track's duration covers the 3 s.
        EXPECT_GE(r.out.size() / 8, static_cast<size_t>(44100 * 3 - 2048));
    }
}

TEST(HeEncodingSessions, SbrSessionsOpenSideBySide) {
    // Several HE sessions (and an LC one) open at once, fed in turn: each
    // stream is the one its session gives alone.
    struct session {
        uint32_t bit_rate;
        std::vector<float> pcm;
        CAACEncoder* enc = nullptr;
        std::vector<uint8_t> bytes;
    };
    std::vector<session> sessions(4);
    sessions[0] = {48000, test_support::music_like(44100, 2, 2.0, 7), nullptr, {}};
    sessions[1] = {48000, test_support::noise(44100, 2, 2.0, 0.2, 3), nullptr, {}};
    sessions[2] = {24000, test_support::music_like(44100, 2, 2.0, 9), nullptr, {}};
    sessions[3] = {128000, test_support::noise(44100, 2, 2.0, 0.2, 5), nullptr, {}};
    char text[64];
    auto drain_into = [&](session& s) {
        std::vector<uint8_t> frame(aacenc_get_maximum_frame_bytes(s.enc));
        for (;;) {
            uint32_t len = 0;
            ASSERT_EQ(aacenc_get_frame(s.enc, frame.data(), &len, text), 0) << text;
            if (std::string(text) == "send more samples") return;
            s.bytes.insert(s.bytes.end(), frame.begin(), frame.begin() + len);
        }
    };
    auto open = [&](session& s) {
        aacenc_setup setup;
        aacenc_setup_get_defaults(&setup);
        aacenc_setup_set_bitrate(&setup, s.bit_rate);
        s.bytes.clear();
        ASSERT_EQ(aacenc_open(&setup, &s.enc, text), 0) << text;
    };
    auto feed = [&](session& s, size_t pos) {
        const size_t n = std::min<size_t>(4096, s.pcm.size() - pos);
        ASSERT_EQ(aacenc_add_samples(s.enc, s.pcm.data() + pos, static_cast<uint32_t>(n), text), 0) << text;
        drain_into(s);
    };
    auto finish = [&](session& s) {
        ASSERT_EQ(aacenc_on_eof(s.enc, text), 0) << text;
        drain_into(s);
        aacenc_close(s.enc);
        s.enc = nullptr;
    };
    std::vector<std::vector<uint8_t>> alone;
    for (auto& s : sessions) {
        open(s);
        for (size_t pos = 0; pos < s.pcm.size(); pos += 4096) feed(s, pos);
        finish(s);
        ASSERT_GT(s.bytes.size(), 1000u);
        alone.push_back(s.bytes);
    }
    for (auto& s : sessions) open(s);
    for (size_t pos = 0; pos < sessions[0].pcm.size(); pos += 4096)
        for (auto& s : sessions) feed(s, pos);
    for (auto& s : sessions) finish(s);
    for (size_t i = 0; i < sessions.size(); ++i) EXPECT_EQ(sessions[i].bytes, alone[i]) << i;
}
