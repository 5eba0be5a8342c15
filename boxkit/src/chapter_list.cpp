// "chpl": chapter starts in 100-ns units with their titles.
#include <cstring>

#include "boxes.h"

namespace boxkit {

void read_chapter_list(atom_stream& s, uint64_t payload, file_model& m) {
    uint32_t version = read_u8(s);
    s.skip_exact(4);
    if (version > 1) return;
    uint32_t count = read_u32(s);
    if (count > max_chapters) throw exception("invalid chapter count");
    // Like an unknown version, an empty list leaves m.chapters as it was.
    if (count == 0) return;
    // The smallest entry is a start of 8 or 4 bytes plus a length byte, tested before count sizes
    // the array.
    check_table_fits(s, count, version == 1 ? 9 : 5);
    m.chapters.resize_discard(0);
    m.chapters.resize_discard(count);
    for (chapter_entry& c : m.chapters) {
        c.start = version == 1 ? read_u64(s) : read_u32(s);
        read_string(s, read_u8(s), c.title);
    }
}

void write_chapter_list(const file_model& m, box_buffer& out) {
    if (m.rows.size() > max_chapters) throw exception("invalid chapter count");
    out.append_u8(1);
    out.append_u32(0);
    out.append_u32(m.rows.size());
    for (uint32_t i = 0; i < m.rows.size(); ++i) {
        const meta_row& row = m.rows[i];
        out.append_u64(row.start);
        int title = row.find_field("title");
        const char* text = "";
        if (title >= 0 && !row.field(title).values.empty()) text = row.field(title).values[0].c_str();
        // A row whose title was not edited keeps its chapter's own title.
        if (i < m.chapter_origins.size() && m.chapter_origins[i].row_title == shared_string(text))
            text = m.chapter_origins[i].title.c_str();
        // Cut where a character ends: other readers refuse the whole file
        // for a title that is not UTF-8.
        uint32_t length = whole_characters(text, static_cast<uint32_t>(std::strlen(text)), 255);
        out.append_u8(length);
        out.append_bytes(text, length);
    }
}

}  // namespace boxkit
