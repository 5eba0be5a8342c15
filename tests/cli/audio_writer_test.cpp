// The WAV and raw PCM writer: headers byte for byte, sample formats, 5.1 reorder.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "test_support/process.h"
#include "test_support/wav.h"
#include "veladec/audio_writer.h"

using namespace veladec;

namespace {

// Lays out each {value, byte count} pair low byte first, so {44100, 4} becomes 44 AC 00 00. A
// count above 4 would shift a 32-bit value by its full width, which is undefined.
std::vector<uint8_t> le(std::initializer_list<std::pair<uint32_t, int>> fields) {
    std::vector<uint8_t> b;
    for (auto [v, n] : fields)
        for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return b;
}
// Takes exactly four characters and no terminator. The text must be at least that long, hence the
// trailing space in "fmt ".
std::vector<uint8_t> tag(const char* t) { return std::vector<uint8_t>(t, t + 4); }
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds the expected 44-byte header. The RIFF size leaves out its own first 8 bytes: 4 for
// "WAVE", 24 for the fmt chunk and 8 for the data chunk's header give data + 36. For stereo at 16
// bits, align is 2 * 2 = 4 bytes.
std::vector<uint8_t> canonical(uint32_t data, uint16_t format_tag, uint16_t ch, uint32_t rate, uint16_t bits) {
    uint32_t align = ch * ((bits + 7) / 8);
    return cat({tag("RIFF"), le({{data + 36, 4}}), tag("WAVE"), tag("fmt "),
                le({{16, 4}, {format_tag, 2}, {ch, 2}, {rate, 4}, {rate * align, 4}, {align, 2}, {bits, 2}}),
                tag("data"), le({{data, 4}})});
}

// Builds the expected 68-byte header for WAVE_FORMAT_EXTENSIBLE (0xFFFE). The fmt chunk is 40
// bytes instead of 16, so the RIFF size is data + 60. The 22 counts the extension's bytes: 2 for
// valid bits, 4 for the channel mask and 16 for the subformat GUID, whose first byte `sub` is 1
// for PCM and 3 for float.
std::vector<uint8_t> extensible(uint32_t data, uint16_t ch, uint32_t rate, uint16_t bits, uint32_t mask, uint8_t sub) {
    uint32_t align = ch * ((bits + 7) / 8);
    return cat({tag("RIFF"), le({{data + 60, 4}}), tag("WAVE"), tag("fmt "),
                le({{40, 4}, {0xFFFE, 2}, {ch, 2}, {rate, 4}, {rate * align, 4}, {align, 2}, {bits, 2}, {22, 2},
                    {bits, 2}, {mask, 4}}),
                {sub, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}, tag("data"), le({{data, 4}})});
}

// Writes each sample format twice: as WAV with the first frame skipped, and as raw PCM with all
// four values. Both are compared with the same expected bytes.
TEST(AudioWriter, CanonicalHeadersAndSampleFormats) {
    test_support::temp_dir dir;
    const int16_t s16[4] = {1, -2, 0x7FFF, -0x8000};
    const int32_t s32[4] = {0x123456, -1, 0x7FFFFFFF, 0};
    const float f32[4] = {0.5f, -0.0f, -1.0f, 0.0f};
    struct format_case {
        int format;
        const void* samples;
        uint16_t tag, bits;
        std::vector<uint8_t> data;
    };
    // Format 2 stores the low three bytes of each 32-bit value: 0x123456 becomes 56 34 12, and
    // 0x7FFFFFFF becomes FF FF FF without being scaled or clamped. In the float case -0.0f is
    // expected as four zero bytes, so its sign bit must not reach the file.
    std::vector<format_case> cases = {
        {1, s16, 1, 16, {0x01, 0x00, 0xFE, 0xFF, 0xFF, 0x7F, 0x00, 0x80}},
        {2, s32, 1, 24, {0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}},
        {3, s32, 1, 32, {0x56, 0x34, 0x12, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}},
        {4, f32, 3, 32, {0, 0, 0, 0x3F, 0, 0, 0, 0, 0, 0, 0x80, 0xBF, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        std::string path = dir.file("f" + std::to_string(c.format) + ".wav");
        audio_writer* w = audio_writer_open(path.c_str(), 44100, 2, c.format, audio_file_wav, 0);
        ASSERT_NE(w, nullptr);
        // The skip offset steps over the first frame.
        EXPECT_EQ(audio_writer_write(w, c.samples, 2, 2), 2u);
        ASSERT_TRUE(audio_writer_close(w));
        // Count and skip are in values, not frames: skipping 2 of the 4 stereo values leaves the
        // second frame, which is the second half of the expected bytes.
        std::vector<uint8_t> half(c.data.begin() + long(c.data.size() / 2), c.data.end());
        EXPECT_EQ(test_support::read_file(path), cat({canonical(uint32_t(half.size()), c.tag, 2, 44100, c.bits), half}))
            << "format " << c.format;

        std::string raw = dir.file("f" + std::to_string(c.format) + ".raw");
        w = audio_writer_open(raw.c_str(), 44100, 2, c.format, audio_file_raw, 0);
        audio_writer_write(w, c.samples, 4, 0);
        ASSERT_TRUE(audio_writer_close(w));
        EXPECT_EQ(test_support::read_file(raw), c.data);
    }
    // Stereo 16-bit 44.1 kHz: the canonical numbers.
    auto h = test_support::read_file(dir.file("f1.wav"));
    // The byte rate at offset 28 is 44100 * 4 = 176400, which fits in the three bytes read here.
    // Offset 32 holds the block alignment.
    EXPECT_EQ(h[28] | h[29] << 8 | h[30] << 16, 176400);
    EXPECT_EQ(h[32], 4);
}

// A mask of 0x3F on a six-channel writer selects both the extensible header and the reorder to L,
// R, C, LFE, Ls, Rs. Each block below checks this for another sample format or a different way of
// passing the frames.
TEST(AudioWriter, FiveOneWithLfeIsExtensibleAndReordered) {
    test_support::temp_dir dir;
    // One frame in AAC order C, L, R, Ls, Rs, LFE holding 0..5.
    const int32_t frame[12] = {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15};
    std::string path = dir.file("six.wav");
    audio_writer* w = audio_writer_open(path.c_str(), 48000, 6, 2, audio_file_wav, 0x3F);
    audio_writer_write(w, frame, 12, 0);
    ASSERT_TRUE(audio_writer_close(w));
    std::vector<uint8_t> data;
    // Output slot k takes input channel {1, 2, 0, 5, 3, 4}[k], and the second frame follows the
    // same pattern from 10 up. Twelve values of three bytes make the 36 data bytes given to the
    // header.
    for (int v : {1, 2, 0, 5, 3, 4, 11, 12, 10, 15, 13, 14}) data.insert(data.end(), {uint8_t(v), 0, 0});
    EXPECT_EQ(test_support::read_file(path), cat({extensible(36, 6, 48000, 24, 0x3F, 1), data}));

    const float ff[6] = {0, 0.25f, 0.5f, 0, 0, 0};
    path = dir.file("six_float.wav");
    w = audio_writer_open(path.c_str(), 48000, 6, 4, audio_file_wav, 0x3F);
    audio_writer_write(w, ff, 6, 0);
    ASSERT_TRUE(audio_writer_close(w));
    auto got = test_support::read_file(path);
    ASSERT_EQ(got.size(), 68u + 24u);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 68), extensible(24, 6, 48000, 32, 0x3F, 3));
    // Left and right come first after the reorder: 0.25f is 0x3E800000 and 0.5f is 0x3F000000,
    // both stored low byte first.
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 68, got.begin() + 76), (std::vector<uint8_t>{0, 0, 0x80, 0x3E, 0, 0, 0, 0x3F}));

    // 16 and 32 bits, past a skipped frame, with a trailing part-frame left as it came.
    const int16_t s16[15] = {-1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 4, 5, 10, 11, 12};
    // The skipped frame is all -1, so a skip that is ignored shows up as FF bytes. The last value
    // has four different bytes and would expose a wrong byte order or a lost high byte.
    const int32_t s32[15] = {-1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 4, 5, 10, 11, 0x12345678};
    struct wide_case {
        int format, bytes;
        const void* samples;
        std::vector<int64_t> order;
    } wide[] = {{1, 2, s16, {1, 2, 0, 5, 3, 4, 10, 11, 12}}, {3, 4, s32, {1, 2, 0, 5, 3, 4, 10, 11, 0x12345678}}};
    for (const wide_case& c : wide) {
        path = dir.file("six_" + std::to_string(c.format) + ".raw");
        w = audio_writer_open(path.c_str(), 48000, 6, c.format, audio_file_raw, 0x3F);
        // Nine values after a skip of six make one whole frame, which is reordered, and three
        // values (10, 11 and the last) that cannot fill a frame and keep their places.
        EXPECT_EQ(audio_writer_write(w, c.samples, 9, 6), 9u);
        ASSERT_TRUE(audio_writer_close(w));
        std::vector<uint8_t> want;
        for (int64_t v : c.order)
            for (int b = 0; b < c.bytes; ++b) want.push_back(uint8_t(uint64_t(v) >> (8 * b)));
        EXPECT_EQ(test_support::read_file(path), want) << "format " << c.format;
    }

    // Frames the decoder already put in WAV order go out as they came, past a skip.
    for (const wide_case& c : wide) {
        path = dir.file("six_ordered_" + std::to_string(c.format) + ".raw");
        w = audio_writer_open(path.c_str(), 48000, 6, c.format, audio_file_raw, 0x3F);
        // The last argument says the frame is already in WAV order, which must switch off the
        // reorder even though the mask is still 0x3F.
        EXPECT_EQ(audio_writer_write(w, c.samples, 9, 6, true), 9u);
        ASSERT_TRUE(audio_writer_close(w));
        std::vector<uint8_t> want;
        // Only the final value differs between the two cases (12 or 0x12345678), so it is taken
        // from the case and the rest is shared.
        for (int64_t v : std::initializer_list<int64_t>{0, 1, 2, 3, 4, 5, 10, 11, c.order.back()})
            for (int b = 0; b < c.bytes; ++b) want.push_back(uint8_t(uint64_t(v) >> (8 * b)));
        EXPECT_EQ(test_support::read_file(path), want) << "format " << c.format;
    }

    // Six channels without an LFE mask stay in decoder order behind a canonical header.
    path = dir.file("six_plain.raw");
    w = audio_writer_open(path.c_str(), 48000, 6, 3, audio_file_raw, 0);
    audio_writer_write(w, frame, 6, 0);
    ASSERT_TRUE(audio_writer_close(w));
    got = test_support::read_file(path);
    ASSERT_EQ(got.size(), 24u);
    // Each value takes four bytes, so its low byte is at 4 * i and must still equal its input
    // position.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[size_t(4 * i)], i);
}

