// raw_data_block element handling on hand-made blocks.
#include <gtest/gtest.h>

#include <vector>

#include "../bit_writer.h"
#include "decoder_internal.h"

namespace {

struct bits : decoder_test::bit_writer {
    bits& put(uint32_t v, unsigned w) {
        bit_writer::put(v, w);
        return *this;
    }
    // An SCE with no transmitted bands.
    bits& silent_sce(uint8_t id = ID_SCE) {
        put(id, 3).put(0, 4).put(100, 8);
        put(0, 1).put(ONLY_LONG_SEQUENCE, 2).put(0, 1).put(0, 6).put(0, 1);
        return put(0, 3);  // pulse, tns, gain control
    }
    bits& silent_cpe() {
        put(ID_CPE, 3).put(0, 4).put(0, 1);
        for (int c = 0; c < 2; ++c) {
            put(100, 8).put(0, 1).put(ONLY_LONG_SEQUENCE, 2).put(0, 1).put(0, 6).put(0, 1);
            put(0, 3);
        }
        return *this;
    }
    std::vector<uint8_t> end() {
        put(ID_END, 3);
        align();
        b.resize(b.size() + 8, 0);  // room so the reader never runs past the block
        return b;
    }
};

aacdlib_decoder* raw_decoder() {
    aacdlib_decoder* d = aacdlib_open();
    uint32_t rate;
    uint8_t ch;
    EXPECT_EQ(aacdlib_init(d, nullptr, 0, &rate, &ch), 0);
    return d;
}

uint8_t decode(aacdlib_decoder* d, const std::vector<uint8_t>& block, aacdlib_frame_info* info) {
    aacdlib_decode(d, info, block.data(), uint32_t(block.size()));
    return info->error;
}

TEST(RawDataBlock, ElementOrderErrors) {
    aacdlib_decoder* d = raw_decoder();
    aacdlib_frame_info info;
    // FIL carrying SBR data before any channel element.
    EXPECT_EQ(decode(d, bits().put(ID_FIL, 3).put(1, 4).put(13, 4).put(0, 4).silent_sce().end(), &info), 24);
    // A DSE counts as an element, so a PCE after it is out of place.
    EXPECT_EQ(decode(d, bits().put(ID_DSE, 3).put(0, 4).put(0, 1).put(0, 8).put(ID_PCE, 3).end(), &info), 31);
    EXPECT_EQ(decode(d, bits().put(ID_CCE, 3).end(), &info), 6);
    // Zero bits decode as SCEs until the element limit.
    std::vector<uint8_t> zeros(4000, 0);
    EXPECT_EQ(decode(d, zeros, &info), 13);
    aacdlib_close(d);
}

TEST(RawDataBlock, SilentElementsDecode) {
    aacdlib_decoder* d = raw_decoder();
    aacdlib_frame_info info;
    EXPECT_EQ(decode(d, bits().silent_sce().end(), &info), 0);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.bytes_consumed, 4u);  // 29 bits of SCE and the END id
    // A pair where a single element stood takes the position over, and the
    // single element takes it back.
    EXPECT_EQ(decode(d, bits().silent_cpe().end(), &info), 0);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(d->element_channels[0], 2);
    EXPECT_EQ(decode(d, bits().silent_sce().end(), &info), 0);
    EXPECT_EQ(d->element_channels[0], 1);
    aacdlib_close(d);
}

TEST(RawDataBlock, FillElementLengths) {
    aacdlib_decoder* d = raw_decoder();
    aacdlib_frame_info info;
    // count 15 with esc_count 0 carries 14 bytes: a fill payload of type 0.
    bits b;
    b.silent_sce().put(ID_FIL, 3).put(15, 4).put(0, 8).put(0, 4);
    for (int i = 0; i < 13; ++i) b.put(0xA5, 8);
    b.put(0, 4);
    const unsigned before_end = b.n;
    auto block = b.end();
    EXPECT_EQ(decode(d, block, &info), 0);
    EXPECT_EQ(info.bytes_consumed, (before_end + 3 + 7) / 8);
    aacdlib_close(d);
}

TEST(RawDataBlock, DynamicRangePayload) {
    aacdlib_decoder* d = raw_decoder();
    aacdlib_frame_info info;
    bits b;
    b.silent_sce().put(ID_FIL, 3).put(8, 4).put(11, 4);
    b.put(0, 1).put(0, 1).put(1, 1).put(2, 4).put(0, 4);  // no PCE tag, no exclusions, three bands
    b.put(10, 8).put(20, 8).put(255, 8);
    b.put(0, 1);                                          // no reference level
    b.put(1, 1).put(24, 7).put(0, 1).put(12, 7).put(1, 1).put(0, 7);  // 8 bytes in all
    EXPECT_EQ(decode(d, b.end(), &info), 0);
    EXPECT_EQ(d->drc->present, 1);
    EXPECT_EQ(d->drc->num_bands, 3);
    EXPECT_EQ(d->drc->band_top[1], 20);
    EXPECT_EQ(d->drc->dyn_rng_ctl[1], 12);
    aacdlib_close(d);
}

TEST(RawDataBlock, ExcludedChannelMaskIsCapped) {
    aacdlib_decoder* d = raw_decoder();
    aacdlib_frame_info info;
    bits b;
    b.silent_sce().put(ID_FIL, 3).put(14, 4).put(11, 4);  // 14 bytes: 2 + 12 groups
    b.put(0, 1).put(1, 1);
    for (int i = 0; i < 12; ++i) b.put(0x7F, 7).put(i < 11, 1);  // twelve groups: 84 mask bits
    b.put(0, 1).put(0, 1).put(0, 1).put(0, 7);
    EXPECT_EQ(decode(d, b.end(), &info), 0);
    EXPECT_EQ(d->drc->exclude_mask[63], 1);
    aacdlib_close(d);
}

}  // namespace
