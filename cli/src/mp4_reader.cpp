// The box walk, the sample-table readers and the sample lookup.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "mp4_reader_internal.h"

namespace veladec {
namespace {

// Containers nest only through the eight container types, but a hostile file
// can repeat them; deeper trees than any real file are not walked.
constexpr int max_container_depth = 16;
// Largest access unit read into memory: far above any AAC frame (6144 bits per
// channel) yet small enough that a forged size cannot exhaust memory.
constexpr uint32_t max_sample_size = 1u << 24;

// The fifth char holds the terminator of the string literal; lookups compare just the first four.
struct box_name_code {
    char type[5];
    uint8_t code;
};

// Some literals are split after \xa9 because a hex escape takes in every hex digit that follows:
// unsplit, the "a" of "alb" or the "d" of "day" would become part of the number.
const box_name_code box_codes[] = {
    {"moov", box_moov}, {"trak", box_trak}, {"edts", box_edts}, {"mdia", box_mdia},
    {"minf", box_minf}, {"stbl", box_stbl}, {"udta", box_udta}, {"ilst", box_ilst},
    {"\xa9nam", item_nam}, {"\xa9" "ART", item_art}, {"\xa9wrt", item_wrt}, {"\xa9" "alb", item_alb},
    {"\xa9" "day", item_day}, {"\xa9too", item_too}, {"\xa9" "cmt", item_cmt}, {"\xa9gen", item_gen},
    {"trkn", item_trkn}, {"disk", item_disk}, {"cpil", item_cpil}, {"gnre", item_gnre},
    {"tmpo", item_tmpo}, {"covr", item_covr},
    {"ftyp", box_ftyp}, {"mdat", box_mdat}, {"mvhd", box_mvhd}, {"tkhd", box_tkhd},
    {"tref", box_tref}, {"mdhd", box_mdhd}, {"vmhd", box_vmhd}, {"smhd", box_smhd},
    {"hmhd", box_hmhd}, {"stsd", box_stsd}, {"stts", box_stts}, {"stsz", box_stsz},
    {"stz2", box_stz2}, {"stco", box_stco}, {"stsc", box_stsc}, {"mp4a", box_mp4a},
    {"mp4v", box_mp4v}, {"mp4s", box_mp4s}, {"esds", box_esds}, {"meta", box_meta},
    {"name", box_name}, {"data", box_data}, {"ctts", box_ctts},
    {"co64", box_co64}, {"mvex", box_mvex}, {"trex", box_trex}, {"moof", box_moof},
    {"traf", box_traf}, {"tfhd", box_tfhd}, {"trun", box_trun},
};

// The position moves on by n even after a short read, so it may no longer match the file. Clearing
// position_exact makes the next mp4_seek call the callback. Without a read callback the result is
// 0 bytes.
uint32_t read_raw(mp4_reader& r, void* buffer, uint32_t n) {
    uint32_t got = r.callbacks.read ? r.callbacks.read(r.callbacks.user_data, buffer, n) : 0;
    r.position += n;
    if (got < n) r.position_exact = false;
    return std::min(got, n);
}

// Two time stamps precede the time scale: 8 bytes each in version 1, 4 bytes each otherwise. The
// three bytes skipped first are flags.
void read_mdhd(mp4_cursor& c, mp4_reader_track& t) {
    uint8_t version = c.u8();
    c.skip(3);
    if (version == 1) {
        c.skip(16);
        t.time_scale = c.u32();
    } else {
        c.skip(8);
        t.time_scale = c.u32();
    }
    if (!c.ok()) t.time_scale = 0;
}

// Walks nested descriptors: tag 3 holds tag 4, which holds tag 5 with the AudioSpecificConfig. A
// tag or length that does not fit ends the walk and leaves the track's configuration as it was.
void read_esds(mp4_cursor& c, mp4_reader_track& t) {
    c.skip(4);
    if (c.u8() == 3) {
        // 20 is the least that can hold the rest: 3 bytes here, 2 for the tag and length of the
        // next descriptor, its 13 bytes, and 2 for the last tag and length.
        if (c.descriptor_length() < 20) return;
        c.skip(3);
    } else {
        // Without the outer tag, the byte just read and these two are the same three bytes that
        // the branch above skips.
        c.skip(2);
    }
    if (c.u8() != 4) return;
    if (c.descriptor_length() < 13) return;
    // Object type, stream type, buffer size and two bit rates: 1 + 1 + 3 + 4 + 4 bytes.
    c.skip(13);
    if (c.u8() != 5 || !c.ok()) return;
    uint32_t size = c.descriptor_length();
    // From here an earlier configuration is gone, even if the new one turns out to be cut short.
    // It is stored only when read in full.
    t.decoder_config.clear();
    std::vector<uint8_t> config;
    if (c.ok() && size <= c.remaining() && c.bytes(size, config)) t.decoder_config = std::move(config);
}

// The 28 bytes are the fixed fields of an audio sample entry, behind which its child boxes start.
// The first child has to be "esds" for a configuration to be read.
void read_mp4a(mp4_reader& r, const mp4_box_header& entry, mp4_reader_track& t) {
    mp4_cursor c(r, entry.end());
    c.skip(28);
    if (!c.ok()) return;
    mp4_box_header child = mp4_read_box_header(r, entry.end());
    if (child.size == 0 || child.code != box_esds) return;
    // A second cursor ends at the child box, so a descriptor length cannot lead past it into the
    // rest of the entry.
    mp4_cursor e(r, child.end());
    read_esds(e, t);
}

// The cursor and the box functions move the same file position. read_mp4a may stop anywhere inside
// an entry, so the seek to entry.end() is what lines up the next header.
void read_stsd(mp4_reader& r, const mp4_box_header& box, mp4_reader_track& t) {
    mp4_cursor c(r, box.end());
    c.skip(4);
    uint32_t entries = c.u32();
    for (uint32_t i = 0; i < entries && c.ok() && c.remaining() > 0; ++i) {
        mp4_box_header entry = mp4_read_box_header(r, box.end());
        if (entry.size == 0) return;
        if (entry.code == box_mp4a) read_mp4a(r, entry, t);
        if (!mp4_seek(r, entry.end())) return;
    }
}

// A table whose count does not fit its box is dropped whole: a partial table
// would misplace every later sample.
void read_stts(mp4_cursor& c, mp4_reader_track& t) {
    // The first table counts, unlike the chunk offsets below. The flag is set before the checks,
    // so a first table that fails them still blocks a second one.
    if (t.stts_read) return;
    t.stts_read = true;
    c.skip(4);
    uint32_t count = c.u32();
    std::vector<uint32_t> pairs;
    // The products are taken in 64 bits, since count * 8 can exceed 32. Comparing with the box
    // first means that a huge count is refused before memory is requested for it.
    if (!c.ok() || uint64_t(count) * 8 > c.remaining() || !c.words(uint64_t(count) * 2, pairs)) return;
    t.stts_counts.resize(count);
    t.stts_deltas.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        // A pair says how many samples in a row share a duration: (100, 1024), (1, 500) is 100
        // samples of 1024 ticks and one of 500.
        t.stts_counts[i] = pairs[2 * i];
        t.stts_deltas[i] = pairs[2 * i + 1];
    }
}

// A nonzero fixed size applies to all samples and no table is read. If a table does not fit its
// box, both the fixed size and the list end up empty, so sample_size gives 0 and no sample of the
// track can be read.
void read_stsz(mp4_cursor& c, mp4_reader_track& t) {
    c.skip(4);
    uint32_t fixed = c.u32();
    uint32_t count = c.u32();
    if (!c.ok()) return;
    t.fixed_sample_size = fixed;
    t.sample_sizes.clear();
    if (fixed != 0) return;
    std::vector<uint32_t> sizes;
    if (uint64_t(count) * 4 > c.remaining() || !c.words(count, sizes)) return;
    t.sample_sizes = std::move(sizes);
}

// An entry gives the first chunk of a run, counted from 1, the samples in each chunk of the run
// and a description index. build_lookups turns the first two into sample numbers.
void read_stsc(mp4_cursor& c, mp4_reader_track& t) {
    c.skip(4);
    uint32_t count = c.u32();
    std::vector<uint32_t> triples;
    if (!c.ok() || uint64_t(count) * 12 > c.remaining() || !c.words(uint64_t(count) * 3, triples)) return;
    t.stsc_first_chunk.resize(count);
    t.stsc_samples_per_chunk.resize(count);
    t.stsc_description_index.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        t.stsc_first_chunk[i] = triples[3 * i];
        t.stsc_samples_per_chunk[i] = triples[3 * i + 1];
        t.stsc_description_index[i] = triples[3 * i + 2];
    }
}

