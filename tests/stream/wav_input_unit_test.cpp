// The WAV reader and the own engine's input driver on WAV files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "state.h"
#include "stream_test_support.h"
#include "test_support/process.h"
#include "test_support/wav.h"
#include "velastream.h"
#include "wav_reader.h"

using stream_test::wav_bytes;

namespace {

// Lays the samples out as WAV stores them, low byte first: -32768 is 0x8000 and becomes the bytes
// 0x00, 0x80.
std::vector<uint8_t> samples16(const std::vector<int16_t>& v) {
    std::vector<uint8_t> out;
    for (int16_t s : v) {
        out.push_back(static_cast<uint8_t>(s));
        // The step through uint16_t keeps a negative sample from being shifted as a signed value;
        // -2 becomes 0xFFFE and gives 0xFF here.
        out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    return out;
}

// A WAV file on disk for the length of one scope. The order of the members matters: path is
// initialised from dir, so dir must be declared first, and the constructor's body writes the file
// once both exist.
struct WavFile {
    test_support::temp_dir dir;
    std::string path = dir.file("in.wav");
    explicit WavFile(const std::vector<uint8_t>& bytes) { test_support::write_file(path, bytes); }
};

// Opens an encoder in WAV input mode (inputMode 1). A rate of 0 takes the file's own rate; another
// rate that differs from it asks for conversion. The channels must be those of the file, or the
// open is refused, so a caller with more than a mono file has to pass them. A handle that comes
// back belongs to the caller, who closes and then destroys it.
StreamEncoderState* open_wav(const std::string& path, int32_t rate, int32_t profile = 1, int32_t channels = 1) {
    StreamSettings s = stream_test::settings(profile, 64, 0, rate, channels);
    s.inputMode = 1;
    s.inputPath = path.c_str();
    return aacStreamOpenEx(&s);
}

}  // namespace

// 12000 bytes at 4 bytes a frame make 3000 frames. The test pins the exact text the header reader
// prints, the position it leaves the file at and the way a short read is reported.
TEST(StreamWav, HeaderLinesAndFraming) {
    WavFile f(wav_bytes(2, 44100, 16, std::vector<uint8_t>(4 * 3000), 4 * 3000));
    WavInputInfo info{};
    testing::internal::CaptureStderr();
    FILE* in = wavReadHeader(f.path.c_str(), &info);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Samplerate: 44100\nNumber of ch: 2\nBit width: 16\nBlock Align: 4\n");
    ASSERT_NE(in, nullptr);
    // The reader hands back the file standing on the first data byte, which a canonical header
    // puts at offset 44; wavReadSamples goes on from there.
    EXPECT_EQ(std::ftell(in), 44);
    EXPECT_EQ(info.frameCount, 3000);
    EXPECT_EQ(info.channels, 2);
    uint8_t buffer[4 * 4000];
    std::fill(buffer, buffer + sizeof buffer, 0xAA);
    // The count is in samples over both channels, not in frames: 4096 samples are 2048 frames.
    // That leaves 952 frames, so the next call returns 1904.
    EXPECT_EQ(wavReadSamples(in, buffer, 2 * 2048, &info), 2 * 2048);
    EXPECT_EQ(wavReadSamples(in, buffer, 2 * 2048, &info), 2 * (3000 - 2048));
    // 952 frames of 4 bytes end at byte 3808, while the request of 4096 samples spans 8192 bytes.
    // This line and the next look at the first and the last byte of the part the file could not
    // fill.
    EXPECT_EQ(buffer[2 * 2 * 952], 0);   // the rest of the range is zeroed
    EXPECT_EQ(buffer[4 * 2048 - 1], 0);
    std::fclose(in);
}

// A data chunk of 4 GiB or more cannot give its size: writers put 0xFFFFFFFF
// (a pipe) or 0xFFFFFF00 there. Such a file is read to its end, past 4 GiB,
// here up to a burst of samples at its very end (the rest sparse).
TEST(StreamWav, DataBeyondFourGibibytesIsReadToTheEnd) {
    test_support::temp_dir dir;
    const std::string path = dir.file("big.wav");
    // 4 GiB and 1 MiB, or 4296015872 bytes: too much for a 32-bit byte count, while the 1074003968
    // frames of 4 bytes still fit the int32_t of frameCount.
    const uint64_t data_bytes = (uint64_t(1) << 32) + (uint64_t(1) << 20);
    std::vector<uint8_t> burst(4096);
    // A pattern that changes from byte to byte, so that a read ending a few bytes off does not
    // match it.
    for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<uint8_t>(i * 37 + 1);
    for (const uint32_t declared : {0xFFFFFFFFu, 0xFFFFFF00u}) {
        test_support::write_file(path, wav_bytes(2, 44100, 16, {}, declared));
        // Growing the file fills the gap with zeros without writing gigabytes. It stops one burst
        // short of the full length, and the append below brings the data to exactly data_bytes.
        std::filesystem::resize_file(path, 44 + data_bytes - burst.size());
        FILE* tail = std::fopen(path.c_str(), "ab");
        ASSERT_NE(tail, nullptr);
        ASSERT_EQ(std::fwrite(burst.data(), 1, burst.size(), tail), burst.size());
        // Buffered bytes may reach the disk only at the close, so a failed write can show here
        // first.
        ASSERT_EQ(std::fclose(tail), 0);

        WavInputInfo info{};
        testing::internal::CaptureStderr();
        FILE* in = wavReadHeader(path.c_str(), &info);
        testing::internal::GetCapturedStderr();
        ASSERT_NE(in, nullptr) << std::hex << declared;
        // The declared size is no use here, so the frame count has to come from the length of the
        // file.
        EXPECT_EQ(info.frameCount, int32_t(data_bytes / 4)) << std::hex << declared;
        // The 2148007936 samples make 512 full blocks and a last one of 524288, so the loop ends
        // on a short read and not on an empty one.
        const int32_t block = 1 << 22;  // samples: 8 MiB a call
        std::vector<uint8_t> buffer(size_t(block) * 2);
        uint64_t samples = 0;
        int32_t got = 0;
        while ((got = wavReadSamples(in, buffer.data(), block, &info)) == block) samples += uint64_t(got);
        // The loop adds full blocks only; the short count that ended it is added here. The sum is
        // past the range of int32_t, hence the 64-bit total.
        samples += uint64_t(got);
        std::fclose(in);
        EXPECT_EQ(samples, data_bytes / 2) << std::hex << declared;
        // The data ends mid-block: the burst is the last thing read.
        const size_t end = size_t(got) * 2;
        ASSERT_GE(end, burst.size()) << std::hex << declared;
        // The last read put 1 MiB at the front of the buffer, with older data behind it, so the
        // end is found from the count returned and not from the size of the buffer.
        EXPECT_TRUE(std::equal(burst.begin(), burst.end(), buffer.begin() + std::ptrdiff_t(end - burst.size())))
            << std::hex << declared;
    }
    std::filesystem::remove(path);
}

// The size of a file of 2 GiB or more does not fit a signed 32-bit long (the
// C library's file position on some systems): such a file still opens.
TEST(StreamWav, ACanonicalFileOfTwoGibibytesOpens) {
    test_support::temp_dir dir;
    const std::string path = dir.file("two.wav");
    // One more than the largest signed 32-bit value. Unlike the sizes in the test above, this one
    // is true: the file is grown below to hold just that many bytes, 536870912 frames.
    const uint32_t data_bytes = 0x80000000u;
    test_support::write_file(path, wav_bytes(2, 44100, 16, {}, data_bytes));
    std::filesystem::resize_file(path, 44 + uint64_t(data_bytes));
    WavInputInfo info{};
    testing::internal::CaptureStderr();
    FILE* in = wavReadHeader(path.c_str(), &info);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(in, nullptr) << err;
    EXPECT_EQ(info.frameCount, int32_t(data_bytes / 4));
    // The first byte is preset to 0xAA, so the zero expected after the read must have been written
    // by the reader.
    uint8_t buffer[8] = {0xAA};
    EXPECT_EQ(wavReadSamples(in, buffer, 4, &info), 4);
    EXPECT_EQ(buffer[0], 0);
    std::fclose(in);
    std::filesystem::remove(path);
}

// Chunks after a data chunk that gives its size are no samples; only the two
// sizes that stand for "unknown" run on to the end of the file.
TEST(StreamWav, ChunksAfterTheDataAreReadOnlyWhenItsSizeIsUnknown) {
    // 1000 bytes are 500 samples of 16 bits. The LIST chunk appended below adds 16 bytes, or 8
    // samples, which gives the 508 of the cases that run on. 0xFFFFFEFF is an ordinary size, but
    // larger than the file, so its data also stops where the file does.
    const std::vector<uint8_t> data(1000, 0x11);
    const struct {
        uint32_t declared;
        int32_t samples;
    } cases[] = {{1000, 500}, {0xFFFFFEFF, 508}, {0xFFFFFF00, 508}, {0xFFFFFFFF, 508}};
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = wav_bytes(1, 44100, 16, data, c.declared);
        const uint8_t list[16] = {'L', 'I', 'S', 'T', 8, 0, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F};
        bytes.insert(bytes.end(), list, list + sizeof list);
        WavFile f(bytes);
        WavInputInfo info{};
        testing::internal::CaptureStderr();
        FILE* in = wavReadHeader(f.path.c_str(), &info);
        testing::internal::GetCapturedStderr();
        ASSERT_NE(in, nullptr) << c.declared;
        uint8_t buffer[2 * 2048];
        EXPECT_EQ(wavReadSamples(in, buffer, 2048, &info), c.samples) << c.declared;
        EXPECT_EQ(buffer[999], 0x11) << c.declared;
        // Byte 1000 is the first after the real data: zero padding when the declared size was kept
        // to, the L of LIST when the read ran on.
        EXPECT_EQ(buffer[1000], c.samples == 500 ? 0x00 : 'L') << c.declared;
        // The end holds on a repeated call: no sample is left and none is delivered twice.
        EXPECT_EQ(wavReadSamples(in, buffer, 2048, &info), 0) << c.declared;
        std::fclose(in);
    }
}

