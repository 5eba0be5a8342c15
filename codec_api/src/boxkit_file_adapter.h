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
#pragma once
#include <cstdio>

#include "boxkit/streams.h"

namespace velacodec {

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
