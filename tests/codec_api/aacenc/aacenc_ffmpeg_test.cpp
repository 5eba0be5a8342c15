// End to end: what the exports encode, wrapped in ADTS, decodes cleanly with
// ffmpeg at the rate, level and format asked for.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "aacenc_helpers.h"
#include "test_support/compare.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"
#include "velacodec.h"

namespace {

using test_support::run;

// Chord and sweep below 6 kHz, inside every tuning's bandwidth, so the decoded
// level can be compared with the input's.
std::vector<float> tonal_mix(double seconds) {
    const double two_pi = 6.283185307179586;
    const size_t n = static_cast<size_t>(seconds * 44100);
    std::vector<float> out(2 * n);
    const double chord[] = {220.0, 277.18, 329.63, 440.0, 1318.5, 3520.0};
    for (size_t i = 0; i < n; ++i) {
        const double t = i / 44100.0;
        const double env = 0.6 + 0.4 * std::sin(two_pi * 0.5 * t);
        for (int c = 0; c < 2; ++c) {
            double v = 0;
            for (int k = 0; k < 6; ++k) v += 0.08 / (1 + k * 0.3) * std::sin(two_pi * chord[k] * t * (1 + 0.002 * c));
            const double f = 300 + 2500 * (1 + std::sin(two_pi * 0.2 * t));
            v += 0.05 * std::sin(two_pi * f * t);
            out[2 * i + c] = static_cast<float>(env * v);
        }
    }
    return out;
}

// Gated 2 kHz bursts every quarter second: attacks that call for short windows.
std::vector<float> bursts(double seconds) {
    const size_t n = static_cast<size_t>(seconds * 44100);
    std::vector<float> out(2 * n);
    for (size_t i = 0; i < n; ++i) {
        const size_t k = i % 11025;
        const double v = k < 3000 ? 0.7 * std::sin(6.283185307179586 * 2000.0 * i / 44100.0) : 0.0;
        out[2 * i] = static_cast<float>(v);
        out[2 * i + 1] = static_cast<float>(0.5 * v);
    }
    return out;
}

// Level of the mid signal (L + R) / 2 over frames [from, to): the stereo
// pre-processing of low rates narrows the image but keeps the mid.
double mid_rms_db(const std::vector<float>& x, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < to && 2 * i + 1 < x.size(); ++i) {
        const double m = 0.5 * (double(x[2 * i]) + x[2 * i + 1]);
        e += m * m;
    }
    return 10 * std::log10(e / double(std::max<size_t>(to - from, 1)) + 1e-30);
}

struct outcome {
    double kbps;           // over the whole stream
    long long bits;
    size_t frames;
    size_t largest_frame;
    double level_error_db;
};

