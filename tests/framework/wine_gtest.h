// GoogleTest for programs built with the winelib tools: the test library is
// an ordinary Linux build, so its header must not take the Windows branches
// that the winelib compiler's definitions would select.
#pragma once
#if VELA_PE_HOST
// A Windows program takes the Windows branches, as the test library does.
#include <gtest/gtest.h>
#else
#pragma push_macro("_WIN32")
#pragma push_macro("WIN32")
#pragma push_macro("_WIN64")
#undef _WIN32
#undef WIN32
#undef _WIN64
#include <gtest/gtest.h>
#pragma pop_macro("_WIN64")
#pragma pop_macro("WIN32")
#pragma pop_macro("_WIN32")
#endif
