// The console window and the system's millisecond clock.
#pragma once
#include <cstdint>

namespace os {

// Sets the title of the console window the program runs in (nothing where
// there is none).
void set_console_title(const char* title);
// Milliseconds since an arbitrary start, wrapping at 2^32.
uint32_t tick_count();

}  // namespace os
