// RTP hint tracks: the "rtp " sample entry, the track SDP and hint samples
// made of packets whose payloads are built from immediate data and
// references into the media track's samples.
#include <cstdio>
#include <cstring>

#include "file_model.h"

using namespace mp4file;

namespace {

// Each constructor is a 16-byte record whose first byte gives its kind; MP4WriteRtpHint tells the
// two apart by it.
constexpr uint8_t immediate_constructor = 1;
constexpr uint8_t sample_constructor = 2;
// What remains of the 16 bytes after the kind and the length byte.
constexpr size_t immediate_capacity = 14;

// Finds hint tracks made through this handle only; one loaded from a file gives null, as does a
// read-only handle. The pointer goes into f->tracks, so adding a track can invalidate it.
track* hint_track(MP4FileHandle f, MP4TrackId id) {
    if (!writable(f)) return nullptr;
    for (auto& t : f->tracks)
        if (t.id == id && t.generated && t.handler == fourcc("hint")) return &t;
    return nullptr;
}

// Data always goes to the packet added last. The result is null without a track, without an open
// hint or before the first packet, so callers need just one check.
rtp_packet* open_packet(track* t) {
    if (!t || !t->hint.hint_open || t->hint.packets.empty()) return nullptr;
    return &t->hint.packets.back();
}

std::string media_kind(uint32_t handler) {
    if (handler == fourcc("soun")) return "audio";
    if (handler == fourcc("vide")) return "video";
    return "application";
}

}  // namespace

// The hint track takes over the time scale of its reference, so hint durations count in the same
// units as the media.
MP4TrackId MP4AddHintTrack(MP4FileHandle f, MP4TrackId reference) {
    if (!writable(f)) return MP4_INVALID_TRACK_ID;
    return guarded<MP4TrackId>(MP4_INVALID_TRACK_ID, [&] {
        track& ref = find_track(*f, reference);
        // Copied before add_track, which can move the tracks in memory and leave ref dangling.
        uint32_t scale = ref.time_scale;
        MP4TrackId id = add_track(*f, fourcc("hint"), fourcc("rtp "), scale);
        track& t = f->tracks.back();
        t.hint_refs.push_back(reference);
        t.hint.reference = reference;
        return id;
    });
}

// Sets the payload number and writes the track's SDP from scratch. Text from MP4AppendHintTrackSdp
// is lost if it was added before this call.
bool MP4SetHintTrackRtpPayload(MP4FileHandle f, MP4TrackId id, const char* name, uint8_t* number,
                               uint16_t max_payload, const char* encoding, bool rtp_map, bool esid) {
    track* t = hint_track(f, id);
    if (!t || !name || !number) return false;
    return guarded(false, [&] {
        uint8_t pt = *number;
        if (pt == MP4_SET_DYNAMIC_PAYLOAD) {
            // The first dynamic number no other hint track of the file uses.
            for (pt = 96; pt < 128; ++pt) {
                bool used = false;
                // The track itself is left out, so a repeated call can get its old number again.
                // If another track uses 96, the result is 97.
                for (const auto& o : f->tracks) used |= o.id != id && o.hint.payload_number == pt;
                if (!used) break;
            }
            // All 32 dynamic numbers are taken; nothing has been changed yet.
            if (pt == 128) return false;
        } else if (pt > 127) {
            return false;
        }
        const track& ref = find_track(*f, t->hint.reference);
        t->hint.payload_number = pt;
        t->hint.payload_name = name;
        // 0 keeps the limit the track already has.
        if (max_payload) t->hint.max_payload = max_payload;
        char line[512];
        std::string sdp;
        std::snprintf(line, sizeof line, "m=%s 0 RTP/AVP %u\r\n", media_kind(ref.handler).c_str(), unsigned(pt));
        sdp += line;
        std::snprintf(line, sizeof line, "a=control:trackID=%u\r\n", unsigned(id));
        sdp += line;
        if (rtp_map) {
            // Gives lines such as a=rtpmap:97 NAME/44100/2. The last part is encoding, which is
            // dropped with its slash when null or empty.
            std::snprintf(line, sizeof line, "a=rtpmap:%u %s/%u%s%s\r\n", unsigned(pt), name, unsigned(ref.time_scale),
                          encoding && *encoding ? "/" : "", encoding && *encoding ? encoding : "");
            sdp += line;
        }
        if (esid) {
            std::snprintf(line, sizeof line, "a=mpeg4-esid:%u\r\n", unsigned(ref.id));
            sdp += line;
        }
        *number = pt;
        t->hint.sdp = sdp;
        return true;
    });
}

// The text is added as it is, so the caller supplies the line ends.
bool MP4AppendHintTrackSdp(MP4FileHandle f, MP4TrackId id, const char* sdp) {
    track* t = hint_track(f, id);
    if (!t || !sdp) return false;
    t->hint.sdp += sdp;
    return true;
}

