// What an open MP4 file holds in memory: the moov tree without its tracks,
// the tracks with their sample tables, and where new media bytes go.
#pragma once
#include <array>
#include <cstdio>
#include <string>

#include "descriptors.h"
#include "mp4file/mp4file.h"
#include "sample_table.h"

namespace mp4file {

struct rtp_packet {
    bool marker = false;
    int32_t transmit_offset = 0;
    uint16_t sequence = 0;
    std::vector<std::array<uint8_t, 16>> constructors;
};

struct hint_state {
    MP4TrackId reference = 0;
    uint8_t payload_number = 0;  // 0: no payload set
    std::string payload_name;
    uint16_t max_payload = 1460;
    std::string sdp;
    bool hint_open = false;
    std::vector<rtp_packet> packets;
    uint16_t next_sequence = 0;
    uint32_t max_packet_bytes = 0;
};

struct track {
    MP4TrackId id = 0;
    uint32_t handler = 0;
    std::string handler_text;  // the handler as MP4GetTrackType hands it out
    uint32_t time_scale = 0;
    uint64_t media_duration = 0;  // mdhd, in the track's time scale
    uint64_t track_duration = 0;  // tkhd, in the movie's time scale
    uint32_t format = 0;          // first sample entry's type
    es_config es;
    bool has_es = false;
    uint16_t channels = 2;
    sample_table samples;
    // A track read from the file keeps its box tree; a track made by this
    // layer (generated) gets its boxes built at close.
    box trak;
    bool generated = false;
    MP4Duration fixed_duration = 0;
    std::vector<MP4TrackId> hint_refs;
    hint_state hint;
};

enum class open_mode { read, create, modify };

}  // namespace mp4file

struct mp4file_object {
    mp4file::open_mode mode = mp4file::open_mode::read;
    std::string path;       // the file the caller named
    std::string work_path;  // the file bytes go to (a temporary copy when modifying)
    std::FILE* file = nullptr;
    uint64_t file_size = 0;  // bytes of `file` known to hold data
    uint64_t mdat_start = 0;  // start of the mdat being appended, 0 when none
    uint64_t moov_offset = 0;  // the loaded moov box, header included
    uint64_t moov_end = 0;
    // A last box whose size field is 0 runs to the end of the file: its
    // header offset, or UINT64_MAX when the last box has an explicit size.
    uint64_t open_box_offset = UINT64_MAX;
    bool iods_changed = false;
    // Movie fragments (top-level moof boxes) follow the moov and find their
    // media by file offset; no rewrite of this layer keeps them readable.
    bool fragmented = false;
    // Top-level boxes other than ftyp, moov, mdat and free space: offset and size.
    std::vector<std::pair<uint64_t, uint64_t>> other_boxes;
    bool last_access_read = false;  // a write must then seek first
    mp4file::box moov;        // without trak children
    size_t trak_position = 0;  // where the tracks go among moov's children
    uint32_t movie_time_scale = 1000;
    uint8_t audio_profile = 0xFF;
    std::vector<mp4file::track> tracks;
};

namespace mp4file {

// Loads a file's moov and tracks; throws on a malformed file.
void load_file(mp4file_object& f);
// Writes the moov (and finishes the mdat) of a created or modified file and
// puts it in place; throws, leaving any original untouched.
void finish_file(mp4file_object& f);
// The tree of a generated track as it is now.
box build_trak(const mp4file_object& f, const track& t);
// The track with that id; throws when there is none.
track& find_track(mp4file_object& f, MP4TrackId id);
// Appends bytes to the mdat under construction and returns their offset.
uint64_t append_media(mp4file_object& f, const uint8_t* p, size_t n);
// Reads stored bytes of the file.
void read_at(mp4file_object& f, uint64_t at, uint8_t* p, size_t n);
// The movie duration: the longest track, in the movie's time scale.
uint64_t movie_duration(const mp4file_object& f);
uint64_t to_movie_time(const mp4file_object& f, uint64_t media, uint32_t media_scale);
bool writable(const mp4file_object* f);
// Creates a new file beside `path` for a rewrite that replaces it: a fresh
// name (never an existing file) with the permissions of `path` when it exists.
std::FILE* create_temp_beside(const std::string& path, std::string& temp_path);
MP4TrackId add_track(mp4file_object& f, uint32_t handler, uint32_t format, uint32_t time_scale);
// Appends one sample to a track made in this session; returns its offset.
uint64_t write_sample(mp4file_object& f, track& t, const uint8_t* p, uint32_t size, MP4Duration duration,
                      MP4Duration rendering_offset, bool sync);

// Runs a public call: layer errors and allocation failures give `failed`.
template <class R, class Work>
R guarded(R failed, Work&& work) {
    try {
        return work();
    } catch (const std::exception&) {
        return failed;
    }
}

}  // namespace mp4file
