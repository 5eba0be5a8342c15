// The item list ("meta"/"ilst" in the user data) read into fields and
// written back from them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "box_types.h"
#include "boxes.h"
#include "boxkit/id3v1_genres.h"
#include "boxkit/ilst.h"

namespace boxkit {
namespace {

constexpr fourcc code_gnre = make_fourcc("gnre"),
                 code_tmpo = make_fourcc("tmpo"),
                 code_trkn = make_fourcc("trkn"),
                 code_disk = make_fourcc("disk"),
                 code_cpil = make_fourcc("cpil"),
                 code_covr = make_fourcc("covr"),
                 code_freeform = make_fourcc("----");

constexpr uint32_t max_ilst_cover = 8388608;

struct code_name { fourcc code; const char* name; };

constexpr code_name read_map[] = {
    {make_fourcc("\xA9nam"), "title"},   {make_fourcc("\xA9" "ART"), "artist"},
    {make_fourcc("\xA9wrt"), "writer"},  {make_fourcc("\xA9" "alb"), "album"},
    {make_fourcc("\xA9" "day"), "year"}, {make_fourcc("\xA9too"), "tool"},
    {make_fourcc("\xA9" "cmt"), "comment"}, {make_fourcc("\xA9gen"), "genre"},
    {make_fourcc("\xA9grp"), "contentgroup"}, {code_cpil, "itunescompilation"},
};

constexpr code_name write_map[] = {
    {make_fourcc("\xA9nam"), "title"},  {make_fourcc("\xA9" "ART"), "artist"},
    {make_fourcc("\xA9wrt"), "writer"}, {make_fourcc("\xA9" "alb"), "album"},
    {make_fourcc("\xA9" "day"), "date"}, {make_fourcc("\xA9too"), "tool"},
    {make_fourcc("\xA9" "cmt"), "comment"}, {make_fourcc("\xA9grp"), "contentgroup"},
};

void add_number(meta_list& list, const char* name, const char* format, uint32_t n) {
    char text[32];
    std::snprintf(text, sizeof text, format, n);
    list.add_read_value(name, shared_string(text));
}

void read_ilst_item(atom_stream& s, fourcc code, meta_list& list) {
    std::vector<shared_string> values;  // every "data" child keeps its value
    shared_string name;
    bool done = false;
    walk_children(s, s.remaining(), [&](atom_stream& c, fourcc type, uint64_t size) {
        if (done) return;
        if (type == box_data) {
            read_u32(c);
            read_u32(c);
            if (code == code_gnre || code == code_tmpo) {
                if (size >= 10) {
                    uint32_t n = read_u16(c);
                    if (code == code_tmpo) add_number(list, "tempo", "%.5u BPM", n);
                    else if (const char* genre = id3v1_genre_name(n)) list.add_read_value("genre", shared_string(genre));
                }
                done = true;
            } else if (code == code_trkn || code == code_disk) {
                if (size >= 14) {
                    read_u16(c);
                    uint32_t number = read_u16(c), total = read_u16(c);
                    bool track = code == code_trkn;
                    add_number(list, track ? "track" : "disc", "%d", number);
                    if (total) add_number(list, track ? "totaltracks" : "totaldiscs", "%d", total);
                }
                done = true;
            } else {
                shared_string v;
                uint64_t left = c.remaining();
                if (left > 0xFFFFFFFFu) throw exception("attempting to read past end of atom");
                read_string(c, static_cast<uint32_t>(left), v);
                values.push_back(v);
            }
        } else if (type == box_name) {
            read_u32(c);
            uint64_t left = c.remaining();
            if (left > 0xFFFFFFFFu) throw exception("attempting to read past end of atom");
            read_string(c, static_cast<uint32_t>(left), name);
        }
    });
    if (done) return;
    for (shared_string& v : values) {
        if (v.is_empty()) continue;
        const char* field = nullptr;
        if (name.is_empty()) {
            for (const auto& e : read_map)
                if (e.code == code) field = e.name;
            if (!field) continue;
            if (code == code_cpil) {
                int8_t flag = static_cast<int8_t>(v.c_str()[0]);
                char text[8];
                std::snprintf(text, sizeof text, "%d", flag);
                v.assign(text);
            }
        } else {
            field = name.c_str();
            if (compare_nocase(field, "date") == 0) field = "year";
            else if (compare_nocase(field, "tracknumber") == 0) field = "track";
        }
        list.add_read_value(field, v);
    }
}

void read_ilst_cover(atom_stream& s, file_model& m) {
    auto entry = make_shared_ref<cover_entry>();
    bool oversized = false;
    walk_children(s, s.remaining(), [&](atom_stream& c, fourcc type, uint64_t size) {
        if (type != box_data || size < 8) return;
        c.skip_exact(8);
        // An oversized image is passed over alone: the rest of the item
        // list stays readable, and no empty cover takes its place.
        if (c.remaining() > max_ilst_cover) {
            oversized = true;
            return;
        }
        read_bytes(c, c.remaining(), entry->bytes);
        oversized = false;
    });
    if (!oversized) m.ilst_cover = entry;
}

void append_data_box(box_buffer& out, uint32_t type_word, const void* bytes, uint32_t length) {
    if (uint64_t(length) + 16 > 0xFFFFFFFFu) throw exception("not enough memory");
    out.append_u32(length + 16);
    out.append_fourcc(box_data);
    out.append_u32(type_word);
    out.append_u32(0);
    out.append_bytes(bytes, length);
}

void append_text_item(box_buffer& out, fourcc code, const shared_string& value) {
    box_buffer item;
    append_data_box(item, 1, value.c_str(), value.length());
    append_box(item, out, code);
}

void append_freeform_item(box_buffer& out, const shared_string& name, const shared_string& value) {
    box_buffer item;
    item.append_u32(28);
    item.append_fourcc(box_mean);
    item.append_u32(0);
    item.append_bytes("com.apple.iTunes", 16);
    item.append_u32(name.length() + 12);
    item.append_fourcc(box_name);
    item.append_u32(0);
    item.append_bytes(name.c_str(), name.length());
    append_data_box(item, 1, value.c_str(), value.length());
    append_box(item, out, code_freeform);
}

void append_pair_item(box_buffer& out, fourcc code, uint32_t number, uint32_t total) {
    uint8_t payload[8] = {0, 0, uint8_t(number >> 8), uint8_t(number), uint8_t(total >> 8), uint8_t(total), 0, 0};
    box_buffer item;
    append_data_box(item, 0, payload, 8);
    append_box(item, out, code);
}

void append_u16_item(box_buffer& out, fourcc code, uint32_t value) {
    uint8_t payload[2] = {uint8_t(value >> 8), uint8_t(value)};
    box_buffer item;
    append_data_box(item, 0, payload, 2);
    append_box(item, out, code);
}

}  // namespace

const char* ilst_field_map::field_for_code(fourcc code) {
    for (const auto& e : read_map)
        if (e.code == code) return e.name;
    return nullptr;
}

fourcc ilst_field_map::code_for_field(const char* name) {
    for (const auto& e : write_map)
        if (compare_nocase(e.name, name) == 0) return e.code;
    return 0;
}

void read_udta_meta(atom_stream& s, uint64_t payload, file_model& m) {
    if (!(m.flags & (parse_tags | parse_covers)) || m.ilst_present) return;
    m.ilst_present = true;
    try {
        read_u32(s);
        walk_children(s, s.remaining(), [&](atom_stream& c, fourcc type, uint64_t size) {
            if (type != box_ilst) return;
            walk_children(c, size, [&](atom_stream& item, fourcc code, uint64_t) {
                if (code == code_covr) {
                    if (m.flags & parse_covers) read_ilst_cover(item, m);
                } else if (m.flags & parse_tags) {
                    read_ilst_item(item, code, m.ilst_meta);
                }
            });
        });
    } catch (const exception&) {
        m.ilst_present = false;
        m.ilst_meta.clear();
        m.ilst_cover.reset();
    }
}

void write_ilst_items(const meta_list& list, const shared_ref<cover_entry>& cover, box_buffer& out) {
    enum { track, total_tracks, disc, total_discs, genre, tempo, compilation, kinds };
    const char* taken[kinds] = {};
    std::vector<bool> marked(list.field_count(), false);
    for (uint32_t i = 0; i < list.field_count(); ++i) {
        const meta_field& f = list.field(i);
        const char* name = f.name.c_str();
        const char* value = f.values[0].c_str();
        bool digits = is_digits(value);
        int kind = -1;
        if ((compare_nocase(name, "tracknumber") == 0 || compare_nocase(name, "track") == 0) && digits) kind = track;
        else if (compare_nocase(name, "totaltracks") == 0 && digits) kind = total_tracks;
        else if ((compare_nocase(name, "discnumber") == 0 || compare_nocase(name, "disc") == 0) && digits) kind = disc;
        else if (compare_nocase(name, "totaldiscs") == 0 && digits) kind = total_discs;
        else if (compare_nocase(name, "genre") == 0) kind = genre;
        else if (compare_nocase(name, "tempo") == 0) kind = tempo;
        else if (compare_nocase(name, "itunescompilation") == 0) kind = compilation;
        if (kind < 0) continue;
        taken[kind] = value;
        marked[i] = true;
    }
    auto present = [&](int kind) { return taken[kind] && *taken[kind]; };
    auto number = [&](int kind) { return present(kind) ? static_cast<uint32_t>(std::atoi(taken[kind])) : 0u; };
    if (present(track)) append_pair_item(out, code_trkn, number(track), number(total_tracks));
    if (present(disc)) append_pair_item(out, code_disk, number(disc), number(total_discs));
    if (present(tempo)) append_u16_item(out, code_tmpo, number(tempo) & 0xFFFF);
    if (present(compilation)) {
        box_buffer item;
        uint8_t flag = static_cast<uint8_t>(number(compilation));
        append_data_box(item, 21, &flag, 1);
        append_box(item, out, code_cpil);
    }
    if (present(genre)) {
        if (unsigned n = id3v1_genre_index(taken[genre]))
            append_u16_item(out, code_gnre, n);
        else
            append_text_item(out, make_fourcc("\xA9gen"), shared_string(taken[genre]));
    }
    for (uint32_t i = 0; i < list.field_count(); ++i) {
        if (marked[i]) continue;
        const meta_field& f = list.field(i);
        fourcc code = ilst_field_map::code_for_field(f.name.c_str());
        for (const shared_string& v : f.values) {
            if (code) append_text_item(out, code, v);
            else append_freeform_item(out, f.name, v);
        }
    }
    if (cover) {
        box_buffer item;
        if (cover->bytes.size() > 0xFFFFFFF0u) throw exception("not enough memory");
        append_data_box(item, 0, cover->bytes.data(), static_cast<uint32_t>(cover->bytes.size()));
        append_box(item, out, code_covr);
    }
}

void write_meta_box(const meta_list& list, const shared_ref<cover_entry>& cover, box_buffer& out) {
    out.append_u32(0);
    out.append_u32(34);
    out.append_fourcc(box_hdlr);
    out.append_u32(0);
    out.append_u32(0);
    out.append_fourcc(make_fourcc("mdir"));
    out.append_fourcc(make_fourcc("appl"));
    out.append_u32(0);
    out.append_u32(0);
    out.append_u16(0);
    box_buffer items;
    write_ilst_items(list, cover, items);
    append_box(items, out, box_ilst);
}

}  // namespace boxkit
