/*
 * Keeps ordered lists of named, multi-valued text fields and builds a file's rows from them.
 * Lookups go through find_field, which ignores ASCII case, so set_value, merge and add_read_value
 * agree on which field a name means. Lists hold references to field objects, and copying between
 * lists creates new ones, so a row can be edited without touching its source. build_rows runs on
 * parsed data: it picks one tag source, then fills the file's fields, covers and rows from it.
 */
#include <cstdio>

#include "boxes.h"
#include "boxkit/meta.h"

namespace boxkit {

int compare_nocase(const char* a, const char* b) {
    // Only A to Z are folded; the unsigned casts make bytes of multi-byte characters compare as
    // 128 to 255 rather than as negative numbers.
    auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    for (;; ++a, ++b) {
        int ca = fold(static_cast<unsigned char>(*a)), cb = fold(static_cast<unsigned char>(*b));
        if (ca != cb) return ca < cb ? -1 : 1;
        // Both strings end here. If only one had ended, its zero byte would already have differed,
        // so "ab" sorts before "abc".
        if (!ca) return 0;
    }
}

// Values must match in the same order, while the name may differ in case.
bool meta_field::equals(const meta_field& a, const meta_field& b) {
    if (a.user_editable != b.user_editable) return false;
    if (compare_nocase(a.name.c_str(), b.name.c_str()) != 0) return false;
    if (a.values.size() != b.values.size()) return false;
    for (uint32_t i = 0; i < a.values.size(); ++i)
        if (!(a.values[i] == b.values[i])) return false;
    return true;
}

shared_ref<meta_field> meta_field::clone() const {
    auto f = make_shared_ref<meta_field>();
    f->name = name;
    f->values = values;
    f->user_editable = user_editable;
    return f;
}

uint32_t meta_list::field_count() const { return fields.size(); }
shared_string meta_list::field_name(uint32_t i) const { return fields[i]->name; }
uint32_t meta_list::value_count(uint32_t i) const { return fields[i]->values.size(); }
shared_string meta_list::value(uint32_t i, uint32_t v) const { return fields[i]->values[v]; }
bool meta_list::is_user_editable(uint32_t i) const { return fields[i]->user_editable; }

int meta_list::find_field(const char* name) const {
    for (uint32_t i = 0; i < fields.size(); ++i)
        if (compare_nocase(fields[i]->name.c_str(), name) == 0) return static_cast<int>(i);
    return -1;
}

// Replaces all values of the first field with this name, which keeps its position and its existing
// spelling; a new name goes to the end. The returned index is valid until fields are removed or
// the list is reassigned.
uint32_t meta_list::set_value(const char* name, const shared_string& value, bool user_editable) {
    int i = find_field(name);
    if (i >= 0) {
        meta_field& f = *fields[i];
        // Built before the old array is dropped, so value may refer to one of the strings being
        // replaced.
        array<shared_string> values;
        values.push_back(value);
        f.values = std::move(values);
        f.user_editable = user_editable;
        return static_cast<uint32_t>(i);
    }
    auto f = make_shared_ref<meta_field>();
    f->name.assign(name);
    f->values.push_back(value);
    f->user_editable = user_editable;
    fields.push_back(std::move(f));
    return fields.size() - 1;
}

void meta_list::add_value(uint32_t field, const shared_string& value) { fields[field]->values.push_back(value); }

void meta_list::remove_field(uint32_t field) {
    if (field >= fields.size()) throw exception("invalid meta index");
    fields.erase(field);
}

void meta_list::assign(const meta_list& other) {
    // Filled aside and moved in last, so an exception midway leaves this list as it was, and
    // assigning a list to itself works.
    array<shared_ref<meta_field>> fresh;
    uint32_t n = other.field_count();
    for (uint32_t i = 0; i < n; ++i) {
        auto f = make_shared_ref<meta_field>();
        f->name = other.field_name(i);
        uint32_t values = other.value_count(i);
        for (uint32_t v = 0; v < values; ++v) f->values.push_back(other.value(i, v));
        f->user_editable = other.is_user_editable(i);
        fresh.push_back(std::move(f));
    }
    fields = std::move(fresh);
}

// A field in other replaces the whole field here, spelling and editable flag included; values are
// not added together. Fields that only this list has stay.
void meta_list::merge(const meta_list& other) {
    for (const auto& of : other.fields) {
        int i = find_field(of->name.c_str());
        if (i < 0) {
            append_copy(*of);
            continue;
        }
        meta_field& f = *fields[i];
        f.name = of->name;
        f.values = of->values;
        f.user_editable = of->user_editable;
    }
}

void meta_list::append_copy(const meta_field& field) { fields.push_back(field.clone()); }

bool meta_list::contains_equal(const meta_field& field) const {
    for (const auto& f : fields)
        if (meta_field::equals(*f, field)) return true;
    return false;
}

// Names treated as tool-like become read-only and keep just the last value read. Other names
// collect repeated values, unless the field already there is read-only, in which case the new
// value is dropped.
void meta_list::add_read_value(const char* name, const shared_string& value) {
    bool tool_like = compare_nocase(name, "tool") == 0 || compare_nocase(name, "codec") == 0;
    if (!tool_like) {
        static const char prefix[] = "replaygain_";
        // Room for 11 characters and the terminator, so snprintf cuts "REPLAYGAIN_TRACK_GAIN" to
        // "REPLAYGAIN_", which then matches the prefix.
        char head[sizeof prefix] = {};
        std::snprintf(head, sizeof head, "%s", name);
        tool_like = compare_nocase(head, prefix) == 0;
    }
    if (tool_like) {
        set_value(name, value, false);
        return;
    }
    int i = find_field(name);
    if (i < 0) {
        set_value(name, value, true);
    } else if (fields[i]->user_editable) {
        fields[i]->values.push_back(value);
    }
}

void build_rows(file_model& m) {
    // The td list wins whenever it is present, even if it has no fields; the two sources are not
    // mixed.
    const meta_list* source = m.td_present ? &m.td_meta : m.ilst_present ? &m.ilst_meta : nullptr;
    if (source) m.file_meta.assign(*source);
    m.covers.clear();
    // Covers fall back separately: a td box without covers still lets the item list's cover
    // through.
    if (m.td_present && !m.td_covers.empty()) {
        for (const cover_node& c : m.td_covers) m.covers.push_back(c);
    } else if (m.ilst_present && m.ilst_cover) {
        m.covers.push_back(cover_node{m.ilst_cover->bytes, m.ilst_cover->type, m.ilst_cover->id});
    }
    // Rows that already exist are kept; just the file fields and covers above are refreshed.
    if (m.rows.empty()) {
        if (m.chapters.empty()) {
            m.rows.resize_keep(1);
            if (source) m.rows[0].assign(*source);
            m.rows[0].start = m.first_row_start;
        } else {
            uint32_t n = m.chapters.size();
            m.rows.resize_keep(n);
            for (uint32_t i = 0; i < n; ++i) {
                meta_row& row = m.rows[i];
                row.start = m.chapters[i].start;
                if (m.td_present) {
                    row.assign(m.td_meta);
                    // Segment fields override the file-wide ones copied just before. The first
                    // segment for a chapter wins, and one whose number matches no chapter affects
                    // no row.
                    for (const td_segment& seg : m.td_segments)
                        if (seg.chapter_known && seg.chapter == i) {
                            row.merge(seg.fields);
                            break;
                        }
                } else if (source) {
                    row.assign(*source);
                }
                const shared_string& title = m.chapters[i].title;
                chapter_origin origin;
                origin.title = title;
                // The chapter's own title only fills a gap; title_added records that it did not
                // come from the tags.
                if (!title.is_empty() && row.find_field("title") < 0) {
                    row.set_value("title", title, true);
                    origin.title_added = true;
                }
                // Looked up again because the title may just have been added.
                int t = row.find_field("title");
                if (t >= 0 && !row.field(t).values.empty()) origin.row_title = row.field(t).values[0];
                m.chapter_origins.push_back(origin);
                // Numbers start at 1, so chapter index 0 gets track "1"; a single chapter gets
                // none.
                if (n >= 2 && !m.td_present && row.find_field("track") < 0) {
                    char number[16];
                    std::snprintf(number, sizeof number, "%u", i + 1);
                    row.set_value("track", shared_string(number), true);
                }
            }
        }
    }
    // A map of another length cannot match the rows one to one, so it is dropped.
    if (m.index_map.size() != m.rows.size()) m.index_map.clear();
}

// An empty string passes, as it has no character to fail on.
bool is_digits(const char* value) {
    for (; *value; ++value)
        if (*value < '0' || *value > '9') return false;
    return true;
}

uint32_t whole_characters(const char* text, uint32_t length, uint32_t limit) {
    if (length <= limit) return length;
    // A character that the limit splits starts at most three bytes before
    // it, at a lead byte; bytes that are no UTF-8 are cut where they stand.
    auto continues = [&](uint32_t at) { return (static_cast<uint8_t>(text[at]) & 0xC0) == 0x80; };
    // Reading text[limit] is within the text because length is greater here. With limit 255 and a
    // two-byte character at 254 and 255, at steps back to 254 and the character is left out whole.
    uint32_t at = limit;
    for (int back = 0; back < 3 && at > 0 && continues(at); ++back) --at;
    return static_cast<uint8_t>(text[at]) >= 0xC0 ? at : limit;
}

}  // namespace boxkit
