// Sharp transients through the psychoacoustic model and the whole encoder:
// attacks out of digital silence, clicks, square waves and steps must leave
// every hand-over value finite and be coded at their level, not as silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "aacenc_helpers.h"
#include "psy_config.h"
#include "psy_kernel.h"
#include "test_support/process.h"
#include "test_support/wav.h"

namespace {

constexpr unsigned kRate = 44100;

// Interleaved stereo, full scale 1.0.
using signal_fn = std::vector<float> (*)(double seconds);

// Digital silence, then a 1 kHz sine at 0.8 starting at its peak and decaying
// with a 30 ms time constant, every 250 ms.
std::vector<float> decaying_bursts(double seconds) {
    // A period is 11025 samples: 5512 of silence, then about 125 ms of burst. By its end the
    // envelope has fallen to 0.8 * exp(-4.17), about 0.012, so the return to silence is small
    // beside the attack.
    const size_t n = static_cast<size_t>(seconds * kRate), period = kRate / 4;
    std::vector<float> out(2 * n, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        const size_t k = i % period;
        if (k < period / 2) continue;
        const double t = double(k - period / 2) / kRate;
        // The cosine is 1 at t = 0, so the signal jumps from zero to 0.8 within one sample; a sine
        // would start smoothly.
        const double v = 0.8 * std::exp(-t / 0.03) * std::cos(6.283185307179586 * 1000.0 * t);
        out[2 * i] = out[2 * i + 1] = static_cast<float>(v);
    }
    return out;
}

// One full-scale sample after digital silence, every 200 ms.
std::vector<float> single_clicks(double seconds) {
    const size_t n = static_cast<size_t>(seconds * kRate);
    std::vector<float> out(2 * n, 0.0f);
    // The first click lands on sample 4410, so 100 ms of silence precede it, and later ones follow
    // 8820 samples apart.
    for (size_t i = 8820 / 2; i < n; i += 8820) out[2 * i] = out[2 * i + 1] = 0.99f;
    return out;
}

// A 441 Hz full-scale square wave after a stretch of silence.
std::vector<float> square_wave(double seconds) {
    const size_t n = static_cast<size_t>(seconds * kRate);
    std::vector<float> out(2 * n, 0.0f);
    // The sign flips every 50 samples, a period of 100 and so 441 Hz. 3000 is a multiple of 50, so
    // the wave starts with a complete half-period.
    for (size_t i = 3000; i < n; ++i) out[2 * i] = out[2 * i + 1] = (i / 50) % 2 ? 0.99f : -0.99f;
    return out;
}

// Silence, then a step to a constant level, back to zero, and again.
std::vector<float> dc_steps(double seconds) {
    const size_t n = static_cast<size_t>(seconds * kRate);
    std::vector<float> out(2 * n, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        const float v = (i / 11025) % 2 ? 0.6f : 0.0f;
        out[2 * i] = v;
        // The right channel is the negated left, so the mid signal is zero and all energy lies in
        // the side signal.
        out[2 * i + 1] = -v;
    }
    return out;
}

struct named_signal {
    const char* name;
    signal_fn make;
};
const named_signal kSignals[] = {
    {"decaying bursts", decaying_bursts},
    {"single clicks", single_clicks},
    {"square wave", square_wave},
    {"DC steps", dc_steps},
};

// Owns the psychoacoustic state for one stereo run. The kernel is created on the buffers first and
// initialised with the selected tuning afterwards. The destructor body runs before the members are
// released, so the kernel and its buffers still exist during the delete call.
struct model {
    std::unique_ptr<aac_core_psy_kernel> kernel = std::make_unique<aac_core_psy_kernel>();
    std::unique_ptr<aac_core_psy_buffers[]> buffers = std::make_unique<aac_core_psy_buffers[]>(2);
    std::unique_ptr<aac_core_psy_out_block> out = std::make_unique<aac_core_psy_out_block>();
    std::vector<float> scratch = std::vector<float>(1024);
    explicit model(int bit_rate) {
        aac_core_tuning tuning{};
        aac_core_select_tuning(2, kRate, bit_rate, 2, &tuning);
        // Fatal assertions cannot be used in a constructor, so a failed set-up is recorded but the
        // test carries on.
        EXPECT_EQ(aac_core_psy_new(kernel.get(), 2, buffers.get()), 0);
        aac_core_psy_output_clear(out.get());
        EXPECT_EQ(aac_core_psy_init(kernel.get(), 2, kRate, bit_rate, 2, 3, 16000, &tuning), 0);
    }
    ~model() { aac_core_psy_delete(kernel.get(), 2); }
};

bool finite(const float* v, int n) {
    return std::all_of(v, v + n, [](float x) { return std::isfinite(x); });
}

TEST(Transients, PsyHandOverStaysFinite) {
    for (const auto& s : kSignals) {
        for (int bit_rate : {64000, 128000, 256000}) {
            SCOPED_TRACE(testing::Message() << s.name << " at " << bit_rate);
            // The kernel is passed again for each frame, so every signal and bit rate gets a new
            // one, keeping earlier input out of the run.
            model m(bit_rate);
            auto x = s.make(1.0);
            for (auto& v : x) v *= 32768.0f;
            // One second holds 43 whole frames of 1024 samples; one is left off, which gives 42.
            const int frames = static_cast<int>(x.size() / 2 / 1024) - 1;
            x.resize(x.size() + 32, 0.0f);
            // These are the channels' start positions in the interleaved input; with a stride of
            // 2, left begins at 0 and right at 1.
            const int32_t offsets[2] = {0, 1};
            for (int f = 0; f < frames; ++f) {
                aac_core_psy_main(m.kernel.get(), kRate, 2, 2, offsets, &x[static_cast<size_t>(f) * 2048],
                                  m.out.get(), m.scratch.data());
                for (int c = 0; c < 2; ++c) {
                    const auto& o = m.out->channel[c];
                    SCOPED_TRACE(testing::Message() << "frame " << f << " channel " << c);
                    ASSERT_TRUE(finite(o.spectrum, 1024));
                    // Band arrays are checked only up to band_count, the part that is in use for
                    // this frame.
                    ASSERT_TRUE(finite(o.energies, o.band_count));
                    ASSERT_TRUE(finite(o.spread_energies, o.band_count));
                    ASSERT_TRUE(finite(o.thresholds, o.band_count));
                    ASSERT_TRUE(finite(o.min_snr, o.band_count));
                    ASSERT_TRUE(finite(o.saved_thresholds, o.band_count));
                    ASSERT_TRUE(std::isfinite(o.total_energy));
                    ASSERT_TRUE(std::isfinite(o.ms_total_energy));
                }
                ASSERT_TRUE(std::isfinite(m.out->ms.stereo_weight));
            }
        }
    }
}

// Level of frames [from, to) below 10 kHz (a windowed-sinc low-pass), inside
// every coded bandwidth: clicks and square waves reach far above it.
double rms_db(const std::vector<float>& x, size_t from, size_t to) {
    // The filter has 97 taps, symmetric about the centre, so it adds no delay and both signals are
    // measured over the same samples.
    constexpr int half = 48;
    double h[2 * half + 1];
    for (int k = -half; k <= half; ++k) {
        const double w = 0.5 + 0.5 * std::cos(3.141592653589793 * k / (half + 1));
        const double a = 2.0 * 10000.0 / kRate;
        // At k = 0 the sinc would be 0 / 0, so its limit a, about 0.4535, is used instead.
        h[k + half] = w * (k == 0 ? a : std::sin(3.141592653589793 * a * k) / (3.141592653589793 * k));
    }
    const size_t frames = x.size() / 2;
    double e = 0;
    for (size_t i = from; i < to && i < frames; ++i)
        for (int c = 0; c < 2; ++c) {
            double y = 0;
            for (int k = -half; k <= half; ++k) {
                const long j = static_cast<long>(i) + k;
                // Samples beyond either end of the signal count as zero, while neighbours just
                // outside the measured range still contribute.
                if (j >= 0 && static_cast<size_t>(j) < frames) y += h[k + half] * x[2 * static_cast<size_t>(j) + c];
            }
            e += y * y;
        }
    // The small constant makes complete silence read as -300 dB instead of minus infinity, and the
    // maximum prevents a division by zero when the range is empty.
    return 10 * std::log10(e / double(2 * std::max<size_t>(to - from, 1)) + 1e-30);
}

TEST(Transients, EncodedAtTheirLevel) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    for (const auto& s : kSignals) {
        for (int mode : {0, 1}) {
            const std::string label = std::string(s.name) + (mode ? " at 128 kbit/s" : " at quality 0.5");
            aacenc_setup setup;
            aacenc_setup_get_defaults(&setup);
            if (mode) aacenc_setup_set_bitrate(&setup, 128000);
            const auto input = s.make(2.0);
            const auto enc = encode(setup_ex(setup, AACENC_AOT_LC), input);
            ASSERT_EQ(enc.open_result, 0) << label << ": " << enc.open_error;
            test_support::temp_dir dir;
            const std::string file = dir.file("out.aac");
            test_support::write_file(file, adts_wrap(enc.frames, 4, 2));
            // Forcing two channels keeps the output interleaved as stereo, which the index
            // arithmetic below depends on.
            const auto dec = test_support::run({"ffmpeg", "-v", "error", "-i", file, "-f", "f32le", "-ac", "2", "-"});
            ASSERT_EQ(dec.status, 0) << label << ": " << dec.err;
            const auto out = test_support::f32le_to_floats(std::vector<uint8_t>(dec.out.begin(), dec.out.end()));
            // Positions are in sample frames, not floats. 100 ms are left out at each end, so two
            // seconds of input are compared from 4410 to 83790.
            const size_t from = 4410, to = input.size() / 2 - 4410, d = enc.delay;
            ASSERT_GE(out.size(), 2 * (to + d)) << label;
            // Dropping the encoder delay, two floats per frame, lines the output up with the
            // input. The length check above ensures that the range still fits.
            const std::vector<float> shifted(out.begin() + 2 * d, out.end());
            EXPECT_NEAR(rms_db(shifted, from, to), rms_db(input, from, to), 1.0) << label;
        }
    }
}

}  // namespace
