// The box walk from the top level down to the sample tables.
#include <algorithm>
#include <type_traits>

#include "box_types.h"
#include "boxes.h"
#include "boxkit/file_model.h"
#include "fragments.h"
#include "os/uint128.h"

namespace boxkit {
namespace {

// The version byte and the three flag bytes are read and dropped.
void read_full_box_header(byte_stream& s) { read_u32(s); }

void read_mvhd(atom_stream& s, file_model& m) {
    uint32_t version = read_u8(s);
    read_u24(s);
    if (version == 1) {
        // 64-bit times; a duration beyond 32 bits is held as the largest
        // 32-bit one rather than wrapped.
        read_u64(s);
        read_u64(s);
        m.movie_time_scale = read_u32(s);
        uint64_t duration = read_u64(s);
        m.movie_duration = duration > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(duration);
    } else {
        read_u32(s);
        read_u32(s);
        m.movie_time_scale = read_u32(s);
        m.movie_duration = read_u32(s);
    }
    // rate, volume, reserved, matrix, pre-defined, next track id
    uint8_t rest[4 + 2 + 10 + 36 + 24 + 4];
    // These 80 bytes are read only to get past them.
    s.read_exact(rest, sizeof rest);
}

void read_mdhd(atom_stream& s, track& t) {
    uint32_t version = read_u8(s);
    read_u24(s);
    if (version == 1) {
        read_u64(s);
        read_u64(s);
        t.media_time_scale = read_u32(s);
        t.media_duration = read_u64(s);
    } else {
        read_u32(s);
        read_u32(s);
        t.media_time_scale = read_u32(s);
        uint32_t d = read_u32(s);
        // All ones in 32 bits marks an undetermined duration. It is widened to 64 bits of ones, so
        // both versions share one mark that work_out_duration and get_info can test.
        t.media_duration = d == 0xFFFFFFFFu ? ~uint64_t(0) : d;
    }
    read_u16(s);
    read_u16(s);
}

// Unwraps the nested descriptors down to the decoder set-up: an outer one with tag 3, or two bytes
// in its place, then tag 4 with the type and bit rates, then tag 5 with the set-up bytes.
void read_esds(atom_stream& s, track& t) {
    read_full_box_header(s);
    uint32_t tag = read_u8(s);
    if (tag == 3) {
        if (read_descriptor_length(s) < 20) throw exception("invalid esds atom (1)");
        read_u24(s);
    } else {
        read_u16(s);
    }
    if (read_u8(s) != 4) throw exception("invalid esds atom (2)");
    // The fixed part is 13 bytes: one for the object type, four that are dropped and four for each
    // of the two bit rates.
    if (read_descriptor_length(s) < 13) throw exception("invalid esds atom (3)");
    t.object_type = read_u8(s);
    read_u32(s);
    t.max_bitrate = read_u32(s);
    t.avg_bitrate = read_u32(s);
    // The set-up bytes are optional: if the box ends here or another tag follows, decoder_config
    // stays as it was.
    if (s.remaining() == 0) return;
    if (read_u8(s) != 5) return;
    uint32_t length = read_descriptor_length(s);
    // The length comes from the file, so it is held against the bytes left before a buffer is
    // filled.
    if (length > s.remaining()) throw exception("attempting to read past end of atom");
    read_bytes(s, length, t.decoder_config);
}

// Reduces the box to its parameter sets, one after another, each behind its 16-bit length. The
// five leading bytes and the two counts are checked or used but not stored.
void read_avcC(atom_stream& s, track& t) {
    uint8_t head[5];
    s.read_exact(head, 5);
    if ((head[4] & 0xFC) != 0xFC) throw exception("invalid avcC chunk (1)");
    uint32_t b = read_u8(s);
    // The top three bits must be set and the low five count the sequence parameter sets: 0xE1
    // means one set.
    if ((b & 0xE0) != 0xE0) throw exception("invalid avcC chunk (2)");
    t.decoder_config.clear();
    auto read_sets = [&](uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t length = read_u16(s);
            std::vector<uint8_t> set;
            read_bytes(s, length, set);
            // High byte first, as in the file: a length of 0x0119 is stored as 01 19.
            t.decoder_config.push_back(uint8_t(length >> 8));
            t.decoder_config.push_back(uint8_t(length));
            t.decoder_config.insert(t.decoder_config.end(), set.begin(), set.end());
        }
    };
    read_sets(b & 0x1F);
    // The picture parameter sets follow, and their count takes the whole byte.
    read_sets(read_u8(s));
}

// Only the entry's first child box is looked at.
bool read_entry_child(atom_stream& s, box_header& h) {
    if (!read_box_header(s, h)) return false;
    if (h.payload_size > s.remaining()) throw exception("atom size bigger than expected");
    return true;
}

// The fields are read in their fixed file order, so the reads whose results are dropped are needed
// to reach the ones that are kept.
void read_audio_entry(atom_stream& s, fourcc format, track& t) {
    s.skip_exact(6);
    read_u16(s);
    read_u32(s);
    read_u32(s);
    t.channels = read_u16(s);
    t.bits_per_sample = read_u16(s);
    read_u16(s);
    read_u16(s);
    // The rate is 16.16 fixed point. The whole part is kept and the fraction, read next, is
    // dropped: 48000 is stored as BB80 0000.
    t.sample_rate = read_u16(s);
    read_u16(s);
    box_header h;
    if (!read_entry_child(s, h)) return;
    atom_stream child(s, h.payload_size);
    if (h.type == box_esds) {
        if (format != box_mp4a) throw exception("esds atom not expected here");
        read_esds(child, t);
    } else if (h.type == box_alac) {
        // The set-up box has the same type code as the sample entry around it, so only the nesting
        // tells them apart.
        if (format != box_alac) throw exception("alac atom not expected here");
        if (h.payload_size >= 0x100000000ull) throw exception("ALAC decoder setup too big");
        read_bytes(child, h.payload_size, t.decoder_config);
    }
    // Brings the outer stream to the end of the child, however much of it was read.
    child.skip_rest();
}

void read_visual_entry(atom_stream& s, fourcc format, track& t) {
    // Covers 6 reserved bytes, the 2-byte data reference index and 16 bytes of reserved or
    // predefined fields.
    s.skip_exact(24);
    t.width = read_u16(s);
    t.height = read_u16(s);
    // Two 4-byte resolutions and 4 reserved bytes, then the 2-byte frame count.
    s.skip_exact(12 + 2);
    read_string(s, 32, t.compressor_name);
    read_u16(s);
    read_u16(s);
    box_header h;
    if (!read_entry_child(s, h)) return;
    atom_stream child(s, h.payload_size);
    if (h.type == box_avcC) {
        if (format != box_avc1) throw exception("avcC not expected here");
        read_avcC(child, t);
    } else if (h.type == box_esds) {
        if (format != box_mp4v) throw exception("esds not expected here");
        read_esds(child, t);
    }
    child.skip_rest();
}

void read_stsd(atom_stream& s, uint64_t payload, int32_t flags, track& t) {
    if (payload < 4) throw exception("invalid stsd atom");
    // Stays this way unless a known entry follows. With several known entries, the last one sets
    // the type. read_stbl goes by it to decide which tables to read.
    t.type = track_other;
    read_full_box_header(s);
    uint32_t count = read_u32(s);
    for (uint32_t i = 0; i < count; ++i) {
        box_header h;
        read_child_header(s, s.remaining(), h);
        atom_stream entry(s, h.payload_size);
        if (h.type == box_mp4a || h.type == box_alac) {
            // The type is set even when the flags do not ask for the entry's details, since other
            // code tells audio from video by it.
            t.type = h.type == box_mp4a ? track_mp4a : track_alac;
            if (flags & parse_audio) read_audio_entry(entry, h.type, t);
        } else if (h.type == box_mp4v || h.type == box_avc1) {
            t.type = h.type == box_mp4v ? track_mp4v : track_avc1;
            if (flags & parse_video) read_visual_entry(entry, h.type, t);
        }
        entry.skip_rest();
    }
}

// Tables grow as their entries arrive, so a count that the box claims but
// the file cannot back never allocates more than the bytes that are there.
template <class Entry>
void read_entries(atom_stream& s, uint32_t count, array<Entry>& table) {
    // Entries other than 64-bit numbers are filled as plain 32-bit words, so their size must be a
    // whole number of them: a 12-byte entry takes three.
    static_assert(sizeof(Entry) % 4 == 0);
    check_table_fits(s, count, sizeof(Entry));
    std::vector<Entry>& v = table.storage();
    // Swapping with an empty vector gives the old storage back and starts from size 0, which the
    // loop relies on when a box comes twice.
    std::vector<Entry>().swap(v);
    // Up to 65,536 entries a step: a count of 150,000 is read as 65,536, 65,536 and 18,928.
    constexpr uint32_t step = 1u << 16;
    while (v.size() < count) {
        size_t at = v.size();
        uint32_t n = std::min<uint32_t>(step, static_cast<uint32_t>(count - at));
        v.resize(at + n);
        if constexpr (std::is_same_v<Entry, uint64_t>)
            read_u64_array(s, n, v.data() + at);
        else
            read_u32_array(s, n * uint32_t(sizeof(Entry) / 4), reinterpret_cast<uint32_t*>(v.data() + at));
    }
}

template <class Run>
void read_runs(atom_stream& s, array<Run>& runs) {
    // A run is a 4-byte count and a 4-byte value, the layout shared by stts and ctts.
    static_assert(sizeof(Run) == 8);
    read_entries(s, read_u32(s), runs);
}

void read_stts(atom_stream& s, track& t) {
    if (!t.time_to_sample.empty()) throw exception("duplicate stts data");
    read_full_box_header(s);
    read_runs(s, t.time_to_sample);
    // The track's sample count comes from these runs, not from the count in stsz: runs of 3 and 2
    // samples make 5.
    uint32_t total = 0;
    for (const auto& run : t.time_to_sample) total += run.count;
    t.sample_count = total;
}

void read_stsz(atom_stream& s, track& t) {
    read_full_box_header(s);
    t.constant_sample_size = read_u32(s);
    uint32_t count = read_u32(s);
    // With one size for all samples no table follows. sample_sizes is not filled then, and the
    // lookups use the constant.
    if (t.constant_sample_size != 0) return;
    read_entries(s, count, t.sample_sizes);
}

void read_stsc(atom_stream& s, track& t) {
    read_full_box_header(s);
    read_entries(s, read_u32(s), t.sample_to_chunk);
}

void read_chunk_offsets(atom_stream& s, track& t, bool wide) {
    read_full_box_header(s);
    uint32_t count = read_u32(s);
    if (wide) {
        read_entries(s, count, t.chunk_offsets);
        return;
    }
    check_table_fits(s, count, 4);
    // Offsets of 32 bits are widened on reading, so stco and co64 fill the same table and later
    // code needs no second case. It grows in the same steps as in read_entries.
    std::vector<uint64_t>& v = t.chunk_offsets.storage();
    std::vector<uint64_t>().swap(v);
    while (v.size() < count) {
        size_t at = v.size();
        uint32_t n = std::min<uint32_t>(1u << 16, static_cast<uint32_t>(count - at));
        v.resize(at + n);
        read_u32_array_as_u64(s, n, v.data() + at);
    }
}

void read_stss(atom_stream& s, track& t) {
    read_full_box_header(s);
    read_entries(s, read_u32(s), t.sync_samples);
    uint32_t previous = 0;
    // The file counts samples from 1 and the table from 0: 1, 31, 61 become 0, 30, 60. previous
    // takes the file's number before it is lowered. Since it starts at 0, a sample number of 0 is
    // refused, as are repeats and falling numbers.
    for (uint32_t& n : t.sync_samples) {
        if (n <= previous) throw exception("invalid stss data");
        previous = n;
        n -= 1;
    }
}

void read_ctts(atom_stream& s, track& t) {
    if (!t.composition_offsets.empty()) throw exception("duplicate ctts data");
    read_full_box_header(s);
    read_runs(s, t.composition_offsets);
}

void read_stbl(atom_stream& s, uint64_t payload, int32_t flags, track& t) {
    walk_children(s, payload, [&](atom_stream& c, fourcc type, uint64_t size) {
        bool audio = t.type == track_mp4a || t.type == track_alac;
        bool video = t.type == track_mp4v || t.type == track_avc1;
        // Relies on stsd coming before the tables: once it has set the type, the tables of unknown
        // or unwanted tracks are passed over.
        if (t.type == track_other || (audio && !(flags & parse_audio)) || (video && !(flags & parse_video)))
            return;
        // Without this flag the chunk, offset and sync tables are left out, and so is ctts for
        // video. Audio keeps its ctts because lead() works from it; stts and stsz are read either
        // way.
        bool chunk_tables = flags & parse_chunk_tables;
        if (type == box_stsd) read_stsd(c, size, flags, t);
        else if (type == box_stts) read_stts(c, t);
        else if (type == box_stsz) read_stsz(c, t);
        else if (type == box_ctts) { if (chunk_tables || !video) read_ctts(c, t); }
        else if (!chunk_tables) return;
        else if (type == box_stsc) read_stsc(c, t);
        else if (type == box_stco) read_chunk_offsets(c, t, false);
        else if (type == box_co64) read_chunk_offsets(c, t, true);
        else if (type == box_stss) read_stss(c, t);
    });
}

void read_trak(atom_stream& s, uint64_t payload, int32_t flags, track& t) {
    walk_children(s, payload, [&](atom_stream& mdia, fourcc type, uint64_t size) {
        if (type == make_fourcc("tkhd")) {
            uint32_t version = read_u8(mdia);
            read_u24(mdia);
            // Passes the creation and modification times, 8 bytes each in version 1 and 4 bytes
            // each otherwise, to reach the track id.
            mdia.skip_exact(version == 1 ? 16 : 8);
            t.track_id = read_u32(mdia);
        }
        if (type != box_mdia) return;
        // Goes down through mdia and minf to stbl; mdhd is taken on the way for the time scale and
        // duration.
        walk_children(mdia, size, [&](atom_stream& c, fourcc ctype, uint64_t csize) {
            if (ctype == box_mdhd) {
                read_mdhd(c, t);
            } else if (ctype == box_minf) {
                walk_children(c, csize, [&](atom_stream& stbl, fourcc stype, uint64_t ssize) {
                    if (stype == box_stbl) read_stbl(stbl, ssize, flags, t);
                });
            }
        });
    });
}

// Only gathers tags, chapters and the index map in the model; build_rows joins them once the
// top-level walk is over.
void read_udta(atom_stream& s, uint64_t payload, file_model& m) {
    walk_children(s, payload, [&](atom_stream& c, fourcc type, uint64_t size) {
        if (type == box_meta) read_udta_meta(c, size, m);
        else if (type == box_chpl) read_chapter_list(c, size, m);
        else if (type == box_tags) read_td_tags(c, size, m);
        else if (type == box_indx) read_index_map(c, size, m);
    });
}

void read_moov(atom_stream& s, uint64_t payload, file_model& m, fragment_context& fragments) {
    walk_children(s, payload, [&](atom_stream& c, fourcc type, uint64_t size) {
        if (type == box_mvhd) {
            read_mvhd(c, m);
        } else if (type == box_trak) {
            // The track joins the list before it is read, so tracks keep the order of their boxes
            // in the file.
            m.tracks.push_back(make_shared_ref<track>());
            read_trak(c, size, m.flags, *m.tracks[m.tracks.size() - 1]);
        } else if (type == box_udta) {
            read_udta(c, size, m);
        } else if (type == make_fourcc("mvex")) {
            read_mvex(c, size, fragments);
        }
    });
}

void work_out_duration(file_model& m) {
    uint32_t audio_tracks = 0;
    bool video = false;
    uint64_t lead = 0, media = 0;
    for (const auto& t : m.tracks) {
        if (t->type == track_mp4a || t->type == track_alac) {
            // A zero media time scale cannot be converted to time.
            if (t->media_time_scale == 0) throw exception("invalid or missing mdhd data");
            ++audio_tracks;
            // lead and media are overwritten by each audio track, which does no harm: they are
            // used below only when there is exactly one.
            lead = to_100ns(t->lead(), t->media_time_scale);
            // An undetermined media duration says nothing: the movie's counts.
            media = t->media_duration == ~uint64_t(0) ? 0 : to_100ns(t->media_duration, t->media_time_scale);
        } else if (t->type == track_mp4v || t->type == track_avc1) {
            video = true;
        }
    }
    // A lone audio track is timed by its own media, and its first row starts after the lead. At a
    // scale of 48000, a media duration of 480000 and a lead of 1024 give 100000000 and 213333
    // units. Video, several audio tracks or media no longer than the lead fall back to the movie
    // header.
    if (!video && audio_tracks == 1 && media > lead) {
        m.duration = media;
        m.first_row_start = lead;
    } else {
        // parse has refused a movie time scale of 0 before this, so the division has a divisor.
        m.duration = to_100ns(m.movie_duration, m.movie_time_scale);
        m.first_row_start = 0;
    }
}

}  // namespace

