// The item list ("meta"/"ilst" in the user data) read into fields and
// written back from them.
#include <algorithm>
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

// Item codes whose payload is not plain text under a fixed field name, so that reading or writing
// them takes a path of its own.
constexpr fourcc code_gnre = make_fourcc("gnre"),
                 code_tmpo = make_fourcc("tmpo"),
                 code_trkn = make_fourcc("trkn"),
                 code_disk = make_fourcc("disk"),
                 code_cpil = make_fourcc("cpil"),
                 code_covr = make_fourcc("covr"),
                 code_freeform = make_fourcc("----");

// 8 MiB, counted on the image alone without the 8 bytes before it in the "data" box. An image of
// exactly this size is still read.
constexpr uint32_t max_ilst_cover = 8388608;

struct code_name { fourcc code; const char* name; };

// Codes that read as one named field. Some literals are split after \xA9 because a hex escape
// takes in every hex digit that follows, so the "a" of "alb" would become part of the escape.
constexpr code_name read_map[] = {
    {make_fourcc("\xA9nam"), "title"},   {make_fourcc("\xA9" "ART"), "artist"},
    {make_fourcc("\xA9wrt"), "writer"},  {make_fourcc("\xA9" "alb"), "album"},
    {make_fourcc("\xA9" "day"), "year"}, {make_fourcc("\xA9too"), "tool"},
    {make_fourcc("\xA9" "cmt"), "comment"}, {make_fourcc("\xA9gen"), "genre"},
    {make_fourcc("\xA9grp"), "contentgroup"}, {code_cpil, "itunescompilation"},
};

// Differs from read_map on purpose of use: genre and compilation are missing because make_items
// builds those itself, and "\xA9day" is found under "date". A field called "year" gets its code
// only from an item that was read.
constexpr code_name write_map[] = {
    {make_fourcc("\xA9nam"), "title"},  {make_fourcc("\xA9" "ART"), "artist"},
    {make_fourcc("\xA9wrt"), "writer"}, {make_fourcc("\xA9" "alb"), "album"},
    {make_fourcc("\xA9" "day"), "date"}, {make_fourcc("\xA9too"), "tool"},
    {make_fourcc("\xA9" "cmt"), "comment"}, {make_fourcc("\xA9grp"), "contentgroup"},
};

// Adds what an item reads as to the list and notes it for the item.
struct item_values {
    // Both refer into the model. The item is an element of a vector that grows with the next item,
    // so this object must not outlive the reading of its own item.
    meta_list& list;
    ilst_item& item;
    void add_read_value(const char* name, const shared_string& value) {
        item.values.emplace_back(shared_string(name), value);
        list.add_read_value(name, value);
    }
};

// The format must take exactly one integer. A tempo of 120 comes out as "00120 BPM", which
// item_number later turns back into 120.
void add_number(item_values& list, const char* name, const char* format, uint32_t n) {
    char text[32];
    std::snprintf(text, sizeof text, format, n);
    list.add_read_value(name, shared_string(text));
}

// Bytes held in memory, read through the usual streams from past the
// 8-byte header of the box they hold.
class memory_reader final : public file_callback_read {
public:
    memory_reader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size), at_(std::min<size_t>(8, size)) {}
    uint32_t read(void* buffer, uint32_t count) override {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, size_ - at_));
        if (n) std::memcpy(buffer, bytes_ + at_, n);
        at_ += n;
        return n;
    }
    uint64_t skip(uint64_t count) override {
        uint64_t n = std::min<uint64_t>(count, size_ - at_);
        at_ += n;
        return n;
    }
private:
    const uint8_t* bytes_;
    size_t size_;
    size_t at_;
};

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint32_t meta_children_at(const uint8_t* payload) {
    // The QuickTime form has no version and flags word: its payload starts
    // with a child box, where the usual form starts with a zero word.
    const fourcc type = be32(payload + 4);
    const bool child = be32(payload) >= 8 &&
                       (type == box_hdlr || type == box_ilst || type == box_keys || type == box_free);
    return child ? 0 : 4;
}

