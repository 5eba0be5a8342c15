// The five text tags and the track number that sessions carry and write
// into MP4 files.
#pragma once
#include <cstdint>
#include <string>

#include "mp4file/mp4file.h"

namespace velaplug {

struct TagSet {
    std::string title, artist, album, year, genre;
    uint8_t trackNumber = 0;  // 0 none, else the host's number + 1

    // An empty text keeps the stored one; true when the text was replaced.
    static bool Replace(std::string& tag, const char* text) {
        if (!text || !*text) return false;
        tag = text;
        return true;
    }
    int GetTrackNumber() const { return int(trackNumber) - 1; }
    bool SetTrackNumber(int n) {
        if (n < -1 || n > 254) return false;
        trackNumber = uint8_t(n + 1);
        return true;
    }
    // Writes the texts that are set, then the track number when set.
    void WriteTo(MP4FileHandle file) const {
        if (!title.empty()) MP4SetMetadataName(file, title.c_str());
        if (!artist.empty()) MP4SetMetadataArtist(file, artist.c_str());
        if (!album.empty()) MP4SetMetadataAlbum(file, album.c_str());
        if (!genre.empty()) MP4SetMetadataGenre(file, genre.c_str());
        if (!year.empty()) MP4SetMetadataYear(file, year.c_str());
        if (trackNumber != 0) MP4SetMetadataTrack(file, trackNumber, 0);
    }
};

}  // namespace velaplug
