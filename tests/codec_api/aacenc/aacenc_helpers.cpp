/*
 * Runs float samples through one encoder session and gathers the raw access units, with the
 * stream's configuration and timing read before the close. Adding a chunk alternates with
 * draining, so finished frames are taken out before more input goes in. A separate step gives the
 * units headers that a file decoder can follow.
 */
#include "aacenc_helpers.h"

#include <algorithm>
#include <string>

#include "velacodec.h"

aacenc_setup_ex setup_ex(const aacenc_setup& s, uint32_t aot) {
    aacenc_setup_ex ex{};
    ex.size = sizeof ex;
    ex.version = 1;
    ex.setup = s;
    ex.aot = aot;
    return ex;
}

bool drain(CAACEncoder* enc, std::vector<std::vector<uint8_t>>& out) {
    char err[64];
    std::vector<uint8_t> buf(1536);
    for (;;) {
        // The preset survives a successful call that has no frame to give, which ends the loop; a
        // length of zero would still be stored as a frame.
        uint32_t len = 0xFFFFFFFFu;
        if (aacenc_get_frame(enc, buf.data(), &len, err) != 0) return false;
        if (len == 0xFFFFFFFFu) return std::string(err) == "send more samples";
        out.emplace_back(buf.begin(), buf.begin() + len);
    }
}

encoded_stream encode(const aacenc_setup_ex& setup, const std::vector<float>& samples, size_t chunk) {
    encoded_stream s;
    char err[64];
    CAACEncoder* enc = nullptr;
    s.open_result = aacenc_open_ex(&setup, &enc, err);
    s.open_error = err;
    if (s.open_result != 0) return s;
    // A chunk of zero would never advance the position.
    for (size_t at = 0; at < samples.size(); at += chunk) {
        const size_t n = std::min(chunk, samples.size() - at);
        if (aacenc_add_samples(enc, samples.data() + at, static_cast<uint32_t>(n), err) != 0) break;
        if (!drain(enc, s.frames)) break;
    }
    aacenc_on_eof(enc, err);
    drain(enc, s.frames);
    uint8_t cfg[8];
    const uint32_t n = aacenc_get_mp4_configuration(enc, cfg, sizeof cfg);
    s.config.assign(cfg, cfg + std::min<uint32_t>(n, sizeof cfg));
    s.delay = aacenc_get_combined_delay(enc);
    s.duration = aacenc_get_frame_duration(enc);
    aacenc_close(enc);
    return s;
}

std::vector<uint8_t> adts_wrap(const std::vector<std::vector<uint8_t>>& frames, int sf_index, int channels) {
    std::vector<uint8_t> out;
    for (const auto& f : frames) {
        // The 13-bit length counts the 7 header bytes too: a 200-byte unit gives 207, split into
        // 0, 25 and 7 across three bytes.
        const size_t len = f.size() + 7;
        const uint8_t h[7] = {0xFF,
                              0xF1,  // MPEG-4, layer 0, no CRC
                              static_cast<uint8_t>((1 << 6) | (sf_index << 2) | (channels >> 2)),
                              static_cast<uint8_t>(((channels & 3) << 6) | ((len >> 11) & 3)),
                              static_cast<uint8_t>((len >> 3) & 0xFF),
                              static_cast<uint8_t>(((len & 7) << 5) | 0x1F),
                              0xFC};
        out.insert(out.end(), h, h + 7);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}
