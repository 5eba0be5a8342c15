/*
 * Turns big-endian box data into values and back. Reading goes through byte_stream: file_stream
 * passes calls on to the file, while atom_stream narrows its parent to one box by counting down
 * the bytes left. The typed readers sit on read_exact, so input that runs short ends in an
 * exception rather than a partial value. walk_children pairs each child header with a bounded
 * stream and hands both to a visitor. Writing gathers content in a box_buffer first, because
 * append_box needs its size before it can put the header in front.
 */
#include <algorithm>
#include <cstring>

#include "boxkit/streams.h"

namespace boxkit {

void throw_out_of_range() { throw exception("array access out of range"); }

uint32_t file_stream::read(void* buffer, uint32_t count) { return file_->read(buffer, count); }
uint64_t file_stream::skip(uint64_t count) { return file_->skip(count); }

void file_stream::read_exact(void* buffer, uint32_t count) {
    if (read(buffer, count) < count) throw exception("attempting to read past end of file");
}

void file_stream::skip_exact(uint64_t count) {
    if (skip(count) < count) throw exception("attempting to skip past end of file");
}

// Clamps the request to the box, so a read at its end returns fewer bytes, or 0, instead of
// running into the next box. Only what the parent delivered is deducted, which keeps remaining_ in
// step with the parent.
uint32_t atom_stream::read(void* buffer, uint32_t count) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, remaining_));
    uint32_t got = parent_->read(buffer, n);
    if (got > n) throw exception("bug: stream read more bytes than asked for");
    remaining_ -= got;
    return got;
}

uint64_t atom_stream::skip(uint64_t count) {
    uint64_t n = std::min(count, remaining_);
    uint64_t got = parent_->skip(n);
    if (got > n) throw exception("bug: stream skipped more bytes than asked for");
    remaining_ -= got;
    return got;
}

// Checks the limit before touching the parent, so a refused request moves neither stream.
void atom_stream::read_exact(void* buffer, uint32_t count) {
    if (count > remaining_) throw exception("attempting to read past end of atom");
    parent_->read_exact(buffer, count);
    remaining_ -= count;
}

void atom_stream::skip_exact(uint64_t count) {
    if (count > remaining_) throw exception("attempting to skip past end of atom");
    parent_->skip_exact(count);
    remaining_ -= count;
}

namespace {
uint32_t load_be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint64_t load_be64(const uint8_t* p) { return (uint64_t(load_be32(p)) << 32) | load_be32(p + 4); }
}  // namespace

uint32_t read_u8(byte_stream& s) {
    uint8_t b[1];
    s.read_exact(b, 1);
    return b[0];
}
uint32_t read_u16(byte_stream& s) {
    uint8_t b[2];
    s.read_exact(b, 2);
    return (uint32_t(b[0]) << 8) | b[1];
}
uint32_t read_u24(byte_stream& s) {
    uint8_t b[3];
    s.read_exact(b, 3);
    return (uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) | b[2];
}
uint32_t read_u32(byte_stream& s) {
    uint8_t b[4];
    s.read_exact(b, 4);
    return load_be32(b);
}
uint64_t read_u64(byte_stream& s) {
    uint8_t b[8];
    s.read_exact(b, 8);
    return load_be64(b);
}

void read_u32_array(byte_stream& s, uint32_t count, uint32_t* out) {
    if (count == 0) return;
    // The largest count whose byte total fits 32 bits: 0x3FFFFFFF * 4 = 0xFFFFFFFC. One more would
    // wrap to 0.
    if (count > 0x3FFFFFFFu) throw exception("attempting to read past end of atom");
    s.read_exact(out, count * 4);
    auto* bytes = reinterpret_cast<uint8_t*>(out);
    // Converts in place: each element is loaded in full from its own four bytes before it is
    // overwritten.
    for (uint32_t i = 0; i < count; ++i) out[i] = load_be32(bytes + 4 * i);
}

void read_u64_array(byte_stream& s, uint32_t count, uint64_t* out) {
    if (count == 0) return;
    if (count > 0x1FFFFFFFu) throw exception("attempting to read past end of atom");
    s.read_exact(out, count * 8);
    auto* bytes = reinterpret_cast<uint8_t*>(out);
    for (uint32_t i = 0; i < count; ++i) out[i] = load_be64(bytes + 8 * i);
}

// Goes through a batch because values double in width: decoded in place from the front, out[0]
// would overwrite the second value's bytes. A count of 600 is read as 256, 256 and 88.
void read_u32_array_as_u64(byte_stream& s, uint32_t count, uint64_t* out) {
    uint8_t batch[1024];
    while (count) {
        uint32_t n = std::min<uint32_t>(count, 256);
        s.read_exact(batch, n * 4);
        for (uint32_t i = 0; i < n; ++i) out[i] = load_be32(batch + 4 * i);
        out += n;
        count -= n;
    }
}

// Seven bits per byte, the high bit meaning that another follows: 0x81 0x05 gives (1 << 7) | 5 =
// 133. Stops after four bytes whatever the last one says, so the result stays below 2^28.
uint32_t read_descriptor_length(byte_stream& s) {
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        uint32_t b = read_u8(s);
        length = (length << 7) | (b & 0x7F);
        if (!(b & 0x80)) break;
    }
    return length;
}

