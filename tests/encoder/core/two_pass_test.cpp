// Two-pass statistics: the flat block, the demand curve and the plan.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "two_pass.h"

namespace {

// Tests the statistics handed from the first encoding pass to the second. The first part packs a
// list of records into one flat block and reads it back, including blocks with a wrong size. The
// second part gives the planner records of demand and side bits, which it turns into a bit budget
// for each frame, group by group and in place. records() makes uniform input, so a test can change
// just the demands it cares about.
std::vector<aac_core_first_pass_record> records(int n, float demand, int side, int kind = 0) {
    std::vector<aac_core_first_pass_record> r(static_cast<size_t>(n));
    for (auto& x : r) {
        x.bit_demand = demand;
        x.side_bits = side;
        x.block_kind = kind;
    }
    return r;
}

TEST(FirstPassList, FlatBlockRoundTrips) {
    aac_core_first_pass_list* list = nullptr;
    ASSERT_EQ(aac_core_first_pass_list_create(&list, 44100, 2, 1024), 0);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(aac_core_first_pass_list_append(list), 0);
        // Append adds a record at the end, and back() then fills that new one in.
        list->records.back().bit_demand = 100.0f * i;
        list->records.back().side_bits = i;
    }
    // 28 bytes per record behind a 4-byte count: 5 records take 144 bytes.
    EXPECT_EQ(aac_core_first_pass_list_size(list), 5 * 28 + 4);
    const uint8_t* flat = aac_core_first_pass_list_flatten(list);
    // Copied instead of read through a cast, since a byte pointer gives no promise of alignment.
    int32_t count;
    std::memcpy(&count, flat, 4);
    EXPECT_EQ(count, 5);
    std::vector<aac_core_first_pass_record> back;
    ASSERT_TRUE(aac_core_first_pass_list_unflatten(flat, 5 * 28 + 4, &back));
    // Stops the test on a wrong count, because the next lines index into the vector.
    ASSERT_EQ(back.size(), 5u);
    EXPECT_FLOAT_EQ(back[3].bit_demand, 300.0f);
    EXPECT_EQ(back[4].side_bits, 4);
    // A block whose size disagrees with its count is refused, never read past.
    EXPECT_FALSE(aac_core_first_pass_list_unflatten(flat, 5 * 28, &back));
    // 3 bytes cannot even hold the count.
    EXPECT_FALSE(aac_core_first_pass_list_unflatten(flat, 3, &back));
    EXPECT_FALSE(aac_core_first_pass_list_unflatten(nullptr, 0, &back));
    // The size of 4 would suit an empty list, so the negative count itself has to be refused.
    int32_t bogus = -1;
    EXPECT_FALSE(aac_core_first_pass_list_unflatten(&bogus, 4, &back));
    aac_core_first_pass_list_free(&list);
    EXPECT_EQ(list, nullptr);
}

TEST(SecondPassPlan, DemandCurve) {
    // The index is the demand per channel divided by 50: 2000 / 2 / 50 = 20. Results outside the
    // table are clamped to 0 and 99, as the last two checks show.
    EXPECT_EQ(aac_core_demand_curve_index(2000.0f, 2), 20);
    EXPECT_FLOAT_EQ(aac_core_demand_curve(20), 0.917662f);
    EXPECT_EQ(aac_core_demand_curve_index(-5.0f, 2), 0);
    EXPECT_EQ(aac_core_demand_curve_index(1e9f, 1), 99);
}

TEST(SecondPassPlan, SmallDemandsPassUnchangedBeforeTheCurve) {
    // 150 bits per channel or less skip the tanh limit; 200 / 2 x 2 = 200 -> index 2, factor 1.
    auto r = records(10, 200.0f, 0);
    aac_core_plan_second_pass(1000000, 0, 32, 44100, 2, 1024, &r);
    // The plan then scales the group up to its share.
    const double group = std::trunc(10 * (1024.0 / 44100) * 1000000);
    long long sum = 0;
    for (auto& x : r) sum += x.budget;
    // The group share is 232199 bits, about 23219 per frame. Budgets are whole bits, so the sum
    // may fall a little short but must not exceed it; the 10 below allows one bit per frame.
    EXPECT_LE(sum, group);
    EXPECT_GT(sum, 0.99 * group - 10);
    // Equal demands must lead to equal budgets.
    for (auto& x : r) EXPECT_EQ(x.budget, r[0].budget);
}

TEST(SecondPassPlan, GroupsAddUpToTheirShare) {
    auto r = records(430, 0.0f, 60);
    // The demands swing between 1000 and 4000 bits, so frames compete for the share of their
    // group.
    for (size_t i = 0; i < r.size(); ++i) r[i].bit_demand = 1000.0f + 3000.0f * std::fabs(std::sin(0.05f * i));
    // The 430 frames last about 9.98 s, so 100000 ms is longer than the whole sequence.
    for (int group_ms : {0, 1000, 2000, 100000}) {
        // The planner writes into its argument, so each group length needs a fresh copy.
        auto plan = r;
        aac_core_plan_second_pass(128000, group_ms, 32, 44100, 2, 1024, &plan);
        long long sum = 0;
        for (auto& x : plan) {
            ASSERT_GE(x.budget, 0);
            ASSERT_LE(x.budget, 2 * 5959);
            // Side bits are paid from the same bit rate and must be added before comparing.
            sum += x.budget + x.side_bits;
        }
        const double expected = 128000.0 * 1024 / 44100 * 430;
        EXPECT_NEAR(static_cast<double>(sum), expected, 0.06 * expected) << group_ms;
    }
}

