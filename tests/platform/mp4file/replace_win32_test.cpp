// Windows: a modification is written to a copy beside the file, which then
// takes the file's place in one step (MoveFileExW, replacing, written
// through). When that step cannot be taken the file stays as it was and no
// copy is left behind.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mp4_test_util.h"
#include "mp4file/mp4file.h"
#include "test_support/process.h"
#include "test_support/system.h"
#include "test_support/wav.h"

namespace {

size_t files_in(const std::string& folder) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.is_regular_file() ? 1 : 0;
    return n;
}

std::string title_of(const std::string& path) {
    MP4FileHandle f = MP4Read(path.c_str());
    if (!f) return "(unreadable)";
    char* name = nullptr;
    const std::string t = MP4GetMetadataName(f, &name) ? mp4test::free_text(name) : "";
    MP4Close(f);
    return t;
}

}  // namespace

TEST(Mp4ReplaceWin32, AnInterruptedReplaceLeavesTheOriginalAndNoCopy) {
    test_support::temp_dir dir;
    const std::string path = dir.file("tags.m4a");
    MP4FileHandle f = MP4Create(path.c_str());
    ASSERT_NE(f, nullptr);
    const MP4TrackId t = MP4AddAudioTrack(f, 44100, 1024);
    const uint8_t asc[2] = {0x12, 0x10};
    MP4SetTrackESConfiguration(f, t, asc, 2);
    for (int i = 0; i < 5; ++i) {
        std::vector<uint8_t> au(40 + i, uint8_t(i));
        ASSERT_TRUE(MP4WriteSample(f, t, au.data(), uint32_t(au.size()), 1024, 0, true));
    }
    MP4SetMetadataName(f, "old");
    ASSERT_TRUE(MP4Close(f));
    const std::vector<uint8_t> original = test_support::read_file(path);

    // A reader that does not let the file be replaced meanwhile.
    const std::string native = test_support::native_path(path);
    HANDLE reader = CreateFileA(native.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    f = MP4Modify(path.c_str());
    ASSERT_NE(f, nullptr);
    MP4SetMetadataName(f, "new");
    EXPECT_FALSE(MP4Close(f));
    CloseHandle(reader);
    EXPECT_EQ(test_support::read_file(path), original);
    EXPECT_EQ(files_in(dir.path()), 1u);
    EXPECT_EQ(title_of(path), "old");

    // Once the file is free the same modification goes through.
    f = MP4Modify(path.c_str());
    ASSERT_NE(f, nullptr);
    MP4SetMetadataName(f, "new");
    EXPECT_TRUE(MP4Close(f));
    EXPECT_EQ(files_in(dir.path()), 1u);
    EXPECT_EQ(title_of(path), "new");
}