// Many frames at once (the reorder takes several at a time), from every
// starting frame of a group and with a part-frame at the end.
TEST(AudioWriter, LongFiveOneRunsReorderEveryFrame) {
    test_support::temp_dir dir;
    // 67 whole frames and a tail of 4 values, 406 in all.
    std::vector<int16_t> in(6 * 67 + 4);
    // Multiplying by a large odd constant scatters the values, so a sample that lands in the wrong
    // place is very likely to differ from the expected one.
    for (size_t i = 0; i < in.size(); ++i) in[i] = int16_t(i * 2654435761u >> 16);
    for (uint32_t skip_frames : {0u, 1u, 2u, 3u}) {
        const uint32_t count = uint32_t(in.size()) - 6 * skip_frames;
        // The same path is reused while the output shrinks from 406 values to 388, so opening must
        // discard the old content or its end would remain behind the new data.
        std::string path = dir.file("long.raw");
        audio_writer* w = audio_writer_open(path.c_str(), 48000, 6, 1, audio_file_raw, 0x3F);
        ASSERT_EQ(audio_writer_write(w, in.data(), count, 6 * skip_frames), count);
        ASSERT_TRUE(audio_writer_close(w));
        std::vector<uint8_t> want;
        const int16_t* v = in.data() + 6 * skip_frames;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t frame = i / 6, c = i % 6;
            // Only whole frames go through the channel map. With no skip, count / 6 is 67, so
            // values 402 to 405 belong to frame 67 and are expected unchanged.
            const int16_t x = frame < count / 6 ? v[6 * frame + std::array<int, 6>{1, 2, 0, 5, 3, 4}[c]] : v[i];
            want.push_back(uint8_t(x));
            want.push_back(uint8_t(uint16_t(x) >> 8));
        }
        EXPECT_EQ(test_support::read_file(path), want) << skip_frames;
    }
}