// "stco", or with 64-bit offsets "co64"; a later table replaces an earlier one.
void read_chunk_offsets(mp4_cursor& c, mp4_reader_track& t, bool wide) {
    c.skip(4);
    uint32_t count = c.u32();
    // A 64-bit offset takes two words, the high one first.
    uint64_t words = wide ? uint64_t(count) * 2 : count;
    std::vector<uint32_t> raw;
    if (!c.ok() || words * 4 > c.remaining() || !c.words(words, raw)) return;
    t.chunk_offsets.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        t.chunk_offsets[i] = wide ? (uint64_t(raw[2 * i]) << 32) | raw[2 * i + 1] : raw[i];
}

// The id follows two time stamps, 16 bytes together in version 1 and 8 otherwise. It is stored
// only if the box held all of it.
void read_tkhd(mp4_cursor& c, mp4_reader_track& t) {
    uint8_t version = c.u8();
    c.skip(3 + (version == 1 ? 16 : 8));
    uint32_t id = c.u32();
    if (c.ok()) t.track_id = id;
}

// Passes a box to its reader; types without a case are ignored. "meta" and "trex" come before the
// track test because they are handled without a track.
void read_leaf(mp4_reader& r, const mp4_box_header& box) {
    if (box.code == box_meta) {
        mp4_read_meta(r, box);
        return;
    }
    if (box.code == box_trex) {
        mp4_cursor c(r, box.end());
        mp4_read_trex(c, r);
        return;
    }
    // Track boxes outside any "trak" have no track to belong to.
    mp4_reader_track* t = r.current_track();
    if (!t) return;
    mp4_cursor c(r, box.end());
    switch (box.code) {
        case box_mdhd: read_mdhd(c, *t); break;
        // Takes the reader and box instead of `c` because it walks child boxes. `c` has read
        // nothing yet, so the file position is still at the start of the contents.
        case box_stsd: read_stsd(r, box, *t); break;
        case box_stts: read_stts(c, *t); break;
        case box_stsz: read_stsz(c, *t); break;
        case box_stsc: read_stsc(c, *t); break;
        case box_stco: read_chunk_offsets(c, *t, false); break;
        case box_co64: read_chunk_offsets(c, *t, true); break;
        case box_tkhd: read_tkhd(c, *t); break;
        default: break;
    }
}

