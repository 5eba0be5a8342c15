// Test helper: reads back what the encoder writes, decoding Huffman codewords
// with the shared tables' decode trees (the decoder's own tables).
#pragma once
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "aac_tables/aac_tables.h"

class bit_reader {
public:
    bit_reader(const uint8_t* data, size_t bits) : data_(data), bits_(bits) {}
    uint32_t read(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (pos_ >= bits_) throw std::runtime_error("read past the end");
            // Bits come most significant first: position 0 is bit 7 of byte 0, and position 9 is
            // bit 6 of byte 1.
            v = (v << 1) | ((data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u);
            ++pos_;
        }
        return v;
    }
    int signed_read(int n) {
        const uint32_t v = read(n);
        // Two's complement: with n = 4 the bits 1101 read as 13 and become 13 - 16 = -3.
        return (v & (1u << (n - 1))) ? static_cast<int>(v) - (1 << n) : static_cast<int>(v);
    }
    int symbol(const aac_tables::huffman_codebook& book) {
        int node = 0;
        for (;;) {
            const int next = book.tree[node][read(1)];
            // A negative entry is a leaf holding -(symbol + 1), so -1 is symbol 0. Zero can mark a
            // dead end because no branch leads back to the root.
            if (next < 0) return -next - 1;
            if (next == 0) throw std::runtime_error("invalid codeword");
            node = next;
        }
    }
    size_t position() const { return pos_; }

private:
    const uint8_t* data_;
    size_t bits_;
    size_t pos_ = 0;
};

// Decodes one band's values under a spectral codebook (1..11).
inline std::vector<int> read_spectral_values(bit_reader& r, int codebook, int count) {
    const auto& book = aac_tables::spectrum_codebooks[codebook];
    std::vector<int> out;
    const bool quads = codebook <= 4;
    const bool unsigned_book = codebook == 3 || codebook == 4 || codebook >= 7;
    while (static_cast<int>(out.size()) < count) {
        int s = r.symbol(book);
        int v[4];
        int n = quads ? 4 : 2;
        if (codebook <= 2) {
            // The symbol packs four base-3 digits, each shifted down by 1: 40 is 1111 in base 3
            // and gives four zeros.
            v[0] = s / 27 - 1; v[1] = s / 9 % 3 - 1; v[2] = s / 3 % 3 - 1; v[3] = s % 3 - 1;
        } else if (quads) {
            v[0] = s / 27; v[1] = s / 9 % 3; v[2] = s / 3 % 3; v[3] = s % 3;
        } else if (codebook <= 6) {
            v[0] = s / 9 - 4; v[1] = s % 9 - 4;
        } else {
            const int mod = codebook <= 8 ? 8 : codebook <= 10 ? 13 : 17;
            v[0] = s / mod; v[1] = s % mod;
        }
        // In these books the sign bits follow the codeword, one per nonzero value in order, and
        // come before the escapes.
        if (unsigned_book)
            for (int i = 0; i < n; ++i)
                if (v[i] != 0 && r.read(1)) v[i] = -v[i];
        if (codebook == 11) {
            for (int i = 0; i < 2; ++i) {
                if (std::abs(v[i]) != 16) continue;
                int ones = 0;
                while (r.read(1)) ++ones;
                // One leading 1 and then the five bits 00011 give 32 + 3 = 35; v[i] still carries
                // the sign read earlier.
                const int mag = (1 << (ones + 4)) + static_cast<int>(r.read(ones + 4));
                v[i] = v[i] < 0 ? -mag : mag;
            }
        }
        for (int i = 0; i < n; ++i) out.push_back(v[i]);
    }
    return out;
}
