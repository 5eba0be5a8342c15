/*
 * Decodes one box header at a given file position and checks its extent against the file's length
 * before filling the result.
 */
#include "top_level.h"

namespace boxkit {

bool read_top_box(file_callback_readseek& file, uint64_t at, uint64_t file_size, top_box& out) {
    if (at > file_size || file_size - at < 8) return false;
    uint8_t h[16];
    file.seek(at);
    const uint32_t n = file.read(h, 16);
    if (n < 8) return false;
    for (int i = 4; i < 8; ++i)
        if (h[i] < 0x20) return false;
    uint64_t size = (uint64_t(h[0]) << 24) | (uint64_t(h[1]) << 16) | (uint64_t(h[2]) << 8) | h[3];
    uint32_t header = 8;
    const bool open = size == 0;
    // At 100 in a 250-byte file this gives 150. The first test ensures at least 8, so it cannot
    // pass for the 1 below.
    if (open) size = file_size - at;
    if (size == 1) {
        if (n < 16) return false;
        size = 0;
        for (int i = 8; i < 16; ++i) size = size << 8 | h[i];
        header = 16;
    }
    // Compares with the bytes left, as at + size could wrap.
    if (size < header || size > file_size - at) return false;
    out = {at, size, header, fourcc((uint32_t(h[4]) << 24) | (uint32_t(h[5]) << 16) | (uint32_t(h[6]) << 8) | h[7]),
           open};
    return true;
}

}  // namespace boxkit