// Reads the boxes inside `parent` and calls itself for nested containers; parse_atoms starts it at
// depth 1.
void walk_container(mp4_reader& r, const mp4_box_header& parent, int depth) {
    if (depth > max_container_depth) return;
    uint64_t end = parent.end();
    while (r.position < end) {
        mp4_box_header box = mp4_read_box_header(r, end);
        // An unreadable header ends this level only. The caller seeks to the end of its own box
        // and goes on from there.
        if (box.size == 0) return;
        // The track is added before its contents are walked, so that the boxes below have one to
        // fill.
        if (box.code == box_trak) r.tracks.push_back(std::make_unique<mp4_reader_track>());
        if (is_container(box.code))
            walk_container(r, box, depth + 1);
        else
            read_leaf(r, box);
        // Goes to the end of the box wherever its reader stopped, so a box that was ignored or
        // read in part does not shift the next header.
        if (!mp4_seek(r, box.end())) return;
    }
}

// Whether the file holds a byte at `position`.
bool has_byte_at(mp4_reader& r, uint64_t position) {
    // The seek alone proves nothing, as seeking past the end of a file can succeed; a byte has to
    // be read.
    uint8_t b;
    return mp4_seek(r, position) && read_raw(r, &b, 1) == 1;
}

// The callbacks tell no size: the last byte is searched for, a few dozen
// one-byte reads.
uint64_t find_file_size(mp4_reader& r) {
    // Doubles `absent` until no byte is there, then halves the gap. For 10 bytes, 1, 2, 4 and 8
    // are present and 16 is not; then 12 and 10 are absent and 9 is present, so the result is 10.
    if (!has_byte_at(r, 0)) return 0;
    uint64_t present = 0, absent = 1;  // a byte at `present`, none at `absent`
    while (has_byte_at(r, absent)) {
        present = absent;
        // Stops the doubling before it could overflow 64 bits.
        if (absent >= (uint64_t(1) << 62)) return present + 1;
        absent *= 2;
    }
    while (absent - present > 1) {
        uint64_t mid = present + (absent - present) / 2;
        (has_byte_at(r, mid) ? present : absent) = mid;
    }
    return present + 1;
}

