// How the session's choice of tuning shows in the streams: the quality scale
// with the object type forced to LC, the stereo image at low LC rates and the
// average rate of the bit-rate mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "aacenc_helpers.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"
#include "velacodec.h"

namespace {

// max_sfb of the first channel of a long-window channel pair frame, or -1.
int long_max_sfb(const std::vector<uint8_t>& au) {
    if (au.size() < 3) return -1;
    uint32_t bits = (uint32_t(au[0]) << 16) | (uint32_t(au[1]) << 8) | au[2];
    // id_syn_ele(3) element_instance_tag(4) common_window(1) ics_reserved_bit(1)
    // window_sequence(2) window_shape(1) max_sfb(6)
    if ((bits >> 21) != 1) return -1;
    const uint32_t window_sequence = (bits >> 14) & 3;
    if (window_sequence == 2) return -1;
    return static_cast<int>((bits >> 7) & 63);
}

struct lc_quality_run {
    size_t bytes = 0;
    int widest_band = -1;
};

lc_quality_run encode_lc_quality(float q, const std::vector<float>& pcm) {
    aacenc_setup s;
    aacenc_setup_get_defaults(&s);
    aacenc_setup_set_quality(&s, q);
    const auto e = encode(setup_ex(s, AACENC_AOT_LC), pcm);
    EXPECT_EQ(e.open_result, 0) << e.open_error;
    EXPECT_EQ(e.config, (std::vector<uint8_t>{0x12, 0x10})) << q;
    lc_quality_run r;
    for (const auto& f : e.frames) {
        r.bytes += f.size();
        r.widest_band = std::max(r.widest_band, long_max_sfb(f));
    }
    return r;
}

TEST(AacencTuning, LcForcedQualityTunesAsLcAtEveryQuality) {
    // Below 0.45 the automatic choice is SBR; forced to LC, the quality still
    // tunes the LC core as at 0.45 and above: the full bandwidth, and bits that
    // only grow with the quality.
    const auto pcm = test_support::noise(44100, 2, 2.0, 0.25, 5);
    const auto top = encode_lc_quality(0.5f, pcm);
    ASSERT_GT(top.widest_band, 40);  // beyond 17 kHz
    size_t previous = 0;
    for (float q : {0.1f, 0.2f, 0.25f, 0.29f, 0.3f, 0.35f, 0.4f, 0.44f, 0.45f, 0.5f}) {
        const auto r = encode_lc_quality(q, pcm);
        EXPECT_EQ(r.widest_band, top.widest_band) << q;
        EXPECT_GE(r.bytes, previous) << q;
        previous = r.bytes;
    }
}

// Least-squares weights (wl, wr) of decoded = wl x left + wr x right, over the
// frames from `from` on, for one output channel.
std::pair<double, double> mix_weights(const std::vector<float>& in, const std::vector<float>& out, size_t delay,
                                      int channel, size_t from) {
    double ll = 0, rr = 0, lr = 0, ol = 0, orr = 0;
    for (size_t i = from; 2 * (i + delay) + 1 < out.size() && 2 * i + 1 < in.size(); ++i) {
        const double l = in[2 * i], r = in[2 * i + 1], o = out[2 * (i + delay) + channel];
        ll += l * l;
        rr += r * r;
        lr += l * r;
        ol += o * l;
        orr += o * r;
    }
    const double det = ll * rr - lr * lr;
    return {(ol * rr - orr * lr) / det, (orr * ll - ol * lr) / det};
}

TEST(AacencTuning, WideStereoNarrowedOnlyAtTheLowLcRates) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    // Unrelated left and right channels: the stereo pre-processing of the LC
    // rows up to 72 kbit/s mixes them towards each other when they are
    // expensive; from 72 kbit/s on the rows leave the image alone.
    const auto pcm = test_support::noise(44100, 2, 4.0, 0.25, 21);
    struct row {
        uint32_t bit_rate;
        bool narrowed;
    };
    for (row r : {row{56000, true}, row{64000, true}, row{80000, false}, row{128000, false}}) {
        aacenc_setup s;
        aacenc_setup_get_defaults(&s);
        aacenc_setup_set_bitrate(&s, r.bit_rate);
        const auto e = encode(setup_ex(s, AACENC_AOT_LC), pcm);
        ASSERT_EQ(e.open_result, 0) << e.open_error;
        test_support::temp_dir dir;
        const std::string file = dir.file("wide.aac");
        test_support::write_file(file, adts_wrap(e.frames, 4, 2));
        const auto dec = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "f32le", "-"});
        ASSERT_EQ(dec.status, 0) << dec.err;
        const auto out = test_support::f32le_to_floats(std::vector<uint8_t>(dec.out.begin(), dec.out.end()));
        for (int c = 0; c < 2; ++c) {
            const auto [wl, wr] = mix_weights(pcm, out, e.delay, c, 44100);
            const double direct = c == 0 ? wl : wr, crosstalk = c == 0 ? wr : wl;
            // The band limit of each rate takes some of the noise's energy.
            EXPECT_GT(direct, 0.2) << r.bit_rate << " channel " << c;
            if (r.narrowed) {
                EXPECT_GT(crosstalk / direct, 0.05) << r.bit_rate << " channel " << c;
            } else {
                EXPECT_LT(std::fabs(crosstalk / direct), 0.03) << r.bit_rate << " channel " << c;
            }
        }
    }
}

