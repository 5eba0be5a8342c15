// Where the markup control may end a line inside a run of text without
// blanks: Chinese and Japanese are written without spaces between words, so
// a line may end beside any ideograph or kana, except where the usual rules
// for those scripts keep two characters together (no line starts with
// closing punctuation or a small kana, none ends with opening punctuation).
#pragma once

#include <cstddef>

// Whether a line may end between text[at - 1] and text[at] (UTF-16, `length`
// units), where neither is a blank. Never inside a surrogate pair, never at
// either end of the text.
bool LineBreakBetween(const char16_t* text, size_t length, size_t at);
