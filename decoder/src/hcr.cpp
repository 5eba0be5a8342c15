// Huffman codeword reordering: priority codewords start segments, the rest
// fill the segments' remaining bits in sets of trials with alternating
// reading directions.
#include <cstring>

#include "decoder_internal.h"
#include "hcr.h"
#include "huffman.h"

namespace {

// Widest segment a codeword of each book may open, before visit_priority lowers it to the
// channel's own longest codeword. Zero marks books without codewords; the largest entry, 49, fits
// well inside the 128-bit store.
const uint8_t max_codeword_length[32] = {0,  11, 9,  20, 16, 13, 11, 14, 12, 17, 14, 49, 0,  0,  0,  0,
                                         14, 17, 21, 21, 25, 25, 29, 29, 29, 29, 33, 33, 33, 37, 37, 41};
const uint16_t vcb11_limits[16] = {16, 31, 47, 63, 95, 127, 159, 191, 223, 255, 319, 383, 511, 767, 1023, 2047};

inline uint32_t top_bits(const aacdlib_segment& s, unsigned n) {
    // The next n bits (zero-filled below the valid ones), left-aligned in 32 bits.
    if (s.count == 0 || n == 0) return 0;
    // With five valid bits 10110 and n = 3, the shift by 2 leaves 101, returned as 0xA0000000.
    // With n = 8 the three missing bits come in below as zeros: 10110000.
    const unsigned shift = s.count >= n ? s.count - n : 0;
    os::uint128 v = s.bits >> shift;
    if (s.count < n) v <<= (n - s.count);
    return uint32_t(uint64_t(v) << (32 - n));
}

inline uint32_t take(aacdlib_segment& s, unsigned n) {
    const uint32_t v = uint32_t(top_bits(s, n) >> (32 - n));
    s.count = s.count >= n ? s.count - n : 0;
    // Bits above count must stay zero, because segments are later joined with a plain OR.
    s.bits &= s.count ? (os::uint128(1) << s.count) - 1 : os::uint128();
    return v;
}

struct codeword_record {
    uint8_t book;
    uint8_t finished;
    uint16_t position;  // first spectral line of the codeword's values
    uint8_t step;       // line distance between its values (1: consecutive)
    // Bits gathered in earlier trials that did not complete the codeword; they go in front of the
    // next segment tried.
    aacdlib_segment saved;
};

}  // namespace

// Turns the reading direction round: the bit that would have been read last becomes the next one,
// so 1101 becomes 1011. A second call restores the order.
void aacdlib_segment_reverse(aacdlib_segment* s) {
    os::uint128 r = 0, v = s->bits;
    for (unsigned i = 0; i < s->count; ++i) {
        r = (r << 1) | (v & 1);
        v >>= 1;
    }
    s->bits = r;
}

// Puts the saved bits in front of the register's bits; the store holds up to 128.
void aacdlib_segment_prepend(aacdlib_segment* s, const aacdlib_segment* saved) {
    if (saved->count == 0) return;
    const unsigned total = s->count + saved->count;
    if (total > 128) return;
    // Saved 101 in front of a remaining 01 gives 10101, so the saved bits are read first.
    s->bits |= saved->bits << s->count;
    s->count = uint8_t(total);
}

// n must not exceed 128, or the earliest bits are shifted out of the store. A width of 49 is read
// as 24, 24 and 1 bits.
void aacdlib_segment_fill(aacdlib_segment* s, unsigned n, aacdlib_bitreader* r) {
    s->bits = 0;
    s->count = 0;
    while (n) {
        const unsigned k = n > 24 ? 24 : n;
        s->bits = (s->bits << k) | aacdlib_bits_get(r, k);
        s->count = uint8_t(s->count + k);
        n -= k;
    }
}

