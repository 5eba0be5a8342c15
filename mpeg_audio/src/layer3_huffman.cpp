#include <mpa_tables/mpa_tables.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "layer3.h"

namespace {

constexpr unsigned lookup_bits = 10;

// First-level lookup over the decode tree: a leaf reached within
// lookup_bits, or the tree node from which to walk on bit by bit.
struct lookup_entry {
    int16_t value;   // symbol at a leaf, else tree node
    uint8_t length;  // bits consumed
    uint8_t leaf;
};

struct fast_codebook {
    const int16_t (*tree)[2] = nullptr;
    uint16_t tree_nodes = 0;
    lookup_entry table[1u << lookup_bits];
    // A big-value symbol's pair (x, y) as x << 4 | y, looked up rather than
    // divided out for every pair.
    uint8_t pair[256];
    // Codeword and sign bits together, where both fit in lookup_bits and no
    // escape follows: bits 0-7 the length (0: not such an entry), then the
    // values (x, y in 8-11 and 12-15; a quadruple's four flags in 8-11) and
    // their signs (16, 17; 12-15), the first value's in the higher bit.
    uint32_t whole[1u << lookup_bits];
};

// The entries of `whole`, from the first-level lookup.
void build_whole(fast_codebook& f, unsigned linbits, bool quadruples) {
    for (unsigned p = 0; p < (1u << lookup_bits); ++p) {
        const lookup_entry& e = f.table[p];
        f.whole[p] = 0;
        if (!e.leaf) continue;
        const unsigned sym = static_cast<unsigned>(e.value);
        unsigned values[4], count = 0;
        if (quadruples) {
            for (unsigned k = 0; k < 4; ++k) values[count++] = (sym >> (3 - k)) & 1;
        } else {
            const unsigned x = f.pair[sym & 255] >> 4, y = f.pair[sym & 255] & 15;
            if (sym > 255 || (linbits && (x == 15 || y == 15))) continue;
            values[count++] = x;
            values[count++] = y;
        }
        unsigned used = e.length, signs = 0;
        for (unsigned k = 0; k < count; ++k) {
            if (!values[k]) continue;
            if (used >= lookup_bits) {
                used = lookup_bits + 1;  // the sign lies past the lookup
                break;
            }
            signs |= ((p >> (lookup_bits - 1 - used)) & 1) << (count - 1 - k);
            ++used;
        }
        if (used > lookup_bits) continue;
        uint32_t v = quadruples ? (values[0] << 3 | values[1] << 2 | values[2] << 1 | values[3]) << 8
                                : values[0] << 8 | values[1] << 12;
        f.whole[p] = used | v | signs << (quadruples ? 12 : 16);
    }
}

void build(fast_codebook& f, const mpa_tables::huffman_codebook& book) {
    f.tree = book.tree;
    f.tree_nodes = book.tree_nodes;
    for (unsigned p = 0; p < (1u << lookup_bits); ++p) {
        int node = 0;
        lookup_entry e{0, static_cast<uint8_t>(lookup_bits), 0};
        for (unsigned i = 0; i < lookup_bits; ++i) {
            unsigned bit = (p >> (lookup_bits - 1 - i)) & 1;
            int next = book.tree[node][bit];
            if (next < 0) {
                e = {static_cast<int16_t>(-next - 1), static_cast<uint8_t>(i + 1), 1};
                break;
            }
            if (next == 0 || next >= book.tree_nodes) {  // a path no codeword takes
                e = {0, static_cast<uint8_t>(i + 1), 1};
                break;
            }
            node = next;
            e.value = static_cast<int16_t>(node);
        }
        f.table[p] = e;
    }
}

struct codebooks {
    fast_codebook big[32];
    fast_codebook count1[2];
    // A whole quadruple's four values from bits 8-15 of its entry; a whole
    // pair's two signed values from bits 8-17.
    alignas(16) float quadruple[256][4];
    float pair_values[1024][2];
    codebooks() {
        for (unsigned q = 0; q < 1024; ++q) {
            const float x = power_four_thirds(q & 15), y = power_four_thirds((q >> 4) & 15);
            pair_values[q][0] = (q >> 9) & 1 ? -x : x;
            pair_values[q][1] = (q >> 8) & 1 ? -y : y;
        }
        for (unsigned q = 0; q < 256; ++q)
            for (unsigned k = 0; k < 4; ++k) {
                const bool nonzero = (q >> (3 - k)) & 1, negative = (q >> (7 - k)) & 1;
                quadruple[q][k] = nonzero ? (negative ? -1.0f : 1.0f) : 0.0f;
            }
        for (unsigned t = 0; t < 32; ++t) {
            const auto& table = mpa_tables::mp3_big_value_tables[t];
            if (!table.book) continue;
            build(big[t], *table.book);
            for (unsigned sym = 0; sym < 256; ++sym)
                big[t].pair[sym] = static_cast<uint8_t>((sym / table.xy_size % 16) << 4 | (sym % table.xy_size % 16));
            build_whole(big[t], table.linbits, false);
        }
        build(count1[0], mpa_tables::mp3_count1_table_a);
        build(count1[1], mpa_tables::mp3_count1_table_b);
        build_whole(count1[0], 0, true);
        build_whole(count1[1], 0, true);
    }
};

// Built once; read only afterwards.
const codebooks& all_codebooks() {
    static const codebooks books;
    return books;
}

inline unsigned decode_symbol(reservoir_reader& r, const fast_codebook& f) {
    const uint32_t window = r.peek(32);
    const lookup_entry& e = f.table[window >> (32 - lookup_bits)];
    if (e.leaf) {
        r.skip(e.length);
        return static_cast<unsigned>(e.value);
    }
    // Longer codewords: on down the tree from the window, one skip at the end
    // (the cache holds at least 32 bits; no codeword is that long).
    int node = e.value;
    for (unsigned used = lookup_bits; used < 32; ++used) {
        const int next = f.tree[node][(window >> (31 - used)) & 1];
        if (next < 0) {
            r.skip(used + 1);
            return static_cast<unsigned>(-next - 1);
        }
        if (next == 0 || next >= f.tree_nodes) {
            r.skip(used + 1);
            return 0;
        }
        node = next;
    }
    r.skip(32);
    return 0;
}

// The big-values region up to line ends[2]; returns the lines decoded. With
// `bounded`, a pair whose bits end past `end_bit` is not kept and decoding
// stops there: the lines from it on are left to the caller to clear.
template <bool bounded>
unsigned decode_big_values(reservoir_reader& r, uint32_t end_bit, const codebooks& books, const unsigned ends[3],
                           const granule_channel_info& g, const float* power_table, float* xr) {
    unsigned i = 0;
    for (unsigned region = 0; region < 3; ++region) {
        const auto& table = mpa_tables::mp3_big_value_tables[g.table_select[region]];
        const unsigned end = std::max(ends[region], i);
        if (!table.book) {  // table 0, and the unused tables 4 and 14: zeros, no bits
            for (; i < end; ++i) xr[i] = 0.0f;
            continue;
        }
        const fast_codebook& book = books.big[g.table_select[region]];
        const unsigned xy = table.xy_size;
        const unsigned linbits = table.linbits;
        for (; i < end; i += 2) {
            // The common pairs in a loop of their own, apart from the rest.
            uint32_t whole;
            while ((whole = book.whole[r.peek(lookup_bits)]) != 0) {
                r.skip(whole & 255);
                if (bounded && r.position() > end_bit) return i;
                std::memcpy(xr + i, books.pair_values[(whole >> 8) & 1023], 2 * sizeof(float));
                i += 2;
                if (i >= end) break;
            }
            if (i >= end) break;
            const unsigned sym = decode_symbol(r, book);
            const unsigned p = sym < xy * xy ? book.pair[sym] : (sym / xy) << 4 | sym % xy;
            unsigned x = p >> 4, y = p & 15;
            // Escapes and signs, at most 2 (13 + 1) bits, taken from one
            // 32-bit window and skipped together.
            const uint32_t w = r.peek(32);
            unsigned used = 0;
            auto take = [&](unsigned n) {
                const uint32_t v = n ? (w << used) >> (32 - n) : 0u;
                used += n;
                return v;
            };
            // A sign bit follows each nonzero value; it goes onto the float as
            // its top bit, without a branch on the data.
            auto sign = [&](unsigned v) {
                const uint32_t nonzero = v != 0;
                const uint32_t bit = ((w << used) >> 31) & nonzero;
                used += nonzero;
                return bit << 31;
            };
            if (linbits && x == 15) x += take(linbits);
            const uint32_t sx = sign(x);
            if (linbits && y == 15) y += take(linbits);
            const uint32_t sy = sign(y);
            r.skip(used);
            if (bounded && r.position() > end_bit) return i;
            xr[i] = std::bit_cast<float>(std::bit_cast<uint32_t>(power_table[x]) ^ sx);
            xr[i + 1] = std::bit_cast<float>(std::bit_cast<uint32_t>(power_table[y]) ^ sy);
        }
    }

    return i;
}

}  // namespace

