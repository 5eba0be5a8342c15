/*
 * Returns the path unchanged, as fopen on Windows takes it directly.
 */
#include "native_path/native_path.h"

namespace native_path {

std::string FromWindowsPath(const std::string& windowsPath) { return windowsPath; }

}  // namespace native_path
