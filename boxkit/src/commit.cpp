#include "boxkit/commit.h"

#include <algorithm>

#include "box_types.h"
#include "boxes.h"

namespace boxkit {
namespace {

// A row's title that the chapter list gave it and that was not edited
// belongs to the chapter only: it is no tag of the file.
bool chapter_only(const file_model& m, uint32_t row, const meta_field& f) {
    if (row >= m.chapter_origins.size() || !m.chapter_origins[row].title_added) return false;
    return compare_nocase(f.name.c_str(), "title") == 0 && f.values.size() == 1 &&
           f.values[0] == m.chapter_origins[row].title;
}

void distribute_tags(file_model& m) {
    m.ilst_present = false;
    m.td_present = false;
    meta_list common;
    std::vector<meta_list> rows(m.rows.size());
    for (uint32_t r = 0; r < m.rows.size(); ++r)
        for (const auto& f : m.rows[r].fields)
            if (!chapter_only(m, r, *f)) rows[r].append_copy(*f);
    for (const meta_list& row : rows)
        for (const auto& f : row.fields)
            if (common.find_field(f->name.c_str()) < 0) common.append_copy(*f);
    for (uint32_t i = common.field_count(); i-- > 0;) {
        for (const meta_list& row : rows)
            if (!row.contains_equal(common.field(i))) {
                common.remove_field(i);
                break;
            }
    }
    m.ilst_present = true;
    m.ilst_meta.assign(common);
    for (const cover_node& c : m.covers)
        if (c.type == 0) {
            auto entry = make_shared_ref<cover_entry>();
            entry->bytes = c.bytes;
            m.ilst_cover = entry;
            break;
        }
    m.td_present = true;
    m.td_meta.assign(common);
    m.td_covers = m.covers;
    m.td_segments.clear();
    for (uint32_t i = 0; i < m.rows.size(); ++i) {
        auto seg = m.td_segments.push_back(td_segment{i, true, {}});
        for (const auto& f : rows[i].fields)
            if (!common.contains_equal(*f)) seg->fields.append_copy(*f);
    }
}

void rebuild_stbl(atom_stream& s, uint64_t payload, bool keep_audio_ctts, box_buffer& out) {
    box_buffer held_ctts;
    bool have_ctts = false, audio = false;
    walk_children(s, payload, [&](atom_stream& c, fourcc type, uint64_t size) {
        if (type == box_stsd) {
            box_buffer stsd;
            stsd.append_u32(read_u32(c));
            uint32_t count = read_u32(c);
            stsd.append_u32(count);
            for (uint32_t i = 0; i < count; ++i) {
                box_header h;
                read_child_header(c, c.remaining(), h);
                atom_stream entry(c, h.payload_size);
                if (h.type == box_mp4a || h.type == box_alac) audio = true;
                append_box_from_stream(entry, h.payload_size, h.type, stsd);
                entry.skip_rest();
            }
            append_box(stsd, out, box_stsd);
        } else if (type == box_ctts) {
            if (!have_ctts) append_box_from_stream(c, size, type, held_ctts);
            have_ctts = true;
        } else {
            append_box_from_stream(c, size, type, out);
        }
    });
    // Audio tracks drop their composition offsets when a single audio
    // track's lead lives on as the first row's start in the chapter list.
    if (have_ctts && (!audio || keep_audio_ctts)) out.append_bytes(held_ctts.data(), held_ctts.size());
}

void rebuild_container(atom_stream& s, uint64_t payload, fourcc rebuilt, bool keep_audio_ctts, box_buffer& out);

void rebuild_child(atom_stream& c, fourcc type, uint64_t size, bool keep_audio_ctts, box_buffer& out) {
    box_buffer inner;
    if (type == box_stbl) rebuild_stbl(c, size, keep_audio_ctts, inner);
    else if (type == box_minf) rebuild_container(c, size, box_stbl, keep_audio_ctts, inner);
    else if (type == box_mdia) rebuild_container(c, size, box_minf, keep_audio_ctts, inner);
    else rebuild_container(c, size, box_mdia, keep_audio_ctts, inner);
    append_box(inner, out, type);
}

// Copies the children unchanged except the one of type `rebuilt`.
void rebuild_container(atom_stream& s, uint64_t payload, fourcc rebuilt, bool keep_audio_ctts, box_buffer& out) {
    walk_children(s, payload, [&](atom_stream& c, fourcc type, uint64_t size) {
        if (type == rebuilt) rebuild_child(c, type, size, keep_audio_ctts, out);
        else append_box_from_stream(c, size, type, out);
    });
}

void build_movie_box(file_model& m, file_callback_readwrite& file, box_buffer& movie) {
    file.seek(m.moov_offset + m.moov_header_size);
    file_stream fs(file);
    uint64_t payload = m.moov_size - m.moov_header_size;
    if (payload >= 0x80000000u) throw exception("not enough memory");
    atom_stream moov(fs, payload);
    box_buffer user_data;
    // The chapter list is written when there are chapters to keep: several
    // rows, a file that had one, or a first row moved away from where the
    // media places it. Otherwise the composition offsets keep that place.
    const bool chapter_list = m.rows.size() >= 2 ||
                              (m.rows.size() == 1 && (!m.chapters.empty() || m.rows[0].start != m.first_row_start));
    walk_children(moov, payload, [&](atom_stream& c, fourcc type, uint64_t size) {
        if (type == box_trak) {
            rebuild_child(c, type, size, !chapter_list, movie);
        } else if (type == box_free || type == box_skip || type == box_moov) {
            // Padding, and what an interrupted commit may have left nested.
        } else if (type == box_udta) {
            walk_children(c, size, [&](atom_stream& u, fourcc utype, uint64_t usize) {
                if (utype == box_meta || utype == box_chpl || utype == box_tags || utype == box_indx) return;
                append_box_from_stream(u, usize, utype, user_data);
            });
        } else {
            append_box_from_stream(c, size, type, movie);
        }
    });
    moov.skip_rest();
    if (m.ilst_present) {
        box_buffer meta;
        write_meta_box(m.ilst_meta, m.ilst_cover, m, meta);
        append_box(meta, user_data, box_meta);
    }
    if (chapter_list) {
        box_buffer chpl;
        write_chapter_list(m, chpl);
        append_box(chpl, user_data, box_chpl);
    }
    if (!m.index_map.empty()) {
        box_buffer indx;
        write_index_map(m, indx);
        append_box(indx, user_data, box_indx);
    }
    if (m.td_present) {
        box_buffer tags;
        write_td_tags(m, tags);
        append_box(tags, user_data, box_tags);
    }
    append_box(user_data, movie, box_udta);
}

// Room of `room` bytes holds a box of `need` bytes when nothing is left
// over or the rest can carry a "free" header of its own.
bool fits(uint64_t room, uint64_t need) { return room == need || room >= need + 8; }

// The writes of one commit. Every step leaves a file in which exactly one
// movie box is found at the top level: the new one is written where no
// reader looks (inside free space, or behind a box that runs to the end of
// the file), and one header write then nests one movie box inside the other
// so that the next header write can retire the old one.
class movie_writer {
public:
    movie_writer(file_model& m, file_callback_readwrite& file, const box_buffer& movie)
        : m_(m), file_(file), movie_(movie), total_(uint64_t(movie.size()) + 8) {}

