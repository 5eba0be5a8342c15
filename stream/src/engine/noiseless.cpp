#include "noiseless.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "aac_tables/aac_tables.h"
#include "quantiser.h"
#include "x86/noiseless_sse2.h"

namespace stream_engine {

namespace {

const int kBookLimit[12] = {0, 1, 1, 2, 2, 4, 4, 7, 7, 12, 12, 16};
constexpr bool bookSigned(int book) { return book == 1 || book == 2 || book == 5 || book == 6; }

int tupleIndex(int book, const int32_t* v) {
    switch (book) {
    case 1: case 2: return 27 * (v[0] + 1) + 9 * (v[1] + 1) + 3 * (v[2] + 1) + (v[3] + 1);
    case 3: case 4: return 27 * std::abs(v[0]) + 9 * std::abs(v[1]) + 3 * std::abs(v[2]) + std::abs(v[3]);
    case 5: case 6: return 9 * (v[0] + 4) + (v[1] + 4);
    case 7: case 8: return 8 * std::abs(v[0]) + std::abs(v[1]);
    case 9: case 10: return 13 * std::abs(v[0]) + std::abs(v[1]);
    default: return 17 * std::min(std::abs(v[0]), 16) + std::min(std::abs(v[1]), 16);
    }
}

// Largest magnitude of the lines, saturated at 32767 (the books' limits are
// far below).
int maxAbs(const int32_t* v, int lines) {
#if defined(__SSE2__)
    return stream_engine_x86::maxAbs(v, lines);
#else
    int m = 0;
    for (int i = 0; i < lines; ++i) m = std::max(m, std::abs(v[i]));
    return std::min(m, 32767);
#endif
}

// Section bits of a run per length: the book, then the length field of 3
// bits in eight-short frames (escape 7), 5 otherwise (escape 31).
struct SectionTable {
    uint8_t bits[2][kMaxBands + 1];
};
constexpr SectionTable kSection = [] {
    SectionTable t{};
    for (int length = 0; length <= kMaxBands; ++length) {
        t.bits[0][length] = static_cast<uint8_t>(4 + 5 * (length / 31 + 1));
        t.bits[1][length] = static_cast<uint8_t>(4 + 3 * (length / 7 + 1));
    }
    return t;
}();

}  // namespace

uint32_t escapeCode(int v, int* length) {
    int n = 0;
    while ((v >> (n + 5)) != 0) ++n;
    *length = 2 * n + 5;
    const uint32_t prefix = ((1u << n) - 1u) << 1;  // n ones then a zero
    return (prefix << (n + 4)) | (static_cast<uint32_t>(v) & ((1u << (n + 4)) - 1u));
}

namespace {

// Codeword lengths per book and tuple index with the sign bits of the
// unsigned books folded in: one table read per tuple. The search tables pack
// the lengths of the three candidate books of a largest value into 16-bit
// fields of one word (first, first + 1, third), indexed so that one read per
// tuple costs all three; a band of 1024 lines sums to less than 2^15 per field.
struct CostTables {
    uint8_t len[12][289];
    uint64_t quad1[81];   // values -1..1: books 1, 2, 3
    uint64_t quad3[625];  // values -2..2: books 3, 4, 5 (two pairs)
    uint64_t pair5[81];   // values -4..4: books 5, 6, 7
    uint64_t pair7[64];   // magnitudes 0..7: books 7, 8, 9
    uint64_t pair9[169];  // magnitudes 0..12: books 9, 10
    uint8_t scalefactor[121];  // scalefactor codeword lengths, difference + 60
};

uint64_t pack(int a, int b, int c) {
    return static_cast<uint64_t>(a) | static_cast<uint64_t>(b) << 16 | static_cast<uint64_t>(c) << 32;
}

CostTables buildCostTables() {
    CostTables c{};
    for (int book = 1; book <= 11; ++book) {
        const aac_tables::huffman_codebook& cb = aac_tables::spectrum_codebooks[book];
        for (int i = 0; i < cb.count && i < 289; ++i) {
            int signs = 0;
            if (!bookSigned(book)) {
                if (book <= 4) signs = (i / 27 != 0) + (i / 9 % 3 != 0) + (i / 3 % 3 != 0) + (i % 3 != 0);
                else {
                    const int mod = book <= 8 ? 8 : book <= 10 ? 13 : 17;
                    signs = (i / mod != 0) + (i % mod != 0);
                }
            }
            c.len[book][i] = static_cast<uint8_t>(cb.codewords[i].length + signs);
        }
    }
    for (int i = 0; i < 81; ++i) {
        const int v[4] = {i / 27 - 1, i / 9 % 3 - 1, i / 3 % 3 - 1, i % 3 - 1};
        c.quad1[i] = pack(c.len[1][i], c.len[2][i], c.len[3][tupleIndex(3, v)]);
    }
    for (int i = 0; i < 625; ++i) {
        const int v[4] = {i / 125 - 2, i / 25 % 5 - 2, i / 5 % 5 - 2, i % 5 - 2};
        const int q = tupleIndex(3, v);
        c.quad3[i] = pack(c.len[3][q], c.len[4][q], c.len[5][tupleIndex(5, v)] + c.len[5][tupleIndex(5, v + 2)]);
    }
    for (int i = 0; i < 81; ++i) {
        const int v[2] = {i / 9 - 4, i % 9 - 4};
        c.pair5[i] = pack(c.len[5][i], c.len[6][i], c.len[7][tupleIndex(7, v)]);
    }
    for (int i = 0; i < 64; ++i) {
        const int v[2] = {i / 8, i % 8};
        c.pair7[i] = pack(c.len[7][i], c.len[8][i], c.len[9][tupleIndex(9, v)]);
    }
    for (int i = 0; i < 169; ++i) c.pair9[i] = pack(c.len[9][i], c.len[10][i], 0);
    for (int i = 0; i < 121; ++i) c.scalefactor[i] = aac_tables::scalefactor_codebook.codewords[i].length;
    return c;
}

// Built at load time: the codebooks are constant data, and the hot loops
// then read the tables without a guard.
const CostTables kCost = buildCostTables();

// Codeword bits of a scalefactor difference, 0 outside -60..59 (the noise
// differences reach 60).
inline int scalefactorDiffBits(int d) { return static_cast<unsigned>(d + 60) < 120u ? kCost.scalefactor[d + 60] : 0; }
inline int noiseDiffBits(int d) { return static_cast<unsigned>(d + 60) <= 120u ? kCost.scalefactor[d + 60] : 0; }

// Escape bits of a book-11 magnitude by its bit width (0 below 16): n ones,
// a zero and n + 4 bits for a width of n + 5.
const uint8_t kEscapeBits[33] = {0, 0, 0, 0, 0, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33, 35, 37, 39, 41, 43, 45, 47, 49, 51, 53, 55, 57, 59};
inline int escapeBits(int a) { return kEscapeBits[std::bit_width(static_cast<unsigned>(a | 15))]; }

int book11Bits(const int32_t* v, int lines) {
    const uint8_t* len = kCost.len[11];
    int bits = 0, i = 0;
#if defined(__SSE2__)
    bits = stream_engine_x86::book11Bits(len, v, lines, &i);
#endif
    for (; i + 2 <= lines; i += 2) {
        const int a = std::abs(v[i]), b = std::abs(v[i + 1]);
        bits += len[17 * std::min(a, 16) + std::min(b, 16)] + escapeBits(a) + escapeBits(b);
    }
    return bits;
}

// Bits of values under a book that can hold them.
int bookBitsFitting(const int32_t* v, int lines, int book) {
    const uint8_t* len = kCost.len[book];
    int bits = 0;
    switch (book) {
    case 1: case 2:
        for (int i = 0; i + 4 <= lines; i += 4)
            bits += len[27 * (v[i] + 1) + 9 * (v[i + 1] + 1) + 3 * (v[i + 2] + 1) + (v[i + 3] + 1)];
        return bits;
    case 3: case 4:
        for (int i = 0; i + 4 <= lines; i += 4)
            bits += len[27 * std::abs(v[i]) + 9 * std::abs(v[i + 1]) + 3 * std::abs(v[i + 2]) + std::abs(v[i + 3])];
        return bits;
    case 5: case 6:
        for (int i = 0; i + 2 <= lines; i += 2) bits += len[9 * (v[i] + 4) + (v[i + 1] + 4)];
        return bits;
    case 7: case 8:
        for (int i = 0; i + 2 <= lines; i += 2) bits += len[8 * std::abs(v[i]) + std::abs(v[i + 1])];
        return bits;
    case 9: case 10:
        for (int i = 0; i + 2 <= lines; i += 2) bits += len[13 * std::abs(v[i]) + std::abs(v[i + 1])];
        return bits;
    default:
        return book11Bits(v, lines);
    }
}

}  // namespace

int bookBits(const int32_t* v, int lines, int book) {
    if (book == 0) return maxAbs(v, lines) == 0 ? 0 : -1;
    if (book < 1 || book > 11) return -1;
    if (maxAbs(v, lines) > (book == 11 ? 8191 : kBookLimit[book])) return -1;
    return bookBitsFitting(v, lines, book);
}

namespace {

// Packed costs of the three candidates of a largest value (see CostTables).
// The lines from *start on are costed here; the SSE2 form takes the lines up
// to a multiple of 8 first.
template <bool Quads, bool Magnitudes, int W0, int W1, int W2, int W3, int Bias>
uint64_t tupleCostsFrom(const uint64_t* t, const int32_t* v, int lines, int* start) {
#if defined(__SSE2__)
    return stream_engine_x86::tupleCosts<Quads, Magnitudes, W0, W1, W2, W3, Bias>(t, v, lines, start);
#else
    (void)t, (void)v, (void)lines;
    *start = 0;
    return 0;
#endif
}

// Inlined into its two callers: it is called for every band searched.
[[gnu::always_inline]] inline uint64_t tripleCost(const int32_t* v, int lines, int c) {
    int i = 0;
    if (c == 1) {
        const uint64_t* t = kCost.quad1;
        uint64_t s = tupleCostsFrom<true, false, 27, 9, 3, 1, 40>(t, v, lines, &i);
        for (; i + 4 <= lines; i += 4) s += t[27 * v[i] + 9 * v[i + 1] + 3 * v[i + 2] + v[i + 3] + 40];
        return s;
    }
    if (c == 2) {
        const uint64_t* t = kCost.quad3;
        uint64_t s = tupleCostsFrom<true, false, 125, 25, 5, 1, 312>(t, v, lines, &i);
        for (; i + 4 <= lines; i += 4) s += t[125 * v[i] + 25 * v[i + 1] + 5 * v[i + 2] + v[i + 3] + 312];
        // A trailing pair counts for the pair book alone.
        if (i + 2 <= lines) s += static_cast<uint64_t>(kCost.len[5][9 * (v[i] + 4) + (v[i + 1] + 4)]) << 32;
        return s;
    }
    if (c <= 4) {
        const uint64_t* t = kCost.pair5;
        uint64_t s = tupleCostsFrom<false, false, 9, 1, 0, 0, 40>(t, v, lines, &i);
        for (; i + 2 <= lines; i += 2) s += t[9 * v[i] + v[i + 1] + 40];
        return s;
    }
    if (c <= 7) {
        const uint64_t* t = kCost.pair7;
        uint64_t s = tupleCostsFrom<false, true, 8, 1, 0, 0, 0>(t, v, lines, &i);
        for (; i + 2 <= lines; i += 2) s += t[8 * std::abs(v[i]) + std::abs(v[i + 1])];
        return s;
    }
    const uint64_t* t = kCost.pair9;
    uint64_t s = tupleCostsFrom<false, true, 13, 1, 0, 0, 0>(t, v, lines, &i);
    for (; i + 2 <= lines; i += 2) s += t[13 * std::abs(v[i]) + std::abs(v[i + 1])];
    return s;
}

}  // namespace

namespace {

// The table family of a largest value: 0 (all zero), the five packed search
// tables (books 1-3, 3-5, 5-7, 7-9, 9-10) and book 11.
constexpr int kClasses = 7;
constexpr int kClassFirstBook[kClasses] = {0, 1, 3, 5, 7, 9, 11};
constexpr int kClassLargest[kClasses] = {0, 1, 2, 4, 7, 12, 8191};
inline int classOf(int c) { return c == 0 ? 0 : c == 1 ? 1 : c == 2 ? 2 : c <= 4 ? 3 : c <= 7 ? 4 : c <= 12 ? 5 : 6; }

// The cheapest of a family's candidates from their packed costs; on equal
// bits the lower book wins.
int cheapestOf(uint64_t s, int k, int* book) {
    const int first = kClassFirstBook[k];
    int best = static_cast<int>(s & 0xffff);
    *book = first;
    const int second = static_cast<int>(s >> 16 & 0xffff);
    if (second < best) best = second, *book = first + 1;
    if (first != 9) {
        const int third = static_cast<int>(s >> 32 & 0xffff);
        if (third < best) best = third, *book = first + 2;
    }
    return best;
}

// The band search, inlined into the rate loop's estimate.
[[gnu::always_inline]] inline int searchBook(const int32_t* v, int lines, int* book) {
    const int k = classOf(maxAbs(v, lines));
    if (k == 0) {
        *book = 0;
        return 0;
    }
    if (k == 6) {
        *book = 11;
        return book11Bits(v, lines);
    }
    return cheapestOf(tripleCost(v, lines, kClassLargest[k]), k, book);
}

}  // namespace

int bestBook(const int32_t* v, int lines, int* book) { return searchBook(v, lines, book); }

int mergeLevels(int n) {
    if (n <= 0) return 0;
    if (n == 8) return 3;
    if (n == 64) return 6;
    int levels = 0;
    while ((1 << levels) <= n) ++levels;  // floor(log2 n) + 1
    return levels;
}

// Bit j (1 <= j < n, n <= 64) set where books[j] differs from books[j - 1].
uint64_t bookChanges(const int32_t* books, int n) {
#if defined(__SSE2__)
    return stream_engine_x86::bookChanges(books, n);
#else
    uint64_t changes = 0;
    for (int j = 1; j < n; ++j) changes |= static_cast<uint64_t>(books[j] != books[j - 1]) << j;
    return changes;
#endif
}

// Section bits of a codebook array, runs never crossing a window group.
int sectionBitsFor(const ChannelCoding& ch, const int32_t* books) {
    const uint8_t* runBits = kSection.bits[ch.windowSequence == 2 ? 1 : 0];
    int bits = 0;
    for (int g = 0; g < ch.groupCount; ++g) {
        const int start = g * ch.maxSfb;
        const int end = std::min((g + 1) * ch.maxSfb, ch.bandCount);
        if (start >= end) continue;
        int first = start;
        if (end - start <= 64) {
            // Only the run starts are visited: a group holds far fewer runs
            // than bands.
            for (uint64_t m = bookChanges(books + start, end - start); m != 0; m &= m - 1) {
                const int b = start + std::countr_zero(m);
                bits += runBits[b - first];
                first = b;
            }
        } else {
            // One pass: a run closes where the book changes (selects, not
            // branches: the changes follow the music).
            for (int b = start + 1; b < end; ++b) {
                const int change = -static_cast<int>(books[b] != books[b - 1]);  // all ones on a change
                bits += runBits[b - first] & change;
                first += (b - first) & change;
            }
        }
        bits += runBits[end - first];
    }
    return bits;
}

// Scalefactor bits of a codebook array: each coded band's difference to the
// previous coded band (the first to the global gain).
int scalefactorBitsForBooks(const ChannelCoding& ch, const int32_t* books) {
    int bits = 0, ref = ch.globalGain;
    for (int b = 0; b < ch.bandCount; ++b) {
        if (books[b] == 0 || books[b] > 11) continue;
        const int d = ch.scalefactor[b] - ref;
        bits += scalefactorDiffBits(d);
        ref = ch.scalefactor[b];
    }
    return bits;
}

int scalefactorBitsFor(const ChannelCoding& ch, const int32_t* books, int globalGain, const int32_t* scalefactors) {
    int bits = 0, ref = globalGain, noiseRef = 0;
    bool firstNoise = true;
    for (int b = 0; b < ch.bandCount; ++b) {
        const int book = books[b];
        if (book == 0) continue;
        // Spectral books first: they are the common case.
        if (book <= 11) {
            bits += scalefactorDiffBits(scalefactors[b] - ref);
            ref = scalefactors[b];
        } else if (book == kNoiseBook) {
            if (firstNoise) {
                bits += 9;
                firstNoise = false;
            } else {
                bits += noiseDiffBits(ch.noiseEnergy[b] - noiseRef);
            }
            noiseRef = ch.noiseEnergy[b];
        }
    }
    return bits;
}

bool quantizesAboveZero(double v) {
    // quantizeValue adds the rounding offset, rounds to float and takes away
    // 2^23: the result is positive exactly when the float is 2^23 + 1 or
    // more, that is when the double sum lies above 2^23 + 0.5 (the tie
    // rounds to the even 2^23). Every v at or below 0 (or NaN) fails the
    // compare, and every v from the clamp on passes it.
    return v + 8388607.9054 > 8388608.5;
}

int estimateSpectralBits(ChannelCoding& ch) {
    const int g = ch.globalGain;
    const bool sameGain = ch.bookCacheGain == g;
    const float* down = quantTables().gainDown;
    int total = 0;
    for (int b = 0; b < ch.bandCount; ++b) {
        if (ch.bandDirty[b] || !sameGain) {
            ch.bandDirty[b] = 0;
            int book = 0, bits = 0;
            // Whether the band's largest value is 0 follows from its peak
            // without a look at the quantised lines.
            if (ch.bandActive[b] && quantizesAboveZero(static_cast<double>(down[gainIndex(g - ch.scalefactor[b])]) * ch.bandPeak[b]))
                bits = searchBook(ch.quantized + ch.bandOffset[b], ch.bandWidth[b], &book);
            ch.bookCacheBits[b] = bits;
            ch.bookCacheBook[b] = book;
        }
        ch.codebook[b] = ch.bookCacheBook[b];
        total += ch.bookCacheBits[b];
    }
    ch.bookCacheGain = g;
    return total;
}

namespace {

bool coded(int book) { return book != 0 && book <= 11; }

// What the merge search needs of a span [o, o + len) of books to count side
// bits without a look at its bands: its section runs (those of the first and
// the last kept apart, as they may join a neighbour's) and its coded bands'
// scalefactor differences.
// (Every field is set by whoever makes one: no arrays of them are cleared.)
struct SpanSides {
    int len;
    int head, tail;          // lengths of the first and the last run (head == len: one run)
    int headBook, tailBook;
    int inner;               // section bits of the runs between the first and the last
    int firstCoded, lastCoded;  // -1: none
    int sfInner;             // scalefactor bits between the first and the last coded band
};

// The side bits of the merge search, with runs never crossing a window
// group (its borders at multiples of maxSfb, looked up rather than divided).
struct SideCounter {
    const ChannelCoding& ch;
    const uint8_t* runBits;
    int m;
    int prefix[kMaxBands];      // scalefactor bits of the differences of bands 1..b to their predecessors
    int group[kMaxBands + 1];   // b / m
    bool border[kMaxBands + 1];  // b % m == 0
    explicit SideCounter(const ChannelCoding& c)
        : ch(c), runBits(kSection.bits[c.windowSequence == 2 ? 1 : 0]), m(c.maxSfb) {
        prefix[0] = 0;
        for (int b = 1; b < c.bandCount; ++b)
            prefix[b] = prefix[b - 1] + scalefactorDiffBits(c.scalefactor[b] - c.scalefactor[b - 1]);
        for (int b = 0, g = 0, k = 0; b <= c.bandCount; ++b) {
            group[b] = g;
            border[b] = k == 0;
            if (++k == m) k = 0, ++g;
        }
    }
    int run(int len) const { return len > 0 ? runBits[len] : 0; }
    int sfStep(int from, int to) const { return scalefactorDiffBits(ch.scalefactor[to] - ch.scalefactor[from]); }