// Measures the file, then walks its top-level boxes. The size comes first because build_lookups
// and mp4_reader_read_sample check against it; the search moves the position, hence the seek back
// to 0.
void parse_atoms(mp4_reader& r) {
    r.file_size = find_file_size(r);
    if (!mp4_seek(r, 0)) return;
    std::vector<mp4_box_header> moofs;
    for (;;) {
        // No parent limits a top-level box, so its size may point past the end of the file. The
        // next header read then comes up short and ends the loop.
        mp4_box_header box = mp4_read_box_header(r, std::numeric_limits<uint64_t>::max());
        if (box.size == 0) break;
        if (is_container(box.code)) walk_container(r, box, 1);
        // Read once the walk is done: the movie box may follow its fragments.
        else if (box.code == box_moof) moofs.push_back(box);
        if (!mp4_seek(r, box.end())) break;
    }
    for (const mp4_box_header& moof : moofs)
        if (mp4_seek(r, moof.start + moof.header_size)) mp4_read_moof(r, moof);
}

// Derives search tables from the finished sample tables, so it runs after the whole file is
// parsed. They let a sample be found by binary search instead of by adding up from the start.
void build_lookups(mp4_reader_track& t, uint64_t file_size) {
    // Entry i is the total size of the samples before i: sizes 100, 200, 150 give 0, 100, 300,
    // 450. With a file size of 350 the last entry that fits is 300, so 2 samples count as
    // readable.
    t.size_prefix.assign(t.sample_sizes.size() + 1, 0);
    for (size_t i = 0; i < t.sample_sizes.size(); ++i) t.size_prefix[i + 1] = t.size_prefix[i] + t.sample_sizes[i];
    // Samples do not overlap, so the file holds no more of them than their
    // sizes add up to; a track without a chunk table holds none at all.
    if (t.chunk_offsets.empty())
        t.readable_samples = 0;
    else if (t.fixed_sample_size)
        t.readable_samples = file_size / t.fixed_sample_size;
    else
        t.readable_samples = uint64_t(std::upper_bound(t.size_prefix.begin(), t.size_prefix.end(), file_size) -
                                      t.size_prefix.begin()) - 1;
    // Each entry is the number of the first sample after its run: counts 100 and 1 give 100 and
    // 101.
    t.stts_end.resize(t.stts_counts.size());
    uint64_t total = 0;
    for (size_t i = 0; i < t.stts_counts.size(); ++i) t.stts_end[i] = total += t.stts_counts[i];
    // Run k begins at entry k's first chunk and lasts until entry k+1's; a
    // first chunk that goes backwards gives an empty run.
    size_t n = t.stsc_first_chunk.size();
    // Each entry is the first sample of its run. If chunks 1 to 3 hold 10 samples and those from
    // chunk 4 on hold 5, the starts are 0 and 30.
    t.stsc_start.resize(n);
    uint64_t start = 0;
    for (size_t k = 0; k < n; ++k) {
        t.stsc_start[k] = start;
        if (k + 1 < n && t.stsc_first_chunk[k + 1] > t.stsc_first_chunk[k])
            start += uint64_t(t.stsc_samples_per_chunk[k]) * (t.stsc_first_chunk[k + 1] - t.stsc_first_chunk[k]);
    }
}

