// Noiseless decoding: scale-factor and spectrum codewords through one-step
// lookup tables built from the standard codebooks' decoding trees.
#include <bit>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "aac_tables/aac_tables.h"
#include "decoder_internal.h"
#include "huffman.h"

namespace {

constexpr unsigned lut_bits = 10;
constexpr bool unsigned_book[12] = {false, false, false, true, true, false, false, true, true, true, true, true};

struct book_lut {
    // Low byte: codeword length (0: longer than lut_bits, continue the tree walk
    // at node = entry >> 8); otherwise entry >> 8 is the symbol.
    uint32_t entry[1u << lut_bits];
    const int16_t (*tree)[2];
    uint8_t max_length;
};

struct lookup_tables {
    book_lut books[12];  // 0: scale factors, 1..11: spectrum books
    int8_t values[12][289][4];
    // Spectrum codewords of up to lut_bits bits, so that nothing else is
    // loaded before the next codeword: low byte the length (0: take the tree
    // walk). Signed books: then the symbol, then the values as bytes (pairs)
    // or signed nibbles (quadruples). Unsigned books: then the number of sign
    // bits that follow (3 bits) and which values take one (bit 3 + k for
    // value k), then the symbol.
    uint32_t direct[12][1u << lut_bits];
    // Unsigned books: each symbol's magnitudes as 16-bit lanes, value k in
    // lane k.
    uint64_t lanes[12][289];
    // All-ones lanes for the values to negate, by which values are nonzero
    // (4 bits) and the sign bits read for them, first value highest.
    uint64_t negate[16][16];
    // The dequantising form's own, few enough cache lines to come back
    // quickly after the filter bank has run: per book the codewords of up to
    // lut_bits bits, and rows that all books share.
    //   entry (0: take the tree walk): bits 0-3 the length with the sign
    //   bits that follow (at most 14); unsigned books: bits 4-7 which values
    //   are nonzero, bits 8-13 60 less the codeword's own length (the shift
    //   that brings the four bits after it to the bottom; a shift by the
    //   entry itself takes just these six bits); signed books: bits 7-10
    //   which values are negative; bits 14 up the magnitudes' row.
    uint32_t entry[12][1u << lut_bits];
    // Scale-factor codewords of up to lut_bits bits, by the top lut_bits
    // bits: length in bits 0-3 (0: longer or none), the symbol above.
    uint16_t scale_factors[1u << lut_bits];
    // Each symbol's magnitudes' row and, for signed books, the values to
    // negate (bits 0-3), row << 4: for codewords the walk finds.
    uint16_t symbol_rows[12][289];
    // Rows of magnitudes raised to 4/3: four of 0 to 2 each (a base-3
    // number, first value highest), or two of 0 to 16 (base 17).
    alignas(16) float quad_rows[81][4];
    alignas(8) float pair_rows[289][2];
    // By book: how many codewords one load of 57 bits holds at their longest
    // with their sign bits, and the most bits an iteration of that many reads
    // (the escape book's last with its two escapes of 21 bits).
    uint8_t per_load[12];
    uint8_t most_bits[12];
    // By pair row: which values are nonzero (bits 0-1) and which escapes
    // (bits 4-5).
    uint8_t pair_pattern[289];
    // By nonzero pattern and the sign bits as read: the values to negate.
    uint8_t negate_mask[16][16];
    // The same by nonzero pattern and the four bits after the codeword, of
    // which the first as many as the pattern has values are its sign bits.
    uint8_t negate_after[16][16];
    // By values to negate: float sign bits, value k in lane k.
    alignas(16) uint32_t negate_lanes[16][4];
};

uint64_t as_lanes(const int8_t* v, int n) {
    uint64_t lanes = 0;
    for (int k = 0; k < n; ++k) lanes |= uint64_t(uint16_t(int16_t(v[k]))) << (16 * k);
    return lanes;
}

uint32_t nonzero_pattern(const int8_t* v, int n) {
    uint32_t pattern = 0;
    for (int k = 0; k < n; ++k) pattern |= uint32_t(v[k] != 0) << k;
    return pattern;
}

// Set bits of a pattern of at most four lines, read from a constant: without
// a population-count instruction in the baseline target the library call
// would cost more than the lookup.
constexpr uint32_t pattern_count(uint32_t pattern) { return uint32_t(0x4332322132212110ull >> (4 * pattern)) & 15; }

void build_book(book_lut& lut, const aac_tables::huffman_codebook& cb) {
    lut.tree = cb.tree;
    lut.max_length = cb.max_length;
    for (uint32_t i = 0; i < (1u << lut_bits); ++i) {
        int node = 0;
        uint32_t e = 0;  // an invalid path: length 0 at node 0, which the walk rejects
        for (unsigned b = 0; b < lut_bits; ++b) {
            const int next = cb.tree[node][(i >> (lut_bits - 1 - b)) & 1];
            if (next < 0) {
                e = (uint32_t(-next - 1) << 8) | (b + 1);
                node = -1;
                break;
            }
            if (next == 0) {
                node = -1;
                e = 0xFFFFFF00u;  // marks a path no codeword takes
                break;
            }
            node = next;
        }
        if (node > 0) e = uint32_t(node) << 8;
        lut.entry[i] = e;
    }
}

// A symbol's magnitudes' row: base 3 for quadruples, base 17 for pairs.
uint32_t row_of(const int8_t* v, unsigned n) {
    uint32_t row = 0;
    for (unsigned k = 0; k < n; ++k) row = row * (n == 4 ? 3 : 17) + uint32_t(v[k] < 0 ? -v[k] : v[k]);
    return row;
}

uint32_t negative_pattern(const int8_t* v, unsigned n) {
    uint32_t pattern = 0;
    for (unsigned k = 0; k < n; ++k) pattern |= uint32_t(v[k] < 0) << k;
    return pattern;
}

// The dequantising form's tables and the scale factors', from the books and
// values already built.
void build_float_lookup(lookup_tables& t) {
    const float* pow43 = aacdlib_iq().pow43;
    for (uint32_t row = 0; row < 81; ++row) {
        const uint32_t m[4] = {row / 27, row / 9 % 3, row / 3 % 3, row % 3};
        for (unsigned k = 0; k < 4; ++k) t.quad_rows[row][k] = pow43[m[k]];
    }
    for (uint32_t row = 0; row < 289; ++row) {
        const uint32_t m[2] = {row / 17, row % 17};
        uint8_t pattern = 0;
        for (unsigned k = 0; k < 2; ++k) {
            t.pair_rows[row][k] = pow43[m[k]];
            pattern |= uint8_t((m[k] != 0) << k | (m[k] == 16) << (4 + k));
        }
        t.pair_pattern[row] = pattern;
    }
    for (int b = 1; b <= 11; ++b) {
        const unsigned n = b <= 4 ? 4 : 2;
        const unsigned longest = aac_tables::spectrum_codebooks[b].max_length + (unsigned_book[b] ? n : 0);
        t.per_load[b] = uint8_t(57 / longest);
        t.most_bits[b] = uint8_t(t.per_load[b] * longest + (b == 11 ? 42 : 0));
        for (int s = 0; s < aac_tables::spectrum_codebooks[b].count; ++s) {
            const int8_t* v = t.values[b][s];
            t.symbol_rows[b][s] = uint16_t(row_of(v, n) << 4 | (unsigned_book[b] ? 0 : negative_pattern(v, n)));
        }
        for (uint32_t i = 0; i < (1u << lut_bits); ++i) {
            const uint32_t e = t.books[b].entry[i], len = e & 0xFF;
            if (!len) continue;
            const int8_t* v = t.values[b][e >> 8];
            const uint32_t row = row_of(v, n);
            if (!unsigned_book[b]) {
                t.entry[b][i] = len | negative_pattern(v, n) << 7 | row << 14;
                continue;
            }
            const uint32_t pattern = nonzero_pattern(v, n), signs = pattern_count(pattern);
            t.entry[b][i] = (len + signs) | pattern << 4 | (60 - len) << 8 | row << 14;
        }
    }
    for (uint32_t mask = 0; mask < 16; ++mask)
        for (unsigned k = 0; k < 4; ++k) t.negate_lanes[mask][k] = (mask >> k & 1) << 31;
    for (uint32_t i = 0; i < (1u << lut_bits); ++i) {
        const uint32_t e = t.books[0].entry[i], len = e & 0xFF;
        if (len) t.scale_factors[i] = uint16_t(len | (e >> 8) << 4);
    }
}

// Out of line, so that the check on the built tables inlines into each caller.
[[gnu::noinline]] lookup_tables build() {
    lookup_tables t{};
    build_book(t.books[0], aac_tables::scalefactor_codebook);
    for (int b = 1; b <= 11; ++b) {
        build_book(t.books[b], aac_tables::spectrum_codebooks[b]);
        for (int s = 0; s < aac_tables::spectrum_codebooks[b].count; ++s) {
            int8_t* v = t.values[b][s];
            switch (b) {
                case 1: case 2:
                    v[0] = int8_t(s / 27 - 1); v[1] = int8_t(s / 9 % 3 - 1); v[2] = int8_t(s / 3 % 3 - 1); v[3] = int8_t(s % 3 - 1);
                    break;
                case 3: case 4:
                    v[0] = int8_t(s / 27); v[1] = int8_t(s / 9 % 3); v[2] = int8_t(s / 3 % 3); v[3] = int8_t(s % 3);
                    break;
                case 5: case 6: v[0] = int8_t(s / 9 - 4); v[1] = int8_t(s % 9 - 4); break;
                case 7: case 8: v[0] = int8_t(s / 8); v[1] = int8_t(s % 8); break;
                case 9: case 10: v[0] = int8_t(s / 13); v[1] = int8_t(s % 13); break;
                default: v[0] = int8_t(s / 17); v[1] = int8_t(s % 17); break;
            }
        }
    }
    for (int b = 1; b <= 11; ++b) {
        const int n = b <= 4 ? 4 : 2;
        const bool is_unsigned = b >= 3 && b != 5 && b != 6;
        for (int s = 0; s < aac_tables::spectrum_codebooks[b].count; ++s) t.lanes[b][s] = as_lanes(t.values[b][s], n);
        for (uint32_t i = 0; i < (1u << lut_bits); ++i) {
            const uint32_t e = t.books[b].entry[i];
            if (!(e & 0xFF)) continue;
            const int8_t* v = t.values[b][e >> 8];
            if (is_unsigned) {
                const uint32_t pattern = nonzero_pattern(v, n);
                t.direct[b][i] = (e & 0xFF) | pattern_count(pattern) << 8 | pattern << 11 | (e >> 8) << 16;
                continue;
            }
            uint32_t packed = 0;
            for (int k = 0; k < n; ++k)
                packed |= b <= 4 ? (uint32_t(v[k]) & 15u) << (4 * k) : uint32_t(uint8_t(v[k])) << (8 * k);
            t.direct[b][i] = (e & 0xFF) | (e >> 8) << 8 | packed << 16;
        }
    }
    build_float_lookup(t);
    for (uint32_t pattern = 0; pattern < 16; ++pattern) {
        const int count = int(pattern_count(pattern));
        for (uint32_t signs = 0; signs < (1u << count); ++signs) {
            uint64_t mask = 0;
            int j = count;
            for (int k = 0; k < 4; ++k)
                if (pattern >> k & 1)
                    if (signs >> --j & 1) mask |= uint64_t(0xFFFF) << (16 * k);
            t.negate[pattern][signs] = mask;
            uint8_t lanes = 0;
            for (int k = 0; k < 4; ++k) lanes |= uint8_t((mask >> (16 * k) & 1) << k);
            t.negate_mask[pattern][signs] = lanes;
            for (uint32_t after = 0; after < (1u << (4 - count)); ++after)
                t.negate_after[pattern][signs << (4 - count) | after] = lanes;
        }
    }
    return t;
}

inline const lookup_tables& tables() {
    static const lookup_tables t = build();
    return t;
}

// Decodes one symbol from the left-aligned bits; returns the codeword length or -1.
inline int walk(const book_lut& lut, uint32_t bits, uint32_t* symbol) {
    const uint32_t e = lut.entry[bits >> (32 - lut_bits)];
    if (e & 0xFF) {
        *symbol = e >> 8;
        return int(e & 0xFF);
    }
    if (e == 0xFFFFFF00u) return -1;
    int node = int(e >> 8);
    for (unsigned len = lut_bits; len < lut.max_length; ++len) {
        const int next = lut.tree[node][(bits >> (31 - len)) & 1];
        if (next < 0) {
            *symbol = uint32_t(-next - 1);
            return int(len + 1);
        }
        if (next == 0) return -1;
        node = next;
    }
    return -1;
}

}  // namespace

