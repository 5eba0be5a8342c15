// Test helpers: ADTS framing of raw data blocks and decoding with our decoder.
#pragma once
#include <cstdint>
#include <vector>

#include "aacdlib.h"

// Appends one ADTS frame (LC, no CRC) around a raw data block.
inline void append_adts(std::vector<uint8_t>& out, const uint8_t* block, int bytes, int channels,
                        int sf_index = 4) {
    // The ADTS length field counts the 7-byte header as well as the block. It is 13 bits wide, so
    // bytes may be at most 8184.
    const int len = bytes + 7;
    // Fields straddle byte borders. Two channels at index 4 give 0x50 then 0x80 when len is under
    // 2048; a len of 1007 puts 125 in the fifth byte and its low three bits, 7, at the top of the
    // sixth.
    const uint8_t h[7] = {0xFF, 0xF1, static_cast<uint8_t>((1 << 6) | (sf_index << 2) | (channels >> 2)),
                          static_cast<uint8_t>(((channels & 3) << 6) | (len >> 11)),
                          static_cast<uint8_t>((len >> 3) & 0xFF), static_cast<uint8_t>(((len & 7) << 5) | 0x1F),
                          0xFC};
    out.insert(out.end(), h, h + 7);
    out.insert(out.end(), block, block + bytes);
}

struct our_decode {
    std::vector<float> samples;   // interleaved, full scale 1.0
    int frames = 0;
    int errors = 0;
    int first_error = 0;
    unsigned channels = 0;
};

// A failed open returns the empty result with errors still 0, so callers should check frames or
// samples too.
inline our_decode decode_with_aacdlib(const std::vector<uint8_t>& stream) {
    our_decode r;
    aacdlib_decoder* d = aacdlib_open();
    if (!d) return r;
    aacdlib_configuration* cfg = aacdlib_get_configuration(d);
    // The float cast in the loop depends on this format, which must be set before decoding starts.
    cfg->output_format = 4;
    uint32_t rate = 0;
    uint8_t channels = 0;
    if (aacdlib_init(d, stream.data(), static_cast<uint32_t>(stream.size()), &rate, &channels) < 0) {
        r.errors = 1;
        aacdlib_close(d);
        return r;
    }
    size_t pos = 0;
    // A tail shorter than one ADTS header is left undecoded.
    while (pos + 7 <= stream.size()) {
        aacdlib_frame_info info{};
        void* pcm = aacdlib_decode(d, &info, stream.data() + pos, static_cast<uint32_t>(stream.size() - pos));
        if (info.error) {
            if (!r.errors) r.first_error = info.error;
            ++r.errors;
        }
        // Without this stop, a call that consumes nothing would repeat forever at the same
        // position.
        if (info.bytes_consumed == 0) break;
        pos += info.bytes_consumed;
        ++r.frames;
        // Frames without output still count in frames, so frames can exceed what samples holds.
        if (pcm && info.samples) {
            r.channels = info.channels;
            const float* f = static_cast<const float*>(pcm);
            r.samples.insert(r.samples.end(), f, f + info.samples);
        }
    }
    aacdlib_close(d);
    return r;
}
