// The ADTS header of re-wrapped access units, byte for byte.
#include <gtest/gtest.h>

#include <array>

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
