#include "boxkit/commit.h"

#include "box_types.h"
#include "boxes.h"

namespace boxkit {
namespace {

void distribute_tags(file_model& m) {
    m.ilst_present = false;
    m.td_present = false;
    meta_list common;
    for (const meta_row& row : m.rows)
        for (const auto& f : row.fields)
            if (common.find_field(f->name.c_str()) < 0) common.append_copy(*f);
    for (uint32_t i = common.field_count(); i-- > 0;) {
        for (const meta_row& row : m.rows)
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
        for (const auto& f : m.rows[i].fields)
            if (!common.contains_equal(*f)) seg->fields.append_copy(*f);
    }
}

void rebuild_stbl(atom_stream& s, uint64_t payload, box_buffer& out) {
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
    // Audio tracks drop their composition offsets: a single audio track's
    // lead lives on as the first row's start in the chapter list.
    if (have_ctts && !audio) out.append_bytes(held_ctts.data(), held_ctts.size());
}

void rebuild_container(atom_stream& s, uint64_t payload, fourcc rebuilt, box_buffer& out);

void rebuild_child(atom_stream& c, fourcc type, uint64_t size, box_buffer& out) {
    box_buffer inner;
    if (type == box_stbl) rebuild_stbl(c, size, inner);
    else if (type == box_minf) rebuild_container(c, size, box_stbl, inner);
    else if (type == box_mdia) rebuild_container(c, size, box_minf, inner);
    else rebuild_container(c, size, box_mdia, inner);
    append_box(inner, out, type);
}

// Copies the children unchanged except the one of type `rebuilt`.
void rebuild_container(atom_stream& s, uint64_t payload, fourcc rebuilt, box_buffer& out) {
    walk_children(s, payload, [&](atom_stream& c, fourcc type, uint64_t size) {
        if (type == rebuilt) rebuild_child(c, type, size, out);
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
    walk_children(moov, payload, [&](atom_stream& c, fourcc type, uint64_t size) {
        if (type == box_trak) {
            rebuild_child(c, type, size, movie);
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
        write_meta_box(m.ilst_meta, m.ilst_cover, meta);
        append_box(meta, user_data, box_meta);
    }
    if (m.rows.size() >= 2 || (m.rows.size() == 1 && m.rows[0].start != 0)) {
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

void put_header(uint8_t* out, uint32_t size, fourcc type) {
    const uint32_t words[2] = {size, type};
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < 4; ++i) out[4 * w + i] = uint8_t(words[w] >> (24 - 8 * i));
}

void write_movie_box(file_callback_readwrite& file, const box_buffer& movie) {
    uint8_t header[8];
    put_header(header, movie.size() + 8, box_moov);
    file.write(header, 8);
    file.write(movie.data(), movie.size());
}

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
    uint64_t new_size = uint64_t(movie.size()) + 8;
    if (m.last_box_type == box_moov) {
        file.seek(m.moov_offset);
        write_movie_box(file, movie);
        file.truncate();
    } else {
        // The new movie box goes in behind eight zero bytes, which end the
        // list of boxes for a reader, and gets its header only once it is
        // complete; then the old one becomes "free". A write that fails on
        // the way leaves the old movie box the only one a reader finds.
        uint64_t at = m.end_of_last_box;
        const uint8_t placeholder[8] = {};
        file.seek(at);
        file.write(placeholder, 8);
        file.write(movie.data(), movie.size());
        file.truncate();
        uint8_t header[8];
        put_header(header, static_cast<uint32_t>(new_size), box_moov);
        file.seek(at);
        file.write(header, 8);
        put_header(header, 0, box_free);
        file.seek(m.moov_offset + 4);
        file.write(header + 4, 4);
        m.last_box_type = box_moov;
        m.moov_offset = at;
    }
    m.end_of_last_box = m.moov_offset + new_size;
    m.moov_size = new_size;
    m.moov_header_size = 8;
}

}  // namespace boxkit
