// The aacdec_ exports: results, texts and sample counts of single access units.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>

#include "../../mpeg_audio/frame_writer.h"
#include "../../mpeg_audio/frames.h"
#include "adts_units.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"
#include "velacodec/aacdec.h"

namespace {

using namespace test_support;

// Owns one decoder for the length of a test, so an ASSERT that returns early still closes it. The
// destructor also runs after a refused open, when d is still null. Don't copy a handle: both
// copies would close the same decoder.
struct decoder_handle {
    audio_decoder* d = nullptr;
    ~decoder_handle() { aacdec_close(d); }
};

// Encodes one second of generated sound with ffmpeg and cuts it into access units. The format
// argument is both ffmpeg's output format and the choice of splitter: "adts" yields bare payloads,
// anything else goes to the MPEG audio splitter, whose frames keep their four-byte header. The
// reservoir test below relies on that header when it indexes bytes 4 and 5.
std::vector<std::vector<uint8_t>> encode_frames(const std::vector<std::string>& options, unsigned rate,
                                                unsigned channels, const char* format) {
    temp_dir dir;
    pcm input;
    input.rate = rate;
    input.channels = channels;
    input.samples = music_like(rate, channels, 1.0);
    std::vector<std::string> o = options;
    o.insert(o.end(), {"-f", format});
    std::string file = dir.file("s.bin");
    ffmpeg_encode(input, file, o, dir);
    auto bytes = read_file(file);
    return std::string(format) == "adts" ? adts_payloads(bytes) : mpa_test::split_frames(bytes);
}

TEST(AacdecOpen, RejectsUnknownObjectTypeWithText) {
    decoder_handle h;
    char text[64];
    // Filled with non-zero bytes so that the check of text[63] means something: the message is far
    // shorter than the buffer, so a zero there shows that the call wrote the last byte too.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(aacdec_open(&h.d, 0x6A, nullptr, 0, text), 2);
    EXPECT_STREQ(text, "unsupported format code");
    EXPECT_EQ(text[63], 0);
    EXPECT_EQ(h.d, nullptr);
}

TEST(AacdecOpen, RejectsTooShortAacConfiguration) {
    decoder_handle h;
    char text[64];
    // Object type, rate index and channel configuration take 5 + 4 + 4 = 13 bits, so a single byte
    // ends inside the rate index.
    const uint8_t config[1] = {0x12};
    EXPECT_EQ(aacdec_open(&h.d, 0x40, config, 1, text), 2);
    EXPECT_STREQ(text, "could not initialize AAC decoder");
    EXPECT_EQ(h.d, nullptr);
}

TEST(AacdecOpen, FrameDependencyByFamily) {
    // In bits 00010 0100 0010 000: object type 2 (LC), rate index 4 (44100 Hz), two channels.
    const uint8_t lc_44100_stereo[2] = {0x12, 0x10};
    struct row {
        int oti;
        int dependency;
    };
    for (row r : {row{0x40, 32}, row{0x67, 32}, row{0x6B, 10}, row{0x69, 10}}) {
        decoder_handle h;
        // Old text in the buffer must be gone after a successful open, which leaves an empty
        // string.
        char text[64] = "stale";
        // The codes below 0x69 are the AAC ones and need the configuration; the MPEG audio codes
        // open with none.
        ASSERT_EQ(aacdec_open(&h.d, r.oti, r.oti < 0x69 ? lc_44100_stereo : nullptr, r.oti < 0x69 ? 2 : 0, text), 0)
            << text;
        EXPECT_STREQ(text, "");
        EXPECT_EQ(aacdec_get_max_frame_dependency(h.d), r.dependency);
        EXPECT_EQ(aacdec_reset_after_seek(h.d, text), 0);
    }
    EXPECT_EQ(aacdec_get_max_frame_dependency(nullptr), -1);
    aacdec_close(nullptr);
}

TEST(AacdecDecode, AacFirstFrameIsEmptyThenFullFrames) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    auto frames = encode_frames({"-c:a", "aac", "-b:a", "128k"}, 44100, 2, "adts");
    ASSERT_GT(frames.size(), 4u);
    decoder_handle h;
    char text[64];
    const uint8_t config[2] = {0x12, 0x10};
    ASSERT_EQ(aacdec_open(&h.d, 0x40, config, 2, text), 0);
    decoded_frame f{};
    // The first unit only primes the overlap of the transform: the call succeeds but hands out no
    // samples. Callers must therefore not take result 0 as proof of output.
    ASSERT_EQ(aacdec_decode_frame(h.d, frames[0].data(), frames[0].size(), &f, text), 0) << text;
    EXPECT_EQ(f.sample_count, 0u);
    for (size_t i = 1; i < 4; ++i) {
        ASSERT_EQ(aacdec_decode_frame(h.d, frames[i].data(), frames[i].size(), &f, text), 0) << text;
        // The count covers all channels together: 1024 samples x 2 channels = 2048 floats.
        EXPECT_EQ(f.sample_count, 2048u);
        EXPECT_EQ(f.channels, 2u);
        EXPECT_EQ(f.sample_rate, 44100u);
        ASSERT_NE(f.samples, nullptr);
    }
    // Garbage gives the decoder library's text and leaves the decoder usable.
    const uint8_t junk[8] = {0xE0, 0xFF, 0x13, 0x77, 0x00, 0xAB, 0xCD, 0xEF};
    // Whether these bytes are refused is left open; only a refusal (2) must come with a text.
    // Either way the same handle has to take the next good frame without a reset.
    int r = aacdec_decode_frame(h.d, junk, sizeof junk, &f, text);
    if (r == 2) {
        EXPECT_STRNE(text, "");
    }
    EXPECT_EQ(aacdec_decode_frame(h.d, frames[4].data(), frames[4].size(), &f, text), 0) << text;
}

