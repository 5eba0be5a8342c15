/*
 * Compares device and inode numbers, which stat reads after following links; a path that cannot be
 * read matches nothing.
 */
#include "file_identity/file_identity.h"

#include <sys/stat.h>

namespace file_identity {

bool same_file(const char* a, const char* b) {
    struct stat sa, sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace file_identity
