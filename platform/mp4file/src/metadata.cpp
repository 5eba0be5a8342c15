// Item-list metadata under moov/udta/meta (handler "mdir").
#include <cstdlib>
#include <cstring>

#include "file_model.h"
#ifdef MP4FILE_HAVE_GENRES
#include "boxkit/id3v1_genres.h"
#endif

using namespace mp4file;

namespace {

// Packs 0xA9 and three letters into a big-endian box type, so item('n', 'a', 'm') is 0xA96E616D.
// The uint8_t casts stop a negative char from sign-extending over the higher bytes.
constexpr uint32_t item(char a, char b, char c) {
    return 0xA9u << 24 | uint32_t(uint8_t(a)) << 16 | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c));
}
constexpr uint32_t name_item = item('n', 'a', 'm');
constexpr uint32_t artist_item = item('A', 'R', 'T');
constexpr uint32_t album_item = item('a', 'l', 'b');
constexpr uint32_t year_item = item('d', 'a', 'y');
constexpr uint32_t genre_item = item('g', 'e', 'n');
constexpr uint32_t tool_item = item('t', 'o', 'o');
constexpr uint32_t genre_index_item = fourcc("gnre");
constexpr uint32_t track_item = fourcc("trkn");

// Type codes stored at the start of a data box: 1 marks UTF-8 text, 0 a binary value whose layout
// follows from the item's own type.
constexpr uint32_t utf8_type = 1;
constexpr uint32_t implicit_type = 0;

// Returns the ilst box, creating the missing parts of the path, so only the setters use it; the
// getters go through find and leave the tree as it is.
box& item_list(mp4file_object& f) {
    box& meta = f.moov.make({fourcc("udta"), fourcc("meta")});
    if (!meta.child(fourcc("hdlr"))) {
        // The handler payload is 25 bytes: eight zero bytes for version, flags and a reserved
        // field, two codes, eight more zero bytes and an empty name.
        bytes hdlr(8, 0);
        put32(hdlr, fourcc("mdir"));
        put32(hdlr, fourcc("appl"));
        put32(hdlr, 0);
        put32(hdlr, 0);
        put8(hdlr, 0);
        // The handler goes in front of its siblings. This insertion shifts the other children, so
        // the ilst reference is taken only afterwards.
        meta.children.insert(meta.children.begin(), leaf(fourcc("hdlr"), hdlr));
    }
    return meta.make({fourcc("ilst")});
}

// Wraps the value in a data box behind an 8-byte prefix, the type code and a zero locale, which
// item_value skips again. An item of the same type is replaced in place and keeps its position;
// otherwise the new one goes last.
void set_item(mp4file_object& f, uint32_t type, uint32_t data_type, const bytes& value) {
    box& ilst = item_list(f);
    bytes data;
    put32(data, data_type);
    put32(data, 0);
    put_bytes(data, value.data(), value.size());
    box entry = container(type, {leaf(fourcc("data"), data)});
    for (auto& c : ilst.children)
        if (c.type == type) {
            c = entry;
            return;
        }
    ilst.children.push_back(entry);
}

// Looks the list up without creating it, so removing from a file that has no metadata adds no
// empty boxes.
void remove_item(mp4file_object& f, uint32_t type) {
    if (box* ilst = f.moov.find({fourcc("udta"), fourcc("meta"), fourcc("ilst")})) ilst->remove(type);
}

// Null is refused, while an empty string deletes the item. The text is stored without its
// terminating zero, which copy_text puts back on reading.
bool set_text(MP4FileHandle f, uint32_t type, const char* value) {
    if (!writable(f) || !value) return false;
    return guarded(false, [&] {
        if (!*value) remove_item(*f, type);
        else set_item(*f, type, utf8_type, bytes(value, value + std::strlen(value)));
        return true;
    });
}

// The value bytes of an item's first data box.
const bytes* item_value(MP4FileHandle f, uint32_t type, size_t& skip) {
    if (!f) return nullptr;
    const box* ilst = f->moov.find({fourcc("udta"), fourcc("meta"), fourcc("ilst")});
    if (!ilst || !ilst->container) return nullptr;
    const box* it = ilst->child(type);
    if (!it || !it->container) return nullptr;
    const box* data = it->child(fourcc("data"));
    // The size check also protects callers, who subtract skip from the size. The returned pointer
    // refers to the box's own data, so it must be used before the item is changed or removed.
    if (!data || data->data.size() < 8) return nullptr;
    skip = 8;
    return &data->data;
}