int aacdlib_huffman_scale_factor_window(uint32_t left_aligned_bits, unsigned* length) {
    uint32_t symbol = 60;
    const int len = walk(tables().books[0], left_aligned_bits, &symbol);
    *length = len < 0 ? 0 : unsigned(len);
    return len < 0 ? 60 : int(symbol);
}

int aacdlib_huffman_scale_factor(aacdlib_bitreader* r) {
    unsigned length;
    const int symbol = aacdlib_huffman_scale_factor_window(aacdlib_bits_show32(r), &length);
    if (length) aacdlib_bits_skip(r, length);
    return symbol;
}

const uint16_t* aacdlib_scale_factor_entries() {
    static_assert(lut_bits == 10, "aacdlib_scale_factor_from takes the top 10 bits");
    return tables().scale_factors;
}

int aacdlib_huffman_decode_symbol(uint8_t book, uint32_t left_aligned_bits, int16_t* values, int* n_values) {
    const lookup_tables& t = tables();
    uint32_t symbol = 0;
    const int len = walk(t.books[book], left_aligned_bits, &symbol);
    if (len < 0) return -1;
    const int8_t* v = t.values[book][symbol];
    const int n = book <= 4 ? 4 : 2;
    for (int i = 0; i < n; ++i) values[i] = v[i];
    *n_values = n;
    return len;
}

