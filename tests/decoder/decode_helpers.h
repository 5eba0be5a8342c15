// Runs our decoder over whole streams for the tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "aacdlib.h"

namespace decoder_test {

struct decoded {
    std::vector<float> samples;  // interleaved, full scale 1.0
    unsigned channels = 0;
    unsigned rate = 0;
    int init_result = 0;
    std::vector<aacdlib_frame_info> frames;
    uint8_t first_error = 0;
};

// Decodes an ADTS/ADIF/raw byte stream with aacdlib_init; float output (format 4).
decoded decode_stream(const std::vector<uint8_t>& bytes, uint8_t format = 4, bool keep_first = true,
                      void (*configure)(aacdlib_configuration*) = nullptr);
// Decodes raw access units configured by an AudioSpecificConfig.
decoded decode_access_units(const std::vector<uint8_t>& asc, const std::vector<std::vector<uint8_t>>& units,
                            uint8_t format = 4);
// Splits an ADTS stream into its raw blocks and builds the 2-byte AudioSpecificConfig.
bool split_adts(const std::vector<uint8_t>& adts, std::vector<uint8_t>* asc, std::vector<std::vector<uint8_t>>* units);
// Wraps raw blocks of an ADTS stream in an ADIF header (one PCE).
std::vector<uint8_t> adts_to_adif(const std::vector<uint8_t>& adts);
// Converts samples of any output format into floats of full scale 1.0.
std::vector<float> to_float(const void* buffer, uint32_t count, uint8_t format);

}  // namespace decoder_test