// Whether the model reads items of this code (as fields, "covr" aside).
bool reads_code(fourcc code) {
    return code == code_gnre || code == code_tmpo || code == code_trkn || code == code_disk ||
           code == code_freeform || ilst_field_map::field_for_code(code);
}

// Numeric items are added as soon as their first "data" child is met. Text is collected and added
// after the walk, because the "name" child that decides its field may come after the value.
void read_ilst_item(atom_stream& s, fourcc code, item_values& list) {
    std::vector<shared_string> values;  // every "data" child keeps its value
    shared_string name;
    bool done = false;
    walk_children(s, s.remaining(), [&](atom_stream& c, fourcc type, uint64_t size) {
        if (done) return;
        if (type == box_data) {
            // The type word and the word after it are passed over; the item's code alone decides
            // how the value is read.
            read_u32(c);
            read_u32(c);
            if (code == code_gnre || code == code_tmpo) {
                // The size excludes the box header: two words of 4 bytes and a 16-bit value make
                // 10.
                if (size >= 10) {
                    uint32_t n = read_u16(c);
                    if (code == code_tmpo) add_number(list, "tempo", "%.5u BPM", n);
                    else if (const char* genre = id3v1_genre_name(n)) list.add_read_value("genre", shared_string(genre));
                }
                // Set even when the box was too short or the genre number unknown. The item then
                // has no values, and the writer treats it as one the model could not read.
                done = true;
            } else if (code == code_trkn || code == code_disk) {
                // Two words, 2 unused bytes, then number and total make 14. The bytes 00 00 00 03
                // 00 0C read as track 3 and totaltracks 12.
                if (size >= 14) {
                    read_u16(c);
                    uint32_t number = read_u16(c), total = read_u16(c);
                    bool track = code == code_trkn;
                    add_number(list, track ? "track" : "disc", "%d", number);
                    // A total of 0 stands for "none" and makes no field, which the writer has to
                    // allow for when a total is added later.
                    if (total) add_number(list, track ? "totaltracks" : "totaldiscs", "%d", total);
                }
                done = true;
            } else {
                shared_string v;
                uint64_t left = c.remaining();
                // read_string takes a 32-bit length, so a larger remainder is refused before the
                // cast can shorten it.
                if (left > 0xFFFFFFFFu) throw exception("attempting to read past end of atom");
                read_string(c, static_cast<uint32_t>(left), v);
                values.push_back(v);
            }
        } else if (type == box_name) {
            // Skips the word that precedes the name's text.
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
        // Without a "name" child the code picks the field, and a code outside read_map adds
        // nothing. With one, the name decides whatever the code is.
        if (name.is_empty()) {
            for (const auto& e : read_map)
                if (e.code == code) field = e.name;
            if (!field) continue;
            // The value is a raw byte, not text: 1 becomes "1" and 0xFF becomes "-1".
            if (code == code_cpil) {
                int8_t flag = static_cast<int8_t>(v.c_str()[0]);
                char text[8];
                std::snprintf(text, sizeof text, "%d", flag);
                v.assign(text);
            }
        } else {
            field = name.c_str();
            // The renamed field is also what gets noted for the item, so the writer compares the
            // list with these names and not with the stored ones.
            if (compare_nocase(field, "date") == 0) field = "year";
            else if (compare_nocase(field, "tracknumber") == 0) field = "track";
        }
        list.add_read_value(field, v);
    }
}

// Reads the images of one cover item into a fresh entry and makes it the model's cover. The caller
// has already kept the whole item, so images passed over here are still in its box.
void read_ilst_cover(atom_stream& s, file_model& m, ilst_item& record) {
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
        // A later image that fits makes up for an earlier one that was too large.
        oversized = false;
    });
    if (!oversized) {
        m.ilst_cover = entry;
        // At most one item may carry the flag, the one whose image the model holds. A later cover
        // item takes it over, and the earlier one is then kept like any item without values.
        for (ilst_item& i : m.ilst_items) i.cover = false;
        record.cover = true;
        // A separate copy of the bytes as read, against which the writer tests whether the cover
        // has changed.
        m.ilst_cover_read = entry->bytes;
    }
}

