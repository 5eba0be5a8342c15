// Parametric-stereo tables that are not among the generated standard tables.
#pragma once
#include <cstdint>

namespace ps_tables {

extern const uint8_t nr_par_by_mode[8];
extern const uint8_t nr_ipdopd_by_mode[8];
extern const uint8_t num_env_table[2][4];
// One entry more than map_group2bk_20, since a run of bands ends where the next group's begins.
extern const uint8_t group_border_20[23];
extern const uint16_t map_group2bk_20[22];
extern const uint8_t group_border_34[51];
extern const uint16_t map_group2bk_34[50];
extern const float filter_2_20[7];
extern const float filter_8_20[7];
extern const float filter_4_34[7];
extern const float filter_8_34[7];
extern const float filter_12_34[7];
extern const float frequency_sub_20[12];
extern const float frequency_sub_34[32];
// Centred on entry 7: index -7 reads entry 0 and index 7 entry 14. The fine table is centred on
// 15.
extern const float iid_steps[15];
extern const float iid_steps_fine[31];
extern const float icc_rho[8];

}  // namespace ps_tables