// The per-track functions below get their track here, so a null reader, a negative index and one
// past the end share one null result.
const mp4_reader_track* track_at(const mp4_reader* r, int track) {
    if (!r || track < 0 || track >= static_cast<int>(r->tracks.size())) return nullptr;
    return r->tracks[static_cast<size_t>(track)].get();
}

// Gives 0 for a sample beyond the table, which mp4_reader_read_sample treats as unreadable.
uint32_t sample_size(const mp4_reader_track& t, uint64_t s) {
    if (t.fixed_sample_size) return t.fixed_sample_size;
    return s < t.sample_sizes.size() ? t.sample_sizes[s] : 0;
}

// File offset of sample s, or false when it has none (beyond the chunk table or 64 bits).
bool sample_offset(const mp4_reader_track& t, uint64_t s, uint64_t& offset) {
    // With run starts 0 and 30, first chunks 1 and 4, and 10 and 5 samples per chunk, sample 37 is
    // in the second run: chunk (37 - 30) / 5 + 4 = 5, whose first sample is 35. Its offset is that
    // of chunk 5 plus the sizes of samples 35 and 36. Without runs, sample 0 of chunk 1 is the
    // base.
    uint64_t chunk1 = 1, per_chunk = 0, total = 0;
    if (!t.stsc_start.empty()) {
        // The last run that begins at or before s holds it (the final run is open-ended).
        auto it = std::upper_bound(t.stsc_start.begin(), t.stsc_start.end(), s);
        if (it != t.stsc_start.begin()) {
            size_t k = static_cast<size_t>(it - t.stsc_start.begin()) - 1;
            chunk1 = t.stsc_first_chunk[k];
            per_chunk = t.stsc_samples_per_chunk[k];
            total = t.stsc_start[k];
        }
    }
    // A run stating 0 samples per chunk would divide by zero, so chunk 1 is used for it.
    uint64_t chunk = per_chunk ? (s - total) / per_chunk + chunk1 : 1;
    // Chunks are numbered from 1. A first chunk of 0 in the table would otherwise make the index
    // chunk - 1 wrap.
    if (chunk == 0) chunk = 1;
    uint64_t first = per_chunk ? total + (chunk - chunk1) * per_chunk : total;
    // A chunk the table does not list has no place in the file. (Reading the
    // last chunk again instead would let a forged sample count replay the
    // same bytes without end.)
    if (chunk > t.chunk_offsets.size()) return false;
    uint64_t base = t.chunk_offsets[chunk - 1];
    uint64_t inside = 0;
    if (t.fixed_sample_size)
        inside = (s - first) * t.fixed_sample_size;
    else if (s < t.sample_sizes.size() && first <= s)
        inside = t.size_prefix[s] - t.size_prefix[first];
    offset = base + inside;
    // The unsigned sum wraps past 64 bits to a value below `base`, which is what this detects.
    return offset >= base;
}

}  // namespace