bool aacdlib_huffman_unsigned(uint8_t book) { return book < 12 && unsigned_book[book]; }

// Escape sequence: N one-bits, a zero, then N + 4 bits. Prefixes longer than the
// largest legal one saturate to 8192, which inverse quantisation rejects.
[[gnu::noinline]] static int16_t escape_value_bitwise(aacdlib_bitreader* r) {
    unsigned n = 0;
    while (aacdlib_bits_get1(r)) {
        if (++n > 8 || aacdlib_bits_exhausted(r)) return 8192;
    }
    return int16_t((1u << (n + 4)) + aacdlib_bits_get(r, n + 4));
}

namespace {

// Where a section's values go: as 16-bit integers, or dequantised to floats.
struct to_integers {
    int16_t* values;
};
struct to_floats {
    float* out;
    float gain;
    unsigned* too_large;
    const float* pow43;
    [[gnu::always_inline]] float gain_at(unsigned) const { return gain; }
    [[gnu::always_inline]] float* at(unsigned i) const { return out + i; }
};
// A run of long-window bands in one pass, each codeword taking the gain of
// the band it lies in, looked up by its lines: no loop ends at each band
// edge (a branch that follows the band widths and is seldom predicted), and
// nothing carries from one codeword's gain to the next.
struct to_float_bands {
    float* out;
    unsigned* too_large;
    const float* pow43;
    const float* gains;      // by band, from the run's first (or by the window's bands)
    const uint8_t* band_of;  // by four lines, from the run's first line
    [[gnu::always_inline]] float gain_at(unsigned i) const { return gains[band_of[i >> 2]]; }
    [[gnu::always_inline]] float* at(unsigned i) const { return out + i; }
};
// A section of a window group of short windows in one pass: its values come
// band by band and, within a band, window by window, each four lines going
// to their own place with their band's gain. A call per band and window
// would pay the setting up of the reader's fast form for one to four
// codewords.
struct to_float_windows {
    float* out;
    unsigned* too_large;
    const float* pow43;
    const float* gains;     // by four lines as they come
    const uint16_t* place;  // by four lines as they come: where in out they go
    [[gnu::always_inline]] float gain_at(unsigned i) const { return gains[i >> 2]; }
    [[gnu::always_inline]] float* at(unsigned i) const { return out + place[i >> 2] + (i & 3); }
};

// out[k] = gain p[k], its sign bit flipped where negate[k] has it: the
// product and sign of the inverse quantisation, for one codeword's values.
template <unsigned step, bool flip>
inline void dequantise(const float* p, const uint32_t* negate, float gain, float* out) {
#if defined(__SSE2__)
    const __m128 g = _mm_set1_ps(gain);
    if constexpr (step == 4) {
        __m128 v = _mm_mul_ps(g, _mm_load_ps(p));
        if constexpr (flip) v = _mm_xor_ps(v, _mm_load_ps(reinterpret_cast<const float*>(negate)));
        _mm_storeu_ps(out, v);
    } else {
        __m128 v = _mm_mul_ps(g, _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
        if constexpr (flip)
            v = _mm_xor_ps(v, _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(negate))));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_castps_si128(v));
    }