int aacdlib_huffman_segment_codeword(uint8_t book, aacdlib_segment* s, int16_t* values, int* n_values) {
    *n_values = 0;
    if (book == 0 || (book >= 12 && book <= 15) || book > 31) return s->count;
    const uint8_t table = book >= 11 ? 11 : book;
    int16_t v[4] = {};
    int n = 0;
    const int len = aacdlib_huffman_decode_symbol(table, top_bits(*s, 32), v, &n);
    // The window is padded with zeros, so a match can reach past the valid bits; comparing its
    // length with count turns that into a failure.
    if (len < 0 || unsigned(len) > s->count) {
        s->count = 0;
        s->bits = 0;
        return -1;
    }
    take(*s, unsigned(len));
    if (aacdlib_huffman_unsigned(table)) {
        for (int k = 0; k < n; ++k) {
            if (!v[k]) continue;
            // The codeword itself is already consumed here, so a caller that wants to retry needs
            // its own copy of the register.
            if (s->count == 0) return -1;
            if (take(*s, 1)) v[k] = int16_t(-v[k]);
        }
    }
    if (table == 11) {
        for (int k = 0; k < 2; ++k) {
            if (v[k] != 16 && v[k] != -16) continue;
            unsigned prefix = 0;
            while (s->count && take(*s, 1)) {
                if (++prefix > 8) break;
            }
            // Two one-bits and a zero are followed by six bits, giving 64 plus their value. Eight
            // one-bits reach at most 4096 + 4095 = 8191, so 8192 marks a prefix that is too long.
            int m = prefix > 8 ? 8192 : int((1u << (prefix + 4)) + take(*s, prefix + 4));
            v[k] = int16_t(v[k] < 0 ? -m : m);
        }
        if (book >= 16) {
            const int limit = vcb11_limits[book - 16];
            // One value over the book's limit clears the pair: with book 17 (limit 31), 40 and 3
            // become 0 and 0.
            if ((v[0] < 0 ? -v[0] : v[0]) > limit || (v[1] < 0 ? -v[1] : v[1]) > limit) v[0] = v[1] = 0;
        }
    }
    for (int k = 0; k < n; ++k) values[k] = v[k];
    *n_values = n;
    return s->count;
}

// Classes up to 10 pair a book with the next one, so class 9 takes books 9 and 10; class 11 and
// those above take only their own book.
bool aacdlib_hcr_in_class(uint8_t cls, uint8_t book) {
    if (book == cls) return true;
    return cls <= 10 && book == cls + 1;
}

// The order is by class, then group, section, band, unit of four lines, window and codeword. It
// decides which codewords open segments and which segment each later one tries first, so changing
// it changes the decoded result.
void aacdlib_hcr_enumerate(const aacdlib_ics* ics, bool virtual_books, uint16_t frame_length,
                           void (*visit)(void* ctx, uint8_t book, uint16_t position, uint8_t step), void* ctx) {
    static const uint8_t plain[6] = {11, 9, 7, 5, 3, 1};
    uint8_t classes[22];
    unsigned nclasses = 0;
    if (virtual_books) {
        classes[nclasses++] = 11;
        for (int c = 31; c >= 16; --c) classes[nclasses++] = uint8_t(c);
        for (int c = 9; c >= 1; c -= 2) classes[nclasses++] = uint8_t(c);
    } else {
        for (uint8_t c : plain) classes[nclasses++] = c;
    }
    unsigned start[8];
    start[0] = 0;
    for (int g = 1; g < ics->num_window_groups; ++g)
        start[g] = start[g - 1] + (frame_length / 8u) * ics->window_group_length[g - 1];
    for (unsigned ci = 0; ci < nclasses; ++ci)
        for (int g = 0; g < ics->num_window_groups; ++g) {
            const unsigned F = ics->window_group_length[g];
            for (int i = 0; i < ics->num_sec[g]; ++i) {
                const uint8_t book = ics->sect_cb[g][i];
                if (book == 0 || (book >= 12 && book <= 15) || book > 31) continue;
                if (!aacdlib_hcr_in_class(classes[ci], book)) continue;
                const unsigned step = book <= 4 ? 4 : 2;
                const unsigned per_window = 4 / step;
                for (unsigned b = ics->sect_start[g][i]; b < ics->sect_end[g][i]; ++b) {
                    unsigned hi = ics->swb_offset[b + 1];
                    if (hi > ics->swb_offset_max) hi = ics->swb_offset_max;
                    const unsigned lo = ics->swb_offset[b];
                    const unsigned width = hi > lo ? hi - lo : 0;
                    for (unsigned u = 0; 4 * u < width; ++u)
                        for (unsigned k = 0; k < F * per_window; ++k) {
                            // Each window's lines of the unit go where the reconstruction reads them.
                            const unsigned w = k / per_window, j = k % per_window;
                            const unsigned pos = start[g] + lo * F + w * width + 4 * u + j * step;
                            if (pos + step > 1024) continue;
                            visit(ctx, book, uint16_t(pos), uint8_t(step));
                        }
                }
            }
        }
}