// Writes gather in the writer's own buffer: pieces of odd sizes across its
// edge, one larger than it, the header rewritten behind them all.
TEST(AudioWriter, ManyWritesAcrossTheBufferKeepTheirOrder) {
    test_support::temp_dir dir;
    std::vector<int16_t> in(6 * 40000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = int16_t(i * 2654435761u >> 13);
    // The second piece leaves 2 values over after its 1024 whole frames. They go out as they came
    // and the next piece starts a new frame, so the reorder counts frames from the start of each
    // call.
    const uint32_t pieces[] = {6 * 1024, 6 * 1024 + 2, 6 * 7000, 6 * 9000, 6 * 1024, 6 * 50, 6 * 6000};
    for (uint32_t mask : {0u, 0x3Fu}) {
        std::string path = dir.file("pieces.wav");
        audio_writer* w = audio_writer_open(path.c_str(), 48000, 6, 1, audio_file_wav, mask);
        ASSERT_NE(w, nullptr);
        std::vector<uint8_t> want;
        size_t at = 0;
        for (uint32_t n : pieces) {
            ASSERT_EQ(audio_writer_write(w, in.data() + at, n, 0), n);
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t frame = i / 6, c = i % 6;
                // Without a mask nothing is reordered, and with one a piece's incomplete last
                // frame still is not.
                const bool whole = mask && frame < n / 6;
                const int16_t x = in[at + (whole ? 6 * frame + std::array<int, 6>{1, 2, 0, 5, 3, 4}[c] : i)];
                want.push_back(uint8_t(x));
                want.push_back(uint8_t(uint16_t(x) >> 8));
            }
            at += n;
        }
        ASSERT_TRUE(audio_writer_close(w));
        // The mask also decides the header, 68 bytes with it and 44 without. Either one must state
        // the total of all pieces, which is known only once the last is written.
        const auto head = mask ? extensible(uint32_t(want.size()), 6, 48000, 16, mask, 1)
                               : canonical(uint32_t(want.size()), 1, 6, 48000, 16);
        EXPECT_EQ(test_support::read_file(path), cat({head, want})) << mask;
    }
}

