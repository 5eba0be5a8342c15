// The parsed MP4 file: where the movie box lies, its tracks with their
// sample tables, the tag sources of the user data and the tag rows.
#pragma once
#include <cstdint>
#include <vector>

#include "boxkit/containers.h"
#include "boxkit/meta.h"
#include "boxkit/streams.h"

namespace boxkit {

// Parse flags: how much of the file is read.
enum : int32_t {
    parse_chunk_tables = 0x01,  // stsc, stco/co64, stss, and ctts of video tracks
    parse_tags = 0x02,          // item-list and own-box fields, index map
    parse_covers = 0x08,        // cover art
    parse_audio = 0x10,         // sample tables and entry details of mp4a/alac tracks
    parse_video = 0x20,         // sample tables and entry details of mp4v/avc1 tracks
    parse_all = -1,
};

enum track_type : uint32_t {
    track_unknown = 0,  // no sample description read yet
    track_other = 1,
    track_mp4a = 2,
    track_alac = 3,
    track_mp4v = 4,
    track_avc1 = 5,
};

struct time_to_sample_run { uint32_t count; uint32_t delta; };
struct composition_offset_run { uint32_t count; uint32_t offset; };
struct sample_to_chunk_entry { uint32_t first_chunk; uint32_t samples_per_chunk; uint32_t description_index; };

struct track_info;

class track : public ref_counted {
public:
    uint32_t type = track_unknown;
    uint32_t channels = 0;
    uint32_t bits_per_sample = 0;
    uint32_t sample_rate = 0;
    uint32_t object_type = 0;
    uint32_t sample_count = 0;
    uint32_t constant_sample_size = 0;
    array<uint32_t> sample_sizes;
    array<time_to_sample_run> time_to_sample;
    array<sample_to_chunk_entry> sample_to_chunk;
    array<uint64_t> chunk_offsets;
    array<composition_offset_run> composition_offsets;
    std::vector<uint8_t> decoder_config;
    uint32_t max_bitrate = 0;
    uint32_t avg_bitrate = 0;
    uint32_t media_time_scale = 0;
    uint64_t media_duration = 0;  // all bits set when not determined
    uint32_t width = 0, height = 0;
    shared_string compressor_name;
    array<uint32_t> sync_samples;  // 0-based
    uint32_t track_id = 0;         // "tkhd"; movie fragments name their track by it

    // Sample lookup (see sample_lookup.h).
    uint32_t sample_from_time(uint64_t time, uint32_t* remainder) const;
    void get_info(track_info& info) const;
    uint64_t total_bytes() const;
    uint64_t bytes_between(uint32_t from, uint32_t to) const;
    uint32_t sample_size(uint32_t sample) const;
    uint64_t chunk_offset(uint32_t chunk) const;  // 1-based chunk number
    // Leading composition offset of an mp4a track, in media units.
    uint32_t lead() const;
};

struct chapter_entry {
    uint64_t start = 0;  // 100 ns
    shared_string title;
};

// What the chapter list gave a row at the parse, so that a commit without
// edits keeps the chapters as they were.
struct chapter_origin {
    shared_string title;      // the chapter's own title
    bool title_added = false; // the row's "title" field was made from it
    shared_string row_title;  // the row's first "title" value after the parse
};

struct index_entry {
    uint64_t time = 0;          // 100 ns
    array<uint64_t> values;     // 100 ns
};

// One item of the item list as it was read: the whole box, and the values
// it gave the model, so that a commit writes back unchanged what the model
// did not edit or cannot express.
struct ilst_item {
    fourcc code = 0;
    std::vector<uint8_t> box;  // header and payload as in the file
    std::vector<std::pair<shared_string, shared_string>> values;  // field name and value read from it
    bool cover = false;  // it gave the model its item-list cover
};

struct td_segment {
    uint32_t chapter = 0;
    bool chapter_known = false;
    meta_list fields;
};

class file_model {
public:
    file_model() = default;
    file_model(const file_model&) = delete;
    file_model& operator=(const file_model&) = delete;
    // Back to the constructed state, ready for another parse.
    void clear();
    // Rows up to min(old, n) stay; new rows are empty with start 0.
    void resize_rows(uint32_t n) { rows.resize_keep(n); }

    int32_t flags = 0;
    bool moov_seen = false;
    uint64_t moov_offset = 0;
    uint64_t moov_size = 0;
    uint32_t moov_header_size = 8;  // 16 when the movie box has a 64-bit size
    fourcc last_box_type = 0;
    uint64_t end_of_last_box = 0;
    uint32_t movie_time_scale = 0;
    uint32_t movie_duration = 0;
    array<shared_ref<track>> tracks;
    array<meta_row> rows;
    meta_list file_meta;
    cover_list covers;
    uint64_t duration = 0;  // 100 ns
    bool ilst_present = false;
    meta_list ilst_meta;
    shared_ref<cover_entry> ilst_cover;
    std::vector<ilst_item> ilst_items;        // in file order
    std::vector<uint8_t> ilst_cover_read;     // the cover's bytes as read
    array<chapter_entry> chapters;
    std::vector<chapter_origin> chapter_origins;  // one per row when the file has a chapter list
    array<index_entry> index_map;
    meta_list td_meta;
    cover_list td_covers;
    tracked_list<td_segment> td_segments;
    bool td_present = false;
    uint64_t first_row_start = 0;  // default start of the first row, 100 ns

    // The layout around the movie box, so that a commit can always keep a
    // readable movie box in the file while it writes the new one.
    uint64_t free_before_moov = 0;  // start of the free boxes that end where the movie box starts
    uint64_t free_after_moov = 0;   // end of the free boxes that start where it ends
    bool fragmented = false;        // movie fragments follow the movie box
    uint64_t last_box_offset = 0;
    bool last_box_open = false;     // the last box's size field is 0: it runs to the end of the file
};

// Reads the file through `file`, positioned at its start, into `model`
// (fresh or cleared). Throws boxkit::exception or what the callback throws.
void parse(int32_t flags, file_model& model, file_callback_readseek& file);

// (value * 10^7 + scale / 2) / scale: media or movie time to 100-ns units.
uint64_t to_100ns(uint64_t value, uint32_t time_scale);

}  // namespace boxkit