TEST(AacdecDecode, MpegFrameCountsAndMissingReservoir) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    struct row {
        std::vector<std::string> options;
        // floats is samples per frame times channels: 1152 x 2 = 2304 at 44.1 and 48 kHz, 576 x 2
        // = 1152 for Layer III at 22.05 kHz, and 576 x 1 for 16 kHz mono.
        unsigned rate, channels, floats;
        const char* format;
    };
    const row rows[] = {
        {{"-c:a", "libmp3lame", "-b:a", "128k"}, 44100, 2, 2304, "mp3"},
        {{"-c:a", "libmp3lame", "-b:a", "64k"}, 22050, 2, 1152, "mp3"},
        {{"-c:a", "libmp3lame", "-b:a", "32k"}, 16000, 1, 576, "mp3"},
        {{"-c:a", "mp2", "-b:a", "192k"}, 48000, 2, 2304, "mp2"},
    };
    for (const row& r : rows) {
        auto frames = encode_frames(r.options, r.rate, r.channels, r.format);
        ASSERT_GT(frames.size(), 8u);
        decoder_handle h;
        char text[64];
        ASSERT_EQ(aacdec_open(&h.d, 0x6B, nullptr, 0, text), 0) << text;
        decoded_frame f{};
        size_t produced = 0;
        for (const auto& fr : frames) {
            int res = aacdec_decode_frame(h.d, fr.data(), fr.size(), &f, text);
            // Result 1 (no frame) is tolerated here and just not counted; the check after the loop
            // allows one such frame per stream at most.
            ASSERT_NE(res, 2) << text;
            if (res == 0) {
                ++produced;
                EXPECT_EQ(f.sample_count, r.floats);
                EXPECT_EQ(f.channels, r.channels);
                EXPECT_EQ(f.sample_rate, r.rate);
            }
        }
        EXPECT_GE(produced + 1, frames.size());
    }
    // Starting in the middle of a Layer III stream: the first frames refer to
    // reservoir data never seen and give "no frame", with the silence of the
    // frame's shape that stands in for it.
    auto frames = encode_frames({"-c:a", "libmp3lame", "-b:a", "128k"}, 44100, 2, "mp3");
    decoder_handle h;
    char text[64];
    ASSERT_EQ(aacdec_open(&h.d, 0x6B, nullptr, 0, text), 0);
    decoded_frame f{};
    // Finds a frame that needs earlier data. The nine bits behind the four-byte header say how
    // many bytes back its main data begins: bytes 0x10 0x80 give 0x10 << 1 | 1 = 33. Zero means
    // the frame stands alone and would decode at once, so it is passed over.
    size_t first = 6;
    while (first < frames.size() && ((frames[first][4] << 1) | (frames[first][5] >> 7)) == 0) ++first;
    ASSERT_LT(first, frames.size());
    // Result 1 is no error: the text stays empty, and the frame is still filled in, so a caller
    // can play the silence and keep its timing.
    EXPECT_EQ(aacdec_decode_frame(h.d, frames[first].data(), frames[first].size(), &f, text), 1);
    EXPECT_STREQ(text, "");
    ASSERT_EQ(f.sample_count, 2304u);
    EXPECT_EQ(f.channels, 2u);
    EXPECT_EQ(f.sample_rate, 44100u);
    EXPECT_TRUE(std::all_of(f.samples, f.samples + f.sample_count, [](float v) { return v == 0.0f; }));
    // Empty input and bytes without a frame header are both errors (2) with the same text, unlike
    // the missing reservoir above.
    EXPECT_EQ(aacdec_decode_frame(h.d, nullptr, 0, &f, text), 2);
    EXPECT_STREQ(text, "mp4 decode error");
    const uint8_t junk[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(aacdec_decode_frame(h.d, junk, sizeof junk, &f, text), 2);
    EXPECT_STREQ(text, "mp4 decode error");
}

