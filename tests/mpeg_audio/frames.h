// Test helpers: splitting an elementary MPEG audio stream into frames and
// decoding it frame by frame.
#pragma once
#include <mpeg_audio/mpeg_audio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mpa_test {

// Frame length in bytes from a header, 0 when the header is not usable.
inline uint32_t frame_length(const uint8_t* p) {
    // Three bytes are read, so the caller must have at least that many; split_frames asks for a
    // whole four-byte header.
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
    static const unsigned br1[3][15] = {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    // At the lower sampling rates Layers II and III share the second row.
    static const unsigned br2[2][15] = {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
    unsigned version = (p[1] >> 3) & 3, layer = 4 - ((p[1] >> 1) & 3);
    unsigned bri = p[2] >> 4, sri = (p[2] >> 2) & 3, pad = (p[2] >> 1) & 1;
    // This has to precede the lookups: layer 4, bit rate index 15 and sampling rate index 3 lie
    // outside the tables. Index 0 is free format, where the header alone does not give a length.
    if (layer == 4 || bri == 0 || bri == 15 || sri == 3 || version == 1) return 0;
    static const unsigned rates[3] = {44100, 48000, 32000};
    unsigned rate = rates[sri] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    unsigned kbit = version == 3 ? br1[layer - 1][bri] : br2[layer == 1 ? 0 : 1][bri];
    if (layer == 1) return (12 * kbit * 1000 / rate + pad) * 4;
    // Layer III below MPEG-1 has half the samples per frame, so half the factor. MPEG-1 at 128
    // kbit/s and 44.1 kHz gives 417 bytes, or 418 with padding.
    unsigned factor = (layer == 3 && version != 3) ? 72 : 144;
    return factor * kbit * 1000 / rate + pad;
}

inline std::vector<std::vector<uint8_t>> split_frames(const std::vector<uint8_t>& s) {
    std::vector<std::vector<uint8_t>> frames;
    size_t i = 0;
    while (i + 4 <= s.size()) {
        uint32_t n = frame_length(&s[i]);
        if (n == 0) {
            // Moves one byte on to look for the next header, which skips tags or junk between
            // frames.
            ++i;
            continue;
        }
        // A last frame that is cut short is dropped.
        if (i + n > s.size()) break;
        frames.emplace_back(s.begin() + i, s.begin() + i + n);
        i += n;
    }
    return frames;
}

// The channel count and rate come from the latest frame that decoded, while results has one entry
// per input frame.
struct decoded_stream {
    std::vector<float> samples;
    unsigned channels = 0;
    unsigned rate = 0;
    std::vector<uint8_t> results;
};

// Decodes every frame; a frame waiting for reservoir data (result 2) stands
// for the silence the reference decoder puts in its place.
inline decoded_stream decode_all(const std::vector<std::vector<uint8_t>>& frames) {
    decoded_stream d;
    // One state serves the whole stream, because a Layer III frame can draw on data from earlier
    // frames.
    mpeg_audio_state* st = mpeg_audio_state_create();
    std::vector<float> out(2304);
    for (const auto& f : frames) {
        mpeg_audio_frame_info info{};
        uint16_t used = 0;
        uint8_t r = mpeg_audio_decode_frame(f.data(), st, &info, static_cast<uint32_t>(f.size()), &used, out.data());
        d.results.push_back(r);
        if (r == 0) {
            d.channels = info.channels;
            d.rate = info.sample_rate;
            // info.samples counts values over all channels, so it is not multiplied by the channel
            // count.
            d.samples.insert(d.samples.end(), out.begin(), out.begin() + info.samples);
        } else if (r == 2 && d.channels) {
            // Until a frame has decoded, the channel count is 0 and waiting frames add no silence.
            d.samples.insert(d.samples.end(), 1152 * d.channels, 0.0f);
        }
    }
    mpeg_audio_state_free(st);
    return d;
}

}  // namespace mpa_test
