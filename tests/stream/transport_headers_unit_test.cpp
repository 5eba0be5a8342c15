// ADTS, ADIF and program config elements byte for byte on hand-built cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "bit_buffer.h"
#include "state.h"
#include "stream_test_support.h"
#include "test_support/process.h"
#include "test_support/wav.h"
#include "transport_headers.h"

using stream_test::hex;

namespace {

struct StateHolder {
    StreamEncoderState* s = streamStateAllocate();
    StateHolder(int32_t channels, int32_t rate, int32_t lfe = 0) {
        s->channelCount = channels;
        s->coreSampleRate = rate;
        s->lfeFlag = lfe;
        s->profileField = 1;
        s->mpeg4Id = 1;
    }
    ~StateHolder() { streamStateFree(s); }
};

std::string adts(int32_t channels, int32_t rate, uint32_t frame_bits, int32_t lfe = 0) {
    StateHolder h(channels, rate, lfe);
    StreamBitBuffer* b = bitBufferCreate(64);
    EXPECT_EQ(writeAdtsHeader(h.s, b, frame_bits, 0), 56);
    EXPECT_EQ(bitBufferBitCount(b), 0u);
    EXPECT_EQ(writeAdtsHeader(h.s, b, frame_bits, 1), 56);
    std::string out = hex(b->bytes, bitBufferBitCount(b));
    bitBufferFree(b);
    return out;
}

// A silent channel pair (no common window, max_sfb 0) and ID_END: 7 bytes.
const std::vector<uint8_t> kSilentPair = {0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0E};
// ...and a silent single channel element: 4 bytes.
const std::vector<uint8_t> kSilentSingle = {0x00, 0x00, 0x00, 0x07};

}  // namespace

TEST(StreamAdts, HeaderBytes) {
    EXPECT_EQ(adts(2, 44100, 800), "FF F1 50 80 0C 9F FC");
    EXPECT_EQ(adts(1, 48000, 1), "FF F1 4C 40 00 3F FC");
    EXPECT_EQ(adts(5, 22050, 8 * 1000), "FF F1 5D 40 7D 1F FC");
    // 5.1 and 7.1 name their configuration (6, 7) instead of a program config element.
    EXPECT_EQ(adts(6, 48000, 8 * 1000), "FF F1 4D 80 7D 1F FC");
    EXPECT_EQ(adts(8, 48000, 8 * 1000, 1), "FF F1 4D C0 7D 1F FC");
}

