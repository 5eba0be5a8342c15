// Spectral tools, Huffman decoding and output conversion, each against values
// worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "aac_tables/aac_tables.h"
#include "decoder_internal.h"

namespace {

TEST(Huffman, ScaleFactorCodewords) {
    struct {
        uint8_t byte;
        int index;
    } cases[] = {{0x00, 60}, {0x80, 59}, {0xA0, 61}};  // "0", "100", "1010"
    for (auto c : cases) {
        uint8_t b[4] = {c.byte, 0, 0, 0};
        aacdlib_bitreader r;
        aacdlib_bits_init(&r, b, 4);
        EXPECT_EQ(aacdlib_huffman_scale_factor(&r), c.index) << int(c.byte);
    }
    // Every codeword, short ones through the caller's one-step table and long
    // ones through the tree, each followed by one more.
    const auto& cb = aac_tables::scalefactor_codebook;
    for (unsigned s = 0; s < cb.count; ++s) {
        const auto& cw = cb.codewords[s];
        const auto& next = cb.codewords[(s * 7 + 3) % cb.count];
        uint64_t v = ((uint64_t(cw.code) << next.length) | next.code) << (64 - cw.length - next.length);
        uint8_t b[12] = {};
        for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (56 - 8 * i));
        aacdlib_bitreader r;
        aacdlib_bits_init(&r, b, sizeof b);
        ASSERT_EQ(aacdlib_scale_factor_from(aacdlib_scale_factor_entries(), &r), int(s));
        ASSERT_EQ(aacdlib_bits_processed(&r), cw.length);
        ASSERT_EQ(aacdlib_scale_factor_from(aacdlib_scale_factor_entries(), &r), int((s * 7 + 3) % cb.count));
    }
}

TEST(Huffman, EveryCodewordOfEveryBookDecodesToItsSymbol) {
    for (int book = 1; book <= 11; ++book) {
        const auto& cb = aac_tables::spectrum_codebooks[book];
        for (unsigned s = 0; s < cb.count; ++s) {
            const auto& cw = cb.codewords[s];
            // codeword followed by enough one-bits for sign and escape reads not to matter
            uint8_t b[12];
            std::memset(b, 0, sizeof b);
            uint64_t v = uint64_t(cw.code) << (64 - cw.length);
            for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (56 - 8 * i));
            aacdlib_bitreader r;
            aacdlib_bits_init(&r, b, sizeof b);
            int16_t out[4] = {};
            ASSERT_EQ(aacdlib_huffman_section(uint8_t(book), book <= 4 ? 4 : 2, &r, out), 0) << book << " " << s;
            if (book == 11 && (s / 17 == 16 || s % 17 == 16)) continue;
            int expect[4];
            switch (book) {
                case 1: case 2:
                    expect[0] = int(s) / 27 - 1; expect[1] = int(s) / 9 % 3 - 1; expect[2] = int(s) / 3 % 3 - 1; expect[3] = int(s) % 3 - 1;
                    break;
                case 3: case 4:
                    expect[0] = int(s) / 27; expect[1] = int(s) / 9 % 3; expect[2] = int(s) / 3 % 3; expect[3] = int(s) % 3;
                    break;
                case 5: case 6: expect[0] = int(s) / 9 - 4; expect[1] = int(s) % 9 - 4; break;
                case 7: case 8: expect[0] = int(s) / 8; expect[1] = int(s) % 8; break;
                case 9: case 10: expect[0] = int(s) / 13; expect[1] = int(s) % 13; break;
                default: expect[0] = int(s) / 17; expect[1] = int(s) % 17; break;
            }
            const bool unsigned_book = book == 3 || book == 4 || book >= 7;
            for (int k = 0; k < (book <= 4 ? 4 : 2); ++k)
                ASSERT_EQ(unsigned_book ? std::abs(out[k]) : out[k], expect[k]) << book << " " << s;
            // Only the codeword itself and one sign bit per non-zero unsigned value are consumed.
            unsigned signs = 0;
            if (unsigned_book)
                for (int k = 0; k < (book <= 4 ? 4 : 2); ++k) signs += expect[k] != 0;
            ASSERT_EQ(aacdlib_bits_processed(&r), cw.length + signs) << book << " " << s;
        }
    }
}