// The four lines are printed even when the file cannot be opened, with the zeros of the empty
// info, and the failure itself shows as a null file.
TEST(StreamWav, MissingFilePrintsTheLinesAndFails) {
    WavInputInfo info{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(wavReadHeader("no-such-file.wav", &info), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Samplerate: 0\nNumber of ch: 0\nBit width: 0\nBlock Align: 0\n");
}

// Covers channel counts on both sides of 1 to 8, widths other than 8, 16, 24 and 32, rates of 0
// and 44000, wrong RIFF and WAVE marks and a header that breaks off. Each file goes through the
// reader alone and then through the encoder's open.
TEST(StreamWav, BadHeadersAreRefused) {
    const std::vector<uint8_t> data(400);
    std::vector<std::vector<uint8_t>> files = {
        wav_bytes(0, 44100, 16, data, 400),     wav_bytes(9, 44100, 16, data, 400),
        wav_bytes(2, 44100, 12, data, 400),     wav_bytes(2, 44100, 20, data, 400),
        wav_bytes(2, 44100, 0, data, 400),      wav_bytes(2, 44000, 16, data, 400),
        wav_bytes(2, 0, 16, data, 400),
    };
    std::vector<uint8_t> rifx = wav_bytes(2, 44100, 16, data, 400);
    // Byte 3 is the last letter of RIFF, and byte 11, changed below, the last of WAVE.
    rifx[3] = 'X';
    files.push_back(rifx);
    std::vector<uint8_t> wavx = wav_bytes(2, 44100, 16, data, 400);
    wavx[11] = 'X';
    files.push_back(wavx);
    std::vector<uint8_t> truncated = wav_bytes(2, 44100, 16, {}, 0);
    // 30 bytes end inside the format chunk, whose fields run from byte 20 to byte 35.
    truncated.resize(30);
    files.push_back(truncated);
    for (size_t i = 0; i < files.size(); ++i) {
        WavFile f(files[i]);
        WavInputInfo info{};
        testing::internal::CaptureStderr();
        EXPECT_EQ(wavReadHeader(f.path.c_str(), &info), nullptr) << i;
        testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        EXPECT_EQ(open_wav(f.path, 44100), nullptr) << i;
        testing::internal::GetCapturedStderr();
    }
}

// The encoder works on floats in the range of 16-bit samples, whatever the width in the file. For
// 8 bits, 255 gives (255 - 128) * 256 = 32512; for 24 bits, 0x7FFFFF / 256 is about 32767.996; for
// 32 bits, 0x00010000 / 65536 is 1.
TEST(StreamWav, SampleWidthsConvertToTheSixteenBitScale) {
    stream_test::bind_talvia();
    const struct {
        uint16_t bits;
        std::vector<uint8_t> first_two;  // two samples, little-endian
        float a, b;
    } cases[] = {
        {8, {128, 255}, 0.0f, 32512.0f},
        {16, {0x00, 0x80, 0xFF, 0x7F}, -32768.0f, 32767.0f},
        {24, {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80}, 32767.996f, -32768.0f},
        {32, {0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 1.0f, -1.0f / 65536.0f},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> data = c.first_two;
        // Zero bytes fill the file up to 2048 samples, two full blocks of 1024, so that no padding
        // by the reader takes part.
        data.resize(static_cast<size_t>(c.bits / 8) * 2048);
        WavFile f(wav_bytes(1, 44100, c.bits, data, static_cast<uint32_t>(data.size())));
        testing::internal::CaptureStderr();
        // Rate 0 keeps the file's rate and so leaves the resampler off; with it on, the core would
        // hold filtered values and the exact comparisons below could not hold.
        StreamEncoderState* s = open_wav(f.path, 0);
        testing::internal::GetCapturedStderr();
        ASSERT_NE(s, nullptr) << c.bits;
        EXPECT_EQ(s->bitsPerSample, c.bits);
        EXPECT_EQ(s->resamplerEnabled, 0);
        uint8_t out[8192];
        int32_t bytes = 0;
        EXPECT_EQ(aacStreamEncodeFrame32(s, nullptr, out, 0, &bytes), 0);
        EXPECT_EQ(coreInput(s, 0)[0], c.a) << c.bits;
        EXPECT_EQ(coreInput(s, 0)[1], c.b) << c.bits;
        // The file holds two blocks: the second call ends the stream.
        EXPECT_EQ(aacStreamEncodeFrame32(s, nullptr, out, 0, &bytes), 0);
        // A result of 0 means the stream goes on and 2 that it has ended. The end is reported by
        // the call after the two full blocks, since that one finds no samples left.
        EXPECT_EQ(aacStreamEncodeFrame32(s, nullptr, out, 0, &bytes), 2);
        aacStreamClose32(s);
        aacStreamDestroy32(s);
    }
}

// A file that ends inside a block is padded with silence, and silence in
// unsigned 8-bit samples is 0x80: a zero byte there is full scale negative,
// a click at the end of every such file.
TEST(StreamWav, AShortLastBlockIsPaddedWithSilenceInEverySampleSize) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    stream_test::bind_talvia();
    for (uint16_t bits : {8, 16, 24, 32})
        for (int32_t fileRate : {44100, 22050}) {
            // 1500 samples are one block of 1024 and 476 more at 44100 Hz. At 22050 Hz the
            // resampler takes larger blocks, so the first one is already short. Both paths have to
            // pad.
            std::vector<uint8_t> data(static_cast<size_t>(bits / 8) * 1500, bits == 8 ? 0x80 : 0x00);
            WavFile f(wav_bytes(1, fileRate, bits, data, static_cast<uint32_t>(data.size())));
            const std::string coded = f.dir.file("out.aac");
            StreamSettings settings = stream_test::settings(1, 64, 0, 44100, 1);
            settings.inputMode = 1;
            settings.inputPath = f.path.c_str();
            settings.outputMode = 1;
            settings.outputFormat = 2;
            settings.outputPath = coded.c_str();
            testing::internal::CaptureStderr();
            StreamEncoderState* s = aacStreamOpenEx(&settings);
            testing::internal::GetCapturedStderr();
            ASSERT_NE(s, nullptr) << bits;
            uint8_t out[8192];
            int32_t bytes = 0, result = 0;
            // The limit of 32 calls turns a stream that does not end into a failed check instead
            // of a hang.
            for (int call = 0; call < 32 && result == 0; ++call) result = aacStreamEncodeFrame32(s, nullptr, out, 0, &bytes);
            EXPECT_EQ(result, 2);
            // The close comes before the decoding, so that what is still buffered is in the file
            // ffmpeg reads.
            aacStreamClose32(s);
            aacStreamDestroy32(s);
            const test_support::pcm decoded = test_support::ffmpeg_decode_f32(coded);
            // An empty or short decode would also have a peak of zero, so the length is checked
            // first.
            ASSERT_GE(decoded.frames(), 1500u);
            float peak = 0.0f;
            for (float v : decoded.samples) peak = std::max(peak, std::fabs(v));
            // Silence has to come back as exact zeros; a single wrong padding value would raise
            // the peak.
            EXPECT_EQ(peak, 0.0f) << bits << "-bit file at " << fileRate << " Hz";
        }
}

// The block size is counted in samples at the file's rate: 3594 with this conversion, against the
// 1024 of a core frame when the file is opened again at its own rate.
TEST(StreamWav, FileRateDifferentFromTheSettingsRunsTheResampler) {
    stream_test::bind_talvia();
    std::vector<int16_t> tone(22050);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(i % 100 * 100);
    WavFile f(wav_bytes(1, 22050, 16, samples16(tone), static_cast<uint32_t>(tone.size() * 2)));
    testing::internal::CaptureStderr();
    StreamEncoderState* s = open_wav(f.path, 44100);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->resamplerEnabled, 1);
    EXPECT_EQ(s->inputSampleRate, 22050);
    EXPECT_EQ(s->coreSampleRate, 44100);
    EXPECT_EQ(s->blockSize, 3594);
    uint8_t out[8192];
    int32_t bytes = 0;
    int32_t result = 0, calls = 0;
    while ((result = aacStreamEncodeFrame32(s, nullptr, out, 0, &bytes)) == 0) ++calls;
    EXPECT_EQ(result, 2);
    // 22050 / 3594 is 6: six full blocks return 0. The seventh call finds the last 486 samples and
    // returns 2, which ends the loop before it is counted.
    EXPECT_EQ(calls, 22050 / 3594);
    // Seven blocks (the last padded with silence) and the flush's silent block,
    // at twice the rate less the converter's look-ahead of 251 output samples,
    // in whole frames: the converter's tail is coded too.
    EXPECT_EQ(s->frameCounter + 2, (2 * 8 * 3594 - 251) / 1024);
    aacStreamClose32(s);
    aacStreamDestroy32(s);
    StreamEncoderState* same = open_wav(f.path, 0);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->resamplerEnabled, 0);
    EXPECT_EQ(same->blockSize, 1024);
    aacStreamClose32(same);
    aacStreamDestroy32(same);
    testing::internal::GetCapturedStderr();
}

