// Noiseless coding over random frames: the counted bits equal the bits
// written, and reading the element back gives the codebooks, scalefactors
// and quantised values that were coded.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "aac_tables/aac_tables.h"
#include "element_writer.h"
#include "huffman_reader.h"
#include "noiseless.h"
#include "rate_control.h"

using namespace stream_engine;

namespace {

// Section, scalefactor and spectral bits of the channel's books after a
// fresh choice, counted without writing.
int channelDataBits(ChannelCoding& ch) {
    chooseCodebooks(ch);
    // Books 1 to 11 spend Huffman bits on the lines. Book 0 has none to count, so a zero band
    // enters the total through the section data alone.
    int spectral = 0;
    for (int b = 0; b < ch.bandCount; ++b)
        if (ch.codebook[b] >= 1 && ch.codebook[b] <= 11)
            spectral += bookBits(ch.quantized + ch.bandOffset[b], ch.bandWidth[b], ch.codebook[b]);
    ChannelCoding copy = ch;  // the scalefactor writer clamps in place
    BitWriter counter;
    return spectral + writeSectionData(copy, counter) + writeScalefactorData(copy, counter);
}

int randomMagnitude(std::mt19937& rng) {
    // The limits sit around the edges of the coding: 12 is the largest magnitude books 9 and 10
    // hold, 13 needs book 11, and from 16 on an escape follows the codeword. A limit of 0 or 1 is
    // returned as it is; a larger one gives a value from 1 to that limit, so 13 yields 1 to 13.
    static const int classes[] = {0, 0, 0, 1, 2, 3, 4, 7, 12, 13, 15, 16, 17, 40, 300, 8191};
    const int c = classes[rng() % 16];
    return c <= 1 ? c : static_cast<int>(rng() % c) + 1;
}

void randomChannel(ChannelCoding& ch, std::mt19937& rng, bool eightShort) {
    const auto& t = aac_tables::swb_tables[4];
    ch = ChannelCoding{};
    // Long frames take sequence 0 or 3; sequence 2 is the one with eight short windows and a
    // different side-info layout.
    ch.windowSequence = eightShort ? 2 : static_cast<int>(rng() % 2) * 3;
    ch.windowShape = static_cast<int>(rng() % 2);
    ch.numSwb = eightShort ? t.num_swb_short : t.num_swb_long;
    // One offset more than there are bands, because the last one closes the last band.
    for (int b = 0; b <= ch.numSwb; ++b) ch.swbOffset[b] = eightShort ? t.short_offsets[b] : t.long_offsets[b];
    ch.maxSfb = 1 + static_cast<int>(rng() % ch.numSwb);
    if (eightShort) {
        // The first number is the count of groups, the rest are their lengths, which add up to the
        // eight short windows: 1 + 1 + 3 + 3, 3 + 2 + 3, or 8.
        static const int groupings[3][5] = {{4, 1, 1, 3, 3}, {3, 3, 2, 3, 0}, {1, 8, 0, 0, 0}};
        const int* g = groupings[rng() % 3];
        ch.groupCount = g[0];
        for (int i = 0; i < g[0]; ++i) ch.groupLength[i] = g[i + 1];
    }
    // The spectrum stays zero because the quantised values are drawn directly below. The layout
    // has to come first, since the loops run over its band count and offsets.
    float spectrum[1024] = {};
    layoutBands(ch, spectrum);
    // Level 0, about a quarter of the channels, caps magnitudes at 1 so that the books for small
    // values get exercised too.
    const int level = static_cast<int>(rng() % 4);
    int sf = 100 + static_cast<int>(rng() % 40);
    for (int b = 0; b < ch.bandCount; ++b) {
        const bool zero = rng() % 5 == 0;
        for (int k = ch.bandOffset[b]; k < ch.bandOffset[b + 1]; ++k) {
            int m = zero ? 0 : randomMagnitude(rng);
            if (level == 0) m = std::min(m, 1);
            ch.quantized[k] = (rng() & 1) ? -m : m;
        }
        // A walk in steps of at most 10 keeps neighbouring bands close, as scalefactors are coded
        // as differences.
        sf = std::clamp(sf + static_cast<int>(rng() % 21) - 10, 0, 255);
        ch.scalefactor[b] = sf;
    }
    // The books are needed here to find the first coded band. The reader starts its running sum at
    // the global gain, so with that band's scalefactor as the gain the first difference is zero.
    // With no coded band, the gain stays at the first scalefactor.
    chooseCodebooks(ch);
    ch.globalGain = ch.scalefactor[0];
    for (int b = 0; b < ch.bandCount; ++b)
        if (ch.codebook[b] >= 1 && ch.codebook[b] <= 11) {
            ch.globalGain = ch.scalefactor[b];
            break;
        }
}

TEST(StreamNoiseless, CountEqualsWrittenAndReadsBack) {
    std::mt19937 rng(42);
    for (int trial = 0; trial < 300; ++trial) {
        ChannelCoding ch;
        randomChannel(ch, rng, trial % 3 == 0);
        const int codeBits = buildCodeList(ch);
        // A first pass without a buffer finds the length, which then sizes the real one; the 8
        // extra bytes cover the last partial byte.
        BitWriter counter;
        writeSingle(ID_SCE, 0, ch, counter);
        std::vector<uint8_t> buf(counter.bits() / 8 + 8);
        BitWriter w(buf.data(), buf.size());
        writeSingle(ID_SCE, 0, ch, w);
        ASSERT_EQ(w.bits(), counter.bits());
        ASSERT_FALSE(w.overflow());
        // This chooses the books again and overwrites those in ch after the element was written.
        // The comparisons below therefore also require the new choice to equal the one in the
        // stream.
        const int expectedData = channelDataBits(ch);

        bit_reader r(buf.data(), w.bits());
        EXPECT_EQ(r.read(3), 0u);
        EXPECT_EQ(r.read(4), 0u);
        const int gg = static_cast<int>(r.read(8));
        EXPECT_EQ(gg, ch.globalGain);
        EXPECT_EQ(r.read(1), 0u);
        EXPECT_EQ(static_cast<int>(r.read(2)), ch.windowSequence);
        EXPECT_EQ(static_cast<int>(r.read(1)), ch.windowShape);
        const bool eightShort = ch.windowSequence == 2;
        EXPECT_EQ(static_cast<int>(r.read(eightShort ? 4 : 6)), ch.maxSfb);
        // The seven grouping bits are skipped, and the loops below take the group count from ch.
        // Long windows have a single prediction flag here instead.
        if (eightShort) r.read(7);
        else EXPECT_EQ(r.read(1), 0u);
        const size_t dataStart = r.position();
        std::vector<int> books;
        for (int g = 0; g < ch.groupCount; ++g) {
            // Sections start afresh in each group, so the position returns to zero and a run
            // cannot cross into the next group.
            int k = 0;
            while (k < ch.maxSfb) {
                const int book = static_cast<int>(r.read(4));
                int len = 0, piece;
                // A length field of all ones means that another field follows and is added: with
                // 3-bit fields, 7 then 2 gives 9 bands.
                const int esc = eightShort ? 7 : 31;
                do {
                    piece = static_cast<int>(r.read(eightShort ? 3 : 5));
                    len += piece;
                } while (piece == esc);
                for (int i = 0; i < len; ++i) books.push_back(book);
                k += len;
            }
        }
        ASSERT_EQ(static_cast<int>(books.size()), ch.bandCount);
        for (int b = 0; b < ch.bandCount; ++b) EXPECT_EQ(books[b], ch.codebook[b]);
        // Symbol 60 stands for a difference of zero. Bands with book 0 have no symbol and leave
        // the running value unchanged.
        int sfv = gg;
        for (int b = 0; b < ch.bandCount; ++b) {
            if (books[b] == 0) continue;
            sfv += r.symbol(aac_tables::scalefactor_codebook) - 60;
            EXPECT_EQ(sfv, ch.scalefactor[b]) << b;
        }
        EXPECT_EQ(r.read(3), 0u);  // pulse, tns, gain control
        const size_t spectralStart = r.position();
        for (int b = 0; b < ch.bandCount; ++b) {
            if (books[b] == 0) continue;
            const auto v = read_spectral_values(r, books[b], ch.bandWidth[b]);
            for (int i = 0; i < ch.bandWidth[b]; ++i) ASSERT_EQ(v[i], ch.quantized[ch.bandOffset[b] + i]) << b;
        }
        EXPECT_EQ(r.position(), w.bits());
        EXPECT_EQ(static_cast<int>(r.position() - spectralStart), codeBits);
        // The three flag bits lie between the scalefactors and the spectral data and are not part
        // of the counted sum.
        EXPECT_EQ(static_cast<int>(r.position() - dataStart) - 3, expectedData);
    }
}

TEST(StreamNoiseless, BookChoiceAndEscapes) {
    int32_t v[4] = {12, 0, 3, 1};
    int book = -1;
    bestBook(v, 4, &book);
    EXPECT_TRUE(book == 9 || book == 10);
    v[0] = 13;
    bestBook(v, 4, &book);
    EXPECT_EQ(book, 11);
    int len = 0;
    EXPECT_EQ(escapeCode(16, &len), 0u);
    EXPECT_EQ(len, 5);
    EXPECT_EQ(escapeCode(31, &len), 15u);
    EXPECT_EQ(escapeCode(32, &len), 0x40u);  // 10 then 00000
    EXPECT_EQ(len, 7);
    // Eight ones, a zero and 12 value bits make 21.
    escapeCode(8191, &len);
    EXPECT_EQ(len, 2 * 8 + 5);
    int32_t zeros[8] = {};
    EXPECT_EQ(bestBook(zeros, 8, &book), 0);
    EXPECT_EQ(book, 0);
}

// The merge search with every trial's side bits counted over the whole
// array, as the definition reads.
void referenceBooks(const ChannelCoding& ch, int32_t* working) {
    const int n = ch.bandCount;
    int nodeBits[kMaxBands];
    for (int b = 0; b < n; ++b) nodeBits[b] = bestBook(ch.quantized + ch.bandOffset[b], ch.bandWidth[b], &working[b]);
    auto side = [&](const int32_t* books) {
        return sectionBitsFor(ch, books) + scalefactorBitsFor(ch, books, ch.globalGain, ch.scalefactor);
    };
    int current = side(working);
    // Group sizes double from 2 up to the last level: 8 bands have 3 levels and stop at groups of
    // 4, while 9 bands have 4 and reach 8.
    for (int q = 1; q < mergeLevels(n); ++q) {
        const int r = 1 << q;
        // Bands at the end that do not fill a group keep their books: with 7 bands and groups of
        // 4, only bands 0 to 3 are tried.
        for (int o = 0; o + r <= n; o += r) {
            int book = 0;
            const int groupBits = bestBook(ch.quantized + ch.bandOffset[o], ch.bandOffset[o + r] - ch.bandOffset[o], &book);
            int32_t trial[kMaxBands];
            std::copy(working, working + n, trial);
            std::fill(trial + o, trial + o + r, book);
            const int trialSide = side(trial);
            // The entry at a group's first band holds the spectral bits of that whole group as
            // coded so far, so these two are the halves.
            const int children = nodeBits[o] + nodeBits[o + r / 2];
            // The merge wins ties and may even cost one bit more: with 40 side bits and 100 for
            // the halves, a total of 141 is accepted and 142 is not.
            if (trialSide + groupBits <= current + children + 1) {
                std::copy(trial, trial + n, working);
                current = trialSide;
                nodeBits[o] = groupBits;
            } else {
                // The sum is stored even when the merge is refused, because the next level reads
                // this entry as the cost of one half.
                nodeBits[o] = children;
            }
        }
    }
}

TEST(StreamNoiseless, MergeSearchEqualsFullRecount) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 300; ++trial) {
        ChannelCoding ch;
        randomChannel(ch, rng, trial % 2 == 0);
        int32_t want[kMaxBands];
        referenceBooks(ch, want);
        const int spectral = chooseCodebooks(ch);
        int recount = 0;
        for (int b = 0; b < ch.bandCount; ++b) {
            ASSERT_EQ(ch.codebook[b], want[b]) << trial << " band " << b;
            if (ch.codebook[b] >= 1 && ch.codebook[b] <= 11)
                recount += bookBits(ch.quantized + ch.bandOffset[b], ch.bandWidth[b], ch.codebook[b]);
        }
        EXPECT_EQ(spectral, recount) << trial;
    }
}