// Every combination of sign bits behind every codeword of the unsigned books:
// the first non-zero value takes the first bit, a one makes it negative.
TEST(Huffman, SignBitsOfUnsignedBooksInOrder) {
    for (int book : {3, 4, 7, 8, 9, 10, 11}) {
        const auto& cb = aac_tables::spectrum_codebooks[book];
        const int n = book <= 4 ? 4 : 2;
        for (unsigned s = 0; s < cb.count; ++s) {
            const int base = book <= 4 ? 3 : book <= 8 ? 8 : book <= 10 ? 13 : 17;
            int magnitude[4] = {};
            for (int k = n - 1, rest = int(s); k >= 0; --k, rest /= base) magnitude[k] = rest % base;
            if (book == 11 && (magnitude[0] == 16 || magnitude[1] == 16)) continue;
            int nonzero = 0;
            for (int k = 0; k < n; ++k) nonzero += magnitude[k] != 0;
            for (uint32_t signs = 0; signs < (1u << nonzero); ++signs) {
                uint64_t v = (uint64_t(cb.codewords[s].code) << (64 - cb.codewords[s].length)) |
                             (nonzero ? uint64_t(signs) << (64 - cb.codewords[s].length - nonzero) : 0);
                uint8_t b[12] = {};
                for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (56 - 8 * i));
                aacdlib_bitreader r;
                aacdlib_bits_init(&r, b, sizeof b);
                int16_t out[4] = {};
                ASSERT_EQ(aacdlib_huffman_section(uint8_t(book), unsigned(n), &r, out), 0);
                int j = nonzero;
                for (int k = 0; k < n; ++k) {
                    const bool negative = magnitude[k] != 0 && (signs >> (j - 1) & 1);
                    j -= magnitude[k] != 0;
                    ASSERT_EQ(out[k], negative ? -magnitude[k] : magnitude[k]) << book << " " << s << " " << signs;
                }
                ASSERT_EQ(aacdlib_bits_processed(&r), cb.codewords[s].length + unsigned(nonzero));
            }
        }
    }
}

TEST(Huffman, EscapeSequences) {
    // Book 11 codeword of (16, 0), then sign bit, then escape bits.
    const auto& cw = aac_tables::spectrum_codebooks[11].codewords[16 * 17];
    struct {
        uint32_t bits;
        unsigned n;
        int value;
    } cases[] = {{0x0F, 5, 31}, {0x40, 7, 32}, {0xFFFFF, 20, 8192}};
    for (auto c : cases) {
        uint64_t v = (uint64_t(cw.code) << 1 | 0) << c.n | c.bits;  // sign 0: positive
        const unsigned total = cw.length + 1 + c.n;
        v <<= 64 - total;
        uint8_t b[12] = {};
        for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (56 - 8 * i));
        aacdlib_bitreader r;
        aacdlib_bits_init(&r, b, sizeof b);
        int16_t out[2] = {};
        ASSERT_EQ(aacdlib_huffman_section(11, 2, &r, out), 0);
        EXPECT_EQ(out[0], c.value);
        EXPECT_EQ(out[1], 0);
    }
}

// A linear congruential generator's next value below n.
struct random_below {
    uint32_t seed;
    uint32_t operator()(uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    }
};

// A stream of random codewords of a spectrum book standing for `count`
// values, with random sign bits and (book 11) escapes of every length; the
// values they stand for, signs applied.
struct coded_values {
    std::vector<uint8_t> bytes;
    std::vector<int> values;
};
coded_values random_codewords(int book, unsigned count, random_below& next) {
    const auto& cb = aac_tables::spectrum_codebooks[book];
    const bool is_unsigned = book == 3 || book == 4 || book >= 7;
    coded_values c;
    uint64_t acc = 0;
    int held = 0;
    const auto put = [&](uint32_t bits, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc = acc << 1 | (bits >> i & 1);
            if (++held == 8) c.bytes.push_back(uint8_t(acc)), held = 0, acc = 0;
        }
    };
    for (unsigned i = 0; i < count; i += book <= 4 ? 4 : 2) {
        const unsigned s = next(cb.count);
        put(cb.codewords[s].code, cb.codewords[s].length);
        const int base = book <= 4 ? 3 : book <= 6 ? 9 : book <= 8 ? 8 : book <= 10 ? 13 : 17;
        int v[4] = {};
        for (int k = (book <= 4 ? 4 : 2) - 1, rest = int(s); k >= 0; --k, rest /= base) v[k] = rest % base;
        if (!is_unsigned) {
            for (int k = 0; k < 4; ++k) v[k] -= book <= 2 ? 1 : book <= 6 && k < 2 ? 4 : 0;
        } else {
            for (int k = 0; k < 4; ++k) {
                if (!v[k]) continue;
                const uint32_t negative = next(2);
                put(negative, 1);
                if (negative) v[k] = -v[k];
            }
        }
        if (book == 11)
            for (int k = 0; k < 2; ++k)
                if (v[k] == 16 || v[k] == -16) {
                    const uint32_t m = 16 + next(8192 - 16);
                    const int n = std::bit_width(m) - 5;
                    put((1u << n) - 1, n);
                    put(0, 1);
                    put(m - (1u << (n + 4)), n + 4);
                    v[k] = v[k] < 0 ? -int(m) : int(m);
                }
        c.values.insert(c.values.end(), v, v + (book <= 4 ? 4 : 2));
    }
    if (held) put(0, 8 - held);
    return c;
}

