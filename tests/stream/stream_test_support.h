// Shared helpers of the stream unit tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "velastream.h"

namespace stream_test {

// Binds TalviaIPP from the build tree (once); the opens need it.
void bind_talvia();
// A settings record with every field given.
StreamSettings settings(int32_t profile, int32_t kbps, int32_t rate_mode, int32_t rate, int32_t channels);
// The bytes of a bit buffer's first `bits` bits as hex ("FF F0").
std::string hex(const uint8_t* bytes, uint32_t bits);
// A canonical 44-byte WAV header followed by `data` bytes.
std::vector<uint8_t> wav_bytes(uint16_t channels, uint32_t rate, uint16_t bits, const std::vector<uint8_t>& data,
                               uint32_t declared_size);

}  // namespace stream_test
