#include "fp_mode.h"

#include <cfenv>

void setEngineFloatingPointMode() { std::fesetenv(FE_DFL_ENV); }