#else
    for (unsigned k = 0; k < step; ++k) {
        uint32_t bits;
        const float v = gain * p[k];
        std::memcpy(&bits, &v, 4);
        if constexpr (flip) bits ^= negate[k];
        std::memcpy(out + k, &bits, 4);
    }
#endif
}

// One section of one book, with the book's shape fixed at compile time: no
// per-codeword tests of the book, and the reader's state in registers (a
// copy of the caller's, written back once). Unsigned books take their values
// as 16-bit lanes of one word and the signs as one mask of lanes to negate.
// The reader's unread bits kept left-aligned in one register beside it, so
// that each codeword's window is one shift; the same steps as the reader's
// own show32 and skip.
struct window_reader {
    aacdlib_bitreader s;
    uint64_t ahead;
    explicit window_reader(const aacdlib_bitreader& r) : s(r) { reload(); }
    void reload() { ahead = ((uint64_t(s.word_a) << 32) | s.word_b) << (32 - s.bits_left); }
    // The state the reader's own steps would leave at bit position pos,
    // where no end flag is set and pos / 8 + 8 <= size.
    void set_position(uint32_t pos) {
        aacdlib_bits_seek(&s, pos);
        reload();
    }
    uint32_t show32() const { return uint32_t(ahead >> 32); }
    void skip(uint32_t n) {
        if (s.overrun) return;
        if (n < s.bits_left) {
            s.bits_left -= n;
            ahead <<= n;
        } else {
            aacdlib_bits_next_word(&s, n);
            reload();
        }
    }
    // Where the next two words to load lie inside the input, a codeword and
    // its escapes (at most 56 bits) move the window on without reaching the
    // input's end, so that no flag can change.
    bool inside() const { return s.next_word + 8 <= s.size; }
    // skip(n), n <= 32, without a branch on whether a word boundary is
    // crossed, which follows the codeword lengths and is seldom predicted;
    // only where inside() holds.
    void skip_inside(uint32_t n) {
        const uint8_t* p = s.start + s.next_word;
        const uint32_t next = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        const bool cross = n >= s.bits_left;
        const uint32_t left = s.bits_left - n + (cross ? 32 : 0);
        ahead = (ahead << n) | (cross ? uint64_t(next) << (32 - left) : 0);
        s.bits_left = left;
        s.word_a = cross ? s.word_b : s.word_a;
        s.word_b = cross ? next : s.word_b;
        s.next_word += cross ? 4 : 0;
        s.bytes_used += cross ? 4 : 0;
    }
    // An escape in one step from the window where it (at most 21 bits)
    // cannot reach the input's last word, the only place where reads differ;
    // else bit by bit on the reader written back. (Neither end flag is set
    // that far from the end: they only ever follow from bytes_used and size.)
    int16_t escape() {
        if (s.bytes_used + 8 < s.size) {
            const uint32_t window = show32();
            const unsigned n = unsigned(std::countl_one(window));
            if (n <= 8) {
                skip(2 * n + 5);
                return int16_t((1u << (n + 4)) + ((window << (n + 1)) >> (28 - n)));
            }
        }
        aacdlib_bitreader r = s;
        const int16_t m = escape_value_bitwise(&r);
        s = r;
        reload();
        return m;
    }
};

