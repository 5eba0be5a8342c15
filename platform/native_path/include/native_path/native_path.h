// The path by which the plug-in's portable code (the C library's fopen)
// opens a file the host names by its Windows path: the same path on Windows,
// the Unix path of it under Wine's winelib.
#pragma once
#include <string>

namespace native_path {

// Empty when the path cannot be mapped.
std::string FromWindowsPath(const std::string& windowsPath);

}  // namespace native_path