// Starts a hint, after which packets, their data and MP4WriteRtpHint follow in that order. It
// needs a nonzero payload number first, and it discards the packets of a hint that was not
// written.
bool MP4AddRtpHint(MP4FileHandle f, MP4TrackId id) {
    track* t = hint_track(f, id);
    if (!t || !t->hint.payload_number) return false;
    t->hint.packets.clear();
    t->hint.hint_open = true;
    return true;
}

bool MP4AddRtpPacket(MP4FileHandle f, MP4TrackId id, bool marker, int32_t transmit_offset) {
    track* t = hint_track(f, id);
    // The packet count is stored in 16 bits, which limits a hint to 65535 packets.
    if (!t || !t->hint.hint_open || t->hint.packets.size() >= 0xFFFF) return false;
    rtp_packet p;
    p.marker = marker;
    p.transmit_offset = transmit_offset;
    // The numbering runs on from one hint to the next and is not reset by MP4AddRtpHint.
    p.sequence = t->hint.next_sequence++;
    t->hint.packets.push_back(p);
    return true;
}

// Copies the bytes into as many constructors as needed: 30 bytes become three with 14, 14 and 2.
// The unused tail of the last one stays zero.
bool MP4AddRtpImmediateData(MP4FileHandle f, MP4TrackId id, const uint8_t* bytes, uint32_t size) {
    rtp_packet* p = open_packet(hint_track(f, id));
    if (!p || !bytes || size == 0) return false;
    // Each immediate constructor carries at most 14 bytes.
    for (uint32_t at = 0; at < size; at += immediate_capacity) {
        std::array<uint8_t, 16> c{};
        uint32_t n = std::min<uint32_t>(size - at, immediate_capacity);
        c[0] = immediate_constructor;
        c[1] = uint8_t(n);
        std::memcpy(&c[2], bytes + at, n);
        p->constructors.push_back(c);
    }
    return true;
}

// Stores a reference to part of a media sample, not its bytes. The sample must already be in the
// referenced track, since the range is checked against its size here.
bool MP4AddRtpSampleData(MP4FileHandle f, MP4TrackId id, MP4SampleId sample, uint32_t offset, uint32_t size) {
    track* t = hint_track(f, id);
    rtp_packet* p = open_packet(t);
    if (!p || size == 0 || size > 0xFFFF) return false;
    return guarded(false, [&] {
        const track& ref = find_track(*f, t->hint.reference);
        // Sample ids start at 1, hence the sample - 1 used as the index below.
        if (sample == 0 || sample > ref.samples.count()) return false;
        uint32_t available = ref.samples.size[sample - 1];
        // Subtracting avoids a sum that could wrap: in a sample of 100 bytes, 30 bytes from 80 are
        // refused because 30 > 20.
        if (offset > available || size > available - offset) return false;
        bytes c;
        put8(c, sample_constructor);
        put8(c, 0);  // the first track of the hint reference
        put16(c, size);
        put32(c, sample);
        put32(c, offset);
        // One byte per block and one sample per block: the media is uncompressed in this sense,
        // and the offset is a plain byte count.
        put16(c, 1);
        put16(c, 1);
        std::array<uint8_t, 16> a{};
        // The fields above add up to exactly 16 bytes: 1 + 1 + 2 + 4 + 4 + 2 + 2.
        std::memcpy(a.data(), c.data(), 16);
        p->constructors.push_back(a);
        return true;
    });
}

// Turns the collected packets into one sample: a count and two reserved bytes, then a 12-byte
// header and the constructors for each packet. A hint without packets is a sample of 4 bytes.
bool MP4WriteRtpHint(MP4FileHandle f, MP4TrackId id, MP4Duration duration, bool is_sync_sample) {
    track* t = hint_track(f, id);
    if (!t || !t->hint.hint_open) return false;
    return guarded(false, [&] {
        bytes s;
        put16(s, uint32_t(t->hint.packets.size()));
        put16(s, 0);
        for (const auto& p : t->hint.packets) {
            put32(s, uint32_t(p.transmit_offset));
            put8(s, 0x80);  // RTP version 2 in the header's bit positions
            put8(s, (p.marker ? 0x80 : 0) | t->hint.payload_number);
            put16(s, p.sequence);
            put16(s, 0);
            put16(s, uint32_t(p.constructors.size()));
            uint32_t payload = 0;
            for (const auto& c : p.constructors) {
                put_bytes(s, c.data(), c.size());
                // The length is in byte 1 for immediate data and in bytes 2 and 3, high byte
                // first, for a sample reference: 0x01 and 0x2C give 300.
                payload += c[0] == immediate_constructor ? c[1] : (uint32_t(c[2]) << 8 | c[3]);
            }
            // The 12 bytes are the RTP header. The maximum over all hints ends up in the sample
            // entry written by sample_description.
            t->hint.max_packet_bytes = std::max(t->hint.max_packet_bytes, payload + 12);
        }
        write_sample(*f, *t, s.data(), uint32_t(s.size()), duration, 0, is_sync_sample);
        // Follows the write, so the hint and its packets remain if write_sample throws.
        t->hint.hint_open = false;
        t->hint.packets.clear();
        return true;
    });
}
