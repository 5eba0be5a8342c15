// What every export family shares: the visibility macro, the error-text
// buffer, the exception barrier and the common base of all session objects.
#pragma once
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#define VELACODEC_EXPORT extern "C" __attribute__((visibility("default")))

namespace velacodec {

// Every session object the library hands out derives from this, so one close
// function can delete any of them through the virtual destructor.
class codec_session {
public:
    virtual ~codec_session() = default;
};

// Copies at most 63 bytes of `text` into the caller's 64-byte buffer, padding
// with zero bytes; a null text gives an empty string.
inline void copy_error_text(const char* text, char* buffer) {
    if (!buffer) return;
    std::memset(buffer, 0, 64);
    if (text) std::strncpy(buffer, text, 63);
}

enum class on_success { clear_text, keep_text };

// Runs `work` inside the export barrier: any std::exception becomes
// `failure_code` with its text in the buffer; otherwise the result of `work`
// is returned and, with clear_text, the buffer is emptied first.
template <class Work>
int export_barrier(char* error_text, int failure_code, on_success mode, Work&& work) {
    try {
        if (mode == on_success::clear_text) copy_error_text("", error_text);
        return work();
    } catch (const std::exception& e) {
        copy_error_text(e.what(), error_text);
        return failure_code;
    }
}

// Creates a session: the out-argument is written only after the open succeeded;
// a failed open deletes the half-built object and rethrows.
template <class Session, class Handle, class Open>
void create_session(Handle** out, Open&& open) {
    Session* s = new Session();
    try {
        open(*s);
    } catch (...) {
        delete s;
        throw;
    }
    *out = reinterpret_cast<Handle*>(static_cast<codec_session*>(s));
}

// The handle that a close export receives, back as the common base.
template <class Handle>
codec_session* session_of(Handle* h) {
    return reinterpret_cast<codec_session*>(h);
}

// Paths. The _w exports take UTF-16 paths, which all file work inside the
// library uses; the _a exports take the system's narrow encoding (the ANSI
// code page on Windows, UTF-8 elsewhere) and convert. Invalid sequences
// become U+FFFD rather than failing.
std::u16string ansi_path_to_wide(const char* path);
// fopen of a UTF-16 path.
std::FILE* open_wide_path(const char16_t* path, const char* mode);

}  // namespace velacodec
