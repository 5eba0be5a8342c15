// Module entry on Windows: the shared folder from the system registry or the
// library's own folder, PATH extended with ';', TalviaIPP.dll bound from it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "module_load.h"
#include "stream_test_support.h"
#include "talvia_binding.h"
#include "test_support/process.h"
#include "test_support/system.h"
#include "velastream.h"
#include "winshim/registry.h"

namespace {

// Native form, because these folders get a backslash and a file name appended and are compared
// with PATH character by character.
const std::string kBinDir = test_support::native_path(VELA_BIN_DIR);
const std::string kPartialDir = test_support::native_path(STREAM_PARTIAL_TALVIA_DIR);

// Keeps PATH, the shared-folder value and the TalviaIPP binding from leaking between tests. The
// value sits under HKEY_LOCAL_MACHINE, which outlives the process and is shared by the whole
// machine, so it is removed both before and after a test: what an aborted run left behind is
// cleared by the next SetUp.
class ModuleEntryWin32 : public ::testing::Test {
protected:
    void SetUp() override {
        char buffer[32767];
        const DWORD n = GetEnvironmentVariableA("PATH", buffer, sizeof buffer);
        had_path_ = n > 0;
        // GetEnvironmentVariableA returns the length without the terminator, and 32767 characters
        // is the most a variable can hold, so n is the exact text length.
        saved_path_.assign(buffer, n);
        clear_registry_folder();
    }
    void TearDown() override {
        SetEnvironmentVariableA("PATH", had_path_ ? saved_path_.c_str() : nullptr);
        clear_registry_folder();
        // Some tests end with the table unbound; loading by full path binds it again for whatever
        // runs next.
        talviaIppLoad((kBinDir + "\\TalviaIPP.dll").c_str());
    }
    static void set_registry_folder(const std::string& folder) {
        ASSERT_TRUE(winshim::registry::from_environment().write_string(winshim::hklm, kSharedFolderKey,
                                                                       kSharedFolderValue, folder));
    }
    static void clear_registry_folder() {
        HKEY k = nullptr;
        // If the key does not exist the open fails and there is nothing to delete, so that case
        // passes quietly. KEY_SET_VALUE is the access right that deleting a value needs.
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSharedFolderKey, 0, KEY_SET_VALUE, &k) == ERROR_SUCCESS) {
            RegDeleteValueA(k, kSharedFolderValue);
            RegCloseKey(k);
        }
    }
    static std::string path() {
        char buffer[32767];
        // A return of 0 means either an empty variable or a missing one. Only the last error tells
        // them apart, and a successful call need not reset it, so it is cleared first.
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
    // The copy this process already has serves.
    EXPECT_NE(talviaIpp(), nullptr) << talviaIppError();
}

TEST_F(ModuleEntryWin32, WithNeitherTheFolderNorTheSearchTheOpensFail) {
    EXPECT_FALSE(talviaIppLoad("C:\\no\\such\\shared folder\\TalviaIPP.dll", "NoSuchTalviaIPP.dll"));
    EXPECT_EQ(talviaIpp(), nullptr);
    const std::string why = talviaIppError();
    EXPECT_NE(why.find("cannot load C:\\no\\such\\shared folder\\TalviaIPP.dll"), std::string::npos) << why;
    EXPECT_NE(why.find("NoSuchTalviaIPP.dll"), std::string::npos) << why;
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
    // With PATH deleted the old part is empty and the ';' is still written. The folder given to
    // streamModuleLoad must not appear, as the registry value takes its place.
    EXPECT_EQ(path(), ";" + kBinDir);
    EXPECT_NE(talviaIpp(), nullptr) << talviaIppError();
}

TEST_F(ModuleEntryWin32, ALongPathIsKeptWhole) {
    // 188 pieces of 32 characters give 6016, and the last folder makes 6026.
    std::string long_path;
    while (long_path.size() < 6000) long_path += "C:\\some\\rather\\long\\folder\\name;";
    long_path += "C:\\windows";
    SetEnvironmentVariableA("PATH", long_path.c_str());
    streamModuleLoad(kBinDir.c_str());
    EXPECT_EQ(path(), long_path + ";" + kBinDir);
}

