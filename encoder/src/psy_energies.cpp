/*
 * Measures band energies for left/right and mid/side spectra, turns partition energies into
 * weighted loudness values, spreads energy over neighbouring rows of a matrix, and folds partition
 * thresholds onto bands. Nothing is kept between calls, so results live in the caller's arrays and
 * the functions are linked by the order in which the caller uses them. Offset arrays carry count +
 * 1 ascending entries, the last being the end of the final band. Sums run from the lowest index
 * upwards even where four are interleaved, because rounding depends on that order.
 */
#include "psy_energies.h"

#include <algorithm>
#include <cstdint>

#include "talvia_ipp.h"
#include "x86/psy_energies_sse2.h"

namespace {

// Each band summed in double, as a library sum of the band would give.
void band_sums(const float* values, const int32_t* offsets, int count, float* sums) {
    aac_core_partition_sums<double>(values, offsets, count, sums, [](float v) { return v; });
}

}  // namespace

// Squares the lines into a stack buffer and then sums that buffer by band. The buffer holds 1024
// lines and the band sums index it by offset, so offsets[count] must not exceed 1024.
void aac_core_band_energies(const float* spectrum, const int32_t* offsets, int count, float* energies, float* total) {
    *total = 0.0f;
    if (count <= 0) return;
    float squares[1024];
    const int lines = std::min(offsets[count], 1024);
    int done = 0;
#if defined(__SSE2__)
    // The SSE2 part takes whole groups of four and the library call finishes the rest: 1022 lines
    // give done = 1020 and two left over. A negative line count becomes 0 here.
    done = std::max(lines, 0) & ~3;
    aac_core_x86::squares_x4(spectrum, done / 4, squares);
#endif
    ippsSqr_32f(spectrum + done, squares + done, lines - done);
    band_sums(squares, offsets, count, energies);
    // The total adds the already rounded band energies, so lines below offsets[0] do not enter it.
    float sum = 0.0f;
    for (int b = 0; b < count; ++b) sum += energies[b];
    *total = sum;
}

// Mid is (left + right) / 2 and side is (left - right) / 2, squared and summed per band. A line
// with left 3 and right 1 gives 4 for mid and 1 for side. The input spectra are left unchanged.
void aac_core_ms_band_energies(const float* left, const float* right, const int32_t* offsets, int count, float* mid,
                               float* mid_total, float* side, float* side_total) {
    *mid_total = 0.0f;
    *side_total = 0.0f;
    if (count <= 0) return;
    const int lines = std::min(offsets[count], 1024);
    float m[1024], s[1024];
    int done = 0;
#if defined(__SSE2__)
    done = std::max(lines, 0) & ~3;
    aac_core_x86::mid_side_squares_x4(left, right, done / 4, m, s);
#endif
    const int rest = lines - done;
    ippsAdd_32f(left + done, right + done, m + done, rest);
    ippsSub_32f(right + done, left + done, s + done, rest);   // second operand minus the first: left - right
    ippsMulC_32f_I(0.5f, m + done, rest);
    ippsMulC_32f_I(0.5f, s + done, rest);
    ippsSqr_32f_I(m + done, rest);
    ippsSqr_32f_I(s + done, rest);
    band_sums(m, offsets, count, mid);
    band_sums(s, offsets, count, side);
    float mt = 0.0f, st = 0.0f;
    for (int b = 0; b < count; ++b) {
        mt += mid[b];
        st += side[b];
    }
    *mid_total = mt;
    *side_total = st;
}

// Replaces each value by the fourth root of value times weight, taken as two square roots: 16 with
// weight 1 becomes 4, then 2. Products must not be negative.
void aac_core_loudness_weight(int count, float* values, const float* weights) {
    ippsMul_32f_I(weights, values, count);
    ippsSqrt_32f_I(values, count);
    ippsSqrt_32f_I(values, count);
}

