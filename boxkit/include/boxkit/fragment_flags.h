// The flag bits of the movie-fragment boxes that say which optional fields
// follow, shared with veladec's own reader.
#pragma once
#include <cstdint>

namespace boxkit {

enum fragment_flag : uint32_t {
    // "tfhd"
    tfhd_base_data_offset = 0x1,
    tfhd_description_index = 0x2,
    tfhd_default_duration = 0x8,
    tfhd_default_size = 0x10,
    tfhd_default_flags = 0x20,
    tfhd_base_is_moof = 0x20000,
    // "trun"
    trun_data_offset = 0x1,
    trun_first_sample_flags = 0x4,
    trun_duration = 0x100,
    trun_size = 0x200,
    trun_flags = 0x400,
    trun_composition_offset = 0x800,
};

// The per-sample fields of a "trun", four bytes each.
constexpr uint32_t trun_sample_fields(uint32_t flags) {
    uint32_t n = 0;
    for (uint32_t bit : {trun_duration, trun_size, trun_flags, trun_composition_offset})
        if (flags & bit) ++n;
    return n;
}

}  // namespace boxkit
