// Band and partition energies, spreading, and the mapping of partition
// thresholds onto scalefactor bands.
#pragma once
#include <cstdint>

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
