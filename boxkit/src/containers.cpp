/*
 * Keeps text in counted blocks: new text gets a fresh block, so other holders keep theirs, and the
 * last release frees it.
 */
#include <cstring>

#include "boxkit/containers.h"

namespace boxkit {

void shared_string::release() noexcept {
    if (block_ && --block_->refs == 0) {
        delete[] block_->text;
        delete block_;
    }
    block_ = nullptr;
}

void shared_string::reset() {
    block* fresh = new block{1, nullptr};
    release();
    block_ = fresh;
}

void shared_string::assign_bytes(const char* bytes, uint32_t length) {
    // Widened before adding 1, or length 0xFFFFFFFF would wrap to 0.
    char* text = new char[uint64_t(length) + 1];
    std::memcpy(text, bytes, length);
    text[length] = 0;
    block* fresh;
    try {
        fresh = new block{1, text};
    } catch (...) {
        delete[] text;
        throw;
    }
    // Last, since bytes may point into the old text.
    release();
    block_ = fresh;
}

void shared_string::assign(const char* text) {
    if (!text || !*text) {
        reset();
        return;
    }
    assign_bytes(text, static_cast<uint32_t>(std::strlen(text)));
}

}  // namespace boxkit
