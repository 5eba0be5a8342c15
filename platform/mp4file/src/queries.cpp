// Track and sample queries, and reading samples.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "file_model.h"
#include "os/uint128.h"

using namespace mp4file;

namespace {

// A null type matches every track.
bool type_matches(const track& t, const char* type) { return !type || t.handler == fourcc_of(type); }

// A null handle and an unknown id both give null, so callers need one test. The pointer refers to
// an element of f->tracks and holds only while that list is unchanged.
const track* lookup(MP4FileHandle f, MP4TrackId id) {
    if (!f) return nullptr;
    for (const auto& t : f->tracks)
        if (t.id == id) return &t;
    return nullptr;
}

// The 0-based index of a sample id, or -1.
long sample_index(const track* t, MP4SampleId s) {
    // Sample ids start at 1, so id 1 is index 0 and id 0 is invalid. A null track is accepted,
    // which lets callers pass on the result of lookup unchecked.
    if (!t || s == 0 || s > t->samples.count()) return -1;
    return long(s - 1);
}

}  // namespace

uint32_t MP4GetNumberOfTracks(MP4FileHandle f, const char* type, uint8_t) {
    if (!f) return 0;
    uint32_t n = 0;
    for (const auto& t : f->tracks) n += type_matches(t, type);
    return n;
}

// The index counts only tracks of the wanted type, because the decrement runs only after
// type_matches succeeds. With handlers soun, vide, soun and a type matching soun, index 1 gives
// the third track.
MP4TrackId MP4FindTrackId(MP4FileHandle f, uint16_t index, const char* type, uint8_t) {
    if (!f) return MP4_INVALID_TRACK_ID;
    for (const auto& t : f->tracks)
        if (type_matches(t, type) && index-- == 0) return t.id;
    return MP4_INVALID_TRACK_ID;
}

// The text is kept in the track so that the returned pointer outlives the call. The caller must
// not free it, and a later call for the same track rewrites it.
const char* MP4GetTrackType(MP4FileHandle f, MP4TrackId id) {
    if (!f) return nullptr;
    for (auto& t : f->tracks)
        if (t.id == id) {
            t.handler_text = fourcc_text(t.handler);
            return t.handler_text.c_str();
        }
    return nullptr;
}

uint8_t MP4GetTrackEsdsObjectTypeId(MP4FileHandle f, MP4TrackId id) {
    const track* t = lookup(f, id);
    return t && t->has_es ? t->es.object_type : 0;
}

uint8_t MP4GetTrackAudioType(MP4FileHandle f, MP4TrackId id) {
    const track* t = lookup(f, id);
    return t && t->handler == fourcc("soun") && t->has_es ? t->es.object_type : 0;
}

// Returns 0 unless this is an audio track with an ES descriptor whose object type is MPEG-4 audio,
// as only then is the decoder-specific data parsed for the audio object type.
uint8_t MP4GetTrackAudioMpeg4Type(MP4FileHandle f, MP4TrackId id) {
    const track* t = lookup(f, id);
    if (!t || t->handler != fourcc("soun") || !t->has_es || t->es.object_type != MP4_MPEG4_AUDIO_TYPE) return 0;
    return asc_audio_object_type(t->es.decoder_specific);
}

bool MP4GetTrackESConfiguration(MP4FileHandle f, MP4TrackId id, uint8_t** config, uint32_t* size) {
    const track* t = lookup(f, id);
    if (!config || !size) return false;
    *config = nullptr;
    *size = 0;
    if (!t || !t->has_es) return false;
    const bytes& c = t->es.decoder_specific;
    // An empty configuration is a success with a null pointer and size 0, so callers must look at
    // the return value to tell it from failure. Otherwise the caller owns the malloc copy.
    if (!c.empty()) {
        *config = static_cast<uint8_t*>(std::malloc(c.size()));
        if (!*config) return false;
        std::memcpy(*config, c.data(), c.size());
    }
    *size = uint32_t(c.size());
    return true;
}

uint32_t MP4GetTrackTimeScale(MP4FileHandle f, MP4TrackId id) {
    const track* t = lookup(f, id);
    return t ? t->time_scale : 0;
}

MP4Duration MP4GetTrackDuration(MP4FileHandle f, MP4TrackId id) {
    const track* t = lookup(f, id);
    if (!t) return MP4_INVALID_DURATION;
    // A generated track takes its length from the running total of its samples, others from the
    // stored media duration.
    return t->generated ? t->samples.total_duration : t->media_duration;
}

uint32_t MP4GetTrackNumberOfSamples(MP4FileHandle f, MP4TrackId id) {
    const track* t = lookup(f, id);
    return t ? uint32_t(t->samples.count()) : 0;
}

uint32_t MP4GetTrackMaxSampleSize(MP4FileHandle f, MP4TrackId id) {
    const track* t = lookup(f, id);
    return t ? t->samples.max_size : 0;
}

