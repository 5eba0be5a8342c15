// The sample-rate converter against the exact band-limited signal (a sum of
// sines evaluated at the output instants) and against sox.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "resampler.h"
#include "test_support/compare.h"
#include "test_support/process.h"
#include "test_support/wav.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Tone {
    double hz;
    double amplitude;
};

struct RateCase {
    int in_rate;
    int out_rate;
    int channels;
    int block;        // input values per call, over all channels
    double pass_hz;   // a frequency inside the pass band
    double stop_hz;   // a frequency in the stop band (0: none below the input's Nyquist)
};

// Sample n (at the input rate) of channel c of the test signal.
double signal_at(const std::vector<Tone>& tones, double rate, double n, int c) {
    double v = 0;
    for (const Tone& t : tones) v += t.amplitude * std::sin(2 * kPi * t.hz * n / rate + 0.7 * c + 0.3);
    return v;
}

// Runs the converter over `calls` blocks of the signal; returns interleaved output.
std::vector<float> convert(const RateCase& rc, const std::vector<Tone>& tones, int calls, int* block_out = nullptr) {
    int block = 0;
    StreamResampler* r = resamplerCreate(static_cast<float>(rc.out_rate) / static_cast<float>(rc.in_rate),
                                         rc.channels, -1, -1.0f, &block);
    EXPECT_NE(r, nullptr);
    if (!r) return {};
    if (block_out) *block_out = block;
    std::vector<float> out;
    std::vector<int16_t> in(static_cast<size_t>(block));
    const int frames = block / rc.channels;
    for (int call = 0; call < calls; ++call) {
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < rc.channels; ++c)
                in[static_cast<size_t>(i * rc.channels + c)] = static_cast<int16_t>(
                    std::lround(signal_at(tones, rc.in_rate, static_cast<double>(call) * frames + i, c)));
        float* o = nullptr;
        const int32_t n = resamplerProcess(r, in.data(), &o);
        EXPECT_EQ(n % rc.channels, 0);
        EXPECT_LE(n, resamplerOutputCapacity(r));
        out.insert(out.end(), o, o + n);
    }
    resamplerFree(r);
    return out;
}

// Largest error against the exact signal at the output instants, relative to
// the signal's peak, skipping the start-up from silence and the end.
double worst_error(const RateCase& rc, const std::vector<Tone>& tones, const std::vector<float>& out,
                   double peak) {
    const double step = static_cast<double>(rc.in_rate) / rc.out_rate;
    const size_t frames = out.size() / rc.channels;
    double worst = 0;
    for (size_t k = 600; k + 600 < frames; ++k)
        for (int c = 0; c < rc.channels; ++c) {
            const double want = signal_at(tones, rc.in_rate, k * step, c);
            worst = std::fmax(worst, std::fabs(out[k * rc.channels + c] - want));
        }
    return worst / peak;
}

double rms(const std::vector<float>& v, size_t skip) {
    double e = 0;
    size_t n = 0;
    for (size_t i = skip; i + skip < v.size(); ++i, ++n) e += static_cast<double>(v[i]) * v[i];
    return n ? std::sqrt(e / n) : 0;
}

const RateCase kCases[] = {
    {44100, 48000, 2, 3594, 19000, 0},
    {48000, 32000, 2, 3594, 13500, 17000},
    {96000, 44100, 2, 7188, 19000, 23500},
    {22050, 48000, 1, 3594, 9500, 0},
    {48000, 44100, 1, 3594, 19000, 22800},
    {44100, 22050, 1, 7188, 9500, 11600},
};

}  // namespace

class ResamplerRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(ResamplerRates, BlockSizeAndOutputCount) {
    const RateCase rc = GetParam();
    int block = 0;
    const int calls = 40;
    const std::vector<float> out = convert(rc, {{1000, 8000}}, calls, &block);
    EXPECT_EQ(block, rc.block);
    // The first output instant is the first input sample; the last A = 251
    // samples of the stage (at the input rate, or twice it) wait for the next
    // block's look-ahead.
    const double stage = block == 7188 ? 1.0 : 2.0;
    const double inputs = static_cast<double>(calls) * block / rc.channels;
    const double expected = std::ceil((inputs - 251.0 / stage) * rc.out_rate / rc.in_rate);
    EXPECT_NEAR(static_cast<double>(out.size() / rc.channels), expected, 1.0);
}

TEST_P(ResamplerRates, PassBandMatchesTheExactSignal) {
    const RateCase rc = GetParam();
    const std::vector<Tone> tones = {{440, 6000}, {3000, 5000}, {rc.pass_hz, 6000}};
    const std::vector<float> out = convert(rc, tones, 12);
    // Every error below -50 dB of the peak: ripple within 0.03 dB.
    EXPECT_LT(worst_error(rc, tones, out, 17000.0), 2.5e-3);
}

TEST_P(ResamplerRates, StopBandIsAttenuated) {
    const RateCase rc = GetParam();
    if (rc.stop_hz == 0) GTEST_SKIP() << "up-conversion: no stop band below the input's Nyquist frequency";
    const std::vector<float> out = convert(rc, {{rc.stop_hz, 20000}}, 12);
    const double input_rms = 20000 / std::sqrt(2.0);
    EXPECT_LT(20 * std::log10(rms(out, 4000) / input_rms), -80.0);
}

