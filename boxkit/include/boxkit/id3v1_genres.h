// The 148 ID3v1 genre names (with the later extensions), addressed 1 to 148
// as the "gnre" item stores them. Shared by boxkit and veladec.
#pragma once

namespace boxkit {

inline constexpr unsigned id3v1_genre_count = 148;

// Entry n (1 to 148) of the genre table, or nullptr for any other n.
const char* id3v1_genre_name(unsigned n);

// The entry whose name equals `name` ignoring ASCII case, or 0 when none does.
unsigned id3v1_genre_index(const char* name);

}  // namespace boxkit
