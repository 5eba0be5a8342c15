// The QMF banks on the platform library (complex FFT and vector operations)
// give what they give on the built-in primitives.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sbr_hooks.h"
#include "sbr_internal.h"
#include "talvia_binding.h"
#include "test_support/signals.h"
#include "test_support/system.h"

namespace {

// Sends the same two frames of a test signal through 64-band analysis and 32-band synthesis twice,
// first on the built-in primitives and then on the loaded platform library, and compares both the
// QMF values and the core output. The choice of primitives is not tied to a bank, so the test sets
// it ahead of each pass. Each pass creates its own banks, so no filter history crosses over.
std::vector<float> run(std::vector<float>& core) {
    QmfBank64* a = qmfBank64Create();
    QmfBank32* s = qmfBank32Create();
    EXPECT_NE(a, nullptr);
    EXPECT_NE(s, nullptr);
    auto in = test_support::music_like(44100, 1, 4096.0 / 44100);
    std::vector<float> qmf(kQmfBufferFloats), all;
    core.assign(2048, 0.0f);
    for (int f = 0; f < 2; ++f) {
        for (int i = 0; i < 2048; ++i) in[2048 * f + i] *= 32768.0f;
        qmfBank64Analyse(a, in.data() + 2048 * f, qmf.data());
        qmfBank32Synthesise(s, qmf.data(), core.data() + 1024 * f);
        all.insert(all.end(), qmf.begin(), qmf.end());
    }
    qmfBank64Free(a);
    qmfBank32Free(s);
    return all;
}

}  // namespace

TEST(StreamSbrPlatformFft, BanksAgreeWithTheBuiltInTransform) {
    sbrSetPlatform(nullptr);
    std::vector<float> coreBuiltIn, corePlatform;
    const auto builtIn = run(coreBuiltIn);
    ASSERT_TRUE(talviaIppLoad(test_support::native_path(VELA_TALVIA_IPP).c_str())) << talviaIppError();
    EXPECT_TRUE(streamSbrPrepare(48000, 2, 48000, 0));
    const auto platform = run(corePlatform);
    // Back to the built-in primitives before the size assertion, which would leave the test early
    // and let later tests inherit the library.
    sbrSetPlatform(nullptr);
    ASSERT_EQ(builtIn.size(), platform.size());
    double peak = 0, diff = 0;
    for (size_t i = 0; i < builtIn.size(); ++i) {
        peak = std::max(peak, std::fabs(static_cast<double>(builtIn[i])));
        diff = std::max(diff, std::fabs(static_cast<double>(builtIn[i]) - platform[i]));
    }
    EXPECT_GT(peak, 100.0);
    // The tolerance follows the loudest QMF value: a peak of 1000 allows a difference of 0.1.
    EXPECT_LT(diff, 1e-4 * peak);
    for (size_t i = 0; i < coreBuiltIn.size(); ++i) EXPECT_NEAR(coreBuiltIn[i], corePlatform[i], 1e-4 * peak);
    EXPECT_FALSE(streamSbrPrepare(64000, 3, 44100, 0));
}
