// The platform itself: what the framework takes from it, checked once.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "mfc/mfc.h"

TEST(Platform, CodePage1251RoundTrip) {
  // The nine letters are given as code page 1251 bytes, so the test does not depend on the
  // encoding of the source file.
  const char cyrillic[] = "\xcf\xf0\xe8\xec\xe5\xed\xe8\xf2\xfc";  // "Применить"
  wchar_t wide[32] = {};
  int n = MultiByteToWideChar(1251, 0, cyrillic, -1, wide, 32);
  // A length of -1 makes the call convert and count the terminator too: nine letters give 10, here
  // and on the way back.
  ASSERT_EQ(n, 10);
  EXPECT_EQ(static_cast<unsigned>(wide[0]), 0x041Fu);
  char back[32] = {};
  EXPECT_EQ(WideCharToMultiByte(1251, 0, wide, -1, back, 32, nullptr, nullptr), 10);
  EXPECT_STREQ(back, cyrillic);
}

TEST(Platform, RuntimeClassesAndModuleState) {
  CDialog dialog;
  EXPECT_TRUE(dialog.IsKindOf(RUNTIME_CLASS(CWnd)));
  EXPECT_FALSE(dialog.IsKindOf(RUNTIME_CLASS(CStatic)));
  EXPECT_STREQ(dialog.GetRuntimeClass()->name, "CDialog");
  // The application pointer follows the object's lifetime: null before the inner scope, the object
  // within it, and null again once its destructor has run.
  EXPECT_EQ(AfxGetApp(), nullptr);
  {
    CWinApp app("Some App");
    EXPECT_EQ(AfxGetApp(), &app);
    EXPECT_STREQ(app.m_pszAppName, "Some App");
  }
  EXPECT_EQ(AfxGetApp(), nullptr);
}

TEST(Platform, ProfileStringFromTheRegistry) {
  CWinApp app("Profile Test");
  app.SetRegistryKey("VelaTests");
  HKEY key = nullptr;
  // The path is built from the registry key, the application name and the section, in that order,
  // and must match what GetProfileString puts together from the same three strings.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\VelaTests\\Profile Test\\General", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // sizeof counts the terminating zero, which REG_SZ data is expected to include.
  const char value[] = "DEU,FRA";
  RegSetValueExA(key, "Language", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof(value));
  RegCloseKey(key);
  EXPECT_EQ(app.GetProfileString("General", "Language"), "DEU,FRA");
  // A value that does not exist yields the caller's default.
  EXPECT_EQ(app.GetProfileString("General", "Missing", "x"), "x");
}

TEST(Platform, HostLoadsADllAndCallsItsExport) {
  // The DLL is loaded by its full path, written as a Wine path.
  std::string path = "Z:" VELA_BINARY_DIR "/bin/test_exporting.dll";
  for (char& c : path) c = c == '/' ? '\\' : c;
  HMODULE library = LoadLibraryA(path.c_str());
  ASSERT_NE(library, nullptr) << GetLastError();
  using Answer = int(WINAPI*)(int);
  // The detour through void* avoids a compiler warning about casting between unrelated function
  // pointer types.
  auto answer = reinterpret_cast<Answer>(reinterpret_cast<void*>(GetProcAddress(library, "vela_test_answer")));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(20), 41);
  EXPECT_EQ(GetProcAddress(library, "not_exported"), nullptr);
  FreeLibrary(library);
}
