// Whether two paths name one file, however each name reaches it (links,
// "..", a different spelling of the same directory).
#pragma once

namespace file_identity {

// True when both paths name existing files and those are the same file.
bool same_file(const char* a, const char* b);

}  // namespace file_identity
