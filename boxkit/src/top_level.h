// The top-level boxes as the parse and the commit both see them, so that
// what one reads as trailing bytes the other keeps as such.
#pragma once
#include <cstdint>

#include "boxkit/streams.h"

namespace boxkit {

// A top-level box that ends inside the file.
struct top_box {
    uint64_t offset, size;
    uint32_t header_size;
    fourcc type;
    bool open;  // its size field says "to the end of the file"
};

// The box whose header starts at `at` in a file of `file_size` bytes; false
// where none can start: fewer than 8 bytes left, a type that is no name, a
// size below its header or past the end of the file. Leaves the file's
// position anywhere.
bool read_top_box(file_callback_readseek& file, uint64_t at, uint64_t file_size, top_box& out);

}  // namespace boxkit