TEST(SecondPassPlan, DegenerateInputsDoNotDivideByZero) {
    auto none = records(0, 0.0f, 0);
    aac_core_plan_second_pass(128000, 500, 32, 44100, 2, 1024, &none);
    // A group length below one frame, and demands of 0 (a sum of 0).
    auto zero = records(7, 0.0f, 0);
    // A frame lasts 23.2 ms, so a group of 1 ms would contain no frame if it were simply rounded
    // down.
    aac_core_plan_second_pass(128000, 1, 32, 44100, 2, 1024, &zero);
    for (auto& x : zero) EXPECT_EQ(x.budget, 0);
    auto one = records(1, 500.0f, 10);
    aac_core_plan_second_pass(0, 0, 32, 44100, 1, 1024, &one);
    // At bit rate 0 the 10 side bits already exceed the share, and the budget must still not turn
    // negative.
    EXPECT_GE(one[0].budget, 0);
}

TEST(SecondPassAccount, OverspendIsPaidBackInProportion) {
    // 1400 bits per frame at the rate (1400 x 44100 / 1024 bit/s); the
    // payback span is 16 frames of it, 22400 bits. The plan gives the two
    // frames 1200 and 1600 bits.
    auto plan = records(2, 0.0f, 200);
    plan[0].budget = 1000;
    plan[1].budget = 1400;
    aac_core_second_pass_account a;
    aac_core_second_pass_account_init(plan, 60293, 44100, 1024, &a);
    EXPECT_NEAR(a.mean_share, 1400.0, 0.01);
    a.mean_share = 1400.0;
    const struct {
        double written_beyond_given;
        int budget, spent;
    } cases[] = {
        {-5000, 1000, 1000},  // frames that saved bits leave the next budget alone
        {0, 1000, 1000},
        {1, 1000, 999},       // 1000 x 22399 / 22400, truncated
        {2240, 1000, 900},    // a tenth of the span owing: a tenth less
        {11200, 1401, 700},   // half: 700.5, truncated
        {22399, 1000, 0},
        {22400, 1000, 0},     // owing the whole span or more gives up all
        {1e12, 5959, 0},
        {2240, 0, 0},
    };
    for (const auto& c : cases) {
        aac_core_second_pass_account owing = a;
        owing.written = 1000000;
        owing.given = 1000000 - c.written_beyond_given;
        EXPECT_EQ(aac_core_second_pass_frame_budget(owing, c.budget), c.spent) << c.written_beyond_given;
    }
}

TEST(SecondPassAccount, PlanIsScaledToTheShareOfTheRate) {
    // 10 frames at 44100 Hz and 88200 bit/s: 2048 bits each, 20480 in all. A
    // plan of 1300 + 300 per frame falls short of it by a factor 1.28.
    auto plan = records(10, 0.0f, 300);
    for (auto& r : plan) r.budget = 1300;
    aac_core_second_pass_account a;
    aac_core_second_pass_account_init(plan, 88200, 44100, 1024, &a);
    EXPECT_DOUBLE_EQ(a.scale, 1.28);
    EXPECT_DOUBLE_EQ(a.mean_share, 2048.0);
    // A frame written with 2000 bits stays within its 1600 x 1.28 = 2048.
    aac_core_second_pass_account_add(&a, plan[0], 2000);
    EXPECT_DOUBLE_EQ(a.given, 2048.0);
    EXPECT_EQ(a.written, 2000);
    EXPECT_EQ(aac_core_second_pass_frame_budget(a, 1300), 1300);
    // One written with 2200 leaves 104 bits owing: 1300 x (32768 - 104) / 32768.
    aac_core_second_pass_account_add(&a, plan[1], 2200);
    EXPECT_EQ(aac_core_second_pass_frame_budget(a, 1300), 1295);
    // Without a rate the plan stands as it is.
    aac_core_second_pass_account_init(plan, 0, 44100, 1024, &a);
    EXPECT_DOUBLE_EQ(a.scale, 1.0);
    EXPECT_DOUBLE_EQ(a.mean_share, 1600.0);
}

TEST(SecondPassAccount, HostileSideBitsKeepBudgetsInRange) {
    // Side bits come from the caller's block; whatever they add up to, a
    // budget never grows and never goes below 0.
    for (int side : {INT_MIN, -1000000, -1299, INT_MAX}) {
        auto plan = records(3, 0.0f, side);
        for (auto& r : plan) r.budget = 1300;
        aac_core_second_pass_account a;
        aac_core_second_pass_account_init(plan, 64000, 22050, 1024, &a);
        EXPECT_GE(a.mean_share, 1.0);
        EXPECT_TRUE(std::isfinite(a.scale));
        for (const auto& r : plan) aac_core_second_pass_account_add(&a, r, 6000);
        const int b = aac_core_second_pass_frame_budget(a, 3000);
        EXPECT_GE(b, 0) << side;
        EXPECT_LE(b, 3000) << side;
    }
    aac_core_second_pass_account none;
    aac_core_second_pass_account_init({}, 64000, 22050, 1024, &none);
    EXPECT_EQ(none.mean_share, 1.0);
}

}  // namespace
