// The system registry behind the same interface on Windows.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "test_support/process.h"
#include "winshim/registry.h"

namespace {

// A key of its own per process, removed afterwards.
class SystemRegistry : public ::testing::Test {
protected:
    void TearDown() override {
        RegDeleteKeyA(HKEY_CURRENT_USER, key_.c_str());
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, key_.c_str());
    }
    const std::string key_ = "Software\\VelaTests\\" + std::to_string(GetCurrentProcessId());
};

}  // namespace

TEST_F(SystemRegistry, ValuesWrittenAreTheSystemsOwn) {
    winshim::registry reg = winshim::registry::from_environment();
    EXPECT_FALSE(reg.read_only());
    ASSERT_TRUE(reg.write_string(winshim::hkcu, key_, "Lib", "C:\\Shared Libs"));
    ASSERT_TRUE(reg.write_dword(winshim::hkcu, key_, "DefBitRate", 128));
    // Read back with the system's own calls.
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
    char text[64] = {};
    DWORD type = 0, size = sizeof text;
    EXPECT_EQ(RegQueryValueExA(k, "Lib", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_STREQ(text, "C:\\Shared Libs");
    DWORD n = 0;
    size = sizeof n;
    EXPECT_EQ(RegQueryValueExA(k, "DefBitRate", nullptr, &type, reinterpret_cast<BYTE*>(&n), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(n, 128u);
    RegCloseKey(k);
}

TEST_F(SystemRegistry, ValuesSetBySystemCallsAreRead) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key_.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // A value of another type: its bytes are taken as they are.
    const char folder[] = "D:\\Lib";
    ASSERT_EQ(RegSetValueExA(k, "Lib", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(folder), sizeof folder),
              ERROR_SUCCESS);
    RegCloseKey(k);
    winshim::registry_value v;
    // Names of keys and values compare without regard to case.
    ASSERT_TRUE(winshim::registry::from_environment().read("HKLM", key_, "LIB", &v));
    EXPECT_EQ(v.type, static_cast<uint32_t>(REG_EXPAND_SZ));
    EXPECT_EQ(v.text(), "D:\\Lib");
    EXPECT_EQ(v.data.size(), sizeof folder);
    EXPECT_FALSE(winshim::registry::from_environment().read(winshim::hklm, key_, "Missing", &v));
    EXPECT_FALSE(winshim::registry::from_environment().read(winshim::hklm, key_ + "\\None", "Lib", &v));
    EXPECT_FALSE(winshim::registry::from_environment().read("HKXX", key_, "Lib", &v));
}
