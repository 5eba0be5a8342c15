/*
 * Implements the file functions on POSIX calls, with names passed on as plain bytes. A live file
 * is replaced by writing to the stream from create_file_beside, then sync_file, then replace_file.
 * Failure is reported as null, false or -1.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "os/files.h"
#include "os/text.h"

namespace os {

std::FILE* open_file(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::FILE* open_file(const char16_t* path, const char* mode) { return std::fopen(utf16_to_utf8(path).c_str(), mode); }

std::FILE* create_new_file(const char* path) { return std::fopen(path, "wbx"); }

std::FILE* create_file_beside(const std::string& path, std::string* temp_path) {
    // mkstemp overwrites the six X's in place, so name then holds the real file name. Staying in
    // the folder of path keeps a later rename within one file system.
    std::string name = path + ".XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) return nullptr;
    // The new file keeps the permissions of the one it replaces (a new one is readable by all).
    struct stat st {};
    fchmod(fd, ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0644);
    std::FILE* f = fdopen(fd, "w+b");
    if (!f) {
        // Until fdopen succeeds no stream owns the descriptor, so it is closed here.
        close(fd);
        std::remove(name.c_str());
        return nullptr;
    }
    if (temp_path) *temp_path = name;
    return f;
}

bool sync_file(std::FILE* file) { return std::fflush(file) == 0 && fsync(fileno(file)) == 0; }

bool resize_file(std::FILE* file, uint64_t size) {
    // Flushing first keeps buffered bytes from landing after the cut.
    return std::fflush(file) == 0 && ftruncate(fileno(file), static_cast<off_t>(size)) == 0;
}

int64_t file_size(std::FILE* file) {
    struct stat st {};
    // Bytes still in the stream's buffer are not counted.
    if (fstat(fileno(file), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool seek_file(std::FILE* file, uint64_t offset) {
    // A larger offset would turn negative in the signed off_t.
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool replace_file(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

bool remove_file(const std::string& path) { return std::remove(path.c_str()) == 0; }

void set_binary(std::FILE*) {}

bool same_file(const char* a, const char* b) {
    struct stat sa, sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
    // Inode numbers are unique only within one device.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace os
