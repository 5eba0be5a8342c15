// Files by UTF-8 name: what the C library does not offer alike on every
// system (wide names, synchronous flushing, replacing a live file).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace os {

// fopen with a UTF-8 name (on Windows the name is opened as UTF-16).
std::FILE* open_file(const std::string& path, const char* mode);
// fopen with a UTF-16 name (elsewhere than on Windows opened as UTF-8).
std::FILE* open_file(const char16_t* path, const char* mode);
// A file made for writing by a name in the system's narrow encoding (as a
// program's arguments come), only when none of that name exists: fopen's
// "wbx". Null when it exists or cannot be made.
std::FILE* create_new_file(const char* path);
// A new file of an unused name beside `path`, opened for reading and writing
// in binary mode, never one that exists; it takes the permissions of `path`
// when that exists. Null when it cannot be made; *temp_path is its name.
std::FILE* create_file_beside(const std::string& path, std::string* temp_path);
// Flushes the stream and waits until its bytes have reached the disk.
bool sync_file(std::FILE* file);
// Cuts (or extends) the file under the stream to `size` bytes.
bool resize_file(std::FILE* file, uint64_t size);
// Bytes in the file under the stream, or -1.
int64_t file_size(std::FILE* file);
// fseek to `offset` bytes from the start, past 2 GiB too (the C library's
// long offset is 32 bits on some systems).
bool seek_file(std::FILE* file, uint64_t offset);
// Puts `from` in the place of `to` in one step, replacing a file that is
// there; a reader sees the old file or the new one, never a mix.
bool replace_file(const std::string& from, const std::string& to);
bool remove_file(const std::string& path);
// True when both names, in the system's narrow encoding (as a program's
// arguments come), reach one existing file, however each gets there (links,
// "..", another spelling of the same folder).
bool same_file(const char* a, const char* b);
// Makes a standard stream carry bytes unchanged (Windows turns "\n" into
// "\r\n" in text mode); nothing to do elsewhere.
void set_binary(std::FILE* stream);

}  // namespace os
