/*
 * Builds, on first use, a table holding the reciprocal and logarithm of a centre for each interval
 * of float bit patterns.
 */
#include "log_lines.h"

#include <array>
#include <cstring>
#include "vmath/vmath.h"

namespace aac_core_x86 {

const log_centre* log_centres() {
    constexpr int count = 1 << kLogCentreBits, shift = 23 - kLogCentreBits;
    static const std::array<log_centre, count> centres = [] {
        std::array<log_centre, count> t{};
        for (int i = 0; i < count; ++i) {
            // the interval's ends as the floats of its bit patterns
            const int32_t first = kLogOffset + (i << shift), last = kLogOffset + ((i + 1) << shift);
            float a, b;
            std::memcpy(&a, &first, sizeof a);
            std::memcpy(&b, &last, sizeof b);
            // The interval that holds 1 takes 1 itself as its centre, so its reciprocal is 1 and
            // its logarithm 0, with no rounding in either.
            const double c = a <= 1.0f && 1.0f < b ? 1.0 : 0.5 * (static_cast<double>(a) + b);
            t[i] = {1.0 / c, vmath::log(c)};
        }
        return t;
    }();
    return centres.data();
}

}  // namespace aac_core_x86
