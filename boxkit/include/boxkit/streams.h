// Byte streams over the caller's file callbacks, big-endian readers, box
// headers, the child-box walk and the growable buffer boxes are built in.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "boxkit/containers.h"

namespace boxkit {

// The caller's file. The library never deletes one and never keeps one past
// the call that received it; a callback may throw any std::exception.
class file_callback_read {
public:
    // Up to `count` bytes from the current position; fewer only at the end.
    virtual uint32_t read(void* buffer, uint32_t count) = 0;
    // Moves forward, never past the end; returns the distance moved.
    virtual uint64_t skip(uint64_t count) = 0;
protected:
    ~file_callback_read() = default;
};

class file_callback_readseek : public file_callback_read {
public:
    virtual uint64_t tell() = 0;
    // Absolute position from the start of the file; failure is thrown.
    virtual void seek(uint64_t position) = 0;
protected:
    ~file_callback_readseek() = default;
};

class file_callback_readwrite : public file_callback_readseek {
public:
    // Writes all bytes or throws.
    virtual uint32_t write(const void* buffer, uint32_t count) = 0;
    // Cuts the file at the current position; failure is thrown.
    virtual void truncate() = 0;
protected:
    ~file_callback_readwrite() = default;
};

// Four raw bytes of a box type or item code, first byte most significant.
using fourcc = uint32_t;
constexpr fourcc make_fourcc(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

class byte_stream {
public:
    virtual uint32_t read(void* buffer, uint32_t count) = 0;
    virtual uint64_t skip(uint64_t count) = 0;
    virtual void read_exact(void* buffer, uint32_t count) = 0;
    virtual void skip_exact(uint64_t count) = 0;
protected:
    ~byte_stream() = default;
};

class file_stream final : public byte_stream {
public:
    explicit file_stream(file_callback_read& file) : file_(&file) {}
    uint32_t read(void* buffer, uint32_t count) override;
    uint64_t skip(uint64_t count) override;
    void read_exact(void* buffer, uint32_t count) override;
    void skip_exact(uint64_t count) override;
private:
    file_callback_read* file_;
};

// The payload of one box: reads are clamped to what the box has left.
class atom_stream final : public byte_stream {
public:
    atom_stream(byte_stream& parent, uint64_t payload) : parent_(&parent), remaining_(payload) {}
    uint32_t read(void* buffer, uint32_t count) override;
    uint64_t skip(uint64_t count) override;
    void read_exact(void* buffer, uint32_t count) override;
    void skip_exact(uint64_t count) override;
    void skip_rest() { if (remaining_) skip_exact(remaining_); }
    uint64_t remaining() const noexcept { return remaining_; }
private:
    byte_stream* parent_;
    uint64_t remaining_;
};

uint32_t read_u8(byte_stream& s);
uint32_t read_u16(byte_stream& s);
uint32_t read_u24(byte_stream& s);
uint32_t read_u32(byte_stream& s);
uint64_t read_u64(byte_stream& s);
void read_u32_array(byte_stream& s, uint32_t count, uint32_t* out);
void read_u64_array(byte_stream& s, uint32_t count, uint64_t* out);
// 32-bit values widened to 64 bits, read in batches of 256.
void read_u32_array_as_u64(byte_stream& s, uint32_t count, uint64_t* out);
// MPEG-4 descriptor size: up to four bytes of seven bits each.
uint32_t read_descriptor_length(byte_stream& s);
void read_string(byte_stream& s, uint32_t length, shared_string& out);
// `length` bytes into `out`, grown as the bytes arrive so a size that the
// file cannot back never allocates more than the data that is there.
void read_bytes(byte_stream& s, uint64_t length, std::vector<uint8_t>& out);

struct box_header {
    uint32_t header_size = 0;   // 8, or 16 with a 64-bit size
    uint64_t payload_size = 0;
    fourcc type = 0;
};

// False when no box starts here (fewer than 8 bytes, or a control byte in the type).
// A size field of 0 (a box that runs to the end of the file) is refused
// unless `open_ended` is given: then it is set and the payload size is 0.
bool read_box_header(byte_stream& s, box_header& h, bool* open_ended = nullptr);
void read_child_header(byte_stream& s, uint64_t limit, box_header& h);

class box_visitor {
public:
    virtual void visit(atom_stream& child, fourcc type, uint64_t payload_size) = 0;
protected:
    ~box_visitor() = default;
};
void walk_children(byte_stream& parent, box_visitor& visitor, uint64_t payload);

template <class F>
void walk_children(byte_stream& parent, uint64_t payload, F&& f) {
    struct lambda_visitor final : box_visitor {
        F& f;
        explicit lambda_visitor(F& fn) : f(fn) {}
        void visit(atom_stream& child, fourcc type, uint64_t size) override { f(child, type, size); }
    } v(f);
    walk_children(parent, v, payload);
}

// Bytes assembled before they are written. The capacity is always the
// smallest power of two that holds the size (4294967295 past 2^31).
class box_buffer {
public:
    box_buffer() = default;
    box_buffer(const box_buffer&) = delete;
    box_buffer& operator=(const box_buffer&) = delete;
    const uint8_t* data() const noexcept { return data_.get(); }
    uint32_t size() const noexcept { return size_; }
    uint32_t capacity() const noexcept { return capacity_; }

    void append_bytes(const void* bytes, uint32_t count);
    void append_u8(uint32_t v);
    void append_u16(uint32_t v);
    void append_u32(uint32_t v);
    void append_u64(uint64_t v);
    void append_fourcc(fourcc t) { append_u32(t); }
private:
    void grow_to(uint32_t n);
    std::unique_ptr<uint8_t[]> data_;
    uint32_t capacity_ = 0;
    uint32_t size_ = 0;
};

// Appends to `dest` a box of `type` whose payload is all of `content`.
void append_box(const box_buffer& content, box_buffer& dest, fourcc type);
// Copies a box that is being read into `dest` unchanged.
void append_box_from_stream(byte_stream& payload, uint64_t payload_size, fourcc type, box_buffer& dest);

}  // namespace boxkit