// The decimal value of a number field (leading digits after optional white
// space and sign), held without overflow.
int64_t item_number(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    int64_t n = 0;
    // Capping at 2^40 on each step keeps n * 10 + 9 far inside 64 bits, and a capped number is
    // still too large for every range checked here. "3/12" gives 3; text without leading digits
    // gives 0.
    for (; *text >= '0' && *text <= '9'; ++text) n = std::min<int64_t>(n * 10 + (*text - '0'), int64_t(1) << 40);
    return negative ? -n : n;
}

// A number that its box cannot hold is refused rather than wrapped.
uint32_t in_range(int64_t n, int64_t low, int64_t high, const char* refusal) {
    if (n < low || n > high) throw exception(refusal);
    // A negative number wraps here; a caller that allows one narrows it further, so -1 ends as the
    // byte 0xFF.
    return static_cast<uint32_t>(n);
}

void append_data_box(box_buffer& out, uint32_t type_word, const void* bytes, uint32_t length) {
    // The 16 bytes are size, type, type word and a zero word. The sum is made in 64 bits because
    // in 32 bits it would wrap and pass the test.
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
    // 28 is 12 bytes of size, type and zero word plus the 16 characters that follow; the name box
    // below adds the same 12 to its length. The text and its count must change together.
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
    // Big-endian, in the layout read_ilst_item expects: 2 unused bytes, number, total, 2 unused
    // bytes. The casts drop everything above 16 bits, so callers pass both numbers through
    // in_range first.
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

// Null means that the code has no fixed text field. make_items relies on this to leave out number
// pairs and freeform items when it looks for the code a field came from.
const char* ilst_field_map::field_for_code(fourcc code) {
    for (const auto& e : read_map)
        if (e.code == code) return e.name;
    return nullptr;
}

// 0 means that no code is known for the field, and make_items then writes a freeform item.
fourcc ilst_field_map::code_for_field(const char* name) {
    for (const auto& e : write_map)
        if (compare_nocase(e.name, name) == 0) return e.code;
    return 0;
}

namespace {

// Reads the item list of a whole "meta" box (header included) into `m`.
// False when the list is not ours to read: indexed by a "keys" box (its
// items named by number, another writer's), or damaged where an item that
// the model reads cannot be walked. The commit keeps such a box as it is,
// deciding by this same reading.
bool read_item_list(const uint8_t* meta, size_t bytes, file_model& m) {
    bool key_indexed = false;
    try {
        if (bytes < 8 || bytes - 8 > 0x7FFFFFF7u) throw exception("not enough memory");
        const uint64_t payload = bytes - 8;
        const uint32_t at = payload >= 8 && meta_children_at(meta + 8) == 0 ? 0 : 4;
        if (payload < at) throw exception("read past end of atom");
        memory_reader reader(meta, bytes);
        file_stream fs(reader);
        atom_stream s(fs, payload);
        s.skip_exact(at);
        walk_children(s, payload - at, [&](atom_stream& c, fourcc type, uint64_t size) {
            fourcc handler = 0;
            if (type == box_hdlr && size >= 12) {
                read_u32(c);
                read_u32(c);
                handler = read_u32(c);
            }
            key_indexed = key_indexed || marks_key_index(type, handler);
            if (type != box_ilst || key_indexed) return;
            walk_children(c, size, [&](atom_stream& item, fourcc code, uint64_t item_size) {
                // The whole item is kept, and read from that copy.
                if (item_size > 0x7FFFFFF7u) throw exception("not enough memory");
                ilst_item& record = m.ilst_items.emplace_back();
                record.code = code;
                record.box.resize(8);
                for (int i = 0; i < 4; ++i) {
                    record.box[i] = uint8_t((item_size + 8) >> (24 - 8 * i));
                    record.box[4 + i] = uint8_t(code >> (24 - 8 * i));
                }
                std::vector<uint8_t> payload;
                read_bytes(item, item_size, payload);
                record.box.insert(record.box.end(), payload.begin(), payload.end());
                memory_reader copy(record.box.data(), record.box.size());
                file_stream fs(copy);
                atom_stream from_copy(fs, item_size);
                if (code == code_covr) {
                    if (m.flags & parse_covers) read_ilst_cover(from_copy, m, record);
                } else if (m.flags & parse_tags) {
                    item_values values{m.ilst_meta, record};
                    if (reads_code(code)) {
                        read_ilst_item(from_copy, code, values);
                    } else {
                        // Another writer's item, whose payload need not be
                        // boxes: only a free-form name inside makes it a
                        // field, and one that cannot be walked is passed
                        // over (and kept as it is).
                        try {
                            read_ilst_item(from_copy, code, values);
                        } catch (const exception&) {
                        }
                    }
                }
            });
        });
    } catch (const exception&) {
        return false;
    }
    return !key_indexed;
}

}  // namespace

void read_udta_meta(atom_stream& s, uint64_t payload, file_model& m) {
    if (!(m.flags & (parse_tags | parse_covers)) || m.ilst_present) return;
    m.ilst_present = true;
    std::vector<uint8_t> meta;
    bool ours = false;
    try {
        if (payload > 0x7FFFFFF7u) throw exception("not enough memory");
        read_bytes(s, payload, meta);
        meta.insert(meta.begin(), 8, 0);
        ours = read_item_list(meta.data(), meta.size(), m);
    } catch (const exception&) {
    }
    if (!ours) {
        m.ilst_present = false;
        m.ilst_meta.clear();
        m.ilst_cover.reset();
        m.ilst_items.clear();
        m.ilst_cover_read.clear();
    }
}

bool is_foreign_meta(const uint8_t* meta, size_t bytes) {
    file_model scratch;
    scratch.flags = parse_all;
    return !read_item_list(meta, bytes, scratch);
}

namespace {

// Names under which other readers show the fields of the item list, beside
// the names the model gives them.
constexpr const char* field_aliases[][2] = {
    {"writer", "composer"}, {"tool", "encoder"}, {"year", "date"}, {"contentgroup", "grouping"},
    {"itunescompilation", "compilation"}, {"totaltracks", "track"}, {"totaldiscs", "disc"},
};

// Whether a key of a key-indexed list ("title", or with a reverse-domain
// prefix "com.example.title") names a field that `written` holds.
bool names_written_field(const std::string& key, const meta_list& written) {
    const size_t dot = key.rfind('.');
    const std::string tail = dot == std::string::npos ? key : key.substr(dot + 1);
    if (tail.empty()) return false;
    for (uint32_t f = 0; f < written.field_count(); ++f) {
        const shared_string name = written.field_name(f);
        if (compare_nocase(name.c_str(), tail.c_str()) == 0) return true;
        for (const auto& alias : field_aliases)
            if (compare_nocase(name.c_str(), alias[0]) == 0 && compare_nocase(alias[1], tail.c_str()) == 0) return true;
    }
    return false;
}

}  // namespace

void append_foreign_meta(const uint8_t* meta, size_t bytes, const meta_list* written, box_buffer& out) {
    const size_t first = bytes >= 16 ? 8 + meta_children_at(meta + 8) : bytes;
    // Every child must lie inside the box; anything else is kept as it is.
    bool sound = written != nullptr && bytes >= 16 && bytes <= 0xFFFFFFFFu && be32(meta) == bytes;
    std::vector<std::string> keys;
    for (size_t at = first; sound && at < bytes;) {
        const uint32_t size = at + 8 <= bytes ? be32(meta + at) : 0;
        if (size < 8 || size > bytes - at) {
            sound = false;
            break;
        }
        if (be32(meta + at + 4) == box_keys && size >= 16) {
            const size_t end = at + size;
            uint32_t count = be32(meta + at + 12);
            for (size_t e = at + 16; count-- > 0 && e + 8 <= end;) {
                const uint32_t entry = be32(meta + e);
                if (entry < 8 || entry > end - e) break;
                keys.emplace_back(reinterpret_cast<const char*>(meta + e + 8), entry - 8);
                e += entry;
            }
        }
        at += size;
    }
    if (!sound || keys.empty()) {
        out.append_bytes(meta, static_cast<uint32_t>(bytes));
        return;
    }
    box_buffer payload;
    payload.append_bytes(meta + 8, static_cast<uint32_t>(first - 8));
    for (size_t at = first; at < bytes;) {
        const uint32_t size = be32(meta + at);
        if (be32(meta + at + 4) != box_ilst) {
            payload.append_bytes(meta + at, size);
            at += size;
            continue;
        }
        box_buffer items;
        const size_t end = at + size;
        size_t item = at + 8;
        for (; item + 8 <= end; ) {
            const uint32_t item_size = be32(meta + item);
            if (item_size < 8 || item_size > end - item) break;
            const uint32_t index = be32(meta + item + 4);
            if (index == 0 || index > keys.size() || !names_written_field(keys[index - 1], *written))
                items.append_bytes(meta + item, item_size);
            item += item_size;
        }
        items.append_bytes(meta + item, static_cast<uint32_t>(end - item));
        append_box(items, payload, box_ilst);
        at += size;
    }
    append_box(payload, out, box_meta);
}

namespace {

// An item made from the model, with the fields it carries.
struct made_item {
    // The bytes are a complete box. The names let the writer find the old item that this one
    // replaces even when the code differs; a cover has none and is matched by code.
    fourcc code;
    std::vector<std::string> names;
    std::vector<uint8_t> bytes;
};

// The items for a list and a cover. `kept` (may be null) are the items read
// from the file: a text field is written back to the item code it was read
// from, so that "year" read from "\xA9day" goes back there.
std::vector<made_item> make_items(const meta_list& list, const shared_ref<cover_entry>& cover,
                                  const std::vector<ilst_item>* kept) {
    // Works in two passes: the first picks out fields that need a binary or paired item, the
    // second writes every other value as text. Each field must have a value, because the first one
    // is read without a check.
    std::vector<made_item> items;
    auto emit = [&](fourcc code, std::vector<std::string> names, auto&& write) {
        box_buffer b;
        write(b);
        items.push_back({code, std::move(names), std::vector<uint8_t>(b.data(), b.data() + b.size())});
    };
    enum { track, total_tracks, disc, total_discs, genre, tempo, compilation, kinds };
    // These point into the list's own strings, so the list must not change until the items are
    // made.
    const char* taken[kinds] = {};
    std::string taken_name[kinds];
    std::vector<bool> marked(list.field_count(), false);
    for (uint32_t i = 0; i < list.field_count(); ++i) {
        const meta_field& f = list.field(i);
        const char* name = f.name.c_str();
        const char* value = f.values[0].c_str();
        // A track or disc field that fails this test is not marked, so it goes out as text in the
        // second pass instead of losing what follows the number.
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
        // "track" and "tracknumber" share a slot; when a list has both, the later one is used.
        taken[kind] = value;
        taken_name[kind] = name;
        marked[i] = true;
    }
    auto present = [&](int kind) { return taken[kind] && *taken[kind]; };
    // An absent field counts as 0, which is how a pair without a total is stored.
    auto number = [&](int kind) { return present(kind) ? item_number(taken[kind]) : 0; };
    auto names = [&](int a, int b) {
        std::vector<std::string> n = {taken_name[a]};
        if (taken[b]) n.push_back(taken_name[b]);
        return n;
    };
    if (present(track))
        emit(code_trkn, names(track, total_tracks), [&](box_buffer& b) {
            append_pair_item(b, code_trkn, in_range(number(track), 0, 65535, "track number out of range (0 to 65535)"),
                             in_range(number(total_tracks), 0, 65535, "total tracks out of range (0 to 65535)"));
        });
    if (present(disc))
        emit(code_disk, names(disc, total_discs), [&](box_buffer& b) {
            append_pair_item(b, code_disk, in_range(number(disc), 0, 65535, "disc number out of range (0 to 65535)"),
                             in_range(number(total_discs), 0, 65535, "total discs out of range (0 to 65535)"));
        });
    // Tempo is not tested for digits, because the text made on reading ends in " BPM" and
    // item_number stops there.
    if (present(tempo))
        emit(code_tmpo, {taken_name[tempo]},
             [&](box_buffer& b) { append_u16_item(b, code_tmpo, in_range(number(tempo), 0, 65535, "tempo out of range (0 to 65535)")); });
    if (present(compilation))
        emit(code_cpil, {taken_name[compilation]}, [&](box_buffer& b) {
            box_buffer item;
            // Accepts signed and unsigned spellings of one byte: -1 and 255 both store 0xFF, which
            // reads back as "-1".
            uint8_t flag = static_cast<uint8_t>(in_range(number(compilation), -128, 255, "compilation flag out of range (-128 to 255)"));
            append_data_box(item, 21, &flag, 1);
            append_box(item, b, code_cpil);
        });
    // A name from the genre table is stored as its number, ignoring case, so "rock" becomes 18.
    // Any other name is stored as text.
    if (present(genre)) {
        if (unsigned n = id3v1_genre_index(taken[genre]))
            emit(code_gnre, {taken_name[genre]}, [&](box_buffer& b) { append_u16_item(b, code_gnre, n); });
        else
            emit(make_fourcc("\xA9gen"), {taken_name[genre]},
                 [&](box_buffer& b) { append_text_item(b, make_fourcc("\xA9gen"), shared_string(taken[genre])); });
    }
    for (uint32_t i = 0; i < list.field_count(); ++i) {
        if (marked[i]) continue;
        const meta_field& f = list.field(i);
        fourcc code = ilst_field_map::code_for_field(f.name.c_str());
        // An item read with a single value under this name overrides the map. "year" has no code
        // in write_map, but an item read from "\xA9day" supplies one.
        if (kept)
            for (const ilst_item& k : *kept)
                if (k.code != code_freeform && k.values.size() == 1 && ilst_field_map::field_for_code(k.code) &&
                    compare_nocase(k.values[0].first.c_str(), f.name.c_str()) == 0)
                    code = k.code;
        // Each value becomes an item of its own, all with the same code.
        for (const shared_string& v : f.values) {
            emit(code ? code : code_freeform, {f.name.c_str()}, [&](box_buffer& b) {
                if (code) append_text_item(b, code, v);
                else append_freeform_item(b, f.name, v);
            });
        }
    }
    if (cover) {
        // Checked before the size is cut to 32 bits; append_data_box could no longer tell.
        if (cover->bytes.size() > 0xFFFFFFF0u) throw exception("not enough memory");
        emit(code_covr, {}, [&](box_buffer& b) {
            box_buffer item;
            append_data_box(item, 0, cover->bytes.data(), static_cast<uint32_t>(cover->bytes.size()));
            append_box(item, b, code_covr);
        });
    }
    return items;
}

// Takes the value of the named field out of `rest`; false when it is not there.
bool take_value(meta_list& rest, const shared_string& name, const shared_string& value) {
    int f = rest.find_field(name.c_str());
    if (f < 0) return false;
    auto& values = rest.field(static_cast<uint32_t>(f)).values.storage();
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] == value) {
            values.erase(values.begin() + long(i));
            return true;
        }
    return false;
}

}  // namespace

