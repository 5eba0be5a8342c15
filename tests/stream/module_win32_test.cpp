// Module entry on Windows: the shared folder from the system registry or the
// library's own folder, PATH extended with ';', TalviaIPP.dll bound from it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "module_load.h"
#include "stream_test_support.h"
#include "talvia_binding.h"
#include "test_support/system.h"
#include "velastream.h"
#include "winshim/registry.h"

namespace {

// The build tree's folders by their Windows names.
std::string windows_path(const char* path) {
    char full[MAX_PATH];
    const DWORD n = GetFullPathNameA(path, MAX_PATH, full, nullptr);
    return n > 0 && n < MAX_PATH ? std::string(full, n) : std::string(path);
}

const std::string kBinDir = windows_path(VELA_BIN_DIR);
const std::string kPartialDir = windows_path(STREAM_PARTIAL_TALVIA_DIR);

class ModuleEntryWin32 : public ::testing::Test {
protected:
    void SetUp() override {
        char buffer[32767];
        const DWORD n = GetEnvironmentVariableA("PATH", buffer, sizeof buffer);
        had_path_ = n > 0;
        saved_path_.assign(buffer, n);
        clear_registry_folder();
    }
    void TearDown() override {
        SetEnvironmentVariableA("PATH", had_path_ ? saved_path_.c_str() : nullptr);
        clear_registry_folder();
        talviaIppLoad((kBinDir + "\\TalviaIPP.dll").c_str());
    }
    static void set_registry_folder(const std::string& folder) {
        ASSERT_TRUE(winshim::registry::from_environment().write_string(winshim::hklm, kSharedFolderKey,
                                                                       kSharedFolderValue, folder));
    }
    static void clear_registry_folder() {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSharedFolderKey, 0, KEY_SET_VALUE, &k) == ERROR_SUCCESS) {
            RegDeleteValueA(k, kSharedFolderValue);
            RegCloseKey(k);
        }
    }
    static std::string path() {
        char buffer[32767];
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableA("PATH", buffer, sizeof buffer);
        if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return "(unset)";
        return std::string(buffer, n);
    }
    bool had_path_ = false;
    std::string saved_path_;
};

}  // namespace

TEST_F(ModuleEntryWin32, WithoutTheRegistryTheLibraryFolderIsUsed) {
    SetEnvironmentVariableA("PATH", "C:\\windows;C:\\windows\\system32");
    streamModuleLoad(kBinDir.c_str());
    EXPECT_EQ(path(), "C:\\windows;C:\\windows\\system32;" + kBinDir);
    EXPECT_NE(talviaIpp(), nullptr) << talviaIppError();
}

TEST_F(ModuleEntryWin32, TheRegistryValueIsAppendedAsWrittenEvenWhenMissing) {
    set_registry_folder("C:\\no\\such\\shared folder");
    SetEnvironmentVariableA("PATH", "C:\\windows");
    streamModuleLoad(kBinDir.c_str());
    EXPECT_EQ(path(), "C:\\windows;C:\\no\\such\\shared folder");
    EXPECT_EQ(talviaIpp(), nullptr);
    EXPECT_NE(std::string(talviaIppError()).find("C:\\no\\such\\shared folder\\TalviaIPP.dll"), std::string::npos)
        << talviaIppError();
    StreamSettings s = stream_test::settings(1, 128, 0, 48000, 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(aacStreamOpenEx(&s), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("velastream: TalviaIPP is not available (cannot load"),
              std::string::npos);
}

TEST_F(ModuleEntryWin32, TheRegistryFolderWinsOverTheLibraryFolder) {
    set_registry_folder(kBinDir);
    SetEnvironmentVariableA("PATH", nullptr);
    streamModuleLoad("C:\\elsewhere");
    EXPECT_EQ(path(), ";" + kBinDir);
    EXPECT_NE(talviaIpp(), nullptr) << talviaIppError();
}

TEST_F(ModuleEntryWin32, ALongPathIsKeptWhole) {
    std::string long_path;
    while (long_path.size() < 6000) long_path += "C:\\some\\rather\\long\\folder\\name;";
    long_path += "C:\\windows";
    SetEnvironmentVariableA("PATH", long_path.c_str());
    streamModuleLoad(kBinDir.c_str());
    EXPECT_EQ(path(), long_path + ";" + kBinDir);
}

TEST_F(ModuleEntryWin32, OnlyAnAbsoluteLibraryPathIsOpened) {
    set_registry_folder("build\\bin");
    streamModuleLoad(kBinDir.c_str());
    EXPECT_EQ(talviaIpp(), nullptr);
    EXPECT_NE(std::string(talviaIppError()).find("not absolute"), std::string::npos);
    set_registry_folder(std::string(5000, 'x'));
    streamModuleLoad(kBinDir.c_str());
    EXPECT_NE(talviaIpp(), nullptr) << talviaIppError();
}

TEST_F(ModuleEntryWin32, AMissingFunctionLeavesTheTableUnbound) {
    EXPECT_FALSE(talviaIppLoad((kPartialDir + "\\TalviaIPP.dll").c_str()));
    EXPECT_EQ(talviaIpp(), nullptr);
    EXPECT_NE(std::string(talviaIppError()).find("function ippsMDCTFwdInitAlloc_32f is missing"), std::string::npos)
        << talviaIppError();
}
