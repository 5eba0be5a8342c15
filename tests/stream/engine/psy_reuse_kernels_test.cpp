// The coder's long spectrum taken from the model's transform: the range test
// that admits a block, and the doubled model spectrum against the filter
// bank's own transform bit for bit, over ordinary, tiny, huge and sparse blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine_helpers.h"
#include "filter_bank.h"
#include "psy_state.h"
#include "psy_vector.h"
#include "talvia_binding.h"

using namespace stream_engine;

namespace {

// The windowed block must keep its magnitudes within these bounds, both inclusive, before the
// transform test compares spectra; the first test passes the same pair to psyOutsideRange.
constexpr float kLow = 0x1p-60f, kHigh = 0x1p60f;

// Scalar reference for psyOutsideRange. Both bounds are inclusive, and an empty block counts as
// inside.
bool outsideByDefinition(const float* x, int n, float lo, float hi) {
    for (int k = 0; k < n; ++k) {
        const float t = std::fabs(x[k]);
        // Zero is exempt from the lower bound, and fabs turns -0.0f into 0.0f, so either sign
        // passes.
        if ((t != 0.0f && t < lo) || t > hi) return true;
    }
    return false;
}

// Comparing bits instead of floats tells 0.0f from -0.0f; memcpy reads them without breaking the
// aliasing rules.
uint32_t bitsOf(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}

// Blocks of 2048 samples of one family: magnitudes around 2^scale, some
// lines zero when sparse.
std::vector<float> block(std::mt19937& rng, int scale, bool sparse, bool integers) {
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> x(2048, 0.0f);
    for (auto& v : x) {
        // About one sample in sixteen survives. A dense block does not draw from rng here, so its
        // sequence differs from a sparse block's.
        if (sparse && rng() % 16 != 0) continue;
        // Integer blocks ignore scale and hold whole numbers from -32767 to 32767. At scale -140
        // ldexp gives subnormal floats.
        v = integers ? std::round(d(rng) * 32767.0f) : std::ldexp(d(rng), scale);
    }
    return x;
}

}  // namespace

TEST(StreamPsyReuse, RangeTestMatchesDefinition) {
    std::mt19937 rng(7);
    // Each bound appears next to its nearest neighbour outside, so a strict comparison used for an
    // inclusive one would show.
    const float specials[] = {0.0f, -0.0f, kLow, -kLow, std::nextafter(kLow, 0.0f), kHigh, -kHigh,
                              std::nextafter(kHigh, 1e30f), 1e-45f, 1.0f, -3e4f};
    for (int trial = 0; trial < 2000; ++trial) {
        // Lengths 1 to 67 include many that do not fill a whole number of vector registers.
        const int n = 1 + static_cast<int>(rng() % 67);
        std::vector<float> x(n);
        // The other values are powers of two from 2^-19 to 2^20, well inside the bounds, so a
        // block is refused on account of a special value alone.
        for (auto& v : x) v = rng() % 3 == 0 ? specials[rng() % std::size(specials)] : std::ldexp(1.0f, 20 - static_cast<int>(rng() % 40));
        EXPECT_EQ(psyOutsideRange(x.data(), n, kLow, kHigh), outsideByDefinition(x.data(), n, kLow, kHigh)) << trial;
    }
}

TEST(StreamPsyReuse, DoubledModelSpectrumIsTheFilterBanks) {
    ASSERT_TRUE(engine_test::bindTalvia());
    const TalviaIppFunctions* ipp = talviaIpp();
    ASSERT_NE(ipp, nullptr);
    IppsMDCTFwdSpec_32f* mdct = nullptr;
    ASSERT_EQ(ipp->ippsMDCTFwdInitAlloc_32f(&mdct, 2048, ippAlgHintNone), ipp_no_error);
    FilterBank bank(false);
    ASSERT_TRUE(bank.valid());
    const WindowTables& t = windowTables();
    std::vector<float> window(2048);
    for (int n = 0; n < 1024; ++n) window[n] = window[2047 - n] = t.kbdLongHalf[n];
    // The admitted sample range leaves the windowed block within [kLow, kHigh].
    EXPECT_GE(*std::min_element(window.begin(), window.end()), 0x1p-12f);
    // With no factor above 1, windowing cannot push a sample past the upper bound; just the lower
    // one needs a margin.
    EXPECT_LE(*std::max_element(window.begin(), window.end()), 1.0f);
    std::mt19937 rng(2026);
    // Scales from far below to far above the admitted range.
    const int scales[] = {-140, -120, -100, -80, -70, -62, -50, -46, -40, -20, 0, 15, 40, 58, 62, 80};
    int admitted = 0, refused = 0;
    for (int scale : scales)
        for (int trial = 0; trial < 24; ++trial) {
            // Every third trial is sparse; integer blocks occur at scale 15 in even trials, so
            // trial 0 there is both.
            const bool sparse = trial % 3 == 0, integers = scale == 15 && trial % 2 == 0;
            std::vector<float> x = block(rng, scale, sparse, integers);
            std::vector<float> z(2048), fromBank(2048), fromModel(1024);
            // The product goes to z and x stays unwindowed, because the filter bank is given the
            // raw samples below.
            psyMultiply(x.data(), window.data(), 2048, z.data());
            const bool ok = !psyOutsideRange(x.data(), 2048, kPsyScalableLow, kPsyScalableHigh);
            if (ok) {
                EXPECT_FALSE(psyOutsideRange(z.data(), 2048, kLow, kHigh)) << scale;
            }
            // The transform overwrites z, so the range check on the windowed samples has to come
            // first.
            ipp->ippsMDCTFwd_32f_I(z.data(), mdct, nullptr);
            FilterBank::fromHalfWindow(z.data(), fromModel.data());
            bank.transform(x.data(), ONLY_LONG, fromBank.data());
            // At scale -80 no sample exceeds 2^-80, far under kLow, and at 80 samples run past
            // kHigh. Scales in between may go either way and are just counted.
            if (scale <= -80 || scale >= 80) {
                EXPECT_FALSE(ok) << scale;
            }
            // Equality is claimed for admitted blocks alone.
            if (!ok) {
                ++refused;
                continue;
            }
            ++admitted;
            for (int k = 0; k < 1024; ++k)
                ASSERT_EQ(bitsOf(fromModel[k]), bitsOf(fromBank[k])) << "scale " << scale << " trial " << trial << " line " << k;
        }
    // Both counts guard against an empty pass. Of the 384 blocks, the five outermost scales refuse
    // 120 by themselves.
    EXPECT_GT(admitted, 100);
    EXPECT_GT(refused, 50);
    ipp->ippsMDCTFwdFree_32f(mdct);
}

