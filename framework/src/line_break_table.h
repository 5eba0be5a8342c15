// The characters of the markup control's line-break rule (line_breaks.cpp).
#pragma once

#include <cstddef>

struct CodePointRange {
  char32_t first, last;
};

// Ideographs, kana and the punctuation and forms of their scripts: a line
// may end before or after any of them.
extern const CodePointRange kIdeographicRanges[];
extern const size_t kIdeographicRangeCount;
// Closing punctuation, small kana, the prolonged-sound and iteration marks:
// never the first character of a line.
extern const char32_t kNoBreakBefore[];
extern const size_t kNoBreakBeforeCount;
// Opening punctuation: never the last character of a line.
extern const char32_t kNoBreakAfter[];
extern const size_t kNoBreakAfterCount;
