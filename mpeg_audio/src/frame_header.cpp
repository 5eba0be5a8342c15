/*
 * Finds a frame and turns its four header bytes into the fields the layer decoders branch on. A
 * match from the search is only a bit pattern, so the parser's result decides whether the header
 * is usable. The Layer III length is worked out separately and relies on a header the parser has
 * accepted.
 */
#include "frame_header.h"

namespace {

// kbit/s by bit-rate index; index 15 is forbidden everywhere.
constexpr uint16_t bitrates_mpeg1[3][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
};
// Row 0 serves Layer I, row 1 both Layer II and Layer III.
constexpr uint16_t bitrates_lsf[2][15] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
constexpr uint32_t base_rates[3] = {44100, 48000, 32000};

bool is_sync(const uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0; }

}  // namespace

long find_frame_sync(const uint8_t* data, uint32_t length) {
    if (length < 4) return -1;
    // The sync test needs two bytes, but stopping four short of the end lets the caller parse a
    // full header at the returned offset.
    for (uint32_t i = 0; i + 4 <= length; ++i)
        if (is_sync(data + i)) return static_cast<long>(i);
    return -1;
}

bool parse_frame_header(const uint8_t* p, frame_header& h) {
    h.version = (p[1] >> 3) & 3;
    h.protection_bit = p[1] & 1;
    unsigned layer_code = (p[1] >> 1) & 3;
    h.bitrate_index = p[2] >> 4;
    h.sampling_rate_index = (p[2] >> 2) & 3;
    h.padding_bit = (p[2] >> 1) & 1;
    h.mode = p[3] >> 6;
    h.mode_extension = (p[3] >> 4) & 3;
    // The reserved version is rejected for every layer, not only Layer III:
    // its rates and tables are undefined.
    if (layer_code == 0 || h.sampling_rate_index == 3 || h.version == mpeg_reserved || h.bitrate_index == 15)
        return false;
    // Codes 3, 2, 1 become layers 1, 2, 3. On rejection this line is not reached, so the layer and
    // everything derived below keep their old values.
    h.layer = static_cast<uint8_t>(4 - layer_code);
    h.channels = h.mode == 3 ? 1 : 2;
    h.granules = (h.version == mpeg_1 && h.layer == 3) ? 2 : 1;
    uint32_t rate = base_rates[h.sampling_rate_index];
    h.sample_rate = h.version == mpeg_1 ? rate : h.version == mpeg_2 ? rate / 2 : rate / 4;
    unsigned kbit = h.version == mpeg_1 ? bitrates_mpeg1[h.layer - 1][h.bitrate_index]
                                        : bitrates_lsf[h.layer == 1 ? 0 : 1][h.bitrate_index];
    h.bitrate = kbit * 1000u;
    h.data_offset = h.protection_bit ? 4 : 6;
    return true;
}

uint32_t layer3_frame_length(const frame_header& h) {
    if (h.bitrate_index == 0 || h.bitrate_index == 15) return 0;
    // MPEG-2.5 stops at 64 kbit/s.
    if (h.version == mpeg_2_5 && h.bitrate_index > 8) return 0;
    // For 128 kbit/s MPEG-1 at 44100 Hz: 144 * 128000 / 44100 gives 417, rounded down;
    // decode_layer3 adds the padding byte.
    uint32_t factor = h.version == mpeg_1 ? 144 : 72;
    return factor * h.bitrate / h.sample_rate;
}
