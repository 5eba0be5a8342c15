// A 128-byte ID3v1 tag as tagging tools append it to any file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// "TAG", then title, artist and album of 30 bytes each, year, a comment,
// track 3 and genre 12.
inline std::vector<uint8_t> id3v1_tag(const std::string& title, const std::string& artist) {
    std::vector<uint8_t> t = {'T', 'A', 'G'};
    auto field = [&](const std::string& text, size_t size) {
        std::vector<uint8_t> f(text.begin(), text.end());
        f.resize(size, 0);
        t.insert(t.end(), f.begin(), f.end());
    };
    field(title, 30);
    field(artist, 30);
    field("An Album", 30);
    field("1999", 4);
    field("made here", 28);
    t.insert(t.end(), {0, 3, 12});
    return t;
}

}  // namespace test_support
