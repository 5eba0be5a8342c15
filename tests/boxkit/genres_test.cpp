// The ID3v1 genre table entries whose spelling files depend on.
#include <gtest/gtest.h>

#include <string>

#include "boxkit/id3v1_genres.h"

// Each row is looked up both ways, number to name and name to number. Numbers are one above the
// ID3v1 genre byte, so "Blues", byte 0, is entry 1.
TEST(Id3v1Genres, NamedEntries) {
    struct row { unsigned n; const char* name; };
    const row rows[] = {{1, "Blues"},          {2, "Classic Rock"},       {82, "Folk/Rock"},
                        {85, "Fast-Fusion"},   {129, "Club House"},       {135, "Polsk Punk"},
                        {137, "Christian Gangsta"}, {141, "Contemporary C"}, {147, "JPop"},
                        {148, "SynthPop"}};
    for (const row& r : rows) {
        EXPECT_STREQ(boxkit::id3v1_genre_name(r.n), r.name) << r.n;
        EXPECT_EQ(boxkit::id3v1_genre_index(r.name), r.n);
    }
    // Entry 134 capitalises the second part of its published name.
    EXPECT_EQ(std::string(boxkit::id3v1_genre_name(134)).substr(5), "Punk");
    // That shift frees 0 to mean "no genre", which the index lookup returns for unknown names.
    // Entry 148 is the last one.
    EXPECT_EQ(boxkit::id3v1_genre_name(0), nullptr);
    EXPECT_EQ(boxkit::id3v1_genre_name(149), nullptr);
    EXPECT_EQ(boxkit::id3v1_genre_index("bLuEs"), 1u);
    EXPECT_EQ(boxkit::id3v1_genre_index("Not a genre"), 0u);
}
