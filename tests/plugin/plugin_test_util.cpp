/*
 * Builds small MP4 files with predictable sample bytes and takes hinted ones apart again, so that
 * tests can compare what a receiver would get with what was stored. read_hints follows the
 * constructors of each hint sample back to the media samples and yields complete RTP payloads;
 * depacketise then turns those payloads into access units. The two share no state beyond the
 * hint_sample list, and errors surface as std::runtime_error. Units come out in the order they
 * were sent, which for an interleaved track is not the order of their times.
 */
#include "plugin_test_util.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace plugtest {

std::vector<uint8_t> sample_bytes(uint32_t sample, uint32_t size) {
    std::vector<uint8_t> b(size);
    // The cast keeps the low eight bits. Sample 1 starts 31, 38, 45 and sample 2 starts 62, 69,
    // 76, so a swapped sample or a wrong offset shows up in a comparison.
    for (uint32_t i = 0; i < size; ++i) b[i] = uint8_t(sample * 31 + i * 7);
    return b;
}

void make_track_file(const std::string& path, uint32_t rate, const std::vector<uint32_t>& sizes,
                     std::vector<uint8_t> asc) {
    MP4FileHandle f = MP4Create(path.c_str());
    if (!f) throw std::runtime_error("cannot create " + path);
    // The time scale is the sampling rate and each sample lasts 1024 ticks, so sample n starts at
    // (n - 1) * 1024.
    MP4TrackId t = MP4AddAudioTrack(f, rate, 1024);
    MP4SetTrackESConfiguration(f, t, asc.data(), uint32_t(asc.size()));
    for (uint32_t i = 0; i < sizes.size(); ++i) {
        // MP4 sample numbers start at 1, and the pattern uses the same number, so tests must ask
        // for i + 1 too.
        auto b = sample_bytes(i + 1, sizes[i]);
        MP4WriteSample(f, t, b.data(), uint32_t(b.size()));
    }
    MP4Close(f);
}

namespace {
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }
}  // namespace

std::vector<hint_sample> read_hints(const std::string& path, std::string* sdp_fmtp) {
    MP4FileHandle f = MP4Read(path.c_str());
    if (!f) throw std::runtime_error("cannot read " + path);
    MP4TrackId hint = MP4FindTrackId(f, 0, MP4_HINT_TRACK_TYPE);
    MP4TrackId media = MP4FindTrackId(f, 0, MP4_AUDIO_TRACK_TYPE);
    std::vector<hint_sample> out;
    // A file without a hint track gives an empty list, not an error.
    uint32_t n = hint ? MP4GetTrackNumberOfSamples(f, hint) : 0;
    for (MP4SampleId id = 1; id <= n; ++id) {
        uint8_t* s = nullptr;
        uint32_t size = 0;
        MP4Timestamp time = 0;
        MP4Duration duration = 0;
        if (!MP4ReadSample(f, hint, id, &s, &size, &time, &duration)) throw std::runtime_error("hint read");
        hint_sample h{time, duration, {}};
        // A hint sample opens with a 16-bit packet count and two reserved bytes; the first packet
        // entry follows them.
        size_t at = 4;
        uint32_t packets = be16(s);
        for (uint32_t p = 0; p < packets; ++p) {
            if (at + 12 > size) throw std::runtime_error("short hint");
            rtp_packet pk;
            pk.timestamp = time;
            // The packet entry is 12 bytes: four of relative time, two of RTP header bits, two of
            // sequence number, two of flags and two for the number of constructors. The marker is
            // the top bit of the second header byte.
            pk.marker = s[at + 5] & 0x80;
            uint32_t entries = be16(s + at + 10);
            at += 12;
            // Constructors have a fixed size of 16 bytes whatever their type, so one of another
            // type is stepped over without adding to the payload.
            for (uint32_t e = 0; e < entries; ++e, at += 16) {
                if (at + 16 > size) throw std::runtime_error("short constructor");
                const uint8_t* c = s + at;
                // Type 1 carries its bytes inline, with the count in the second byte.
                if (c[0] == 1) {
                    pk.payload.insert(pk.payload.end(), c + 2, c + 2 + c[1]);
                } else if (c[0] == 2) {
                    // Type 2 refers to a range of a media sample: length, sample number and
                    // offset, all big-endian.
                    uint32_t len = be16(c + 2), sample = be32(c + 4), offset = be32(c + 8);
                    uint8_t* m = nullptr;
                    uint32_t msize = 0;
                    if (!MP4ReadSample(f, media, sample, &m, &msize) || offset + len > msize)
                        throw std::runtime_error("sample constructor");
                    pk.payload.insert(pk.payload.end(), m + offset, m + offset + len);
                    std::free(m);
                }
            }
            h.packets.push_back(std::move(pk));
        }
        std::free(s);
        out.push_back(std::move(h));
    }
    MP4Close(f);
    if (sdp_fmtp) {
        // The fmtp line is part of the hint track's SDP, which the file keeps in udta/hnti/sdp.
        std::vector<uint8_t> bytes;
        if (FILE* fp = std::fopen(path.c_str(), "rb")) {
            int c;
            while ((c = std::fgetc(fp)) != EOF) bytes.push_back(uint8_t(c));
            std::fclose(fp);
        }
        std::string all(bytes.begin(), bytes.end());
        // The search runs over the raw file, so it finds the first such line wherever it is
        // stored. If no line break follows, the length is clamped to the end of the data.
        size_t p = all.find("a=fmtp:");
        *sdp_fmtp = p == std::string::npos ? "" : all.substr(p, all.find("\r\n", p) - p);
    }
    return out;
}