// A steady harmonic tone: 220 Hz with twelve decaying partials, slightly
// detuned between the channels. Cheap per frame, so a loose rate control
// hoards and spends freely.
std::vector<float> harmonic_tone(double seconds) {
    const size_t n = static_cast<size_t>(seconds * 44100);
    std::vector<float> out(2 * n);
    for (size_t i = 0; i < n; ++i) {
        const double t = i / 44100.0;
        for (int c = 0; c < 2; ++c) {
            double v = 0;
            for (int k = 1; k <= 12; ++k) v += 0.25 / k * std::sin(6.283185307179586 * 220.0 * k * (1 + 0.001 * c) * t);
            out[2 * i + c] = static_cast<float>(v);
        }
    }
    return out;
}

struct rate_case {
    const char* what;
    uint32_t bit_rate;
    uint32_t aot;
    int signal;  // 0 music-like, 1 harmonic tone, 2 clicks
};

class BitRateMode : public testing::TestWithParam<rate_case> {};

// Over half a minute the access units average at most 3% above the rate asked
// for, whatever the reservoir of the tuning holds.
TEST_P(BitRateMode, AverageStaysWithinThreePercentOfTheRate) {
    const rate_case& r = GetParam();
    constexpr double seconds = 30.0;
    const auto pcm = r.signal == 0   ? test_support::music_like(44100, 2, seconds, 3)
                     : r.signal == 1 ? harmonic_tone(seconds)
                                     : test_support::clicks(44100, 2, seconds, 0.09);
    aacenc_setup s;
    aacenc_setup_get_defaults(&s);
    aacenc_setup_set_bitrate(&s, r.bit_rate);
    const auto e = encode(setup_ex(s, r.aot), pcm, 44100);
    ASSERT_EQ(e.open_result, 0) << e.open_error;
    double bits = 0;
    for (const auto& f : e.frames) bits += 8.0 * f.size();
    const double duration = e.frames.size() * double(e.duration) / 44100;
    const double rate = bits / duration;
    EXPECT_LE(rate, 1.03 * r.bit_rate) << r.what;
}

std::vector<rate_case> rate_cases() {
    std::vector<rate_case> c = {
        {"LC 64 kbit/s, music", 64000, AACENC_AOT_LC, 0},
        {"LC 128 kbit/s, music", 128000, AACENC_AOT_LC, 0},
        {"LC 128 kbit/s, clicks", 128000, AACENC_AOT_LC, 2},
    };
    for (int signal : {0, 1, 2}) {
        c.push_back({"HE v2 24 kbit/s", 24000, AACENC_AOT_LC_SBR_PS, signal});
        c.push_back({"HE 48 kbit/s", 48000, AACENC_AOT_LC_SBR, signal});
    }
    c.push_back({"HE v2 32 kbit/s, tone", 32000, AACENC_AOT_LC_SBR_PS, 1});
    c.push_back({"HE 64 kbit/s, music", 64000, AACENC_AOT_LC_SBR, 0});
    return c;
}

INSTANTIATE_TEST_SUITE_P(Rates, BitRateMode, testing::ValuesIn(rate_cases()));

}  // namespace
