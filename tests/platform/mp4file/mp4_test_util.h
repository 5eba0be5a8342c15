// Helpers of the MP4 layer tests: ADTS framing, a remux of ADTS into an MP4
// file through the layer, and small readers of the written box tree.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mp4file/mp4file.h"
#include "test_support/process.h"
#include "test_support/wav.h"

namespace mp4test {

struct adts_stream {
    unsigned rate = 0;
    unsigned channels = 0;
    unsigned object_type = 0;  // audio object type
    std::vector<std::vector<uint8_t>> frames;  // raw access units
    std::vector<uint8_t> asc() const {
        static const unsigned rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
        unsigned index = 0;
        while (index < 12 && rates[index] != rate) ++index;
        return {uint8_t(object_type << 3 | index >> 1), uint8_t((index & 1) << 7 | channels << 3)};
    }
};

inline adts_stream parse_adts(const std::vector<uint8_t>& b) {
    static const unsigned rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    adts_stream s;
    size_t at = 0;
    while (at + 7 <= b.size() && b[at] == 0xFF && (b[at + 1] & 0xF0) == 0xF0) {
        bool crc = !(b[at + 1] & 1);
        s.object_type = ((b[at + 2] >> 6) & 3) + 1;
        s.rate = rates[(b[at + 2] >> 2) & 15];
        s.channels = (b[at + 2] & 1) << 2 | b[at + 3] >> 6;
        size_t len = (b[at + 3] & 3u) << 11 | unsigned(b[at + 4]) << 3 | b[at + 5] >> 5;
        size_t header = crc ? 9 : 7;
        if (len < header || at + len > b.size()) break;
        s.frames.emplace_back(b.begin() + long(at + header), b.begin() + long(at + len));
        at += len;
    }
    return s;
}

// Writes the access units as one AAC track (sample duration 1024).
inline MP4TrackId remux(MP4FileHandle f, const adts_stream& s) {
    MP4TrackId t = MP4AddAudioTrack(f, s.rate, 1024);
    auto asc = s.asc();
    MP4SetTrackESConfiguration(f, t, asc.data(), uint32_t(asc.size()));
    for (const auto& fr : s.frames) MP4WriteSample(f, t, fr.data(), uint32_t(fr.size()));
    return t;
}

// An ADTS stream made by ffmpeg from a generated signal.
adts_stream make_adts(const test_support::temp_dir& dir, const std::string& name, double seconds,
                      unsigned rate = 44100, unsigned channels = 2, const std::string& bitrate = "128k");

// The top-level box types of a file in order.
std::vector<std::string> top_level_types(const std::string& path);

inline std::string free_text(char* p) {
    std::string s = p ? p : "";
    std::free(p);
    return s;
}

}  // namespace mp4test
