// In-memory files and a small box builder for the box library's tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "boxkit/boxkit.h"

namespace boxkit_test {

using bytes = std::vector<uint8_t>;

class memory_file final : public boxkit::file_callback_readwrite {
public:
    explicit memory_file(bytes content = {}) : data(std::move(content)) {}
    uint32_t read(void* buffer, uint32_t count) override {
        size_t n = pos < data.size() ? std::min<size_t>(count, data.size() - pos) : 0;
        if (n) std::memcpy(buffer, data.data() + pos, n);
        pos += n;
        return static_cast<uint32_t>(n);
    }
    uint64_t skip(uint64_t count) override {
        uint64_t n = pos < data.size() ? std::min<uint64_t>(count, data.size() - pos) : 0;
        pos += n;
        return n;
    }
    uint64_t tell() override { return pos; }
    void seek(uint64_t p) override { pos = p; }
    uint32_t write(const void* buffer, uint32_t count) override {
        int index = writes++;
        if ((fail_writes_after >= 0 && index >= fail_writes_after) || index == fail_write)
            throw boxkit::exception("write error");
        // A size limit lets the part below it land, as a full disk does.
        uint64_t room = pos < size_limit ? size_limit - pos : 0;
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, room));
        if (data.size() < pos + n) data.resize(pos + n);
        std::memcpy(data.data() + pos, buffer, n);
        pos += n;
        peak = std::max<uint64_t>(peak, data.size());
        if (n < count) throw boxkit::exception("write error");
        return count;
    }
    void truncate() override {
        if (pos > size_limit) throw boxkit::exception("truncation error");
        data.resize(pos);
    }

    bytes data;
    uint64_t pos = 0;
    int fail_writes_after = -1;  // number of writes that succeed, -1: all
    int fail_write = -1;         // the one write that fails, -1: none
    uint64_t size_limit = ~uint64_t(0);
    uint64_t peak = 0;  // the largest size the file reached
    int writes = 0;
};

