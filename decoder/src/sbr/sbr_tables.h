// Small SBR tables that are not among the generated standard tables.
#pragma once
#include <cstdint>

#include "aac_tables/sbr_start_offsets.h"

namespace sbr_tables {

extern const uint8_t start_min[12];
extern const uint8_t start_offset_row[12];
inline constexpr const auto& start_offsets = aac_tables::sbr_start_offsets;
extern const uint8_t stop_min[12];
extern const uint8_t goal_band[12];
extern const float limiter_thresholds[4];
extern const uint8_t pointer_bits[10];
extern const float limiter_gains[4];
extern const float h_smooth[5];
extern const float phase_re[4];
extern const float phase_im[4];

// Dequantisation tables, computed once from their formulas.
struct dequant {
    float envelope_power[64];
    float pan[25];
    float noise_div[31];
    float noise_div2[31];
    float coupled_left[31][13], coupled_right[31][13];
    float coupled2_left[31][13], coupled2_right[31][13];
};
const dequant& dequant_tables();

}  // namespace sbr_tables