    SpanSides band(int b, int book) const {
        const int c = coded(book) ? b : -1;
        return SpanSides{1, 1, 1, book, book, 0, c, c, 0};
    }
    // [o, o + r) all of one book: one run per window group it touches.
    SpanSides uniform(int o, int r, int book) const {
        SpanSides s{r, r, r, book, book, 0, -1, -1, 0};
        const int e = o + r;
        const int first = group[o], last = group[e - 1];
        if (first != last) {
            s.head = (first + 1) * m - o;
            s.tail = e - last * m;
            s.inner = (last - first - 1) * runBits[m];
        }
        if (coded(book)) {
            s.firstCoded = o;
            s.lastCoded = e - 1;
            s.sfInner = prefix[e - 1] - prefix[o];
        }
        return s;
    }
    // Two adjacent spans as one (this and sectionBits are inlined: they run
    // for every node of the search).
    [[gnu::always_inline]] SpanSides join(const SpanSides& l, const SpanSides& r, int at) const {
        SpanSides s{l.len + r.len, 0, 0, l.headBook, r.tailBook, 0, -1, -1, 0};
        const bool oneL = l.head == l.len, oneR = r.head == r.len;
        if (!border[at] && l.tailBook == r.headBook) {
            if (oneL && oneR) {
                s.head = s.tail = s.len;
            } else if (oneL) {
                s.head = l.len + r.head, s.tail = r.tail, s.inner = r.inner;
            } else if (oneR) {
                s.head = l.head, s.tail = l.tail + r.len, s.inner = l.inner;
            } else {
                s.head = l.head, s.tail = r.tail, s.inner = l.inner + runBits[l.tail + r.head] + r.inner;
            }
        } else {
            s.head = oneL ? l.len : l.head;
            s.tail = oneR ? r.len : r.tail;
            s.inner = (oneL ? 0 : l.inner + runBits[l.tail]) + (oneR ? 0 : runBits[r.head] + r.inner);
        }
        s.firstCoded = l.firstCoded >= 0 ? l.firstCoded : r.firstCoded;
        s.lastCoded = r.lastCoded >= 0 ? r.lastCoded : l.lastCoded;
        s.sfInner = l.sfInner + r.sfInner + (l.lastCoded >= 0 && r.firstCoded >= 0 ? sfStep(l.lastCoded, r.firstCoded) : 0);
        return s;
    }
    // Section bits of the runs of a span between the run of aBook and aLen
    // bands before it and the run of bBook and bLen bands after it (either
    // length 0: none), those runs included.
    [[gnu::always_inline]] int sectionBits(const SpanSides& s, int aBook, int aLen, int bBook, int bLen) const {
        const bool joinA = aLen > 0 && aBook == s.headBook;
        const bool joinB = bLen > 0 && bBook == s.tailBook;
        if (s.head == s.len) {
            if (joinA && joinB) return run(aLen + s.len + bLen);
            if (joinA) return run(aLen + s.len) + run(bLen);
            if (joinB) return run(aLen) + run(s.len + bLen);
            return run(aLen) + run(s.len) + run(bLen);
        }
        return (joinA ? run(aLen + s.head) : run(aLen) + run(s.head)) + s.inner +
               (joinB ? run(s.tail + bLen) : run(s.tail) + run(bLen));
    }
    // Scalefactor bits of a span's coded bands and of the first coded band
    // after it (next, or -1), each against the coded band before it (ref the
    // value before the span).
    int scalefactorBits(const SpanSides& s, int ref, int next) const {
        if (s.firstCoded < 0) return next >= 0 ? scalefactorDiffBits(ch.scalefactor[next] - ref) : 0;
        return scalefactorDiffBits(ch.scalefactor[s.firstCoded] - ref) + s.sfInner +
               (next >= 0 ? sfStep(s.lastCoded, next) : 0);
    }
};

}  // namespace

namespace {

// Each band's costs under the families the merge search asks for, counted
// once: the costs of tuples add up, so a group's costs are the sums of its
// bands' when every band holds whole quads (band borders are then tuple
// borders). Book 11's bits sit in the low field of its entry.
struct BandCosts {
    explicit BandCosts(const ChannelCoding& c) : ch(c) {}
    const ChannelCoding& ch;
    uint64_t cost[kMaxBands][kClasses];  // read only where known
    uint8_t known[kMaxBands] = {};
    uint64_t of(int b, int k) {
        if (!(known[b] >> k & 1)) {
            const int32_t* v = ch.quantized + ch.bandOffset[b];
            const int w = ch.bandWidth[b];
            cost[b][k] = k == 6 ? static_cast<uint64_t>(book11Bits(v, w)) : tripleCost(v, w, kClassLargest[k]);
            known[b] = static_cast<uint8_t>(known[b] | 1u << k);
        }
        return cost[b][k];
    }
    // Bits and best book of the bands [o, o + r) whose largest value is c.
    int group(int o, int r, int c, int* book) {
        const int k = classOf(c);
        if (k == 0) {
            *book = 0;
            return 0;
        }
        uint64_t s = 0;
        for (int b = o; b < o + r; ++b) s += of(b, k);
        if (k == 6) {
            *book = 11;
            return static_cast<int>(s);
        }
        return cheapestOf(s, k, book);
    }
    // Bits of band b under one of the candidates of family k (whose costs
    // were counted when the book was chosen).
    int under(int b, int k, int book) {
        if (k == 6) return static_cast<int>(of(b, 6));
        return static_cast<int>(of(b, k) >> (16 * (book - kClassFirstBook[k])) & 0xffff);
    }
};

}  // namespace

int chooseCodebooks(ChannelCoding& ch) {
    const bool eightShort = ch.windowSequence == 2;
    const int n = ch.bandCount;
    if (n <= 0) return 0;
    bool wholeQuads = true;
    for (int b = 0; b < n; ++b) wholeQuads &= ch.bandWidth[b] % 4 == 0;
    BandCosts costs(ch);
    // Level 0: every band with its own best book; the bits and the largest
    // value of each node of the binary tree of aligned groups are kept per
    // first band.
    int nodeBits[kMaxBands], nodeMax[kMaxBands];
    int family[kMaxBands];  // the table family each working book was chosen from
    int32_t working[kMaxBands];
    for (int b = 0; b < n; ++b) {
        nodeMax[b] = maxAbs(ch.quantized + ch.bandOffset[b], ch.bandWidth[b]);
        nodeBits[b] = costs.group(b, 1, nodeMax[b], &working[b]);
        family[b] = classOf(nodeMax[b]);
    }
    // Levels 1 .. L - 1: an aligned group of 2^q bands takes one book when
    // that costs no more than keeping its two halves as they are; a trailing
    // partial group is not considered at that level.
    // Each node's side data; the change of the side bits that a merge makes
    // follows from them, the run before the node (carried along the sweep)
    // and the run and the coded band after it (the books after the node are
    // those of the level before).
    // The side bits of the working books change only when a merge is taken.
    int current = sectionBitsFor(ch, working) + scalefactorBitsForBooks(ch, working);
    const SideCounter side(ch);
    SpanSides nodeSides[kMaxBands];
    for (int b = 0; b < n; ++b) nodeSides[b] = side.band(b, working[b]);
    const int levels = mergeLevels(n);
    for (int q = 1; q < levels; ++q) {
        const int r = 1 << q;
        int before = 0, beforeBook = 0;  // the run of working books ending at the node
        int lastCoded = -1;
        for (int o = 0; o + r <= n; o += r) {
            const int e = o + r;
            int book = 0;
            nodeMax[o] = std::max(nodeMax[o], nodeMax[o + r / 2]);
            int groupBits;
            if (wholeQuads) {
                groupBits = costs.group(o, r, nodeMax[o], &book);
            } else {
                const int first = ch.bandOffset[o];
                groupBits = bestBook(ch.quantized + first, ch.bandOffset[e] - first, &book);
            }
            const SpanSides kept = side.join(nodeSides[o], nodeSides[o + r / 2], o + r / 2);
            const SpanSides merged1 = side.uniform(o, r, book);
            const int aLen = side.border[o] ? 0 : before;
            int bLen = 0;  // the run from e within its group
            if (!side.border[e])
                for (bLen = 1; e + bLen < n && !side.border[e + bLen] && working[e + bLen] == working[e]; ++bLen) {}
            const int bBook = e < n ? working[e] : 0;
            const int ref = lastCoded >= 0 ? ch.scalefactor[lastCoded] : ch.globalGain;
            int next = e;  // the first coded band from e on
            while (next < n && !coded(working[next])) ++next;
            if (next == n) next = -1;
            const int change = side.sectionBits(merged1, beforeBook, aLen, bBook, bLen) -
                               side.sectionBits(kept, beforeBook, aLen, bBook, bLen) +
                               side.scalefactorBits(merged1, ref, next) - side.scalefactorBits(kept, ref, next);
            const int trialSide = current + change;
            const int merged = trialSide + groupBits;
            const int children = nodeBits[o] + nodeBits[o + r / 2];
            const int split = current + children + 1;
            const SpanSides* now = &kept;
            if (merged <= split) {
                std::fill(working + o, working + e, book);
                std::fill(family + o, family + e, classOf(nodeMax[o]));
                current = trialSide;
                nodeBits[o] = groupBits;
                now = &merged1;
            } else {
                nodeBits[o] = children;
            }
            nodeSides[o] = *now;
            before = now->head == now->len && aLen > 0 && beforeBook == now->headBook ? aLen + now->len : now->tail;
            beforeBook = now->tailBook;
            if (now->lastCoded >= 0) lastCoded = now->lastCoded;
        }
    }
    int total = 0;
    for (int b = 0; b < n; ++b) {
        ch.codebook[b] = (ch.noiseBand[b] && !eightShort) ? kNoiseBook : working[b];
        const int book = ch.codebook[b];
        if (book >= 1 && book <= 11)
            total += wholeQuads ? costs.under(b, family[b], book) : bookBitsFitting(ch.quantized + ch.bandOffset[b], ch.bandWidth[b], book);
    }
    return total;
}

int writeSectionData(const ChannelCoding& ch, BitWriter& w) {
    const bool eightShort = ch.windowSequence == 2;
    const int escape = eightShort ? 7 : 31;
    const int lenBits = eightShort ? 3 : 5;
    const size_t start = w.bits();
    for (int g = 0; g < ch.groupCount; ++g) {
        int b = g * ch.maxSfb;
        const int end = (g + 1) * ch.maxSfb;
        while (b < end) {
            const int book = ch.codebook[b];
            int len = 1;
            while (b + len < end && ch.codebook[b + len] == book) ++len;
            w.put(static_cast<uint32_t>(book), 4);
            int rest = len;
            while (rest >= escape) {
                w.put(static_cast<uint32_t>(escape), lenBits);
                rest -= escape;
            }
            w.put(static_cast<uint32_t>(rest), lenBits);
            b += len;
        }
    }
    return static_cast<int>(w.bits() - start);
}

int writeScalefactorData(ChannelCoding& ch, BitWriter& w) {
    const aac_tables::huffman_codebook& sfBook = aac_tables::scalefactor_codebook;
    const size_t start = w.bits();
    int sfRef = ch.globalGain;
    int noiseRef = ch.globalGain;  // noise values carry the +90 offset of the decoder's start
    bool firstNoise = true;
    for (int b = 0; b < ch.bandCount; ++b) {
        const int book = ch.codebook[b];
        if (book == 0) continue;
        if (book == kNoiseBook) {
            if (firstNoise) {
                int d = ch.noiseEnergy[b] - noiseRef;
                d = std::clamp(d, -256, 255);
                w.put(static_cast<uint32_t>(d + 256), 9);
                noiseRef += d;
                firstNoise = false;
            } else {
                const int d = std::clamp(ch.noiseEnergy[b] - noiseRef, -60, 60);
                const auto& cw = sfBook.codewords[d + 60];
                w.put(cw.code, cw.length);
                noiseRef += d;
            }
            ch.noiseEnergy[b] = noiseRef;
            continue;
        }
        if (book > 11) continue;
        const int d = std::clamp(ch.scalefactor[b] - sfRef, -60, 60);
        const auto& cw = sfBook.codewords[d + 60];
        w.put(cw.code, cw.length);
        sfRef += d;
        ch.scalefactor[b] = sfRef;
    }
    return static_cast<int>(w.bits() - start);
}

namespace {

// The code list in the making: entries past its room still count their bits.
struct CodeSink {
    ChannelCoding& ch;
    int n = 0, total = 0;
    void push(uint32_t code, int len) {
        if (n < kMaxCodes) {
            ch.codeWord[n] = code;
            ch.codeLength[n] = len;
            ++n;
        }
        total += len;
    }
};

// One band's tuples under one book, the book's rules fixed at compile time.
template <int Book>
void codeBand(CodeSink& out, const int32_t* v, int width) {
    constexpr int dim = Book <= 4 ? 4 : 2;
    constexpr bool isSigned = bookSigned(Book);
    const aac_tables::huffman_codeword* codewords = aac_tables::spectrum_codebooks[Book].codewords;
    for (int i = 0; i + dim <= width; i += dim) {
        const auto& cw = codewords[tupleIndex(Book, v + i)];
        uint32_t code = cw.code;
        int length = cw.length;
        if constexpr (!isSigned) {
            // The sign bits of the nonzero values follow the codeword: one
            // entry (codewords are at most 16 bits, so 20 in all).
            // Shifts by 0 or 1 rather than branches on zero values.
            for (int j = 0; j < dim; ++j) {
                const uint32_t x = static_cast<uint32_t>(v[i + j]);
                const int nonzero = x != 0;
                code = code << nonzero | x >> 31;
                length += nonzero;
            }
        }
        out.push(code, length);
        if constexpr (Book == 11)
            for (int j = 0; j < 2; ++j) {
                const int a = std::abs(v[i + j]);
                if (a >= 16) {
                    int len;
                    const uint32_t escape = escapeCode(a, &len);
                    out.push(escape, len);
                }
            }
    }
}

}  // namespace

int buildCodeList(ChannelCoding& ch) {
    CodeSink out{ch};
    for (int b = 0; b < ch.bandCount; ++b) {
        const int32_t* v = ch.quantized + ch.bandOffset[b];
        const int w = ch.bandWidth[b];
        switch (ch.codebook[b]) {
        case 1: codeBand<1>(out, v, w); break;
        case 2: codeBand<2>(out, v, w); break;
        case 3: codeBand<3>(out, v, w); break;
        case 4: codeBand<4>(out, v, w); break;
        case 5: codeBand<5>(out, v, w); break;
        case 6: codeBand<6>(out, v, w); break;
        case 7: codeBand<7>(out, v, w); break;
        case 8: codeBand<8>(out, v, w); break;
        case 9: codeBand<9>(out, v, w); break;
        case 10: codeBand<10>(out, v, w); break;
        case 11: codeBand<11>(out, v, w); break;
        default: break;  // zero and noise bands carry no spectral codes
        }
    }
    ch.codeCount = out.n;
    return out.total;
}

void writeCodeList(const ChannelCoding& ch, BitWriter& w) { w.putSequence(ch.codeWord, ch.codeLength, ch.codeCount); }

}  // namespace stream_engine
