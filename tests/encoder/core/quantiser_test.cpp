// Quantiser and scalefactor estimation.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "quantiser.h"
#include "synthetic_channel.h"

namespace {

// Checks the quantiser against formulas written out in double precision, from the gain tables
// through the distortion of one band to the scalefactor search and the estimate for a whole
// channel. The channel tests build a synthetic spectrum, hand it over, compute the form factors
// and then estimate into a channel_out, which owns the memory the estimator writes to. The
// hand-over record points into the synthetic channel, so that channel has to outlive it.
struct channel_out {
    std::vector<int16_t> q = std::vector<int16_t>(1024);
    std::vector<uint16_t> mx = std::vector<uint16_t>(120);
    std::vector<int16_t> sf = std::vector<int16_t>(120);
    // Declared last because it takes the addresses of the three vectors, which must exist by then.
    // A copied object would still point at the memory of its source.
    aac_core_quant_channel out{q.data(), mx.data(), sf.data(), 0};
};

// Quantises each magnitude to q = floor(2^(-3s/16) x a^0.75 + 0.4054), rebuilds it as 2^(s/4) x
// q^(4/3) and sums the squared errors. For s = 0 and a = 3 the sum before rounding down is 2.685,
// so q = 2, the rebuilt value is 2.520 and the error 0.231.
float reference_distortion(const float* x, int n, int s) {
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const double a = std::fabs(x[i]);
        const int q = static_cast<int>(std::floor(std::pow(2.0, -3.0 * s / 16) * std::pow(a, 0.75) + 0.4054));
        const double r = std::pow(2.0, s / 4.0) * std::pow(q, 4.0 / 3.0);
        sum += (a - r) * (a - r);
    }
    return static_cast<float>(sum);
}

TEST(Quantiser, GainTablesMatchTheirDefinition) {
    // The two gains belong together: at s = 16 the first is 1/8 and the second 16, and 16^0.75 is
    // 8. The list includes negative exponents and values that are no multiple of 4 or 16.
    for (int s : {-100, -17, -1, 0, 1, 15, 16, 77, 151, 211}) {
        EXPECT_NEAR(aac_core_quant_gain(s), std::pow(2.0, -3.0 * s / 16), std::pow(2.0, -3.0 * s / 16) * 1e-6) << s;
        EXPECT_NEAR(aac_core_dequant_gain(s), std::pow(2.0, s / 4.0), std::pow(2.0, s / 4.0) * 1e-6) << s;
    }
    EXPECT_FLOAT_EQ(aac_core_pow43(8), 16.0f);
    EXPECT_EQ(aac_core_pow43(100000), aac_core_pow43(8191));  // clamped, never out of the table
}

TEST(Quantiser, BandDistortionMatchesDirectDefinition) {
    float x[32], ax[32], p34[32];
    int16_t q[32];
    for (int i = 0; i < 32; ++i) {
        x[i] = (i % 2 ? -1.0f : 1.0f) * (37.0f * i + 3.0f);
        ax[i] = std::fabs(x[i]);
        p34[i] = std::pow(ax[i], 0.75f);
    }
    for (int s : {-20, 0, 8, 30}) {
        // 19 is not a multiple of 4, so lines left over after groups of four must be counted too.
        for (int n : {4, 19, 20, 32}) {
            const float d = aac_core_band_distortion(ax, p34, n, s, q);
            // The relative part allows for float rounding in large sums, the absolute part for
            // sums close to zero.
            EXPECT_NEAR(d, reference_distortion(x, n, s), 1e-3 * reference_distortion(x, n, s) + 1e-3) << s << " " << n;
        }
    }
}

TEST(Quantiser, SearchIsCachedConsistently) {
    auto work = std::make_unique<aac_core_quantiser_work>();
    float x[16], ax[16], p34[16];
    for (int i = 0; i < 16; ++i) {
        // The offset of 20 on a sine of 500 gives lines of both signs, which the sign check below
        // needs.
        x[i] = 500.0f * std::sin(0.7f * i) + 20.0f;
        ax[i] = std::fabs(x[i]);
        p34[i] = std::pow(ax[i], 0.75f);
    }
    int16_t q[16];
    float d;
    int lowest;
    const int s = aac_core_search_band_scalefactor(work.get(), ax, p34, x, 16, 2000.0f, 10, -40, 1.0f, q, &d, &lowest);
    int16_t check[16];
    // The distortion reported by the search must equal a fresh computation at the exponent it
    // returned, even if it came from stored results.
    EXPECT_FLOAT_EQ(d, aac_core_band_distortion(ax, p34, 16, s, check));
    // The search returns signed values, whereas the band distortion works on magnitudes and leaves
    // them positive.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(q[i], x[i] < 0 ? -check[i] : check[i]);
    EXPECT_LE(lowest, s);
}

