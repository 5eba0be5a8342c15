// Random frames of every kind, wrapped in ADTS, must decode without a single
// complaint from an independent decoder.
#include <gtest/gtest.h>

#include <random>

#include "adts_stream.h"
#include "random_frame.h"
#include "test_support/process.h"
#include "test_support/wav.h"

namespace {

// Packs generated frames into one ADTS stream and decodes it twice, with ffmpeg and with the
// aacdlib decoder. The first test does so for 1500 random frames in mono and then in stereo; the
// second forces a large scalefactor jump into 50 mono frames. Each frame is written into a reused
// block and appended to the stream before the next one overwrites it. Fixed seeds keep the random
// sequence the same from run to run.
std::vector<uint8_t> random_stream(int channels, int frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> stream, block(8192);
    for (int i = 0; i < frames; ++i) {
        random_frame f;
        // keep every frame within the 6144 bits per channel of a decoder's buffer
        for (;;) {
            make_random_frame(f, rng, channels);
            const int total = f.bits.side_bits + f.bits.dynamic_bits_copy + f.bits.ancillary_bits_copy +
                              f.bits.fill_element_bits + f.bits.alignment_bits;
            // An oversized draw is thrown away and f is drawn again from the same generator. The
            // limit is 6144 bits for mono and 12288 for stereo, well inside the 65536 bits of
            // block.
            if (total <= 6144 * channels) break;
        }
        const int bits = write_random_frame(f, block.data(), static_cast<int>(block.size()));
        EXPECT_GT(bits, 0);
        append_adts(stream, block.data(), bits / 8, channels);
    }
    return stream;
}

}  // namespace

TEST(WriterFuzz, RandomFramesDecodeCleanly) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    test_support::temp_dir dir;
    for (int channels = 1; channels <= 2; ++channels) {
        const std::string path = dir.file("random" + std::to_string(channels) + ".aac");
        const auto stream = random_stream(channels, 1500, 77u + channels);
        test_support::write_file(path, stream);
        // With explode, a detected bitstream error ends the decode, and at level error stderr
        // stays empty unless something went wrong, so both status and text are checked.
        const auto r = test_support::run(
            {"ffmpeg", "-nostdin", "-v", "error", "-err_detect", "explode", "-i", path, "-f", "null", "-"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << "channels " << channels;
        // every frame was decoded, not skipped
        const auto decoded = test_support::ffmpeg_decode_f32(path);
        EXPECT_EQ(decoded.channels, static_cast<unsigned>(channels));
        EXPECT_GE(decoded.frames(), 1499u * 1024u);
        // and our own decoder reads every frame without an error
        const our_decode ours = decode_with_aacdlib(stream);
        EXPECT_EQ(ours.errors, 0) << "first error " << ours.first_error << ": "
                                  << (aacdlib_get_error_message(static_cast<uint8_t>(ours.first_error)) ?: "");
        EXPECT_EQ(ours.frames, 1500);
    }
}

TEST(WriterFuzz, OutOfRangeScalefactorJumpKeepsTheFrameWhole) {
    // 80 steps between two coded bands: more than one codeword carries
    std::mt19937 rng(5);
    std::vector<uint8_t> stream, block(8192);
    int limited = 0;
    for (int i = 0; i < 50; ++i) {
        random_frame f;
        make_random_frame(f, rng, 1, 0, false);
        auto& rc = f.ch[0];
        auto& q = f.qc[0];
        int coded = 0;
        for (int b = 0; b < q.section_data.max_sfb; ++b) {
            if (rc.max_values[b] == 0) continue;
            // Only the second coded band moves, so the difference goes up by 80 and back down:
            // 100, 100, 100 becomes 100, 180, 100. One AAC scalefactor codeword spans at most 60
            // steps.
            if (coded++ == 1) rc.scalefactors[b] = static_cast<int16_t>(rc.scalefactors[b] + 80);
        }
        aac_core_bit_buffer probe;
        aac_core_bitbuf_init(&probe, block.data(), static_cast<int>(block.size()));
        limited += aac_core_write_scalefactor_data(&probe, &q, nullptr);
        write_random_frame(f, block.data(), static_cast<int>(block.size()));
        aac_core_bit_buffer buf;
        aac_core_bitbuf_init(&buf, block.data(), static_cast<int>(block.size()));
        aac_core_write_raw_data_block(&buf, 0, 0, 1, 0, 1, f.qc, &f.bits, &f.psy, nullptr, nullptr);
        append_adts(stream, block.data(), aac_core_bitbuf_bit_count(&buf) / 8, 1);
    }
    // Without this count the test could pass on frames that never reached the limit.
    EXPECT_GT(limited, 10);
    const our_decode ours = decode_with_aacdlib(stream);
    EXPECT_EQ(ours.errors, 0);
    EXPECT_EQ(ours.frames, 50);
    // Skipping returns from the test, so the checks that need no ffmpeg come first.
    if (!test_support::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    test_support::temp_dir dir;
    const std::string path = dir.file("jump.aac");
    test_support::write_file(path, stream);
    const auto r =
        test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-err_detect", "explode", "-i", path, "-f", "null", "-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}
