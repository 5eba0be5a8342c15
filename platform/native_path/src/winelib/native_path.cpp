#include "native_path/native_path.h"

#include <windows.h>

#include <vector>

namespace native_path {

std::string FromWindowsPath(const std::string& windowsPath) {
    int n = MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, nullptr, 0);
    if (n <= 0) return {};
    // Not std::wstring: the platform's WCHAR is narrower than the library's wchar_t.
    std::vector<WCHAR> wide(static_cast<size_t>(n));
    MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, wide.data(), n);
    char* unix = wine_get_unix_file_name(wide.data());
    if (!unix) {
        // A file (or folders) that do not exist yet: the folder that does, then the rest.
        size_t slash = windowsPath.find_last_of('\\');
        if (slash == std::string::npos || slash < 3 || slash + 1 == windowsPath.size()) return {};
        std::string folder = FromWindowsPath(windowsPath.substr(0, slash));
        return folder.empty() ? folder : folder + "/" + windowsPath.substr(slash + 1);
    }
    std::string path = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return path;
}

}  // namespace native_path