    void place() {
        const uint64_t o = m_.moov_offset, s = m_.moov_size, b = m_.free_before_moov;
        const uint64_t a = m_.free_after_moov, e = m_.end_of_last_box;
        const bool at_end = a == e;
        if (fits(o - b, total_) && o - b + s <= 0xFFFFFFFFu) {
            move_before(b, o - b, at_end);
        } else if (fits(a - (o + s), total_) && a - (o + s) <= 0xFFFFFFFFu) {
            move_after(o + s, a - (o + s), false, o + s);
            reclaim();
        } else if (at_end) {
            uint64_t x = o + s;
            if (!fits(x - b, total_)) x = std::max(o + s + 8, b + total_);
            if (!fits(x - b, total_)) x = std::max(x, b + total_ + 8);
            move_after(x, 0, true, o + s);
            reclaim();
        } else if (m_.fragmented) {
            throw exception("no room for the tags before the movie fragments");
        } else {
            move_after(e, 0, true, e);
        }
        // The new box was made current by a write that is already in the
        // file; what a failure here leaves unflushed only tidies up.
        try {
            file_.seek(m_.moov_offset);
        } catch (const std::exception&) {
        }
    }

private:
    void seek_write(uint64_t at, const void* bytes, uint32_t n) {
        file_.seek(at);
        file_.write(bytes, n);
    }
    void header_at(uint64_t at, uint64_t size, fourcc type, uint32_t header_size = 8) {
        uint8_t h[16];
        uint32_t words[4] = {header_size == 16 ? 1u : static_cast<uint32_t>(size), type,
                             static_cast<uint32_t>(size >> 32), static_cast<uint32_t>(size)};
        for (int w = 0; w < 4; ++w)
            for (int i = 0; i < 4; ++i) h[4 * w + i] = uint8_t(words[w] >> (24 - 8 * i));
        seek_write(at, h, header_size);
    }
    void type_at(uint64_t at, fourcc type) {
        const uint8_t t[4] = {uint8_t(type >> 24), uint8_t(type >> 16), uint8_t(type >> 8), uint8_t(type)};
        seek_write(at + 4, t, 4);
    }
    // The new box's payload at `at` + 8, with a "free" header after it for
    // what is left of `room` bytes (0: none).
    void payload_at(uint64_t at, uint64_t room) {
        seek_write(at + 8, movie_.data(), movie_.size());
        if (room > total_) header_at(at + total_, room - total_, box_free);
    }
    void moved(uint64_t at, uint64_t size) {
        m_.moov_offset = at;
        m_.moov_size = size;
        m_.moov_header_size = 8;
        m_.last_box_type = m_.moov_offset + m_.moov_size == m_.end_of_last_box ? box_moov : box_free;
    }