TEST(StreamWav, ConversionsTheResamplerCannotServeAreRefused) {
    stream_test::bind_talvia();
    // 12288 bytes divide evenly into 16-bit frames of one, two and three channels, so the same
    // data serves the four files and none ends inside a frame.
    const std::vector<uint8_t> data(6 * 2048);
    WavFile slow(wav_bytes(1, 8000, 16, data, static_cast<uint32_t>(data.size())));
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_wav(slow.path, 44100), nullptr);  // ratio 5.5: more than the work array holds
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR[-1]: Sample rate conversion from 8000 Hz to 44100 Hz is not supported"), std::string::npos)
        << err;
    WavFile three(wav_bytes(3, 22050, 16, data, static_cast<uint32_t>(data.size())));
    testing::internal::CaptureStderr();
    // The settings name the file's three channels, so it is the resampler's limit that refuses the
    // open and not a mismatch of channels. The ratio of 2 is one that a mono file passes.
    EXPECT_EQ(open_wav(three.path, 44100, 1, 3), nullptr);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("one or two channels, not 3"), std::string::npos) << err;
    WavFile fine(wav_bytes(2, 11025, 16, data, static_cast<uint32_t>(data.size())));
    testing::internal::CaptureStderr();
    StreamEncoderState* s = open_wav(fine.path, 44100, 1, 2);  // ratio 4 with two channels does not fit
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(s, nullptr);
    WavFile fine_mono(wav_bytes(1, 11025, 16, data, static_cast<uint32_t>(data.size())));
    testing::internal::CaptureStderr();
    // The same ratio of 4 that was refused for two channels is accepted for one: the room needed
    // grows with both the ratio and the channels.
    s = open_wav(fine_mono.path, 44100);
    testing::internal::GetCapturedStderr();
    ASSERT_NE(s, nullptr);
    aacStreamClose32(s);
    aacStreamDestroy32(s);
}

