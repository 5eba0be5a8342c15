/*
 * Formats status text to a stream unless quiet_flag is set, and passes window titles to the
 * console layer.
 */
#include "status.h"

#include <cstdarg>

#include "os/console.h"

namespace veladec {

int quiet_flag = 0;

int status_printf(std::FILE* stream, const char* format, ...) {
    // While quiet, callers get the flag's nonzero value, not a character count.
    if (quiet_flag) return quiet_flag;
    va_list args;
    va_start(args, format);
    int result = std::vfprintf(stream, format, args);
    va_end(args);
    return result;
}

void set_console_title(const char* title) { os::set_console_title(title); }

}  // namespace veladec