// Random codewords of every book, with signs and escapes, in a stream long
// enough for the escape to take its one-step form except near the end: the
// dequantising form gives gain sign(x) |x|^(4/3) of the integer form's x, bit
// for bit, and both read the same bits.
TEST(Huffman, DequantisedSectionsMatchIntegerValues) {
    random_below next{12345};
    const aacdlib_iq_tables& iq = aacdlib_iq();
    for (int book = 1; book <= 11; ++book) {
        const unsigned count = 8000;
        const auto [bytes, expect] = random_codewords(book, count, next);
        std::vector<int16_t> q(count);
        std::vector<float> f(count);
        aacdlib_bitreader a, b;
        aacdlib_bits_init(&a, bytes.data(), uint32_t(bytes.size()));
        aacdlib_bits_init(&b, bytes.data(), uint32_t(bytes.size()));
        // Bands of 4 to 32 values, each with its own scale factor (one out of
        // range, which takes the fixed gain), the last edge clamped.
        std::vector<uint16_t> offsets{0};
        std::vector<int16_t> scale_factors;
        while (offsets.back() < count) {
            offsets.push_back(uint16_t(offsets.back() + 4 * (1 + next(8))));
            scale_factors.push_back(int16_t(scale_factors.size() == 3 ? 300 : next(256)));
        }
        const aacdlib_band_run run{f.data(), offsets.data(), count, scale_factors.data()};
        unsigned too_large = 0;
        ASSERT_EQ(aacdlib_huffman_section(uint8_t(book), count, &a, q.data()), 0) << book;
        ASSERT_EQ(aacdlib_huffman_bands_dequantised(uint8_t(book), 0, unsigned(scale_factors.size()), &b, run,
                                                    &too_large), 0);
        EXPECT_EQ(aacdlib_bits_processed(&a), aacdlib_bits_processed(&b)) << book;
        EXPECT_EQ(too_large, 0u);
        for (unsigned k = 0; k < count; ++k) {
            ASSERT_EQ(q[k], expect[k]) << book << " " << k;
            const size_t band = size_t(std::upper_bound(offsets.begin(), offsets.end(), k) - offsets.begin()) - 1;
            const float gain = aacdlib_band_gain(iq, scale_factors[band]);
            const float want = q[k] < 0 ? -(gain * iq.pow43[-q[k]]) : gain * iq.pow43[q[k]];
            ASSERT_EQ(std::bit_cast<uint32_t>(f[k]), std::bit_cast<uint32_t>(want)) << book << " " << k;
        }
    }
    // A saturated escape (nine or more one-bits) marks the band too large.
    const auto& cw = aac_tables::spectrum_codebooks[11].codewords[16 * 17 + 16];
    uint64_t v = (uint64_t(cw.code) << 2 | 1) << 40 | 0xFFFFFFFFFFull;  // (-16, +16), then ones
    v <<= 64 - (cw.length + 2 + 40);
    uint8_t bytes[32] = {};
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(v >> (56 - 8 * i));
    aacdlib_bitreader r;
    aacdlib_bits_init(&r, bytes, sizeof bytes);
    float f[4];
    const uint16_t offsets[2] = {0, 4};
    const int16_t scale_factor = 100;
    unsigned too_large = 0;
    ASSERT_EQ(aacdlib_huffman_bands_dequantised(11, 0, 1, &r, aacdlib_band_run{f, offsets, 4, &scale_factor},
                                                &too_large), 0);
    EXPECT_NE(too_large, 0u);
}

// Bands over `lines` lines, each 4 (least + next(spread)) lines wide (the
// last cut at `lines`), with a random scale factor each.
struct random_bands {
    std::vector<uint16_t> offsets{0};
    std::vector<int16_t> scale_factors;
    random_bands(unsigned lines, unsigned least, unsigned spread, random_below& next) {
        while (offsets.back() < lines) {
            offsets.push_back(uint16_t(std::min<unsigned>(lines, offsets.back() + 4 * (least + next(spread)))));
            scale_factors.push_back(int16_t(next(256)));
        }
    }
};