template <unsigned Book>
[[gnu::always_inline]] inline uint8_t integer_codewords(uint32_t count, window_reader& in, to_integers sink) {
    constexpr bool is_unsigned = unsigned_book[Book];
    constexpr unsigned step = Book <= 4 ? 4 : 2;
    const lookup_tables& t = tables();
    const book_lut& lut = t.books[Book];
    const uint32_t* direct = t.direct[Book];
    for (uint32_t i = 0; i < count; i += step) {
        const bool inside = in.inside();
        const uint32_t window = in.show32();
        const uint32_t d = direct[window >> (32 - lut_bits)];
        unsigned len = d & 0xFF, total = len;
        uint32_t symbol = is_unsigned ? d >> 16 : (d >> 8) & 0xFF, pattern = 0, sign_bits = 0;
        if (!len) {
            const int n = walk(lut, window, &symbol);
            if (n < 0) return 10;
            len = total = unsigned(n);
        }
        if constexpr (is_unsigned) {
            // The sign bits follow the codeword inside the same 32-bit window;
            // a zero value takes none.
            pattern = (d >> 11) & 15;
            unsigned signs = (d >> 8) & 7;
            if (!(d & 0xFF)) {
                pattern = nonzero_pattern(t.values[Book][symbol], step);
                signs = pattern_count(pattern);
            }
            sign_bits = uint32_t((uint64_t(window) << (32 + len)) >> 60) >> (4 - signs);
            total = len + signs;
        }
        if (inside)
            in.skip_inside(total);
        else
            in.skip(total);
        int16_t out[step];
        if constexpr (is_unsigned) {
            const uint64_t negate = t.negate[pattern][sign_bits];
            // Negated lanes are nonzero, so no carry leaves a lane.
            const uint64_t v = (t.lanes[Book][symbol] ^ negate) + (negate & 0x0001000100010001u);
            for (unsigned k = 0; k < step; ++k) out[k] = int16_t(uint16_t(v >> (16 * k)));
        } else if (d & 0xFF) {
            for (unsigned k = 0; k < step; ++k)
                out[k] = step == 4 ? int16_t(int32_t(d << (12 - 4 * k)) >> 28) : int16_t(int8_t(d >> (16 + 8 * k)));
        } else {
            for (unsigned k = 0; k < step; ++k) out[k] = t.values[Book][symbol][k];
        }
        if constexpr (Book == 11) {
            for (unsigned k = 0; k < 2; ++k)
                if (out[k] == 16 || out[k] == -16) {
                    const int16_t m = in.escape();
                    out[k] = out[k] < 0 ? int16_t(-m) : m;
                }
        }
        if (count - i >= step) {
            std::memcpy(sink.values + i, out, sizeof out);
        } else {
            for (unsigned k = 0; k < count - i; ++k) sink.values[i + k] = out[k];
        }
    }
    return 0;
}