TEST(StreamAdts, ChannelConfigurationFollowsTheElementLayout) {
    const struct {
        int32_t channels, lfe, config;
    } cases[] = {{1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {4, 0, 4}, {5, 0, 5}, {6, 0, 6}, {6, 1, 6}, {7, 0, 0}, {8, 1, 7}, {8, 0, 0}};
    for (const auto& c : cases) {
        StateHolder h(c.channels, 44100, c.lfe);
        EXPECT_EQ(adtsChannelConfiguration(h.s), c.config) << c.channels;
        // A program config element leads the raw data block exactly when the configuration is 0.
        EXPECT_EQ(writeProgramConfigRawElement(h.s, nullptr, 0) > 0, c.config == 0) << c.channels;
    }
}

TEST(StreamAdts, ProgramConfigElementOfSixChannels) {
    // 5.1 has a configuration in ADTS; its program config element is the one
    // the ADIF header carries (the sixth channel of 5.1 is its LFE element).
    StateHolder h(6, 44100);
    EXPECT_EQ(writeProgramConfigRawElement(h.s, nullptr, 0), 0);
    StreamBitBuffer* adif = bitBufferCreate(256);
    EXPECT_EQ(writeAdifHeaderBits(h.s, adif, 0, 1), 144);
    // "ADIF" and 51 bits of zeros, then 0000 01 0100 0010 0000 0001 01 000 0000 000 |
    // 0 0000 1 0000 | 1 0001 | lfe 0000 | align | 8 x 0
    EXPECT_EQ(hex(adif->bytes, 144), "41 44 49 46 00 00 00 00 00 00 00 A1 00 A0 00 21 10 00");
    bitBufferFree(adif);
    StateHolder seven(7, 44100);  // no configuration fits: a program config element leads
    StreamBitBuffer* b = bitBufferCreate(256);
    EXPECT_EQ(writeProgramConfigRawElement(seven.s, b, 0), 72);
    EXPECT_EQ(writeProgramConfigRawElement(seven.s, b, 1), 72);
    // 101 0000 01 0100 0010 0001 0001 00 000 0000 000 | 0 0000 1 0000 | 1 0001 | 1 0010 | align | 8 x 0
    EXPECT_EQ(hex(b->bytes, 72), "A0 A1 08 80 00 21 19 00 00");
    bitBufferFree(b);
    // Alignment counts from the buffer's start: after the 56-bit ADTS header the
    // 57 bits of elements need 7 bits to a byte boundary; three bits later 4.
    StreamBitBuffer* c = bitBufferCreate(256);
    bitBufferPutValue(c, 0, 24);
    bitBufferPutValue(c, 0, 32);
    EXPECT_EQ(writeProgramConfigRawElement(seven.s, c, 1), 57 + 7 + 8);
    bitBufferPutValue(c, 0, 3);
    EXPECT_EQ(writeProgramConfigRawElement(seven.s, c, 1), 57 + 4 + 8);
    bitBufferFree(c);
}

TEST(StreamAdif, StereoHeaderIs17BytesAndByteAligned) {
    StateHolder h(2, 44100);
    EXPECT_EQ(adifHeaderSize(h.s), 17);
    StreamBitBuffer* b = bitBufferCreate(136);
    EXPECT_EQ(writeAdifHeaderBits(h.s, b, 128000, 1), 136);
    EXPECT_FALSE(b->overflowed);
    // "ADIF", 0000 + the top 4 of the 23-bit rate 128000 (0x01F400), ...
    EXPECT_EQ(hex(b->bytes, 136), "41 44 49 46 00 3E 80 00 00 00 00 A0 80 00 04 00 00");
    bitBufferFree(b);
    StateHolder six(6, 48000);
    EXPECT_EQ(adifHeaderSize(six.s), 18);
}

TEST(StreamAdif, RewriteAtTheCloseComputesTheRateIn64Bits) {
    test_support::temp_dir dir;
    const std::string path = dir.file("a.aac");
    StateHolder h(2, 44100);
    h.s->outputFile = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(h.s->outputFile, nullptr);
    std::fwrite(std::string(17 + 4, '\0').data(), 1, 21, h.s->outputFile);
    // An empty stream: no frame after the first, bit rate 0.
    h.s->frameCounter = 0;
    h.s->totalBits = 0;
    EXPECT_EQ(writeAdifHeader(h.s), 0);
    EXPECT_EQ(h.s->totalBits, 136u);
    // More than 2^32 bits over 100000 frames (2322 s): 64-bit totals.
    h.s->frameCounter = 100000;
    h.s->totalBits = 5000000000ull;
    EXPECT_EQ(writeAdifHeader(h.s), 0);
    std::fclose(h.s->outputFile);
    h.s->outputFile = nullptr;
    const std::vector<uint8_t> bytes = test_support::read_file(path);
    ASSERT_EQ(bytes.size(), 21u);
    // 5000000136 bits over 100000 / (44100 / 1024) s (in float): 2153320 bit/s = 0x20DB68.
    EXPECT_EQ(hex(bytes.data(), 64), "41 44 49 46 04 1B 6D 00");
    StateHolder odd(2, 44000);
    odd.s->outputFile = std::tmpfile();
    EXPECT_EQ(writeAdifHeader(odd.s), 1);
    std::fclose(odd.s->outputFile);
}

TEST(StreamFill, ElementsAndGrouping) {
    StreamBitBuffer* b = bitBufferCreate(4096);
    EXPECT_EQ(writeFillElement(b, 22, 0), 0);
    EXPECT_EQ(bitBufferBitCount(b), 0u);
    EXPECT_EQ(writeFillElement(b, 22, 1), 0);
    EXPECT_EQ(bitBufferBitCount(b), 22u);
    EXPECT_EQ(hex(b->bytes, 22), "C2 01 80");  // 110 0001 00000000 | 110 0000
    EXPECT_EQ(writeFillElement(b, 6, 1), 6);
    EXPECT_EQ(bitBufferBitCount(b), 22u);
    bitBufferFree(b);
    StreamBitBuffer* big = bitBufferCreate(8 * 400);
    EXPECT_EQ(writeFillElement(big, 7 + 8 * 20, 1), 0);
    EXPECT_EQ(hex(big->bytes, 16), "DE 0A");  // 110 1111, escape 20 - 15 = 5
    bitBufferFree(big);
    const int32_t one[1] = {8};
    EXPECT_EQ(writeScaleFactorGrouping(one, 1), 0x7F);
    const int32_t eight[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(writeScaleFactorGrouping(eight, 8), 0);
    const int32_t three[3] = {3, 1, 4};
    EXPECT_EQ(writeScaleFactorGrouping(three, 3), 0b1100111);
}

// ffmpeg's raw AAC reader takes ADTS only: the ADIF file is read by mediainfo and our decoder.
TEST(StreamAdif, ReadByMediainfoAndOurDecoder) {
    VELA_REQUIRE_PROGRAM("mediainfo");
    test_support::temp_dir dir;
    StateHolder h(2, 44100);
    StreamBitBuffer* b = bitBufferCreate(136);
    writeAdifHeaderBits(h.s, b, 128000, 1);
    std::vector<uint8_t> file(b->bytes, b->bytes + 17);
    bitBufferFree(b);
    for (int i = 0; i < 50; ++i) file.insert(file.end(), kSilentPair.begin(), kSilentPair.end());
    const std::string path = dir.file("s.aac");
    test_support::write_file(path, file);
    const test_support::run_result g = test_support::run({"mediainfo", "--Inform=General;%Format%", path});
    EXPECT_EQ(g.out, "ADIF\n");
    const test_support::run_result m =
        test_support::run({"mediainfo", "--Inform=Audio;%Format%|%SamplingRate%|%Channel(s)%|%BitRate%", path});
    EXPECT_EQ(m.out, "AAC|44100|2|128000\n");
    const test_support::run_result d =
        test_support::run({VELA_BIN_DIR "/veladec", "-q", "-o", dir.file("s.wav"), path});
    EXPECT_EQ(d.status, 0) << d.err;
    const test_support::pcm decoded = test_support::read_wav(dir.file("s.wav"));
    EXPECT_EQ(decoded.rate, 44100u);
    EXPECT_EQ(decoded.channels, 2u);
    EXPECT_EQ(decoded.frames(), 49u * 1024);  // the decoder drops its start-up frame
}

TEST(StreamAdts, ReadByMediainfoAndFfprobeAndDecodedSilently) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    test_support::temp_dir dir;
    for (const int32_t channels : {1, 2}) {
        const std::vector<uint8_t>& block = channels == 1 ? kSilentSingle : kSilentPair;
        std::vector<uint8_t> file;
        for (int i = 0; i < 40; ++i) {
            StateHolder h(channels, 32000);
            StreamBitBuffer* b = bitBufferCreate(64);
            writeAdtsHeader(h.s, b, static_cast<uint32_t>(56 + 8 * block.size()), 1);
            file.insert(file.end(), b->bytes, b->bytes + 7);
            file.insert(file.end(), block.begin(), block.end());
            bitBufferFree(b);
        }
        const std::string path = dir.file("s" + std::to_string(channels) + ".aac");
        test_support::write_file(path, file);
        const test_support::run_result r = test_support::run(
            {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,profile,sample_rate,channels", "-of",
             "default=nw=1", path});
        EXPECT_EQ(r.out, "codec_name=aac\nprofile=LC\nsample_rate=32000\nchannels=" + std::to_string(channels) + "\n")
            << r.err;
        const test_support::run_result d = test_support::run({"ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"});
        EXPECT_EQ(d.status, 0);
        EXPECT_EQ(d.err, "");
        if (test_support::have_program("mediainfo")) {
            const test_support::run_result m = test_support::run(
                {"mediainfo", "--Inform=Audio;%Format%|%SamplingRate%|%Channel(s)%", path});
            EXPECT_EQ(m.out, "AAC|32000|" + std::to_string(channels) + "\n");
            const test_support::run_result g = test_support::run({"mediainfo", "--Inform=General;%Format%", path});
            EXPECT_EQ(g.out, "ADTS\n");
        }
    }
}