TEST(AudioWriter, RefusalsAndEmptyOutput) {
    test_support::temp_dir dir;
    // Formats 1 to 4 are the ones used in these tests; the values on either side, 5 and 0, must
    // give a null writer.
    EXPECT_EQ(audio_writer_open(dir.file("x.wav").c_str(), 44100, 2, 5, audio_file_wav, 0), nullptr);
    EXPECT_EQ(audio_writer_open(dir.file("x.wav").c_str(), 44100, 2, 0, audio_file_wav, 0), nullptr);
    EXPECT_EQ(audio_writer_open(dir.file("no/such/dir.wav").c_str(), 44100, 2, 1, audio_file_wav, 0), nullptr);
    EXPECT_EQ(audio_writer_open("-", 44100, 2, 1, audio_file_wav, 0), nullptr);

    std::string path = dir.file("empty.wav");
    // Closing without a single write must still leave a complete header with a data size of 0 and
    // a RIFF size of 36.
    ASSERT_TRUE(audio_writer_close(audio_writer_open(path.c_str(), 22050, 1, 1, audio_file_wav, 0)));
    EXPECT_EQ(test_support::read_file(path), canonical(0, 1, 1, 22050, 16));
    path = dir.file("empty6.wav");
    ASSERT_TRUE(audio_writer_close(audio_writer_open(path.c_str(), 48000, 6, 1, audio_file_wav, 0x3F)));
    EXPECT_EQ(test_support::read_file(path), extensible(0, 6, 48000, 16, 0x3F, 1));
}