// The product is formed in 64 bits, so a 32-bit count times a small entry size cannot wrap. A
// table that fills the box exactly passes.
void check_table_fits(const atom_stream& s, uint64_t count, uint64_t entry_bytes) {
    if (count * entry_bytes > s.remaining()) throw exception("attempting to read past end of atom");
}

// Adding half the scale rounds to the nearest unit: 2 at a scale of 3 gives 20000001 / 3 =
// 6666667. A result beyond 64 bits is held at the largest value. time_scale must not be 0.
uint64_t to_100ns(uint64_t value, uint32_t time_scale) {
    // 128-bit product: long media durations must not wrap.
    const os::uint128 units = os::divide(os::multiply(value, 10000000u) + time_scale / 2, time_scale);
    return units > ~uint64_t(0) ? ~uint64_t(0) : static_cast<uint64_t>(units);
}

// parse resets only flags and end_of_last_box itself, so a model that has been used needs this
// first; a moov_seen left set would make the next moov a duplicate.
void file_model::clear() {
    flags = 0;
    moov_seen = false;
    moov_offset = moov_size = 0;
    moov_header_size = 8;
    last_box_type = 0;
    end_of_last_box = 0;
    movie_time_scale = movie_duration = 0;
    tracks.clear();
    rows.clear();
    file_meta.clear();
    covers.clear();
    duration = 0;
    ilst_present = false;
    ilst_meta.clear();
    ilst_cover.reset();
    ilst_items.clear();
    ilst_cover_read.clear();
    chapters.clear();
    chapter_origins.clear();
    index_map.clear();
    td_meta.clear();
    td_covers.clear();
    td_segments.clear();
    td_present = false;
    first_row_start = 0;
    free_before_moov = free_after_moov = 0;
    fragmented = false;
    last_box_offset = 0;
    last_box_open = false;
}

