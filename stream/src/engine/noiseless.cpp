#include "noiseless.h"

#include <algorithm>
#include <cstdlib>

#include "aac_tables/aac_tables.h"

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

// Bits of values under a book that can hold them.
int bookBitsFitting(const int32_t* v, int lines, int book) {
    const uint8_t* len = costTables().len[book];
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

// Index of the all-zero tuple of a book.
int zeroTuple(int book) { return (book <= 2 || book == 5 || book == 6) ? 40 : 0; }

// The first book whose range holds a largest magnitude c (c > 0).
int firstBookFor(int c) {
    if (c <= 1) return 1;
    if (c <= 2) return 3;
    if (c <= 4) return 5;
    if (c <= 7) return 7;
    if (c <= 12) return 9;
    return 11;
}

}  // namespace

int bookBits(const int32_t* v, int lines, int book) {
    if (book == 0) return maxAbs(v, lines) == 0 ? 0 : -1;
    if (book < 1 || book > 11) return -1;
    if (maxAbs(v, lines) > (book == 11 ? 8191 : kBookLimit[book])) return -1;
    return bookBitsFitting(v, lines, book);
}

int bestBook(const int32_t* v, int lines, int* book) {
    const int c = maxAbs(v, lines);
    static const int candidates[][3] = {{0, 0, 0}, {1, 2, 3}, {3, 4, 5}, {5, 6, 7}, {7, 8, 9}, {9, 10, 0}, {11, 0, 0}};
    int row;
    if (c == 0) { *book = 0; return 0; }
    if (c == 1) row = 1;
    else if (c == 2) row = 2;
    else if (c <= 4) row = 3;
    else if (c <= 7) row = 4;
    else if (c <= 12) row = 5;
    else row = 6;
    // The first two candidates share their index rule: one pass costs both.
    int best, first = candidates[row][0], second = candidates[row][1];
    if (second == first + 1 && first % 2 == 1) {
        const uint8_t* la = costTables().len[first];
        const uint8_t* lb = costTables().len[second];
        int ba = 0, bb = 0;
        const int dim = bookDim(first);
        for (int i = 0; i + dim <= lines; i += dim) {
            const int idx = tupleIndex(first, v + i);
            ba += la[idx];
            bb += lb[idx];
        }
        best = ba;
        *book = first;
        if (bb < best) best = bb, *book = second;
    } else {
        best = bookBitsFitting(v, lines, first);
        *book = first;
        if (second) {
            const int bits = bookBitsFitting(v, lines, second);
            if (bits < best) best = bits, *book = second;
        }
    }
    if (const int third = candidates[row][2]) {
        const int bits = bookBitsFitting(v, lines, third);
        if (bits < best) best = bits, *book = third;
    }
    return best;
}

int chooseCodebooks(ChannelCoding& ch) {
    const bool eightShort = ch.windowSequence == 2;
    const int perGroup = ch.maxSfb;
    constexpr int kNone = 1 << 20;  // the book cannot hold the band (or is not costed)
    // Per band and book its bits (a zero band coded with a book also needs
    // its scalefactor, a difference of 0 in one bit), summed along the bands
    // so that any run of bands is costed in one subtraction.
    static thread_local int prefix[12][kMaxBands + 1];
    int peak[kMaxBands];
    for (int k = 0; k < 12; ++k) prefix[k][0] = 0;
    for (int b = 0; b < ch.bandCount; ++b) {
        const int32_t* v = ch.quantized + ch.bandOffset[b];
        const bool noise = ch.noiseBand[b] && !eightShort;
        peak[b] = noise ? 0 : maxAbs(v, ch.bandWidth[b]);
        // Books beyond the band's own pair and the next are seldom worth it.
        const int first = peak[b] == 0 ? 1 : firstBookFor(peak[b]);
        const int last = std::min(11, first + 3);
        for (int k = 0; k < 12; ++k) {
            int cost;
            if (noise) cost = 0;
            else if (k == 0) cost = peak[b] == 0 ? 0 : kNone;
            else if (peak[b] == 0) cost = (ch.bandWidth[b] / bookDim(k)) * costTables().len[k][zeroTuple(k)] + 1;
            else if (k < first || k > last) cost = kNone;
            else cost = bookBitsFitting(v, ch.bandWidth[b], k) + (peak[b] == 0 ? 1 : 0);
            prefix[k][b + 1] = prefix[k][b] + cost;
        }
    }
    auto runCost = [&](int first, int end, int maxPeak, int* book) {
        int best = kNone;
        const int lowest = maxPeak == 0 ? 0 : firstBookFor(maxPeak);
        for (int k = lowest; k < 12; ++k) {
            const int c = prefix[k][end] - prefix[k][first];
            if (c < best) best = c, *book = k;
        }
        return best;
    };
    int total = 0;
    for (int g = 0; g < ch.groupCount && perGroup > 0; ++g) {
        struct Section { int first, count, book, bits, peak; bool noise; };
        Section s[64];
        int n = 0;
        // Each band alone with its best book, equal neighbours joined.
        for (int b = g * perGroup; b < (g + 1) * perGroup; ++b) {
            const bool noise = ch.noiseBand[b] && !eightShort;
            int book = kNoiseBook;
            const int bits = noise ? 0 : runCost(b, b + 1, peak[b], &book);
            if (n && s[n - 1].book == book) {
                s[n - 1].count++;
                s[n - 1].bits += bits;
                s[n - 1].peak = std::max(s[n - 1].peak, peak[b]);
            } else {
                s[n++] = {b, 1, book, bits, peak[b], noise};
            }
        }
        // Greedy joins of neighbouring sections: the join that saves most
        // first, until none saves; after a join only its neighbours change.
        int gain[64], gainBook[64], gainBits[64];
        auto evaluate = [&](int i) {
            const Section& a = s[i];
            const Section& c = s[i + 1];
            gain[i] = 0;
            if (a.noise || c.noise) return;
            int book = 0;
            const int bits = runCost(a.first, c.first + c.count, std::max(a.peak, c.peak), &book);
            const int before = a.bits + c.bits + sectionBits(a.count, eightShort) + sectionBits(c.count, eightShort);
            gain[i] = before - bits - sectionBits(a.count + c.count, eightShort);
            gainBook[i] = book;
            gainBits[i] = bits;
        };
        for (int i = 0; i + 1 < n; ++i) evaluate(i);
        for (;;) {
            int bestAt = -1, bestGain = 0;
            for (int i = 0; i + 1 < n; ++i)
                if (gain[i] > bestGain) { bestGain = gain[i]; bestAt = i; }
            if (bestAt < 0) break;
            s[bestAt].count += s[bestAt + 1].count;
            s[bestAt].book = gainBook[bestAt];
            s[bestAt].bits = gainBits[bestAt];
            s[bestAt].peak = std::max(s[bestAt].peak, s[bestAt + 1].peak);
            for (int i = bestAt + 1; i + 1 < n; ++i) {
                s[i] = s[i + 1];
                gain[i] = gain[i + 1];
                gainBook[i] = gainBook[i + 1];
                gainBits[i] = gainBits[i + 1];
            }
            --n;
            if (bestAt > 0) evaluate(bestAt - 1);
            if (bestAt + 1 < n) evaluate(bestAt);
        }
        for (int i = 0; i < n; ++i) {
            for (int b = s[i].first; b < s[i].first + s[i].count; ++b) ch.codebook[b] = s[i].book;
            total += s[i].bits;
        }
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
