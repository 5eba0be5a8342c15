// The library's two log writers. Both flush standard output first so that the
// lines keep their place among a host's own output.
#pragma once
#include <cstdint>

// printf-style to standard error; adds no line end.
void logInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes "ERROR[status]: ", the text and a line end to standard error. Unlike a
// fatal exit this returns: the caller fails its open instead of ending the host.
void logError(int32_t status, const char* format, ...) __attribute__((format(printf, 2, 3)));
