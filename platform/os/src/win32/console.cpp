/*
 * Sets the console title, null counting as empty, and reads GetTickCount.
 */
#include <windows.h>

#include "os/console.h"

namespace os {

void set_console_title(const char* title) { SetConsoleTitleA(title ? title : ""); }

uint32_t tick_count() { return GetTickCount(); }

}  // namespace os