inline void put_u8(bytes& b, uint32_t v) { b.push_back(uint8_t(v)); }
inline void put_u16(bytes& b, uint32_t v) { put_u8(b, v >> 8); put_u8(b, v); }
inline void put_u32(bytes& b, uint32_t v) { put_u16(b, v >> 16); put_u16(b, v); }
inline void put_u64(bytes& b, uint64_t v) { put_u32(b, uint32_t(v >> 32)); put_u32(b, uint32_t(v)); }
inline void put_text(bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
inline void put(bytes& b, const bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// A box of `type` (four bytes, e.g. "\xA9nam") around the concatenated parts.
inline bytes box(const std::string& type, std::initializer_list<bytes> parts = {}) {
    bytes payload;
    for (const bytes& p : parts) put(payload, p);
    bytes out;
    put_u32(out, uint32_t(payload.size() + 8));
    put_text(out, type.substr(0, 4));
    put(out, payload);
    return out;
}
inline bytes u32s(std::initializer_list<uint32_t> values) {
    bytes b;
    for (uint32_t v : values) put_u32(b, v);
    return b;
}
inline bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

inline bytes mvhd(uint32_t time_scale, uint32_t duration) {
    bytes b = u32s({0, 0, 0, time_scale, duration, 0x00010000});
    put_u16(b, 0x0100);
    b.resize(b.size() + 10 + 36 + 24);
    put_u32(b, 2);
    return box("mvhd", {b});
}
inline bytes mdhd(uint32_t time_scale, uint32_t duration) {
    bytes b = u32s({0, 0, 0, time_scale, duration});
    put_u16(b, 0x55C4);
    put_u16(b, 0);
    return box("mdhd", {b});
}
// An AAC sample entry with an esds carrying `asc`.
inline bytes mp4a_entry(uint32_t channels, uint32_t rate, const bytes& asc) {
    bytes e(6, 0);
    put_u16(e, 1);
    put(e, u32s({0, 0}));
    put_u16(e, channels);
    put_u16(e, 16);
    put_u16(e, 0);
    put_u16(e, 0);
    put_u16(e, rate);
    put_u16(e, 0);
    bytes esds = u32s({0});
    bytes dsi = {0x05, uint8_t(asc.size())};
    put(dsi, asc);
    bytes dcd = {0x40, 0x15, 0, 0, 0};
    put(dcd, u32s({128000, 96000}));
    put(dcd, dsi);
    bytes es = {0x00, 0x01, 0x00, 0x04, uint8_t(dcd.size())};
    put(es, dcd);
    put(es, {0x06, 0x01, 0x02});
    put(esds, {0x03, uint8_t(es.size())});
    put(esds, es);
    put(e, box("esds", {esds}));
    return box("mp4a", {e});
}
inline bytes stsd(std::initializer_list<bytes> entries) {
    bytes b = u32s({0, uint32_t(entries.size())});
    for (const bytes& e : entries) put(b, e);
    return box("stsd", {b});
}
inline bytes table(const std::string& type, std::initializer_list<uint32_t> words) {
    return box(type, {u32s({0}), u32s(words)});
}

// A one-track AAC file: ftyp, optional mdat first, moov (stts of `samples`
// x 1024, constant size 100, one chunk) and udta children.
struct aac_file_options {
    uint32_t samples = 10;
    uint32_t time_scale = 44100;
    bool mdat_first = false;
    bytes udta_children;
    bytes extra_stbl;
    uint32_t free_before_moov = 0;  // size of a "free" box right before the movie box, 0: none
    uint32_t free_after_moov = 0;   // and right after it
    bytes tail;                     // top-level boxes after the media data
};
inline bytes aac_file(const aac_file_options& o = {}) {
    bytes mdat = box("mdat", {bytes(size_t(o.samples) * 100, 0x5A)});
    bytes ftyp = box("ftyp", {text("M4A "), u32s({0}), text("M4A mp42isom")});
    uint32_t offset = uint32_t(ftyp.size() + 8);
    bytes stbl_payload;
    put(stbl_payload, stsd({mp4a_entry(2, 44100, {0x12, 0x10})}));
    put(stbl_payload, table("stts", {1, o.samples, 1024}));
    put(stbl_payload, table("stsz", {100, o.samples}));
    put(stbl_payload, table("stsc", {1, 1, o.samples, 1}));
    put(stbl_payload, o.extra_stbl);
    bytes udta = o.udta_children.empty() ? bytes{} : box("udta", {o.udta_children});
    auto moov_with = [&](uint32_t chunk_offset) {
        bytes stco = table("stco", {1, chunk_offset});
        bytes stbl = stbl_payload;
        put(stbl, stco);
        return box("moov", {mvhd(1000, o.samples * 1024 * 1000 / 44100 + 1),
                            box("trak", {box("mdia", {mdhd(o.time_scale, o.samples * 1024),
                                                       box("hdlr", {u32s({0, 0}), text("soun"), u32s({0, 0, 0}), bytes(1, 0)}),
                                                       box("minf", {box("stbl", {stbl})})})}),
                            udta});
    };
    auto free_box = [](uint32_t size) { return size ? box("free", {bytes(size - 8, 0)}) : bytes{}; };
    bytes out = ftyp;
    if (o.mdat_first) {
        put(out, mdat);
        put(out, free_box(o.free_before_moov));
        put(out, moov_with(offset));
        put(out, free_box(o.free_after_moov));
    } else {
        put(out, free_box(o.free_before_moov));
        bytes probe = moov_with(0);
        put(out, moov_with(uint32_t(out.size() + probe.size() + o.free_after_moov + 8)));
        put(out, free_box(o.free_after_moov));
        put(out, mdat);
    }
    put(out, o.tail);
    return out;
}

// The top-level boxes of a file, in order.
struct top_box { std::string type; uint64_t offset; uint64_t size; };

inline std::vector<top_box> top_level(const bytes& data) {
    std::vector<top_box> out;
    uint64_t at = 0;
    while (at + 8 <= data.size()) {
        uint64_t size = (uint64_t(data[at]) << 24) | (data[at + 1] << 16) | (data[at + 2] << 8) | data[at + 3];
        std::string type(data.begin() + at + 4, data.begin() + at + 8);
        if (size == 1) {
            size = 0;
            for (int i = 0; i < 8; ++i) size = (size << 8) | data[at + 8 + i];
        }
        out.push_back({type, at, size});
        if (size < 8) break;
        at += size;
    }
    return out;
}

// The system interpreter carries mutagen.
inline const char* python() { return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }
// A movie box whose one track has no sample description and no chunk table,
// only a time-to-sample table of 2^32 - 1 samples of a constant 100 bytes.
inline bytes undescribed_track_movie() {
    bytes stbl = box("stbl", {table("stts", {1, 0xFFFFFFFFu, 1024}), table("stsz", {100, 4}), table("stsc", {1, 1, 4, 1})});
    return box("moov", {mvhd(1000, 1000), box("trak", {box("mdia", {mdhd(44100, 44100), box("minf", {stbl})})})});
}

// Parses bytes with all flags; the model is returned through `m`.
inline void parse_bytes(const bytes& b, boxkit::file_model& m, int32_t flags = boxkit::parse_all) {
    memory_file f(b);
    boxkit::parse(flags, m, f);
}

// The text of the boxkit::exception that `f` throws, or "" when none.
template <class F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const boxkit::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace boxkit_test
