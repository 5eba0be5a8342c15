// Bit sink and fill-element helpers shared by the SBR tool tests.
#pragma once
#include <cstdint>
#include <vector>

#include "stream_sbr.h"

struct BitVector {
    std::vector<uint8_t> bytes;
    int bits = 0;
    StreamSbrBitSink sink{this, [](void* ctx, uint32_t v, int n) {
                              auto* self = static_cast<BitVector*>(ctx);
                              for (int i = n - 1; i >= 0; --i) self->push((v >> i) & 1u);
                          }};
    void push(uint32_t bit) {
        if (bits % 8 == 0) bytes.push_back(0);
        if (bit) bytes.back() |= static_cast<uint8_t>(0x80u >> (bits % 8));
        ++bits;
    }
    uint32_t get(int at, int n) const {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | ((bytes[(at + i) / 8] >> (7 - (at + i) % 8)) & 1u);
        return v;
    }
    // The bytes from bit `from` to the end, repacked from a byte boundary.
    std::vector<uint8_t> from(int start) const {
        std::vector<uint8_t> out;
        for (int at = start; at < bits; at += 8) {
            const int n = std::min(8, bits - at);
            out.push_back(static_cast<uint8_t>(get(at, n) << (8 - n)));
        }
        return out;
    }
};

// A fill element's fields and its extension payload (from extension_type on).
struct FillElement {
    uint32_t id, count, esc;
    std::vector<uint8_t> payload;
};
inline FillElement splitFill(const BitVector& b) {
    FillElement f{b.get(0, 3), b.get(3, 4), 0, {}};
    int at = 7;
    if (f.count == 15) {
        f.esc = b.get(7, 8);
        at = 15;
    }
    f.payload = b.from(at);
    return f;
}