    // The free space [p, p + room) ends where the movie box starts.
    void move_before(uint64_t p, uint64_t room, bool at_end) {
        const uint64_t o = m_.moov_offset, s = m_.moov_size;
        header_at(p, room, box_free);  // one free box, whatever it was made of
        payload_at(p, room);
        header_at(p, room + s, box_moov);  // the new box swallows the old one
        file_.seek(p);
        moved(p, room + s);
        m_.free_before_moov = p;
        // From here on the new tags stand: what follows only tidies up.
        try {
            type_at(o, box_free);
            header_at(p, total_, box_moov);
            moved(p, total_);
            if (room > total_) header_at(p + total_, room - total_ + s, box_free);
            if (at_end) {
                file_.seek(p + total_);
                file_.truncate();
                m_.end_of_last_box = m_.free_after_moov = p + total_;
                m_.last_box_open = false;
                moved(p, total_);
            }
        } catch (const std::exception&) {
        }
    }

    // The new box goes to `x`, after the old one: into the free space
    // [x, x + room) that follows it, or (`extend`) behind the end of the
    // file, hidden until it is complete by a box from `hidden` to the end.
    void move_after(uint64_t x, uint64_t room, bool extend, uint64_t hidden = 0) {
        const uint64_t o = m_.moov_offset, s = m_.moov_size, e = m_.end_of_last_box;
        const uint32_t h = m_.moov_header_size;
        if (h == 8 && x + total_ - o > 0xFFFFFFFFu)
            throw exception("movie box too far from the end of the file to move safely");
        uint64_t open_size = e - m_.last_box_offset;
        if (extend && m_.last_box_open && open_size > 0xFFFFFFFFu)
            throw exception("last box too big to give it a size");
        bool nested = false, renamed = false;
        try {
            if (extend) {
                // A box that runs to the end of the file would take in what
                // is appended: it gets its size first.
                if (m_.last_box_open) header_at(m_.last_box_offset, open_size, m_.last_box_type);
                header_at(hidden, 0, box_free);
                payload_at(x, 0);
                file_.seek(x + total_);
                file_.truncate();
                header_at(x, total_, box_free);
                if (x > hidden) header_at(hidden, x - hidden, box_free);
            } else {
                header_at(x, room, box_free);
                payload_at(x, room);
                header_at(x, total_, box_free);
            }
            header_at(o, x + total_ - o, box_moov, h);
            nested = true;
            type_at(x, box_moov);
            renamed = true;
            header_at(o, s, box_free, h);
            file_.seek(x);
        } catch (...) {
            // Back to the old box alone, each step only when the one before
            // it succeeded: two movie boxes side by side must never appear.
            try {
                if (renamed) type_at(x, box_free);
                if (nested) header_at(o, s, box_moov, h);
                if (extend) {
                    file_.seek(hidden);
                    file_.truncate();
                }
                file_.seek(o);
            } catch (...) {
            }
            throw;
        }
        if (extend) {
            m_.end_of_last_box = x + total_;
            m_.free_after_moov = x + total_;
            m_.last_box_open = false;
        }
        // Only free space now lies between the old place and the new one,
        // unless other boxes were passed over.
        if (hidden != o + s) m_.free_before_moov = x;
        moved(x, total_);
    }

    // After a move behind the old box, the space it left (with the free
    // boxes before it) takes the new box back when it fits.
    void reclaim() {
        const uint64_t b = m_.free_before_moov, x = m_.moov_offset;
        if (b >= x || !fits(x - b, total_) || x - b + total_ > 0xFFFFFFFFu) return;
        try {
            move_before(b, x - b, m_.free_after_moov == m_.end_of_last_box);
        } catch (const std::exception&) {
        }
    }

    file_model& m_;
    file_callback_readwrite& file_;
    const box_buffer& movie_;
    const uint64_t total_;
};

// What the reader would refuse is refused here, before the model changes.
void check_readable_limits(const file_model& m) {
    if (m.rows.size() > max_chapters) throw exception("invalid chapter count");
    if (m.rows.size() > max_chapter_index + 1) throw exception("invalid chapter number in tshd");
    if (m.index_map.size() > max_index_entries) throw exception("invalid index map");
    for (const index_entry& e : m.index_map)
        if (e.values.size() > max_index_values) throw exception("invalid index map");
}

}  // namespace

void commit(file_model& m, file_callback_readwrite& file) {
    check_readable_limits(m);
    distribute_tags(m);
    box_buffer movie;
    build_movie_box(m, file, movie);
    if (uint64_t(movie.size()) + 8 > 0xFFFFFFFFu) throw exception("not enough memory");
    movie_writer(m, file, movie).place();
}

}  // namespace boxkit