// One codeword of the dequantising form from the left-aligned window: the
// length with its sign bits, the magnitudes' row and the values to negate;
// false for a codeword no book has.
template <unsigned Book>
[[gnu::always_inline]] inline bool float_codeword(const lookup_tables& t, uint64_t bits, unsigned& total,
                                                  uint32_t& row, uint32_t& negate) {
    constexpr bool is_unsigned = unsigned_book[Book];
    constexpr unsigned step = Book <= 4 ? 4 : 2;
    // Indexed straight from the 64 bits: the next codeword's lookup waits on
    // this one's length alone, one shift fewer between them.
    const uint32_t e = t.entry[Book][bits >> (64 - lut_bits)];
    total = e & 15;
    if (total) {
        row = e >> 14;
        if constexpr (is_unsigned) {
            negate = (&t.negate_after[0][0])[(e & 0xF0) | (uint32_t(bits >> ((e >> 8) & 63)) & 15)];
        } else {
            negate = (e >> 7) & 15;
        }
        return true;
    }
    const uint32_t window = uint32_t(bits >> 32);
    uint32_t symbol = 0;
    const int n = walk(t.books[Book], window, &symbol);
    if (n < 0) return false;
    const uint32_t r = t.symbol_rows[Book][symbol];
    row = r >> 4;
    total = unsigned(n);
    negate = r & 15;
    if constexpr (is_unsigned) {
        const uint32_t pattern = nonzero_pattern(t.values[Book][symbol], step);
        const unsigned signs = pattern_count(pattern);
        negate = t.negate_mask[pattern][uint32_t((uint64_t(window) << (32 + total)) >> 60) >> (4 - signs)];
        total += signs;
    }
    return true;
}

