// RTP hint tracks: access units packetised through the hint calls, the RTP
// payloads rebuilt from the stored hint samples and depacketised (RFC 3640,
// AAC-hbr) by code of this test give back the access units.
#include <gtest/gtest.h>

#include <map>

#include "mp4_test_util.h"

using namespace mp4test;
using test_support::temp_dir;

namespace {

// Ticks that one access unit lasts. depacketise divides RTP timestamps by it to find the unit
// number, so it has to agree with the audio track's sample duration and time scale.
constexpr uint32_t sample_duration = 1024;

// Writes the AU header section: a two-byte length counted in bits, then 16 bits for each unit, 13
// of size and 3 of index delta. Size 371 with delta 6 becomes 0x0B 0x9E. A size must stay below
// 8192 and a delta below 8, or the fields would spill into each other.
void au_headers(MP4FileHandle f, MP4TrackId hint, const std::vector<std::pair<uint32_t, uint32_t>>& sizes_and_deltas) {
    std::vector<uint8_t> h = {uint8_t((sizes_and_deltas.size() * 16) >> 8), uint8_t(sizes_and_deltas.size() * 16)};
    for (auto [size, delta] : sizes_and_deltas) {
        h.push_back(uint8_t(size >> 5));
        h.push_back(uint8_t((size & 31) << 3 | delta));
    }
    ASSERT_TRUE(MP4AddRtpImmediateData(f, hint, h.data(), uint32_t(h.size())));
}

// Packs the samples of `audio` into a hint track: `stride` 1 sends runs of
// consecutive samples, a larger one interleaves groups of stride x bundle.
MP4TrackId hint_samples(MP4FileHandle f, MP4TrackId audio, const std::vector<uint32_t>& sizes, uint32_t max_payload,
                        uint32_t stride, uint32_t bundle) {
    MP4TrackId hint = MP4AddHintTrack(f, audio);
    EXPECT_NE(hint, MP4_INVALID_TRACK_ID);
    // The constant asks for a free dynamic payload number, which the call writes back to pt. The
    // first one is 96, and the SDP lines checked later name it.
    uint8_t pt = MP4_SET_DYNAMIC_PAYLOAD;
    EXPECT_TRUE(MP4SetHintTrackRtpPayload(f, hint, "mpeg4-generic", &pt, uint16_t(max_payload), "2", true, true));
    EXPECT_EQ(pt, 96);
    const uint32_t n = uint32_t(sizes.size());
    // Sends one hint with a single packet: first the headers of the units, then their bytes in the
    // same order, as depacketise expects. Sample IDs start at 1, hence sizes[id - 1]. The lambda
    // returns void because ASSERT_TRUE leaves the enclosing function with a plain return.
    auto send = [&](const std::vector<uint32_t>& ids, uint32_t duration) {
        ASSERT_TRUE(MP4AddRtpHint(f, hint));
        ASSERT_TRUE(MP4AddRtpPacket(f, hint, true));
        std::vector<std::pair<uint32_t, uint32_t>> h;
        // The delta is the gap to the previous unit less one, and 0 for the first. IDs 1, 8, 15
        // give 0, 6, 6, so a stride of up to 8 fits the three bits.
        for (size_t k = 0; k < ids.size(); ++k) h.push_back({sizes[ids[k] - 1], k ? ids[k] - ids[k - 1] - 1 : 0});
        au_headers(f, hint, h);
        for (uint32_t id : ids) ASSERT_TRUE(MP4AddRtpSampleData(f, hint, id, 0, sizes[id - 1]));
        ASSERT_TRUE(MP4WriteRtpHint(f, hint, duration));
    };
    // Spreads one unit over several packets of the same hint. Each packet repeats the header with
    // the size of the whole unit, which is how the receiver notices that a piece is incomplete,
    // and only the last piece carries the marker.
    auto fragment = [&](uint32_t id) {
        ASSERT_TRUE(MP4AddRtpHint(f, hint));
        uint32_t size = sizes[id - 1];
        for (uint32_t at = 0; at < size;) {
            // Four bytes of each payload go to the header length and the one header. With a limit
            // of 200, a unit of 450 bytes is cut into 196, 196 and 58. The limit must be above 4
            // for the loop to advance.
            uint32_t part = std::min(size - at, max_payload - 4);
            ASSERT_TRUE(MP4AddRtpPacket(f, hint, at + part == size));
            au_headers(f, hint, {{size, 0}});
            ASSERT_TRUE(MP4AddRtpSampleData(f, hint, id, at, part));
            at += part;
        }
        ASSERT_TRUE(MP4WriteRtpHint(f, hint, sample_duration));
    };
    if (stride == 1) {
        std::vector<uint32_t> packet;
        // The count starts with the two-byte header length, and a unit adds its size plus two.
        // With a limit of 1500 and units of 371 bytes, four fit (2 + 4 * 373 = 1494) and the fifth
        // starts a new packet.
        uint32_t bytes = 2;
        for (uint32_t id = 1; id <= n; ++id) {
            if (!packet.empty() && (bytes + sizes[id - 1] + 2 > max_payload || packet.size() == bundle)) {
                send(packet, uint32_t(packet.size()) * sample_duration);
                packet.clear();
                bytes = 2;
            }
            // A unit too large for a packet of its own also fails the fit test above, so waiting
            // units have been sent by now and the hints stay in decoding order.
            if (sizes[id - 1] + 4 > max_payload) {
                fragment(id);
                continue;
            }
            packet.push_back(id);
            bytes += sizes[id - 1] + 2;
        }
        if (!packet.empty()) send(packet, uint32_t(packet.size()) * sample_duration);
    } else {
        // Here i is the first ID of a group and j picks the packet within it. Stride 7 and bundle
        // 3 make groups of 21, sent as 1, 8, 15, then 2, 9, 16, up to 7, 14, 21.
        for (uint32_t i = 1; i <= n; i += stride * bundle)
            for (uint32_t j = 0; j < stride; ++j) {
                std::vector<uint32_t> ids;
                for (uint32_t k = 0; k < bundle && i + j + k * stride <= n; ++k) ids.push_back(i + j + k * stride);
                // In a short last group i + j can pass the last sample. Later values of j would
                // only be further out, so the group is finished.
                if (ids.empty()) break;
                // The group's last packet lasts until the next group begins.
                uint32_t d = 1;
                // In a full group of 21 the first six packets last one unit each and the seventh
                // lasts 21 - 6 = 15. A last group of 8 gives the seventh 8 - 6 = 2. The durations
                // of a group thus add up to its number of units, which keeps the hint track as
                // long as the audio.
                if (j == stride - 1 || i + j + 1 > n) d = std::min(stride * bundle, n - i + 1) - j;
                send(ids, d * sample_duration);
            }
    }
    return hint;
}

// Reads n big-endian bytes. More than four would push the first ones out of the 32-bit result, and
// the caller answers for the bytes being there.
uint32_t be(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

struct rtp {
    // Time of the hint sample plus the packet's relative time. It counts from the start of the
    // track in 64 bits, without the random start or the 32-bit wrap of timestamps on the wire.
    uint64_t timestamp;
    bool marker;
    uint8_t payload_type;
    std::vector<uint8_t> payload;
};

// Rebuilds the RTP packets of the hint track from its samples.
std::vector<rtp> rebuild_packets(MP4FileHandle f, MP4TrackId hint, MP4TrackId media) {
    // A hint sample starts with a two-byte packet count and two reserved bytes, followed by the
    // packets: 12 bytes of header, then 16 bytes for each constructor. The variable at walks
    // through this layout, and data that a constructor only refers to is fetched from the media
    // track.
    std::vector<rtp> out;
    for (MP4SampleId h = 1; h <= MP4GetTrackNumberOfSamples(f, hint); ++h) {
        // A null pointer makes MP4ReadSample allocate the buffer, which the caller then frees with
        // std::free.
        uint8_t* b = nullptr;
        uint32_t n = 0;
        MP4Timestamp time = 0;
        EXPECT_TRUE(MP4ReadSample(f, hint, h, &b, &n, &time));
        size_t at = 4;
        uint32_t packets = be(b, 2);
        for (uint32_t p = 0; p < packets; ++p) {
            rtp packet;
            packet.timestamp = time + int32_t(be(b + at, 4));
            // Marker and payload type share one byte: the marker is the top bit, so payload 96
            // with the marker set reads 0xE0.
            packet.marker = b[at + 5] & 0x80;
            packet.payload_type = b[at + 5] & 0x7F;
            uint32_t entries = be(b + at + 10, 2);
            // With this flag set, extra bytes would stand between the packet header and the
            // constructors, and the fixed step of 12 below would land in them.
            EXPECT_EQ(be(b + at + 8, 2) & 4, 0u);  // no extra information
            at += 12;
            // A constructor takes 16 bytes whatever its type and however much of it is used, so
            // the step doesn't depend on its length field.
            for (uint32_t e = 0; e < entries; ++e, at += 16) {
                const uint8_t* c = b + at;
                if (c[0] == 1) {
                    packet.payload.insert(packet.payload.end(), c + 2, c + 2 + c[1]);
                } else if (c[0] == 2) {
                    // Index 0 means the first track that the hint track refers to, which is the
                    // one passed in as media.
                    EXPECT_EQ(c[1], 0);
                    uint32_t len = be(c + 2, 2), id = be(c + 4, 4), off = be(c + 8, 4);
                    uint8_t* s = nullptr;
                    uint32_t sn = 0;
                    EXPECT_TRUE(MP4ReadSample(f, media, id, &s, &sn));
                    EXPECT_LE(off + len, sn);
                    packet.payload.insert(packet.payload.end(), s + off, s + off + len);
                    std::free(s);
                } else {
                    ADD_FAILURE() << "constructor " << int(c[0]);
                }
            }
            out.push_back(packet);
        }
        // The walk has to end exactly at the end of the sample, with no byte left over and none
        // missing.
        EXPECT_EQ(at, n);
        std::free(b);
    }
    return out;
}

// RFC 3640 AAC-hbr: 13-bit sizes, 3-bit index deltas; a fragmented unit
// continues until the packet with the marker bit.
std::map<uint32_t, std::vector<uint8_t>> depacketise(const std::vector<rtp>& packets) {
    // Units are filed under their number, so interleaved packets, which arrive as 1, 8, 15, 2 and
    // so on, fall back into order. The partial buffer lives across packets because a fragmented
    // unit spans several.
    std::map<uint32_t, std::vector<uint8_t>> units;
    std::vector<uint8_t> partial;
    for (const auto& p : packets) {
        const uint8_t* b = p.payload.data();
        uint32_t header_bits = be(b, 2);
        EXPECT_EQ(header_bits % 16, 0u);
        uint32_t count = header_bits / 16;
        size_t data = 2 + count * 2;
        // The timestamp belongs to the first unit in the packet: 7168 / 1024 + 1 gives unit 8.
        uint32_t index = uint32_t(p.timestamp / sample_duration) + 1;
        for (uint32_t k = 0; k < count; ++k) {
            uint32_t v = be(b + 2 + 2 * k, 2);
            uint32_t size = v >> 3;
            // Undoes the "less one" of the sender: from unit 1, deltas of 6 and 6 lead to units 8
            // and 15.
            if (k) index += (v & 7) + 1;
            size_t available = p.payload.size() - data;
            // The header states the size of the whole unit, so even the last fragment holds less
            // than it says. A fragment must be alone in its packet, and the collected bytes are
            // checked against that size once the marker arrives.
            if (size > available) {
                EXPECT_EQ(count, 1u);
                partial.insert(partial.end(), b + data, b + p.payload.size());
                if (p.marker) {
                    EXPECT_EQ(partial.size(), size);
                    units[index] = partial;
                    partial.clear();
                }
                data = p.payload.size();
            } else {
                units[index].assign(b + data, b + data + size);
                data += size;
            }
        }
        // The headers must account for the payload to its last byte.
        EXPECT_EQ(data, p.payload.size());
    }
    return units;
}

}  // namespace

TEST(Mp4Hint, RtpPayloadsRebuiltFromHintsGiveBackTheAccessUnits) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    adts_stream s = make_adts(dir, "a.aac", 1.0, 44100, 2, "192k");
    std::vector<uint32_t> sizes;
    uint32_t largest = 0;
    for (const auto& fr : s.frames) {
        sizes.push_back(uint32_t(fr.size()));
        largest = std::max(largest, sizes.back());
    }
    struct hint_case {
        const char* name;
        uint32_t max_payload, stride, bundle;
    };
    // The interleaved limit holds exactly three units of the largest size with their headers and
    // the length field. Half the largest size forces at least that unit into fragments. Stride 7
    // needs deltas of 6, which the three-bit field can hold.
    const hint_case cases[] = {
        {"consecutive", 1500, 1, 21},
        {"interleaved", 2 + 3 * (largest + 2), 7, 3},
        {"fragmented", largest / 2, 1, 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file(std::string(c.name) + ".mp4");
        MP4FileHandle f = MP4Create(path.c_str());
        MP4TrackId audio = remux(f, s);
        MP4TrackId hint = hint_samples(f, audio, sizes, c.max_payload, c.stride, c.bundle);
        // The lengths 13 and 3 describe the split that au_headers writes, so the two have to
        // change together.
        std::string fmtp = "a=fmtp:96 streamtype=5; mode=AAC-hbr; SizeLength=13; IndexLength=3; IndexDeltaLength=3;\r\n";
        ASSERT_TRUE(MP4AppendHintTrackSdp(f, hint, fmtp.c_str()));
        ASSERT_TRUE(MP4Close(f));
        // At this log level ffprobe prints only errors, so an empty stderr means it found nothing
        // to object to.
        EXPECT_EQ(test_support::run({"ffprobe", "-v", "error", path}).err, "");

        f = MP4Read(path.c_str());
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(MP4GetNumberOfTracks(f, MP4_HINT_TRACK_TYPE), 1u);
        hint = MP4FindTrackId(f, 0, MP4_HINT_TRACK_TYPE);
        // The hint track shares the audio's time scale. That lets the durations be compared
        // directly and lets timestamps be divided by sample_duration.
        EXPECT_EQ(MP4GetTrackTimeScale(f, hint), 44100u);
        // The hint track lasts as long as the media it carries.
        EXPECT_EQ(MP4GetTrackDuration(f, hint), MP4GetTrackDuration(f, audio));
        auto packets = rebuild_packets(f, hint, audio);
        MP4Close(f);
        for (const auto& p : packets) {
            EXPECT_EQ(p.payload_type, 96);
            EXPECT_LE(p.payload.size(), c.max_payload);
        }
        auto units = depacketise(packets);
        // The count is checked first because units[i + 1] would create an empty entry for a
        // missing unit.
        ASSERT_EQ(units.size(), s.frames.size());
        for (uint32_t i = 0; i < s.frames.size(); ++i) EXPECT_EQ(units[i + 1], s.frames[i]) << "unit " << i + 1;

        // The SDP is stored as plain text inside the file, so a search through the raw bytes finds
        // it.
        auto file = test_support::read_file(path);
        std::string text(file.begin(), file.end());
        EXPECT_NE(text.find("m=audio 0 RTP/AVP 96\r\n"), std::string::npos);
        EXPECT_NE(text.find("a=rtpmap:96 mpeg4-generic/44100/2\r\n"), std::string::npos);
        // The appended fmtp line has to follow the library's own mpeg4-esid line directly.
        EXPECT_NE(text.find("a=mpeg4-esid:1\r\n" + fmtp), std::string::npos);
    }
}

// Walks through the order that the hint calls need, which is payload, hint, packet, data and
// write, and tries two of them too early. The stored bytes are then checked one by one.
TEST(Mp4Hint, ImmediateDataIsSplitIntoFourteenByteConstructors) {
    temp_dir dir;
    std::string path = dir.file("imm.mp4");
    MP4FileHandle f = MP4Create(path.c_str());
    MP4TrackId audio = MP4AddAudioTrack(f, 8000, 1024);
    uint8_t au[3] = {1, 2, 3};
    ASSERT_TRUE(MP4WriteSample(f, audio, au, 3));
    MP4TrackId hint = MP4AddHintTrack(f, audio);
    EXPECT_FALSE(MP4AddRtpHint(f, hint));  // no payload yet
    uint8_t pt = 100;
    ASSERT_TRUE(MP4SetHintTrackRtpPayload(f, hint, "x", &pt));
    EXPECT_EQ(pt, 100);
    ASSERT_TRUE(MP4AddRtpHint(f, hint));
    EXPECT_FALSE(MP4AddRtpImmediateData(f, hint, au, 3));  // no packet yet
    ASSERT_TRUE(MP4AddRtpPacket(f, hint, true));
    std::vector<uint8_t> data(30);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    ASSERT_TRUE(MP4AddRtpImmediateData(f, hint, data.data(), 30));
    // The sample has 3 bytes, and offset 2 plus length 2 reaches 4. Neither refused call may leave
    // a constructor behind, since the size check below has room for three only.
    EXPECT_FALSE(MP4AddRtpSampleData(f, hint, 1, 2, 2));  // past the sample's end
    EXPECT_FALSE(MP4AddRtpSampleData(f, hint, 2, 0, 1));  // no such sample
    ASSERT_TRUE(MP4WriteRtpHint(f, hint, 1024));
    ASSERT_TRUE(MP4Close(f));

    f = MP4Read(path.c_str());
    uint8_t* b = nullptr;
    uint32_t n = 0;
    ASSERT_TRUE(MP4ReadSample(f, hint, 1, &b, &n));
    // Four bytes of sample header, 12 of packet header and three constructors of 16 make 64. The
    // 30 bytes of data split into 14, 14 and 2.
    ASSERT_EQ(n, 4u + 12 + 3 * 16);
    EXPECT_EQ(b[4 + 5], 0x80 | 100);
    EXPECT_EQ(b[4 + 11], 3);
    // The first constructor starts after the two headers, at 4 + 12.
    const uint8_t* c = b + 16;
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(c[1], 14);
    EXPECT_EQ(c[16 + 1], 14);
    EXPECT_EQ(c[32 + 1], 2);
    // The last constructor carries on where the second stopped, with the values 28 and 29 from
    // offsets 28 and 29.
    EXPECT_EQ(c[32 + 2], 28);
    EXPECT_EQ(c[32 + 3], 29);
    std::free(b);
    MP4Close(f);
    // A byte becomes two digits with leading zeros kept, and the string belongs to the caller.
    char* hex = MP4BinaryToBase16(data.data(), 3);
    EXPECT_STREQ(hex, "000102");
    std::free(hex);
    uint8_t asc[2] = {0x12, 0x10};
    hex = MP4BinaryToBase16(asc, 2);
    EXPECT_STREQ(hex, "1210");
    std::free(hex);
}

TEST(Mp4Hint, HintsSurviveIsmaComplianceAndOptimisation) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    adts_stream s = make_adts(dir, "a.aac", 1.0);
    std::vector<uint32_t> sizes;
    for (const auto& fr : s.frames) sizes.push_back(uint32_t(fr.size()));
    // The export's order: create, audio, hints, tags, close, ISMA, optimise.
    std::string path = dir.file("export.mp4");
    MP4FileHandle f = MP4Create(path.c_str());
    ASSERT_TRUE(MP4SetTimeScale(f, 90000));
    MP4TrackId audio = remux(f, s);
    ASSERT_TRUE(MP4SetAudioProfileLevel(f, 15));
    hint_samples(f, audio, sizes, 1500, 1, 21);
    ASSERT_TRUE(MP4SetMetadataName(f, "exported"));
    ASSERT_TRUE(MP4Close(f));
    // The two rewrites take a path instead of a handle, so they come after MP4Close. The track ID
    // kept in audio is used again after both, which requires them to leave track IDs alone.
    ASSERT_TRUE(MP4MakeIsmaCompliant(path.c_str(), 0, true));
    ASSERT_TRUE(MP4Optimize(path.c_str()));
    EXPECT_EQ(top_level_types(path)[1], "moov");
    EXPECT_EQ(test_support::run({"ffprobe", "-v", "error", path}).err, "");

    f = MP4Read(path.c_str());
    ASSERT_NE(f, nullptr);
    MP4TrackId hint = MP4FindTrackId(f, 0, MP4_HINT_TRACK_TYPE);
    ASSERT_NE(hint, MP4_INVALID_TRACK_ID);
    // Hints refer to media by sample number and offset within the sample, so they must still
    // resolve after the chunks have moved.
    auto units = depacketise(rebuild_packets(f, hint, audio));
    char* name = nullptr;
    ASSERT_TRUE(MP4GetMetadataName(f, &name));
    EXPECT_EQ(free_text(name), "exported");
    MP4Close(f);
    ASSERT_EQ(units.size(), s.frames.size());
    for (uint32_t i = 0; i < s.frames.size(); ++i) EXPECT_EQ(units[i + 1], s.frames[i]) << "unit " << i + 1;
}