// The dequantising form reads the input by position away from its end and
// with the reader's own steps near it: at every distance of the section from
// the end (the input cut short inside it, or followed by a few bytes more),
// from every bit offset in a word, it leaves the reader exactly as the
// integer form does, flags included, and agrees with its values bit for bit.
TEST(Huffman, DequantisedFormLeavesTheReaderAsTheIntegerFormDoes) {
    random_below next{4242};
    const aacdlib_iq_tables& iq = aacdlib_iq();
    constexpr unsigned count = 96;
    const auto [offsets, scale_factors] = random_bands(count, 1, 4, next);
    for (int book = 1; book <= 11; ++book) {
        const std::vector<uint8_t> coded = random_codewords(book, count, next).bytes;
        for (unsigned lead = 0; lead < 32; lead += 5)
            for (size_t size = coded.size() + 4 - 12; size <= coded.size() + 4 + 12; ++size) {
                // lead bits of padding before the codewords
                std::vector<uint8_t> bytes(coded.size() + 4 + 16, 0);
                for (size_t k = 0; k < coded.size(); ++k) {
                    bytes[k + lead / 8] |= uint8_t(coded[k] >> (lead % 8));
                    bytes[k + lead / 8 + 1] |= uint8_t(coded[k] << (8 - lead % 8));
                }
                bytes.resize(size);  // nothing beyond the input to read, for a memory checker to see
                bytes.shrink_to_fit();
                std::vector<int16_t> q(count);
                std::vector<float> f(count);
                aacdlib_bitreader a, b;
                aacdlib_bits_init(&a, bytes.data(), uint32_t(size));
                aacdlib_bits_init(&b, bytes.data(), uint32_t(size));
                aacdlib_bits_skip(&a, lead);
                aacdlib_bits_skip(&b, lead);
                const aacdlib_band_run run{f.data(), offsets.data(), count, scale_factors.data()};
                unsigned too_large = 0;
                const uint8_t err_a = aacdlib_huffman_section(uint8_t(book), count, &a, q.data());
                const uint8_t err_b = aacdlib_huffman_bands_dequantised(
                    uint8_t(book), 0, unsigned(scale_factors.size()), &b, run, &too_large);
                const std::string where = "book " + std::to_string(book) + " lead " + std::to_string(lead) +
                                          " size " + std::to_string(size);
                ASSERT_EQ(err_a, err_b) << where;
                EXPECT_EQ(a.word_a, b.word_a) << where;
                EXPECT_EQ(a.word_b, b.word_b) << where;
                EXPECT_EQ(a.bits_left, b.bits_left) << where;
                EXPECT_EQ(a.bytes_used, b.bytes_used) << where;
                EXPECT_EQ(a.next_word, b.next_word) << where;
                EXPECT_EQ(a.at_end, b.at_end) << where;
                EXPECT_EQ(a.overrun, b.overrun) << where;
                if (err_a) continue;
                for (unsigned k = 0; k < count; ++k) {
                    const size_t band =
                        size_t(std::upper_bound(offsets.begin(), offsets.end(), k) - offsets.begin()) - 1;
                    const float gain = aacdlib_band_gain(iq, scale_factors[band]);
                    const int x = q[k];
                    const unsigned m = unsigned(x < 0 ? -x : x);
                    if (m > 8191) continue;  // a saturated escape, read from the padding
                    const float want = x < 0 ? -(gain * iq.pow43[m]) : gain * iq.pow43[m];
                    ASSERT_EQ(std::bit_cast<uint32_t>(f[k]), std::bit_cast<uint32_t>(want)) << where << " " << k;
                }
            }
    }
}

// Random codewords of one book for `count` values, with bytes to spare
// after them, and a reader at their start for each form (integer and
// dequantising). Made in place: the readers point into the bytes.
struct two_readers {
    std::vector<uint8_t> bytes;
    aacdlib_bitreader integer{}, dequantising{};
    two_readers(int book, unsigned count, random_below& next) : bytes(random_codewords(book, count, next).bytes) {
        bytes.resize(bytes.size() + 16);
        aacdlib_bits_init(&integer, bytes.data(), uint32_t(bytes.size()));
        aacdlib_bits_init(&dequantising, bytes.data(), uint32_t(bytes.size()));
    }
    two_readers(const two_readers&) = delete;
};

// A long window with its map of bands (each four lines' band): the codewords
// of each section take the gain of the band they lie in, looked up by the
// map from the section's first line, bit for bit as the integer form's values
// dequantised, and both read the same bits; sections start anywhere.
TEST(Huffman, DequantisedLongWindowByBandMap) {
    random_below next{9091};
    const aacdlib_iq_tables& iq = aacdlib_iq();
    constexpr unsigned lines = 1024;
    const auto [offsets, scale_factors] = random_bands(lines, 4, 5, next);  // 16 to 32 lines: at most 64 bands
    const unsigned bands = unsigned(scale_factors.size());
    std::vector<uint8_t> band_of(lines / 4);
    for (unsigned b = 0; b < bands; ++b)
        for (unsigned q = offsets[b] / 4; q < offsets[b + 1] / 4u; ++q) band_of[q] = uint8_t(b);
    const unsigned cuts[] = {0, 1, 1 + next(bands - 2), bands};  // one band, then two sections at random
    for (int book = 1; book <= 11; ++book) {
        two_readers in(book, lines, next);
        aacdlib_bitreader &a = in.integer, &b = in.dequantising;
        std::vector<int16_t> q(lines);
        std::vector<float> f(lines, 1.0f);
        aacdlib_band_run run{f.data(), offsets.data(), lines, scale_factors.data()};
        run.band_of = band_of.data();
        unsigned too_large = 0;
        for (int s = 0; s < 3; ++s) {
            const unsigned from = offsets[cuts[s]], to = offsets[cuts[s + 1]];
            ASSERT_EQ(aacdlib_huffman_section(uint8_t(book), to - from, &a, q.data() + from), 0) << book;
            ASSERT_EQ(aacdlib_huffman_bands_dequantised(uint8_t(book), cuts[s], cuts[s + 1], &b, run, &too_large), 0)
                << book;
            EXPECT_EQ(aacdlib_bits_processed(&a), aacdlib_bits_processed(&b)) << book << " section " << s;
        }
        EXPECT_EQ(too_large, 0u);
        for (unsigned k = 0; k < lines; ++k) {
            const float gain = aacdlib_band_gain(iq, scale_factors[band_of[k / 4]]);
            const int x = q[k];
            const float want = x < 0 ? -(gain * iq.pow43[-x]) : gain * iq.pow43[x];
            ASSERT_EQ(std::bit_cast<uint32_t>(f[k]), std::bit_cast<uint32_t>(want)) << book << " line " << k;
        }
    }
}

