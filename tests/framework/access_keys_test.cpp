// Access-key resolvers on real dialogs: clashing, missing and malformed keys.
#include <gtest/gtest.h>

#include <windows.h>

#include "framework/access_keys.h"
#include "window_helpers.h"

namespace {

constexpr int kExcluded = 210;

INT_PTR CALLBACK keysDialog(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ACCESSKEY_QUERY && wParam == kExcluded) {
    *reinterpret_cast<BOOL*>(lParam) = FALSE;
    return TRUE;
  }
  return message == WM_INITDIALOG;
}

HWND open(int id) {
  return CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id), nullptr, &keysDialog, 0);
}

}  // namespace

TEST(AccessKeys, ClashingMissingAndMalformedKeys) {
  HWND dialog = open(200);
  ASSERT_NE(dialog, nullptr);
  CAccessKeyResolver& resolver = GetAccessKeyResolver();
  resolver.SetWindow(dialog);
  ASSERT_TRUE(resolver.Run());
  struct Case {
    int id;
    const char* text;
  };
  const Case cases[] = {
      {201, "&Save"},           // first in order keeps S
      {202, "S&end"},           // clashes, queued, gets the next free letter
      {203, "&Name:"},          // label of the edit box: stripped, then given a key
      {205, "&Fish && Chips"},  // a literal ampersand counts as several marks; it stays
      {206, "&Go"},             // a trailing '&' is dropped
      {207, "&OK"},             // shortest first: OK chooses before Options
      {208, "O&ptions"},
      {210, "&Excluded"},       // the parent kept it out; its E stayed free for Send
      {211, "Group"},           // group boxes lose their keys
      {212, "&Hidden"},         // invisible controls take no part
  };
  for (const Case& c : cases) EXPECT_EQ(WindowText(GetDlgItem(dialog, c.id)), c.text) << c.id;
  // A second run changes nothing more.
  ASSERT_TRUE(resolver.Run());
  for (const Case& c : cases) EXPECT_EQ(WindowText(GetDlgItem(dialog, c.id)), c.text) << c.id;
  DestroyWindow(dialog);
}

TEST(AccessKeys, BracketGroups) {
  struct Kind {
    CParenAccessKeyResolver* resolver;
    const char* open;
    const char* start;
    const char* apply;
  };
  const Kind kinds[] = {
      {&GetParenAccessKeyResolver(), "Open(&B)...", "(A) start(&C)", "&Apply"},
      {&GetBracketAccessKeyResolver(), "Open[&B]...", "(A) start[&C]", "&Apply"},
  };
  for (const Kind& k : kinds) {
    HWND dialog = open(300);
    ASSERT_NE(dialog, nullptr);
    k.resolver->SetWindow(dialog);
    ASSERT_TRUE(k.resolver->Run());
    EXPECT_EQ(WindowText(GetDlgItem(dialog, 301)), k.apply);
    EXPECT_EQ(WindowText(GetDlgItem(dialog, 302)), k.open);
    EXPECT_EQ(WindowText(GetDlgItem(dialog, 303)), k.start);
    EXPECT_EQ(WindowText(GetDlgItem(dialog, 304)), "!!!");  // no letter or digit: no key
    DestroyWindow(dialog);
  }
}

TEST(AccessKeys, TextOperations) {
  CAccessKeyResolver plain;
  CParenAccessKeyResolver paren;
  struct Case {
    CAccessKeyResolver* resolver;
    std::u16string text, expected;
    int removed;
  };
  const Case cases[] = {
      {&plain, u"&Save", u"Save", 1},        {&plain, u"Fish && Chips", u"Fish && Chips", 0},
      {&plain, u"a&b&c", u"abc", 2},         {&plain, u"end&", u"end", 1},
      {&paren, u"Open(&A)...", u"Open...", 1}, {&paren, u"(&A)x", u"(A)x", 1},
      {&paren, u"x&&y", u"xy", 2},           {&paren, u"ab(&A", u"ab(A", 1},
  };
  for (const Case& c : cases) {
    std::u16string text = c.text;
    EXPECT_EQ(c.resolver->RemoveKeys(text), c.removed);
    EXPECT_EQ(text, c.expected);
  }
  EXPECT_TRUE(plain.IsKeyCandidate(u"7"));
  EXPECT_FALSE(plain.IsKeyCandidate(u"\u00e4"));
  EXPECT_FALSE(plain.IsKeyCandidate(u"ab"));
  UsedKeys used;
  for (char16_t c = u'a'; c <= u'y'; ++c) used.insert(std::u16string(1, c));
  EXPECT_EQ(paren.PickKeyLetter(used), u"Z");
  EXPECT_EQ(paren.PickKeyLetter(used), u"");  // all 26 taken
  EXPECT_EQ(paren.GetBrackets(), u"()");
  EXPECT_EQ(GetBracketAccessKeyResolver().GetBrackets(), u"[]");
  EXPECT_FALSE(plain.Run());  // no window
}
