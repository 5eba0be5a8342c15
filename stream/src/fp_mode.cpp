/*
 * Passes the engine's floating-point set-up on to the platform layer.
 */
#include "fp_mode.h"

#include "os/float_mode.h"

void setEngineFloatingPointMode() { os::set_default_float_mode(); }