// A group of short windows: each band's values come window after window
// (three windows of 128 lines here, bands of 4 to 32 lines), and the
// dequantising form puts window w's at w times the window's lines, with the
// integer form's values in that order, bit for bit, having read the same bits.
TEST(Huffman, DequantisedWindowGroupLandsWindowByWindow) {
    random_below next{777};
    const aacdlib_iq_tables& iq = aacdlib_iq();
    constexpr unsigned lines = 128, windows = 3;
    const auto [offsets, scale_factors] = random_bands(lines, 1, 8, next);
    const unsigned bands = unsigned(scale_factors.size());
    for (int book : {1, 4, 6, 9, 11}) {
        const unsigned count = windows * lines;
        two_readers in(book, count, next);
        aacdlib_bitreader &a = in.integer, &b = in.dequantising;
        std::vector<int16_t> q(count);
        std::vector<float> f(count, 1.0f);
        aacdlib_band_run run{f.data(), offsets.data(), lines, scale_factors.data()};
        run.windows = windows;
        run.window_stride = lines;
        unsigned too_large = 0;
        ASSERT_EQ(aacdlib_huffman_section(uint8_t(book), count, &a, q.data()), 0) << book;
        ASSERT_EQ(aacdlib_huffman_bands_dequantised(uint8_t(book), 0, bands, &b, run, &too_large), 0) << book;
        EXPECT_EQ(aacdlib_bits_processed(&a), aacdlib_bits_processed(&b)) << book;
        EXPECT_EQ(too_large, 0u);
        unsigned coded = 0;
        for (unsigned band = 0; band < bands; ++band) {
            const float gain = aacdlib_band_gain(iq, scale_factors[band]);
            for (unsigned w = 0; w < windows; ++w)
                for (unsigned k = offsets[band]; k < offsets[band + 1]; ++k, ++coded) {
                    const int x = q[coded];
                    const float want = x < 0 ? -(gain * iq.pow43[-x]) : gain * iq.pow43[x];
                    ASSERT_EQ(std::bit_cast<uint32_t>(f[w * lines + k]), std::bit_cast<uint32_t>(want))
                        << book << " window " << w << " line " << k;
                }
        }
        EXPECT_EQ(coded, count);
    }
}

TEST(NoiseGenerator, FirstValueAndBandEnergy) {
    uint32_t r1 = 1, r2 = 1;
    EXPECT_EQ(aacdlib_noise_random(&r1, &r2), -2147483646);
    EXPECT_EQ(r1, 0x80000000u);
    EXPECT_EQ(r2, 2u);
    aacdlib_ics ics{};
    ics.num_window_groups = 1;
    ics.window_group_length[0] = 1;
    ics.max_sfb = 3;
    static const uint16_t offsets[4] = {0, 4, 36, 100};
    ics.swb_offset = offsets;
    ics.swb_offset_max = 1024;
    ics.noise_used = 1;
    for (int s = 0; s < 3; ++s) {
        ics.sfb_cb[0][s] = NOISE_HCB;
        ics.scale_factors[0][s] = int16_t(10 * s + 3);
    }
    std::vector<float> spectrum(1024, 0.0f);
    aacdlib_pns(&ics, nullptr, spectrum.data(), nullptr, 1024, false, &r1, &r2);
    for (int s = 0; s < 3; ++s) {
        double sum = 0;
        for (int k = offsets[s]; k < offsets[s + 1]; ++k) sum += double(spectrum[k]) * spectrum[k];
        EXPECT_NEAR(sum / std::pow(2.0, 0.5 * ics.scale_factors[0][s]), 1.0, 1e-4) << s;
    }
}

TEST(Tns, CoefficientsAndFilters) {
    // 3-bit resolution: coded 3 and coded 4 (= -4)
    float lpc[2];
    uint8_t coded = 3;
    aacdlib_tns_coefficients(1, 3, 0, &coded, lpc);
    EXPECT_NEAR(lpc[1], 0.974928, 1e-6);
    coded = 4;
    aacdlib_tns_coefficients(1, 3, 0, &coded, lpc);
    EXPECT_NEAR(lpc[1], -0.984808, 1e-6);
    const float a[2] = {1.0f, -0.5f};
    float x[3] = {1, 0, 0};
    aacdlib_tns_ar_filter(x, 3, 1, a, 1);
    EXPECT_FLOAT_EQ(x[1], 0.5f);
    EXPECT_FLOAT_EQ(x[2], 0.25f);
    aacdlib_tns_ma_filter(x, 3, 1, a, 1);
    EXPECT_FLOAT_EQ(x[0], 1.0f);
    EXPECT_FLOAT_EQ(x[1], 0.0f);
    EXPECT_FLOAT_EQ(x[2], 0.0f);
    // Backwards over the range (direction 1).
    float y[3] = {0, 0, 1};
    aacdlib_tns_ar_filter(y + 2, 3, -1, a, 1);
    EXPECT_FLOAT_EQ(y[0], 0.25f);
}

