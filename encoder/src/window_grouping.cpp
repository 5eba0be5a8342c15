// Grouping of the eight short windows of a frame.
#include <algorithm>
#include <cmath>

#include "psy_output.h"
#include "vmath/vmath.h"

int aac_core_choose_window_groups(const float* e, int32_t* group_lengths) {
    float rise[7];
    // A fall, a level pair or a zero first window counts as no rise, which also avoids dividing by
    // zero. A doubling gives about 3 dB.
    for (int i = 0; i < 7; ++i)
        rise[i] = (e[i] < e[i + 1] && e[i] != 0.0f) ? 10.0f * vmath::log10(e[i + 1] / e[i]) : 0.0f;
    int order[7] = {0, 1, 2, 3, 4, 5, 6};
    std::sort(order, order + 7, [&](int a, int b) { return rise[a] > rise[b]; });
    const float largest = rise[order[0]];
    if (largest > 0.0f)
        for (float& r : rise) r /= largest;
    bool marked[7] = {};
    int taken = 0, taken_boundary = -1;
    // At most two boundaries are taken, each above 0.9 of the largest rise; without any rise the
    // loop ends at once.
    for (int k = 0; k < 7 && taken < 2; ++k) {
        const int i = order[k];
        if (!(rise[i] > 0.9f)) break;
        marked[i] = true;
        if (i < 6) marked[i + 1] = true;   // the louder window stands alone
        ++taken;
        taken_boundary = i;
    }
    // A lone early rise gets one more split, at the larger of two later rises, a tie going to i +
    // 3. A single rise at boundary 2 gives lengths 3, 1, 2, 2.
    if (taken == 1 && taken_boundary < 4) {
        const int i = taken_boundary;
        const float r2 = i + 2 <= 6 ? rise[i + 2] : -1.0f;
        const float r3 = i + 3 <= 6 ? rise[i + 3] : -1.0f;
        marked[r2 > r3 ? i + 2 : i + 3] = true;
    }
    for (int g = 0; g < 8; ++g) group_lengths[g] = 0;
    int groups = 1;
    group_lengths[0] = 1;
    for (int b = 0; b < 7; ++b) {
        // Groups are also cut at four windows, so no marks give 4, 4.
        if (marked[b] || group_lengths[groups - 1] == 4) group_lengths[groups++] = 0;
        group_lengths[groups - 1] += 1;
    }
    return groups;
}
