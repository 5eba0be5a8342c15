// Damaged files: every count, size and offset is checked before use, so the
// reader refuses them instead of reading out of bounds.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "mp4_test_util.h"
#include "test_support/file_limit.h"

using namespace mp4test;
using test_support::file_size_limit;
using test_support::temp_dir;

namespace {

// Builds a valid file that contains the tables to be damaged. The sizes run from 40 to 44 bytes,
// so they must be listed one by one, and the third sample is not a sync sample, which calls for an
// stss table.
std::vector<uint8_t> small_file(const temp_dir& dir) {
    std::string path = dir.file("small.m4a");
    MP4FileHandle f = MP4Create(path.c_str());
    MP4TrackId t = MP4AddAudioTrack(f, 44100, 1024);
    uint8_t asc[2] = {0x12, 0x10};
    MP4SetTrackESConfiguration(f, t, asc, 2);
    for (int i = 0; i < 5; ++i) {
        std::vector<uint8_t> au(40 + i, uint8_t(i));
        MP4WriteSample(f, t, au.data(), uint32_t(au.size()), 1024, 0, i != 2);
    }
    MP4SetMetadataName(f, "n");
    MP4Close(f);
    return test_support::read_file(path);
}

// Returns the position of the type, four bytes past the start of the box, because the size comes
// first. The first match wins.
size_t find(const std::vector<uint8_t>& b, const char* type) {
    for (size_t i = 0; i + 4 <= b.size(); ++i)
        if (std::memcmp(&b[i], type, 4) == 0) return i;
    return std::string::npos;
}

// Overwrites four bytes in big-endian order, as the file stores its numbers. The caller makes sure
// they lie inside the vector.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

}  // namespace