void read_bytes(byte_stream& s, uint64_t length, std::vector<uint8_t>& out) {
    constexpr uint64_t step = 1u << 20;
    out.clear();
    // Grows by at most 1 MiB per read, so a false length in a damaged file fails in read_exact
    // before memory for all of it is claimed.
    while (out.size() < length) {
        size_t at = out.size();
        size_t n = static_cast<size_t>(std::min<uint64_t>(step, length - at));
        out.resize(at + n);
        s.read_exact(out.data() + at, static_cast<uint32_t>(n));
    }
}

void read_string(byte_stream& s, uint32_t length, shared_string& out) {
    if (length == 0) {
        out.reset();
        return;
    }
    std::vector<uint8_t> bytes;
    read_bytes(s, length, bytes);
    out.assign_bytes(reinterpret_cast<const char*>(bytes.data()), length);
}

// False means that no header starts here: under 8 bytes left, or a type byte below 0x20. The bytes
// read stay consumed either way. A size too small for its own header throws instead.
bool read_box_header(byte_stream& s, box_header& h, bool* open_ended) {
    uint8_t b[8];
    if (s.read(b, 8) < 8) return false;
    for (int i = 4; i < 8; ++i)
        if (b[i] < 0x20) return false;
    uint64_t size = load_be32(b);
    h.header_size = 8;
    if (open_ended) *open_ended = size == 0;
    // Size 0 is accepted only from callers that pass open_ended; they get payload_size 0 and must
    // find the real extent themselves. For the others it falls through to the size check and
    // throws.
    if (size == 0 && open_ended) {
        h.payload_size = 0;
        h.type = load_be32(b + 4);
        return true;
    }
    if (size == 1) {
        size = read_u64(s);
        h.header_size = 16;
    }
    if (size < h.header_size) throw exception("invalid box/atom header");
    h.payload_size = size - h.header_size;
    h.type = load_be32(b + 4);
    return true;
}

void read_child_header(byte_stream& s, uint64_t limit, box_header& h) {
    if (!read_box_header(s, h)) throw exception("invalid box/atom header");
    // Testing the payload first keeps the subtraction from wrapping. With a limit of 20, payload
    // 12 and header 8 just fit; payload 13 leaves 7 and throws.
    if (h.payload_size > limit || h.header_size > limit - h.payload_size)
        throw exception("atom size bigger than expected");
}

// Each child takes at least 8 bytes and no more than what is left, so the loop ends exactly at
// payload. One to 7 stray bytes at the end throw.
void walk_children(byte_stream& parent, box_visitor& visitor, uint64_t payload) {
    uint64_t consumed = 0;
    while (consumed < payload) {
        box_header h;
        read_child_header(parent, payload - consumed, h);
        atom_stream child(parent, h.payload_size);
        visitor.visit(child, h.type, h.payload_size);
        // The visitor may leave part of the child unread, but the parent must stand at the next
        // header.
        child.skip_rest();
        consumed += h.header_size + h.payload_size;
    }
}

// Rounds n up to a power of two, such as 5 to 8, so that many small appends reallocate rarely.
// Above 0x80000000 the next power no longer fits 32 bits and the capacity becomes 0xFFFFFFFF.
void box_buffer::grow_to(uint32_t n) {
    uint32_t cap = 0;
    if (n) {
        uint64_t c = 1;
        while (c < n) c <<= 1;
        cap = c > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(c);
    }
    if (cap != capacity_) {
        std::unique_ptr<uint8_t[]> fresh(cap ? new uint8_t[cap] : nullptr);
        if (size_ && cap) std::memcpy(fresh.get(), data_.get(), std::min(size_, cap));
        data_ = std::move(fresh);
        capacity_ = cap;
    }
}

// The source must not lie inside this buffer, since grow_to may free the old block before the
// copy.
void box_buffer::append_bytes(const void* bytes, uint32_t count) {
    if (uint64_t(size_) + count > 0xFFFFFFFFu) throw exception("not enough memory");
    if (count == 0) return;
    grow_to(size_ + count);
    std::memcpy(data_.get() + size_, bytes, count);
    size_ += count;
}

void box_buffer::append_u8(uint32_t v) {
    uint8_t b = static_cast<uint8_t>(v);
    append_bytes(&b, 1);
}
void box_buffer::append_u16(uint32_t v) {
    uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    append_bytes(b, 2);
}
void box_buffer::append_u32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    append_bytes(b, 4);
}
void box_buffer::append_u64(uint64_t v) {
    append_u32(static_cast<uint32_t>(v >> 32));
    append_u32(static_cast<uint32_t>(v));
}

void append_box(const box_buffer& content, box_buffer& dest, fourcc type) {
    if (uint64_t(content.size()) + 8 > 0xFFFFFFFFu) throw exception("not enough memory");
    dest.append_u32(content.size() + 8);
    dest.append_fourcc(type);
    dest.append_bytes(content.data(), content.size());
}

void append_box_from_stream(byte_stream& payload, uint64_t payload_size, fourcc type, box_buffer& dest) {
    // Both limits are tested before the first append, so a refusal leaves dest unchanged.
    if (payload_size >= 0x80000000u) throw exception("not enough memory");
    if (uint64_t(dest.size()) + payload_size + 8 > 0xFFFFFFFFu) throw exception("not enough memory");
    dest.append_u32(static_cast<uint32_t>(payload_size + 8));
    dest.append_fourcc(type);
    uint8_t chunk[16384];
    uint64_t left = payload_size;
    while (left) {
        uint32_t n = payload.read(chunk, static_cast<uint32_t>(std::min<uint64_t>(left, sizeof chunk)));
        if (n == 0) break;  // the caller's skip_rest reports the short box
        dest.append_bytes(chunk, n);
        left -= n;
    }
}

}  // namespace boxkit
