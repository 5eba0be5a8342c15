/*
 * Builds inputs and readable output for the stream tests: settings records, WAV images in memory
 * and hex dumps. These helpers keep no state; only the TalviaIPP binding is shared by the whole
 * process.
 */
#include "stream_test_support.h"

#include <cstdio>

#include "talvia_binding.h"
#include "test_support/system.h"

namespace stream_test {

void bind_talvia() {
    static const bool bound = talviaIppLoad(test_support::native_path(VELA_TALVIA_IPP).c_str());
    (void)bound;
    // The static above loads once per process; this retries on any call that finds no binding.
    if (!talviaIpp()) talviaIppLoad(test_support::native_path(VELA_TALVIA_IPP).c_str());
}

StreamSettings settings(int32_t profile, int32_t kbps, int32_t rate_mode, int32_t rate, int32_t channels) {
    StreamSettings s{};
    s.profile = profile;
    s.bitRateKbps = kbps;
    s.rateMode = rate_mode;
    s.sampleRate = rate;
    s.channels = channels;
    // ADTS; the input and output modes stay zero, meaning memory.
    s.outputFormat = 2;
    s.complexity = 9;
    s.inputPath = "";
    s.outputPath = "";
    return s;
}

std::string hex(const uint8_t* bytes, uint32_t bits) {
    std::string out;
    // Rounds up to whole bytes: 22 bits print three, including the last one's two unused bits.
    for (uint32_t i = 0; i < (bits + 7) / 8; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        out += b;
    }
    return out;
}

std::vector<uint8_t> wav_bytes(uint16_t channels, uint32_t rate, uint16_t bits, const std::vector<uint8_t>& data,
                               uint32_t declared_size) {
    std::vector<uint8_t> h;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto put16 = [&](uint16_t v) {
        h.push_back(static_cast<uint8_t>(v));
        h.push_back(static_cast<uint8_t>(v >> 8));
    };
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    // 44 header bytes less the first 8; declared_size may differ from data.size(), and 0xFFFFFFFF
    // wraps to 35.
    put32(36 + declared_size);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(16);
    put16(1);
    put16(channels);
    put32(rate);
    put32(rate * align);
    put16(align);
    put16(bits);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    put32(declared_size);
    h.insert(h.end(), data.begin(), data.end());
    return h;
}

}  // namespace stream_test
