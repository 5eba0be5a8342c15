// Intensity stereo and noise substitution, which no tuning the codec library
// ships switches on, driven through the core with the tuning edited: the model
// must choose them where they fit, and the streams must decode (by ffmpeg and
// by our decoder) to what was coded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "aac_core.h"
#include "adts_stream.h"
#include "core_instance.h"
#include "test_support/compare.h"
#include "test_support/process.h"
#include "test_support/spectrum.h"
#include "test_support/wav.h"

namespace {

constexpr int kRate = 44100;
constexpr int kFrames = 60;

// Uniform noise from a fixed generator, at the 16-bit scale the core takes.
struct noise_source {
    uint32_t state;
    float next(float amplitude) {
        state = state * 1664525u + 1013904223u;
        return amplitude * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
    }
};

// Interleaved stereo of the frames encoded plus the look-ahead the core
// reads, one call per sample with its time in seconds.
std::vector<float> stereo(const std::function<void(double, float&, float&)>& sample) {
    const size_t n = size_t(kFrames + 2) * 1024;
    std::vector<float> x(2 * n);
    for (size_t i = 0; i < n; ++i) sample(double(i) / kRate, x[2 * i], x[2 * i + 1]);
    return x;
}

struct run {
    std::vector<uint8_t> adts;
    // over the long frames from the third on: the bands the model coded by
    // intensity (second channel) and by noise (either channel)
    int intensity_bands = 0, intensity_below_start = 0;
    int noise_bands = 0, noise_below_start = 0;
    int frames_with_intensity = 0, frames_with_noise = 0;
};

// Encodes interleaved stereo (with the look-ahead the core reads) through the
// core with intensity and noise substitution as asked.
run encode(const std::vector<float>& x, int bit_rate, int intensity, int pns) {
    run r;
    aac_core_config c;
    aac_core_config_init(&c);
    c.sample_rate = kRate;
    c.profile = 2;
    c.input_channels = c.output_channels = 2;
    c.bit_rate = bit_rate;
    aac_core_tuning t;
    aac_core_select_tuning(2, kRate, bit_rate, 2, &t);
    c.bandwidth = t.bandwidth;
    t.intensity = intensity;
    t.pns = pns;
    aac_core_instance* core = nullptr;
    EXPECT_EQ(aac_core_open(&core, c, &t, nullptr, 0, 0), 0);
    if (!core) return r;
    const aac_core_psy_config& long_cfg = core->psy.long_config;
    for (int f = 0; f < kFrames; ++f) {
        uint8_t out[aac_core_max_frame_bytes];
        int bytes = 0, payload = 0;
        EXPECT_EQ(aac_core_encode_frame(core, x.data() + 2048 * f, 2, nullptr, &payload, out, &bytes), 0);
        append_adts(r.adts, out, bytes, 2);
        const aac_core_psy_output* ch = core->psy_out.channel;
        if (f < 2 || ch[0].window_sequence == 2 || ch[1].window_sequence == 2) continue;
        int is = 0, ns = 0;
        for (int b = 0; b < ch[1].max_band; ++b) {
            if (ch[1].intensity_flags[b]) {
                ++is;
                if (b < long_cfg.intensity_start_band) ++r.intensity_below_start;
            }
        }
        for (int c = 0; c < 2; ++c)
            for (int b = 0; b < ch[c].max_band; ++b) {
                if (ch[c].noise_flags[b]) {
                    ++ns;
                    if (b < long_cfg.pns_start_band) ++r.noise_below_start;
                }
            }
        r.intensity_bands += is;
        r.noise_bands += ns;
        r.frames_with_intensity += is > 0;
        r.frames_with_noise += ns > 0;
    }
    aac_core_close(core);
    return r;
}

// Spectra of 2048-sample Hann-windowed blocks of one channel.
std::vector<std::vector<std::complex<double>>> spectra(const std::vector<float>& x, int ch, long skip) {
    constexpr int N = 2048;
    std::vector<std::vector<std::complex<double>>> out;
    for (long start = skip; start + N <= static_cast<long>(x.size() / 2); start += N) {
        std::vector<std::complex<double>> a(N);
        for (int i = 0; i < N; ++i)
            a[i] = (0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / N)) * x[(size_t(start) + i) * 2 + ch];
        test_support::fft(a);
        a.resize(N / 2);
        out.push_back(a);
    }
    return out;
}

// Right over left in [lo, hi) Hz: the real part of the cross spectrum over the
// left energy, which is the signed gain when right is a scaled copy of left.
double right_over_left(const std::vector<float>& x, double lo, double hi, long skip) {
    const auto l = spectra(x, 0, skip), r = spectra(x, 1, skip);
    double cross = 0, left = 0;
    for (size_t b = 0; b < l.size(); ++b)
        for (int k = int(lo * 2048 / kRate); k < int(hi * 2048 / kRate); ++k) {
            cross += (r[b][k] * std::conj(l[b][k])).real();
            left += std::norm(l[b][k]);
        }
    return cross / left;
}

