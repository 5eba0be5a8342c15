// The AudioSpecificConfig bytes and the setup setters.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "velacodec/aacenc.h"

namespace velacodec {
// Declared by hand, so its name and parameter types must match the definition or the test will not
// link.
uint32_t aacenc_audio_specific_config(uint32_t sample_rate, uint32_t channels, bool sbr, bool ps,
                                      uint8_t* buffer, uint32_t length);
}

namespace {

TEST(AudioSpecificConfig, Bytes) {
    struct row {
        bool sbr, ps;
        std::vector<uint8_t> bytes;
    };
    // The first two bytes pack five bits of object type, four of rate index and four of channels:
    // 0x12 0x10 reads 2, 4 (44100 Hz), 2. With SBR the index becomes 7, the halved core rate, and
    // 0x56 0xE5 0xA0 appends the extension that carries index 4 again. PS also drops the channel
    // field to 1, turning 0x90 into 0x88.
    const row rows[] = {{false, false, {0x12, 0x10}},
                        {true, false, {0x13, 0x90, 0x56, 0xE5, 0xA0}},
                        {true, true, {0x13, 0x88, 0x56, 0xE5, 0xA0}}};
    for (const auto& r : rows) {
        uint8_t buf[8];
        std::memset(buf, 0xEE, sizeof buf);
        ASSERT_EQ(velacodec::aacenc_audio_specific_config(44100, 2, r.sbr, r.ps, buf, 8), r.bytes.size());
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + r.bytes.size()), r.bytes);
        // The fill byte just past the end shows that no more is written than the returned size.
        EXPECT_EQ(buf[r.bytes.size()], 0xEE);
        // A buffer too short is left alone; the size needed is still returned.
        std::memset(buf, 0xEE, sizeof buf);
        EXPECT_EQ(velacodec::aacenc_audio_specific_config(44100, 2, r.sbr, r.ps, buf,
                                                          static_cast<uint32_t>(r.bytes.size() - 1)),
                  r.bytes.size());
        for (uint8_t b : buf) EXPECT_EQ(b, 0xEE);
    }
    uint8_t buf[2];
    velacodec::aacenc_audio_specific_config(12345, 2, false, false, buf, 2);  // not in the table: index 15
    EXPECT_EQ(buf[0], 0x17);
    EXPECT_EQ(buf[1], 0x90);
}

TEST(SetupRecord, DefaultsAndSetters) {
    aacenc_setup s;
    // A nonzero fill, so a field that the defaults call skips cannot pass as zero.
    std::memset(&s, 0x5A, sizeof s);
    EXPECT_EQ(aacenc_setup_get_defaults(&s), &s);
    EXPECT_EQ(s.sample_rate, 44100u);
    EXPECT_EQ(s.channels, 2u);
    EXPECT_EQ(s.mode, 0u);
    EXPECT_FLOAT_EQ(s.value.quality, 0.5f);
    EXPECT_EQ(s.reserved, 0u);
    EXPECT_EQ(aacenc_setup_set_bitrate(&s, 96000), &s);
    EXPECT_EQ(s.mode, 1u);
    EXPECT_EQ(s.value.bitrate, 96000u);
    // From here the mode tells which member of value is meant: 0 quality, 1 and 2 bitrate.
    aacenc_setup_set_bitrate_streaming(&s, 7);
    EXPECT_EQ(s.mode, 2u);
    EXPECT_EQ(s.value.bitrate, 7u);
    aacenc_setup_set_quality(&s, 0.25f);
    EXPECT_EQ(s.mode, 0u);
    EXPECT_FLOAT_EQ(s.value.quality, 0.25f);
    EXPECT_EQ(s.sample_rate, 44100u);  // setters touch only mode and value
    // A change of either record's size stops the build.
    static_assert(sizeof(aacenc_setup) == 20);
    static_assert(sizeof(aacenc_setup_ex) == 32);
}

}  // namespace
