#include <ctime>

#include "os/console.h"

namespace os {

// A terminal has no window title of its own that the program owns.
void set_console_title(const char*) {}

uint32_t tick_count() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint32_t>(static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u);
}

}  // namespace os
