// WAV reading and writing for tests, and whole-file helpers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct pcm {
    unsigned rate = 0;
    unsigned channels = 0;
    std::vector<float> samples;  // interleaved, full scale 1.0
    size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// Writes 16-bit PCM (bits 16) or 32-bit float (bits 32) WAV.
void write_wav(const std::string& path, const pcm& audio, unsigned bits = 16);
// Reads PCM 8/16/24/32-bit, float 32/64, plain or WAVE_FORMAT_EXTENSIBLE. Throws on error.
pcm read_wav(const std::string& path);

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<float> f32le_to_floats(const std::vector<uint8_t>& bytes);

}  // namespace test_support
