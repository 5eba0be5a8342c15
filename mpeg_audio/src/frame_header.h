// Frame search and the four header bytes.
#pragma once
#include <cstdint>

enum mpeg_version : uint8_t { mpeg_2_5 = 0, mpeg_reserved = 1, mpeg_2 = 2, mpeg_1 = 3 };

struct frame_header {
    uint8_t version;
    uint8_t layer;  // 1, 2 or 3
    uint8_t protection_bit;
    uint8_t bitrate_index;
    uint8_t sampling_rate_index;
    uint8_t padding_bit;
    uint8_t mode;  // 3 single channel, 1 joint stereo
    uint8_t mode_extension;
    unsigned channels;
    unsigned granules;
    uint32_t sample_rate;
    uint32_t bitrate;      // bit/s, 0 for free format
    uint32_t data_offset;  // of the first byte after header and CRC, from the sync
    bool lower_sampling_frequency() const { return version != mpeg_1; }
    // Row of the band-boundary tables: 44.1, 48, 32 kHz, then the halves, then the quarters.
    unsigned rate_table_index() const {
        return (version == mpeg_1 ? 0u : version == mpeg_2 ? 3u : 6u) + sampling_rate_index;
    }
};

// Offset of the first sync pattern in the data, or -1 when there is none.
long find_frame_sync(const uint8_t* data, uint32_t length);

// Parses the header at `p` (4 bytes available); false when it is rejected.
bool parse_frame_header(const uint8_t* p, frame_header& h);

// Layer III frame length without padding, 0 when the bit rate is not allowed.
uint32_t layer3_frame_length(const frame_header& h);
