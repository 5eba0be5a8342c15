// Stereo pre-processing of a channel pair.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "aac_core_tuning.h"
#include "stereo_preprocessing.h"

namespace {

// Tests the stage that narrows a stereo pair at low bit rates by mixing each channel into the
// other. The init turns the bit rate into a start attenuation, and each apply call first moves
// that attenuation and then mixes the interleaved samples in place with the resulting gain. State
// therefore runs from call to call, and the tests read it back to predict the output.
aac_core_tuning lc_tuning() {
    aac_core_tuning t;
    aac_core_select_tuning(2, 44100, 48000, 2, &t);  // a record with the switch on
    return t;
}

TEST(StereoPreprocessing, StartAttenuationAtLowRates) {
    const auto t = lc_tuning();
    aac_core_stereo_preproc st;
    aac_core_stereo_preproc_init(&st, 2, 48000, 44100, 1.0f, &t);
    // 1114.6 bits per frame: (1 - 1114.6 / 2600) x 12 dB.
    EXPECT_NEAR(st.attenuation_db, (1.0f - 48000.0f * 1024 / 44100 / 2600) * 12.0f, 1e-4f);
    EXPECT_NEAR(st.attenuation_db, 6.86f, 0.01f);
    EXPECT_EQ(st.enabled, 1);
    // Mono has no second channel to mix with, so the stage must stay off under the same settings.
    aac_core_stereo_preproc mono;
    aac_core_stereo_preproc_init(&mono, 1, 48000, 44100, 1.0f, &t);
    EXPECT_EQ(mono.enabled, 0);
}

TEST(StereoPreprocessing, ZeroBitRateStaysFinite) {
    const auto t = lc_tuning();
    aac_core_stereo_preproc st;
    aac_core_stereo_preproc_init(&st, 2, 0, 44100, 1.0f, &t);
    EXPECT_TRUE(std::isfinite(st.pe_factor));
    EXPECT_TRUE(std::isfinite(st.rise_step));
    EXPECT_TRUE(std::isfinite(st.fall_step));
    // 1024 samples for each of two channels, interleaved: left at even places, right at odd ones,
    // as the offsets 0 and 1 say.
    std::vector<float> x(2048, 1000.0f);
    const int32_t off[2] = {0, 1};
    aac_core_stereo_preproc_apply(&st, 2, off, x.data(), 1024);
    for (float v : x) ASSERT_TRUE(std::isfinite(v));
}

TEST(StereoPreprocessing, MixingFollowsTheGain) {
    const auto t = lc_tuning();
    aac_core_stereo_preproc st;
    aac_core_stereo_preproc_init(&st, 2, 48000, 44100, 1.0f, &t);
    std::vector<float> x(2048);
    for (int i = 0; i < 1024; ++i) {
        x[2 * i] = 1000.0f * std::sin(0.01f * i);
        x[2 * i + 1] = -300.0f;
    }
    // The mixing works in place, so the expected values need an untouched copy.
    const auto original = x;
    const int32_t off[2] = {0, 1};
    // Kept now because the apply call overwrites the attenuation.
    const float before = st.attenuation_db;
    aac_core_stereo_preproc_apply(&st, 2, off, x.data(), 1024);
    // First frame: the target is 0, so the attenuation can only fall, by at most 80 %.
    EXPECT_LE(st.attenuation_db, before);
    // From about 6.86 dB the first frame can get no lower than about 1.37 dB; the small margin
    // covers float rounding.
    EXPECT_GE(st.attenuation_db, 0.2f * before - 1e-5f);
    // Uses the attenuation after the call, since that is the one the frame was mixed with.
    const float g = std::pow(10.0f, -st.attenuation_db / 20.0f);
    // a + b = 1 keeps the sum of the channels, and a - b = g scales their difference. At 6 dB, g
    // is about 0.5, a 0.75 and b 0.25.
    const float a = (1 + g) / 2, b = (1 - g) / 2;
    for (int i = 0; i < 1024; ++i) {
        ASSERT_NEAR(x[2 * i], a * original[2 * i] + b * original[2 * i + 1], 1e-2f);
        ASSERT_NEAR(x[2 * i + 1], b * original[2 * i] + a * original[2 * i + 1], 1e-2f);
    }
    // 0 dB leaves the input as it is.
    st.attenuation_db = 0.0f;
    st.impact = 0.0f;
    auto y = original;
    aac_core_stereo_preproc_apply(&st, 2, off, y.data(), 1024);
    EXPECT_FLOAT_EQ(st.gain, 1.0f);
    // With a gain of 1 the factors become 1 and 0, so an exact comparison is possible.
    EXPECT_EQ(y, original);
}

}  // namespace