// Compares with the table entry by entry; a type that is not listed gets box_other.
uint8_t mp4_box_code_of(const uint8_t type[4]) {
    for (const auto& b : box_codes)
        if (std::memcmp(b.type, type, 4) == 0) return b.code;
    return box_other;
}

bool mp4_seek(mp4_reader& r, uint64_t position) {
    // Consecutive samples of a chunk follow each other: no seek (and no refill of the file's buffer) needed.
    if (r.position_exact && r.position == position) return true;
    if (!r.callbacks.seek || r.callbacks.seek(r.callbacks.user_data, position) != 0) {
        // A failed seek may have left the file anywhere. Clearing the flag keeps the shortcut
        // above from trusting the old position.
        r.position_exact = false;
        return false;
    }
    r.position = position;
    r.position_exact = true;
    return true;
}

// Reads the box header at the current position and leaves the position behind it. `size` is filled
// in on the last step, so callers take a size of 0 as "no valid box here", whether the read was
// short or the size did not fit.
mp4_box_header mp4_read_box_header(mp4_reader& r, uint64_t limit) {
    mp4_box_header h;
    h.start = r.position;
    uint8_t b[8];
    if (read_raw(r, b, 8) < 8) return h;
    uint64_t size = (uint64_t(b[0]) << 24) | (uint64_t(b[1]) << 16) | (uint64_t(b[2]) << 8) | b[3];
    h.code = mp4_box_code_of(b + 4);
    // Size 1 announces a 64-bit size behind the type, which makes the header 16 bytes long.
    if (size == 1) {
        uint8_t l[8];
        if (read_raw(r, l, 8) < 8) return h;
        size = 0;
        for (uint8_t v : l) size = (size << 8) | v;
        h.header_size = 16;
    }
    // The size includes the header, so a smaller one is invalid. It must also fit between the
    // start and the limit: a box at 900 under a limit of 1000 may have at most 100 bytes. std::min
    // keeps the subtraction from wrapping when the start is past the limit.
    if (size < h.header_size || size > limit - std::min(limit, h.start)) return h;
    h.size = size;
    return h;
}

// Reads a big-endian number of n bytes; n may be at most 8, the size of the buffer. After a
// failure ok_ stays false and later reads return 0, so callers can read several fields and test
// ok() once.
uint64_t mp4_cursor::u(unsigned n) {
    if (!ok_ || n > remaining()) {
        ok_ = false;
        return 0;
    }
    uint8_t b[8];
    if (read_raw(r_, b, n) < n) {
        ok_ = false;
        return 0;
    }
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 8) | b[i];
    return v;
}

void mp4_cursor::skip(uint64_t n) {
    // The bound is tested first, so the sum that follows stays within the cursor's range.
    if (!ok_ || n > remaining() || !mp4_seek(r_, r_.position + n)) ok_ = false;
}

bool mp4_cursor::bytes(uint64_t n, std::vector<uint8_t>& out) {
    out.clear();
    if (!ok_ || n > remaining()) {
        ok_ = false;
        return false;
    }
    // Reading in pieces of 64 KiB lets the memory grow with the data that really arrives. A length
    // far beyond the end of the file fails at the first short piece instead of being allocated
    // whole.
    constexpr uint64_t piece = 65536;
    while (n > 0) {
        uint32_t take = static_cast<uint32_t>(std::min(n, piece));
        size_t at = out.size();
        out.resize(at + take);
        if (read_raw(r_, out.data() + at, take) < take) {
            ok_ = false;
            out.clear();
            return false;
        }
        n -= take;
    }
    return true;
}

// Reads n big-endian 32-bit numbers: bytes 00 00 04 00 (hex) give 1024. The table readers above
// compare the count with the box before they call this.
bool mp4_cursor::words(uint64_t n, std::vector<uint32_t>& out) {
    std::vector<uint8_t> raw;
    if (!bytes(n * 4, raw)) return false;
    out.resize(n);
    for (uint64_t i = 0; i < n; ++i) {
        const uint8_t* p = raw.data() + 4 * i;
        out[i] = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    }
    return true;
}

