// Windows: the _a exports read their path in the ANSI code page, the _w
// exports as UTF-16, and both reach the same file.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "test_files.h"
#include "test_support/process.h"
#include "test_support/system.h"
#include "velacodec/mp4tag.h"

using namespace boxkit_test;

namespace {

std::string title(mp4tag_handle* h) {
    const int i = mp4tag_find_meta(h, 0, "title");
    const char* v = i < 0 ? nullptr : mp4tag_query_value(h, 0, static_cast<uint32_t>(i), 0);
    return v ? v : "";
}

}  // namespace

TEST(Mp4tagPaths, AnAnsiPathOpensTheFileOfItsUtf16Form) {
    test_support::temp_dir dir;
    const std::string folder = test_support::native_path(dir.path());
    const std::wstring wide = std::wstring(folder.begin(), folder.end()) + L"\\caf\u00E9 \u00FC.m4a";
    // The same name in the code page's bytes: one byte per letter here, not UTF-8.
    char ansi[MAX_PATH] = {};
    BOOL lossy = FALSE;
    ASSERT_GT(WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, ansi, sizeof ansi, nullptr, &lossy), 0);
    ASSERT_FALSE(lossy) << "code page " << GetACP();
    ASSERT_EQ(std::string(ansi).size(), folder.size() + 11);

    aac_file_options o;
    o.udta_children = box("meta", {u32s({0}), box("ilst", {box("\xA9nam", {box("data", {u32s({1, 0}), text("old")})})})});
    const bytes file = aac_file(o);
    std::FILE* f = _wfopen(wide.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f), file.size());
    std::fclose(f);

    char error[64] = {};
    mp4tag_handle* a = nullptr;
    ASSERT_EQ(mp4tag_open_a(&a, ansi, 1, error), 0) << error;
    EXPECT_EQ(title(a), "old");
    ASSERT_EQ(mp4tag_set_value(a, 0, "title", "new", 1, error), 0) << error;
    ASSERT_EQ(mp4tag_commit(a, error), 0) << error;
    mp4tag_close(a);

    mp4tag_handle* w = nullptr;
    ASSERT_EQ(mp4tag_open_w(&w, reinterpret_cast<const char16_t*>(wide.c_str()), 0, error), 0) << error;
    EXPECT_EQ(title(w), "new");
    mp4tag_close(w);
    // The UTF-8 bytes of the name are another name.
    const std::string utf8 = folder + "\\caf\xC3\xA9 \xC3\xBC.m4a";
    mp4tag_handle* u = nullptr;
    EXPECT_EQ(mp4tag_open_a(&u, utf8.c_str(), 0, error), 1);
    EXPECT_STREQ(error, "could not open file");
}