// Encodes, checks the stream with ffmpeg and ffprobe, and measures it.
outcome check_stream(const aacenc_setup_ex& ex, const std::vector<float>& input, const std::string& label) {
    outcome o{};
    const auto s = encode(ex, input);
    EXPECT_EQ(s.open_result, 0) << label << ": " << s.open_error;
    if (s.open_result != 0) return o;
    EXPECT_EQ(s.config, (std::vector<uint8_t>{0x12, 0x10})) << label;
    size_t bytes = 0;
    for (const auto& f : s.frames) {
        o.largest_frame = std::max(o.largest_frame, f.size());
        bytes += f.size();
    }
    EXPECT_LE(o.largest_frame, 1536u) << label << ": a frame above 6144 bits per channel";
    o.kbps = bytes * 8.0 / (s.frames.size() * 1024.0 / 44100) / 1000.0;
    o.bits = static_cast<long long>(bytes) * 8;
    o.frames = s.frames.size();

    test_support::temp_dir dir;
    const std::string file = dir.file("out.aac");
    test_support::write_file(file, adts_wrap(s.frames, 4, 2));
    const auto dec = run({"ffmpeg", "-v", "error", "-err_detect", "explode", "-i", file, "-f", "f32le", "-ac", "2", "-"});
    EXPECT_EQ(dec.status, 0) << label;
    EXPECT_EQ(dec.err, "") << label;
    const auto probe = run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,profile,sample_rate,channels",
                            "-of", "default=nw=1", file});
    EXPECT_NE(probe.out.find("codec_name=aac"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("profile=LC"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("sample_rate=44100"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("channels=2"), std::string::npos) << probe.out;

    std::vector<uint8_t> raw(dec.out.begin(), dec.out.end());
    const auto out = test_support::f32le_to_floats(raw);
    // The decoded stream lags the input by exactly the combined delay.
    const size_t probe_len = std::min<size_t>(input.size(), 2 * 8192);
    const std::vector<float> head_in(input.begin(), input.begin() + probe_len);
    const std::vector<float> head_out(out.begin(), out.begin() + std::min(out.size(), probe_len + 2 * 2000));
    const long lag = test_support::best_lag(head_in, head_out, 2, 1800);
    // A steady tone correlates at many lags; the other signals find exactly one.
    if (label.find("tone") == std::string::npos) {
        EXPECT_EQ(lag, static_cast<long>(s.delay)) << label;
    }
    // Compare the level over the middle of the signal, away from the edges.
    const size_t from = 4410, to = input.size() / 2 - 4410;
    const size_t shift = s.delay;
    if (2 * (to + shift) <= out.size()) {
        o.level_error_db = mid_rms_db(out, from + shift, to + shift) - mid_rms_db(input, from, to);
    } else {
        ADD_FAILURE() << label << ": decoded stream too short";
    }
    return o;
}

class AacencFfmpeg : public ::testing::Test {
protected:
    void SetUp() override {
        VELA_REQUIRE_PROGRAM("ffmpeg");
        VELA_REQUIRE_PROGRAM("ffprobe");
    }
};

TEST_F(AacencFfmpeg, BitRateModes) {
    const auto music = tonal_mix(2.0);
    const auto tone = test_support::sine(44100, 2, 2.0, 997.0, 0.3);
    for (uint32_t kbps : {64u, 96u, 128u, 192u, 256u}) {
        for (uint32_t mode : {1u, 2u}) {
            for (const auto* sig : {&music, &tone}) {
                aacenc_setup s;
                aacenc_setup_get_defaults(&s);
                s.mode = mode;
                s.value.bitrate = kbps * 1000;
                const std::string label = std::to_string(kbps) + "k mode " + std::to_string(mode) +
                                          (sig == &music ? " music" : " tone");
                const auto o = check_stream(setup_ex(s, AACENC_AOT_LC), *sig, label);
                EXPECT_LE(std::fabs(o.level_error_db), 0.2) << label;
                const double frame_bits = kbps * 1000.0 * 1024 / 44100;
                if (mode == 2) {
                    // Constant rate: in total never fewer bits than the frames'
                    // share, and never more than that plus the reservoir, which
                    // starts full.
                    EXPECT_LE(o.bits, o.frames * frame_bits + (12288 - frame_bits) + 8) << label;
                    EXPECT_GE(o.bits, o.frames * frame_bits - 8 * o.frames) << label;
                } else {
                    // The bit-rate mode spends a large reservoir that starts 70 % full
                    // and never pads: an easy signal takes fewer bits, a short hard
                    // one somewhat more.
                    EXPECT_LE(o.kbps, 1.2 * kbps) << label;
                }
            }
        }
    }
}

TEST_F(AacencFfmpeg, StreamingRateOverALongStream) {
    // 20 s: the reservoir (under 0.1 s of bits) no longer shows in the rate.
    const auto music = tonal_mix(20.0);
    for (uint32_t kbps : {96u}) {
        aacenc_setup s;
        aacenc_setup_get_defaults(&s);
        aacenc_setup_set_bitrate_streaming(&s, kbps * 1000);
        const auto o = check_stream(setup_ex(s, AACENC_AOT_LC), music, std::to_string(kbps) + "k streaming, 20 s");
        EXPECT_NEAR(o.kbps, kbps, 0.01 * kbps);
    }
}

TEST_F(AacencFfmpeg, QualityModes) {
    const auto music = tonal_mix(2.0);
    const auto clicks = bursts(2.0);
    double last_kbps = 0;
    for (float q : {0.5f, 0.75f, 1.0f}) {
        for (const auto* sig : {&music, &clicks}) {
            aacenc_setup s;
            aacenc_setup_get_defaults(&s);
            aacenc_setup_set_quality(&s, q);
            const std::string label = "quality " + std::to_string(q) + (sig == &music ? " music" : " bursts");
            const auto o = check_stream(setup_ex(s, AACENC_AOT_AUTOMATIC), *sig, label);
            EXPECT_LE(std::fabs(o.level_error_db), 0.2) << label;
            if (sig == &music) {
                EXPECT_GE(o.kbps, last_kbps) << label << ": more quality, fewer bits";
                last_kbps = o.kbps;
            }
        }
    }
}

}  // namespace
