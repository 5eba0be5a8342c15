#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>

#include "os/files.h"
#include "os/text.h"

namespace os {

namespace {

std::wstring wide(const std::string& utf8) {
    const std::u16string w = utf8_to_utf16(utf8);
    return std::wstring(w.begin(), w.end());
}

// The reinterpret_cast in open_file relies on this.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 names are the system's wide names");

}  // namespace

std::FILE* open_file(const char16_t* path, const char* mode) {
    std::wstring m;
    // Widening character by character suffices because mode strings are ASCII.
    for (const char* p = mode; *p; ++p) m.push_back(static_cast<wchar_t>(*p));
    return _wfopen(reinterpret_cast<const wchar_t*>(path), m.c_str());
}

std::FILE* open_file(const std::string& path, const char* mode) {
    return open_file(utf8_to_utf16(path).c_str(), mode);
}

// The C run time's fopen knows no "x": CREATE_NEW does the same.
std::FILE* create_new_file(const char* path) {
    HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        DeleteFileA(path);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "wb");
    if (!f) {
        _close(fd);
        DeleteFileA(path);
    }
    return f;
}

// CREATE_NEW refuses a name that exists, so two writers never share one.
// A new file inherits the folder's permissions, as files made there do.
std::FILE* create_file_beside(const std::string& path, std::string* temp_path) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        // Process id, then 16 bits of counter plus clock: id 0x1234 and sum 7 give
        // ".000012340007". The counter sets calls within one process apart.
        std::snprintf(suffix, sizeof suffix, ".%08lx%04x", static_cast<unsigned long>(GetCurrentProcessId()),
                      static_cast<unsigned>((counter++ + GetTickCount()) & 0xFFFFu));
        const std::string name = path + suffix;
        HANDLE h = CreateFileW(wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            // Only a name already taken is worth another try; other errors, such as a missing
            // folder, would just repeat.
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return nullptr;
        }
        // On success the descriptor owns the handle, and after _fdopen the stream owns the
        // descriptor. Each failure path therefore closes only the outermost owner, and does so
        // before deleting, because the file was opened without sharing.
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
        if (fd < 0) {
            CloseHandle(h);
            DeleteFileW(wide(name).c_str());
            return nullptr;
        }
        std::FILE* f = _fdopen(fd, "w+b");
        if (!f) {
            _close(fd);
            DeleteFileW(wide(name).c_str());
            return nullptr;
        }
        if (temp_path) *temp_path = name;
        return f;
    }
    return nullptr;
}

bool sync_file(std::FILE* file) {
    if (std::fflush(file) != 0) return false;
    // The handle still belongs to the stream and must not be closed here.
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return h != INVALID_HANDLE_VALUE && FlushFileBuffers(h) != 0;
}

bool resize_file(std::FILE* file, uint64_t size) {
    return std::fflush(file) == 0 && _chsize_s(_fileno(file), static_cast<__int64>(size)) == 0;
}

int64_t file_size(std::FILE* file) {
    // Asks the system without flushing, so bytes still in the stream's buffer are not counted.
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    LARGE_INTEGER n;
    if (h == INVALID_HANDLE_VALUE || !GetFileSizeEx(h, &n)) return -1;
    return static_cast<int64_t>(n.QuadPart);
}

bool seek_file(std::FILE* file, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

// Replacing in one step, written through to the disk before it returns: the
// file at `to` is the old one or the new one after a crash.
bool replace_file(const std::string& from, const std::string& to) {
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool remove_file(const std::string& path) { return DeleteFileW(wide(path).c_str()) != 0; }

void set_binary(std::FILE* stream) {
    // Text already buffered goes out under the old mode before the switch.
    std::fflush(stream);
    _setmode(_fileno(stream), _O_BINARY);
}

namespace {

// Opened for no access at all, so a file that another program holds open
// (or that denies reading) can still be identified.
bool identify(const char* path, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok;
}

}  // namespace

bool same_file(const char* a, const char* b) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!identify(a, ia) || !identify(b, ib)) return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

}  // namespace os
