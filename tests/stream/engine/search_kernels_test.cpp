// The search's incremental forms against the direct computations they
// stand for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>

#include "quantiser.h"

namespace stream_engine {
namespace {

int largestStep(const int32_t* v, int count) {
    int r = 0;
    for (int b = 1; b < count; ++b) r = std::max(r, std::abs(v[b] - v[b - 1]));
    return r;
}

// Every raise of every value, judged from the counts, against
// the largest step of the raised values; the counts then follow the
// raises that keep within the limit. Limits past the spread and at or
// below 0 included, and sets of 0, 1 and 2 values.
TEST(ScalefactorStepsTest, AgreesWithTheDirectLargestStep) {
    std::mt19937 rng(7);
    for (int count : {0, 1, 2, 5, 49}) {
        for (int limit : {-1, 0, 1, 3, 60}) {
            int32_t v[64];
            std::uniform_int_distribution<int> value(0, limit > 3 ? 70 : 4);
            for (int b = 0; b < count; ++b) v[b] = value(rng);
            ScalefactorSteps steps;
            steps.reset(v, count, limit);
            for (int round = 0; round < 200 && count > 0; ++round) {
                const int largest = largestStep(v, count);
                ASSERT_EQ(steps.below(), largest < limit) << count << " " << limit;
                ASSERT_EQ(steps.above(), largest > limit) << count << " " << limit;
                const int b = std::uniform_int_distribution<int>(0, count - 1)(rng);
                v[b] += 1;
                const bool direct = largestStep(v, count) < limit;
                v[b] -= 1;
                ASSERT_EQ(steps.belowWithRaise(b), direct) << count << " " << limit << " " << b;
                if (direct || round % 5 == 0) {
                    v[b] += 1;
                    steps.raised(b);
                }
            }
            if (count == 0) {
                EXPECT_EQ(steps.below(), 0 < limit);
                EXPECT_EQ(steps.above(), 0 > limit);
            }
        }
    }
}

}  // namespace
}  // namespace stream_engine
