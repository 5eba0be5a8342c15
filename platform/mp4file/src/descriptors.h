// MPEG-4 descriptors: the esds of an audio sample entry and the iods.
#pragma once
#include "byte_io.h"

namespace mp4file {

struct es_config {
    uint8_t object_type = 0;
    uint8_t stream_type = 0;
    uint32_t buffer_size = 0;
    uint32_t max_bitrate = 0;
    uint32_t avg_bitrate = 0;
    bytes decoder_specific;
};

// A descriptor: tag, expandable size, body.
void put_descriptor(bytes& out, uint8_t tag, const bytes& body);
// esds payload (version/flags included) for one elementary stream.
bytes make_esds(uint16_t es_id, const es_config& c);
// Reads an esds payload; throws on a malformed one.
es_config parse_esds(reader r);
// The audio object type that an AudioSpecificConfig names (0 when empty).
uint8_t asc_audio_object_type(const bytes& asc);
// Its channel configuration, 0 when not given.
uint8_t asc_channels(const bytes& asc);

std::string base64(const bytes& data);

}  // namespace mp4file
