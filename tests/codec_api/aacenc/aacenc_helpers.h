// Test helpers: encoding through the aacenc_ exports and ADTS wrapping.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "velacodec/aacenc.h"

struct encoded_stream {
    int open_result = -1;
    std::string open_error;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> config;
    uint32_t delay = 0;
    uint32_t duration = 0;
};

// A version-1 extended record around the plain one.
aacenc_setup_ex setup_ex(const aacenc_setup& s, uint32_t aot);

// Opens, feeds `samples` in chunks of `chunk` floats, signals the end, drains.
encoded_stream encode(const aacenc_setup_ex& setup, const std::vector<float>& samples, size_t chunk = 4096);
// Drains an open encoder into `out`; false on a failed call.
bool drain(CAACEncoder* enc, std::vector<std::vector<uint8_t>>& out);

// ADTS frames (MPEG-4, LC, no CRC) around raw access units.
std::vector<uint8_t> adts_wrap(const std::vector<std::vector<uint8_t>>& frames, int sf_index, int channels);
