/*
 * Checks the file-backed registry through real files in a temporary folder: what one object writes
 * is compared with the exact text on disk, then read back by a second object. Hand-written damaged
 * text and a path that cannot be written cover the failures.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "test_support/process.h"
#include "winshim/registry.h"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(WinshimRegistry, ValuesRoundTripThroughTheFile) {
    test_support::temp_dir dir;
    const std::string path = dir.file("registry.txt");
    {
        winshim::registry reg(path);
        EXPECT_FALSE(reg.read_only());
        EXPECT_TRUE(reg.write_string(winshim::hklm, "SOFTWARE\\Brenmor\\Shared", "Lib", "/opt/a \"b\"\\c\nd"));
        EXPECT_TRUE(reg.write_dword(winshim::hkcu, "Software\\x", "DefBitRate", 128));
    }
    // Keys come out in lower case and sorted, hkcu first though it was written last. 128 becomes
    // eight hex digits, 00000080, and the quotes, backslash and newline are escaped so that a
    // value stays on one line.
    EXPECT_EQ(slurp(path),
              "[hkcu\\software\\x]\n\"defbitrate\"=dword:00000080\n"
              "[hklm\\software\\brenmor\\shared]\n\"lib\"=sz:\"/opt/a \\\"b\\\"\\\\c\\nd\"\n");
    winshim::registry again(path);
    winshim::registry_value v;
    ASSERT_TRUE(again.read("hklm", "software\\BRENMOR\\shared", "LIB", &v));
    EXPECT_EQ(v.type, winshim::reg_sz);
    EXPECT_EQ(v.text(), "/opt/a \"b\"\\c\nd");
    ASSERT_TRUE(again.read(winshim::hkcu, "Software\\x", "DefBitRate", &v));
    EXPECT_EQ(v.type, winshim::reg_dword);
    EXPECT_EQ(v.dword(), 128u);
    EXPECT_FALSE(again.read(winshim::hkcu, "Software\\x", "Missing", &v));
}

TEST(WinshimRegistry, DamagedLinesLoseOnlyThemselves) {
    test_support::temp_dir dir;
    const std::string path = dir.file("registry.txt");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // registry opens it.
    std::ofstream(path) << "\"orphan\"=dword:00000001\n[HKLM\\K]\n\"a\"=dword:zz\n\"b\"=sz:\"unterminated\n"
                           "\"c\"=dword:0000000a\n\"d\"=sz:\"ok\"\r\ngarbage\n";
    winshim::registry reg(path);
    winshim::registry_value v;
    EXPECT_FALSE(reg.read("HKLM", "K", "a", &v));
    EXPECT_FALSE(reg.read("HKLM", "K", "b", &v));
    ASSERT_TRUE(reg.read("HKLM", "K", "c", &v));
    EXPECT_EQ(v.dword(), 10u);
    // This line ends in \r\n, and the \r must not spoil the value.
    ASSERT_TRUE(reg.read("HKLM", "K", "d", &v));
    EXPECT_EQ(v.text(), "ok");
}

TEST(WinshimRegistry, AFailedWriteLeavesTheFileAsItWas) {
    test_support::temp_dir dir;
    const std::string path = dir.file("missing-folder/registry.txt");
    winshim::registry reg(path);
    EXPECT_FALSE(reg.write_dword(winshim::hklm, "k", "v", 1));
    // The refused value must not linger in memory either.
    EXPECT_FALSE(reg.read(winshim::hklm, "k", "v", nullptr));
}