// Seven bits per byte, high bits first; a set top bit means that another byte follows, up to four.
// Both 22 and 80 80 80 22 (hex) give 34.
uint32_t mp4_cursor::descriptor_length() {
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t b = u8();
        length = (length << 7) | (b & 0x7F);
        if (!(b & 0x80)) break;
    }
    return length;
}

// Null means that memory ran out. A file without usable boxes still gives a reader, just one with
// no tracks. The callbacks are copied, but what user_data points to must stay valid until the
// reader is closed.
mp4_reader* mp4_reader_open(const mp4_reader_callbacks* callbacks) {
    auto* r = new (std::nothrow) mp4_reader;
    if (!r) return nullptr;
    if (callbacks) r->callbacks = *callbacks;
    try {
        parse_atoms(*r);
        for (auto& t : r->tracks) build_lookups(*t, r->file_size);
    } catch (const std::bad_alloc&) {
        // The exception is turned into a null result here, so the half-built reader has to be
        // freed first.
        delete r;
        return nullptr;
    }
    return r;
}

void mp4_reader_close(mp4_reader* reader) { delete reader; }

int mp4_reader_track_count(const mp4_reader* reader) {
    return reader ? static_cast<int>(std::min<size_t>(reader->tracks.size(), std::numeric_limits<int>::max())) : 0;
}

// Returns 1 when there is no such track. A result of 0 can still come with an empty configuration,
// if none was read for the track.
int mp4_reader_get_decoder_config(const mp4_reader* reader, int track, std::vector<uint8_t>& config) {
    config.clear();
    const mp4_reader_track* t = track_at(reader, track);
    if (!t) return 1;
    config = t->decoder_config;
    return 0;
}

uint32_t mp4_reader_time_scale(const mp4_reader* reader, int track) {
    const mp4_reader_track* t = track_at(reader, track);
    return t ? t->time_scale : 0;
}

// The count is the total of the time-to-sample table, not that of the size table. Samples it
// promises beyond the readable ones fail in mp4_reader_read_sample.
uint64_t mp4_reader_sample_count(const mp4_reader* reader, int track) {
    const mp4_reader_track* t = track_at(reader, track);
    return t && !t->stts_end.empty() ? t->stts_end.back() : 0;
}

int64_t mp4_reader_sample_duration(const mp4_reader* reader, int track, uint64_t sample) {
    const mp4_reader_track* t = track_at(reader, track);
    if (!t) return -1;
    // Finds the first run that ends after the sample. With ends 100 and 101, sample 99 is in run 0
    // and sample 100 in run 1, while 101 is past the table and gives -1.
    auto it = std::upper_bound(t->stts_end.begin(), t->stts_end.end(), sample);
    if (it == t->stts_end.end()) return -1;
    return t->stts_deltas[static_cast<size_t>(it - t->stts_end.begin())];
}

// Returns the number of bytes read, or 0 with `bytes` empty on failure. Size, sample number and
// offset are checked before the buffer is enlarged. The offset is compared with the file size
// first, so that the subtraction after it cannot wrap.
uint32_t mp4_reader_read_sample(mp4_reader* reader, int track, uint64_t sample, std::vector<uint8_t>& bytes) {
    bytes.clear();
    const mp4_reader_track* t = track_at(reader, track);
    if (!t) return 0;
    uint32_t size = sample_size(*t, sample);
    uint64_t offset = 0;
    if (size == 0 || size > max_sample_size || sample >= t->readable_samples || !sample_offset(*t, sample, offset) ||
        offset > reader->file_size || size > reader->file_size - offset)
        return 0;
    if (!mp4_seek(*reader, offset)) return 0;
    bytes.resize(size);
    // A unit that was read only in part is discarded.
    if (read_raw(*reader, bytes.data(), size) < size) {
        bytes.clear();
        return 0;
    }
    return size;
}

}  // namespace veladec