void write_ilst_items(const meta_list& list, const shared_ref<cover_entry>& cover, box_buffer& out) {
    for (const made_item& item : make_items(list, cover, nullptr))
        out.append_bytes(item.bytes.data(), static_cast<uint32_t>(item.bytes.size()));
}

void write_ilst_items(const meta_list& list, const shared_ref<cover_entry>& cover, const file_model& m,
                      box_buffer& out) {
    // Every item read whose values the list still holds goes back byte for
    // byte, and so does every item the model has no field for; the list's
    // other values become new items, each where the item it replaces stood.
    for (uint32_t f = 0; f < list.field_count(); ++f) list.value(f, 0);  // a field without values is refused
    meta_list rest;
    rest.assign(list);
    const std::vector<ilst_item>& read = m.ilst_items;
    std::vector<bool> keep(read.size(), false);
    bool cover_kept = false;
    for (size_t i = 0; i < read.size(); ++i) {
        const ilst_item& item = read[i];
        if (item.cover) {
            keep[i] = cover_kept = cover && cover->bytes == m.ilst_cover_read;
            continue;
        }
        meta_list before;
        before.assign(rest);
        bool all = true;
        for (const auto& [name, value] : item.values) all = all && take_value(rest, name, value);
        // A number read without its total gives way when the list now has
        // one: the total has no other item to go to.
        if (all && (item.code == code_trkn || item.code == code_disk)) {
            int total = rest.find_field(item.code == code_trkn ? "totaltracks" : "totaldiscs");
            all = total < 0 || rest.field(static_cast<uint32_t>(total)).values.empty();
        }
        if (!all) rest.assign(before);
        keep[i] = all;
    }
    for (uint32_t f = rest.field_count(); f-- > 0;)
        if (rest.field(f).values.empty()) rest.remove_field(f);
    std::vector<made_item> made = make_items(rest, cover_kept ? shared_ref<cover_entry>() : cover, &read);
    // A new cover is the item's one image, written where the old item stood:
    // readers take the first image of the item, this model the last, so no
    // older image may stay beside it.
    // An item the model could not read (a false "cpil", genre 0) gives way
    // to a new one of the same single-valued code.
    for (size_t i = 0; i < read.size(); ++i) {
        if (!keep[i] || !read[i].values.empty() || read[i].cover) continue;
        static constexpr fourcc single[] = {code_trkn, code_disk, code_tmpo, code_cpil, code_gnre};
        for (const made_item& n : made)
            if (std::find(std::begin(single), std::end(single), n.code) != std::end(single) && n.code == read[i].code)
                keep[i] = false;
    }
    std::vector<bool> written(made.size(), false);
    auto write = [&](size_t n) {
        if (written[n]) return;
        written[n] = true;
        out.append_bytes(made[n].bytes.data(), static_cast<uint32_t>(made[n].bytes.size()));
    };
    for (size_t i = 0; i < read.size(); ++i) {
        if (keep[i]) {
            out.append_bytes(read[i].box.data(), static_cast<uint32_t>(read[i].box.size()));
            continue;
        }
        for (size_t n = 0; n < made.size(); ++n) {
            bool replaces = read[i].cover ? made[n].code == code_covr : made[n].code == read[i].code;
            for (const auto& [name, value] : read[i].values)
                for (const std::string& carried : made[n].names)
                    replaces = replaces || compare_nocase(carried.c_str(), name.c_str()) == 0;
            if (replaces) write(n);
        }
    }
    for (size_t n = 0; n < made.size(); ++n) write(n);
}

void write_meta_box(const meta_list& list, const shared_ref<cover_entry>& cover, const file_model& m,
                    box_buffer& out) {
    // Writes only the content of the "meta" box, beginning with its version and flags; its size
    // and type are not added here.
    out.append_u32(0);
    // 34 counts the whole handler box: eight 4-byte words and the final 2 bytes. The handler code
    // has to stay 16 bytes in, where is_key_indexed_meta looks for it.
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
    write_ilst_items(list, cover, m, items);
    append_box(items, out, box_ilst);
}

}  // namespace boxkit
