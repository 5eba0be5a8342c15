// Helpers of the plug-in tests: small MP4 fixtures, an RTP depacketiser for
// mpeg4-generic AAC-hbr payloads written from RFC 3640, and PCM signals.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mp4file/mp4file.h"

namespace plugtest {

// An AAC LC track (object type 0x40, given AudioSpecificConfig) with samples
// of the given sizes, each filled with bytes derived from its number.
void make_track_file(const std::string& path, uint32_t rate, const std::vector<uint32_t>& sizes,
                     std::vector<uint8_t> asc = {0x12, 0x10});
std::vector<uint8_t> sample_bytes(uint32_t sample, uint32_t size);

struct rtp_packet {
    uint64_t timestamp = 0;  // of the hint sample
    bool marker = false;
    std::vector<uint8_t> payload;
};
struct hint_sample {
    uint64_t time = 0;
    uint64_t duration = 0;
    std::vector<rtp_packet> packets;
};
// The hint samples of the file's hint track with every payload resolved.
std::vector<hint_sample> read_hints(const std::string& path, std::string* sdp_fmtp = nullptr);

struct access_unit {
    uint64_t timestamp = 0;
    std::vector<uint8_t> bytes;
};
// RFC 3640 AAC-hbr (SizeLength 13, IndexLength 3, IndexDeltaLength 3): each
// packet's AU-headers section and the units (or fragments) behind it.
// Throws std::runtime_error on a malformed packet.
std::vector<access_unit> depacketise(const std::vector<hint_sample>& hints, uint64_t unit_duration);

std::vector<int16_t> to_pcm16(const std::vector<float>& f);

}  // namespace plugtest
