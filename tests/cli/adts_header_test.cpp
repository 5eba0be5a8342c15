// The ADTS header of re-wrapped access units, byte for byte.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "veladec/adts_header.h"

using namespace veladec;

namespace {

TEST(AdtsHeader, FieldsFromTheStream) {
    struct header_case {
        const char* name;
        uint8_t object_type;
        uint32_t sample_rate;
        uint8_t sbr;
        int channel_configuration;
        uint32_t payload;
        std::array<uint8_t, 7> want;
    };
    const header_case cases[] = {
        {"LC stereo 44.1 kHz", 2, 44100, 0, 2, 100, {0xFF, 0xF1, 0x50, 0x80, 0x0D, 0x7F, 0xFC}},
        // Up-sampled SBR output: the index of the core rate 22050 (7), not half of 4.
        {"SBR up-sampled", 5, 44100, 1, 2, 300, {0xFF, 0xF1, 0x5C, 0x80, 0x26, 0x7F, 0xFC}},
        {"forced up-sampling, mono", 2, 32000, 3, 1, 0, {0xFF, 0xF1, 0x60, 0x40, 0x00, 0xFF, 0xFC}},
        {"SBR at the core rate", 5, 24000, 2, 2, 0, {0xFF, 0xF1, 0x58, 0x80, 0x00, 0xFF, 0xFC}},
        {"Main 5.1 48 kHz", 1, 48000, 0, 6, 0, {0xFF, 0xF1, 0x0D, 0x80, 0x00, 0xFF, 0xFC}},
        {"LTP, configuration 7", 4, 48000, 0, 7, 0, {0xFF, 0xF1, 0xCD, 0xC0, 0x00, 0xFF, 0xFC}},
        {"longest frame", 2, 44100, 0, 2, 8184, {0xFF, 0xF1, 0x50, 0x83, 0xFF, 0xFF, 0xFC}},
        {"rate off the table", 2, 12345, 0, 2, 0, {0xFF, 0xF1, 0x7C, 0x80, 0x00, 0xFF, 0xFC}},
    };
    for (const auto& c : cases) {
        aacdlib_frame_info frame{};
        frame.object_type = c.object_type;
        frame.sample_rate = c.sample_rate;
        frame.sbr = c.sbr;
        frame.channels = 2;  // what the decoder outputs says nothing about the stream
        std::array<uint8_t, 7> got{};
        make_adts_header(got.data(), frame, c.channel_configuration, c.payload);
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(AdtsHeader, SampleRateIndex) {
    const uint32_t rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    for (int i = 0; i < 13; ++i) {
        EXPECT_EQ(sample_rate_index(rates[i]), i);
        EXPECT_EQ(adts_sample_rate(unsigned(i)), rates[i]);
    }
    EXPECT_EQ(sample_rate_index(44101), 15);
    EXPECT_EQ(adts_sample_rate(13), 0u);
    EXPECT_EQ(adts_sample_rate(15), 0u);
}

}  // namespace

namespace {

// Bits written most significant first, as the configuration and the frame hold them.
struct bits {
    std::vector<uint8_t> bytes;
    size_t count = 0;
    bits& put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i, ++count) {
            if (count % 8 == 0) bytes.push_back(0);
            bytes.back() |= uint8_t(((v >> i) & 1) << (7 - count % 8));
        }
        return *this;
    }
    bits& align() {
        count = (count + 7) / 8 * 8;
        return *this;
    }
};

// A program config element's fields, up to its byte alignment, with one of
// every optional part; then the comment.
void put_pce_fields(bits& b) {
    b.put(3, 4).put(1, 2).put(3, 4);                 // tag, LC, 48 kHz
    b.put(2, 4).put(1, 4).put(1, 4).put(1, 2);       // front, side, back, LFE elements
    b.put(1, 3).put(1, 4);                           // one associated data, one coupling element
    b.put(1, 1).put(2, 4).put(1, 1).put(5, 4);       // mono and stereo mix-down elements
    b.put(1, 1).put(2, 2).put(1, 1);                 // matrix mix-down
    b.put(0, 1).put(0, 4).put(1, 1).put(1, 4);       // front: an SCE, a CPE
    b.put(1, 1).put(2, 4).put(1, 1).put(3, 4);       // side and back CPEs
    b.put(0, 4).put(0, 4).put(1, 1).put(0, 4);       // LFE, data element, coupling element
}
void put_comment(bits& b) { b.put(2, 8).put('h', 8).put('i', 8); }

TEST(AdtsProgramConfig, RecodedAsTheRawDataBlocksFirstElement) {
    bits element;
    element.put(5, 3);  // ID_PCE
    put_pce_fields(element);
    put_comment(element.align());

    struct asc_case {
        const char* name;
        bits head;  // the configuration up to the element
    };
    std::vector<asc_case> cases;
    // Object type, rate index, configuration 0, frameLengthFlag, dependsOnCoreCoder, extensionFlag.
    cases.push_back({"LC", bits{}.put(2, 5).put(3, 4).put(0, 4).put(0, 3)});
    cases.push_back({"core coder delay, 960", bits{}.put(2, 5).put(3, 4).put(0, 4).put(1, 1).put(1, 1).put(77, 14).put(0, 1)});
    cases.push_back({"explicit rate", bits{}.put(1, 5).put(15, 4).put(48000, 24).put(0, 4).put(0, 3)});
    cases.push_back({"explicit SBR", bits{}.put(5, 5).put(6, 4).put(0, 4).put(3, 4).put(2, 5).put(0, 3)});
    cases.push_back({"explicit PS, rate", bits{}.put(29, 5).put(6, 4).put(0, 4).put(15, 4).put(48000, 24).put(2, 5).put(0, 3)});
    cases.push_back({"ER AAC LD", bits{}.put(23, 5).put(3, 4).put(0, 4).put(0, 3)});
    for (auto& c : cases) {
        put_pce_fields(c.head);
        put_comment(c.head.align());
        c.head.put(0x2B7, 11);  // a sync extension behind it stays out
        EXPECT_EQ(program_config_element_from_asc(c.head.bytes.data(), c.head.bytes.size()), element.bytes) << c.name;
    }

    // What ffmpeg writes for 7.1 with -aac_pce 1, and the element its own ADTS frames start with.
    const std::vector<uint8_t> ffmpeg_asc = {0x11, 0x80, 0x04, 0xC8, 0x48, 0x00, 0x20, 0x00, 0xC6, 0x40, 0x0D,
                                             'L',  'a',  'v',  'c',  '5',  '9',  '.',  '3',  '7',  '.',  '1',
                                             '0',  '0',  0x56, 0xE5, 0x00};
    const std::vector<uint8_t> ffmpeg_element = {0xA0, 0x99, 0x09, 0x00, 0x04, 0x00, 0x18, 0xC8, 0x0D, 'L', 'a',
                                                 'v',  'c',  '5',  '9',  '.',  '3',  '7',  '.',  '1',  '0', '0'};
    EXPECT_EQ(program_config_element_from_asc(ffmpeg_asc.data(), ffmpeg_asc.size()), ffmpeg_element);
}

TEST(AdtsProgramConfig, NoneWhereTheConfigurationCarriesNone) {
    bits full;
    full.put(2, 5).put(3, 4).put(0, 4).put(0, 3);
    put_pce_fields(full);
    put_comment(full.align());
    const std::vector<uint8_t> stereo = {0x12, 0x10};
    EXPECT_TRUE(program_config_element_from_asc(stereo.data(), stereo.size()).empty());
    // Not a general audio object type: no GASpecificConfig to find it in.
    const bits celp = bits{}.put(8, 5).put(3, 4).put(0, 4).put(0, 16);
    EXPECT_TRUE(program_config_element_from_asc(celp.bytes.data(), celp.bytes.size()).empty());
    EXPECT_TRUE(program_config_element_from_asc(nullptr, 10).empty());
    // Cut anywhere short of the comment's last byte.
    for (size_t n = 0; n < full.bytes.size(); ++n)
        EXPECT_TRUE(program_config_element_from_asc(full.bytes.data(), n).empty()) << n;
    EXPECT_FALSE(program_config_element_from_asc(full.bytes.data(), full.bytes.size()).empty());
}

}  // namespace
