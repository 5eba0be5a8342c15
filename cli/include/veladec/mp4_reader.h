// veladec's own read-only MP4 parser: one walk of the box tree at open, then
// per-track sample tables, the decoder-specific configuration and the
// item-list tags as name/value texts. All input goes through the callbacks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace veladec {

// The reader uses only read and seek; write and truncate may stay unset.
struct mp4_reader_callbacks {
    // Reads up to `length` bytes; returns the number read.
    uint32_t (*read)(void* user_data, void* buffer, uint32_t length);
    uint32_t (*write)(void* user_data, const void* buffer, uint32_t length);
    // Moves to an absolute position; 0 on success.
    uint32_t (*seek)(void* user_data, uint64_t position);
    uint32_t (*truncate)(void* user_data);
    void* user_data;
};

struct mp4_reader;

// Walks the whole file; a damaged file keeps what was read before the damage.
// Null only when memory runs out.
mp4_reader* mp4_reader_open(const mp4_reader_callbacks* callbacks);
void mp4_reader_close(mp4_reader* reader);

int mp4_reader_track_count(const mp4_reader* reader);
// 0 with a copy of the track's DecoderSpecificInfo (empty when it has none);
// 1 with nothing for a track index out of range.
int mp4_reader_get_decoder_config(const mp4_reader* reader, int track, std::vector<uint8_t>& config);
// The "mdhd" time scale (0 for an unknown track).
uint32_t mp4_reader_time_scale(const mp4_reader* reader, int track);
// Sum of the "stts" sample counts.
uint64_t mp4_reader_sample_count(const mp4_reader* reader, int track);
// The "stts" delta of the sample, -1 beyond the table.
int64_t mp4_reader_sample_duration(const mp4_reader* reader, int track, uint64_t sample);
// The sample's size with its bytes in `sample`, or 0 (and `sample` empty) when
// its size is 0 or it cannot be read whole.
uint32_t mp4_reader_read_sample(mp4_reader* reader, int track, uint64_t sample, std::vector<uint8_t>& bytes);

int mp4_reader_tag_count(const mp4_reader* reader);
// 1 with copies of the tag's texts, 0 for an index out of range.
int mp4_reader_get_tag(const mp4_reader* reader, int index, std::string& name, std::string& value);

// ID3v1 genre name of a "gnre" value 1..148, null otherwise.
const char* mp4_genre_name(unsigned index);

}  // namespace veladec