// The copy comes from malloc with one extra byte for the terminator, and the caller of the public
// getter has to free it. A zero-length value gives an empty string, not null.
char* copy_text(const uint8_t* p, size_t n) {
    char* out = static_cast<char*>(std::malloc(n + 1));
    if (!out) return nullptr;
    std::memcpy(out, p, n);
    out[n] = 0;
    return out;
}

bool get_text(MP4FileHandle f, uint32_t type, char** value) {
    if (!value) return false;
    *value = nullptr;
    size_t skip = 0;
    const bytes* v = item_value(f, type, skip);
    if (!v) return false;
    *value = copy_text(v->data() + skip, v->size() - skip);
    return *value != nullptr;
}

}  // namespace

bool MP4SetMetadataName(MP4FileHandle f, const char* v) { return set_text(f, name_item, v); }
bool MP4SetMetadataArtist(MP4FileHandle f, const char* v) { return set_text(f, artist_item, v); }
bool MP4SetMetadataAlbum(MP4FileHandle f, const char* v) { return set_text(f, album_item, v); }
bool MP4SetMetadataYear(MP4FileHandle f, const char* v) { return set_text(f, year_item, v); }
bool MP4SetMetadataTool(MP4FileHandle f, const char* v) { return set_text(f, tool_item, v); }

// Both genre forms are removed first, so a file never keeps an old text beside a new number;
// MP4GetMetadataGenre would find the text first and return the stale value.
bool MP4SetMetadataGenre(MP4FileHandle f, const char* v) {
    if (!writable(f) || !v) return false;
    return guarded(false, [&] {
        remove_item(*f, genre_item);
        remove_item(*f, genre_index_item);
        if (!*v) return true;
        // Zero means no standard genre was found. It also stays zero when the genre table is not
        // built in, and the genre is then stored as text.
        unsigned index = 0;
#ifdef MP4FILE_HAVE_GENRES
        index = boxkit::id3v1_genre_index(v);
#endif
        // A standard genre goes in as its number, as players expect it.
        if (index) {
            bytes n;
            put16(n, index);
            set_item(*f, genre_index_item, implicit_type, n);
        } else {
            set_item(*f, genre_item, utf8_type, bytes(v, v + std::strlen(v)));
        }
        return true;
    });
}

bool MP4SetMetadataTrack(MP4FileHandle f, uint16_t track, uint16_t total) {
    if (!writable(f)) return false;
    return guarded(false, [&] {
        // Four 16-bit fields with the numbers in the middle: track 3 of 12 is stored as 00 00 00
        // 03 00 0C 00 00.
        bytes n;
        put16(n, 0);
        put16(n, track);
        put16(n, total);
        put16(n, 0);
        set_item(*f, track_item, implicit_type, n);
        return true;
    });
}

bool MP4GetMetadataName(MP4FileHandle f, char** v) { return get_text(f, name_item, v); }
bool MP4GetMetadataArtist(MP4FileHandle f, char** v) { return get_text(f, artist_item, v); }
bool MP4GetMetadataAlbum(MP4FileHandle f, char** v) { return get_text(f, album_item, v); }
bool MP4GetMetadataYear(MP4FileHandle f, char** v) { return get_text(f, year_item, v); }

bool MP4GetMetadataGenre(MP4FileHandle f, char** v) {
    if (get_text(f, genre_item, v)) return true;
    // get_text also fails on a null v, so the pointer has to be tested before the numeric form is
    // tried.
    if (!v) return false;
    size_t skip = 0;
    const bytes* value = item_value(f, genre_index_item, skip);
    if (!value || value->size() < skip + 2) return false;
    // The number is big-endian, as put16 wrote it. If no name is known for it, the call fails and
    // *v stays null from get_text.
    unsigned index = unsigned((*value)[skip]) << 8 | (*value)[skip + 1];
    const char* name = nullptr;
#ifdef MP4FILE_HAVE_GENRES
    name = boxkit::id3v1_genre_name(index);
#endif
    if (!name) return false;
    *v = copy_text(reinterpret_cast<const uint8_t*>(name), std::strlen(name));
    return *v != nullptr;
}

bool MP4GetMetadataTrack(MP4FileHandle f, uint16_t* track, uint16_t* total) {
    if (!track || !total) return false;
    size_t skip = 0;
    const bytes* value = item_value(f, track_item, skip);
    // Six bytes are enough to reach both numbers, so an item without the last two padding bytes is
    // still accepted. On failure the outputs are left untouched.
    if (!value || value->size() < skip + 6) return false;
    const uint8_t* p = value->data() + skip;
    *track = uint16_t(p[2] << 8 | p[3]);
    *total = uint16_t(p[4] << 8 | p[5]);
    return true;
}