uint32_t MP4GetTrackBitRate(MP4FileHandle f, MP4TrackId id) {
    const track* t = lookup(f, id);
    if (!t) return 0;
    // The stored average is preferred unless the track is generated or the value is zero; then the
    // rate is computed from the samples.
    if (!t->generated && t->has_es && t->es.avg_bitrate) return t->es.avg_bitrate;
    if (!t->samples.total_duration) return 0;
    // Bytes times 8 times ticks per second, over the duration in ticks. 48000 bytes at time scale
    // 48000 lasting 144000 ticks (3 s) give 128000 bits per second.
    return uint32_t(uint64_t(os::divide(os::multiply(t->samples.total_bytes, t->time_scale) << 3, t->samples.total_duration)));
}

// Zero is returned for an invalid id as well as for an empty sample.
uint32_t MP4GetSampleSize(MP4FileHandle f, MP4TrackId id, MP4SampleId s) {
    const track* t = lookup(f, id);
    long i = sample_index(t, s);
    return i < 0 ? 0 : t->samples.size[i];
}

MP4Duration MP4GetSampleDuration(MP4FileHandle f, MP4TrackId id, MP4SampleId s) {
    const track* t = lookup(f, id);
    long i = sample_index(t, s);
    return i < 0 ? MP4_INVALID_DURATION : t->samples.duration[i];
}

MP4Duration MP4GetSampleRenderingOffset(MP4FileHandle f, MP4TrackId id, MP4SampleId s) {
    const track* t = lookup(f, id);
    long i = sample_index(t, s);
    return i < 0 ? MP4_INVALID_DURATION : t->samples.cts_offset[i];
}

MP4Timestamp MP4GetSampleTime(MP4FileHandle f, MP4TrackId id, MP4SampleId s) {
    const track* t = lookup(f, id);
    long i = sample_index(t, s);
    return i < 0 ? MP4_INVALID_DURATION : t->samples.dts[i];
}

MP4SampleId MP4GetSampleIdFromTime(MP4FileHandle f, MP4TrackId id, MP4Timestamp when, bool want_sync) {
    const track* t = lookup(f, id);
    if (!t || t->samples.count() == 0) return MP4_INVALID_SAMPLE_ID;
    const auto& s = t->samples;
    // The last sample starting at or before `when`, if `when` lies inside the track.
    auto it = std::upper_bound(s.dts.begin(), s.dts.end(), when);
    if (it == s.dts.begin()) return MP4_INVALID_SAMPLE_ID;
    size_t i = size_t(it - s.dts.begin()) - 1;
    // Rejects times past the end: if each of those samples lasts 100, time 300 is outside. A
    // sample of zero duration still matches at exactly its own start.
    if (when >= s.dts[i] + s.duration[i] && !(s.duration[i] == 0 && when == s.dts[i])) return MP4_INVALID_SAMPLE_ID;
    // Steps back to the nearest earlier sync sample, and fails if there is none back to the first
    // sample.
    if (want_sync) {
        while (i > 0 && !s.sync[i]) --i;
        if (!s.sync[i]) return MP4_INVALID_SAMPLE_ID;
    }
    return MP4SampleId(i + 1);
}

bool MP4ReadSample(MP4FileHandle f, MP4TrackId id, MP4SampleId s, uint8_t** bytes, uint32_t* size,
                   MP4Timestamp* start_time, MP4Duration* duration, MP4Duration* rendering_offset,
                   bool* is_sync_sample) {
    const track* t = lookup(f, id);
    long i = sample_index(t, s);
    // A valid index implies that lookup found a track, so f is known to be non-null when f->file
    // is read.
    if (i < 0 || !bytes || !size || !f->file) return false;
    uint32_t n = t->samples.size[i];
    bool allocated = false;
    // With *bytes null the buffer is allocated here and the caller frees it; otherwise *size must
    // hold the capacity of the caller's buffer on entry. At least one byte is requested, because
    // malloc(0) may return null and look like a failure.
    if (!*bytes) {
        *bytes = static_cast<uint8_t*>(std::malloc(n ? n : 1));
        if (!*bytes) return false;
        allocated = true;
    } else if (*size < n) {
        return false;
    }
    bool ok = guarded(false, [&] {
        read_at(*f, t->samples.offset[i], *bytes, n);
        return true;
    });
    if (!ok) {
        // Only a buffer allocated by this call is freed; the caller's own buffer stays with the
        // caller.
        if (allocated) {
            std::free(*bytes);
            *bytes = nullptr;
        }
        return false;
    }
    *size = n;
    // The remaining outputs are optional and are written only after the read has succeeded.
    if (start_time) *start_time = t->samples.dts[i];
    if (duration) *duration = t->samples.duration[i];
    if (rendering_offset) *rendering_offset = t->samples.cts_offset[i];
    if (is_sync_sample) *is_sync_sample = t->samples.sync[i] != 0;
    return true;
}

// Two lowercase digits per byte, high half first: 0A F3 becomes "0af3". A null pointer is accepted
// only with length 0, giving an empty string. The caller frees the result.
char* MP4BinaryToBase16(const uint8_t* p, uint32_t n) {
    if (!p && n) return nullptr;
    char* out = static_cast<char*>(std::malloc(size_t(n) * 2 + 1));
    if (!out) return nullptr;
    static const char digits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < n; ++i) {
        out[2 * i] = digits[p[i] >> 4];
        out[2 * i + 1] = digits[p[i] & 15];
    }
    out[size_t(n) * 2] = 0;
    return out;
}
