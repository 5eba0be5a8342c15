#include "noiseless.h"

#include <algorithm>
#include <cstdlib>

#include "aac_tables/aac_tables.h"
#include "quantiser.h"

namespace stream_engine {

namespace {

const int kBookLimit[12] = {0, 1, 1, 2, 2, 4, 4, 7, 7, 12, 12, 16};
bool bookSigned(int book) { return book == 1 || book == 2 || book == 5 || book == 6; }
int bookDim(int book) { return book <= 4 ? 4 : 2; }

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

int escapeLength(int v) {
    int n = 0;
    while ((v >> (n + 5)) != 0) ++n;
    return 2 * n + 5;
}

int maxAbs(const int32_t* v, int lines) {
    int m = 0;
    for (int i = 0; i < lines; ++i) m = std::max(m, std::abs(v[i]));
    return m;
}

// Section length field: 3 bits in eight-short frames, 5 otherwise.
int sectionBits(int length, bool eightShort) {
    const int escape = eightShort ? 7 : 31;
    return 4 + (eightShort ? 3 : 5) * (length / escape + 1);
}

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
// unsigned books folded in: one table read per tuple.
struct CostTables {
    uint8_t len[12][289];
};

const CostTables& costTables() {
    static const CostTables t = [] {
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
        return c;
    }();
    return t;
}

// Built once when the library loads (the codebooks are constants), so that
// the hot loops read it without a guard.
const CostTables& kCost = costTables();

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
        for (int i = 0; i + 2 <= lines; i += 2) {
            const int a = std::abs(v[i]), b = std::abs(v[i + 1]);
            bits += len[17 * std::min(a, 16) + std::min(b, 16)];
            if (a >= 16) bits += escapeLength(a);
            if (b >= 16) bits += escapeLength(b);
        }
        return bits;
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

// The first two candidates of a row share their index rule: one pass costs
// both. Index of a tuple under each rule.
template <int Book>
inline int indexOf(const int32_t* v) {
    if constexpr (Book == 1) return 27 * (v[0] + 1) + 9 * (v[1] + 1) + 3 * (v[2] + 1) + (v[3] + 1);
    else if constexpr (Book == 3) return 27 * std::abs(v[0]) + 9 * std::abs(v[1]) + 3 * std::abs(v[2]) + std::abs(v[3]);
    else if constexpr (Book == 5) return 9 * (v[0] + 4) + (v[1] + 4);
    else if constexpr (Book == 7) return 8 * std::abs(v[0]) + std::abs(v[1]);
    else return 13 * std::abs(v[0]) + std::abs(v[1]);
}

template <int First>
void pairCost(const int32_t* v, int lines, int& a, int& b) {
    const CostTables& t = kCost;
    const uint8_t* la = t.len[First];
    const uint8_t* lb = t.len[First + 1];
    constexpr int dim = First <= 3 ? 4 : 2;
    int ba = 0, bb = 0;
    for (int i = 0; i + dim <= lines; i += dim) {
        const int idx = indexOf<First>(v + i);
        ba += la[idx];
        bb += lb[idx];
    }
    a = ba;
    b = bb;
}

}  // namespace

int bestBook(const int32_t* v, int lines, int* book) {
    const int c = maxAbs(v, lines);
    if (c == 0) {
        *book = 0;
        return 0;
    }
    if (c > 12) {
        *book = 11;
        return bookBitsFitting(v, lines, 11);
    }
    int first, third, ba, bb;
    if (c == 1) first = 1, third = 3, pairCost<1>(v, lines, ba, bb);
    else if (c == 2) first = 3, third = 5, pairCost<3>(v, lines, ba, bb);
    else if (c <= 4) first = 5, third = 7, pairCost<5>(v, lines, ba, bb);
    else if (c <= 7) first = 7, third = 9, pairCost<7>(v, lines, ba, bb);
    else first = 9, third = 0, pairCost<9>(v, lines, ba, bb);
    // On equal bits the lower book wins.
    int best = ba;
    *book = first;
    if (bb < best) best = bb, *book = first + 1;
    if (third) {
        const int bits = bookBitsFitting(v, lines, third);
        if (bits < best) best = bits, *book = third;
    }
    return best;
}

int mergeLevels(int n) {
    if (n <= 0) return 0;
    if (n == 8) return 3;
    if (n == 64) return 6;
    int levels = 0;
    while ((1 << levels) <= n) ++levels;  // floor(log2 n) + 1
    return levels;
}

// Section bits of a codebook array, runs never crossing a window group.
int sectionBitsFor(const ChannelCoding& ch, const int32_t* books) {
    const bool eightShort = ch.windowSequence == 2;
    int bits = 0;
    for (int g = 0; g < ch.groupCount; ++g) {
        int b = g * ch.maxSfb;
        const int end = std::min((g + 1) * ch.maxSfb, ch.bandCount);
        while (b < end) {
            int len = 1;
            while (b + len < end && books[b + len] == books[b]) ++len;
            bits += sectionBits(len, eightShort);
            b += len;
        }
    }
    return bits;
}

// Scalefactor bits of a codebook array: each coded band's difference to the
// previous coded band (the first to the global gain).
int scalefactorBitsForBooks(const ChannelCoding& ch, const int32_t* books) {
    const auto& sfBook = aac_tables::scalefactor_codebook;
    int bits = 0, ref = ch.globalGain;
    for (int b = 0; b < ch.bandCount; ++b) {
        if (books[b] == 0 || books[b] > 11) continue;
        const int d = ch.scalefactor[b] - ref;
        if (d >= -60 && d <= 59) bits += sfBook.codewords[d + 60].length;
        ref = ch.scalefactor[b];
    }
    return bits;
}

int scalefactorBitsFor(const ChannelCoding& ch, const int32_t* books, int globalGain, const int32_t* scalefactors) {
    const auto& sfBook = aac_tables::scalefactor_codebook;
    int bits = 0, ref = globalGain, noiseRef = 0;
    bool firstNoise = true;
    for (int b = 0; b < ch.bandCount; ++b) {
        const int book = books[b];
        if (book == 0) continue;
        if (book == kNoiseBook) {
            if (firstNoise) {
                bits += 9;
                firstNoise = false;
            } else {
                const int d = ch.noiseEnergy[b] - noiseRef;
                if (d >= -60 && d <= 60) bits += sfBook.codewords[d + 60].length;
            }
            noiseRef = ch.noiseEnergy[b];
            continue;
        }
        if (book > 11) continue;
        const int d = scalefactors[b] - ref;
        if (d >= -60 && d <= 59) bits += sfBook.codewords[d + 60].length;
        ref = scalefactors[b];
    }
    return bits;
}

int estimateSpectralBits(ChannelCoding& ch) {
    const int g = ch.globalGain;
    const bool sameGain = ch.bookCacheGain == g;
    int total = 0;
    for (int b = 0; b < ch.bandCount; ++b) {
        if (ch.bandDirty[b] || !sameGain) {
            ch.bandDirty[b] = 0;
            int book = 0, bits = 0;
            // The band's largest value follows from its peak without a look
            // at the quantised lines.
            const int c = ch.bandActive[b] ? quantizeValue(static_cast<double>(gainDown(g - ch.scalefactor[b])) * ch.bandPeak[b]) : 0;
            if (c > 0) bits = bestBook(ch.quantized + ch.bandOffset[b], ch.bandWidth[b], &book);
            ch.bookCacheBits[b] = bits;
            ch.bookCacheBook[b] = book;
        }
        ch.codebook[b] = ch.bookCacheBook[b];
        total += ch.bookCacheBits[b];
    }
    ch.bookCacheGain = g;
    return total;
}


int chooseCodebooks(ChannelCoding& ch) {
    const bool eightShort = ch.windowSequence == 2;
    const int n = ch.bandCount;
    // Level 0: every band with its own best book; the bits of each node of
    // the binary tree of aligned groups are kept per first band.
    int nodeBits[kMaxBands];
    int32_t working[kMaxBands];
    for (int b = 0; b < n; ++b) nodeBits[b] = bestBook(ch.quantized + ch.bandOffset[b], ch.bandWidth[b], &working[b]);
    // Levels 1 .. L - 1: an aligned group of 2^q bands takes one book when
    // that costs no more than keeping its two halves as they are; a trailing
    // partial group is not considered at that level.
    const int levels = mergeLevels(n);
    int32_t trial[kMaxBands];
    // The side bits of the working books change only when a merge is taken.
    int current = sectionBitsFor(ch, working) + scalefactorBitsForBooks(ch, working);
    for (int q = 1; q < levels; ++q) {
        const int r = 1 << q;
        for (int o = 0; o + r <= n; o += r) {
            int book = 0;
            const int first = ch.bandOffset[o];
            const int groupBits = bestBook(ch.quantized + first, ch.bandOffset[o + r] - first, &book);
            std::copy(working, working + n, trial);
            std::fill(trial + o, trial + o + r, book);
            const int trialSide = sectionBitsFor(ch, trial) + scalefactorBitsForBooks(ch, trial);
            const int merged = trialSide + groupBits;
            const int children = nodeBits[o] + nodeBits[o + r / 2];
            const int split = current + children + 1;
            if (merged <= split) {
                std::fill(working + o, working + o + r, book);
                current = trialSide;
                nodeBits[o] = groupBits;
            } else {
                nodeBits[o] = children;
            }
        }
    }
    int total = 0;
    for (int b = 0; b < n; ++b) {
        ch.codebook[b] = (ch.noiseBand[b] && !eightShort) ? kNoiseBook : working[b];
        if (ch.codebook[b] >= 1 && ch.codebook[b] <= 11)
            total += bookBitsFitting(ch.quantized + ch.bandOffset[b], ch.bandWidth[b], ch.codebook[b]);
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

int buildCodeList(ChannelCoding& ch) {
    int n = 0, total = 0;
    auto push = [&](uint32_t code, int len) {
        if (n < kMaxCodes) {
            ch.codeWord[n] = code;
            ch.codeLength[n] = len;
            ++n;
        }
        total += len;
    };
    for (int b = 0; b < ch.bandCount; ++b) {
        const int book = ch.codebook[b];
        if (book == 0 || book > 11) continue;
        const aac_tables::huffman_codebook& cb = aac_tables::spectrum_codebooks[book];
        const int dim = bookDim(book);
        const int32_t* v = ch.quantized + ch.bandOffset[b];
        for (int i = 0; i + dim <= ch.bandWidth[b]; i += dim) {
            const auto& cw = cb.codewords[tupleIndex(book, v + i)];
            push(cw.code, cw.length);
            if (bookSigned(book)) continue;
            for (int j = 0; j < dim; ++j)
                if (v[i + j]) push(v[i + j] < 0 ? 1u : 0u, 1);
            if (book == 11)
                for (int j = 0; j < 2; ++j) {
                    const int a = std::abs(v[i + j]);
                    if (a >= 16) {
                        int len;
                        const uint32_t code = escapeCode(a, &len);
                        push(code, len);
                    }
                }
        }
    }
    ch.codeCount = n;
    return total;
}

void writeCodeList(const ChannelCoding& ch, BitWriter& w) {
    for (int i = 0; i < ch.codeCount; ++i) w.put(ch.codeWord[i], ch.codeLength[i]);
}

}  // namespace stream_engine
