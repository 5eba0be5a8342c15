// The calling thread's floating-point mode as a whole.
#pragma once

namespace os {

// Round to nearest, every exception masked and its flag cleared, in every
// floating-point unit the program may use; x87 arithmetic (where there is
// any) with a 53-bit significand on Windows, the system's default, and the C
// library's default precision elsewhere.
void set_default_float_mode();

}  // namespace os