unsigned decode_huffman(reservoir_reader& reader, uint32_t end_bit, const frame_header& h,
                        const granule_channel_info& g, const float* power_table, float* xr) {
    // A local copy, whose state stays in registers: stores to xr could
    // otherwise reach the caller's reader as far as the compiler knows.
    reservoir_reader r = reader;
    const codebooks& books = all_codebooks();
    const auto& bounds = mpa_tables::mp3_sfb_boundaries[h.rate_table_index()];
    const unsigned big_end = std::min(2u * g.big_values, 576u);
    unsigned region1, region2;
    if (g.window_switching_flag) {
        region1 = g.block_type == 2 ? 3u * bounds.short_lines[3] : bounds.long_lines[8];
        region2 = 576;
    } else {
        // region0_count + region1_count + 2 can pass the last band: clamp to 576.
        region1 = bounds.long_lines[std::min(g.region0_count + 1u, 22u)];
        region2 = bounds.long_lines[std::min(g.region0_count + g.region1_count + 2u, 22u)];
    }
    const unsigned ends[3] = {std::min(region1, big_end), std::min(std::max(region1, region2), big_end), big_end};

    // The side information bounds the region by lines only: a corrupt one
    // can outrun its granule's bits. Seldom, so checked only afterwards, and
    // then decoded again pair by pair.
    const reservoir_reader from = r;
    unsigned i = decode_big_values<false>(r, end_bit, books, ends, g, power_table, xr);
    if (r.position() > end_bit) {
        r = from;
        i = decode_big_values<true>(r, end_bit, books, ends, g, power_table, xr);
    }

    const fast_codebook& quad = books.count1[g.count1table_select];
    while (i + 4 <= 576 && r.position() < end_bit) {
        float v[4];
        const uint32_t whole = quad.whole[r.peek(lookup_bits)];
        if (whole) {
            // Every quadruple codeword and its signs fit the lookup.
            r.skip(whole & 255);
            std::memcpy(v, books.quadruple[(whole >> 8) & 255], sizeof v);
        } else {
            unsigned sym = decode_symbol(r, quad);
            for (unsigned k = 0; k < 4; ++k) {
                v[k] = 0.0f;
                if ((sym >> (3 - k)) & 1) v[k] = r.read_bit() ? -1.0f : 1.0f;
            }
        }
        if (r.position() > end_bit) break;  // the quadruple overruns part2_3_length
        std::memcpy(xr + i, v, sizeof v);
        i += 4;
    }
    std::fill(xr + i, xr + 576, 0.0f);
    reader = r;
    return i;
}
