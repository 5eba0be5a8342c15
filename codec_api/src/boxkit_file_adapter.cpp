/*
 * Carries out the box library's reads, writes and moves on the owner's open file, all sharing its
 * one position. A short read shows only in the returned count, while failed seeks, writes and
 * truncations throw.
 */
#include "boxkit_file_adapter.h"

#include "os/files.h"

namespace velacodec {

uint32_t boxkit_callback_impl::read(void* buffer, uint32_t count) {
    return static_cast<uint32_t>(std::fread(buffer, 1, count, *file_));
}

uint64_t boxkit_callback_impl::skip(uint64_t count) {
    off_t p = ftello(*file_);
    const int64_t size = os::file_size(*file_);
    if (p < 0 || size < 0) throw boxkit::exception("seek error");
    uint64_t length = static_cast<uint64_t>(size);
    uint64_t at = static_cast<uint64_t>(p);
    // A position past the end is pulled back to it. At 90 of 100 bytes, a skip of 25 moves and
    // returns 10.
    if (at > length) at = length;
    if (count > length - at) count = length - at;
    if (fseeko(*file_, static_cast<off_t>(at + count), SEEK_SET) != 0) throw boxkit::exception("seek error");
    return count;
}

uint64_t boxkit_callback_impl::tell() {
    off_t p = ftello(*file_);
    return p < 0 ? 0 : static_cast<uint64_t>(p);
}

void boxkit_callback_impl::seek(uint64_t position) {
    // Larger values would not fit a signed 64-bit offset.
    if (position > uint64_t(INT64_MAX) || fseeko(*file_, static_cast<off_t>(position), SEEK_SET) != 0)
        throw boxkit::exception("seek error");
}

uint32_t boxkit_callback_impl::write(const void* buffer, uint32_t count) {
    if (std::fwrite(buffer, 1, count, *file_) != count) throw boxkit::exception("write error");
    return count;
}

void boxkit_callback_impl::truncate() {
    // Buffered bytes must reach the file before its size is cut.
    if (std::fflush(*file_) != 0) throw boxkit::exception("write error");
    off_t p = ftello(*file_);
    if (p < 0 || !os::resize_file(*file_, static_cast<uint64_t>(p))) throw boxkit::exception("truncation error");
}

}  // namespace velacodec
