/*
 * Turns genre numbers into names and names back into numbers through one fixed table. Numbers
 * start at 1, so 0 is free to mean "no such genre" when a name is looked up, and a number outside
 * the table gives a null name. Both directions share the table, so its order is part of the stored
 * format: moving an entry changes what existing numbers mean.
 */
#include "boxkit/id3v1_genres.h"

#include <cstddef>

namespace boxkit {
namespace {

// In stored order: index 0 here is entry 1. A few entries deliberately keep
// the spelling that files written by this system's tools carry.
const char* const id3v1_genre_table[id3v1_genre_count] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop",
    "Jazz", "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap",
    "Reggae", "Rock", "Techno", "Industrial", "Alternative", "Ska", "Death Metal", "Pranks",
    "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance",
    "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise",
    "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock",
    "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream",
    "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle",
    "Native American", "Cabaret", "New Wave", "Psychedelic", "Rave", "Showtunes", "Trailer", "Lo-Fi",
    "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock",
    "Folk", "Folk/Rock", "National Folk", "Swing", "Fast-Fusion", "Bebob", "Latin", "Revival",
    "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock",
    "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera",
    "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam",
    "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle",
    "Duet", "Punk Rock", "Drum Solo", "A capella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass",
    "Club House", "Hardcore", "Terror", "Indie", "BritPop", "NegerPunk", "Polsk Punk", "Beat",
    "Christian Gangsta", "Heavy Metal", "Black Metal", "Crossover", "Contemporary C", "Christian Rock", "Merengue", "Salsa",
    "Thrash Metal", "Anime", "JPop", "SynthPop",
};

// Folds only ASCII letters, so the result does not depend on the locale; other bytes must match
// exactly.
bool equal_nocase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
        // The characters are equal here, so a zero means that both strings ended together.
        if (!x) return true;
    }
}

}  // namespace

const char* id3v1_genre_name(unsigned n) {
    // The lower bound is tested first because n - 1 would wrap for 0. For example, 18 reads slot
    // 17, "Rock".
    return n >= 1 && n <= id3v1_genre_count ? id3v1_genre_table[n - 1] : nullptr;
}

unsigned id3v1_genre_index(const char* name) {
    if (!name) return 0;
    // Every slot up to the count must hold a string, since equal_nocase dereferences it.
    for (unsigned i = 0; i < id3v1_genre_count; ++i)
        if (equal_nocase(id3v1_genre_table[i], name)) return i + 1;
    return 0;
}

}  // namespace boxkit