// The all-pole filter at every order the syntax allows, both directions, to
// the bit against its definition y[n] = x[n] - a1 y[n-1] - a2 y[n-2] - ...,
// the products taken newest first, the MA filter undoing it within rounding.
TEST(Tns, ArFilterIsItsDefinitionAtEveryOrder) {
    constexpr int count = 97;
    for (int order = 1; order <= 20; ++order)
        for (int step : {1, -1}) {
            float lpc[21] = {1.0f};
            for (int j = 1; j <= order; ++j) lpc[j] = float((j % 2 ? -0.9 : 0.6) / (1.0 + 0.35 * j));
            float x[count], y[count];
            for (int n = 0; n < count; ++n) x[n] = y[n] = float(std::sin(0.37 * n * n) * (1000.0 + n));
            float* first = step > 0 ? y : y + count - 1;
            aacdlib_tns_ar_filter(first, count, step, lpc, order);
            float want[count];
            for (int n = 0; n < count; ++n) {
                const int at = step > 0 ? n : count - 1 - n;
                float v = x[at];
                for (int j = 1; j <= order; ++j) v -= (n >= j ? want[n - j] : 0.0f) * lpc[j];
                want[n] = v;
            }
            for (int n = 0; n < count; ++n)
                ASSERT_EQ(first[step * n], want[n]) << "order " << order << " step " << step << " at " << n;
            aacdlib_tns_ma_filter(first, count, step, lpc, order);
            for (int n = 0; n < count; ++n) ASSERT_NEAR(y[n], x[n], 1e-2 * (1000.0 + n)) << order << " " << n;
        }
}

TEST(Tns, OrderAbove20IsCutAndCollapsedRangeIsIgnored) {
    aacdlib_ics ics{};
    ics.tns_data_present = 1;
    ics.num_windows = 1;
    ics.num_swb = 49;
    ics.max_sfb = 49;
    ics.swb_offset = aac_tables::swb_tables[4].long_offsets;
    ics.swb_offset_max = 1024;
    ics.tns.n_filt[0] = 1;
    ics.tns.length[0][0] = 0;  // collapsed range
    ics.tns.order[0][0] = 25;
    for (int i = 0; i < 25; ++i) ics.tns.coef[0][0][i] = 1;
    std::vector<float> spectrum(1024, 1.0f);
    aacdlib_tns_decode(&ics, &ics.tns, 4, 2, spectrum.data(), 1024);
    for (float v : spectrum) ASSERT_EQ(v, 1.0f);
    ics.tns.length[0][0] = 49;
    aacdlib_tns_decode(&ics, &ics.tns, 4, 2, spectrum.data(), 1024);  // must stay within its state ring
    EXPECT_EQ(spectrum[1023], 1.0f);  // above the TNS band limit
}

TEST(Prediction, ResetStateAndRounding) {
    aacdlib_pred_state s;
    aacdlib_reset_pred_bin(&s);
    float out;
    aacdlib_predict_bin(&s, 10.0f, &out, true);
    EXPECT_EQ(out, 10.0f);
    uint32_t bits = uint32_t(s.r0) << 16;
    float r0;
    std::memcpy(&r0, &bits, 4);
    EXPECT_EQ(r0, 9.5f);
    float v = 1.00390625f;
    aacdlib_round_pred(&v);
    EXPECT_EQ(v, 1.0078125f);
}

TEST(Prediction, ResetGroups) {
    aacdlib_ics ics{};
    ics.window_sequence = ONLY_LONG_SEQUENCE;
    ics.num_swb = 0;
    ics.swb_offset = aac_tables::swb_tables[4].long_offsets;
    ics.swb_offset_max = 1024;
    ics.predictor_data_present = 1;
    ics.pred.predictor_reset = 1;
    std::vector<aacdlib_pred_state> st(1024);
    struct {
        int group;
        std::vector<int> reset;
    } cases[] = {{1, {0, 30, 60}}, {30, {29, 59}}, {0, {}}, {31, {}}};
    for (const auto& c : cases) {
        for (auto& p : st) p = {1, 1, 1, 1, 1, 1};
        ics.pred.predictor_reset_group_number = uint8_t(c.group);
        aacdlib_main_prediction(&ics, nullptr, st.data(), 1024, 4);
        int count = 0;
        for (const auto& p : st) count += p.variance0 == 0x3F80;
        EXPECT_EQ(count, c.reset.empty() ? 0 : (1024 - (c.group - 1) + 29) / 30) << c.group;
        for (int k : c.reset) EXPECT_EQ(st[k].variance0, 0x3F80) << c.group;
    }
}

TEST(Ltp, HistoryUpdateSaturates) {
    std::vector<int16_t> h(4 * 1024, 7);
    std::vector<float> t(1024, 0.0f), o(1024, 0.0f);
    t[0] = 40000.0f;
    t[1] = -40000.0f;
    t[2] = 32767.6f;
    o[0] = std::nanf("");
    aacdlib_ltp_update(h.data(), t.data(), o.data(), 1024);
    EXPECT_EQ(h[0], 7);
    EXPECT_EQ(h[1024], 32767);
    EXPECT_EQ(h[1025], -32768);
    EXPECT_EQ(h[1026], 32767);
    EXPECT_EQ(h[2048], -32768);  // a NaN saturates like any value out of range
}