// Sizes of 4 GiB and more are pinned at 0xFFFFFF00 (the counters themselves stay exact).
TEST(AudioWriter, SizesClampBelowFourGibibytes) {
    test_support::temp_dir dir;
    // Each byte is widened to uint32_t before the shift, since a byte of 0x80 or more shifted by
    // 24 as an int would reach the sign bit.
    auto u32 = [](const std::vector<uint8_t>& b, size_t at) {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
    };
    // The first case gives 0xFFFFFEDA data bytes and a RIFF size 36 higher, 0xFFFFFEFE, just under
    // the limit. One more value brings the RIFF size to exactly 0xFFFFFF00. The 4 GiB and 8 GiB
    // cases would both wrap to 0 in 32 bits, so they show that clamping happens before narrowing.
    struct size_case {
        uint64_t values;  // 16-bit values written
        uint32_t mask;
        uint32_t riff, data;
    };
    const size_case cases[] = {
        {(0xFFFFFF00ull - 38) / 2, 0, 0xFFFFFEFEu, 0xFFFFFEDAu},
        {(0xFFFFFF00ull - 36) / 2, 0, 0xFFFFFF00u, 0xFFFFFEDCu},
        {0x80000000ull, 0, 0xFFFFFF00u, 0xFFFFFF00u},
        {(0xFFFFFF00ull - 60) / 2, 0x3F, 0xFFFFFF00u, 0xFFFFFEC4u},
        {0x100000000ull, 0x3F, 0xFFFFFF00u, 0xFFFFFF00u},
    };
    for (const auto& c : cases) {
        std::string path = dir.file("big.wav");
        audio_writer* w = audio_writer_open(path.c_str(), 48000, c.mask ? 6 : 2, 1, audio_file_wav, c.mask);
        ASSERT_NE(w, nullptr);
        // Setting the counter directly makes close write the header of a huge file without
        // gigabytes of output. It counts single values, so at 16 bits the data size is twice this
        // number.
        w->samples_written = c.values;
        ASSERT_TRUE(audio_writer_close(w));
        auto h = test_support::read_file(path);
        // The data size is the last field of the header: 44 - 4 = 40 in the canonical form and 68
        // - 4 = 64 in the extensible one.
        size_t data_at = c.mask ? 64 : 40;
        EXPECT_EQ(u32(h, 4), c.riff) << c.values;
        EXPECT_EQ(u32(h, data_at), c.data) << c.values;
    }
}

TEST(AudioWriter, FullDeviceIsReported) {
    // On Linux this device opens normally but fails writes with "no space left", so the open below
    // is expected to succeed. Systems without it skip the test.
    std::FILE* probe = std::fopen("/dev/full", "wb");
    if (!probe) GTEST_SKIP() << "no /dev/full";
    std::fclose(probe);
    audio_writer* w = audio_writer_open("/dev/full", 44100, 2, 1, audio_file_raw, 0);
    ASSERT_NE(w, nullptr);
    std::vector<int16_t> frame(2048 * 64, 1);
    audio_writer_write(w, frame.data(), uint32_t(frame.size()), 0);
    // The result of the write is not checked, because buffered data may fail only when it is
    // flushed. Close is where the caller must learn of the loss.
    EXPECT_FALSE(audio_writer_close(w));
}

}  // namespace