// With file output in format 1, room for the header is kept at the front when the file is opened,
// and the finished file must start with ADIF. The file is therefore read back after the close.
TEST(StreamWav, FileOutputAndAdifHeaderAtTheClose) {
    stream_test::bind_talvia();
    test_support::temp_dir dir;
    const std::string out_path = dir.file("out.aac");
    StreamSettings s = stream_test::settings(1, 128, 0, 44100, 2);
    s.outputMode = 1;
    s.outputFormat = 1;
    s.outputPath = out_path.c_str();
    StreamEncoderState* h = aacStreamOpenEx(&s);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(test_support::read_file(out_path).size(), 0u);  // buffered: the 17 reserved bytes
    std::vector<int16_t> pcm(2048);
    uint8_t out[16];
    // Preset to -1, so that the 0 expected below must have been stored by the call.
    int32_t bytes = -1;
    EXPECT_EQ(aacStreamEncodeFrame32(h, pcm.data(), out, 2048, &bytes), 0);
    EXPECT_EQ(bytes, 0);
    // A count below the full 2048 marks the end of the input, so the result is 2 and not 0.
    EXPECT_EQ(aacStreamEncodeFrame32(h, pcm.data(), out, 100, &bytes), 2);
    EXPECT_EQ(aacStreamClose32(h), 0);
    aacStreamDestroy32(h);
    const std::vector<uint8_t> file = test_support::read_file(out_path);
    ASSERT_GE(file.size(), 17u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "ADIF");
    // Memory output: no ADIF header anywhere.
    StreamSettings m = stream_test::settings(1, 128, 0, 44100, 2);
    m.outputFormat = 1;
    h = aacStreamOpenEx(&m);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->adifHeaderBytes, 0);
    aacStreamClose32(h);
    aacStreamDestroy32(h);
    // An output file that cannot be created fails the open.
    StreamSettings bad = stream_test::settings(1, 128, 0, 44100, 2);
    bad.outputMode = 1;
    // The string has a name because the settings keep only its pointer; a temporary would be gone
    // before the open reads it. The folders in the path do not exist in the new directory.
    const std::string missing = dir.file("no/such/folder.aac");
    bad.outputPath = missing.c_str();
    EXPECT_EQ(aacStreamOpenEx(&bad), nullptr);
}

