// Adding, configuring, writing, rescaling and deleting tracks.
#include <algorithm>

#include "file_model.h"
#include "os/uint128.h"

namespace mp4file {

// Throws rather than returning null, so the MP4 functions below call it inside guarded.
track& find_track(mp4file_object& f, MP4TrackId id) {
    for (auto& t : f.tracks)
        if (t.id == id) return t;
    throw mp4_error("no such track");
}

namespace {

// One above the highest id in use: ids 1 and 5 give 6, an empty file gives 1. The id of a deleted
// last track is thus handed out again, so MP4DeleteTrack must leave no reference to it.
MP4TrackId next_track_id(const mp4file_object& f) {
    MP4TrackId id = 1;
    for (const auto& t : f.tracks) id = std::max(id, t.id + 1);
    return id;
}

// v * to / from, rounded to nearest; `from` must not be zero. The product is taken in 128 bits, so
// it cannot overflow. Example: 1 from scale 600 to 1000 is (1000 + 300) / 600 = 2.
uint64_t rescale_rounded(uint64_t v, uint64_t to, uint64_t from) {
    return uint64_t(os::divide(os::multiply(v, to) + from / 2, from));
}

// Durations of a track read from the file, in the movie's time scale.
void rescale_loaded_track(track& t, uint32_t to, uint32_t from) {
    t.track_duration = rescale_rounded(t.track_duration, to, from);
    if (box* tkhd = t.trak.child(fourcc("tkhd")); tkhd && !tkhd->data.empty()) {
        bytes& d = tkhd->data;
        // The duration follows the creation and modification times, the track id and a reserved
        // word: at byte 28 with version 1's 64-bit times, at 20 with version 0's 32-bit ones. A
        // 32-bit field is capped, not wrapped.
        if (d[0] == 1 && d.size() >= 36) set64(d, 28, t.track_duration);
        else if (d[0] == 0 && d.size() >= 24) set32(d, 20, uint32_t(std::min<uint64_t>(t.track_duration, 0xFFFFFFFFu)));
    }
    box* elst = t.trak.find({fourcc("edts"), fourcc("elst")});
    if (!elst || elst->data.size() < 8) return;
    bytes& d = elst->data;
    bool v1 = d[0] == 1;
    reader r(d);
    r.skip(4);
    uint32_t n = r.u32();
    // Segment duration, media time and rate: 8 + 8 + 4 bytes in version 1, 4 + 4 + 4 in version 0.
    // Only the segment duration is in the movie's scale, so the other two stay.
    size_t entry = v1 ? 20 : 12;
    // The entry count comes from the file; this bound keeps the loop's direct offsets inside the
    // box.
    if (uint64_t(n) * entry > r.left()) return;
    for (uint32_t i = 0; i < n; ++i) {
        size_t at = 8 + i * entry;
        if (v1) {
            reader e(d.data() + at, 8);
            set64(d, at, rescale_rounded(e.u64(), to, from));
        } else {
            reader e(d.data() + at, 4);
            set32(d, at, uint32_t(std::min<uint64_t>(rescale_rounded(e.u32(), to, from), 0xFFFFFFFFu)));
        }
    }
}

}  // namespace

MP4TrackId add_track(mp4file_object& f, uint32_t handler, uint32_t format, uint32_t time_scale) {
    track t;
    t.id = next_track_id(f);
    t.handler = handler;
    t.format = format;
    t.time_scale = time_scale;
    t.generated = true;
    // The new track must go last: MP4AddAudioTrack picks it up with back().
    f.tracks.push_back(std::move(t));
    return f.tracks.back().id;
}

uint64_t write_sample(mp4file_object& f, track& t, const uint8_t* p, uint32_t size, MP4Duration duration,
                      MP4Duration rendering_offset, bool sync) {
    // Every check comes before append_media, so a refused sample puts no bytes in the file.
    if (!t.generated) throw mp4_error("samples go only to tracks made in this session");
    if (duration == MP4_INVALID_DURATION) duration = t.fixed_duration;
    // Still invalid here means that neither the caller nor the track gave a duration. Both values
    // must fit the table's 32-bit entries.
    if (duration == MP4_INVALID_DURATION || duration > 0xFFFFFFFFu || rendering_offset > 0xFFFFFFFFu)
        throw mp4_error("bad sample duration");
    if (t.samples.count() >= 0xFFFFFFFEu) throw mp4_error("too many samples");
    uint64_t at = append_media(f, p, size);
    // Chunks of about a second keep the tracks interleaved.
    t.samples.append(at, size, uint32_t(duration), uint32_t(rendering_offset), sync, t.time_scale ? t.time_scale : 1);
    return at;
}

}  // namespace mp4file