// The dequantising form: each codeword (and its sign bits) looked up in the
// book's small entry table, its magnitudes' powers in rows shared by all
// books, the signs as float sign bits.
//   Away from the input's end, the bits come from the input by position:
// one unaligned load gives at least 57 of them, enough for two to six
// codewords with their signs by the book's longest, so that a codeword's
// length feeds the next lookup through a shift alone; escapes load afresh.
// The reader is set to the position at the end.
template <unsigned Book, typename Sink>
[[gnu::always_inline]] inline uint8_t float_codewords(uint32_t count, window_reader& in, Sink sink) {
    constexpr unsigned step = Book <= 4 ? 4 : 2;
    const lookup_tables& t = tables();
    uint32_t i = 0;
    unsigned large = 0;  // kept in a register, not read back from memory at each escape
    // The escapes of the codeword at i - step, from the bits at pos.
    const auto escapes = [&](uint32_t pos, uint32_t row, const uint32_t* lanes, float gain) {
        const uint32_t flags = t.pair_pattern[row] >> 4;
        for (unsigned k = 0; k < 2; ++k)
            if (flags >> k & 1) {
                const uint64_t bits = aacdlib_bits_at(&in.s, pos);
                const unsigned n = unsigned(std::countl_one(bits));
                unsigned m = 8192;  // nine one-bits or more: saturated, as the bitwise form reads it
                if (n <= 8) {
                    m = (1u << (n + 4)) + unsigned((bits << (n + 1)) >> (60 - n));
                    pos += 2 * n + 5;
                } else {
                    pos += 9;
                }
                large |= m >> 13;
                uint32_t out;
                const float v = gain * sink.pow43[m & 8191];
                std::memcpy(&out, &v, 4);
                out ^= lanes[k];
                std::memcpy(sink.at(i - step) + k, &out, 4);
            }
        return pos;
    };
    {
        // As many codewords per load as their longest form (with its sign
        // bits) allows in 57 bits; an iteration reads at most those and, in
        // the escape book, the last one's two escapes of 21 bits.
        const unsigned per_load = t.per_load[Book];
        const uint64_t room_below = aacdlib_bits_room_below(&in.s, t.most_bits[Book]);
        uint32_t pos = aacdlib_bits_processed(&in.s);
        bool moved = false;
        while (i < count && pos < room_below) {
            moved = true;
            uint64_t bits = aacdlib_bits_at(&in.s, pos);
            const uint32_t stop = count - i > per_load * step ? i + per_load * step : count;
            do {
                unsigned total;
                uint32_t row, negate;
                const float gain = sink.gain_at(i);
                if (!float_codeword<Book>(t, bits, total, row, negate)) {
                    in.set_position(pos);
                    *sink.too_large |= large;
                    return 10;
                }
                bits <<= total;
                pos += total;
                const uint32_t* lanes = t.negate_lanes[negate];
                dequantise<step, true>(step == 4 ? t.quad_rows[row] : t.pair_rows[row], lanes, gain, sink.at(i));
                i += step;
                if constexpr (Book == 11) {
                    if (t.pair_pattern[row] >> 4) {
                        pos = escapes(pos, row, lanes, gain);
                        break;
                    }
                }
            } while (i < stop);
        }
        if (moved) in.set_position(pos);
        *sink.too_large |= large;
    }
    for (; i < count; i += step) {
        const bool inside = in.inside();
        const uint64_t window = uint64_t(in.show32()) << 32;
        const float gain = sink.gain_at(i);
        unsigned total;
        uint32_t row, negate;
        if (!float_codeword<Book>(t, window, total, row, negate)) return 10;
        if (inside)
            in.skip_inside(total);
        else
            in.skip(total);
        const uint32_t* lanes = t.negate_lanes[negate];
        dequantise<step, true>(step == 4 ? t.quad_rows[row] : t.pair_rows[row], lanes, gain, sink.at(i));
        if constexpr (Book == 11) {
            const uint32_t flags = t.pair_pattern[row] >> 4;
            for (unsigned k = 0; k < 2; ++k)
                if (flags >> k & 1) {
                    const unsigned m = unsigned(in.escape());
                    *sink.too_large |= m >> 13;
                    uint32_t bits;
                    const float v = gain * sink.pow43[m & 8191];
                    std::memcpy(&bits, &v, 4);
                    bits ^= lanes[k];
                    std::memcpy(sink.at(i) + k, &bits, 4);
                }
        }
    }
    return 0;
}

// The reader's state stays in registers through the whole section or run of
// bands, and is written back once.
template <unsigned Book>
uint8_t section_of(uint32_t count, aacdlib_bitreader* r, int16_t* values) {
    window_reader in(*r);
    const uint8_t err = integer_codewords<Book>(count, in, to_integers{values});
    *r = in.s;
    return err;
}

