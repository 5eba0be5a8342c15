#include "line_break_table.h"

const CodePointRange kIdeographicRanges[] = {
    {0x2E80, 0x2FFF},    // radicals, ideographic description characters
    {0x3000, 0x303F},    // symbols and punctuation
    {0x3040, 0x30FF},    // hiragana, katakana
    {0x3100, 0x31FF},    // bopomofo, kanbun, strokes, katakana extension
    {0x3200, 0x33FF},    // enclosed letters, compatibility
    {0x3400, 0x4DBF},    // ideographs, extension A
    {0x4E00, 0x9FFF},    // unified ideographs
    {0xF900, 0xFAFF},    // compatibility ideographs
    {0xFE30, 0xFE4F},    // compatibility forms
    {0xFF00, 0xFFEF},    // halfwidth and fullwidth forms
    {0x20000, 0x3FFFF},  // ideographs of the supplementary planes
};
const size_t kIdeographicRangeCount = sizeof(kIdeographicRanges) / sizeof(kIdeographicRanges[0]);

const char32_t kNoBreakBefore[] = {
    // ASCII closing punctuation after an ideograph
    U'!', U'%', U')', U',', U'.', U':', U';', U'?', U']', U'}',
    // general punctuation
    U'\u2019', U'\u201D', U'\u2010', U'\u2013', U'\u2026', U'\u2025', U'\u00BB',
    // ideographic punctuation and closing brackets
    U'\u3001', U'\u3002', U'\u3005', U'\u3009', U'\u300B', U'\u300D', U'\u300F', U'\u3011', U'\u3015', U'\u3017',
    U'\u3019', U'\u301B', U'\u301C', U'\u301E', U'\u301F', U'\u303B',
    // small hiragana, sound marks, iteration marks
    U'\u3041', U'\u3043', U'\u3045', U'\u3047', U'\u3049', U'\u3063', U'\u3083', U'\u3085', U'\u3087', U'\u308E',
    U'\u3095', U'\u3096', U'\u309B', U'\u309C', U'\u309D', U'\u309E',
    // small katakana, middle dot, prolonged sound mark, iteration marks
    U'\u30A0', U'\u30A1', U'\u30A3', U'\u30A5', U'\u30A7', U'\u30A9', U'\u30C3', U'\u30E3', U'\u30E5', U'\u30E7',
    U'\u30EE', U'\u30F5', U'\u30F6', U'\u30FB', U'\u30FC', U'\u30FD', U'\u30FE',
    U'\u31F0', U'\u31F1', U'\u31F2', U'\u31F3', U'\u31F4', U'\u31F5', U'\u31F6', U'\u31F7', U'\u31F8', U'\u31F9',
    U'\u31FA', U'\u31FB', U'\u31FC', U'\u31FD', U'\u31FE', U'\u31FF',
    // fullwidth and halfwidth closing punctuation, halfwidth small katakana
    U'\uFF01', U'\uFF05', U'\uFF09', U'\uFF0C', U'\uFF0E', U'\uFF1A', U'\uFF1B', U'\uFF1F', U'\uFF3D', U'\uFF5D',
    U'\uFF60', U'\uFF61', U'\uFF63', U'\uFF64', U'\uFF65', U'\uFF67', U'\uFF68', U'\uFF69', U'\uFF6A', U'\uFF6B',
    U'\uFF6C', U'\uFF6D', U'\uFF6E', U'\uFF6F', U'\uFF70', U'\uFF9E', U'\uFF9F',
};
const size_t kNoBreakBeforeCount = sizeof(kNoBreakBefore) / sizeof(kNoBreakBefore[0]);

const char32_t kNoBreakAfter[] = {
    // ASCII opening punctuation before an ideograph
    U'(', U'[', U'{',
    U'\u2018', U'\u201C', U'\u00AB',
    // ideographic opening brackets
    U'\u3008', U'\u300A', U'\u300C', U'\u300E', U'\u3010', U'\u3014', U'\u3016', U'\u3018', U'\u301A', U'\u301D',
    // fullwidth and halfwidth opening brackets
    U'\uFF08', U'\uFF3B', U'\uFF5B', U'\uFF5F', U'\uFF62',
};
const size_t kNoBreakAfterCount = sizeof(kNoBreakAfter) / sizeof(kNoBreakAfter[0]);