using namespace mp4file;

bool MP4SetTimeScale(MP4FileHandle f, uint32_t value) {
    if (!writable(f) || value == 0) return false;
    uint32_t from = f->movie_time_scale;
    // With no scale set yet the ratio becomes 1: durations keep their numbers and nothing divides
    // by zero.
    if (from == 0) from = value;
    for (auto& t : f->tracks)
        if (!t.generated) rescale_loaded_track(t, value, from);
    f->movie_time_scale = value;
    return true;
}

MP4TrackId MP4AddAudioTrack(MP4FileHandle f, uint32_t time_scale, MP4Duration sample_duration, uint8_t audio_type) {
    if (!writable(f) || time_scale == 0) return MP4_INVALID_TRACK_ID;
    return guarded<MP4TrackId>(MP4_INVALID_TRACK_ID, [&] {
        MP4TrackId id = add_track(*f, fourcc("soun"), fourcc("mp4a"), time_scale);
        track& t = f->tracks.back();
        // Used by write_sample for samples that come with MP4_INVALID_DURATION.
        t.fixed_duration = sample_duration;
        t.es.object_type = audio_type;
        t.es.stream_type = 5;  // audio stream
        t.has_es = true;
        return id;
    });
}

bool MP4SetAudioProfileLevel(MP4FileHandle f, uint8_t value) {
    if (!writable(f)) return false;
    f->audio_profile = value;
    f->iods_changed = true;
    return true;
}

bool MP4SetTrackESConfiguration(MP4FileHandle f, MP4TrackId id, const uint8_t* config, uint32_t size) {
    if (!writable(f) || (!config && size)) return false;
    return guarded(false, [&] {
        track& t = find_track(*f, id);
        if (!t.generated || !t.has_es) return false;
        t.es.decoder_specific.assign(config, config + size);
        // Channel configuration 7 means eight channels, 1 to 6 are the count itself, and 0 leaves
        // t.channels as it was.
        if (uint8_t ch = asc_channels(t.es.decoder_specific)) t.channels = ch == 7 ? 8 : ch;
        return true;
    });
}

bool MP4WriteSample(MP4FileHandle f, MP4TrackId id, const uint8_t* bytes, uint32_t size, MP4Duration duration,
                    MP4Duration rendering_offset, bool is_sync_sample) {
    if (!writable(f) || (!bytes && size)) return false;
    return guarded(false, [&] {
        track& t = find_track(*f, id);
        if (t.handler == fourcc("hint")) return false;
        write_sample(*f, t, bytes, size, duration, rendering_offset, is_sync_sample);
        return true;
    });
}

bool MP4DeleteTrack(MP4FileHandle f, MP4TrackId id) {
    if (!writable(f)) return false;
    return guarded(false, [&] {
        auto it = std::find_if(f->tracks.begin(), f->tracks.end(), [id](const track& t) { return t.id == id; });
        if (it == f->tracks.end()) return false;
        // Erased first, so the loop below visits only the tracks that remain.
        f->tracks.erase(it);
        // References to the deleted track go too.
        for (auto& t : f->tracks) {
            std::erase(t.hint_refs, id);
            if (t.generated) continue;
            box* tref = t.trak.child(fourcc("tref"));
            if (!tref || !tref->container) continue;
            for (auto& ref : tref->children) {
                // Each child of tref is a plain list of 32-bit track ids, rebuilt without the
                // deleted one: 1, 2, 3 without 2 becomes 1, 3.
                bytes kept;
                reader r(ref.data);
                while (r.left() >= 4)
                    if (uint32_t v = r.u32(); v != id) put32(kept, v);
                ref.data = kept;
            }
            // A reference list left with no ids is dropped, and then tref itself once it has no
            // children.
            std::erase_if(tref->children, [](const box& b) { return b.data.empty(); });
            if (tref->children.empty()) t.trak.remove(fourcc("tref"));
        }
        return true;
    });
}
