// The average rate of the bit-rate mode on programme-like material: whatever
// the reservoir starts with, or settles at, 20 s of a busy mix must land close
// to the rate asked for, and never noticeably above it. Streaming mode keeps
// its constant rate. A second pass after a quality-mode first pass aims at the
// quality's nominal rate and must keep to it the same way.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "aacenc_helpers.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"
#include "velacodec.h"

namespace {

constexpr double kSeconds = 20.0;

// Two mixes made by ffmpeg's generators, each a stereo bed of noise under
// tones and transients:
// "band": a stepping melody with vibrato, a kick drum every half second and
// noise hits between the kicks, over pink noise;
// "pad": a slowly beating chord with bell notes every 1.5 s over brown noise.
const std::map<std::string, std::vector<std::string>>& mixes() {
    static const std::map<std::string, std::vector<std::string>> m = {
        {"band",
         {"0.16*sin(2*PI*t*220*pow(2,floor(mod(2*t,8))/6))*(0.6+0.4*exp(-3*mod(t,0.5)))"
          "+0.07*sin(2*PI*t*(660+5*sin(2*PI*6*t)))"
          "+0.3*exp(-30*mod(t,0.5))*sin(2*PI*(55+200*exp(-40*mod(t,0.5)))*mod(t,0.5))"
          "+0.1*(random(0)-0.5)*exp(-50*mod(t+0.25,0.5))"
          "|0.14*sin(2*PI*t*221*pow(2,floor(mod(2*t+1,8))/6))*(0.6+0.4*exp(-3*mod(t,0.5)))"
          "+0.08*sin(2*PI*t*(550+4*sin(2*PI*5*t)))"
          "+0.3*exp(-30*mod(t,0.5))*sin(2*PI*(55+200*exp(-40*mod(t,0.5)))*mod(t,0.5))"
          "+0.1*(random(1)-0.5)*exp(-50*mod(t+0.125,0.25))",
          "pink:a=0.03:seed=3"}},
        {"pad",
         {"0.1*(sin(2*PI*t*196*(1+0.003*sin(2*PI*0.4*t)))+0.6*sin(4*PI*t*196)+0.4*sin(6*PI*t*196*1.001)"
          "+0.3*sin(2*PI*t*293.7)+0.2*sin(2*PI*t*392*(1+0.004*sin(2*PI*0.3*t))))*(0.7+0.3*sin(2*PI*0.1*t))"
          "+0.2*exp(-8*mod(t,1.5))*sin(2*PI*t*pow(2,floor(mod(t/1.5,5))/5)*523)"
          "|0.1*(sin(2*PI*t*196.5*(1+0.003*sin(2*PI*0.5*t)))+0.6*sin(4*PI*t*196.5)+0.4*sin(6*PI*t*196)"
          "+0.3*sin(2*PI*t*294)+0.2*sin(2*PI*t*392))*(0.7+0.3*cos(2*PI*0.1*t))"
          "+0.2*exp(-8*mod(t+0.7,1.5))*sin(2*PI*t*659)",
          "brown:a=0.05:seed=5"}},
    };
    return m;
}

// 44.1 kHz stereo, made once per mix for the whole run.
const std::vector<float>& mix(const std::string& name) {
    static std::map<std::string, std::vector<float>> made;
    auto it = made.find(name);
    if (it != made.end()) return it->second;
    const std::string& tones = mixes().at(name).at(0);
    const std::string& noise = mixes().at(name).at(1);
    test_support::temp_dir dir;
    const std::string wav = dir.file(name + ".wav");
    const std::string seconds = std::to_string(kSeconds);
    const auto r = test_support::run(std::vector<std::string>{
        "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         "aevalsrc='" + tones + "':s=44100:d=" + seconds, "-f", "lavfi", "-i",
         "anoisesrc=c=" + noise + ":r=44100:d=" + seconds, "-filter_complex",
         "[1]pan=stereo|c0=c0|c1=0.8*c0[n];[0][n]amix=inputs=2:normalize=0", "-ar", "44100", "-ac", "2", "-c:a",
         "pcm_s16le", wav});
    if (r.status != 0) throw std::runtime_error("ffmpeg: " + r.err);
    const auto pcm = test_support::read_wav(wav);
    if (pcm.rate != 44100 || pcm.channels != 2) throw std::runtime_error("unexpected mix format");
    return made[name] = pcm.samples;
}

struct rate_case {
    uint32_t bit_rate;
    uint32_t aot;
    bool streaming;
};

std::string describe(const rate_case& r) {
    const char* profile = r.aot == AACENC_AOT_LC ? "LC" : r.aot == AACENC_AOT_LC_SBR ? "HE" : "HEv2";
    return std::string(profile) + "_" + std::to_string(r.bit_rate / 1000) + "k" + (r.streaming ? "_streaming" : "");
}

// Payload kbit/s of the whole stream, over the duration its access units cover.
double average_rate(const rate_case& r, const std::vector<float>& pcm) {
    aacenc_setup s;
    aacenc_setup_get_defaults(&s);
    if (r.streaming)
        aacenc_setup_set_bitrate_streaming(&s, r.bit_rate);
    else
        aacenc_setup_set_bitrate(&s, r.bit_rate);
    const auto e = encode(setup_ex(s, r.aot), pcm, 44100);
    EXPECT_EQ(e.open_result, 0) << e.open_error;
    double bits = 0;
    for (const auto& f : e.frames) bits += 8.0 * f.size();
    return bits / (e.frames.size() * double(e.duration) / 44100);
}

class ProgrammeRate : public testing::TestWithParam<rate_case> {};

TEST_P(ProgrammeRate, LandsOnTheRate) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    const rate_case& r = GetParam();
    for (const auto& [name, recipe] : mixes()) {
        const double rate = average_rate(r, mix(name));
        const double error = rate / r.bit_rate - 1;
        if (r.streaming) {
            // Whole bytes per frame, a fill element at most a frame apart.
            EXPECT_NEAR(error, 0.0, 0.005) << name << ": " << rate;
        } else {
            EXPECT_GE(error, -0.03) << name << ": " << rate;
            EXPECT_LE(error, 0.02) << name << ": " << rate;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ProgrammeRate,
                         testing::Values(rate_case{64000, AACENC_AOT_LC, false}, rate_case{96000, AACENC_AOT_LC, false},
                                         rate_case{128000, AACENC_AOT_LC, false},
                                         rate_case{192000, AACENC_AOT_LC, false},
                                         rate_case{48000, AACENC_AOT_LC_SBR, false},
                                         rate_case{64000, AACENC_AOT_LC_SBR, false},
                                         rate_case{24000, AACENC_AOT_LC_SBR_PS, false},
                                         rate_case{32000, AACENC_AOT_LC_SBR_PS, false},
                                         rate_case{128000, AACENC_AOT_LC, true},
                                         rate_case{48000, AACENC_AOT_LC_SBR, true},
                                         rate_case{24000, AACENC_AOT_LC_SBR_PS, true}),
                         [](const testing::TestParamInfo<rate_case>& i) { return describe(i.param); });

// 2 s each of a tone, loud noise, a chord with a sweep, near-silence and
// clicks: passages that cost more bits than their demand says, and others
// that cost fewer.
std::vector<float> passages() {
    std::vector<float> x;
    for (const auto& part : {test_support::sine(44100, 2, 2.0, 440.0), test_support::noise(44100, 2, 2.0, 0.3, 4),
                             test_support::music_like(44100, 2, 2.0), test_support::noise(44100, 2, 2.0, 0.003, 5),
                             test_support::clicks(44100, 2, 2.0)})
        x.insert(x.end(), part.begin(), part.end());
    return x;
}

// Both passes, the samples in one call each; the second pass's frames.
std::vector<std::vector<uint8_t>> two_pass(float quality, const std::vector<float>& pcm, uint32_t* duration) {
    char err[64];
    aacenc_setup s;
    aacenc_setup_get_defaults(&s);
    aacenc_setup_set_quality(&s, quality);
    std::vector<std::vector<uint8_t>> frames;
    CAACEncoderFirstPass* fp = nullptr;
    if (aacenc_firstpass_open(&s, &fp, err) != 0) return frames;
    CAACEncoderFirstPassResult* result = nullptr;
    const bool fed = aacenc_firstpass_add_samples(fp, pcm.data(), static_cast<uint32_t>(pcm.size()), err) == 0 &&
                     aacenc_firstpass_finish(fp, &result, err) == 0;
    // One SBR encoder per process: the first pass goes before the second opens.
    aacenc_firstpass_close(fp);
    if (!fed) return frames;
    CAACEncoder* enc = nullptr;
    if (aacenc_secondpass_open(result, &enc, err) == 0) {
        *duration = aacenc_get_frame_duration(enc);
        if (aacenc_add_samples(enc, pcm.data(), static_cast<uint32_t>(pcm.size()), err) == 0 && drain(enc, frames) &&
            aacenc_on_eof(enc, err) == 0)
            drain(enc, frames);
        aacenc_close(enc);
    }
    aacenc_close(result);
    return frames;
}

// 440 Hz left and 660 Hz right: frames that hardly answer their budget.
std::vector<float> two_tones(double seconds) {
    const auto left = test_support::sine(44100, 1, seconds, 440.0);
    const auto right = test_support::sine(44100, 1, seconds, 660.0);
    std::vector<float> x(2 * left.size());
    for (size_t i = 0; i < left.size(); ++i) {
        x[2 * i] = left[i];
        x[2 * i + 1] = right[i];
    }
    return x;
}

TEST(TwoPassRate, SecondPassKeepsToTheNominalRate) {
    const auto mixed = passages();
    const auto tones = two_tones(10.0);
    const struct {
        const char* signal;
        const std::vector<float>& pcm;
        float quality;
        double nominal;
    } cases[] = {{"passages", mixed, 0.25f, 32000}, {"passages", mixed, 0.4f, 64000},
                 {"passages", mixed, 0.5f, 128000}, {"tones", tones, 0.25f, 32000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.signal << " at quality " << c.quality);
        uint32_t duration = 0;
        const auto frames = two_pass(c.quality, c.pcm, &duration);
        ASSERT_GT(frames.size(), 100u);
        double bits = 0;
        for (const auto& f : frames) bits += 8.0 * f.size();
        const double rate = bits / (frames.size() * double(duration) / 44100);
        EXPECT_LE(rate / c.nominal - 1, 0.04) << rate;
        EXPECT_GE(rate / c.nominal - 1, -0.06) << rate;
    }
}

}  // namespace
