// ADTS re-wrapping: the header veladec puts in front of each copied access unit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "aacdlib.h"

namespace veladec {

// Rate of an ADTS sampling_frequency_index (0 for 13 to 15).
uint32_t adts_sample_rate(unsigned index);

// First index 0..15 of the ADTS rate table that holds `rate`, else 15.
int sample_rate_index(uint32_t rate);

// A 7-byte ADTS header (MPEG-4, no CRC) for a payload of `payload_length`
// bytes, from the decoded frame's object type, rate and SBR mode. The channel
// configuration is the stream's own, never the decoded output's count (which
// up-mixed mono, parametric stereo and down-matrixed 5.1 all give as 2).
void make_adts_header(uint8_t header[7], const aacdlib_frame_info& frame, int channel_configuration,
                      uint32_t payload_length);

// Null when an ADTS header can describe access units of this object type
// (after SBR, its core's) and frame length; otherwise why it cannot: its
// profile field names only the first four object types, and every ADTS
// frame holds 1024 samples. veladec then refuses the re-wrap.
const char* adts_cannot_carry(int object_type, bool frames_of_960);

// The program config element of an AudioSpecificConfig with channel
// configuration 0, recoded as the first element of a raw data block (element
// id included, comment aligned from the block's start): whole bytes that go in
// front of each access unit behind a header of configuration 0. Empty when
// the configuration carries none or is cut short.
std::vector<uint8_t> program_config_element_from_asc(const uint8_t* asc, size_t size);

}  // namespace veladec
