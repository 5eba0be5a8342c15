// The mp4tag_ exports: thin barriers over the tag-editing session.
#include "mp4tag_session.h"
#include "velacodec/mp4tag.h"

using velacodec::mp4tag_session;

namespace {

constexpr int failed = 1;

// Throws on null, so call it inside barrier or query. The static_cast does not check the type: the
// handle must come from an mp4tag open.
mp4tag_session& session(mp4tag_handle* h) {
    if (!h) throw boxkit::exception("invalid parameters");
    return *static_cast<mp4tag_session*>(velacodec::session_of(h));
}

// Exports with a text buffer: 0, or 1 with the text; the buffer is left
// alone on success.
template <class Work>
int barrier(char* error_text, Work&& work) {
    return velacodec::export_barrier(error_text, failed, velacodec::on_success::keep_text, [&] {
        work();
        return 0;
    });
}

// Queries without a buffer report failure by value.
template <class T, class Work>
T query(T on_failure, Work&& work) {
    // The fallback looks like an ordinary result: a count of 0 may mean an empty list or a failed
    // call.
    try {
        return work();
    } catch (const std::exception&) {
        return on_failure;
    }
}

int open_handle(mp4tag_handle** out, const std::u16string& path, int mode, char* error_text) {
    return barrier(error_text, [&] {
        // Other modes are refused here because the session's open would treat anything but 1 as
        // read only.
        if (!out || (mode != 0 && mode != 1)) throw boxkit::exception("invalid parameters");
        // Opening also parses the file, so the queries work on the in-memory model from then on.
        velacodec::create_session<mp4tag_session>(out, [&](mp4tag_session& s) { s.open(path, mode); });
    });
}

// Edits the model in memory; the file changes only when mp4tag_commit runs. The two exports that
// use this differ just in the editable flag.
int set_value(mp4tag_handle* h, uint32_t row, const char* name, const char* value, bool editable,
              char* error_text) {
    return barrier(error_text, [&] {
        if (!name) throw boxkit::exception("invalid parameters");
        session(h).row(row).set_value(name, boxkit::shared_string(value), editable);
    });
}

}  // namespace

VELACODEC_EXPORT int mp4tag_open_a(mp4tag_handle** out, const char* path, int mode, char* error_text) {
    // Refused before the conversion sees it, and thrown inside the barrier so the caller still
    // gets the error text.
    if (!path) return barrier(error_text, [] { throw boxkit::exception("invalid parameters"); });
    return open_handle(out, velacodec::ansi_path_to_wide(path), mode, error_text);
}

VELACODEC_EXPORT int mp4tag_open_w(mp4tag_handle** out, const char16_t* path, int mode, char* error_text) {
    // A u16string must not be built from a null pointer, so this test comes before the copy below.
    if (!path) return barrier(error_text, [] { throw boxkit::exception("invalid parameters"); });
    return open_handle(out, std::u16string(path), mode, error_text);
}

// Deleting the session closes its file. Edits not yet committed are lost, and since nothing is
// returned, an exception is swallowed.
VELACODEC_EXPORT void mp4tag_close(mp4tag_handle* h) {
    if (!h) return;
    try {
        delete velacodec::session_of(h);
    } catch (const std::exception&) {
    }
}

VELACODEC_EXPORT uint32_t mp4tag_query_chapter_count(mp4tag_handle* h) {
    return query<uint32_t>(0, [&] { return session(h).model.rows.size(); });
}

VELACODEC_EXPORT uint32_t mp4tag_query_meta_count(mp4tag_handle* h, uint32_t row) {
    return query<uint32_t>(0, [&] { return session(h).row(row).field_count(); });
}

// The text belongs to the model: the caller must not free it, and should copy it before editing
// the row or closing the handle.
VELACODEC_EXPORT const char* mp4tag_query_meta_name(mp4tag_handle* h, uint32_t row, uint32_t field) {
    return query<const char*>(nullptr, [&] { return session(h).row(row).fields[field]->name.c_str(); });
}

// A null name gives -1, the same value as a failed call.
VELACODEC_EXPORT int mp4tag_find_meta(mp4tag_handle* h, uint32_t row, const char* name) {
    return query<int>(-1, [&] { return name ? session(h).row(row).find_field(name) : -1; });
}

