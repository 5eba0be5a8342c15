// The module entry as a process that loads the shared library sees it, with
// the registry stand-in's file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/process.h"
#include "test_support/wav.h"

namespace {

std::string canonical(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::canonical(path, ec);
    return ec ? path : resolved.string();
}

}  // namespace

TEST(StreamExports, LoadingAppendsTheLibraryFolderToPath) {
    const char* path = std::getenv("PATH");
    ASSERT_NE(path, nullptr);
    const std::string folder = canonical(VELA_LIB_DIR);
    const std::string p = path;
    ASSERT_GE(p.size(), folder.size() + 1);
    EXPECT_EQ(p.substr(p.size() - folder.size() - 1), ":" + folder);
}

// A process that loads the library, encodes and unloads it again and again
// gets its heap back each time: the engine's tables live and go with it.
TEST(StreamExports, UnloadingGivesTheHeapBack) {
    const test_support::run_result r =
        test_support::run({VELA_BIN_DIR "/stream_unload_probe", VELA_LIB_DIR "/libvelastream.so", "6"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(std::atoll(r.out.c_str()), 5 * 16384) << r.out;
}

TEST(StreamExports, LoadingTakesTheRegistryFolder) {
    test_support::temp_dir dir;
    const std::string registry = dir.file("registry.txt");
    const std::string folder = canonical(VELA_LIB_DIR);
    test_support::write_file(registry, {});
    {
        std::string text = "[HKLM\\SOFTWARE\\Brenmor\\Shared]\n\"Lib\"=sz:\"" + dir.path() + "\"\n";
        test_support::write_file(registry, std::vector<uint8_t>(text.begin(), text.end()));
    }
    const std::string probe = VELA_BIN_DIR "/stream_entry_probe";
    // The registry's folder holds no TalviaIPP: the copy that the codec
    // library brought in serves.
    test_support::run_result r = test_support::run({"env", "WINSHIM_REGISTRY=" + registry, "PATH=/bin", probe});
    EXPECT_EQ(r.out, "/bin:" + dir.path() + "\nopen\n") << r.err;
    r = test_support::run({"env", "-u", "WINSHIM_REGISTRY", "PATH=/bin", probe});
    EXPECT_EQ(r.out, "/bin:" + folder + "\nopen\n") << r.err;
}
