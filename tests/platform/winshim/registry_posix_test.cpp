// The stand-in's own ways: the environment names its file, and the file
// keeps its permissions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "test_support/process.h"
#include "winshim/registry.h"

TEST(WinshimRegistry, WithoutTheVariableTheRegistryIsEmptyAndReadOnly) {
    // The variable may already be set in the environment the tests run in, so it is cleared before
    // from_environment() looks it up.
    unsetenv(winshim::registry_environment_variable);
    winshim::registry reg = winshim::registry::from_environment();
    EXPECT_TRUE(reg.read_only());
    EXPECT_FALSE(reg.read(winshim::hklm, "SOFTWARE\\Brenmor\\Shared", "Lib", nullptr));
    EXPECT_FALSE(reg.write_dword(winshim::hklm, "k", "v", 1));
}

TEST(WinshimRegistry, WritesKeepThePermissionsAndLeaveNoTemporaryFile) {
    test_support::temp_dir dir;
    const std::string path = dir.file("registry.txt");
    {
        winshim::registry reg(path);
        ASSERT_TRUE(reg.write_dword(winshim::hklm, "k", "v", 1));
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // st_mode also holds the file type; the mask leaves the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // 0600 differs from the 0644 a new file was just seen to get, so a rewrite that fell back to
    // the default mode would show below.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    winshim::registry reg(path);
    ASSERT_TRUE(reg.write_dword(winshim::hklm, "k", "v", 2));
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // -A lists dot files too, so a hidden leftover would also break the match.
    const test_support::run_result ls = test_support::run({"ls", "-A", dir.path()});
    EXPECT_EQ(ls.out, "registry.txt\n");
}