template <unsigned Book>
uint8_t bands_of(unsigned first, unsigned end, aacdlib_bitreader* r, const aacdlib_band_run& run, unsigned* too_large) {
    const aacdlib_iq_tables& iq = aacdlib_iq();
    const auto edge = [&](unsigned b) { return run.offsets[b] < run.lines ? unsigned(run.offsets[b]) : run.lines; };
    window_reader in(*r);
    uint8_t err = 0;
    // Long windows: each band's index stored over 16 line quadruples from
    // its first line (one store of fixed size, the next band's overwriting
    // the rest), where the bands' edges rise up to the run's top, every band
    // below it one codeword to 64 lines wide, and the run fits one window.
    constexpr unsigned most_lines = 1024, widest = 64;
    if (run.windows == 1 && run.band_of && first < end && end <= 64 && edge(end) >= edge(first)) {
        // The window's own map of bands: only the gains to set out.
        float gains[64];
        for (unsigned b = first; b < end; ++b) gains[b] = aacdlib_band_gain(iq, run.scale_factors[b]);
        const unsigned lo = edge(first);
        const to_float_bands sink{run.out + lo, too_large, iq.pow43, gains, run.band_of + lo / 4};
        err = float_codewords<Book>(edge(end) - lo, in, sink);
        *r = in.s;
        return err;
    }
    if (run.windows == 1 && first < end && end - first <= 64 && edge(end) - edge(first) <= most_lines) {
        alignas(16) uint8_t band_of[most_lines / 4 + 16];
        float gains[64];
        const unsigned lo = edge(first);
        bool whole = true;
        for (unsigned b = first; b < end && whole; ++b) {
            const unsigned from = edge(b), hi = edge(b + 1);  // from >= lo: the edges so far rise
            whole = ((hi > from && hi - from <= widest && !((hi - from) & 3)) || (from == run.lines && hi == from)) &&
                    from - lo <= most_lines;
            if (!whole) break;
            std::memset(band_of + (from - lo) / 4, int(b - first), 16);
            gains[b - first] = aacdlib_band_gain(iq, run.scale_factors[b]);
        }
        if (whole) {
            const to_float_bands sink{run.out + lo, too_large, iq.pow43, gains, band_of};
            err = float_codewords<Book>(edge(end) - lo, in, sink);
            *r = in.s;
            return err;
        }
    }
    // Short windows: where every band's width is a multiple of four (else
    // the band by band form below stops at the first that is not).
    constexpr unsigned most_quads = most_lines / 4;
    if (run.windows > 1) {
        alignas(16) float gains[most_quads];
        alignas(16) uint16_t place[most_quads];
        unsigned quads = 0;
        bool whole = true;
        for (unsigned b = first, lo = edge(first); b < end && whole; ++b) {
            const unsigned hi = edge(b + 1), from = lo;
            lo = hi;
            if (hi <= from) continue;
            whole = !((hi - from) & 3) && quads + run.windows * ((hi - from) / 4) <= most_quads;
            if (!whole) break;
            const float gain = aacdlib_band_gain(iq, run.scale_factors[b]);
            for (unsigned w = 0; w < run.windows; ++w)
                for (unsigned k = from; k < hi; k += 4) {
                    gains[quads] = gain;
                    place[quads++] = uint16_t(w * run.window_stride + k);
                }
        }
        if (whole) {
            const to_float_windows sink{run.out, too_large, iq.pow43, gains, place};
            err = float_codewords<Book>(4 * quads, in, sink);
            *r = in.s;
            return err;
        }
    }
    for (unsigned b = first, lo = edge(first); b < end && !err; ++b) {
        const unsigned hi = edge(b + 1), from = lo;
        lo = hi;
        if (hi <= from) continue;
        if ((hi - from) & 3) {  // every codeword whole within its band
            err = 10;
            break;
        }
        const float gain = aacdlib_band_gain(iq, run.scale_factors[b]);
        for (unsigned w = 0; w < run.windows && !err; ++w)
            err = float_codewords<Book>(hi - from, in,
                                        to_floats{run.out + w * run.window_stride + from, gain, too_large, iq.pow43});
    }
    *r = in.s;
    return err;
}

template <typename Call>
uint8_t by_book(uint8_t book, Call call) {
    switch (book >= 16 ? 11 : book) {
        case 1: return call(std::integral_constant<unsigned, 1>{});
        case 2: return call(std::integral_constant<unsigned, 2>{});
        case 3: return call(std::integral_constant<unsigned, 3>{});
        case 4: return call(std::integral_constant<unsigned, 4>{});
        case 5: return call(std::integral_constant<unsigned, 5>{});
        case 6: return call(std::integral_constant<unsigned, 6>{});
        case 7: return call(std::integral_constant<unsigned, 7>{});
        case 8: return call(std::integral_constant<unsigned, 8>{});
        case 9: return call(std::integral_constant<unsigned, 9>{});
        case 10: return call(std::integral_constant<unsigned, 10>{});
        case 11: return call(std::integral_constant<unsigned, 11>{});
        default: return 0;  // zero, noise and intensity books carry no values
    }
}

}  // namespace

uint8_t aacdlib_huffman_section(uint8_t book, uint32_t count, aacdlib_bitreader* r, int16_t* values) {
    return by_book(book, [&](auto b) { return section_of<decltype(b)::value>(count, r, values); });
}

uint8_t aacdlib_huffman_bands_dequantised(uint8_t book, unsigned first, unsigned end, aacdlib_bitreader* r,
                                          const aacdlib_band_run& run, unsigned* too_large) {
    return by_book(book, [&](auto b) { return bands_of<decltype(b)::value>(first, end, r, run, too_large); });
}
