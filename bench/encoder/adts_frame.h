/* ADTS around one raw access unit, for the example programs (C and C++).
 * The sampling index and channel field are those of the stream's
 * AudioSpecificConfig `asc` (the core's, with SBR signalled implicitly). */
#pragma once
#include <stdint.h>
#include <stdio.h>

static inline int adts_write_frame(FILE* f, const uint8_t* frame, uint32_t len, const uint8_t* asc) {
    const int sf_index = ((asc[0] & 7) << 1) | (asc[1] >> 7), channel_config = (asc[1] >> 3) & 15;
    const uint32_t total = len + 7;
    const uint8_t h[7] = {0xFF, 0xF1, (uint8_t)((1 << 6) | (sf_index << 2) | (channel_config >> 2)),
                          (uint8_t)(((channel_config & 3) << 6) | ((total >> 11) & 3)), (uint8_t)((total >> 3) & 0xFF),
                          (uint8_t)(((total & 7) << 5) | 0x1F), 0xFC};
    return fwrite(h, 1, 7, f) == 7 && fwrite(frame, 1, len, f) == len;
}
