// Files written by the library's own MP4 file encoder decode back through
// mp4dec_ without the encoder delay, chapter by chapter.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "test_support/process.h"
#include "test_support/signals.h"
#include "velacodec.h"

namespace {

using namespace test_support;

struct session {
    mp4_decoder* d = nullptr;
    ~session() { mp4dec_close(d); }
};

// 3 s of 44.1 kHz stereo AAC LC with a chapter mark after 1.5 s.
std::string encode_with_chapters(const temp_dir& dir) {
    const std::string path = dir.file("own.mp4");
    aacenc_setup_ex setup{};
    setup.size = sizeof setup;
    setup.version = 1;
    aacenc_setup_get_defaults(&setup.setup);
    aacenc_setup_set_bitrate(&setup.setup, 128000);
    setup.aot = AACENC_AOT_LC;
    CMP4Encoder* enc = nullptr;
    char text[64];
    EXPECT_EQ(mp4enc_open_ex_a(&setup, path.c_str(), &enc, text), 0) << text;
    if (!enc) return {};
    const std::vector<float> pcm = music_like(44100, 2, 3.0);
    const size_t half = 66150 * 2;
    EXPECT_EQ(mp4enc_add_samples(enc, pcm.data(), static_cast<uint32_t>(half), text), 0) << text;
    EXPECT_EQ(mp4enc_insert_chaptermark(enc, text), 0) << text;
    EXPECT_EQ(mp4enc_add_samples(enc, pcm.data() + half, static_cast<uint32_t>(pcm.size() - half), text), 0) << text;
    EXPECT_EQ(mp4enc_on_eof(enc, text), 0) << text;
    mp4enc_close(enc);
    return path;
}

TEST(Mp4OwnFiles, EncoderDelayIsCutAndChaptersAreRanges) {
    temp_dir dir;
    const std::string path = encode_with_chapters(dir);
    ASSERT_FALSE(path.empty());
    session s;
    char text[64];
    ASSERT_EQ(mp4dec_open_a(&s.d, path.c_str(), text), 0) << text;
    uint32_t chapters = 0;
    ASSERT_EQ(mp4dec_query_chapter_count(s.d, &chapters, text), 0);
    ASSERT_EQ(chapters, 2u);
    double first = 0, second = 0;
    ASSERT_EQ(mp4dec_query_chapter_length(s.d, 0, &first, text), 0);
    ASSERT_EQ(mp4dec_query_chapter_length(s.d, 1, &second, text), 0);
    EXPECT_NEAR(first, 1.5, 1e-3);
    EXPECT_NEAR(second, 1.5, 1e-3);

    // The first chapter starts 1610 samples into the track: unit 0 is decoded
    // and dropped, the first 586 samples of unit 1 are cut.
    ASSERT_EQ(mp4dec_initialize_decoding(s.d, 0, text), 0) << text;
    decoded_frame f{};
    ASSERT_EQ(mp4dec_decode_frame(s.d, &f, text), 0) << text;
    EXPECT_EQ(f.sample_count, (1024u - 586u) * 2u);
    size_t total = f.sample_count;
    while (mp4dec_decode_frame(s.d, &f, text) == 0) total += f.sample_count;
    EXPECT_EQ(total / 2, static_cast<size_t>(std::floor(44100 * first + 0.5)));

    ASSERT_EQ(mp4dec_initialize_decoding(s.d, 1, text), 0) << text;
    total = 0;
    while (mp4dec_decode_frame(s.d, &f, text) == 0) total += f.sample_count;
    EXPECT_STREQ(text, "");
    EXPECT_EQ(total / 2, static_cast<size_t>(std::floor(44100 * second + 0.5)));
}

}  // namespace
