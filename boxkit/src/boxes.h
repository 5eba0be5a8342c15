// Readers and writers of the user-data boxes, shared between the parse and
// the commit.
#pragma once
#include "boxkit/file_model.h"

namespace boxkit {

// "meta" (item list), "chpl", "tags" and "indx" inside "udta".
void read_udta_meta(atom_stream& s, uint64_t payload, file_model& m);
void read_chapter_list(atom_stream& s, uint64_t payload, file_model& m);
void read_td_tags(atom_stream& s, uint64_t payload, file_model& m);
void read_index_map(atom_stream& s, uint64_t payload, file_model& m);
void read_td_fields(atom_stream& s, meta_list& out);

// Whether a whole "meta" box (header included) is one that the item-list
// reader does not take: key-indexed, or damaged where the model reads.
bool is_foreign_meta(const uint8_t* meta, size_t size);
// Appends such a box, a key-indexed one without the items whose keys name a
// field of `written` (null: unchanged), so that the newer value is the one
// shown; any other as it is.
void append_foreign_meta(const uint8_t* meta, size_t size, const meta_list* written, box_buffer& out);

// Fills rows and covers from the sources after the duration step.
void build_rows(file_model& m);

// The "meta" payload; the items read from the file that the list still
// holds (or that the model cannot express) are written back as they were.
void write_meta_box(const meta_list& list, const shared_ref<cover_entry>& cover, const file_model& m,
                    box_buffer& out);
void write_ilst_items(const meta_list& list, const shared_ref<cover_entry>& cover, box_buffer& out);
void write_ilst_items(const meta_list& list, const shared_ref<cover_entry>& cover, const file_model& m,
                      box_buffer& out);
void write_td_tags(const file_model& m, box_buffer& out);
void write_td_fields(const meta_list& list, box_buffer& out);
void write_chapter_list(const file_model& m, box_buffer& out);
void write_index_map(const file_model& m, box_buffer& out);

// Limits that the readers enforce, so the writers refuse to go past them.
inline constexpr uint32_t max_chapters = 1024;
inline constexpr uint32_t max_chapter_index = 1000;
inline constexpr uint32_t max_index_entries = 100;
inline constexpr uint32_t max_index_values = 100;

bool is_digits(const char* value);
// The length of the longest prefix of `text` of at most `limit` bytes that
// does not split a UTF-8 character.
uint32_t whole_characters(const char* text, uint32_t length, uint32_t limit);

// Throws the read-past-end text unless `count` entries of `entry_bytes`
// fit in what the box has left: tables are sized only after this check.
void check_table_fits(const atom_stream& s, uint64_t count, uint64_t entry_bytes);

}  // namespace boxkit
