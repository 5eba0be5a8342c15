// SBR start-channel offsets by offset row and bs_start_freq (0-15), shared by
// the SBR decoder and encoder. Rows: 0 for 16 kHz, 1 for 22.05 kHz, 2 for
// 24 kHz, 3 for 32 kHz, 4 for 44.1/48/64 kHz, 5 for 88.2/96 kHz, 6 otherwise.
#pragma once
#include <cstdint>

namespace aac_tables {
extern const int8_t sbr_start_offsets[7][16];
}
