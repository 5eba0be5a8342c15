// The fragment reader of the import on hand-built files whose tables claim
// far more samples than the file could hold.
#include <gtest/gtest.h>

#include "fragment_samples.h"
#include "mp4_builder.h"
#include "test_support/process.h"
#include "test_support/wav.h"
#include "velaplug/import_session.h"

using namespace mp4_builder;
using test_support::temp_dir;

namespace {

const bytes kLcStereo{0x12, 0x10};

// An audio track as a movie box's reader wants it: header, handler, media
// information and the sample tables given.
bytes audio_trak(const bytes& stbl) {
    bytes tkhd = full_box("tkhd", 0, cat({be32(0), be32(0), be32(1), be32(0), be32(0), bytes(8, 0), bytes(4, 0),
                                          bytes{1, 0, 0, 0}, bytes(36, 0), be32(0), be32(0)}));
    bytes hdlr = full_box("hdlr", 0, cat({be32(0), text("soun"), bytes(12, 0), text("sound"), bytes{0}}));
    bytes dinf = box("dinf", full_box("dref", 0, cat({be32(1), full_box("url ", 0, {})})));
    // The "url " entry says its data is in this file.
    dinf[dinf.size() - 1] = 1;
    bytes minf = box("minf", cat({full_box("smhd", 0, be32(0)), dinf, box("stbl", stbl)}));
    return box("trak", cat({tkhd, box("mdia", cat({mdhd(44100), hdlr, minf}))}));
}

// Three real samples ("AAA", "BB", "C"), and a time-to-sample table whose
// runs add up to `claimed` samples.
bytes claiming_file(const std::vector<std::pair<uint32_t, uint32_t>>& runs) {
    bytes head = cat({ftyp(), box("mdat", text("AAABBC"))});
    const uint32_t payload = uint32_t(head.size() - 6);
    bytes stbl = cat({stsd_mp4a(kLcStereo), stts(runs), stsz(0, {3, 2, 1}), stsc({{1, 3, 1}}), stco({payload})});
    bytes mvhd = full_box("mvhd", 0, cat({be32(0), be32(0), be32(44100), be32(0), be32(0x10000), bytes{1, 0},
                                          bytes(10, 0), bytes(36, 0), bytes(24, 0), be32(2)}));
    return cat({head, box("moov", cat({mvhd, audio_trak(stbl)}))});
}

}  // namespace

// A table that claims billions of samples (a damaged or hostile file) is held
// to what the file could hold, one byte a sample: the open no longer walks
// the durations of samples that cannot exist.
TEST(FragmentSamples, AClaimedCountIsHeldToTheFileSize) {
    temp_dir dir;
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> runs;
    } cases[] = {
        {"one run", {{0xFFFFFFFFu, 1024}}},
        {"runs past 32 bits", {{0xFFFFFFFFu, 1024}, {0xFFFFFFFFu, 1024}, {0xFFFFFFFFu, 1024}}},
    };
    for (const Case& c : cases) {
        const bytes file = claiming_file(c.runs);
        const std::string path = dir.file(std::string(c.name) + ".m4a");
        test_support::write_file(path, file);
        velaplug::FragmentSamples samples;
        ASSERT_TRUE(samples.Open(path, 0, kLcStereo, 3)) << c.name;
        EXPECT_LE(samples.Count(), file.size()) << c.name;
        EXPECT_LE(samples.TotalDuration(), uint64_t(file.size()) * 1024) << c.name;
        std::vector<uint8_t> sample;
        EXPECT_TRUE(samples.Read(1, sample)) << c.name;
        EXPECT_EQ(sample, text("AAA")) << c.name;
        EXPECT_FALSE(samples.Read(samples.Count() + 1, sample)) << c.name;
        // The import opens it with a length the file could hold.
        int err = 0;
        velaplug::ImportSession session(path, &err);
        ASSERT_TRUE(session.Opened()) << c.name;
        EXPECT_LE(session.DurationMs(), file.size() * 1024 * 1000 / 44100 + 1) << c.name;
    }
}