TEST(StreamNoiseless, MergeLevels) {
    const struct { int bands, levels; } cases[] = {{0, 0}, {1, 1}, {2, 2}, {7, 3}, {8, 3}, {9, 4}, {14, 4},
                                                   {49, 6}, {63, 6}, {64, 6}, {65, 7}, {120, 7}};
    for (const auto& c : cases) EXPECT_EQ(mergeLevels(c.bands), c.levels) << c.bands;
}

TEST(StreamNoiseless, MergedGroupSharesOneBook) {
    // Eight bands of small values: the groups never exceed four bands, and
    // the bands of a merged aligned group carry one book.
    ChannelCoding ch;
    ch.windowSequence = 0;
    ch.groupCount = 1;
    ch.maxSfb = 8;
    ch.bandCount = 8;
    for (int b = 0; b <= 8; ++b) ch.bandOffset[b] = 4 * b;
    for (int b = 0; b < 8; ++b) ch.bandWidth[b] = 4, ch.scalefactor[b] = 100;
    ch.globalGain = 100;
    // A one at every third line puts at least one nonzero value in each band of four, which rules
    // out book 0.
    for (int k = 0; k < 32; ++k) ch.quantized[k] = (k % 3 == 0) ? 1 : 0;
    chooseCodebooks(ch);
    for (int b = 1; b < 8; ++b) EXPECT_NE(ch.codebook[b], 0);
    // One run of one book or runs aligned to groups of at most four bands.
    EXPECT_EQ(ch.codebook[0], ch.codebook[3]);
    EXPECT_EQ(ch.codebook[4], ch.codebook[7]);
}

TEST(StreamNoiseless, SectionLengthEscapes) {
    // 31 bands of one book code as 31 then 0; 32 as 31 and 1.
    for (int bands : {31, 32}) {
        ChannelCoding ch;
        ch.windowSequence = 0;
        ch.groupCount = 1;
        ch.maxSfb = bands;
        ch.bandCount = bands;
        for (int b = 0; b < bands; ++b) ch.codebook[b] = 5;
        BitWriter counter;
        // Both cases take 4 bits for the book and two 5-bit length fields, since a first field of
        // 31 demands a second one even when nothing is left.
        EXPECT_EQ(writeSectionData(ch, counter), 4 + 10);
        uint8_t buf[8] = {};
        BitWriter w(buf, sizeof buf);
        writeSectionData(ch, w);
        bit_reader r(buf, w.bits());
        EXPECT_EQ(r.read(4), 5u);
        EXPECT_EQ(r.read(5), 31u);
        EXPECT_EQ(static_cast<int>(r.read(5)), bands - 31);
    }
}

}  // namespace
