// Raw access units of an ADTS stream, for the frame decoder's tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<std::vector<uint8_t>> adts_payloads(const std::vector<uint8_t>& s) {
    std::vector<std::vector<uint8_t>> out;
    size_t i = 0;
    while (i + 7 <= s.size() && s[i] == 0xFF && (s[i + 1] & 0xF0) == 0xF0) {
        size_t header = (s[i + 1] & 1) ? 7 : 9;
        size_t length = ((s[i + 3] & 3u) << 11) | (s[i + 4] << 3) | (s[i + 5] >> 5);
        if (length < header || i + length > s.size()) break;
        out.emplace_back(s.begin() + i + header, s.begin() + i + length);
        i += length;
    }
    return out;
}