TEST_F(ModuleEntryWin32, OnlyAnAbsoluteLibraryPathIsOpened) {
    EXPECT_FALSE(talviaIppLoad("build\\bin\\TalviaIPP.dll", "NoSuchTalviaIPP.dll"));
    EXPECT_EQ(talviaIpp(), nullptr);
    EXPECT_NE(std::string(talviaIppError()).find("not absolute"), std::string::npos);
    set_registry_folder(std::string(5000, 'x'));
    streamModuleLoad(kBinDir.c_str());
    // The 5000-character value is passed over, and the load binds the table that the refused
    // relative path had left empty.
    EXPECT_NE(talviaIpp(), nullptr) << talviaIppError();
}

TEST_F(ModuleEntryWin32, AMissingFunctionLeavesTheTableUnbound) {
    EXPECT_FALSE(talviaIppLoad((kPartialDir + "\\TalviaIPP.dll").c_str()));
    // One missing function is enough to leave the whole table null, so callers do not meet a
    // half-filled one.
    EXPECT_EQ(talviaIpp(), nullptr);
    EXPECT_NE(std::string(talviaIppError()).find("function ippsMDCTFwdInitAlloc_32f is missing"), std::string::npos)
        << talviaIppError();
}

namespace {

// A folder holding the probe program with velastream.dll and velacodec.dll
// (and, when asked, TalviaIPP.dll, which velacodec.dll itself imports).
class LoadedLibraryWin32 : public ModuleEntryWin32 {
protected:
    // The base SetUp runs first because it clears the registry value that would otherwise steer
    // the probe. The files are copied so that the library's own folder is a fresh one, distinct
    // from kBinDir; seeing it in PATH then shows that the folder was taken from where the library
    // was loaded.
    void SetUp() override {
        ModuleEntryWin32::SetUp();
        for (const char* file : {"stream_entry_probe.exe", "velastream.dll", "velacodec.dll", "TalviaIPP.dll"})
            ASSERT_TRUE(CopyFileA((kBinDir + "\\" + file).c_str(), (folder_ + "\\" + file).c_str(), FALSE)) << file;
    }
    // Runs the probe with PATH set to `path`: what it prints.
    test_support::run_result probe(const std::string& path) {
        // A child process inherits the environment of its parent, so PATH is changed here just for
        // the launch and put back afterwards.
        SetEnvironmentVariableA("PATH", path.c_str());
        test_support::run_result r = test_support::run({folder_ + "\\stream_entry_probe.exe"});
        SetEnvironmentVariableA("PATH", had_path_ ? saved_path_.c_str() : nullptr);
        return r;
    }
    test_support::temp_dir dir_;
    // Initialised from dir_, so it must stay declared after it: members are built in declaration
    // order.
    const std::string folder_ = test_support::native_path(dir_.path());
};

}  // namespace

TEST_F(LoadedLibraryWin32, WithoutTheRegistryTalviaIsTakenFromTheLibrarysOwnFolder) {
    const test_support::run_result r = probe("C:\\windows\\system32;C:\\windows");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "C:\\windows\\system32;C:\\windows;" + folder_ + "\nopen\n") << r.err;
}

TEST_F(LoadedLibraryWin32, TheRegistryFolderIsSearched) {
    // A folder without TalviaIPP.dll, one that does not exist, and a value
    // that is no text: the copy beside the program (which velacodec.dll has
    // already loaded) serves.
    test_support::temp_dir empty;
    const std::string shared = test_support::native_path(empty.path());
    for (const std::string& folder : {shared, std::string("C:\\no\\such\\shared folder")}) {
        set_registry_folder(folder);
        const test_support::run_result r = probe("C:\\windows\\system32;C:\\windows");
        EXPECT_EQ(r.out, "C:\\windows\\system32;C:\\windows;" + folder + "\nopen\n") << r.err;
    }
    ASSERT_TRUE(winshim::registry::from_environment().write_dword(winshim::hklm, kSharedFolderKey,
                                                                  kSharedFolderValue, 5));
    test_support::run_result r = probe("C:\\windows\\system32;C:\\windows");
    EXPECT_NE(r.out.find("\nopen\n"), std::string::npos) << r.out << r.err;
    // This overwrites the number with text again, so that the last run has a folder to search.
    set_registry_folder(shared);
    // With the file there it is taken from that folder.
    ASSERT_TRUE(CopyFileA((kBinDir + "\\TalviaIPP.dll").c_str(), (shared + "\\TalviaIPP.dll").c_str(), FALSE));
    r = probe("C:\\windows\\system32;C:\\windows");
    EXPECT_EQ(r.out, "C:\\windows\\system32;C:\\windows;" + shared + "\nopen\n") << r.err;
}
