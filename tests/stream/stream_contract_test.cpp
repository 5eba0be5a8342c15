// The stream contract through the shared library on both paths (own engine
// and codec library): full blocks, then one short call that ends the stream
// with result 2; every input sample comes out, in every output format, from
// caller samples or a WAV file, into memory or a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "aacdlib.h"
#include "test_support/process.h"
#include "test_support/compare.h"
#include "test_support/signals.h"
#include "test_support/wav.h"
#include "velastream.h"

namespace {

struct PathJob {
    const char* name;
    int32_t profile, kbps, rate;
    int32_t perChannelBlock;  // 1024, or 2048 with SBR
    int32_t coreChannels;     // 1 with parametric stereo
};

struct Encoded {
    std::vector<uint8_t> bytes;  // memory output, or the output file afterwards
    int32_t calls = 0;
    int32_t lastResult = -1;
    int32_t largestCall = 0;
    bool opened = false;
};

std::vector<int16_t> as16(const std::vector<float>& f) {
    std::vector<int16_t> out(f.size());
    for (size_t i = 0; i < f.size(); ++i) out[i] = static_cast<int16_t>(std::lrint(std::clamp(f[i], -1.0f, 1.0f) * 32767.0f));
    return out;
}

// A job's settings: memory in and out unless paths are given.
StreamSettings jobSettings(int32_t profile, int32_t kbps, int32_t rate, int32_t channels, int32_t format,
                           const std::string& wavFile = {}, const std::string& outFile = {}) {
    StreamSettings s{};
    s.inputMode = wavFile.empty() ? 0 : 1;
    s.outputMode = outFile.empty() ? 0 : 1;
    s.inputPath = wavFile.empty() ? "" : wavFile.c_str();
    s.outputPath = outFile.empty() ? "" : outFile.c_str();
    s.profile = profile;
    s.bitRateKbps = kbps;
    s.sampleRate = rate;
    s.channels = channels;
    s.outputFormat = format;
    s.complexity = 9;
    return s;
}

// Full blocks while the result is 0, then the rest in one short call; the byte
// count is left as garbage before every call, as a careless caller would.
Encoded encode(const PathJob& j, const std::vector<int16_t>& pcm, int32_t format, const std::string& outFile = {},
           const std::string& wavFile = {}) {
    Encoded r;
    StreamSettings s = jobSettings(j.profile, j.kbps, j.rate, 2, format, wavFile, outFile);
    StreamEncoderState* h = aacStreamOpenEx(&s);
    if (!h) return r;
    r.opened = true;
    const size_t block = 2 * static_cast<size_t>(j.perChannelBlock);
    std::vector<uint8_t> out(65536);
    size_t at = 0;
    const int32_t limit = 1000;  // a stream that never ends fails instead of spinning
    for (;;) {
        const size_t n = std::min(block, pcm.size() - std::min(at, pcm.size()));
        int32_t bytes = 0x7FFFFFF0;
        r.lastResult = aacStreamEncodeFrame32(h, pcm.data() + at, out.data(), static_cast<int32_t>(n), &bytes);
        ++r.calls;
        at += n;
        EXPECT_GE(bytes, 0);
        EXPECT_LE(bytes, static_cast<int32_t>(out.size()));
        bytes = std::clamp(bytes, 0, static_cast<int32_t>(out.size()));
        r.largestCall = std::max(r.largestCall, bytes);
        if (outFile.empty()) r.bytes.insert(r.bytes.end(), out.begin(), out.begin() + bytes);
        if (r.lastResult != 0 || r.calls > limit) break;
    }
    EXPECT_EQ(aacStreamClose32(h), 0);
    aacStreamDestroy32(h);
    if (!outFile.empty()) r.bytes = test_support::read_file(outFile);
    return r;
}

// Access units a raw or ADIF stream holds, decoded one by one by our decoder.
size_t countUnits(const std::vector<uint8_t>& bytes, const PathJob& j, bool adif) {
    aacdlib_decoder* d = aacdlib_open();
    uint32_t rate = 0;
    uint8_t channels = 0;
    size_t pos = 0;
    if (adif) {
        const int32_t header = aacdlib_init(d, bytes.data(), static_cast<uint32_t>(bytes.size()), &rate, &channels);
        EXPECT_GT(header, 0);
        pos = header > 0 ? static_cast<size_t>(header) : bytes.size();
    } else {
        // LC at the core rate: the SBR data is found in the stream.
        const int index = j.perChannelBlock == 2048 ? (j.rate == 48000 ? 6 : 7) : (j.rate == 48000 ? 3 : 4);
        const uint8_t asc[2] = {static_cast<uint8_t>(0x10 | (index >> 1)),
                                static_cast<uint8_t>(((index & 1) << 7) | (j.coreChannels << 3))};
        EXPECT_EQ(aacdlib_init_from_asc(d, asc, 2, &rate, &channels), 0);
    }
    size_t units = 0;
    while (pos < bytes.size()) {
        aacdlib_frame_info info{};
        aacdlib_decode(d, &info, bytes.data() + pos, static_cast<uint32_t>(bytes.size() - pos));
        EXPECT_EQ(info.error, 0) << "unit " << units;
        if (info.error || info.bytes_consumed == 0) break;
        pos += info.bytes_consumed;
        ++units;
    }
    EXPECT_EQ(pos, bytes.size());
    aacdlib_close(d);
    return units;
}

size_t adtsUnits(const std::vector<uint8_t>& s) {
    size_t p = 0, units = 0;
    while (p + 7 <= s.size() && s[p] == 0xFF && (s[p + 1] & 0xF6) == 0xF0) {
        const size_t len = static_cast<size_t>(((s[p + 3] & 3) << 11) | (s[p + 4] << 3) | (s[p + 5] >> 5));
        if (len < 7) break;
        p += len;
        ++units;
    }
    EXPECT_EQ(p, s.size());
    return units;
}

double rms(const std::vector<float>& v, unsigned channels, long from, long to) {
    double e = 0;
    long n = 0;
    for (long i = std::max(from, 0L); i < to && static_cast<size_t>(i) * channels < v.size(); ++i, ++n)
        e += static_cast<double>(v[static_cast<size_t>(i) * channels]) * v[static_cast<size_t>(i) * channels];
    return n ? std::sqrt(e / static_cast<double>(n)) : 0.0;
}

void checkEveryFormat(const PathJob& j, const std::vector<float>& music) {
    const std::vector<int16_t> pcm = as16(music);
    const long frames = static_cast<long>(pcm.size() / 2);
    ASSERT_NE(frames % j.perChannelBlock, 0);
    test_support::temp_dir dir;

    const Encoded adts = encode(j, pcm, 2);
    ASSERT_TRUE(adts.opened);
    EXPECT_EQ(adts.lastResult, STREAM_ENCODE_END_OF_STREAM);
    EXPECT_EQ(adts.calls, frames / j.perChannelBlock + 1);
    // The documented bound of one call's output: the short call's eight units.
    EXPECT_LE(adts.largestCall, 8 * (768 * 2 + 80));
    const size_t units = adtsUnits(adts.bytes);
    const std::string path = dir.file("job.aac");
    test_support::write_file(path, adts.bytes);
    const test_support::run_result check =
        test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"});
    EXPECT_EQ(check.err, "");
    const test_support::pcm decoded = test_support::ffmpeg_decode_f32(path);
    ASSERT_EQ(decoded.channels, 2u);
    EXPECT_EQ(decoded.frames(), units * static_cast<size_t>(j.perChannelBlock));
    // The stream's delay, from the first 0.3 s.
    const size_t head = static_cast<size_t>(0.3 * j.rate) * 2;
    const std::vector<float> a(music.begin(), music.begin() + static_cast<long>(head));
    const std::vector<float> b(decoded.samples.begin(),
                               decoded.samples.begin() + static_cast<long>(std::min(head + 2 * 6000, decoded.samples.size())));
    const long lag = test_support::best_lag(a, b, 2, 5000);
    EXPECT_GE(static_cast<long>(decoded.frames()) - lag, frames) << "delay " << lag;
    // ...and the last samples are the input's, not silence.
    const double inputTail = rms(music, 2, frames - 1024, frames);
    const double outputTail = rms(decoded.samples, 2, lag + frames - 1024, lag + frames);
    EXPECT_GT(outputTail, 0.5 * inputTail) << "delay " << lag;

    // Raw access units in memory, and an ADIF file: the same number of units.
    const Encoded raw = encode(j, pcm, 0);
    EXPECT_EQ(raw.lastResult, STREAM_ENCODE_END_OF_STREAM);
    ASSERT_FALSE(raw.bytes.empty());
    EXPECT_NE(raw.bytes[0], 0xFF);
    EXPECT_EQ(countUnits(raw.bytes, j, false), units);
    const std::string adifPath = dir.file("job.adif");
    const Encoded adif = encode(j, pcm, 1, adifPath);
    EXPECT_EQ(adif.lastResult, STREAM_ENCODE_END_OF_STREAM);
    ASSERT_GE(adif.bytes.size(), 4u);
    EXPECT_EQ(std::string(adif.bytes.begin(), adif.bytes.begin() + 4), "ADIF");
    EXPECT_EQ(countUnits(adif.bytes, j, true), units);

    // A WAV file in, an ADTS file out: the same stream as from memory.
    const std::string wavPath = dir.file("in.wav"), outPath = dir.file("from_wav.aac");
    std::vector<float> scaled(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) scaled[i] = pcm[i] / 32767.0f;
    test_support::write_wav(wavPath, test_support::pcm{static_cast<unsigned>(j.rate), 2, scaled});
    testing::internal::CaptureStderr();
    const Encoded fromWav = encode(j, {}, 2, outPath, wavPath);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(fromWav.opened);
    EXPECT_EQ(fromWav.lastResult, STREAM_ENCODE_END_OF_STREAM);
    EXPECT_EQ(fromWav.calls, frames / j.perChannelBlock + 1);
    EXPECT_EQ(fromWav.bytes, adts.bytes);
}

class StreamContract : public ::testing::TestWithParam<PathJob> {};

TEST_P(StreamContract, EveryInputSampleComesOutInEveryFormat) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    const PathJob j = GetParam();
    // Not a whole number of blocks: the last call is short, here by nearly a
    // block, then (the most the encoder then holds) by a single sample frame.
    for (const double seconds : {1.5, (36.0 * j.perChannelBlock - 1) / j.rate}) {
        SCOPED_TRACE(seconds);
        checkEveryFormat(j, test_support::music_like(static_cast<unsigned>(j.rate), 2, seconds));
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, StreamContract,
                         ::testing::Values(PathJob{"OwnLc", 1, 128, 44100, 1024, 2}, PathJob{"OwnHe", 5, 64, 48000, 2048, 2},
                                           PathJob{"OwnHeV2", 6, 32, 48000, 2048, 1},
                                           PathJob{"CodecLc", 4, 128, 44100, 1024, 2},
                                           PathJob{"CodecHe", 5, 64, 44100, 2048, 2},
                                           PathJob{"CodecHeV2", 6, 32, 44100, 2048, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// 5.1 and 7.1 (8 channels ending in an LFE) name their ADTS channel
// configuration in every header; no frame starts with a program config element.
TEST(StreamAdtsLayouts, SurroundNamesItsChannelConfiguration) {
    VELA_REQUIRE_PROGRAM("ffprobe");
    const struct {
        int32_t channels, lfe, config;
        const char* probe;
    } cases[] = {{6, 0, 6, "channels=6\nchannel_layout=5.1\n"}, {8, 1, 7, "channels=8\nchannel_layout=7.1\n"}};
    test_support::temp_dir dir;
    for (const auto& c : cases) {
        StreamSettings s = jobSettings(1, 64 * c.channels, 48000, c.channels, 2);
        s.lfeFlag = c.lfe;
        StreamEncoderState* h = aacStreamOpenEx(&s);
        ASSERT_NE(h, nullptr);
        const std::vector<int16_t> pcm = as16(test_support::music_like(48000, static_cast<unsigned>(c.channels), 0.5));
        std::vector<uint8_t> out(65536), stream;
        const size_t block = 1024 * static_cast<size_t>(c.channels);
        for (size_t at = 0;; at += block) {
            const size_t n = at < pcm.size() ? std::min(block, pcm.size() - at) : 0;
            int32_t bytes = 0;
            const int32_t r = aacStreamEncodeFrame32(h, pcm.data() + std::min(at, pcm.size()), out.data(),
                                                     static_cast<int32_t>(n), &bytes);
            stream.insert(stream.end(), out.begin(), out.begin() + bytes);
            if (r != 0) break;
        }
        aacStreamClose32(h);
        aacStreamDestroy32(h);
        size_t p = 0, frames = 0;
        while (p + 8 <= stream.size()) {
            ASSERT_EQ(stream[p], 0xFF);
            EXPECT_EQ(((stream[p + 2] & 1) << 2) | (stream[p + 3] >> 6), c.config) << "frame " << frames;
            EXPECT_NE(stream[p + 7] >> 5, 5) << "frame " << frames;  // no ID_PCE first
            p += static_cast<size_t>(((stream[p + 3] & 3) << 11) | (stream[p + 4] << 3) | (stream[p + 5] >> 5));
            ++frames;
        }
        EXPECT_EQ(p, stream.size());
        EXPECT_GT(frames, 20u);
        const std::string path = dir.file("surround.aac");
        test_support::write_file(path, stream);
        const test_support::run_result r = test_support::run(
            {"ffprobe", "-v", "error", "-show_entries", "stream=channels,channel_layout", "-of", "default=nw=1", path});
        EXPECT_EQ(r.out, c.probe) << r.err;
        const test_support::run_result d = test_support::run({"ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"});
        EXPECT_EQ(d.err, "");
    }
}

}  // namespace

namespace {

// With the sample-rate converter the end of the stream also codes what the
// converter still holds: a tone that lasts to the input's last sample lasts
// as long in the decoded stream.
TEST(StreamContractResampled, ToneLastsToTheInputsEnd) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    const struct {
        int32_t fileRate, codedRate, channels, kbps;
    } cases[] = {{44100, 32000, 2, 96}, {22050, 44100, 1, 64}, {11025, 44100, 1, 64}};
    for (const auto& c : cases) {
        test_support::temp_dir dir;
        const size_t frames = static_cast<size_t>(c.fileRate) + 777;  // 1 s of silence, then a tone to the end
        test_support::pcm wav{static_cast<unsigned>(c.fileRate), static_cast<unsigned>(c.channels),
                              std::vector<float>(frames * static_cast<size_t>(c.channels))};
        const size_t onset = static_cast<size_t>(c.fileRate) / 2;
        for (size_t f = onset; f < frames; ++f)
            for (int32_t ch = 0; ch < c.channels; ++ch)
                wav.samples[f * static_cast<size_t>(c.channels) + static_cast<size_t>(ch)] =
                    static_cast<float>(0.4 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(f) / c.fileRate));
        const std::string in = dir.file("in.wav"), out = dir.file("out.aac");
        test_support::write_wav(in, wav);
        StreamSettings s = jobSettings(1, c.kbps, c.codedRate, c.channels, 2, in, out);
        testing::internal::CaptureStderr();
        StreamEncoderState* h = aacStreamOpenEx(&s);
        testing::internal::GetCapturedStderr();
        ASSERT_NE(h, nullptr) << c.fileRate;
        std::vector<uint8_t> buffer(65536);
        int32_t result = 0, calls = 0;
        while (result == 0 && calls++ < 1000) {
            int32_t bytes = 0;
            result = aacStreamEncodeFrame32(h, nullptr, buffer.data(), 0, &bytes);
        }
        EXPECT_EQ(result, STREAM_ENCODE_END_OF_STREAM);
        EXPECT_EQ(aacStreamClose32(h), 0);
        aacStreamDestroy32(h);
        const test_support::pcm decoded = test_support::ffmpeg_decode_f32(out);
        ASSERT_EQ(decoded.rate, static_cast<unsigned>(c.codedRate));
        long first = -1, last = -1;
        for (size_t f = 0; f < decoded.frames(); ++f) {
            if (std::fabs(decoded.samples[f * decoded.channels]) > 0.2f) {
                if (first < 0) first = static_cast<long>(f);
                last = static_cast<long>(f);
            }
        }
        ASSERT_GE(first, 0);
        const double tone = static_cast<double>(frames - onset) * c.codedRate / c.fileRate;
        // A millisecond for the converter's and the decoder's edges.
        EXPECT_GE(static_cast<double>(last - first), tone - c.codedRate / 1000.0) << c.fileRate << " -> " << c.codedRate;
    }
}

}  // namespace

namespace {

// A job the codec library refuses fails the open with the library's reason.
TEST(StreamContractOpen, CodecLibraryRefusalIsExplained) {
    StreamSettings s = jobSettings(5, 16, 44100, 2, 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(aacStreamOpenEx(&s), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("ERROR[2]: The codec library refused the encoder: ", 0), 0u) << err;
    EXPECT_GT(err.size(), std::string("ERROR[2]: The codec library refused the encoder: \n").size()) << err;
}

}  // namespace