// Frames put in the writer's own buffer (audio_writer_room) and taken there
// make the file that audio_writer_write makes of the same frames, past many
// flushes, with part-frames and with frames that must still be reordered (a 5.1 writer whose
// frame is not in WAV order) between others that are; a writer that converts
// its samples offers no room.
TEST(AudioWriter, FramesPutInItsBufferWriteTheSameFile) {
    // Two writers get the same frames with the same counts, skips and order flags, one through
    // room and commit and the other through write, and their files must be identical.
    test_support::temp_dir dir;
    struct room_case {
        int channels;
        uint32_t mask;
    } cases[] = {{2, 0}, {6, 0x3F}, {8, 0}};
    for (const room_case& c : cases) {
        const std::string direct = dir.file("direct.wav"), copied = dir.file("copied.wav");
        audio_writer* a = audio_writer_open(direct.c_str(), 48000, c.channels, 1, audio_file_wav, c.mask);
        audio_writer* b = audio_writer_open(copied.c_str(), 48000, c.channels, 1, audio_file_wav, c.mask);
        ASSERT_TRUE(a && b);
        std::vector<int16_t> frame;
        for (int f = 0; f < 200; ++f) {
            // Frame lengths, order flags and skips repeat every 7, 5 and 11 rounds, so over 200
            // rounds they meet in many combinations. Frame 17, for example, is both long and not
            // in WAV order.
            const uint32_t count = uint32_t(c.channels) * (f % 7 == 3 ? 2048 : 1024);
            const bool wav_ordered = f % 5 != 2;
            frame.resize(count);
            // The value depends on the frame number as well as the position, so a stale or
            // repeated frame in the buffer would not go unnoticed.
            for (uint32_t i = 0; i < count; ++i) frame[i] = int16_t(i * 7919u + uint32_t(f) * 104729u);
            // The size is in bytes and stays the same each round, well above the largest frame
            // here: 8 * 2048 values of 2 bytes are 32768 of the 262144 requested. The pointer is
            // fetched anew before each commit.
            uint8_t* room = audio_writer_room(a, 2048 * 64 * 2);
            ASSERT_NE(room, nullptr);
            std::memcpy(room, frame.data(), count * 2);
            // Some frames lose their start (the leading samples of a gapless stream).
            const uint32_t skip = f % 11 == 4 ? uint32_t(c.channels) * 100 : 0;
            // The whole frame is in the buffer, and the commit names the part to keep. In frame 4
            // of the stereo case, 200 of 2048 values are skipped and 1848 are committed.
            EXPECT_EQ(audio_writer_commit(a, count - skip, skip, wav_ordered), count - skip);
            EXPECT_EQ(audio_writer_write(b, frame.data(), count - skip, skip, wav_ordered), count - skip);
        }
        ASSERT_TRUE(audio_writer_close(a));
        ASSERT_TRUE(audio_writer_close(b));
        const auto got = test_support::read_file(direct);
        // Two empty files would also be equal, so this makes sure that the audio really arrived.
        // The longer frames add more than the skips take away, which keeps the size above 200
        // frames of 1024.
        EXPECT_GT(got.size(), size_t(200) * 1024 * 2 * c.channels);
        EXPECT_EQ(got, test_support::read_file(copied)) << c.channels << " channels";
    }
    for (int format : {2, 3, 4}) {
        audio_writer* w = audio_writer_open(dir.file("other.raw").c_str(), 48000, 2, format, audio_file_raw, 0);
        ASSERT_NE(w, nullptr);
        // A null result tells the caller to use audio_writer_write for these formats. The writer
        // stays usable and must still close without error.
        EXPECT_EQ(audio_writer_room(w, 4096), nullptr) << format;
        ASSERT_TRUE(audio_writer_close(w));
    }
}
