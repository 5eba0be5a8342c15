/*
 * Makes AAC input for the MP4 tests by encoding a generated signal with ffmpeg and splitting the
 * ADTS file into frames, and lists a file's outer boxes by stepping over their sizes.
 */
#include "mp4_test_util.h"

#include "test_support/signals.h"

namespace mp4test {

adts_stream make_adts(const test_support::temp_dir& dir, const std::string& name, double seconds, unsigned rate,
                      unsigned channels, const std::string& bitrate) {
    test_support::pcm in;
    in.rate = rate;
    in.channels = channels;
    in.samples = test_support::music_like(rate, channels, seconds);
    std::string path = dir.file(name);
    test_support::ffmpeg_encode(in, path, {"-c:a", "aac", "-b:a", bitrate, "-f", "adts"}, dir);
    return parse_adts(test_support::read_file(path));
}

std::vector<std::string> top_level_types(const std::string& path) {
    auto b = test_support::read_file(path);
    std::vector<std::string> types;
    size_t at = 0;
    while (at + 8 <= b.size()) {
        uint64_t size = uint64_t(b[at]) << 24 | uint64_t(b[at + 1]) << 16 | uint64_t(b[at + 2]) << 8 | b[at + 3];
        types.emplace_back(reinterpret_cast<const char*>(&b[at + 4]), 4);
        if (size == 1) {
            size = 0;
            for (int i = 0; i < 8; ++i) size = size << 8 | b[at + 8 + i];
        }
        // A size below 8 cannot cover the box header. This also ends the walk at size 0, which
        // would otherwise repeat the same box forever; its type is already listed.
        if (size < 8) break;
        at += size_t(size);
    }
    return types;
}

}  // namespace mp4test
