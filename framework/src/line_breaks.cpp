/*
 * Decides whether a line may end at a position in UTF-16 text without blanks: the units on both
 * sides are joined into whole characters, one of them must be ideographic, and the prohibition
 * lists can still forbid the break.
 */
#include "line_breaks.h"

#include <algorithm>

#include "line_break_table.h"

namespace {

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// For example, 0xD842 and 0xDFB7 give 0x10000 + 0x10800 + 0x3B7 = 0x20BB7.
char32_t pair(char16_t high, char16_t low) { return 0x10000 + ((char32_t(high) - 0xD800) << 10) + (low - 0xDC00); }

// The character that ends just before `at` and the one that starts at it.
char32_t before(const char16_t* text, size_t at) {
  if (at >= 2 && isLowSurrogate(text[at - 1]) && isHighSurrogate(text[at - 2])) return pair(text[at - 2], text[at - 1]);
  return text[at - 1];
}
char32_t after(const char16_t* text, size_t length, size_t at) {
  if (at + 1 < length && isHighSurrogate(text[at]) && isLowSurrogate(text[at + 1])) return pair(text[at], text[at + 1]);
  return text[at];
}

bool ideographic(char32_t c) {
  const CodePointRange* end = kIdeographicRanges + kIdeographicRangeCount;
  return std::any_of(kIdeographicRanges, end, [c](const CodePointRange& r) { return c >= r.first && c <= r.last; });
}

bool listed(const char32_t* list, size_t count, char32_t c) { return std::find(list, list + count, c) != list + count; }

}  // namespace

bool LineBreakBetween(const char16_t* text, size_t length, size_t at) {
  if (!text || at == 0 || at >= length) return false;
  if (isLowSurrogate(text[at]) && isHighSurrogate(text[at - 1])) return false;
  const char32_t left = before(text, at), right = after(text, length, at);
  if (!ideographic(left) && !ideographic(right)) return false;
  // The lists look at opposite sides: U+3002 on the right or U+300C on the left keeps its
  // neighbour on the same line.
  return !listed(kNoBreakBefore, kNoBreakBeforeCount, right) && !listed(kNoBreakAfter, kNoBreakAfterCount, left);
}
