// Threshold adjustment and bit demand.
#include <gtest/gtest.h>

#include <cmath>

#include "aac_core_tuning.h"
#include "synthetic_channel.h"
#include "threshold.h"

namespace {

// Tests how a frame's perceptual entropy becomes a bit demand, and how thresholds are raised until
// the frame fits its budget. The demand curves are plain functions of their arguments. The
// correction and bit factor tests instead work on a state from make_state(), which the calls may
// update and the tests also change by hand to reach edge cases. The adjustment tests take the full
// path: hand-over, form factors, PE before, adjustment, PE after.
aac_core_adj_thr_state make_state(float mean_pe, int channel_bit_rate) {
    aac_core_tuning t;
    aac_core_default_tuning(&t);
    aac_core_adj_thr_state st;
    aac_core_adj_thr_init(&st, mean_pe, channel_bit_rate, &t);
    return st;
}

TEST(BitDemand, QualityCurve) {
    // Mode 4 is driven by the quality below, so the anchors stay at zero. The result is truncated:
    // 11700 x tanh(1) = 8910.65 becomes 8910.
    const int anchors[3] = {0, 0, 0};
    const float pes[3] = {-1, -1, -1};
    // Stereo at quality 1.0 with long windows: E = 11700, 11700 tanh(1).
    EXPECT_EQ(aac_core_demand_from_pe(11700.0f, 2, false, 4, 1.0f, anchors, pes), 8910);
    // Short windows raise E by 1.2; the floor is 250 bits, the ceiling 5959.68 per channel.
    EXPECT_EQ(aac_core_demand_from_pe(0.0f, 2, false, 4, 1.0f, anchors, pes), 250);
    // An enormous PE runs into the ceiling, and 5959.68 is cut to 5959.
    EXPECT_EQ(aac_core_demand_from_pe(1e9f, 1, true, 4, 1.0f, anchors, pes), 5959);
    // E grows to 14040, so the same PE as above now yields about 9579 bits instead of 8910.
    const float E = 1.2f * 11700.0f;
    EXPECT_EQ(aac_core_demand_from_pe(11700.0f, 2, true, 4, 1.0f, anchors, pes),
              static_cast<int>(E * std::tanh(11700.0f / E)));
    // A quality whose curve overflows a float (the open passes any value on)
    // asks for the PE itself, within the floor and the ceiling.
    for (const float q : {-3.35e38f, 3.35e38f, INFINITY, -INFINITY, NAN}) {
        EXPECT_EQ(aac_core_demand_from_pe(3000.0f, 2, false, 4, q, anchors, pes), 3000) << q;
        // Two channels double the ceiling to 11919.36, which truncates to 11919.
        EXPECT_EQ(aac_core_demand_from_pe(1e9f, 2, true, 4, q, anchors, pes), 11919) << q;
    }
}

TEST(BitDemand, AnchoredCurve) {
    const int anchors[3] = {1000, 2000, 4000};  // per channel
    const float pes[3] = {-1, -1, -1};          // 2405, 5689, 10000
    // At a curve point the demand is exactly its anchor, with no rounding loss.
    EXPECT_EQ(aac_core_demand_from_pe(2405.0f, 1, false, 2, 1.0f, anchors, pes), 1000);
    EXPECT_EQ(aac_core_demand_from_pe(5689.0f, 1, false, 2, 1.0f, anchors, pes), 2000);
    // Anchors and curve points count per channel: 20000 over two channels is 10000 each, the third
    // point, and gives 4000 bits each.
    EXPECT_EQ(aac_core_demand_from_pe(20000.0f, 2, false, 2, 1.0f, anchors, pes), 8000);
    // Below the low anchor: the PE curve at quality 1, at most the anchor.
    EXPECT_LE(aac_core_demand_from_pe(1000.0f, 1, false, 2, 1.0f, anchors, pes), 2405);
}

TEST(ThresholdState, InitialValues) {
    auto st = make_state(3000.0f, 64000);
    // The range spans 80% to 120% of the mean PE of 3000.
    EXPECT_FLOAT_EQ(st.pe_min, 2400.0f);
    EXPECT_FLOAT_EQ(st.pe_max, 3600.0f);
    EXPECT_FLOAT_EQ(st.pe_offset, 0.0f);
    EXPECT_EQ(st.gap_control, 1);
    EXPECT_EQ(st.gap_start_long, 15);
    EXPECT_NEAR(st.min_snr_ratio_factor, -0.0375f, 1e-7f);
    EXPECT_NEAR(st.min_snr_offset, 1.375f, 1e-6f);
    auto low = make_state(1000.0f, 16000);
    // At 16000 bit/s per channel an offset is added to the PE and gap control is off, unlike in
    // the 64000 state above.
    EXPECT_FLOAT_EQ(low.pe_offset, 50.0f);
    EXPECT_EQ(low.gap_control, 0);
}

TEST(ThresholdState, PeCorrectionStaysInRange) {
    auto st = make_state(3000.0f, 64000);
    EXPECT_FLOAT_EQ(aac_core_pe_correction(&st, 1000.0f), 1.0f);  // nothing learnt yet
    // The correction learns from the last frame, so both its PE and its bits must be set before a
    // ratio can be formed.
    st.pe_last = 2000.0f;
    st.dynamic_bits_last = 2000;  // b = 2360, ratio 0.847
    // 2000 bits correspond to a PE of 2360, and 2000 / 2360 = 0.847 lies just under the lower
    // limit of 0.85.
    float c = aac_core_pe_correction(&st, 2100.0f);
    EXPECT_GE(c, 0.85f);
    EXPECT_LT(c, 1.0f);
    for (int i = 0; i < 50; ++i) {
        // Feeding each result back as the previous correction shows that repeated frames cannot
        // push it out of 0.85 to 1.15.
        st.pe_correction = c;
        c = aac_core_pe_correction(&st, 2100.0f);
        ASSERT_GE(c, 0.85f);
        ASSERT_LE(c, 1.15f);
    }
}

TEST(ThresholdState, BitFactorIsFiniteForEmptyOrDegenerateReservoirs) {
    auto st = make_state(0.0f, 0);  // bit rate 0: PE range collapses to 0..0
    // Reservoir size, level and PE are zero together, so a plain ratio of them would be 0 / 0.
    const float f = aac_core_bit_factor(&st, false, 0.0f, 0, 0, 0, 0, 5.0f);
    EXPECT_TRUE(std::isfinite(f));
    EXPECT_TRUE(std::isfinite(st.pe_min));
    EXPECT_TRUE(std::isfinite(st.pe_max));
    auto st2 = make_state(3000.0f, 64000);
    st2.pe_min = st2.pe_max = 1000.0f;  // p on both bounds: lo + hi = 0
    const float g = aac_core_bit_factor(&st2, true, 1000.0f, 0, 500, 0, 1000, 5.0f);
    EXPECT_TRUE(std::isfinite(g));
    // The call updates the PE range in the state, and it must open the range again although both
    // ends were set equal.
    EXPECT_GT(st2.pe_max, st2.pe_min);
}

TEST(ThresholdAdjust, SilentPairGetsEqualWeights) {
    auto st = make_state(3000.0f, 64000);
    synthetic_channel ch[2];
    aac_core_psy_output psy[2];
    // The spectra were left at zero, so energies and thresholds are 0 in each band.
    for (int c = 0; c < 2; ++c) ch[c].hand_over(&psy[c], 0.5f);
    aac_core_ms_info ms{};
    aac_core_form_factors ff;
    aac_core_form_factor(psy, 2, &ff);
    aac_core_adj_thr_budget b{2000, 1000, 6000, 5.0f, 60, false};
    aac_core_adj_thr_tuning tun{0.5f, {0.02f, 0.18f}, {50.0f, 1.0f / 0.18f}};
    // Starts at -1, so that a result of 0 proves the value was written.
    float w[2], pe = -1.0f;
    aac_core_adjust_thresholds(&st, psy, 2, &ms, &ff, b, tun, w, &pe);
    // With no PE there is nothing to divide in proportion, so both channels get the same fixed
    // weight.
    EXPECT_FLOAT_EQ(w[0], 0.2f);
    EXPECT_FLOAT_EQ(w[1], 0.2f);
    EXPECT_FLOAT_EQ(pe, 0.0f);
}

TEST(ThresholdAdjust, MeetsTargetWithoutNaN) {
    // Runs from a budget far below zero to one that may need no change at all.
    for (int available : {-5000, 0, 300, 1500, 6000}) {
        // A fresh state for each budget, so nothing learnt in one round affects the next.
        auto st = make_state(3000.0f, 64000);
        synthetic_channel ch;
        aac_core_psy_output psy;
        ch.music(9, 2.0f);
        ch.hand_over(&psy, 1e-4f);
        // The hand-over clears the record and does not fill the saved thresholds, so they are
        // copied here before the adjustment.
        std::memcpy(psy.saved_thresholds, ch.thresholds, sizeof ch.thresholds);
        aac_core_form_factors ff;
        aac_core_form_factor(&psy, 1, &ff);
        aac_core_pe_data before{};
        aac_core_calc_pe(&psy, 1, &ff, 0.0f, &before);
        aac_core_adj_thr_budget b{available, 0, 6144, 5.0f, 40, false};
        aac_core_adj_thr_tuning tun{0.5f, {0.02f, 0.18f}, {50.0f, 1.0f / 0.18f}};
        float w[1], pe;
        aac_core_adjust_thresholds(&st, &psy, 1, nullptr, &ff, b, tun, w, &pe);
        // The PE passed back is the one before the adjustment, not the reduced one.
        EXPECT_FLOAT_EQ(pe, before.pe);
        aac_core_pe_data after{};
        aac_core_calc_pe(&psy, 1, &ff, 0.0f, &after);
        for (int i = 0; i < psy.band_count; ++i) {
            ASSERT_TRUE(std::isfinite(psy.thresholds[i])) << available << " band " << i;
            ASSERT_GE(psy.thresholds[i], 0.0f);
        }
        // Raising thresholds can only lower the PE, so equality is allowed where nothing was
        // raised.
        EXPECT_LE(after.pe, before.pe);
        // A strict drop is asked only for the tight budgets of 300 and 1500; 6000 bits may already
        // be enough.
        if (available > 0 && available <= 1500) {
            EXPECT_LT(after.pe, before.pe);
        }
        EXPECT_TRUE(std::isfinite(w[0]));
    }
}

}  // namespace
