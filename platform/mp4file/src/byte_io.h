// Big-endian byte writing into a growing buffer and bounded reading out of one.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace mp4file {

using bytes = std::vector<uint8_t>;

// Every failure inside the layer; the public calls turn it into their failure result.
struct mp4_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr uint32_t fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}
std::string fourcc_text(uint32_t type);
uint32_t fourcc_of(const char* text);  // first four bytes, space-padded

void put8(bytes& b, uint32_t v);
void put16(bytes& b, uint32_t v);
void put24(bytes& b, uint32_t v);
void put32(bytes& b, uint32_t v);
void put64(bytes& b, uint64_t v);
void put_bytes(bytes& b, const void* p, size_t n);
void set32(bytes& b, size_t at, uint32_t v);
void set64(bytes& b, size_t at, uint64_t v);

// A view of [p, p + n); every read past the end throws instead of reading on.
class reader {
public:
    reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    explicit reader(const bytes& b) : p_(b.data()), n_(b.size()) {}
    size_t left() const { return n_ - pos_; }
    size_t pos() const { return pos_; }
    const uint8_t* here() const { return p_ + pos_; }
    uint32_t u8();
    uint32_t u16();
    uint32_t u24();
    uint32_t u32();
    uint64_t u64();
    void skip(size_t n);
    bytes take(size_t n);
    reader sub(size_t n);  // the next n bytes as their own reader, skipped here
    void need(size_t n) const {
        if (n > left()) throw mp4_error("box truncated");
    }

private:
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
};

}  // namespace mp4file
