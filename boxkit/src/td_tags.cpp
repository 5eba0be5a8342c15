// The system's own "tags" box: fields with their exact names, all values and
// the editable flag, covers of types 0 and 1, and per-chapter segments.
#include <algorithm>

#include "box_types.h"
#include "boxes.h"

namespace boxkit {
namespace {

// Reading and writing share these limits, and exactly 256 fields or values are still accepted.
constexpr uint32_t max_fields = 256, max_values = 256, max_value_length = 65536;
constexpr uint64_t max_td_cover_payload = 33554432;

// The plain form is a bare image; the flagged form (what write_td_tags
// produces) starts with the flags word 2, 4 or 6 and the cover count.
void read_td_covers(atom_stream& s, uint64_t payload, cover_list& covers) {
    // Returning here gives up just this cover box; a throw would make read_td_tags discard the
    // fields and segments too.
    if (payload > max_td_cover_payload || payload < 4) return;
    uint32_t first = read_u32(s);
    // Tells the two forms apart: a PNG starts with 89 50 4E 47, read as 0x89504E47 and far above
    // any flags word.
    if (first >= 0x10000) {
        cover_node c;
        // The word already taken from the stream is the start of the image, so its bytes go back
        // in front, highest first.
        c.bytes = {uint8_t(first >> 24), uint8_t(first >> 16), uint8_t(first >> 8), uint8_t(first)};
        std::vector<uint8_t> rest;
        read_bytes(s, s.remaining(), rest);
        c.bytes.insert(c.bytes.end(), rest.begin(), rest.end());
        covers.push_back(std::move(c));
        return;
    }
    // Only bits 2 and 4 may be set: 2, 4 and 6 pass, while 1, 3 or 8 end the read.
    if (first == 0 || (first & ~6u) != 0 || s.remaining() < 4) return;
    uint32_t count = read_u32(s);
    // Each flag bit announces one cover, so 6 requires a count of 2.
    uint32_t expected = ((first & 4) ? 1 : 0) + ((first & 2) ? 1 : 0);
    if (count != expected) return;
    // Collected aside so that covers receives all of them or, if a length is bad, none.
    std::vector<cover_node> found;
    // Type 1 is stored before type 0, the order write_td_tags uses.
    for (uint32_t type : {1u, 0u}) {
        if (!(first & (type == 1 ? 4u : 2u))) continue;
        uint32_t length = read_u32(s);
        if (length > s.remaining()) throw exception("attempting to read past end of atom");
        cover_node c;
        c.type = type;
        read_bytes(s, length, c.bytes);
        found.push_back(std::move(c));
    }
    for (auto& c : found) covers.push_back(std::move(c));
}

// The item list takes any number of fields and values, so cutting here
// would lose the rest at the next commit, once this box is read back
// instead: a commit that the box cannot hold is refused.
void check_fits(const meta_list& list) {
    if (list.field_count() > max_fields) throw exception("too many fields (256 at most)");
    for (uint32_t i = 0; i < list.field_count(); ++i)
        if (list.field(i).values.size() > max_values) throw exception("too many values (256 at most)");
}

void write_cover(box_buffer& out, const cover_node& c) {
    // Keeps the size within the 32-bit length field, so the casts below lose nothing.
    if (c.bytes.size() > 0xFFFFFFF0u) throw exception("not enough memory");
    out.append_u32(static_cast<uint32_t>(c.bytes.size()));
    out.append_bytes(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
}

}  // namespace

// Fields follow each other without a total size: flags, a reserved byte, name length, name, value
// count, then each value with its own length. A throw leaves the fields read so far in out;
// read_td_tags clears them.
void read_td_fields(atom_stream& s, meta_list& out) {
    uint32_t count = read_u32(s);
    if (count > max_fields) throw exception("suspiciously big field count (exploit attempt?)");
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t flags = read_u8(s);
        uint32_t reserved = read_u8(s);
        uint32_t name_length = read_u8(s);
        // Flags 1 and 0x80 mean editable and 0 means read-only. Any other low bit, as in 0x02 or
        // 0x81, makes the field one to skip.
        bool editable = flags == 1 || (flags & 0x80);
        bool skip = reserved != 0 || (flags != 1 && (flags & 0x7F));
        meta_field f;
        f.user_editable = editable;
        // A skipped field must still be walked through to its last value, because the next field
        // starts right after it.
        if (skip) s.skip_exact(name_length);
        else read_string(s, name_length, f.name);
        uint32_t values = read_u16(s);
        if (values > max_values) throw exception("suspiciously big value count (exploit attempt?)");
        for (uint32_t v = 0; v < values; ++v) {
            uint32_t length = read_u32(s);
            if (length > max_value_length) throw exception("suspiciously long value (exploit attempt?)");
            if (skip) {
                s.skip_exact(length);
                continue;
            }
            shared_string value;
            read_string(s, length, value);
            f.values.push_back(value);
        }
        // Appended without a name lookup, so repeated names stay separate fields.
        if (!skip) out.append_copy(f);
    }
}

void read_td_tags(atom_stream& s, uint64_t payload, file_model& m) {
    if (!(m.flags & (parse_tags | parse_covers))) return;
    try {
        // Thrown inside the try, so a second box also discards what the first one gave.
        if (m.td_present) throw exception("duplicate TD tagging info found");
        m.td_meta.clear();
        m.td_segments.clear();
        m.td_covers.clear();
        // Set before the children are read, so a box without fields still counts as present; the
        // catch below takes it back.
        m.td_present = true;
        walk_children(s, payload, [&](atom_stream& c, fourcc type, uint64_t size) {
            if (type == box_meta) {
                if (m.flags & parse_tags) read_td_fields(c, m.td_meta);
            } else if (type == box_tshd) {
                throw exception("tshd atom not expected here");
            } else if (type == box_tseg) {
                if (!(m.flags & parse_tags)) return;
                auto seg = m.td_segments.push_back(td_segment{});
                walk_children(c, size, [&](atom_stream& sc, fourcc stype, uint64_t ssize) {
                    if (stype == box_meta) {
                        read_td_fields(sc, seg->fields);
                    } else if (stype == box_tshd) {
                        // A segment needs exactly one tshd, before or after its fields; the check
                        // after the inner walk catches a missing one.
                        if (seg->chapter_known) throw exception("duplicated tshd atom");
                        if (ssize != 4) throw exception("invalid tshd atom");
                        uint32_t chapter = read_u32(sc);
                        if (chapter > max_chapter_index) throw exception("invalid chapter number in tshd");
                        seg->chapter = chapter;
                        seg->chapter_known = true;
                    }
                });
                if (!seg->chapter_known) throw exception("tseg didn't specify chapter index");
            } else if (type == box_covr) {
                if (m.flags & parse_covers) read_td_covers(c, size, m.td_covers);
            }
        });
    } catch (const exception&) {
        // Damage that throws drops the whole box rather than keeping half of it. With td_present
        // false, build_rows turns to the item list.
        m.td_meta.clear();
        m.td_segments.clear();
        m.td_covers.clear();
        m.td_present = false;
    }
}

// An empty list writes no box at all. The payload is built aside, so a throw adds no partial box
// to out.
void write_td_fields(const meta_list& list, box_buffer& out) {
    if (list.field_count() == 0) return;
    box_buffer payload;
    uint32_t count = std::min(list.field_count(), max_fields);
    payload.append_u32(count);
    for (uint32_t i = 0; i < count; ++i) {
        const meta_field& f = list.field(i);
        if (f.values.empty()) throw exception("metadata value count is null");
        // These are the two flag values read_td_fields takes back as editable and read-only.
        payload.append_u8(f.user_editable ? 0x80 : 0);
        payload.append_u8(0);
        // The length has to fit one byte. A longer name is cut at a character boundary, so up to
        // three bytes fewer than 255 may be stored.
        uint32_t name_length = whole_characters(f.name.c_str(), f.name.length(), 255);
        payload.append_u8(name_length);
        payload.append_bytes(f.name.c_str(), name_length);
        uint32_t values = std::min(f.values.size(), max_values);
        payload.append_u16(values);
        for (uint32_t v = 0; v < values; ++v) {
            const shared_string& value = f.values[v];
            // Cutting a value would lose what the user had; refuse it.
            if (value.length() > max_value_length) throw exception("value too long (65536 bytes at most)");
            uint32_t length = value.length();
            payload.append_u32(length);
            payload.append_bytes(value.c_str(), length);
        }
    }
    append_box(payload, out, box_meta);
}

void write_td_tags(const file_model& m, box_buffer& out) {
    // Counts are checked for all lists before anything is written. A value that is too long is
    // found later, when out may already hold earlier boxes.
    check_fits(m.td_meta);
    for (const td_segment& seg : m.td_segments) check_fits(seg.fields);
    write_td_fields(m.td_meta, out);
    const cover_node* type0 = nullptr;
    const cover_node* type1 = nullptr;
    for (const cover_node& c : m.td_covers) {
        // The first cover of each type is the one written.
        if (c.type == 0 && !type0) type0 = &c;
        if (c.type == 1 && !type1) type1 = &c;
    }
    if (type0 || type1) {
        box_buffer covr;
        // With both covers this writes flags 6 and count 2, which read_td_covers checks against
        // each other.
        covr.append_u32((type0 ? 2 : 0) + (type1 ? 4 : 0));
        covr.append_u32((type0 ? 1 : 0) + (type1 ? 1 : 0));
        if (type1) write_cover(covr, *type1);
        if (type0) write_cover(covr, *type0);
        append_box(covr, out, box_covr);
    }
    for (const td_segment& seg : m.td_segments) {
        if (seg.chapter > max_chapter_index) throw exception("invalid chapter number in tshd");
        box_buffer tseg;
        // The tshd box is written by hand: 4 bytes of size, 4 of type and 4 of chapter number make
        // 12, leaving the 4-byte payload the reader insists on.
        tseg.append_u32(12);
        tseg.append_fourcc(box_tshd);
        tseg.append_u32(seg.chapter);
        // Adds nothing for a segment without fields, which is then stored as its chapter number
        // alone.
        write_td_fields(seg.fields, tseg);
        append_box(tseg, out, box_tseg);
    }
}

}  // namespace boxkit