// The long bands' threshold steps, four bands per register against the
// scalar steps, bit for bit, under every combination of the switches.
TEST(StreamPsyKernels, LongBandThresholdsMatchScalarSteps) {
    std::mt19937 rng(49);
    // A quarter of the draws are exactly 0 or 1, giving the ties and zero operands that a uniform
    // draw would hardly hit.
    auto value = [&](float lo, float hi) {
        const int pick = static_cast<int>(rng() % 8);
        if (pick == 0) return 0.0f;
        if (pick == 1) return 1.0f;
        return std::uniform_real_distribution<float>(lo, hi)(rng);
    };
    for (int trial = 0; trial < 400; ++trial) {
        // Counts 0 to 52 cover the empty call and remainders after groups of four; the rows hold
        // 64, leaving untouched entries behind the last band.
        const int n = static_cast<int>(rng() % 53);
        struct Rows {
            float nb[64], energy[64], minSnr[64], decay[64], quiet[64], floor[64], noise[64];
            float prev[64], energyOut[64], minSnrThr[64], threshold[64], ratio[64], noiseRatio[64];
        } in{}, a{}, b{};
        for (int k = 0; k < 64; ++k) {
            in.nb[k] = value(0.0f, 1e6f);
            in.energy[k] = value(0.0f, 3e6f);
            in.minSnr[k] = value(0.0f, 2.0f);
            in.decay[k] = value(0.0f, 1.0f);
            in.quiet[k] = value(0.0f, 100.0f);
            in.floor[k] = value(0.0f, 0.01f);
            in.noise[k] = value(0.0f, 1e6f);
            in.prev[k] = value(0.0f, 1e6f);
            in.noiseRatio[k] = value(0.0f, 5.0f);
        }
        a = in;
        b = in;
        auto rowsOf = [&](Rows& r) {
            // The low three bits of trial set the two flags and the optional factor, so all eight
            // combinations come round every eight trials.
            return PsyLongBandRows{r.nb, r.energy, r.minSnr, r.decay, r.quiet, r.floor, r.noise,
                                   r.prev, r.energyOut, r.minSnrThr, r.threshold, r.ratio, r.noiseRatio,
                                   0.91201084f, value(0.01f, 1.0f), (trial & 4) ? value(0.5f, 4.0f) : 0.0f,
                                   (trial & 1) != 0, (trial & 2) != 0};
        };
        PsyLongBandRows ra = rowsOf(a);
        // rowsOf draws random scalars, so calling it again for b would give different ones. The
        // copy keeps them and only the row pointers move to b.
        PsyLongBandRows rb = ra;
        rb.nb = b.nb, rb.energy = b.energy, rb.minSnr = b.minSnr, rb.decay = b.decay, rb.quiet = b.quiet;
        rb.floor = b.floor, rb.noise = b.noise, rb.prev = b.prev, rb.energyOut = b.energyOut;
        rb.minSnrThr = b.minSnrThr, rb.threshold = b.threshold, rb.ratio = b.ratio, rb.noiseRatio = b.noiseRatio;
        psyLongBandThresholds(ra, n);
        psyLongBandSteps(rb, 0, n);
        // Comparing the whole struct also catches a changed input or a write past band n.
        ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "trial " << trial << " bands " << n;
    }
}
