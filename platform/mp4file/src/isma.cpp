#include "file_model.h"

bool MP4MakeIsmaCompliant(const char*, uint32_t, bool) { return false; }