// With WAV input the file decides the channels: settings that name others
// are refused (they made every call fail), and the reorder map follows the file.
// A full disk: every output format and both engines report at the close
// that frames were lost, however the last flush falls.
TEST(StreamWav, AnOutputThatLosesWritesFailsTheClose) {
    // On Linux, /dev/full can be opened for writing, but writes to it fail as on a full disk.
    // Systems without it skip the test.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    stream_test::bind_talvia();
    std::vector<int16_t> pcm(2048);
    // Fixed, noise-like values from -10000 to 9999, which take more bits to code than silence
    // would.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
    for (int32_t rate : {48000, 44100})
        for (int32_t format : {0, 1, 2})
            for (int blocks : {1, 100, 333}) {
                // The number of blocks changes how much output is pending at the end: a single
                // block may stay in a buffer until the close, while hundreds can hit the failure
                // long before it.
                StreamSettings s = stream_test::settings(1, 128, 0, rate, 2);
                s.outputMode = 1;
                s.outputFormat = format;
                s.outputPath = "/dev/full";
                StreamEncoderState* h = aacStreamOpenEx(&s);
                ASSERT_NE(h, nullptr);
                uint8_t out[16];
                int32_t bytes = 0;
                // The results are left aside on purpose: the contract under test is that the close
                // reports the loss, even when the failed write lies many calls back.
                for (int b = 0; b < blocks; ++b) aacStreamEncodeFrame32(h, pcm.data(), out, 2048, &bytes);
                aacStreamEncodeFrame32(h, pcm.data(), out, 0, &bytes);
                EXPECT_NE(aacStreamClose32(h), 0) << rate << " Hz, format " << format << ", " << blocks << " blocks";
                aacStreamDestroy32(h);
            }
}

