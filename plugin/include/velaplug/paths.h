// Which output texts name a local file: a drive path ("C:\x\a.mp4",
// "C:/x/a.mp4") or a file URL of one ("file:///C:/x/a.mp4"). Web and other
// URLs, relative names and network shares are not local files.
#pragma once
#include <string>

namespace velaplug {

// On success *path is the platform path (backslashes, URL escapes decoded).
bool ParseLocalFilePath(const char* text, std::string* path);

}  // namespace velaplug
