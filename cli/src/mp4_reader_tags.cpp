// "meta" and its item list: every item becomes a name/value text pair.
#include <cstdio>
#include <cstring>
#include <string>

#include "boxkit/id3v1_genres.h"
#include "mp4_reader_internal.h"

namespace veladec {
namespace {

const char* item_key(uint8_t code) {
    switch (code) {
        case item_nam: return "title";
        case item_art: return "artist";
        case item_wrt: return "writer";
        case item_alb: return "album";
        case item_day: return "date";
        case item_too: return "tool";
        case item_cmt: return "comment";
        case item_gen: return "genre";
        case item_trkn: return "track";
        case item_disk: return "disc";
        case item_cpil: return "compilation";
        case item_gnre: return "genre";
        case item_tmpo: return "tempo";
        case item_covr: return "cover";
        default: return "unknown";
    }
}

// The box's remaining bytes as a text; it ends at its first zero byte, as the
// stored value always has.
bool read_text(mp4_cursor& c, std::string& text) {
    // The text is cut at the first zero byte, so the bytes of "ab", 0, "cd" give "ab". A failed
    // read returns before `text` is touched.
    std::vector<uint8_t> raw;
    if (!c.bytes(c.remaining(), raw)) return false;
    const void* zero = raw.empty() ? nullptr : std::memchr(raw.data(), 0, raw.size());
    size_t n = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - raw.data()) : raw.size();
    text.assign(reinterpret_cast<const char*>(raw.data()), n);
    return true;
}

// Numeric items add their tags at once; true when the item is finished.
bool read_numeric_data(mp4_reader& r, uint8_t code, mp4_cursor& c) {
    // Measured before any read, so the length tests below cover the whole value that follows the 8
    // bytes read_item has skipped.
    uint64_t left = c.remaining();
    if (code == item_trkn || code == item_disk) {
        if (left >= 8) {
            // The value is read as two unused bytes, a 16-bit number and a 16-bit total: 00 00 00
            // 03 00 0C 00 00 gives "track" 3 and "totaltracks" 12.
            c.skip(2);
            unsigned number = c.u16(), total = c.u16();
            if (c.ok()) {
                bool track = code == item_trkn;
                mp4_tag_list_add(r.tags, track ? "track" : "disc", std::to_string(number));
                // A total of 0 adds no tag, while the number is added even when it is 0.
                if (total) mp4_tag_list_add(r.tags, track ? "totaltracks" : "totaldiscs", std::to_string(total));
            }
        }
        return true;
    }
    if (left >= 2) {
        unsigned value = c.u16();
        if (!c.ok()) return true;
        if (code == item_tmpo) {
            char text[32];
            // The precision pads with zeros to five digits: 120 becomes "00120 BPM".
            std::snprintf(text, sizeof text, "%.5u BPM", value);
            mp4_tag_list_add(r.tags, "tempo", text);
        } else if (const char* genre = mp4_genre_name(value)) {
            mp4_tag_list_add(r.tags, "genre", genre);
        }
    }
    return true;
}

// Text items gather value and name over all children and add one pair after the loop, so the two
// boxes may come in either order and the last readable one of each kind wins. Numeric items finish
// at their first data box.
void read_item(mp4_reader& r, const mp4_box_header& item) {
    bool numeric = item.code == item_trkn || item.code == item_disk || item.code == item_gnre ||
                   item.code == item_tmpo;
    bool have_value = false, have_name = false;
    std::string value, name;
    while (r.position < item.end()) {
        mp4_box_header child = mp4_read_box_header(r, item.end());
        if (child.size == 0) break;
        mp4_cursor c(r, child.end());
        if (child.code == box_data) {
            c.skip(8);
            if (numeric) {
                if (c.ok()) read_numeric_data(r, item.code, c);
                // The reader may stop inside the item here, because read_ilst seeks to the item's
                // end afterwards.
                return;
            }
            std::string text;
            if (c.ok() && read_text(c, text)) {
                value = std::move(text);
                have_value = true;
            }
        } else if (child.code == box_name) {
            c.skip(4);
            std::string text;
            if (c.ok() && read_text(c, text)) {
                name = std::move(text);
                have_name = true;
            }
        }
        // The reads above may stop short of the child's end, so the next header is found by
        // seeking. If that fails, a value already read is still added below.
        if (!mp4_seek(r, child.end())) break;
    }
    // A name box replaces the key from item_key; if its text is empty, mp4_tag_list_add drops the
    // pair.
    if (have_value) mp4_tag_list_add(r.tags, have_name ? name : item_key(item.code), value);
}

void read_ilst(mp4_reader& r, const mp4_box_header& list) {
    while (r.position < list.end()) {
        mp4_box_header item = mp4_read_box_header(r, list.end());
        if (item.size == 0) return;
        read_item(r, item);
        if (!mp4_seek(r, item.end())) return;
    }
}

}  // namespace

const char* mp4_genre_name(unsigned index) { return boxkit::id3v1_genre_name(index); }

// Existing names are not searched: repeated names stay separate entries, in the order they were
// added.
int mp4_tag_list_add(mp4_tag_list& list, const std::string& name, const std::string& value) {
    if (name.empty()) return 0;
    list.emplace_back(name, value);
    return 1;
}

void mp4_read_meta(mp4_reader& r, const mp4_box_header& meta) {
    mp4_cursor c(r, meta.end());
    c.skip(4);
    if (!c.ok()) return;
    while (r.position < meta.end()) {
        mp4_box_header child = mp4_read_box_header(r, meta.end());
        // A child with 4 content bytes or fewer ends the walk: under an 8-byte header, size 12
        // stops it and 13 goes on.
        if (child.size == 0 || child.size <= child.header_size + 4) return;
        if (child.code == box_ilst) read_ilst(r, child);
        if (!mp4_seek(r, child.end())) return;
    }
}

int mp4_reader_tag_count(const mp4_reader* reader) { return reader ? static_cast<int>(reader->tags.size()) : 0; }

// Valid indexes run from 0 to mp4_reader_tag_count - 1; otherwise the result is 0 and both strings
// keep their contents.
int mp4_reader_get_tag(const mp4_reader* reader, int index, std::string& name, std::string& value) {
    if (!reader || index < 0 || static_cast<size_t>(index) >= reader->tags.size()) return 0;
    name = reader->tags[static_cast<size_t>(index)].first;
    value = reader->tags[static_cast<size_t>(index)].second;
    return 1;
}

}  // namespace veladec