TEST(Quantiser, ToleranceBelowOneKeepsACloseBand) {
    auto work = std::make_unique<aac_core_quantiser_work>();
    float x[16], ax[16], p34[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = 300.0f + 17.0f * i;
        ax[i] = x[i];
        p34[i] = std::pow(ax[i], 0.75f);
    }
    int16_t tmp[16];
    const int s0 = 12;
    const float d0 = aac_core_band_distortion(ax, p34, 16, s0, tmp);
    // Threshold such that d0 lies between 0.7 and 1.0 of it.
    const float thr = d0 / 0.85f;
    // The distortion is now 0.85 of the threshold: above 0.7 of it, yet still below the threshold
    // itself, so the band has to stay at its start exponent.
    int16_t q[16];
    float d;
    int lowest;
    const int s = aac_core_search_band_scalefactor(work.get(), ax, p34, x, 16, thr, s0, -40, 0.7f, q, &d, &lowest);
    EXPECT_EQ(s, s0);
    EXPECT_FLOAT_EQ(d, d0);
    // With d0 well below thr x tolerance the band is never searched finer.
    const int s2 = aac_core_search_band_scalefactor(work.get(), ax, p34, x, 16, d0 * 100.0f, s0, -40, 1.25f, q, &d, &lowest);
    // With so much room the step may become coarser, but by no more than 8.
    EXPECT_GE(s2, s0);
    EXPECT_LE(s2, s0 + 8);
}

TEST(Quantiser, SilentChannelHasNoScalefactors) {
    auto work = std::make_unique<aac_core_quantiser_work>();
    synthetic_channel ch;
    ch.music(1, 1.0f);
    aac_core_psy_output psy;
    // The call also clears the record and computes the energies from the spectrum, so it has to
    // follow music().
    ch.hand_over(&psy, 2.0f);  // every band below its threshold
    aac_core_form_factors ff;
    aac_core_form_factor(&psy, 1, &ff);
    channel_out o;
    aac_core_estimate_channel(work.get(), &psy, ff.form_factor[0], ff.relevant_lines[0], 1.0f, 100, &o.out);
    EXPECT_EQ(o.out.global_gain, 0);
    for (int b = 0; b < psy.band_count; ++b) EXPECT_EQ(o.sf[b], 0);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(o.q[i], 0);
}

TEST(Quantiser, ScalefactorsSpreadAtMostSixty) {
    auto work = std::make_unique<aac_core_quantiser_work>();
    synthetic_channel ch;
    // The levels differ by a factor of 2 million, about 84 quarter-octave steps, so the limit of
    // 60 really comes into play. Each third line is negative.
    for (int i = 0; i < 1024; ++i) ch.spectrum[i] = (i < 100 ? 1e6f : 0.5f) * (i % 3 ? 1.0f : -1.0f);
    aac_core_psy_output psy;
    ch.hand_over(&psy, 1e-6f);
    // Changing the array after the hand-over works because the record holds a pointer to it.
    for (int b = 0; b < psy.band_count; ++b) ch.thresholds[b] = b < 10 ? ch.energies[b] * 1e-3f : ch.energies[b] * 1e-9f;
    aac_core_form_factors ff;
    aac_core_form_factor(&psy, 1, &ff);
    channel_out o;
    aac_core_estimate_channel(work.get(), &psy, ff.form_factor[0], ff.relevant_lines[0], 1.0f, 100, &o.out);
    int lo = 1000, hi = -1000;
    for (int b = 0; b < psy.max_band; ++b) {
        lo = std::min(lo, int{o.sf[b]});
        hi = std::max(hi, int{o.sf[b]});
    }
    // Stored scalefactors are distances below the global gain, so they start at 0.
    EXPECT_GE(lo, 0);
    EXPECT_LE(hi, 60);
    for (int i = 0; i < 1024; ++i) ASSERT_LE(std::abs(int{o.q[i]}), 8191);
    // Requantising at the estimated gains reproduces a signed spectrum of the same signs.
    std::vector<int16_t> again(1024);
    aac_core_quantize_spectrum(&psy, o.sf.data(), o.out.global_gain, again.data());
    for (int i = 0; i < 1024; ++i)
        if (again[i] != 0) {
            ASSERT_EQ(again[i] < 0, psy.spectrum[i] < 0) << i;
        }
}

TEST(Quantiser, EstimateReconstructsWithinThreshold) {
    auto work = std::make_unique<aac_core_quantiser_work>();
    synthetic_channel ch;
    ch.music(4, 1.0f);
    aac_core_psy_output psy;
    ch.hand_over(&psy, 1e-3f);
    aac_core_form_factors ff;
    aac_core_form_factor(&psy, 1, &ff);
    channel_out o;
    aac_core_estimate_channel(work.get(), &psy, ff.form_factor[0], ff.relevant_lines[0], 1.0f, 2000, &o.out);
    // Most coded bands meet their threshold (the search stops at it).
    int met = 0, coded = 0;
    for (int b = 0; b < psy.max_band; ++b) {
        if (!(psy.energies[b] > psy.thresholds[b])) continue;
        ++coded;
        // The step exponent of a band is the global gain less its scalefactor, so a larger
        // scalefactor means a finer step.
        const int s = o.out.global_gain - o.sf[b];
        double err = 0;
        for (int i = psy.band_offsets[b]; i < psy.band_offsets[b + 1]; ++i) {
            const double r = std::pow(2.0, s / 4.0) * std::pow(std::abs(o.q[i]), 4.0 / 3.0);
            err += (std::fabs(psy.spectrum[i]) - r) * (std::fabs(psy.spectrum[i]) - r);
        }
        // Adds 1 for a band whose error stays within 1.3 times its threshold, which leaves some
        // slack.
        met += err <= psy.thresholds[b] * 1.3;
    }
    EXPECT_GT(coded, 20);
    // Integer form of 80%: of 40 coded bands at least 32 must pass. The check above keeps the
    // share from resting on a handful of bands.
    EXPECT_GE(met * 10, coded * 8);
}

}  // namespace
