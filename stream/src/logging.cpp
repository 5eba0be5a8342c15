/*
 * Both writers flush standard output, then hand their variable arguments to vfprintf on standard
 * error; logError frames the text with separate prefix and line-end writes.
 */
#include "logging.h"

#include <cstdarg>
#include <cstdio>

void logInfo(const char* format, ...) {
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

void logError(int32_t status, const char* format, ...) {
    std::fflush(stdout);
    std::fprintf(stderr, "ERROR[%d]: ", static_cast<int>(status));
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}
