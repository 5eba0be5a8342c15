/*
 * Exercises the psychoacoustic model from its set-up tables and single steps up to whole frames.
 * The fixture owns the kernel, buffers and output block; it picks a tuning, overrides parts of it,
 * sets up the kernel and then runs interleaved frames, whose results a shared check verifies.
 * Kernel state carries over between frames, so the frames of a signal go in order through one
 * fixture. The remaining tests call the configuration, noise, temporal threshold, harmonic,
 * tonality and stereo functions directly, mostly on small arrays whose results can be worked out
 * by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "harmonic_analysis.h"
#include "pns.h"
#include "psy_config.h"
#include "psy_kernel.h"
#include "temporal_threshold.h"
#include "test_support/signals.h"
#include "aac_tables/aac_tables.h"

namespace {

// Holds the model's state for one signal. The kernel points into memory set up by the constructor,
// so use a new fixture for a new signal rather than feeding a second one into old history.
struct model {
    std::unique_ptr<aac_core_psy_kernel> kernel = std::make_unique<aac_core_psy_kernel>();
    std::unique_ptr<aac_core_psy_buffers[]> buffers = std::make_unique<aac_core_psy_buffers[]>(2);
    std::unique_ptr<aac_core_psy_out_block> out = std::make_unique<aac_core_psy_out_block>();
    std::vector<float> scratch = std::vector<float>(1024);
    aac_core_tuning tuning{};
    int channels;
    int rate;
    model(int rate_, int channels_, int bit_rate, int bandwidth, int tonality_method = -1, int pns = 1)
        : channels(channels_), rate(rate_) {
        // The selected tuning fills the whole record, so the overrides below must come after it
        // and before the set-up call that receives the record.
        aac_core_select_tuning(2, rate, bit_rate, channels, &tuning);
        tuning.pns = pns;
        // A negative method keeps the tuning's own choice; 0 and above forces the same method on
        // long and short blocks.
        if (tonality_method >= 0) tuning.long_tonality_method = tuning.short_tonality_method = tonality_method;
        EXPECT_EQ(aac_core_psy_new(kernel.get(), channels, buffers.get()), 0);
        aac_core_psy_output_clear(out.get());
        EXPECT_EQ(aac_core_psy_init(kernel.get(), 2, rate, bit_rate, channels, 3, bandwidth, &tuning), 0);
    }
    ~model() { aac_core_psy_delete(kernel.get(), channels); }
    // input: interleaved, 16-bit scale, with the ten samples of look-ahead
    void frame(const float* interleaved) {
        // Channel c starts at sample c of the interleaved input.
        const int32_t offsets[2] = {0, 1};
        aac_core_psy_main(kernel.get(), rate, channels, channels, offsets, interleaved, out.get(), scratch.data());
    }
};

bool finite_all(const float* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// Checks what the model hands to the coding stages after a frame. A failed ASSERT returns only
// from this helper, so callers must test HasFatalFailure themselves to stop.
void check_handover(const model& m, int frame_index) {
    const auto& out = *m.out;
    for (int c = 0; c < m.channels; ++c) {
        const auto& o = out.channel[c];
        SCOPED_TRACE(testing::Message() << "frame " << frame_index << " channel " << c);
        ASSERT_GE(o.window_sequence, 0);
        ASSERT_LE(o.window_sequence, 3);
        ASSERT_GT(o.bands_per_group, 0);
        // Bands are stored group after group, so the total is a whole number of groups: 2 groups
        // of 14 bands give 28.
        ASSERT_EQ(o.band_count % o.bands_per_group, 0);
        ASSERT_LE(o.max_band, o.bands_per_group);
        ASSERT_EQ(o.band_offsets[0], 0);
        // The offsets cover the full 1024 lines whatever the window sequence, since eight short
        // spectra of 128 lines are stored together.
        ASSERT_EQ(o.band_offsets[o.band_count], 1024);
        for (int b = 0; b < o.band_count; ++b) ASSERT_LE(o.band_offsets[b], o.band_offsets[b + 1]);
        ASSERT_TRUE(finite_all(o.energies, o.band_count));
        ASSERT_TRUE(finite_all(o.spread_energies, o.band_count));
        ASSERT_TRUE(finite_all(o.thresholds, o.band_count));
        ASSERT_TRUE(finite_all(o.spectrum, 1024));
        ASSERT_TRUE(finite_all(o.min_snr, o.band_count));
        ASSERT_TRUE(std::isfinite(o.total_energy));
        ASSERT_TRUE(std::isfinite(o.ms_total_energy));
        for (int b = 0; b < o.band_count; ++b) {
            ASSERT_GE(o.energies[b], 0.0f);
            ASSERT_GE(o.thresholds[b], 0.0f);
        }
        // Sequence 2 means eight short windows, which form between one and eight groups. Here
        // max_band must be at least 1 even for silence, whereas a long block may report 0.
        if (o.window_sequence == 2) {
            const int groups = o.band_count / o.bands_per_group;
            ASSERT_GE(groups, 1);
            ASSERT_LE(groups, 8);
            ASSERT_GE(o.max_band, 1);
        }
    }
    ASSERT_TRUE(std::isfinite(out.ms.stereo_weight));
    if (m.channels == 2) {
        // M/S combines the channels line by line, which only makes sense when both use the same
        // windows, the same grouping and the same number of bands.
        ASSERT_EQ(out.channel[0].window_sequence, out.channel[1].window_sequence);
        ASSERT_EQ(out.channel[0].grouping, out.channel[1].grouping);
        ASSERT_EQ(out.channel[0].max_band, out.channel[1].max_band);
    }
}

// Decaying bursts every `period` seconds over quiet noise, full scale 1.0.
std::vector<float> bursts(unsigned rate, unsigned channels, double seconds, double period) {
    std::vector<float> out = test_support::noise(rate, channels, seconds, 0.01f, 3);
    // The first burst starts half a period in: at 44100 Hz with a period of 0.1 s the step is 4410
    // samples and the first burst is at 2205.
    const size_t n = out.size() / channels, step = static_cast<size_t>(period * rate);
    uint32_t seed = 11;
    for (size_t start = step / 2; start < n; start += step)
        for (size_t i = 0; i < 200 && start + i < n; ++i)
            for (unsigned c = 0; c < channels; ++c) {
                seed = seed * 1664525u + 1013904223u;
                const double r = (seed >> 8) / 8388608.0 - 1.0;
                // The envelope falls by a factor of e every 30 samples, so at the cut after 200
                // samples it is near 0.001 and the end makes no second click. Each channel draws
                // its own noise value.
                out[(start + i) * channels + c] += static_cast<float>(0.8 * std::exp(-static_cast<double>(i) / 30.0) * r);
            }
    return out;
}

// Brings full scale 1.0 to the 16-bit scale that the model takes; the by-value parameter lets a
// temporary be reused.
std::vector<float> scaled(std::vector<float> v) {
    for (auto& x : v) x *= 32767.0f;
    return v;
}

}  // namespace

TEST(PsyConfig, BandsAndPartitionsPerRate) {
    struct row {
        int rate, long_bands, short_bands;
    };
    const row cases[] = {{11025, 43, 15}, {12000, 43, 15}, {16000, 43, 15}, {22050, 47, 15},
                         {24000, 47, 15}, {32000, 51, 14}, {44100, 49, 14}, {48000, 49, 14}};
    for (const row& c : cases) {
        auto lc = std::make_unique<aac_core_psy_config>();
        auto sc = std::make_unique<aac_core_psy_config>();
        // A fresh tuning for each rate, because the long set-up rewrites its band floors in place
        // from decibels to linear factors.
        aac_core_tuning t;
        aac_core_default_tuning(&t);
        ASSERT_EQ(aac_core_psy_config_long(2, 64000, c.rate, c.rate, &t, lc.get()), 0) << c.rate;
        ASSERT_EQ(aac_core_psy_config_short(2, 64000, c.rate, c.rate, &t, sc.get()), 0) << c.rate;
        EXPECT_EQ(lc->band_count, c.long_bands) << c.rate;
        EXPECT_EQ(sc->band_count, c.short_bands) << c.rate;
        // a bandwidth of half the rate or more codes every band
        EXPECT_EQ(lc->coded_band_count, c.long_bands);
        EXPECT_EQ(lc->band_offsets[lc->band_count], 1024);
        EXPECT_EQ(lc->partition_offsets[lc->partition_count], 1024);
        EXPECT_EQ(sc->partition_offsets[sc->partition_count], 128);
        EXPECT_LE(lc->partition_count, 73);
        EXPECT_LE(sc->partition_count, 25);
        EXPECT_GT(lc->partition_count, 40);
        // Strictly rising offsets mean that no partition is empty, so later averages over a
        // partition's lines never divide by zero.
        for (int j = 0; j < lc->partition_count; ++j) ASSERT_LT(lc->partition_offsets[j], lc->partition_offsets[j + 1]);
        for (int b = 0; b < lc->band_count; ++b) {
            ASSERT_TRUE(std::isfinite(lc->band_quiet[b]));
            ASSERT_GT(lc->min_snr[b], 0.0f);
            ASSERT_LE(lc->min_snr[b], 0.8f);
        }
        // The unique_ptr frees only the configuration record, so the harmonic analysis it points
        // to is released by hand.
        aac_core_fft_analysis_destroy(lc->harmonic);
    }
    auto lc = std::make_unique<aac_core_psy_config>();
    auto sc = std::make_unique<aac_core_psy_config>();
    aac_core_tuning t;
    aac_core_default_tuning(&t);
    ASSERT_EQ(aac_core_psy_config_long(2, 64000, 48000, 24000, &t, lc.get()), 0);
    ASSERT_EQ(aac_core_psy_config_short(2, 64000, 48000, 24000, &t, sc.get()), 0);
    EXPECT_EQ(lc->partition_count, 73);
    EXPECT_LE(sc->partition_count, 25);   // steps that add no line are skipped
    aac_core_fft_analysis_destroy(lc->harmonic);
    // 8000 Hz has no band table
    EXPECT_EQ(aac_core_psy_config_long(2, 64000, 8000, 4000, &t, lc.get()), 1);
    EXPECT_EQ(aac_core_psy_config_short(2, 64000, 8000, 4000, &t, lc.get()), 1);
}

TEST(PsyConfig, WeightsFloorsAndBandwidth) {
    auto lc = std::make_unique<aac_core_psy_config>();
    aac_core_tuning t;
    aac_core_default_tuning(&t);
    ASSERT_EQ(aac_core_psy_config_long(2, 64000, 44100, 16000, &t, lc.get()), 0);
    EXPECT_NEAR(lc->band_weight[0], 0.001f, 0.0005f);
    for (int b = 0; b < lc->band_count; ++b) {
        const float fc = 44100.0f * (lc->band_offsets[b] + lc->band_offsets[b + 1]) / 2.0f / 1024.0f * 0.5f;
        if (fc >= 2950.0f) {
            EXPECT_FLOAT_EQ(lc->band_weight[b], 1.0f) << b;
        }
    }
    // floors turned into linear factors in the record
    EXPECT_NEAR(t.long_band_floor_db[2], 1e-4f, 1e-9f);
    // bandwidth 16 kHz: the first band at or above line 743 is not coded
    const int line = 16000 * 2048 / 44100;
    EXPECT_EQ(lc->bandwidth_line, line);
    // These two checks pin the cut from both sides: the last coded band starts below the bandwidth
    // line, and the next band edge does not.
    EXPECT_GE(lc->band_offsets[lc->coded_band_count], line);
    EXPECT_LT(lc->band_offsets[lc->coded_band_count - 1], line);
    EXPECT_FLOAT_EQ(lc->threshold_weight[3], 1.0f);   // 0 dB reads as factor 1
    aac_core_fft_analysis_destroy(lc->harmonic);
}

TEST(PsyModel, GeneratedSignalsGiveFiniteHandOver) {
    struct sig {
        const char* name;
        std::vector<float> (*make)(unsigned rate, unsigned ch);
    };
    const sig signals[] = {
        {"sine", [](unsigned r, unsigned c) { return scaled(test_support::sine(r, c, 0.5, 1000.0, 0.5)); }},
        {"noise", [](unsigned r, unsigned c) { return scaled(test_support::noise(r, c, 0.5, 0.3)); }},
        {"clicks", [](unsigned r, unsigned c) { return scaled(bursts(r, c, 0.5, 0.05)); }},
        {"silence", [](unsigned r, unsigned c) { return scaled(test_support::silence(r, c, 0.5)); }},
        {"music", [](unsigned r, unsigned c) { return scaled(test_support::music_like(r, c, 0.5)); }},
        {"panned", [](unsigned r, unsigned c) {
             // One mono signal at gains 0.9 and 0.3, so the channels are fully correlated but
             // differ in level by a factor of three.
             auto m = test_support::music_like(r, 1, 0.5);
             std::vector<float> v(m.size() * c);
             for (size_t i = 0; i < m.size(); ++i)
                 for (unsigned k = 0; k < c; ++k) v[i * c + k] = m[i] * (k == 0 ? 0.9f : 0.3f) * 32767.0f;
             return v;
         }},
        {"antiphase", [](unsigned r, unsigned c) {
             // The second channel is the first one negated, so the mid signal is zero and the side
             // holds everything. With one channel it is plain music.
             auto m = test_support::music_like(r, 1, 0.5);
             std::vector<float> v(m.size() * c);
             for (size_t i = 0; i < m.size(); ++i)
                 for (unsigned k = 0; k < c; ++k) v[i * c + k] = m[i] * (k == 0 ? 1.0f : -1.0f) * 16000.0f;
             return v;
         }},
    };
    for (int rate : {22050, 44100, 48000}) {
        for (int channels = 1; channels <= 2; ++channels) {
            for (const sig& s : signals) {
                SCOPED_TRACE(testing::Message() << s.name << " " << rate << " Hz, " << channels << " ch");
                // The bit rate grows with the channel count, and the bandwidth stays 1 kHz below
                // half the rate, so some signals have content above the coded range.
                model m(rate, channels, 64000 * channels, rate / 2 - 1000);
                auto x = s.make(rate, channels);
                // One frame fewer than the signal holds, which keeps real samples behind the last
                // frame; the 16 zeros per channel added next leave further room for the
                // look-ahead.
                const int frames = static_cast<int>(x.size() / channels / 1024) - 1;
                x.resize(x.size() + 16 * channels, 0.0f);
                for (int f = 0; f < frames; ++f) {
                    m.frame(&x[static_cast<size_t>(f) * 1024 * channels]);
                    check_handover(m, f);
                    // Without this return a broken frame would be followed by failures from the
                    // remaining frames, rates and signals.
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
}

TEST(PsyModel, SilenceAndStereoDecisions) {
    {
        model m(44100, 1, 64000, 16000);
        // 1024 samples of one frame plus the 10 of look-ahead. The same buffer serves for each
        // frame because it is silent throughout.
        std::vector<float> x(1034, 0.0f);
        for (int f = 0; f < 3; ++f) m.frame(x.data());
        EXPECT_EQ(m.out->channel[0].max_band, 0);
        EXPECT_EQ(m.out->channel[0].window_sequence, 0);
        EXPECT_EQ(m.out->ms.mask_mode, 0);   // mono: left as cleared
    }
    {
        // identical channels: the side signal is empty, every band goes to M/S
        // (without noise substitution, whose bands stay out of M/S)
        model m(44100, 2, 128000, 16000, -1, 0);
        auto mono = test_support::music_like(44100, 1, 0.3);
        std::vector<float> x(mono.size() * 2 + 32, 0.0f);
        for (size_t i = 0; i < mono.size(); ++i) x[2 * i] = x[2 * i + 1] = mono[i] * 20000.0f;
        int ms_frames = 0, frames = static_cast<int>(mono.size() / 1024) - 1;
        for (int f = 0; f < frames; ++f) {
            m.frame(&x[static_cast<size_t>(f) * 2048]);
            // Mode 2 means that every band is coded M/S. Frames 0 and 1 are left out of the count,
            // which is why the expected total is frames - 2.
            if (f >= 2 && m.out->ms.mask_mode == 2) ++ms_frames;
        }
        EXPECT_EQ(ms_frames, frames - 2);
    }
}

TEST(PsyModel, ClicksSwitchToGroupedShortWindows) {
    model m(44100, 2, 128000, 16000);
    auto x = scaled(bursts(44100, 2, 1.0, 0.1));
    x.resize(x.size() + 32, 0.0f);
    int shorts = 0;
    const int frames = static_cast<int>(x.size() / 2048) - 1;
    for (int f = 0; f < frames; ++f) {
        m.frame(&x[static_cast<size_t>(f) * 2048]);
        const auto& o = m.out->channel[0];
        if (o.window_sequence != 2) continue;
        ++shorts;
        EXPECT_EQ(o.window_shape, 0);
        // the grouping bits describe groups that add up to eight windows
        int windows = 1, groups = 1;
        // Seven bits describe windows 1 to 7, highest bit first; a set bit joins the window to the
        // one before, a clear bit opens a new group. The bits 1110111 give two groups of four
        // windows.
        for (int bit = 6; bit >= 0; --bit) {
            ++windows;
            if (!((o.grouping >> bit) & 1)) ++groups;
        }
        EXPECT_EQ(windows, 8);
        EXPECT_EQ(groups * o.bands_per_group, o.band_count);
    }
    EXPECT_GT(shorts, 3);
}

TEST(Pns, NoiseGenerator) {
    uint32_t a = 1, b = 1;
    float v[4];
    // Both generator words advance with a single value, and the two checks below pin their next
    // state, so a change in the sequence is noticed.
    aac_core_noise_generate(&a, v, 0, 1, &b);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(a, 0x80000000u);
    // one value normalised to energy 2^0
    EXPECT_FLOAT_EQ(std::fabs(v[0]), 1.0f);
    EXPECT_LT(v[0], 0.0f);   // -2147483646 is negative
    // Index 8 stands for energy 2^(8 / 2) = 16, shared by the four values together rather than
    // given to each.
    aac_core_noise_generate(&a, v, 8, 4, &b);
    double e = 0;
    for (float x : v) e += x * x;
    EXPECT_NEAR(e, std::pow(2.0, 8 * 0.5), 1e-3);   // energy 2^(index / 2)
}

TEST(Pns, SilentAndTonalBandsStay) {
    int32_t offsets[3] = {0, 16, 32};
    float energies[2] = {0.0f, 0.0f}, thresholds[2] = {5.0f, 5.0f}, limits[2] = {15.0f, 15.0f};
    std::vector<float> lines(32, 0.0f);
    // The starting value 9 is neither a valid yes nor no, so a flag that is never written cannot
    // pass as 0.
    int32_t flags[2] = {9, 9}, noise[2] = {9, 9};
    uint32_t a = 1, b = 1;
    aac_core_pns_detect(2, offsets, 0, 0, -1, 23, limits, energies, thresholds, lines.data(), flags, noise, &a, &b, 0.8f);
    EXPECT_EQ(flags[0], 0);
    EXPECT_EQ(thresholds[0], 5.0f);
    EXPECT_EQ(a, 1u);   // no trial noise was generated
    // a pure line: flatness far below zero, tonal
    lines[20] = 1000.0f;
    energies[1] = 1e6f;
    aac_core_pns_detect(2, offsets, 0, 0, -1, 23, limits, energies, thresholds, lines.data(), flags, noise, &a, &b, 0.8f);
    EXPECT_EQ(flags[1], 0);
    EXPECT_EQ(energies[1], 1e6f);
}

TEST(TemporalThreshold, Step) {
    const float c1[3] = {2, 2, 2}, c2[3] = {8, 8, 8}, r[3] = {0, 0, 0};
    float h1[3], h2[3];
    // The absent marker tells the step that no earlier frame exists, so it applies no limit. A
    // zero would instead count as a very low earlier threshold and pull the result down.
    for (int i = 0; i < 3; ++i) h1[i] = h2[i] = aac_core_temporal_absent;
    float v[3] = {10, 20, 30};
    aac_core_temporal_step(0, h1, h2, nullptr, 3, c1, c2, 1.0f, r, 0, 3, v);
    EXPECT_FLOAT_EQ(v[0], 10);   // no history: unchanged
    EXPECT_FLOAT_EQ(h1[0], 10);
    float u[3] = {10, 20, 30};
    // Each call moves the last entry values into h1 and the ones before into h2. After this second
    // call both hold 10, 20, 30.
    aac_core_temporal_step(0, h1, h2, nullptr, 3, c1, c2, 1.0f, r, 0, 3, u);   // both histories now exist
    float w[3] = {1, 1, 1000};
    // Low band 1 and high band 2 leave just the middle value subject to limiting; the other two
    // show what happens on either side of that range.
    aac_core_temporal_step(0, h1, h2, nullptr, 3, c1, c2, 0.5f, r, 1, 2, w);
    EXPECT_FLOAT_EQ(w[0], 10);    // below the low band: smoothed only; with r = 0 never below the last entry value
    EXPECT_FLOAT_EQ(w[1], 20);    // smoothed to 20, then min(20, 2 x 20, 8 x 20) and at least 0.5 x 1
    EXPECT_FLOAT_EQ(w[2], 1000);  // from the high band up: not limited
    EXPECT_FLOAT_EQ(h1[0], 1);    // the history holds the entry values
    EXPECT_FLOAT_EQ(h2[0], 10);
    // a floor lifts the limits
    float f[3] = {50, 50, 50};
    float y[3] = {100, 100, 100};
    // The last entry values were 1, 1, 1000 and the ones before 10, 20, 30, which is where the
    // factors 2 x 1 and 8 x 10 below come from.
    aac_core_temporal_step(0, h1, h2, f, 3, c1, c2, 0.0f, r, 0, 3, y);
    EXPECT_FLOAT_EQ(y[0], 50);    // min(100, max(2 x 1, 50), max(8 x 10, 50)) = 50
}

// The cepstrum from the half-length transform against the full complex
// transform of the real values: the same numbers up to float rounding.
TEST(HarmonicAnalysis, HalfLengthCepstrumMatchesTheFullTransform) {
    int32_t parts[74];
    // 73 partitions need 74 edges: edge 1 is 14, and edge 73 is exactly 1024.
    for (int j = 0; j <= 73; ++j) parts[j] = j * 1024 / 73;
    aac_core_harmonic_analysis* h = aac_core_fft_analysis_create(44100, 1024, 73, parts);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->half_plan, nullptr);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-20.0f, 30.0f);
    std::vector<float> x(1024);
    for (float& v : x) v = u(rng);
    for (int i = 600; i < 1024; ++i) x[i] = 0.0f;   // zeros above the log spectrum's top, as in use
    std::vector<float> full = x, half = x;
    // Both forms work in place, so each gets its own copy of the input.
    aac_core_cepstrum(h->plan, full.data(), 1024);
    aac_core_cepstrum_real(h, half.data());
    float largest = 0.0f;
    for (float v : full) largest = std::max(largest, std::fabs(v));
    // The tolerance follows the largest value, because rounding in a transform spreads the error
    // of big values over all outputs, including those near zero.
    for (int q = 0; q < 1024; ++q) EXPECT_NEAR(half[q], full[q], 2e-5f * largest) << q;
    EXPECT_EQ(half[1], half[1023]);   // a real input's cepstrum is symmetric
    aac_core_fft_analysis_destroy(h);
}

TEST(HarmonicAnalysis, FlatSpectrumAndTonalityAdjust) {
    int32_t parts[74];
    for (int j = 0; j <= 73; ++j) parts[j] = j * 1024 / 73;
    for (int rate : {8000, 11025, 22050, 24000, 44100, 48000}) {
        aac_core_harmonic_analysis* h = aac_core_fft_analysis_create(rate, 1024, 73, parts);
        ASSERT_NE(h, nullptr) << rate;
        EXPECT_EQ(h->taper_switch, rate > 11025 ? 1 : 0);
        EXPECT_LE(h->search_high + 6, 1024);   // the search never reads past the cepstrum
        std::vector<float> flat(1024, 100.0f), tonality(73, 0.5f);
        // Starts at a value that is neither a found peak nor the -1 for none, so the check below
        // proves that the call wrote it.
        int32_t peak = 7;
        if (h->taper_switch == 0) {
            EXPECT_EQ(aac_core_harmonic_adjust(h, flat.data(), tonality.data(), 1.0f, 0.8f, 1024, &peak), 0);
            EXPECT_EQ(peak, -1);
        }
        // a harmonic comb: ln-power periodic in frequency gives a cepstral peak
        std::vector<float> comb(1024, 0.0f);   // zeros: ln(0) must not appear
        EXPECT_GE(aac_core_harmonic_adjust(h, comb.data(), tonality.data(), 1.0f, 0.8f, 1024, &peak), 0);
        for (float t : tonality) ASSERT_TRUE(std::isfinite(t));
        aac_core_fft_analysis_destroy(h);
    }
    // A rate above 96000 is refused with a null result, so there is nothing to destroy.
    EXPECT_EQ(aac_core_fft_analysis_create(96001, 1024, 73, parts), nullptr);
    if (auto* h = aac_core_fft_analysis_create(44100, 1024, 73, parts)) {
        EXPECT_EQ(h->search_low, 9);
        EXPECT_EQ(h->search_split, 50);
        EXPECT_EQ(h->search_high, 557);
        EXPECT_EQ(h->taper_start, 278);
        EXPECT_EQ(h->taper_end, 557);
        // a comb with a period of 40 lines
        std::vector<float> comb(1024);
        // A pattern that repeats every 40 lines over 1024 puts its cepstral peak near 1024 / 40 =
        // 25.6, well inside the search range of 9 to 557.
        for (int i = 0; i < 1024; ++i) comb[i] = (i % 40 == 0) ? 1e8f : 1.0f;
        std::vector<float> tonality(73, 2.0f);
        int32_t peak = -1;
        if (aac_core_harmonic_adjust(h, comb.data(), tonality.data(), 1.0f, 0.8f, 1024, &peak)) {
            EXPECT_GT(peak, 0);
            // The adjusted tonality is one third of the old value and two thirds of the new one:
            // 0.666 + 0.7992 = 1.4652. It is checked only when the call reports an adjustment.
            EXPECT_NEAR(tonality[h->first_partition], 0.333f * 2 + 0.666f * 1.2f, 1e-5);
        }
        aac_core_fft_analysis_destroy(h);
    }
}

#include "psy_analysis.h"
#include "psy_stereo.h"
#include "tonality.h"

TEST(Tonality, MethodEdgeCases) {
    const int32_t offsets[3] = {0, 8, 10};   // an 8-line and a 2-line partition
    std::vector<float> small(10, 0.5f), power(10, 100.0f);
    float cur[2] = {0, 0}, h1[2] = {0, 0}, h2[2] = {0, 0};
    float t[2] = {0.7f, 0.7f};
    // lines at most 1: flatness 1, tonality 0.05 (no blend)
    aac_core_tonality(0, small.data(), nullptr, nullptr, cur, h1, h2, offsets, 2, t, 0, 0.0f);
    EXPECT_FLOAT_EQ(t[0], 0.05f);
    // silence under method 5: u = 1, t = 0.05; blended with the previous value
    float b[2] = {1.0f, 1.0f};
    aac_core_tonality(5, small.data(), power.data(), nullptr, cur, h1, h2, offsets, 2, b, 1, 0.5f);
    // Weight 0.5 on the new 0.05 and the previous 1.0 gives 0.525.
    EXPECT_FLOAT_EQ(b[0], 0.5f * 0.05f + 0.5f * 1.0f);
    // method 6 on a partition under four lines equals method 5
    float c5[2] = {0, 0}, c6[2] = {0, 0};
    float cu[2] = {3, 3}, p1[2] = {2, 2}, p2[2] = {1, 1};
    aac_core_tonality(5, small.data(), power.data(), nullptr, cu, p1, p2, offsets, 2, c5, 0, 0.0f);
    aac_core_tonality(6, small.data(), power.data(), nullptr, cu, p1, p2, offsets, 2, c6, 0, 0.0f);
    // The second partition has two lines and falls back to method 5, while the first has eight and
    // must differ. Together they show that the choice is made per partition.
    EXPECT_FLOAT_EQ(c6[1], c5[1]);
    EXPECT_NE(c6[0], c5[0]);
    // methods 2 to 4 keep the stored value
    for (int m = 2; m <= 4; ++m) {
        float keep[2] = {0.3f, 0.4f};
        aac_core_tonality(m, small.data(), power.data(), nullptr, cu, p1, p2, offsets, 2, keep, 1, 0.5f);
        EXPECT_FLOAT_EQ(keep[0], 0.3f);
        EXPECT_FLOAT_EQ(keep[1], 0.4f);
    }
    // a pure tone within a partition is tonal under method 0
    std::vector<float> tone(10, 0.0f);
    // All the energy of the eight-line partition sits in one line, the least flat spectrum
    // possible, so the result must be close to 1.
    tone[3] = 5000.0f;
    float tt[2] = {0, 0};
    aac_core_tonality(0, tone.data(), nullptr, nullptr, cur, h1, h2, offsets, 2, tt, 0, 0.0f);
    EXPECT_GT(tt[0], 0.9f);
}

TEST(PsyModel, FlatnessMethodsComputeNoFft) {
    for (int method : {0, 1}) {
        model m(44100, 2, 128000, 16000, method);
        auto x = scaled(test_support::music_like(44100, 2, 0.2));
        x.resize(x.size() + 32, 0.0f);
        for (int f = 0; f < 6; ++f) m.frame(&x[static_cast<size_t>(f) * 2048]);
        for (int c = 0; c < 2; ++c) {
            const auto& ch = m.kernel->channel[c];
            float peak = 0;
            // The power ring starts zeroed, so a peak of exactly 0 and an unmoved position prove
            // that the spectrum was not computed, rather than computed and ignored.
            for (int i = 0; i < 3072; ++i) peak = std::max(peak, ch.long_power[i]);
            EXPECT_EQ(peak, 0.0f) << "method " << method;
            EXPECT_EQ(ch.ring_position, 0);
        }
    }
}

TEST(PsyStereo, WeightsAndGrouping) {
    const float w[3] = {1, 1, 1}, e[3] = {1, 100, 5};
    float thr[3] = {10, 10, 10};
    // Weights of 1 must leave the thresholds alone, even in the second band, whose energy is ten
    // times its threshold.
    aac_core_weight_thresholds(3, w, e, thr);
    EXPECT_FLOAT_EQ(thr[0], 10);
    EXPECT_FLOAT_EQ(thr[1], 10);
    // an all-zero short spectrum still hands over max band 1
    std::vector<float> lines(1024, 0.0f), scratch(1024);
    float a[120] = {}, bb[120] = {}, c[120] = {}, d[120] = {}, f[120] = {}, g[120] = {};
    const auto& st = aac_tables::swb_tables[4];
    std::vector<int32_t> so(st.short_offsets, st.short_offsets + 15);
    float snr[14];
    for (float& s : snr) s = 0.5f;
    int32_t go[121], mb = -1;
    float gsnr[120];
    // Two groups of four windows; the remaining lengths are zero and are not read as groups, since
    // the group count is passed separately.
    const int32_t lengths[8] = {4, 4};
    aac_core_group_short_windows(lines.data(), scratch.data(), a, bb, c, d, f, g, 14, so.data(), snr, go, &mb, gsnr, 2,
                                 lengths);
    EXPECT_EQ(mb, 1);
    EXPECT_EQ(go[14], 512);
    EXPECT_EQ(go[28], 1024);
    EXPECT_EQ(go[1], 4 * 4);
    // Band 20 is band 6 of the second group (20 - 14), so the per-band ratios are repeated for
    // each group.
    EXPECT_FLOAT_EQ(gsnr[20], 0.5f);
    // grouped interleaving: band 0 of windows 0..3, then band 1 of windows 0..3, ...
    for (int i = 0; i < 1024; ++i) lines[i] = static_cast<float>(i);
    aac_core_group_short_windows(lines.data(), scratch.data(), a, bb, c, d, f, g, 14, so.data(), snr, go, &mb, gsnr, 2,
                                 lengths);
    EXPECT_FLOAT_EQ(lines[0], 0);
    EXPECT_FLOAT_EQ(lines[4], 128);   // window 1, line 0
    EXPECT_FLOAT_EQ(lines[16], 4);    // band 1 of window 0
    EXPECT_EQ(mb, 14);
}

TEST(PsyStereo, MsDecision) {
    // equal thresholds in both channels stay; a band goes to M/S when its MS product is not below LR
    const float weight[2] = {1, 1};
    // Band 0 has identical channels, so its side energy is 0. Band 1 has a right channel with
    // hardly any energy, so M/S there brings no clear gain.
    float eL[2] = {100, 100}, eR[2] = {100, 1}, eM[2] = {100, 30}, eS[2] = {0, 20};
    float linesL[8] = {1, 1, 1, 1, 1, 1, 1, 1}, linesR[8] = {1, 1, 1, 1, 0, 0, 0, 0};
    float thrL[2] = {10, 10}, thrR[2] = {10, 10}, thrM[2] = {10, 10}, thrS[2] = {10, 10};
    float sL[2] = {50, 50}, sR[2] = {50, 50}, sM[2] = {50, 50}, sS[2] = {50, 50};
    const int32_t offsets[3] = {0, 4, 8};
    aac_core_ms_info ms{};
    aac_core_ms_stereo(1.0f, weight, eL, eR, eM, eS, linesL, linesR, thrL, thrR, thrM, thrS, sL, sR, sM, sS, &ms,
                       nullptr, nullptr, nullptr, 2, 2, 2, offsets);
    EXPECT_EQ(ms.ms_flags[0], 1);   // identical channels
    EXPECT_FLOAT_EQ(linesL[0], 1.0f);
    // M/S replaces the spectra in place: the left becomes (1 + 1) / 2 = 1 and the right (1 - 1) /
    // 2 = 0.
    EXPECT_FLOAT_EQ(linesR[0], 0.0f);
    // Band 1 may go either way, so the mode is checked for consistency: 2 when both bands are M/S,
    // 1 when only some are.
    EXPECT_EQ(ms.mask_mode, ms.ms_flags[1] ? 2 : 1);
    EXPECT_TRUE(std::isfinite(ms.stereo_weight));
}

TEST(PsyStereo, BandBelowThresholdInOneChannelStillGoesMidSide) {
    // High bands of unrelated channels under a shared threshold in quiet: the
    // left just above it, the right far below. Mid and side each sit below the
    // threshold, so the MS product wins and the band is coded M/S with the
    // full threshold for both; the right channel's reconstruction may then
    // carry noise up to twice the threshold, far above its own energy, which
    // the model counts as inaudible.
    const float weight[1] = {1};
    // Mid and side are half the sum and half the difference, so with a nearly empty right channel
    // each has about a quarter of the left energy: 200 / 4 = 50.
    float eL[1] = {200}, eR[1] = {0.01f}, eM[1] = {50}, eS[1] = {50};
    float linesL[4] = {7, -7, 7, -7}, linesR[4] = {0.05f, 0.05f, -0.05f, 0.05f};
    float thrL[1] = {100}, thrR[1] = {100}, thrM[1] = {100}, thrS[1] = {100};
    float sL[1] = {150}, sR[1] = {150}, sM[1] = {150}, sS[1] = {150};
    const int32_t offsets[2] = {0, 4};
    aac_core_ms_info ms{};
    aac_core_ms_stereo(1.0f, weight, eL, eR, eM, eS, linesL, linesR, thrL, thrR, thrM, thrS, sL, sR, sM, sS, &ms,
                       nullptr, nullptr, nullptr, 1, 1, 1, offsets);
    EXPECT_EQ(ms.ms_flags[0], 1);
    EXPECT_EQ(ms.mask_mode, 2);
    EXPECT_FLOAT_EQ(thrL[0], 100.0f);  // the mid's threshold
    EXPECT_FLOAT_EQ(thrR[0], 100.0f);  // the side's
    EXPECT_FLOAT_EQ(eL[0], 50.0f);
    EXPECT_FLOAT_EQ(eR[0], 50.0f);
    // The two thresholds add up to 200, far more than a thousand times the right channel's energy,
    // which is 10.
    EXPECT_GT(thrL[0] + thrR[0], 1000.0f * 0.01f);
    // (7 + 0.05) / 2 = 3.525 for the mid and (7 - 0.05) / 2 = 3.475 for the side.
    EXPECT_FLOAT_EQ(linesL[0], 3.525f);
    EXPECT_FLOAT_EQ(linesR[0], 3.475f);
}

TEST(PsyModel, ExtremeInputsStayFinite) {
    struct sig {
        const char* name;
        float (*value)(int n, int c);
    };
    // Covers a constant, the highest frequency, values too small for a normal float, levels far
    // beyond 16 bits, and one impulse, which falls in frame 4 (samples 4096 to 5119) after silent
    // frames.
    const sig signals[] = {
        {"dc", [](int, int) { return 32767.0f; }},
        {"nyquist square", [](int n, int c) { return (n & 1) ? -32768.0f : (c ? 32767.0f : -32767.0f); }},
        {"denormal", [](int n, int) { return (n % 7 - 3) * 1e-40f; }},
        {"huge", [](int n, int c) { return std::sin(0.3f * n + c) * 1e7f; }},
        {"single impulse", [](int n, int) { return n == 5000 ? 32767.0f : 0.0f; }},
    };
    for (int channels = 1; channels <= 2; ++channels) {
        for (const sig& s : signals) {
            SCOPED_TRACE(s.name);
            model m(48000, channels, 96000 * channels, 20000);
            // Twelve whole frames plus 16 samples per channel, enough for the look-ahead of the
            // last frame.
            std::vector<float> x((12 * 1024 + 16) * channels);
            for (size_t i = 0; i < x.size(); ++i) x[i] = s.value(static_cast<int>(i / channels), static_cast<int>(i % channels));
            for (int f = 0; f < 12; ++f) {
                m.frame(&x[static_cast<size_t>(f) * 1024 * channels]);
                check_handover(m, f);
                if (HasFatalFailure()) return;
            }
        }
    }
}

TEST(PsyModel, DegenerateSetUpStaysFinite) {
    // no coded band at all, a bandwidth beyond the rate, a bit rate of 0
    struct row {
        int bit_rate, bandwidth;
    };
    // Each row takes one input of the set-up to its limit, where a division by the coded width or
    // by the bit rate could yield infinities that spread into the thresholds.
    for (const row& r : {row{128000, 0}, row{128000, 96000}, row{0, 16000}}) {
        model m(32000, 2, r.bit_rate, r.bandwidth);
        auto x = scaled(test_support::music_like(32000, 2, 0.3));
        x.resize(x.size() + 32, 0.0f);
        for (int f = 0; f < 8; ++f) {
            m.frame(&x[static_cast<size_t>(f) * 2048]);
            check_handover(m, f);
            if (HasFatalFailure()) return;
        }
        // With no coded band, the music must still pass through the frame checks but leave nothing
        // to code, so max_band stays 0.
        if (r.bandwidth == 0) {
            EXPECT_EQ(m.out->channel[0].max_band, 0);
        }
    }
}
