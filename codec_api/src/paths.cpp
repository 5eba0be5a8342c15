/*
 * Passes path conversion and file opening straight to the os helpers, adding no checks.
 */
#include "export_common.h"
#include "os/files.h"
#include "os/text.h"

namespace velacodec {

std::u16string ansi_path_to_wide(const char* path) { return os::narrow_to_utf16(path); }

std::FILE* open_wide_path(const char16_t* path, const char* mode) { return os::open_file(path, mode); }

}  // namespace velacodec