// Walks the top-level boxes once, noting where each one lies and reading only moov in depth.
// Fragments and media ranges are just recorded, and finish_sample_tables gets them after the walk.
void parse(int32_t flags, file_model& m, file_callback_readseek& file) {
    m.flags = flags;
    file_stream fs(file);
    fragment_context fragments(file);
    m.end_of_last_box = 0;
    uint64_t position = 0;
    uint64_t free_run = 0;  // start of the free boxes that end at `position`
    bool after_moov = false;
    box_header h;
    bool open = false;
    while (read_box_header(fs, h, &open)) {
        if (open) {
            // Runs to the end of the file: measure it, then read it as usual.
            h.payload_size = fs.skip(~uint64_t(0));
            // Measuring moved the file to its end, so it goes back to the start of the payload
            // before box reads from it.
            file.seek(position + h.header_size);
        }
        uint64_t size = h.header_size + h.payload_size;
        m.end_of_last_box += size;
        m.last_box_type = h.type;
        m.last_box_offset = position;
        m.last_box_open = open;
        bool is_free = h.type == box_free || h.type == box_skip;
        // Taken before the next line moves free_run past this box. With a free box from 32 to 100
        // and moov at 100, this is 32; with no free box before moov it equals moov's own offset.
        uint64_t run_start = free_run;
        if (!is_free) free_run = position + size;
        atom_stream box(fs, h.payload_size);
        if (h.type == box_moov) {
            if (m.moov_seen) throw exception("duplicate moov atom");
            m.moov_offset = position;
            m.moov_size = size;
            m.moov_header_size = h.header_size;
            m.moov_seen = true;
            m.free_before_moov = run_start;
            m.free_after_moov = position + size;
            after_moov = true;
            read_moov(box, h.payload_size, m, fragments);
        } else if (after_moov && is_free) {
            // Each free box directly behind moov extends the run; the first box of another type
            // ends it for good.
            m.free_after_moov = position + size;
        } else {
            after_moov = false;
            // Fragment boxes count only when moov came before them.
            if (m.moov_seen && (h.type == box_moof || h.type == box_mfra)) m.fragmented = true;
            if (h.type == box_moof)
                fragments.moofs.push_back({position, h.payload_size, h.header_size});
            else if (h.type == make_fourcc("mdat"))
                fragments.media.emplace_back(position + h.header_size, position + size);
        }
        // Leaves the stream at the next box header, in step with position, whatever the readers
        // left over.
        box.skip_rest();
        position += size;
    }
    // The order matters: the duration depends on the track tables, and build_rows needs the
    // first_row_start that work_out_duration sets.
    finish_sample_tables(m, fragments);
    if (m.movie_duration == 0 || m.movie_time_scale == 0) throw exception("invalid or missing mvhd data");
    work_out_duration(m);
    build_rows(m);
}

}  // namespace boxkit