TEST_P(ResamplerRates, ConstantInputKeepsItsLevel) {
    const RateCase rc = GetParam();
    int block = 0;
    StreamResampler* r = resamplerCreate(static_cast<float>(rc.out_rate) / rc.in_rate, rc.channels, -1, -1.0f, &block);
    ASSERT_NE(r, nullptr);
    std::vector<int16_t> in(static_cast<size_t>(block), 1000);
    float* o = nullptr;
    resamplerProcess(r, in.data(), &o);  // start-up from silence
    for (int call = 0; call < 3; ++call) {
        const int32_t n = resamplerProcess(r, in.data(), &o);
        for (int32_t i = 0; i < n; ++i) ASSERT_NEAR(o[i], 1000.0f, 0.05f) << i;
    }
    resamplerFree(r);
}

TEST_P(ResamplerRates, AgreesWithSox) {
    VELA_REQUIRE_PROGRAM("sox");
    const RateCase rc = GetParam();
    const std::vector<Tone> tones = {{220, 5000}, {1500, 4000}, {0.8 * rc.pass_hz, 4000}};
    int block = 0;
    const int calls = 10;
    const std::vector<float> ours = convert(rc, tones, calls, &block);
    test_support::pcm input;
    input.rate = static_cast<unsigned>(rc.in_rate);
    input.channels = static_cast<unsigned>(rc.channels);
    const int frames = calls * block / rc.channels;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < rc.channels; ++c)
            input.samples.push_back(static_cast<float>(std::lround(signal_at(tones, rc.in_rate, i, c)) / 32768.0));
    test_support::temp_dir dir;
    test_support::write_wav(dir.file("in.wav"), input, 16);
    const test_support::run_result r = test_support::run(
        {"sox", "-D", dir.file("in.wav"), "-e", "floating-point", "-b", "32", dir.file("out.wav"), "rate", "-v",
         std::to_string(rc.out_rate)});
    ASSERT_EQ(r.status, 0) << r.err;
    const test_support::pcm sox = test_support::read_wav(dir.file("out.wav"));
    std::vector<float> scaled(ours.size());
    for (size_t i = 0; i < ours.size(); ++i) scaled[i] = ours[i] / 32768.0f;
    // Both are linear-phase without delay: the streams line up at lag 0.
    EXPECT_EQ(test_support::best_lag(sox.samples, scaled, input.channels, 8), 0);
    const test_support::comparison c = test_support::compare(sox.samples, scaled, input.channels, 0, 2000);
    EXPECT_GT(c.snr_db, 60.0);
    EXPECT_NEAR(static_cast<double>(sox.frames()), static_cast<double>(frames) * rc.out_rate / rc.in_rate, 2.0);
}

// A direct windowed-sinc reference: every output instant convolved with a long
// Kaiser-windowed sinc at 0.97 of the lower Nyquist frequency. In-band tones
// pass both, a stop-band tone is removed by both.
TEST_P(ResamplerRates, MatchesADirectWindowedSincReference) {
    const RateCase rc = GetParam();
    std::vector<Tone> tones = {{440, 6000}, {0.9 * rc.pass_hz, 5000}};
    if (rc.stop_hz) tones.push_back({rc.stop_hz, 6000});
    const std::vector<float> out = convert(rc, tones, 6);
    const double fc = 0.97 * std::min(rc.in_rate, rc.out_rate) / 2.0 / rc.in_rate;  // cycles per input sample
    const double step = static_cast<double>(rc.in_rate) / rc.out_rate;
    const int half = 400;
    auto bessel = [](double y) {
        double sum = 1, term = 1;
        for (int k = 1; k < 200 && term > 1e-20 * sum; ++k) {
            term *= (y / 2 / k) * (y / 2 / k);
            sum += term;
        }
        return sum;
    };
    const double beta = 14.0, norm = bessel(beta);
    double error = 0, signal = 0;
    const size_t frames = out.size() / rc.channels;
    for (size_t k = 1000; k + 1000 < frames; k += 29) {
        const double t = k * step;
        for (int c = 0; c < rc.channels; ++c) {
            double ref = 0;
            for (long n = static_cast<long>(t) - half; n <= static_cast<long>(t) + half; ++n) {
                const double d = t - n;
                const double q = d / (half + 1);
                const double w = bessel(beta * std::sqrt(std::max(0.0, 1 - q * q))) / norm;
                const double x = std::lround(signal_at(tones, rc.in_rate, static_cast<double>(n), c));
                ref += x * w * (d == 0 ? 2 * fc : std::sin(2 * kPi * fc * d) / (kPi * d));
            }
            const double e = out[k * rc.channels + c] - ref;
            error += e * e;
            signal += ref * ref;
        }
    }
    EXPECT_GT(10 * std::log10(signal / error), 60.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerRates, ::testing::ValuesIn(kCases));

TEST(Resampler, RefusesWhatItCannotServe) {
    int block = 0;
    EXPECT_EQ(resamplerCreate(1.5f, 3, -1, -1.0f, &block), nullptr);
    EXPECT_EQ(resamplerCreate(1.5f, 0, -1, -1.0f, &block), nullptr);
    EXPECT_EQ(resamplerCreate(0.01f, 1, -1, -1.0f, &block), nullptr);  // no pass band left
    EXPECT_EQ(resamplerCreate(-1.0f, 1, -1, -1.0f, &block), nullptr);
    EXPECT_EQ(resamplerCreate(NAN, 1, -1, -1.0f, &block), nullptr);
}