TEST(Drc, GainsAndReferenceLevel) {
    aacdlib_drc* drc = aacdlib_drc_create(1.0f, 1.0f);
    std::vector<float> spectrum(1024, 1.0f);
    // boost band, control 24, reference level 80: doubles
    drc->num_bands = 1;
    drc->dyn_rng_sgn[0] = 0;
    drc->dyn_rng_ctl[0] = 24;
    drc->prog_ref_level = 80;
    drc->prog_ref_level_present = 1;
    aacdlib_drc_apply(drc, spectrum.data());
    EXPECT_NEAR(spectrum[0], 2.0f, 1e-5);
    EXPECT_NEAR(spectrum[1023], 2.0f, 1e-5);
    // A cut band before any reference level arrives attenuates; it must not boost.
    aacdlib_drc* fresh = aacdlib_drc_create(1.0f, 1.0f);
    fresh->dyn_rng_sgn[0] = 1;
    fresh->dyn_rng_ctl[0] = 24;
    std::vector<float> s2(1024, 1.0f);
    aacdlib_drc_apply(fresh, s2.data());
    EXPECT_NEAR(s2[0], 0.5f, 1e-5);
    aacdlib_drc_destroy(drc);
    aacdlib_drc_destroy(fresh);
}

TEST(IntensityStereo, SignsAndScale) {
    aacdlib_ics a{}, b{};
    for (aacdlib_ics* i : {&a, &b}) {
        i->num_window_groups = 1;
        i->window_group_length[0] = 1;
        i->max_sfb = 1;
        i->swb_offset = aac_tables::swb_tables[4].long_offsets;
        i->swb_offset_max = 1024;
    }
    b.is_used = 1;
    b.scale_factors[0][0] = 4;
    std::vector<float> l(1024, 2.0f), r(1024, 9.0f);
    b.sfb_cb[0][0] = INTENSITY_HCB;
    aacdlib_intensity_stereo(&a, &b, l.data(), r.data(), 1024);
    EXPECT_FLOAT_EQ(r[0], 1.0f);
    b.sfb_cb[0][0] = INTENSITY_HCB2;
    aacdlib_intensity_stereo(&a, &b, l.data(), r.data(), 1024);
    EXPECT_FLOAT_EQ(r[0], -1.0f);
    EXPECT_FLOAT_EQ(r[4], 9.0f);  // outside the band
    // M/S leaves an intensity band alone.
    a.ms_mask_present = 2;
    std::vector<float> l2(1024, 2.0f), r2(1024, 1.0f);
    aacdlib_ms_stereo(&a, &b, l2.data(), r2.data(), 1024);
    EXPECT_FLOAT_EQ(l2[0], 2.0f);
}

struct conversion_case {
    uint8_t format;
    float in;
    double out;
};

TEST(Output, ConversionTable) {
    const conversion_case cases[] = {
        {1, 32767.4f, 32767}, {1, 40000.0f, 32767}, {1, -32768.6f, -32768}, {1, -40000.0f, -32768},
        {1, 2.5f, 2},         {1, 3.5f, 4},         {2, 1.5f, 384},         {2, 40000.0f, 8388607},
        {3, 40000.0f, 2147483647.0}, {3, 32768.0f, 2147483647.0}, {3, -40000.0f, -2147483648.0},
        {3, std::nanf(""), 0}, {4, 32768.0f, 1.0}, {5, -16384.0f, -0.5},
    };
    aacdlib_decoder* d = aacdlib_open();
    std::vector<float> ch(1);
    d->time_out[0] = ch.data();
    d->up_matrix_active = 1;
    for (const auto& c : cases) {
        ch[0] = c.in;
        uint8_t buf[16] = {};
        aacdlib_output_convert(d, buf, 2, 1, c.format);
        double got = 0, second = 0;
        switch (c.format) {
            case 1: got = reinterpret_cast<int16_t*>(buf)[0]; second = reinterpret_cast<int16_t*>(buf)[1]; break;
            case 2: case 3: got = reinterpret_cast<int32_t*>(buf)[0]; second = reinterpret_cast<int32_t*>(buf)[1]; break;
            case 4: got = reinterpret_cast<float*>(buf)[0]; second = reinterpret_cast<float*>(buf)[1]; break;
            case 5: got = reinterpret_cast<double*>(buf)[0]; second = reinterpret_cast<double*>(buf)[1]; break;
        }
        EXPECT_EQ(got, c.out) << int(c.format) << " " << c.in;
        EXPECT_EQ(second, c.out) << "mono is written twice";
    }
    d->time_out[0] = nullptr;
    aacdlib_close(d);
}