VELACODEC_EXPORT uint32_t mp4tag_query_value_count(mp4tag_handle* h, uint32_t row, uint32_t field) {
    return query<uint32_t>(0, [&] { return session(h).row(row).value_count(field); });
}

// As with names, the pointer refers to text the model owns, so copy it if it must outlive an edit
// or the close.
VELACODEC_EXPORT const char* mp4tag_query_value(mp4tag_handle* h, uint32_t row, uint32_t field, uint32_t index) {
    return query<const char*>(nullptr, [&] { return session(h).row(row).fields[field]->values[index].c_str(); });
}

// 0 stands both for a field that is not editable and for a failed query.
__attribute__((visibility("default"))) int mp4tag_is_field_usereditable(mp4tag_handle* h, unsigned int row,
                                                                         unsigned int field) {
    return query<int>(0, [&] { return session(h).row(row).is_user_editable(field) ? 1 : 0; });
}

// The unnamed int is accepted but ignored.
VELACODEC_EXPORT int mp4tag_set_value(mp4tag_handle* h, uint32_t row, const char* name, const char* value, int,
                                      char* error_text) {
    return set_value(h, row, name, value, true, error_text);
}

VELACODEC_EXPORT int mp4tag_set_value_nonusereditable(mp4tag_handle* h, uint32_t row, const char* name,
                                                      const char* value, int, char* error_text) {
    return set_value(h, row, name, value, false, error_text);
}

// Takes a field index, unlike the set exports, which take a name.
VELACODEC_EXPORT int mp4tag_add_value(mp4tag_handle* h, uint32_t row, uint32_t field, const char* value,
                                      char* error_text) {
    return barrier(error_text, [&] { session(h).row(row).add_value(field, boxkit::shared_string(value)); });
}

VELACODEC_EXPORT int mp4tag_remove_meta(mp4tag_handle* h, uint32_t row, uint32_t field, char* error_text) {
    return barrier(error_text, [&] { session(h).row(row).remove_field(field); });
}

VELACODEC_EXPORT int mp4tag_remove_meta_all(mp4tag_handle* h, uint32_t row, char* error_text) {
    return barrier(error_text, [&] { session(h).row(row).clear(); });
}

// Writes the model to the file and flushes it, so a buffered write that fails is reported here.
VELACODEC_EXPORT int mp4tag_commit(mp4tag_handle* h, char* error_text) {
    return barrier(error_text, [&] { session(h).commit(); });
}

// out_size receives the full image size even when less is copied: a 5000-byte image and a
// 1000-byte buffer copy 1000 and report 5000. A null buffer therefore just asks for the size.
VELACODEC_EXPORT int mp4tag_cover_query(mp4tag_handle* h, int type, int id, uint8_t* buffer, uint32_t buffer_length,
                                        uint32_t* out_size, char* error_text) {
    return barrier(error_text, [&] { session(h).cover_query(type, id, buffer, buffer_length, out_size); });
}

// Replaces the covers of the same type in the model. Type 2 and images above 8388608 bytes are
// refused; a null data pointer is allowed with length 0.
VELACODEC_EXPORT int mp4tag_cover_set(mp4tag_handle* h, int type, int id, const uint8_t* data, uint32_t length,
                                      char* error_text) {
    return barrier(error_text, [&] { session(h).cover_set(type, id, data, length); });
}

// values must have room for 100 doubles, since all are zeroed first. Slot 0 gets the entry's time
// as negative seconds, slot 1 stays 0 and the entry's values follow from slot 2.
VELACODEC_EXPORT int mp4tag_indexmap_query(mp4tag_handle* h, uint32_t entry, double* values, char* error_text) {
    return barrier(error_text, [&] { session(h).indexmap_query(entry, values); });
}

// Slot 1 minus slot 0 gives the time, so -2.0 and 0.0 store 20000000 units. Slots from 2 on are
// taken relative to slot 1, up to the first 0.0 or 98 values. An entry equal to the current count
// appends, up to 100 entries.
VELACODEC_EXPORT int mp4tag_indexmap_set(mp4tag_handle* h, uint32_t entry, const double* values,
                                         char* error_text) {
    return barrier(error_text, [&] { session(h).indexmap_set(entry, values); });
}
