// A stand-in for the codec library's encoder exports that records the setup
// and the calls it receives, for the settings tests.
#pragma once
#include <cstdint>
#include <vector>

#include "velacodec/aacenc.h"

namespace fake_codec {

struct record {
    bool opened = false;
    aacenc_setup_ex setup{};
    int open_result = 0;          // what the next aacenc_open_ex returns
    int add_result = 0;
    int get_result = 0;
    std::vector<uint32_t> add_counts;
    std::vector<float> samples;   // every sample added
    int get_calls = 0;
    int close_calls = 0;
    int eof_calls = 0;
    std::vector<uint8_t> next_frame;  // handed out by the next aacenc_get_frame, if any
};

record& last();
void reset();

}  // namespace fake_codec
