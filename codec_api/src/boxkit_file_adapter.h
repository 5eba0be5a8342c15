// boxkit_callback_impl: the box library's file callbacks over a C run-time
// file. It keeps a pointer to its owner's FILE* variable (the owner opens
// and closes the file), so one adapter can be made on the stack for each
// parse or commit:
//
//     FILE* file = std::fopen(path, "rb");
//     boxkit_callback_impl callbacks(&file);
//     boxkit::parse(boxkit::parse_all, model, callbacks);
//
// read/skip/tell/seek/write/truncate follow boxkit::file_callback_readwrite;
// failures throw boxkit::exception "seek error", "write error" or
// "truncation error".
//
// A commit relies on each of its writes landing whole or not at all when
// the process dies: one write turns the old movie box into free space and
// brings the new one in. A buffered C file would pass a long write to the
// system in pieces, so a file that a commit writes is opened with
// open_for_update, which leaves the C library no buffer to split it with.
#pragma once
#include <cstdio>

#include "boxkit/streams.h"

namespace velacodec {

// The file at `path` opened for reading and writing, unbuffered, so
// that each write of the adapter is one write of the system's; null when it
// cannot be opened.
std::FILE* open_for_update(const char16_t* path);

class boxkit_callback_impl final : public boxkit::file_callback_readwrite {
public:
    explicit boxkit_callback_impl(std::FILE** file) : file_(file) {}
    uint32_t read(void* buffer, uint32_t count) override;
    // Stops at the end of the file and returns the distance moved.
    uint64_t skip(uint64_t count) override;
    uint64_t tell() override;
    void seek(uint64_t position) override;
    uint32_t write(const void* buffer, uint32_t count) override;
    // Cuts the file at the current position.
    void truncate() override;

private:
    std::FILE** file_;
};

}  // namespace velacodec
