// Module entry: the shared folder from the registry or the library's own
// folder, the PATH entry and the TalviaIPP binding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "module_load.h"
#include "stream_test_support.h"
#include "talvia_binding.h"
#include "test_support/process.h"
#include "velastream.h"
#include "winshim/registry.h"

namespace {

// Gives each test a PATH and registry setting of its own. PATH, the registry variable and the
// TalviaIPP binding belong to the whole process, so they are reset after a test; otherwise a table
// left unbound by one test would make the next test's opens fail.
class ModuleEntry : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        // getenv gives null for an unset PATH, which is kept apart from an empty one so that
        // TearDown can unset it again.
        had_path_ = path != nullptr;
        saved_path_ = path ? path : "";
        unsetenv(winshim::registry_environment_variable);
    }
    void TearDown() override {
        if (had_path_)
            setenv("PATH", saved_path_.c_str(), 1);
        else
            unsetenv("PATH");
        unsetenv(winshim::registry_environment_variable);
        talviaIppLoad(VELA_LIB_DIR "/libTalviaIPP.so");
    }
    // Writes the value to a registry file in the test's own folder and then points the process at
    // that file. It has to run before streamModuleLoad, which looks the folder up.
    void set_registry_folder(const std::string& folder) {
        const std::string file = dir_.file("registry.txt");
        winshim::registry reg(file);
        ASSERT_TRUE(reg.write_string(winshim::hklm, kSharedFolderKey, kSharedFolderValue, folder));
        setenv(winshim::registry_environment_variable, file.c_str(), 1);
    }
    std::string path() const {
        const char* p = std::getenv("PATH");
        return p ? p : "(unset)";
    }
    test_support::temp_dir dir_;
    bool had_path_ = false;
    std::string saved_path_;
};

}  // namespace

TEST_F(ModuleEntry, WithoutTheRegistryTheLibraryFolderIsUsed) {
    setenv("PATH", "/usr/bin:/bin", 1);
    streamModuleLoad(VELA_LIB_DIR);
    EXPECT_EQ(path(), "/usr/bin:/bin:" VELA_LIB_DIR);
    EXPECT_NE(talviaIpp(), nullptr);
}

TEST_F(ModuleEntry, TheRegistryValueIsAppendedAsWrittenEvenWhenMissing) {
    set_registry_folder("/no/such/shared folder");
    setenv("PATH", "/bin", 1);
    streamModuleLoad(VELA_LIB_DIR);
    EXPECT_EQ(path(), "/bin:/no/such/shared folder");
}

// A shared folder that cannot give the library (empty, missing, relative, or
// a value that is no text at all) leaves the copy the process already has,
// as the codec library's import brings it in: the opens go on.
TEST_F(ModuleEntry, AFolderWithoutTheLibraryFallsBackToTheLoadedCopy) {
    // A first load by full path makes sure the process holds a copy to fall back to; without it
    // the loop would depend on what earlier tests had loaded.
    ASSERT_TRUE(talviaIppLoad(VELA_LIB_DIR "/libTalviaIPP.so"));
    test_support::temp_dir empty;
    for (const std::string& folder : {empty.path(), std::string("/no/such/shared folder"), std::string("build/lib")}) {
        set_registry_folder(folder);
        streamModuleLoad(VELA_LIB_DIR);
        EXPECT_NE(talviaIpp(), nullptr) << folder << ": " << talviaIppError();
        StreamSettings s = stream_test::settings(1, 128, 0, 48000, 2);
        StreamEncoderState* h = aacStreamOpenEx(&s);
        EXPECT_NE(h, nullptr) << folder;
        if (h) aacStreamDestroy32(h);
    }
    const std::string file = dir_.file("registry.txt");
    ASSERT_TRUE(winshim::registry(file).write_dword(winshim::hklm, kSharedFolderKey, kSharedFolderValue, 5));
    setenv(winshim::registry_environment_variable, file.c_str(), 1);
    streamModuleLoad(VELA_LIB_DIR);
    EXPECT_NE(talviaIpp(), nullptr) << talviaIppError();
}

TEST_F(ModuleEntry, WithNeitherTheFolderNorTheSearchTheOpensFail) {
    // The second argument is the name tried when the path fails. The default could find the copy
    // already in the process, so a name that does not exist is passed to make both attempts fail.
    EXPECT_FALSE(talviaIppLoad("/no/such/shared folder/libTalviaIPP.so", "libNoSuchTalviaIPP.so"));
    EXPECT_EQ(talviaIpp(), nullptr);
    const std::string why = talviaIppError();
    EXPECT_NE(why.find("cannot load /no/such/shared folder/libTalviaIPP.so"), std::string::npos) << why;
    EXPECT_NE(why.find("libNoSuchTalviaIPP.so"), std::string::npos) << why;
    // The opens then fail with a clear line instead of crashing later.
    StreamSettings s = stream_test::settings(1, 128, 0, 48000, 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(aacStreamOpenEx(&s), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("velastream: TalviaIPP is not available (cannot load"),
              std::string::npos);
}

TEST_F(ModuleEntry, TheRegistryFolderWinsOverTheLibraryFolder) {
    set_registry_folder(VELA_LIB_DIR);
    unsetenv("PATH");
    streamModuleLoad("/elsewhere");
    // An unset PATH counts as empty and the separator is still written, so the result starts with
    // ':'.
    EXPECT_EQ(path(), ":" VELA_LIB_DIR);
    EXPECT_NE(talviaIpp(), nullptr);
}

TEST_F(ModuleEntry, ALongPathIsKeptWhole) {
    // 177 pieces of 34 characters give 6018, and "/bin" makes 6022, so a short fixed buffer for
    // the old value would cut it.
    std::string long_path;
    while (long_path.size() < 6000) long_path += "/opt/some/rather/long/folder/name:";
    long_path += "/bin";
    setenv("PATH", long_path.c_str(), 1);
    streamModuleLoad(VELA_LIB_DIR);
    EXPECT_EQ(path(), long_path + ":" VELA_LIB_DIR);
}

TEST_F(ModuleEntry, OnlyAnAbsoluteLibraryPathIsOpened) {
    EXPECT_FALSE(talviaIppLoad("build/lib/libTalviaIPP.so", "libNoSuchTalviaIPP.so"));
    EXPECT_EQ(talviaIpp(), nullptr);
    EXPECT_NE(std::string(talviaIppError()).find("not absolute"), std::string::npos);
    // A value longer than the folder buffer is not used.
    set_registry_folder(std::string(5000, 'x'));
    streamModuleLoad(VELA_LIB_DIR);
    // The over-long value is passed over and the binding succeeds again, after the refused load
    // above had left the table empty.
    EXPECT_NE(talviaIpp(), nullptr);
}

TEST_F(ModuleEntry, AMissingFunctionLeavesTheTableUnbound) {
    // The file itself loads but lacks functions the table needs. Binding is all or nothing: the
    // table must read as null instead of being partly filled, and the error names a function that
    // was not found.
    EXPECT_FALSE(talviaIppLoad(STREAM_PARTIAL_TALVIA_DIR "/libTalviaIPP.so"));
    EXPECT_EQ(talviaIpp(), nullptr);
    EXPECT_NE(std::string(talviaIppError()).find("function ippsMDCTFwdInitAlloc_32f is missing"), std::string::npos)
        << talviaIppError();
}