// The first part names six channels for a stereo file and expects the same message from both
// profiles, also where the rates differ as well. The second part opens a file that does agree with
// its settings and looks at the channel map and the sample count.
TEST(StreamWav, SettingsThatContradictTheFileAreRefused) {
    stream_test::bind_talvia();
    const std::vector<uint8_t> two(2 * 2 * 2048), six(6 * 2 * 2048);
    WavFile stereo(wav_bytes(2, 48000, 16, two, static_cast<uint32_t>(two.size())));
    WavFile surround(wav_bytes(6, 48000, 16, six, static_cast<uint32_t>(six.size())));
    for (const int32_t profile : {1, 4}) {
        StreamSettings s = stream_test::settings(profile, 128, 0, profile == 4 ? 44100 : 48000, 6);
        s.inputMode = 1;
        s.inputPath = stereo.path.c_str();
        testing::internal::CaptureStderr();
        EXPECT_EQ(aacStreamOpenEx(&s), nullptr) << profile;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("ERROR[-1]: The WAV file has 2 channel(s) where the settings name 6"), std::string::npos)
            << err;
    }
    StreamSettings s = stream_test::settings(1, 256, 0, 48000, 6);
    s.inputMode = 1;
    s.inputPath = surround.path.c_str();
    s.reorderChannels = 1;
    testing::internal::CaptureStderr();
    StreamEncoderState* h = aacStreamOpenEx(&s);
    testing::internal::GetCapturedStderr();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->channelCount, 6);
    // WAV orders 5.1 as front left, front right, centre, LFE and then the surrounds, while AAC
    // starts with the centre and ends with the LFE. So the file's channel 0 goes to core input 1,
    // and its channel 3 to core input 5.
    EXPECT_EQ(h->deinterleaveTargets[0], coreInput(h, 1));
    EXPECT_EQ(h->deinterleaveTargets[3], coreInput(h, 5));
    // sampleCount means nothing with WAV input: a count above the block still reads one.
    std::vector<uint8_t> out(65536);
    int32_t bytes = -1;
    EXPECT_EQ(aacStreamEncodeFrame32(h, nullptr, out.data(), 1 << 20, &bytes), 0);
    // Output runs one call behind the input: the first block gives no bytes and the second the
    // first ones.
    EXPECT_EQ(bytes, 0);
    EXPECT_EQ(aacStreamEncodeFrame32(h, nullptr, out.data(), 1 << 20, &bytes), 0);
    EXPECT_GT(bytes, 0);
    aacStreamClose32(h);
    aacStreamDestroy32(h);
}

#if defined(__SSE2__)
#include "x86/pcm_sse2.h"

