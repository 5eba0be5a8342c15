/*
 * Builds and parses the nested descriptors of an esds payload, and reads a few fields from an
 * AudioSpecificConfig. Writing goes from the inside out, since each size precedes a body that must
 * already be complete. Parsing goes from the outside in, giving each level a reader that cannot
 * run past its own descriptor. Malformed descriptors throw, while the two asc functions turn a
 * truncated configuration into 0.
 */
#include "descriptors.h"

namespace mp4file {

namespace {

constexpr uint8_t es_descr_tag = 0x03;
constexpr uint8_t decoder_config_tag = 0x04;
constexpr uint8_t decoder_specific_tag = 0x05;
constexpr uint8_t sl_config_tag = 0x06;

// Tag and body of the next descriptor, bounded by its size.
std::pair<uint32_t, reader> next_descriptor(reader& r) {
    uint32_t tag = r.u8();
    uint32_t size = 0;
    // Each size byte carries 7 bits, high group first, and its top bit says another follows: 0x81
    // 0x02 is 1 * 128 + 2 = 130. A fourth byte that still asks for more is refused.
    for (int i = 0; i < 4; ++i) {
        uint32_t b = r.u8();
        size = size << 7 | (b & 0x7F);
        if (!(b & 0x80)) break;
        if (i == 3) throw mp4_error("descriptor size too long");
    }
    return {tag, r.sub(size)};
}

// Bit reader for the few fields of an AudioSpecificConfig we need.
struct bits {
    const bytes& b;
    size_t pos = 0;
    // Takes bits from the most significant end of each byte; n must not exceed 32, or the first
    // bits are shifted out.
    uint32_t get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++pos) {
            if (pos / 8 >= b.size()) throw mp4_error("configuration truncated");
            v = v << 1 | ((b[pos / 8] >> (7 - pos % 8)) & 1);
        }
        return v;
    }
};

}  // namespace

// A body of 300 bytes gets the size bytes 80 80 82 2C, as 2 * 128 + 44 = 300. The four groups hold
// 28 bits, so the body must stay below 2^28 bytes.
void put_descriptor(bytes& out, uint8_t tag, const bytes& body) {
    put8(out, tag);
    size_t n = body.size();
    // Four-byte size form, as decoders of this field expect it most widely.
    put8(out, 0x80 | ((n >> 21) & 0x7F));
    put8(out, 0x80 | ((n >> 14) & 0x7F));
    put8(out, 0x80 | ((n >> 7) & 0x7F));
    put8(out, n & 0x7F);
    put_bytes(out, body.data(), body.size());
}

bytes make_esds(uint16_t es_id, const es_config& c) {
    bytes dcd;
    put8(dcd, c.object_type);
    // The stream type fills the upper six bits, above a zero upstream flag and a reserved bit that
    // is 1; type 5 gives 0x15.
    put8(dcd, uint32_t(c.stream_type) << 2 | 1);
    put24(dcd, c.buffer_size);
    put32(dcd, c.max_bitrate);
    put32(dcd, c.avg_bitrate);
    if (!c.decoder_specific.empty()) put_descriptor(dcd, decoder_specific_tag, c.decoder_specific);
    bytes es;
    put16(es, es_id);
    put8(es, 0);
    put_descriptor(es, decoder_config_tag, dcd);
    // The braces make a one-byte body holding 2, the predefined SL configuration for MP4 files.
    put_descriptor(es, sl_config_tag, bytes{2});
    bytes out(4, 0);
    put_descriptor(out, es_descr_tag, es);
    return out;
}

es_config parse_esds(reader r) {
    r.skip(4);
    auto [tag, es] = next_descriptor(r);
    if (tag != es_descr_tag) throw mp4_error("esds without ES descriptor");
    es.skip(2);
    uint32_t flags = es.u8();
    // Each flag announces an optional field, and they must be skipped in this order to land on the
    // first nested descriptor.
    if (flags & 0x80) es.skip(2);
    if (flags & 0x40) es.skip(es.u8());
    if (flags & 0x20) es.skip(2);
    es_config c;
    while (es.left() > 0) {
        auto [t, body] = next_descriptor(es);
        // Other descriptors need no skipping, as next_descriptor has already moved es past the
        // body.
        if (t != decoder_config_tag) continue;
        c.object_type = uint8_t(body.u8());
        c.stream_type = uint8_t(body.u8() >> 2);
        c.buffer_size = body.u24();
        c.max_bitrate = body.u32();
        c.avg_bitrate = body.u32();
        while (body.left() > 0) {
            auto [t2, info] = next_descriptor(body);
            if (t2 == decoder_specific_tag) c.decoder_specific = info.take(info.left());
        }
        return c;
    }
    throw mp4_error("esds without decoder configuration");
}

uint8_t asc_audio_object_type(const bytes& asc) {
    if (asc.empty()) return 0;
    try {
        bits b{asc};
        uint32_t aot = b.get(5);
        // 31 is an escape: the type is then 32 plus the next six bits, at most 95.
        if (aot == 31) aot = 32 + b.get(6);
        return uint8_t(aot);
    } catch (const mp4_error&) {
        return 0;
    }
}

uint8_t asc_channels(const bytes& asc) {
    try {
        bits b{asc};
        if (b.get(5) == 31) b.get(6);
        // Frequency index 15 means an explicit 24-bit rate follows. The bytes 12 10 read as type
        // 2, index 4 and 2 channels.
        if (b.get(4) == 15) b.get(24);
        return uint8_t(b.get(4));
    } catch (const mp4_error&) {
        return 0;
    }
}

std::string base64(const bytes& data) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Missing bytes of the last group count as zero bits and show as '=': the single byte 0x4D
    // becomes "TQ==".
    for (size_t i = 0; i < data.size(); i += 3) {
        uint32_t v = uint32_t(data[i]) << 16;
        if (i + 1 < data.size()) v |= uint32_t(data[i + 1]) << 8;
        if (i + 2 < data.size()) v |= data[i + 2];
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < data.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < data.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

}  // namespace mp4file
