// Private state of veladec's MP4 reader, shared by the box walk and the
// item-list reader.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "veladec/mp4_reader.h"

namespace veladec {

struct mp4_reader_track {
    uint32_t fixed_sample_size = 0;
    std::vector<uint32_t> sample_sizes;  // "stsz", empty with a fixed size
    bool stts_read = false;
    std::vector<uint32_t> stts_counts, stts_deltas;
    std::vector<uint32_t> stsc_first_chunk, stsc_samples_per_chunk, stsc_description_index;
    std::vector<uint64_t> chunk_offsets;  // "stco" (widened) or "co64"
    std::vector<uint8_t> decoder_config;  // "esds" DecoderSpecificInfo
    uint32_t time_scale = 0;              // "mdhd"
    uint32_t track_id = 0;                // "tkhd"

    // Built once after the walk so that a lookup never rescans the tables.
    std::vector<uint64_t> size_prefix;  // size_prefix[i]: bytes of samples 0..i-1
    std::vector<uint64_t> stts_end;     // running sample count after each "stts" entry
    std::vector<uint64_t> stsc_start;   // first sample of the run that each "stsc" entry begins
    uint64_t readable_samples = 0;      // the samples the file can hold; later ones are not read
};

// "trex": what a fragment's samples take when neither their run nor their
// fragment header states it.
struct mp4_fragment_defaults {
    uint32_t track_id = 0, duration = 0, size = 0;
};

using mp4_tag_list = std::vector<std::pair<std::string, std::string>>;

struct mp4_reader {
    mp4_reader_callbacks callbacks{};
    uint64_t position = 0;
    bool position_exact = false;  // the file is known to stand at `position` (no short read since the last seek)
    std::vector<std::unique_ptr<mp4_reader_track>> tracks;
    mp4_tag_list tags;
    std::vector<mp4_fragment_defaults> fragment_defaults;
    // Bytes the file holds, found before the walk; no sample reaches beyond it.
    uint64_t file_size = 0;

    mp4_reader_track* current_track() { return tracks.empty() ? nullptr : tracks.back().get(); }
};

// Box type codes: below 128 containers, 128 and above leaves, 255 anything else.
enum mp4_box_code : uint8_t {
    box_moov = 1, box_trak, box_edts, box_mdia, box_minf, box_stbl, box_udta, box_ilst,
    item_nam = 9, item_art, item_wrt, item_alb, item_day, item_too, item_cmt, item_gen,
    item_trkn, item_disk, item_cpil, item_gnre, item_tmpo, item_covr,
    box_ftyp = 129, box_mdat, box_mvhd, box_tkhd, box_tref, box_mdhd, box_vmhd, box_smhd, box_hmhd,
    box_stsd, box_stts, box_stsz, box_stz2, box_stco, box_stsc, box_mp4a, box_mp4v, box_mp4s,
    box_esds, box_meta, box_name, box_data, box_ctts,
    // Beyond the classic set: 64-bit chunk offsets and movie fragments.
    box_mvex = 23,
    box_co64 = 152, box_trex, box_moof, box_traf, box_tfhd, box_trun,
    box_other = 255
};

inline bool is_container(uint8_t code) { return code < 128; }

struct mp4_box_header {
    uint64_t start = 0;
    uint64_t size = 0;  // 0: no usable box here
    uint32_t header_size = 8;
    uint8_t code = box_other;
    uint64_t end() const { return start + size; }
    uint64_t content_size() const { return size - header_size; }
};

// Reads a box header at the reader's position. The box must lie inside
// [position, limit); a box that does not, or whose size is below its own
// header, is reported as size 0, which ends the walk of its parent.
mp4_box_header mp4_read_box_header(mp4_reader& r, uint64_t limit);

// Bounded big-endian reads inside one box: any read past `end` or any short
// read clears `ok`, and every later read yields 0.
class mp4_cursor {
public:
    mp4_cursor(mp4_reader& r, uint64_t end) : r_(r), end_(end) {}
    bool ok() const { return ok_; }
    uint64_t remaining() const { return ok_ && r_.position < end_ ? end_ - r_.position : 0; }
    uint64_t u(unsigned bytes);  // 1..8 bytes
    uint8_t u8() { return static_cast<uint8_t>(u(1)); }
    uint16_t u16() { return static_cast<uint16_t>(u(2)); }
    uint32_t u32() { return static_cast<uint32_t>(u(4)); }
    uint64_t u64() { return u(8); }
    void skip(uint64_t n);
    // Exactly n bytes, or false (and `ok` cleared).
    bool bytes(uint64_t n, std::vector<uint8_t>& out);
    // n 32-bit words, read in pieces so a count never allocates ahead of the data.
    bool words(uint64_t n, std::vector<uint32_t>& out);
    uint32_t descriptor_length();
    mp4_reader& reader() { return r_; }

private:
    mp4_reader& r_;
    uint64_t end_;
    bool ok_ = true;
};

bool mp4_seek(mp4_reader& r, uint64_t position);
uint8_t mp4_box_code_of(const uint8_t type[4]);

// "moof": the samples of each track fragment are appended to their track's
// tables, one chunk per run.
void mp4_read_moof(mp4_reader& r, const mp4_box_header& moof);
void mp4_read_trex(mp4_cursor& c, mp4_reader& r);

// "meta" and its item list ("ilst").
void mp4_read_meta(mp4_reader& r, const mp4_box_header& meta);
// Appends a pair; 0 for an empty name, else 1.
int mp4_tag_list_add(mp4_tag_list& list, const std::string& name, const std::string& value);

}  // namespace veladec
