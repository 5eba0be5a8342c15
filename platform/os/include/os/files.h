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
// Puts `from` in the place of `to` in one step, replacing a file that is
// there; a reader sees the old file or the new one, never a mix.
bool replace_file(const std::string& from, const std::string& to);
bool remove_file(const std::string& path);
// Makes a standard stream carry bytes unchanged (Windows turns "\n" into
// "\r\n" in text mode); nothing to do elsewhere.
void set_binary(std::FILE* stream);

}  // namespace os