std::vector<access_unit> depacketise(const std::vector<hint_sample>& hints, uint64_t unit_duration) {
    std::vector<access_unit> units;
    // A partly collected unit lives across packets and hint samples until the packet with the
    // marker completes it.
    std::vector<uint8_t> fragment;
    uint32_t fragment_size = 0;
    uint64_t fragment_time = 0;
    for (const auto& h : hints) {
        for (const auto& p : h.packets) {
            const auto& b = p.payload;
            if (b.size() < 2) throw std::runtime_error("no AU-headers-length");
            uint32_t header_bits = be16(b.data());
            if (header_bits == 0 || header_bits % 16) throw std::runtime_error("AU-headers-length");
            size_t header_bytes = header_bits / 8;
            if (2 + header_bytes > b.size()) throw std::runtime_error("AU headers beyond the packet");
            // Each AU header is 16 bits. Three units give 48 header bits, thus 6 bytes, and the
            // audio starts at offset 8.
            size_t count = header_bits / 16;
            size_t data = 2 + header_bytes;
            uint64_t ts = p.timestamp;
            for (size_t i = 0; i < count; ++i) {
                uint32_t h16 = be16(b.data() + 2 + 2 * i);
                // The upper 13 bits are the size and the lower 3 the index or index delta: 0x0960
                // means 300 bytes and 0.
                uint32_t size = h16 >> 3, index = h16 & 7;
                // The delta counts the units skipped, so 6 means seven units further on, or 7168
                // ticks at 1024 per unit.
                if (i > 0) ts += (index + 1) * unit_duration;
                size_t available = b.size() - data;
                if (count == 1 && size > available) {
                    // A fragment: the AU-size is that of the whole unit.
                    if (fragment.empty()) {
                        fragment_size = size;
                        fragment_time = ts;
                    } else if (size != fragment_size || ts != fragment_time) {
                        throw std::runtime_error("fragment of another unit");
                    }
                    fragment.insert(fragment.end(), b.begin() + long(data), b.end());
                    if (fragment.size() > fragment_size) throw std::runtime_error("fragment overrun");
                    if (p.marker) {
                        if (fragment.size() != fragment_size) throw std::runtime_error("unit incomplete");
                        units.push_back({fragment_time, fragment});
                        fragment.clear();
                    }
                    // The fragment takes the rest of the packet; moving the offset to the end lets
                    // the check for leftover bytes pass.
                    data = b.size();
                    continue;
                }
                if (!fragment.empty()) {
                    if (fragment.size() + available != fragment_size || size != fragment_size)
                        throw std::runtime_error("last fragment");
                    fragment.insert(fragment.end(), b.begin() + long(data), b.end());
                    units.push_back({fragment_time, fragment});
                    fragment.clear();
                    data = b.size();
                    continue;
                }
                if (size > available) throw std::runtime_error("unit beyond the packet");
                units.push_back({ts, std::vector<uint8_t>(b.begin() + long(data), b.begin() + long(data + size))});
                data += size;
            }
            if (data != b.size()) throw std::runtime_error("bytes after the units");
        }
    }
    if (!fragment.empty()) throw std::runtime_error("unfinished fragment");
    return units;
}

// Scales by 32768 and clamps before narrowing: 0.5 becomes 16384, -1.0 becomes -32768, and 1.0 is
// held at 32767 because 32768 does not fit 16 bits.
std::vector<int16_t> to_pcm16(const std::vector<float>& f) {
    std::vector<int16_t> pcm(f.size());
    for (size_t i = 0; i < f.size(); ++i)
        pcm[i] = int16_t(std::lround(std::fmax(-32768.0, std::fmin(32767.0, f[i] * 32768.0))));
    return pcm;
}

}  // namespace plugtest
