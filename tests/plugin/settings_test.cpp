// The settings block's defaults and the rules that derive encoder parameters.
#include <gtest/gtest.h>

#include "velaplug/paths.h"
#include "velaplug/settings.h"

using namespace velaplug;

TEST(SettingsBlock, BuiltInDefaults) {
    EncoderSettingsBlock b;
    const std::array<int32_t, 16> expected{64, 1, 0, 6, 1, 5, 44100, 15500, 0, 0, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(b.words, expected);
    EXPECT_EQ(kRegistryWords.size(), 10u);
    // The order of the registry table is part of the expectation: front and back are checked by
    // name, so an entry added at either end needs a change here.
    EXPECT_STREQ(kRegistryWords.front().name, "DefBitRate");
    EXPECT_STREQ(kRegistryWords.back().name, "DefExportAAC");
    EXPECT_EQ(kRegistryWords.back().word, ExportAAC);
}

TEST(SettingsBlock, RateAndBandwidthLookup) {
    struct Case {
        int channels, kbps;
        int32_t rate, bandwidth;  // expected, starting from 1 / 2
    } cases[] = {
        {2, 100, 44100, 14500}, {2, 10, 1, 2},        {2, 16, 8000, 3400},   {2, 256, 44100, 22050},
        {2, 1000, 44100, 22050}, {1, 8, 8000, 3500},  {1, 7, 1, 2},          {1, 63, 44100, 14500},
        {1, 96, 44100, 19999},  {6, 225, 32000, 13500}, {5, 39, 1, 2},       {5, 512, 44100, 22050},
        {4, 128, 1, 2},         {3, 128, 1, 2},       {8, 512, 1, 2},        {0, 128, 1, 2},
    };
    for (const auto& c : cases) {
        // The values are set again for each case. A combination without a match must leave both as
        // they were, and results left from the previous case would hide that.
        int32_t rate = 1, bandwidth = 2;
        // The stereo cases show both ends of the table: 10 kbit/s lies below it and changes
        // nothing, while 1000 gives the same result as 256. Mono starts at 8, since 7 finds no
        // row. Of the channel counts tried, 1, 2, 5 and 6 have rows.
        LookupRateAndBandwidth(c.channels, c.kbps, rate, bandwidth);
        EXPECT_EQ(rate, c.rate) << c.channels << " ch " << c.kbps << " kbit/s";
        EXPECT_EQ(bandwidth, c.bandwidth) << c.channels << " ch " << c.kbps << " kbit/s";
    }
}

TEST(SettingsBlock, ParametricStereoRule) {
    struct Case {
        int channels, rate, mode, kbps;
        bool ps;
    } cases[] = {
        {2, 44100, 0, 32, true},  {2, 44100, 0, 16, false}, {2, 44100, 0, 56, false}, {2, 44100, 0, 48, true},
        {2, 44100, 4, 320, true}, {2, 44100, 3, 8, true},   {2, 44100, 5, 32, false}, {2, 22050, 0, 32, false},
        {2, 32000, 0, 24, true},  {2, 48000, 4, 64, true},  {1, 44100, 0, 32, false}, {6, 48000, 4, 32, false},
    };
    // In mode 0 the bit rate decides: 16 is too low, 24 to 48 qualify and 56 is too high. Modes 3
    // and 4 ignore it, as 8 and 320 show, but mode 4 still does not qualify six channels.
    for (const auto& c : cases)
        EXPECT_EQ(UsesParametricStereo(c.channels, c.rate, c.mode, c.kbps), c.ps)
            << c.channels << " ch " << c.rate << " Hz mode " << c.mode << " " << c.kbps << " kbit/s";
    EXPECT_EQ(ComplexityForQuality(0), 6);
    EXPECT_EQ(ComplexityForQuality(1), 9);
}

TEST(OutputPath, OnlyLocalFilesAreAccepted) {
    struct Case {
        const char* text;
        const char* path;  // null: refused
    } cases[] = {
        {"C:\\x\\song.mp4", "C:\\x\\song.mp4"},
        {"z:/tmp/a b.mp4", "z:\\tmp\\a b.mp4"},
        {"file:///C:/x/a%20b.mp4", "C:\\x\\a b.mp4"},
        {"FILE://D:\\y.mp4", "D:\\y.mp4"},
        {"http://example.com/a.mp4", nullptr},
        {"ftp://host/a.mp4", nullptr},
        {"\\\\server\\share\\a.mp4", nullptr},
        {"song.mp4", nullptr},
        {"C:", nullptr},
        {"", nullptr},
        {"file:///C:/x%00.mp4", nullptr},
    };
    for (const auto& c : cases) {
        std::string path;
        // Accepted paths come back with backslashes and with %20 decoded. A bare drive, a relative
        // name and a network share are refused, and so is %00, which would end a C string early.
        bool ok = ParseLocalFilePath(c.text, &path);
        EXPECT_EQ(ok, c.path != nullptr) << c.text;
        if (ok && c.path) {
            EXPECT_EQ(path, c.path);
        }
    }
    EXPECT_FALSE(ParseLocalFilePath(nullptr, nullptr));
}