// Mean energy per block in dB of [lo, hi) Hz of one channel.
double band_db(const std::vector<float>& x, int ch, double lo, double hi, long skip) {
    double e = 1e-30;
    const auto blocks = spectra(x, ch, skip);
    for (const auto& s : blocks)
        for (int k = int(lo * 2048 / kRate); k < int(hi * 2048 / kRate); ++k) e += std::norm(s[k]);
    return 10 * std::log10(e / double(std::max<size_t>(blocks.size(), 1)));
}

std::vector<float> decode_with_ffmpeg(const std::vector<uint8_t>& adts, const std::string& name) {
    test_support::temp_dir dir;
    const std::string path = dir.file(name + ".aac");
    test_support::write_file(path, adts);
    return test_support::ffmpeg_decode_f32(path).samples;
}

// The input at full scale 1.0, as the decoders give it back.
std::vector<float> unit_scale(const std::vector<float>& x) {
    std::vector<float> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) y[i] = x[i] / 32768.0f;
    return y;
}

TEST(CoreIntensityStereo, ScaledCopiesAreCodedAsIntensityWithTheirGainAndSign) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    for (double gain : {0.5, -0.5, 1.0, 0.25}) {
        SCOPED_TRACE(testing::Message() << "right = " << gain << " x left");
        // Broadband noise with a tone; the right channel a scaled copy.
        noise_source g{7};
        const auto x = stereo([&](double t, float& l, float& r) {
            l = g.next(4000.0f) + float(3000.0 * std::sin(2 * M_PI * 440.0 * t));
            r = float(gain * l);
        });
        const run with = encode(x, 128000, 1, 0);
        const run without = encode(x, 128000, 0, 0);
        EXPECT_EQ(without.intensity_bands, 0);
        // Every long frame codes some of the bands from the start band on in
        // intensity, none below it.
        EXPECT_GE(with.frames_with_intensity, kFrames - 4);
        EXPECT_EQ(with.intensity_below_start, 0);
        const auto ref = decode_with_ffmpeg(with.adts, "intensity");
        const auto ours = decode_with_aacdlib(with.adts).samples;
        ASSERT_GT(ref.size(), size_t(40 * 2048));
        // Both decoders agree sample by sample (ours drops the first frame)...
        const long lag = test_support::best_lag(ref, ours, 2, 2048);
        EXPECT_EQ(lag, -1024);
        EXPECT_GT(test_support::compare(ref, ours, 2, lag, 4096).snr_db, 50.0);
        // ...and the intensity range (above 10 kHz here) carries the gain and
        // the sign of the copy, within the 1.5 dB steps of the positions.
        const double measured = right_over_left(ref, 10000, 15000, 4096);
        EXPECT_NEAR(20 * std::log10(std::fabs(measured / gain)), 0.0, 0.8) << measured;
        EXPECT_GT(measured * gain, 0.0) << measured;
        // The low range is coded as it was given.
        EXPECT_NEAR(right_over_left(ref, 200, 5000, 4096), gain, 0.05 * std::fabs(gain));
    }
}

TEST(CoreNoiseSubstitution, NoiseAboveTheStartIsSubstitutedAtItsLevel) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    // Two loud tones over quiet noise, independent in the two channels (no
    // stereo tool applies) and 6 dB apart.
    noise_source g{11}, h{23};
    const auto x = stereo([&](double t, float& l, float& r) {
        const float tones = float(8000.0 * std::sin(2 * M_PI * 700.0 * t) + 4000.0 * std::sin(2 * M_PI * 1900.0 * t));
        l = tones + g.next(100.0f);
        r = tones + h.next(50.0f);
    });
    const run with = encode(x, 128000, 0, 1);
    const run without = encode(x, 128000, 0, 0);
    EXPECT_EQ(without.noise_bands, 0);
    // Every long frame substitutes some bands, none below the start band;
    // with the thresholds of hearing rising, those are the ones above 15 kHz.
    EXPECT_GE(with.frames_with_noise, kFrames - 4);
    EXPECT_EQ(with.noise_below_start, 0);
    const auto ref = decode_with_ffmpeg(with.adts, "pns");
    const auto ours = decode_with_aacdlib(with.adts).samples;
    const auto input = unit_scale(x);
    // The substituted range (15.9-16.5 kHz, below the band limit) comes back
    // at the level of the input's noise in both decoders, in each channel (a
    // noise energy 3 dB too high falls outside).
    for (int ch = 0; ch < 2; ++ch) {
        const double want = band_db(input, ch, 15900, 16500, 0);
        EXPECT_NEAR(band_db(ref, ch, 15900, 16500, 2048), want, 1.0) << "ffmpeg, channel " << ch;
        EXPECT_NEAR(band_db(ours, ch, 15900, 16500, 2048), want, 1.0) << "ours, channel " << ch;
    }
}

}  // namespace