TEST(Mp4Reader, RefusesDamagedTables) {
    temp_dir dir;
    const auto good = small_file(dir);
    struct damage {
        const char* name;
        const char* box;
        long field;  // byte offset from the box type
        uint32_t value;
    };
    // Offset 4 holds version and flags in these tables, so their own fields begin at 8. In stsz
    // that is the common sample size, with the count at 12; in stco and stsc the count is at 8 and
    // the first entry at 12. Offset -4 reaches back to the size of the box.
    const damage cases[] = {
        {"stsz count beyond its box", "stsz", 12, 0x10000000},
        {"fixed-size samples beyond the file", "stsz", 8, 0x01000000},
        {"chunk offset beyond the file", "stco", 12, 0x7FFFFFF0},
        {"stco count beyond its box", "stco", 8, 0x40000000},
        {"stsc count beyond its box", "stsc", 8, 0x20000000},
        {"stsc first chunk 0", "stsc", 12, 0},
        {"stsc names a missing chunk", "stsc", 12, 5},
        {"stts count beyond its box", "stts", 8, 0x20000000},
        {"stss count beyond its box", "stss", 8, 0x20000000},
        {"moov larger than the file", "moov", -4, 0x7FFFFFFF},
        {"esds descriptor past its box", "esds", 9, 0x7F7F7F7F},
    };
    for (const auto& d : cases) {
        SCOPED_TRACE(d.name);
        // A fresh copy for each case keeps the damages apart, so a refusal can only come from the
        // one named.
        auto bad = good;
        size_t at = find(bad, d.box);
        ASSERT_NE(at, std::string::npos);
        // The sum is formed in signed arithmetic because the moov case has a negative offset.
        put32(bad, size_t(long(at) + d.field), d.value);
        std::string path = dir.file("bad.m4a");
        test_support::write_file(path, bad);
        MP4FileHandle f = MP4Read(path.c_str());
        EXPECT_EQ(f, nullptr);
        if (f) MP4Close(f);
    }
    // The undamaged file reads.
    std::string path = dir.file("good.m4a");
    test_support::write_file(path, good);
    MP4FileHandle f = MP4Read(path.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(MP4GetTrackNumberOfSamples(f, 1), 5u);
    MP4Close(f);
}

TEST(Mp4Reader, TruncatedFilesAndBadArgumentsFailCleanly) {
    temp_dir dir;
    const auto good = small_file(dir);
    // The cuts leave an empty file, less than one box header, a bare header, half the file, and a
    // last box that lacks one byte.
    for (size_t cut : {size_t(0), size_t(7), size_t(8), good.size() / 2, good.size() - 1}) {
        std::vector<uint8_t> part(good.begin(), good.begin() + long(cut));
        std::string path = dir.file("cut.m4a");
        test_support::write_file(path, part);
        MP4FileHandle f = MP4Read(path.c_str());
        EXPECT_EQ(f, nullptr) << cut;
        if (f) MP4Close(f);
    }
    EXPECT_EQ(MP4Read(nullptr), nullptr);
    EXPECT_EQ(MP4Read(dir.file("missing.m4a").c_str()), nullptr);
    EXPECT_EQ(MP4Modify(dir.file("missing.m4a").c_str()), nullptr);
    EXPECT_FALSE(MP4Close(nullptr));

    std::string path = dir.file("good.m4a");
    test_support::write_file(path, good);
    MP4FileHandle f = MP4Read(path.c_str());
    ASSERT_NE(f, nullptr);
    uint8_t* b = nullptr;
    uint32_t n = 0;
    // Sample IDs run from 1 to 5 here, so 0 and 6 are the nearest invalid ones. The third call
    // names a track that doesn't exist.
    EXPECT_FALSE(MP4ReadSample(f, 1, 0, &b, &n));
    EXPECT_FALSE(MP4ReadSample(f, 1, 6, &b, &n));
    EXPECT_FALSE(MP4ReadSample(f, 2, 1, &b, &n));
    // A pointer that isn't null stands for the caller's own buffer, with its capacity in n. Sample
    // 1 needs 40 bytes and only 4 are offered.
    uint8_t small[4];
    b = small;
    n = sizeof small;
    EXPECT_FALSE(MP4ReadSample(f, 1, 1, &b, &n));  // the caller's buffer is too small
    // Writing calls refuse a file opened for reading.
    EXPECT_EQ(MP4AddAudioTrack(f, 44100, 1024), MP4_INVALID_TRACK_ID);
    EXPECT_FALSE(MP4SetMetadataName(f, "x"));
    EXPECT_FALSE(MP4WriteSample(f, 1, small, 4));
    // Time 2053 falls in sample 3, which covers 2048 to 3071. With a sync sample requested, the
    // answer moves back to 2.
    EXPECT_EQ(MP4GetSampleIdFromTime(f, 1, 2 * 1024 + 5, true), 2u);  // sample 3 is not a sync sample
    MP4Close(f);
    // The refused writes must not have changed a byte on disk.
    EXPECT_EQ(test_support::read_file(path), good);
}

namespace {

// Counts directory entries, so that a temporary file left by a failed rewrite shows up.
size_t files_in(const std::string& folder) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

}  // namespace

TEST(Mp4Writer, AFailedRewriteLeavesTheOriginalIntact) {
    VELA_REQUIRE_FILE_SIZE_LIMIT();
    temp_dir dir;
    const auto good = small_file(dir);
    std::string path = dir.file("small.m4a");
    ASSERT_EQ(files_in(dir.path()), 1u);
    std::vector<uint8_t> big(256 * 1024, 0x5A);

    MP4FileHandle f = MP4Modify(path.c_str());
    ASSERT_NE(f, nullptr);
    MP4TrackId added = MP4AddAudioTrack(f, 44100, 1024);
    ASSERT_TRUE(MP4WriteSample(f, added, big.data(), uint32_t(big.size())));
    {
        // The limit starts after the sample was accepted, so it is the close that fails: 64 KiB of
        // headroom can't take 256 KiB of new media. Leaving the block lifts the limit again.
        file_size_limit limit(good.size() + 64 * 1024);
        EXPECT_FALSE(MP4Close(f));
    }
    EXPECT_EQ(test_support::read_file(path), good);
    EXPECT_EQ(files_in(dir.path()), 1u);

    // The same for the optimised rewrite of a file larger than the limit.
    f = MP4Modify(path.c_str());
    ASSERT_NE(f, nullptr);
    added = MP4AddAudioTrack(f, 44100, 1024);
    ASSERT_TRUE(MP4WriteSample(f, added, big.data(), uint32_t(big.size())));
    ASSERT_TRUE(MP4Close(f));
    const auto grown = test_support::read_file(path);
    {
        // Either rewrite would have to produce a file of roughly the present size, and half of
        // that is allowed.
        file_size_limit limit(grown.size() / 2);
        EXPECT_FALSE(MP4Optimize(path.c_str()));
        EXPECT_FALSE(MP4MakeIsmaCompliant(path.c_str()));
    }
    EXPECT_EQ(test_support::read_file(path), grown);
    EXPECT_EQ(files_in(dir.path()), 1u);

    // A sample write that fails part-way is reported and leaves a file that reads.
    f = MP4Modify(path.c_str());
    ASSERT_NE(f, nullptr);
    added = MP4AddAudioTrack(f, 44100, 1024);
    {
        // This time the sample write itself runs out of room, with 4 KiB left for 256 KiB. The
        // close comes after the block, so it can finish the file normally.
        file_size_limit limit(grown.size() + 4096);
        EXPECT_FALSE(MP4WriteSample(f, added, big.data(), uint32_t(big.size())));
    }
    ASSERT_TRUE(MP4Close(f));
    f = MP4Read(path.c_str());
    ASSERT_NE(f, nullptr);
    // Index 2 is the third track, after the original and the one added by the successful rewrite.
    // The failed sample must not be counted in it.
    EXPECT_EQ(MP4GetTrackNumberOfSamples(f, MP4FindTrackId(f, 2)), 0u);
    MP4Close(f);
}
