/*
 * Installs the C library's default environment, which also clears raised exception flags.
 */
#include <cfenv>

#include "os/float_mode.h"

namespace os {

void set_default_float_mode() { std::fesetenv(FE_DFL_ENV); }

}  // namespace os
