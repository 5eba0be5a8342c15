// Reversible-VLC scale-factor and escape codebooks, in search order.
#pragma once
#include <cstdint>

struct aacdlib_rvlc_entry {
    int8_t value;  // 99: a codeword the code does not allow / end of table
    uint8_t length;
    uint32_t code;
};

extern const aacdlib_rvlc_entry aacdlib_rvlc_sf_book[];
extern const aacdlib_rvlc_entry aacdlib_rvlc_escape_book[];
