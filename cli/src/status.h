// The program's one route for text: printf-style, silent while quiet.
#pragma once
#include <cstdio>

namespace veladec {

extern int quiet_flag;  // set by -q

__attribute__((format(printf, 2, 3))) int status_printf(std::FILE* stream, const char* format, ...);

// The console window's title (where the program has a window of its own).
void set_console_title(const char* title);

}  // namespace veladec