namespace {

// Row j of the spreading matrix times `x` over [first[j], last[j]], each row
// summed in double from its first column up, as one dot product would; four
// rows run side by side over the columns they share, so that four additions
// are in flight instead of one.
void spread_rows(int count, const float* matrix, int stride, const int32_t* first, const int32_t* last,
                 const float* x, float* dots) {
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        double acc[4] = {0.0, 0.0, 0.0, 0.0};
        const float* row[4];
        // lo and hi bound the columns common to the four rows. Ranges 0-3, 0-4, 1-5 and 2-6 give
        // lo = 2 and hi = 3; the first row does columns 0-1 alone beforehand and the last row does
        // 4-6 alone afterwards.
        int lo = INT32_MIN, hi = INT32_MAX;
        for (int r = 0; r < 4; ++r) {
            row[r] = matrix + static_cast<size_t>(j + r) * stride;
            lo = std::max(lo, first[j + r]);
            hi = std::min(hi, last[j + r]);
        }
        // With no common column, for example when one row ends at 2 and another starts at 5, the
        // rows are summed separately.
        if (lo > hi) {
            for (int r = 0; r < 4; ++r)
                for (int i = first[j + r]; i <= last[j + r]; ++i) acc[r] += static_cast<double>(row[r][i]) * x[i];
        } else {
            for (int r = 0; r < 4; ++r)
                for (int i = first[j + r]; i < lo; ++i) acc[r] += static_cast<double>(row[r][i]) * x[i];
            for (int i = lo; i <= hi; ++i) {
                const double v = x[i];
                acc[0] += static_cast<double>(row[0][i]) * v;
                acc[1] += static_cast<double>(row[1][i]) * v;
                acc[2] += static_cast<double>(row[2][i]) * v;
                acc[3] += static_cast<double>(row[3][i]) * v;
            }
            for (int r = 0; r < 4; ++r)
                for (int i = hi + 1; i <= last[j + r]; ++i) acc[r] += static_cast<double>(row[r][i]) * x[i];
        }
        for (int r = 0; r < 4; ++r) dots[j + r] = static_cast<float>(acc[r]);
    }
    for (; j < count; ++j) {
        double acc = 0.0;
        const float* row = matrix + static_cast<size_t>(j) * stride;
        for (int i = first[j]; i <= last[j]; ++i) acc += static_cast<double>(row[i]) * x[i];
        dots[j] = static_cast<float>(acc);
    }
}

}  // namespace

// Mode 1 sums cube roots and cubes the result, so a lone energy of 8 with matrix entry and norm 1
// goes 8, 2, 8. It handles at most 128 rows, and its column indices must stay below that too.
void aac_core_spread_energy(int count, const float* matrix, int stride, const float* norm, const int32_t* first,
                            const int32_t* last, const float* energies, float* spread, int mode) {
    float dots[128];
    if (mode == 1) {
        float roots[128];
        const int n = std::min(count, 128);
        ippsCubrt_32f(energies, roots, n);
        spread_rows(n, matrix, stride, first, last, roots, dots);
        for (int j = 0; j < n; ++j) spread[j] = norm[j] * dots[j] * dots[j] * dots[j];
        return;
    }
    // dots holds 128 rows, so longer inputs go in blocks. Matrix rows, ranges and norms move with
    // j0, but energies does not, as the column ranges are absolute.
    for (int j0 = 0; j0 < count; j0 += 128) {
        const int n = std::min(count - j0, 128);
        spread_rows(n, matrix + static_cast<size_t>(j0) * stride, stride, first + j0, last + j0, energies, dots);
        for (int j = 0; j < n; ++j) spread[j0 + j] = norm[j0 + j] * dots[j];
    }
}

void aac_core_partition_to_sfb(int, int band_count, const int32_t*, const int32_t* band_offsets, int limit_line,
                               const float* partition_thresholds, float* band_thresholds,
                               const int16_t* line_partition) {
    for (int b = 0; b < band_count; ++b) {
        const int lo = band_offsets[b], hi = band_offsets[b + 1];
        if (hi <= lo) {
            band_thresholds[b] = 0.0f;
            continue;
        }
        // Above the limit line four bands' means are summed side by side,
        // each in its own order, so that four additions are in flight.
        if (lo >= limit_line && b + 4 <= band_count) {
            int width[4], common = INT32_MAX;
            for (int r = 0; r < 4; ++r) {
                width[r] = band_offsets[b + r + 1] - band_offsets[b + r];
                common = std::min(common, width[r]);
            }
            // An empty band among the four makes common zero or less, and the one-band path below
            // then takes over, which avoids dividing by a zero width.
            if (common > 0) {
                const int16_t* lp[4];
                float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                for (int r = 0; r < 4; ++r) lp[r] = line_partition + band_offsets[b + r];
                for (int i = 0; i < common; ++i) {
                    sum[0] += partition_thresholds[lp[0][i]];
                    sum[1] += partition_thresholds[lp[1][i]];
                    sum[2] += partition_thresholds[lp[2][i]];
                    sum[3] += partition_thresholds[lp[3][i]];
                }
                for (int r = 0; r < 4; ++r) {
                    for (int i = common; i < width[r]; ++i) sum[r] += partition_thresholds[lp[r][i]];
                    band_thresholds[b + r] = sum[r] / static_cast<float>(width[r]);
                }
                // The loop's own increment adds the fourth band.
                b += 3;
                continue;
            }
        }
        // Below the limit line the strictest partition decides; from it upwards the mean over
        // lines does, so a partition counts by how many lines it has in the band. Three lines at 2
        // and one at 6 give 2 by the first rule and 12 / 4 = 3 by the second.
        if (lo < limit_line) {
            float m = partition_thresholds[line_partition[lo]];
            for (int i = lo + 1; i < hi; ++i) m = std::min(m, partition_thresholds[line_partition[i]]);
            band_thresholds[b] = m;
        } else {
            float s = 0.0f;
            for (int i = lo; i < hi; ++i) s += partition_thresholds[line_partition[i]];
            band_thresholds[b] = s / static_cast<float>(hi - lo);
        }
    }
}
