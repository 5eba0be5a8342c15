// Builds small MP4 box trees byte by byte for the reader tests and fuzz seeds.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "veladec/mp4_reader.h"

namespace mp4_builder {

using bytes = std::vector<uint8_t>;

// Appends the low `n` bytes of `v`, most significant first, as MP4 stores its integers. Higher
// bits are dropped: 0x201 with `n` = 4 becomes 00 00 02 01.
inline void put(bytes& b, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
inline bytes be32(uint32_t v) { bytes b; put(b, v, 4); return b; }
inline bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// A box of type `type` (four bytes; "\xa9nam" style names allowed).
inline bytes box(const std::string& type, const bytes& payload) {
    bytes b;
    // The size field counts its own four bytes and the four of the type, so a 6-byte payload gives
    // 14. This holds only if `type` is exactly four bytes.
    put(b, payload.size() + 8, 4);
    b.insert(b.end(), type.begin(), type.end());
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
// The same box with a 64-bit size field.
inline bytes box64(const std::string& type, const bytes& payload) {
    bytes b;
    // A 32-bit size of 1 means the real size follows the type as 64 bits, which makes the header
    // 16 bytes long.
    put(b, 1, 4);
    b.insert(b.end(), type.begin(), type.end());
    put(b, payload.size() + 16, 8);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
inline bytes full_box(const std::string& type, uint8_t version, const bytes& payload) {
    // One version byte and 24 flag bits, always zero here; a box that needs flags has to be built
    // with box() and its own first word.
    bytes p{version, 0, 0, 0};
    p.insert(p.end(), payload.begin(), payload.end());
    return box(type, p);
}

inline bytes mdhd(uint32_t time_scale) {
    return full_box("mdhd", 0, cat({be32(0), be32(0), be32(time_scale), be32(0), be32(0)}));
}
// "esds" holding `config` as the DecoderSpecificInfo.
inline bytes esds(const bytes& config) {
    // Each descriptor is a tag, a one-byte length and a body, nested from the inside out. A 2-byte
    // config gives lengths 2, 17 (13 fixed bytes + 4) and 25 (3 + 19 + 3). One length byte carries
    // only 7 bits, so `config` must stay short.
    bytes dsi{5, uint8_t(config.size())};
    dsi.insert(dsi.end(), config.begin(), config.end());
    bytes dcd{4, uint8_t(13 + dsi.size()), 0x40, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    dcd.insert(dcd.end(), dsi.begin(), dsi.end());
    bytes es{3, uint8_t(3 + dcd.size() + 3), 0, 1, 0};
    es.insert(es.end(), dcd.begin(), dcd.end());
    es.insert(es.end(), {6, 1, 2});
    return full_box("esds", 0, es);
}
inline bytes stsd_mp4a(const bytes& config) {
    bytes entry(28, 0);
    entry[7] = 1;
    entry[17] = 2;   // channels
    entry[19] = 16;  // sample size
    // 0xAC44 is 44100, the integer half of a 16.16 sample rate. It is fixed, whatever time scale
    // trak() is given.
    entry[24] = 0xAC;
    entry[25] = 0x44;
    return full_box("stsd", 0, cat({be32(1), box("mp4a", cat({entry, esds(config)}))}));
}
// Each run is {sample count, duration}: {{2, 1024}, {1, 576}} describes three samples.
inline bytes stts(const std::vector<std::pair<uint32_t, uint32_t>>& runs) {
    bytes p = be32(uint32_t(runs.size()));
    for (auto [n, d] : runs) p = cat({p, be32(n), be32(d)});
    return full_box("stts", 0, p);
}
// A nonzero `fixed` applies to all samples and takes the number from `count`, which may claim far
// more than the file holds; `sizes` is then left empty. With `fixed` 0, `count` is ignored and
// `sizes` is listed.
inline bytes stsz(uint32_t fixed, const std::vector<uint32_t>& sizes, uint32_t count = 0) {
    bytes p = cat({be32(fixed), be32(fixed ? count : uint32_t(sizes.size()))});
    for (uint32_t s : sizes) p = cat({p, be32(s)});
    return full_box("stsz", 0, p);
}
// Entries are {first chunk, samples per chunk, description index}, with chunks numbered from 1.
// {{1, 2, 1}, {2, 1, 1}} puts two samples in chunk 1 and one in each chunk from 2 on.
inline bytes stsc(const std::vector<std::array<uint32_t, 3>>& entries) {
    bytes p = be32(uint32_t(entries.size()));
    for (const auto& e : entries) p = cat({p, be32(e[0]), be32(e[1]), be32(e[2])});
    return full_box("stsc", 0, p);
}
// Offsets count from the start of the file, so the media data's position must be known before this
// table is built.
inline bytes stco(const std::vector<uint32_t>& offsets) {
    bytes p = be32(uint32_t(offsets.size()));
    for (uint32_t o : offsets) p = cat({p, be32(o)});
    return full_box("stco", 0, p);
}
// Has no "tkhd" and so no track ID; a track that fragments refer to needs one added.
inline bytes trak(const bytes& stbl_children, uint32_t time_scale = 44100) {
    return box("trak", box("mdia", cat({mdhd(time_scale), box("minf", box("stbl", stbl_children))})));
}
// An item-list entry with one "data" child.
inline bytes item(const std::string& type, const bytes& data_payload, uint32_t data_type = 1) {
    return box(type, box("data", cat({be32(data_type), be32(0), data_payload})));
}
inline bytes udta_ilst(const bytes& items) {
    bytes hdlr = full_box("hdlr", 0, cat({be32(0), text("mdirappl"), be32(0), be32(0), bytes{0}}));
    return box("udta", full_box("meta", 0, cat({hdlr, box("ilst", items)})));
}
inline bytes ftyp() { return box("ftyp", cat({text("M4A "), be32(0), text("M4A mp42isom")})); }

// Memory file behind the reader's callbacks.
struct memory_file {
    bytes data;
    uint64_t pos = 0;
    // The callbacks keep a pointer to this object, which must neither move nor be destroyed while
    // a reader uses them.
    veladec::mp4_reader_callbacks callbacks() {
        veladec::mp4_reader_callbacks c{};
        c.read = [](void* u, void* buf, uint32_t n) -> uint32_t {
            auto* m = static_cast<memory_file*>(u);
            // seek accepts any position, so one past the end must yield 0 here instead of wrapping
            // around. With 10 bytes, `pos` 8 and `n` 4, the read returns 2.
            uint64_t left = m->pos < m->data.size() ? m->data.size() - m->pos : 0;
            uint32_t take = uint32_t(std::min<uint64_t>(n, left));
            if (take) std::copy_n(m->data.data() + m->pos, take, static_cast<uint8_t*>(buf));
            m->pos += take;
            return take;
        };
        c.seek = [](void* u, uint64_t p) -> uint32_t {
            static_cast<memory_file*>(u)->pos = p;
            return 0;
        };
        c.user_data = this;
        return c;
    }
};

// A reader opened on bytes held in memory, closed with it.
struct opened_reader {
    memory_file file;
    veladec::mp4_reader* reader = nullptr;
    veladec::mp4_reader_callbacks cb{};
    explicit opened_reader(bytes data) {
        file.data = std::move(data);
        cb = file.callbacks();
        // Opening comes last because it may read at once through `cb`, which needs `file` filled.
        // `reader` is null if the open fails.
        reader = veladec::mp4_reader_open(&cb);
    }
    ~opened_reader() { veladec::mp4_reader_close(reader); }
    // A copy would close the same reader twice, and its callbacks would still point at the first
    // object's file.
    opened_reader(const opened_reader&) = delete;
    opened_reader& operator=(const opened_reader&) = delete;
};

}  // namespace mp4_builder