TEST(AacdecDecode, LayerOneStereoFrameGives768Floats) {
    mpa_test::layer1_frame f;
    for (unsigned sb = 0; sb < 8; ++sb) f.allocation[0][sb] = f.allocation[1][sb] = 4;
    std::vector<uint8_t> frame = mpa_test::write_layer1(f);
    decoder_handle h;
    char text[64];
    ASSERT_EQ(aacdec_open(&h.d, 0x6B, nullptr, 0, text), 0);
    decoded_frame out{};
    ASSERT_EQ(aacdec_decode_frame(h.d, frame.data(), frame.size(), &out, text), 0) << text;
    EXPECT_EQ(out.sample_count, 768u);
    EXPECT_EQ(out.channels, 2u);
    EXPECT_EQ(out.sample_rate, 44100u);
}

}  // namespace

namespace {

TEST(VelacodecLibrary, ExportsTheFrameAndMp4DecodingFamilies) {
    VELA_REQUIRE_PROGRAM("nm");
    // Lists only the dynamic symbols that the library itself defines, so imports can't satisfy the
    // checks. Each name is matched with " T " before it and a line end behind it, which keeps a
    // longer name from passing for a shorter one.
    test_support::run_result r = test_support::run({"nm", "-D", "--defined-only", VELA_LIB_DIR "/libvelacodec.so"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"aacdec_open", "aacdec_close", "aacdec_decode_frame", "aacdec_get_max_frame_dependency",
                             "aacdec_reset_after_seek", "mp4dec_open_a", "mp4dec_open_w", "mp4dec_query_chapter_count",
                             "mp4dec_query_chapter_length", "mp4dec_initialize_decoding", "mp4dec_seek",
                             "mp4dec_decode_frame", "mp4dec_close"})
        EXPECT_NE(r.out.find(std::string(" T ") + name + "\n"), std::string::npos) << name;
    // Nothing of the decoders behind them leaks out.
    EXPECT_EQ(r.out.find("mpeg_audio_"), std::string::npos);
    // Searched without a symbol letter, so exported data or weak symbols with this prefix fail the
    // test as well as functions.
    EXPECT_EQ(r.out.find("aacdlib_"), std::string::npos);
}

}  // namespace