// Whole vectors of 16-bit output (one, two and six channels) hold what the
// one-sample conversion gives for each value, out-of-range and NaN included.
// The second set holds nothing that comes out as -32768, so that whole
// vectors of it stay in the vector forms' quick path, past the top of the
// range too.
TEST(Output, VectorPcm16MatchesSampleBySample) {
    const std::vector<float> value_sets[] = {
        {-INFINITY, -3e9f, -2147483648.0f, -40000.0f, -32768.6f, -32768.5f, -32768.4f, -32767.5f, -2.5f, -0.5f,
         -0.0f, 0.0f, 0.5f, 1.5f, 32766.5f, 32767.4f, 32767.5f, 40000.0f, 2147483648.0f, 3e9f, INFINITY,
         std::nanf(""), -std::nanf(""), 7.0f},
        {-32767.5f, -32767.4f, -2.5f, -0.5f, -0.0f, 0.0f, 0.5f, 1.5f, 32766.5f, 32767.4f, 32767.5f, 32768.0f,
         40000.0f, 2147483520.0f, 1e9f, 65535.5f, -1.5f, 3.5f, -32766.5f, 12345.5f, -12345.5f}};
    aacdlib_decoder* d = aacdlib_open();
    const auto one = [&](float v) {
        std::vector<float> x{v};
        d->time_out[0] = x.data();
        d->up_matrix_active = 1;
        int16_t pair[2];
        aacdlib_output_convert(d, pair, 2, 1, 1);
        d->up_matrix_active = 0;
        return pair[0];
    };
    for (const std::vector<float>& edge_values : value_sets) {
        const unsigned n = unsigned(edge_values.size());
        std::vector<std::vector<float>> ch(6, std::vector<float>(n));
        for (unsigned c = 0; c < 6; ++c)
            for (unsigned j = 0; j < n; ++j) ch[c][j] = edge_values[(j + 5 * c) % n];
        // One channel off the 16-byte boundary too (shift): the vector forms
        // read aligned planes their own way.
        for (unsigned shift : {0u, 1u})
            for (uint8_t channels : {1, 2, 6}) {
                const auto point = [&] {
                    for (unsigned k = 0; k < 6; ++k) d->time_out[k] = ch[k].data() + (k == 1 ? shift : 0);
                };
                for (unsigned c = 0; c < 6; ++c) d->output_map[c] = uint8_t(c);
                point();
                const unsigned m = n - shift;
                std::vector<int16_t> out(size_t(m) * channels);
                aacdlib_output_convert(d, out.data(), channels, m, 1);
                for (unsigned j = 0; j < m; ++j)
                    for (unsigned c = 0; c < channels; ++c) {
                        const float v = ch[c][j + (c == 1 ? shift : 0)];
                        ASSERT_EQ(out[size_t(j) * channels + c], one(v))
                            << int(channels) << " " << j << " " << c << " shift " << shift;
                        point();
                    }
            }
    }
    for (unsigned c = 0; c < 6; ++c) d->time_out[c] = nullptr;
    aacdlib_close(d);
}

// A single NaN anywhere in a run of numbers, in each channel of two or six
// and at each place of a vector, comes out as 0 (the other values as they
// are): the vector forms test many values for NaN at once.
TEST(Output, Pcm16LoneNanAtEachPlace) {
    constexpr unsigned n = 16;
    aacdlib_decoder* d = aacdlib_open();
    std::vector<std::vector<float>> ch(6, std::vector<float>(n));
    for (unsigned c = 0; c < 6; ++c) d->output_map[c] = uint8_t(c);
    for (unsigned c = 0; c < 6; ++c) d->time_out[c] = ch[c].data();
    for (unsigned channels : {2u, 6u})
        for (unsigned nan_c = 0; nan_c < channels; ++nan_c)
            for (unsigned nan_j = 0; nan_j < n; ++nan_j) {
                for (unsigned c = 0; c < 6; ++c)
                    for (unsigned j = 0; j < n; ++j) ch[c][j] = -40000.0f + 997.5f * float(c * n + j);
                ch[nan_c][nan_j] = std::nanf("");
                std::vector<int16_t> out(size_t(n) * channels);
                aacdlib_output_convert(d, out.data(), uint8_t(channels), n, 1);
                for (unsigned j = 0; j < n; ++j)
                    for (unsigned c = 0; c < channels; ++c) {
                        const float v = ch[c][j];
                        const int16_t want =
                            v != v ? 0 : int16_t(std::clamp(std::nearbyint(v), -32768.0f, 32767.0f));
                        ASSERT_EQ(out[size_t(j) * channels + c], want)
                            << channels << " channels, NaN at " << nan_c << " " << nan_j << ", " << c << " " << j;
                    }
            }
    for (unsigned c = 0; c < 6; ++c) d->time_out[c] = nullptr;
    aacdlib_close(d);
}

TEST(Output, DownMatrix) {
    aacdlib_decoder* d = aacdlib_open();
    std::vector<float> ch[6];
    const float values[6] = {1000, 2000, 0, 0, 0, 5000};
    for (int i = 0; i < 6; ++i) {
        ch[i].assign(1, values[i]);
        d->time_out[i] = ch[i].data();
        d->output_map[i] = uint8_t(i);
    }
    d->down_matrix_active = 1;
    float out[2];
    aacdlib_output_convert(d, out, 2, 1, 4);
    EXPECT_NEAR(out[0] * 32768, 867.3, 0.1);
    EXPECT_NEAR(out[1] * 32768, 226.5, 0.1);
    for (auto& p : d->time_out) p = nullptr;
    aacdlib_close(d);
}

}  // namespace
