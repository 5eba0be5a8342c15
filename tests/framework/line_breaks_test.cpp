// Where the markup control may end a line in text without blanks.
#include <gtest/gtest.h>

#include <string>

#include "line_breaks.h"

namespace {

// The positions of `text` where a line may end, as '|' marks in it.
std::u16string Marked(const std::u16string& text) {
  std::u16string out;
  for (size_t at = 0; at < text.size(); ++at) {
    if (LineBreakBetween(text.data(), text.size(), at)) out += u'|';
    out += text[at];
  }
  return out;
}

}  // namespace

TEST(LineBreaks, IdeographsKanaAndTheirPunctuation) {
  struct Case {
    std::u16string text, marked;
  } cases[] = {
      // Latin and Cyrillic words stay whole.
      {u"Helpfile", u"Helpfile"},
      {u"\u0424\u0430\u0439\u043B", u"\u0424\u0430\u0439\u043B"},
      // Between any two ideographs or kana.
      {u"\u65B0\u3057\u3044\u5F62\u5F0F", u"\u65B0|\u3057|\u3044|\u5F62|\u5F0F"},
      // Not before the ideographic comma and full stop, nor a closing bracket.
      {u"\u3059\u3079\u3066\u3001\u8A00\u8A9E\u3002", u"\u3059|\u3079|\u3066\u3001|\u8A00|\u8A9E\u3002"},
      {u"\u300C\u540D\u524D\u300D\u3092", u"\u300C\u540D|\u524D\u300D|\u3092"},
      // Not after an opening bracket; not before a small kana or the prolonged-sound mark.
      {u"\u30E6\u30FC\u30B6\u30FC", u"\u30E6\u30FC|\u30B6\u30FC"},
      {u"\u30A2\u30C3\u30D7", u"\u30A2\u30C3|\u30D7"},
      // Beside Latin letters and digits; not before an ASCII full stop or ')'.
      {u"HTML\u30D8\u30EB\u30D7", u"HTML|\u30D8|\u30EB|\u30D7"},
      {u"\u7248(5.x)", u"\u7248|(5.x)"},
      {u"\u8A9E.", u"\u8A9E."},
      {u"(\u6CE8)", u"(\u6CE8)"},
      // Fullwidth forms: the fullwidth full stop and parenthesis hold on.
      {u"\uFF08\u6CE8\uFF09\uFF0E", u"\uFF08\u6CE8\uFF09\uFF0E"},
      // An ideograph beyond the first plane is one character: never split.
      {u"\u4E00\xD840\xDC0B\u4E8C", u"\u4E00|\xD840\xDC0B|\u4E8C"},
  };
  for (const Case& c : cases) EXPECT_EQ(Marked(c.text), c.marked) << std::string(c.marked.begin(), c.marked.end());
}

TEST(LineBreaks, NeverAtTheEndsOrOutsideTheText) {
  const std::u16string text = u"\u65E5\u672C";
  EXPECT_FALSE(LineBreakBetween(text.data(), text.size(), 0));
  EXPECT_TRUE(LineBreakBetween(text.data(), text.size(), 1));
  EXPECT_FALSE(LineBreakBetween(text.data(), text.size(), 2));
  EXPECT_FALSE(LineBreakBetween(text.data(), text.size(), 99));
  EXPECT_FALSE(LineBreakBetween(nullptr, 0, 0));
  // A lone surrogate beside an ideograph is a character of its own.
  const std::u16string lone = u"\u65E5\xDC00";
  EXPECT_TRUE(LineBreakBetween(lone.data(), lone.size(), 1));
}
