// Band and partition energies, spreading, and the mapping of partition
// thresholds onto scalefactor bands.
#pragma once
#include <algorithm>
#include <cstdint>

// out[j] = term(x[i]) over the lines of partition j summed in Acc in ascending
// order, rounded to float; four partitions run side by side over the lines
// they all have, so that four additions are in flight instead of one.
template <class Acc, class Term>
void aac_core_partition_sums(const float* x, const int32_t* offsets, int count, float* out, Term term) {
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        Acc sum[4] = {Acc(0), Acc(0), Acc(0), Acc(0)};
        int width[4], common = INT32_MAX;
        for (int r = 0; r < 4; ++r) {
            width[r] = std::max(offsets[j + r + 1] - offsets[j + r], 0);
            common = std::min(common, width[r]);
        }
        const float *x0 = x + offsets[j], *x1 = x + offsets[j + 1], *x2 = x + offsets[j + 2], *x3 = x + offsets[j + 3];
        for (int i = 0; i < common; ++i) {
            sum[0] += term(x0[i]);
            sum[1] += term(x1[i]);
            sum[2] += term(x2[i]);
            sum[3] += term(x3[i]);
        }
        const float* xs[4] = {x0, x1, x2, x3};
        for (int r = 0; r < 4; ++r) {
            for (int i = common; i < width[r]; ++i) sum[r] += term(xs[r][i]);
            out[j + r] = static_cast<float>(sum[r]);
        }
    }
    for (; j < count; ++j) {
        Acc sum = Acc(0);
        for (int i = offsets[j]; i < offsets[j + 1]; ++i) sum += term(x[i]);
        out[j] = static_cast<float>(sum);
    }
}

void aac_core_band_energies(const float* spectrum, const int32_t* offsets, int count, float* energies, float* total);
void aac_core_ms_band_energies(const float* left, const float* right, const int32_t* offsets, int count,
                               float* mid, float* mid_total, float* side, float* side_total);
void aac_core_loudness_weight(int count, float* values, const float* weights);
// mode 1: cube-root matrix (partitions); mode 0: linear matrix (bands). Rows are `stride` floats apart.
void aac_core_spread_energy(int count, const float* matrix, int stride, const float* norm, const int32_t* first,
                            const int32_t* last, const float* energies, float* spread, int mode);
void aac_core_partition_to_sfb(int partition_count, int band_count, const int32_t* partition_offsets,
                               const int32_t* band_offsets, int limit_line, const float* partition_thresholds,
                               float* band_thresholds, const int16_t* line_partition);