// Every 16-bit value, and a count that leaves a tail for the scalar loop.
TEST(StreamWav, SixteenBitConversionSse2EqualsScalar) {
    // 65541 is 65536 + 5. The multiplier 40503 is odd, so the first 65536 products, cut to 16
    // bits, take each value once in scattered order; the other five samples do not fill a vector
    // of eight.
    std::vector<uint8_t> in(2 * 65541);
    for (size_t i = 0; i < in.size() / 2; ++i) {
        const uint16_t v = static_cast<uint16_t>(i * 40503u);
        in[2 * i] = static_cast<uint8_t>(v & 0xFF);
        in[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    const int32_t n = static_cast<int32_t>(in.size() / 2);
    std::vector<float> out(n, -1.0f);
    const int32_t done = stream_pcm_sse2::pcm16ToFloat(in.data(), out.data(), n);
    // The function converts whole groups of eight and returns how many samples it did, here 65536;
    // the rest is left to its caller.
    EXPECT_EQ(done, n / 8 * 8);
    for (int32_t i = 0; i < done; ++i)
        ASSERT_EQ(out[i], static_cast<float>(static_cast<int16_t>(in[2 * i] | (in[2 * i + 1] << 8)))) << i;
}
#endif

namespace {

// The first samples of a WAV file as the reader delivers them, on the 16-bit scale.
std::vector<int32_t> read_start(const std::string& path, WavInputInfo* info, int32_t samples) {
    testing::internal::CaptureStderr();
    FILE* in = wavReadHeader(path.c_str(), info);
    testing::internal::GetCapturedStderr();
    // A refused file gives an empty result, which the callers notice by comparing sizes.
    if (!in) return {};
    // Four bytes a sample is room for the widest format, 32 bits; the reader packs the samples at
    // the file's own width.
    std::vector<uint8_t> buffer(static_cast<size_t>(samples) * 4);
    const int32_t got = wavReadSamples(in, buffer.data(), samples, info);
    std::fclose(in);
    std::vector<int32_t> out;
    const int32_t width = info->bitsPerSample / 8;
    for (int32_t i = 0; i < got; ++i) {
        // Wider samples are cut to their top two bytes, so a 24-bit copy of a 16-bit source
        // compares equal to it. This needs a width of at least two bytes; the cases below use 16
        // and 24 bits.
        const uint8_t* p = buffer.data() + static_cast<size_t>(i) * width;
        out.push_back(width == 2 ? static_cast<int16_t>(p[0] | (p[1] << 8))
                                 : static_cast<int16_t>(p[width - 2] | (p[width - 1] << 8)));
    }
    return out;
}

}  // namespace

// Files as ffmpeg and sox write them: chunks before the data (ffmpeg's LIST),
// WAVE_FORMAT_EXTENSIBLE (more than two channels, 24 bits), the canonical
// -bitexact layout. Each must deliver the source's samples from the first one.
TEST(StreamWav, FilesThatFfmpegAndSoxWriteAreReadFromTheirFirstSample) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    VELA_REQUIRE_PROGRAM("sox");
    test_support::temp_dir dir;
    // Writes a quarter of a second, 11025 frames at 44100 Hz, and returns its path. Since the
    // channels differ, a start that is off or a swapped channel shows in the comparison. The
    // channel count in the name keeps the two sources apart.
    const auto source = [&](unsigned rate, unsigned channels) {
        test_support::pcm p{rate, channels, std::vector<float>(static_cast<size_t>(rate / 4) * channels)};
        // A different tone per channel; the last channel silent.
        for (size_t f = 0; f < p.frames(); ++f)
            for (unsigned c = 0; c + 1 < channels; ++c)
                p.samples[f * channels + c] = static_cast<float>(0.3 * std::sin(0.01 * (c + 1) * static_cast<double>(f)));
        const std::string path = dir.file("src" + std::to_string(channels) + ".wav");
        test_support::write_wav(path, p);
        return path;
    };
    const std::string stereo = source(44100, 2), surround = source(48000, 6);
    const struct {
        const char* name;
        std::vector<std::string> command;  // the output file is appended
        const std::string* from;
        int32_t channels, rate, bits;
    } cases[] = {
        {"ffmpeg default (LIST chunk)", {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", stereo}, &stereo, 2, 44100, 16},
        {"ffmpeg -bitexact", {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", stereo, "-bitexact"}, &stereo, 2, 44100, 16},
        {"ffmpeg 5.1 (extensible)", {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", surround}, &surround, 6, 48000, 16},
        {"ffmpeg 24 bits", {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", stereo, "-c:a", "pcm_s24le"}, &stereo, 2, 44100, 24},
        {"sox 16 bits", {"sox", stereo, "-b", "16"}, &stereo, 2, 44100, 16},
        {"sox 24 bits (extensible)", {"sox", stereo, "-b", "24"}, &stereo, 2, 44100, 24},
        {"sox 5.1 (extensible)", {"sox", surround, "-b", "16"}, &surround, 6, 48000, 16},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::string out = dir.file("case" + std::to_string(index++) + ".wav");
        std::vector<std::string> command = c.command;
        command.push_back(out);
        ASSERT_EQ(test_support::run(command).status, 0) << c.name;
        WavInputInfo reference{}, info{};
        // Only the first 2048 frames are compared, as a wrongly placed start shows there; the
        // frame count below covers the length.
        const int32_t n = c.channels * 2048;
        const std::vector<int32_t> expected = read_start(*c.from, &reference, n);
        const std::vector<int32_t> got = read_start(out, &info, n);
        EXPECT_EQ(info.channels, c.channels) << c.name;
        EXPECT_EQ(info.sampleRate, c.rate) << c.name;
        EXPECT_EQ(info.bitsPerSample, c.bits) << c.name;
        // Bytes of other chunks taken for samples would make the count larger than the source's.
        EXPECT_EQ(info.frameCount, reference.frameCount) << c.name;
        ASSERT_EQ(got.size(), expected.size()) << c.name;
        EXPECT_EQ(got, expected) << c.name;
    }
    // A file cut short and one written to a pipe (sizes 0xFFFFFFFF) hold
    // their samples up to their end, and the reader stops there.
    const std::string whole = dir.file("whole.wav");
    ASSERT_EQ(test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", stereo, whole}).status, 0);
    std::vector<uint8_t> cut = test_support::read_file(whole);
    // The header still declares the full size. 101 bytes are 25 frames of 4 bytes and one byte
    // more, so a 26th frame is left incomplete and must not count.
    cut.resize(cut.size() - 101);
    const std::string truncated = dir.file("truncated.wav"), piped = dir.file("piped.wav");
    test_support::write_file(truncated, cut);
    // Behind a pipe ffmpeg cannot go back to fill in the sizes. The paths are passed as $0 and $1,
    // so the shell does not split or interpret them.
    ASSERT_EQ(test_support::run({"sh", "-c", "ffmpeg -nostdin -v error -i \"$0\" -f wav - | cat > \"$1\"", stereo, piped}).status, 0);
    WavInputInfo source_info{};
    // Asks for 88200 samples where the source has 22050, so the reader's stop at the end of the
    // data is part of what is compared.
    const std::vector<int32_t> all = read_start(stereo, &source_info, 2 * 44100);
    for (const std::string* path : {&truncated, &piped}) {
        const uint64_t bytes = std::filesystem::file_size(*path);
        WavInputInfo info{};
        const std::vector<int32_t> got = read_start(*path, &info, 2 * 44100);
        // 101 bytes short: the last whole sample frame is the one before the cut.
        const int32_t frames = path == &truncated ? source_info.frameCount - 26 : source_info.frameCount;
        EXPECT_EQ(info.frameCount, frames) << *path << " " << bytes;
        // The sizes must agree before the comparison below, which walks both lists by the length
        // of got.
        ASSERT_EQ(got.size(), size_t(2 * frames)) << *path;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin())) << *path;
    }
    // What the reader does not convert is refused with a reason, and the open fails.
    const struct {
        const char* name;
        std::string path;
        const char* reason;
    } refused[] = {
        {"float", dir.file("float.wav"), "floating point"},
        {"compressed", dir.file("adpcm.wav"), "compressed"},
    };
    ASSERT_EQ(test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", stereo, "-c:a", "pcm_f32le", refused[0].path}).status, 0);
    ASSERT_EQ(test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", stereo, "-c:a", "adpcm_ms", refused[1].path}).status, 0);
    stream_test::bind_talvia();
    for (const auto& r : refused) {
        WavInputInfo info{};
        testing::internal::CaptureStderr();
        EXPECT_EQ(wavReadHeader(r.path.c_str(), &info), nullptr) << r.name;
        const std::string err = testing::internal::GetCapturedStderr();
        // The message must name the file as well as the reason, so that a user can tell which
        // input was refused.
        EXPECT_NE(err.find(std::string("velastream: cannot read ") + r.path + " as input: "), std::string::npos) << err;
        EXPECT_NE(err.find(r.reason), std::string::npos) << r.name << ": " << err;
        testing::internal::CaptureStderr();
        // Two channels, as in the file, so that a mismatch with the settings is not what fails the
        // open.
        EXPECT_EQ(open_wav(r.path, 44100, 1, 2), nullptr) << r.name;
        testing::internal::GetCapturedStderr();
    }
}

// An output file that is the WAV input itself, however it is spelt, is
// refused before it is created: creating it emptied the input.
TEST(StreamWav, AnOutputThatIsTheInputIsRefusedAndTheInputKept) {
    stream_test::bind_talvia();
    const std::vector<uint8_t> bytes = wav_bytes(2, 44100, 16, std::vector<uint8_t>(4 * 3000, 0x11), 4 * 3000);
    WavFile f(bytes);
    // The folder has to exist, or the system could not resolve sub/../in.wav to the input.
    std::filesystem::create_directory(f.dir.file("sub"));
    const std::string link = f.dir.file("link.wav");
    // A hard link is a second name for the same file. Comparing paths, even resolved ones, would
    // not find it; the identity of the file itself has to be compared.
    std::filesystem::create_hard_link(f.path, link);
    for (const int32_t profile : {1, 4}) {
        for (const std::string& out : {f.path, f.dir.file("sub/../in.wav"), link}) {
            StreamSettings s = stream_test::settings(profile, 128, 0, 44100, 2);
            s.inputMode = 1;
            s.outputMode = 1;
            s.outputFormat = 2;
            s.inputPath = f.path.c_str();
            s.outputPath = out.c_str();
            testing::internal::CaptureStderr();
            StreamEncoderState* h = aacStreamOpenEx(&s);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(h, nullptr) << profile << " " << out;
            // Releases a handle that should not exist, so that a failed check leaves no output
            // open while the other cases run.
            if (h) aacStreamDestroy32(h);
            // The message gives the output path as the caller spelt it, not in a resolved form.
            EXPECT_NE(err.find("ERROR[-1]: The output file " + out + " is the input file\n"), std::string::npos)
                << profile << " " << err;
            // The input is compared byte for byte after each attempt, since a refusal that came
            // after the file was created would already have emptied it.
            EXPECT_EQ(test_support::read_file(f.path), bytes) << profile << " " << out;
        }
    }
}
