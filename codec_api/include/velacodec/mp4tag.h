/* MP4 tag editing through velacodec: open a file, read and edit its tag rows
 * (one per chapter), cover images and index map, then commit them back into
 * the file in place. Paths: _a takes bytes in the system's narrow code page
 * (the ANSI code page on Windows, UTF-8 on Linux), _w UTF-16 for any name,
 * also one that code page cannot spell.
 * Exports with an error buffer return 0 on success (buffer untouched) or 1
 * with the text in the 64-byte buffer; queries return 0, null or -1 on failure. */
#pragma once
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mp4tag_handle mp4tag_handle;

/* mode 0 read only, 1 read-write. */
int mp4tag_open_a(mp4tag_handle** out, const char* path, int mode, char* error_text);
int mp4tag_open_w(mp4tag_handle** out, const char16_t* path, int mode, char* error_text);
/* Frees the handle; edits that were not committed are lost. Null is ignored. */
void mp4tag_close(mp4tag_handle* handle);

/* Rows: one per chapter, at least one. */
uint32_t mp4tag_query_chapter_count(mp4tag_handle* handle);
uint32_t mp4tag_query_meta_count(mp4tag_handle* handle, uint32_t row);
/* Texts point into the handle and stay valid while the field or value exists. */
const char* mp4tag_query_meta_name(mp4tag_handle* handle, uint32_t row, uint32_t field);
/* Index of the first field of that name (ASCII case ignored), or -1. */
int mp4tag_find_meta(mp4tag_handle* handle, uint32_t row, const char* name);
uint32_t mp4tag_query_value_count(mp4tag_handle* handle, uint32_t row, uint32_t field);
const char* mp4tag_query_value(mp4tag_handle* handle, uint32_t row, uint32_t field, uint32_t index);

/* Sets the named field to the one value (a new field when there is none). */
int mp4tag_set_value(mp4tag_handle* handle, uint32_t row, const char* name, const char* value, int unused,
                     char* error_text);
int mp4tag_set_value_nonusereditable(mp4tag_handle* handle, uint32_t row, const char* name, const char* value,
                                     int unused, char* error_text);
int mp4tag_add_value(mp4tag_handle* handle, uint32_t row, uint32_t field, const char* value, char* error_text);
int mp4tag_remove_meta(mp4tag_handle* handle, uint32_t row, uint32_t field, char* error_text);
int mp4tag_remove_meta_all(mp4tag_handle* handle, uint32_t row, char* error_text);

/* Writes the model back into the file (handle opened with mode 1). */
int mp4tag_commit(mp4tag_handle* handle, char* error_text);

/* Covers: type 0 (front) and 1 are stored in files; type 2 is refused by
 * mp4tag_cover_set. Query copies min(size, buffer_length) bytes and reports
 * the full size. */
int mp4tag_cover_query(mp4tag_handle* handle, int type, int id, uint8_t* buffer, uint32_t buffer_length,
                       uint32_t* out_size, char* error_text);
int mp4tag_cover_set(mp4tag_handle* handle, int type, int id, const uint8_t* data, uint32_t length,
                     char* error_text);

/* An index-map entry as 100 doubles in seconds: [0] minus the entry time,
 * [1] 0, [2..99] the values (0.0 ends the list). Setting the entry one past
 * the last appends it. */
int mp4tag_indexmap_query(mp4tag_handle* handle, uint32_t entry, double* values, char* error_text);
int mp4tag_indexmap_set(mp4tag_handle* handle, uint32_t entry, const double* values, char* error_text);

#ifdef __cplusplus
}
/* Exported with C++ linkage (a decorated name): 1 when the field is
 * user-editable, 0 otherwise or on failure. */
int mp4tag_is_field_usereditable(mp4tag_handle* handle, unsigned int row, unsigned int field);
#endif