namespace {

struct hcr_state {
    const aacdlib_ics* ics;
    aacdlib_bitreader* reader;
    int16_t* spectrum;
    // Total bits of reordered data, the cap on a segment's width, and the bits handed to segments
    // so far.
    unsigned L, W, K;
    unsigned S;
    bool closed;
    unsigned np;
    // 512 is the 1024 spectral lines divided by the shortest step of two.
    aacdlib_segment segments[512];
    codeword_record records[512];
};

void store(int16_t* spectrum, uint16_t position, const int16_t* values, int n) {
    for (int k = 0; k < n && position + k < 1024; ++k) spectrum[position + k] = values[k];
}

void visit_priority(void* ctx, uint8_t book, uint16_t position, uint8_t) {
    hcr_state& h = *static_cast<hcr_state*>(ctx);
    if (!h.closed && h.S < 512) {
        unsigned w = max_codeword_length[book];
        if (w > h.W) w = h.W;
        // With L = 30 and 11-bit segments, two fit; the third codeword closes the list, and the 8
        // bits left join the second segment.
        if (h.K + w <= h.L) {
            aacdlib_segment& s = h.segments[h.S];
            aacdlib_segment_fill(&s, w, h.reader);
            int16_t v[4];
            int n = 0;
            if (aacdlib_huffman_segment_codeword(book, &s, v, &n) >= 0) store(h.spectrum, position, v, n);
            // What the priority codeword left over is read from its far end in the first set.
            aacdlib_segment_reverse(&s);
            ++h.S;
            h.K += w;
            return;
        }
        if (h.K < h.L && h.S > 0) {
            aacdlib_segment tail;
            aacdlib_segment_fill(&tail, h.L - h.K, h.reader);
            aacdlib_segment_reverse(&tail);
            aacdlib_segment& last = h.segments[h.S - 1];
            // Keep at most what the store holds; longer leftovers cannot belong to a valid stream.
            if (last.count + tail.count <= 128) {
                // The tail follows the leftover in the stream, so in reversed order it belongs
                // above it and is read first.
                tail.bits <<= last.count;
                last.bits |= tail.bits;
                last.count = uint8_t(last.count + tail.count);
            }
        }
        h.K = h.L;
        // From here on even a codeword short enough to fit is only recorded, which keeps the
        // records in visiting order.
        h.closed = true;
    }
    if (h.np < 512) {
        codeword_record& c = h.records[h.np++];
        c.book = book;
        c.finished = 0;
        c.position = position;
        c.saved = {};
    }
}

}  // namespace

uint8_t aacdlib_hcr_decode(aacdlib_decoder* d, aacdlib_ics* ics, aacdlib_bitreader* r, int16_t* spectrum) {
    const unsigned L = ics->length_of_reordered_spectral_data;
    const unsigned W = ics->length_of_longest_codeword;
    if (L == 0) return 0;
    if (W == 0 || W > L) return 10;
    hcr_state h;
    h.ics = ics;
    h.reader = r;
    h.spectrum = spectrum;
    h.L = L;
    h.W = W;
    h.K = 0;
    h.S = 0;
    h.closed = false;
    h.np = 0;
    aacdlib_hcr_enumerate(ics, d->section_resilience != 0, d->frame_length, visit_priority, &h);
    // Bits of the reordered data that no priority codeword took are skipped.
    if (h.K < h.L) {
        aacdlib_segment skip;
        for (unsigned left = h.L - h.K; left > 0;) {
            const unsigned k = left > 64 ? 64 : left;
            aacdlib_segment_fill(&skip, k, r);
            left -= k;
        }
    }
    // The first codeword always fits, as its width is at most W and W is at most L, so having no
    // segment means nothing was visited. The check also guards the division below.
    if (h.S == 0) return 10;
    const unsigned S = h.S;
    // The quotient is one more than np / S, to cover a partial last set: S = 4 and np = 10 give
    // sets starting at 0, 4 and 8.
    const unsigned sets = (S + h.np) / S;
    for (unsigned set = 1; set <= sets; ++set) {
        const unsigned first = (set - 1) * S;
        for (unsigned j = 0; j < S; ++j) {
            for (unsigned k = 0; k < S && first + k < h.np; ++k) {
                codeword_record& c = h.records[first + k];
                if (c.finished) continue;
                // Within a trial each codeword gets a different segment, and over S trials it
                // meets each segment once.
                aacdlib_segment& s = h.segments[(k + j) % S];
                if (s.count == 0) continue;
                aacdlib_segment_prepend(&s, &c.saved);
                const aacdlib_segment before = s;
                int16_t v[4];
                int n = 0;
                if (aacdlib_huffman_segment_codeword(c.book, &s, v, &n) < 0) {
                    // The codeword takes the whole segment along, earlier saved bits included, and
                    // continues in the next segment that still has bits.
                    c.saved = before;
                    s.count = 0;
                    s.bits = 0;
                } else {
                    store(spectrum, c.position, v, n);
                    c.finished = 1;
                }
            }
        }
        // The next set reads the remaining bits from the opposite end.
        for (unsigned i = 0; i < S; ++i) aacdlib_segment_reverse(&h.segments[i]);
    }
    return 0;
}
