/*
 * Writes and reads big-endian integers, with wider ones built from narrower ones so that the byte
 * order is settled in one place. Writers append to the buffer, while set32 and set64 overwrite
 * bytes already there. Reads advance one position and check the bounds through need.
 */
#include "byte_io.h"

#include <cstring>

namespace mp4file {

std::string fourcc_text(uint32_t type) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[i] = char(type >> (24 - 8 * i));
    return s;
}

// Reading stops at the terminator: "ab" gives 0x61622020.
uint32_t fourcc_of(const char* text) {
    uint32_t v = 0;
    bool ended = false;
    for (int i = 0; i < 4; ++i) {
        uint8_t c = ' ';
        if (!ended && text[i]) c = uint8_t(text[i]);
        else ended = true;
        v = v << 8 | c;
    }
    return v;
}

void put8(bytes& b, uint32_t v) { b.push_back(uint8_t(v)); }
void put16(bytes& b, uint32_t v) { put8(b, v >> 8); put8(b, v); }
void put24(bytes& b, uint32_t v) { put8(b, v >> 16); put16(b, v); }
void put32(bytes& b, uint32_t v) { put16(b, v >> 16); put16(b, v); }
void put64(bytes& b, uint64_t v) { put32(b, uint32_t(v >> 32)); put32(b, uint32_t(v)); }
// The source must not lie inside b, because the insert may move its storage.
void put_bytes(bytes& b, const void* p, size_t n) {
    if (n == 0) return;
    auto* c = static_cast<const uint8_t*>(p);
    b.insert(b.end(), c, c + n);
}
void set32(bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (24 - 8 * i));
}
void set64(bytes& b, size_t at, uint64_t v) {
    set32(b, at, uint32_t(v >> 32));
    set32(b, at + 4, uint32_t(v));
}

uint32_t reader::u8() { need(1); return p_[pos_++]; }
uint32_t reader::u16() { need(2); uint32_t v = uint32_t(p_[pos_]) << 8 | p_[pos_ + 1]; pos_ += 2; return v; }
// The high part is read in its own statement because the operands of | have no fixed order.
uint32_t reader::u24() { uint32_t hi = u8(); return hi << 16 | u16(); }
uint32_t reader::u32() { uint32_t hi = u16(); return hi << 16 | u16(); }
uint64_t reader::u64() { uint64_t hi = u32(); return hi << 32 | u32(); }
void reader::skip(size_t n) { need(n); pos_ += n; }
bytes reader::take(size_t n) {
    need(n);
    bytes out(p_ + pos_, p_ + pos_ + n);
    pos_ += n;
    return out;
}
// The sub-reader shares the bytes without copying, so they must outlive it.
reader reader::sub(size_t n) {
    need(n);
    reader r(p_ + pos_, n);
    pos_ += n;
    return r;
}

}  // namespace mp4file
