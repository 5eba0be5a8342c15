// veladec's PCM output as a process: WAV headers byte for byte, raw PCM and
// standard output, 5.1 layout.
#include "veladec_fixture.h"

using namespace veladec_test;

namespace {

// Packs each value low byte first into the given number of bytes, so {36, 4} becomes 24 00 00 00
// in hex. A width above 4 would shift a 32-bit value too far.
bytes le(std::initializer_list<std::pair<uint32_t, int>> fields) {
    bytes b;
    for (auto [v, n] : fields)
        for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return b;
}

// Builds the 44 bytes before the samples: 12 of RIFF and WAVE, 24 of format chunk, 8 of data chunk
// header. The RIFF size leaves out its own first 8 bytes, hence data + 36. Stereo at 24 bits gives
// align 2 * 3 = 6, and at 44100 Hz a byte rate of 264600.
bytes canonical_header(uint32_t data, uint16_t tag, uint16_t ch, uint32_t rate, uint16_t bits) {
    uint32_t align = ch * (bits / 8u);
    bytes h = {'R', 'I', 'F', 'F'};
    h = concat(h, le({{data + 36, 4}}));
    h = concat(h, {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    h = concat(h, le({{16, 4}, {tag, 2}, {ch, 2}, {rate, 4}, {rate * align, 4}, {align, 2}, {bits, 2}}));
    h = concat(h, {'d', 'a', 't', 'a'});
    return concat(h, le({{data, 4}}));
}

// The nw=1 option drops the section wrappers and leaves plain key=value lines, which the callers
// search for as substrings.
std::string probe(const std::string& file) {
    return test_support::run({"ffprobe", "-v", "error", "-show_entries",
                              "stream=codec_name,channels,sample_rate,channel_layout,bits_per_sample", "-of",
                              "default=nw=1", file})
        .out;
}

TEST(VeladecOutput, WavHeaderPerSampleFormat) {
    VELADEC_FIXTURES(in);
    test_support::temp_dir dir;
    struct format_case {
        const char* b;
        uint16_t tag, bits;
        const char* codec;
    };
    // The last two cases are both 32 bits wide, so in the header only the tag tells integer (1)
    // from float (3).
    for (auto c : {format_case{"1", 1, 16, "pcm_s16le"}, format_case{"2", 1, 24, "pcm_s24le"},
                   format_case{"3", 1, 32, "pcm_s32le"}, format_case{"4", 3, 32, "pcm_f32le"}}) {
        std::string out = dir.file(std::string("b") + c.b + ".wav");
        auto r = veladec({"-b", c.b, "-o", out, in->stereo_adts});
        ASSERT_EQ(r.status, 0) << r.err;
        bytes wav = file_bytes(out);
        // Must stop the test on a short file: the subtraction below would wrap and the 44-byte
        // slice would run past the end.
        ASSERT_GT(wav.size(), 44u);
        uint32_t data = uint32_t(wav.size() - 44);
        EXPECT_EQ(bytes(wav.begin(), wav.begin() + 44), canonical_header(data, c.tag, 2, 44100, c.bits)) << c.b;
        // Whole stereo frames only; for 24 bits the divisor is 2 * 24 / 8 = 6.
        EXPECT_EQ(data % (2 * c.bits / 8), 0u);
        if (test_support::have_program("ffprobe")) {
            std::string p = probe(out);
            EXPECT_NE(p.find(std::string("codec_name=") + c.codec), std::string::npos) << p;
            EXPECT_NE(p.find("channels=2"), std::string::npos);
            EXPECT_NE(p.find("sample_rate=44100"), std::string::npos);
        }
    }
}

TEST(VeladecOutput, FiveOneIsExtensibleInWavOrder) {
    VELADEC_FIXTURES(in);
    test_support::temp_dir dir;
    std::string out = dir.file("six.wav");
    auto r = veladec({"-b", "2", "-o", out, in->six_m4a});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(" | Config:  5.1 Ch     | WARNING: channels are reordered according to\n"
                         "  ---------------------  MS defaults defined in WAVE_FORMAT_EXTENSIBLE\n"),
              std::string::npos)
        << r.err;
    bytes wav = file_bytes(out);
    // The extensible header is 12 + 8 + 40 + 8 = 68 bytes, 24 more than the canonical one.
    ASSERT_GT(wav.size(), 68u);
    uint32_t data = uint32_t(wav.size() - 68);
    bytes want = concat({'R', 'I', 'F', 'F'}, le({{data + 60, 4}}));
    want = concat(want, {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // A frame is 6 channels of 3 bytes, 18 in all. The 22 counts the extension bytes after it:
    // valid bits, the speaker mask with six bits set, and the sub-format on the next line.
    want = concat(want, le({{40, 4}, {0xFFFE, 2}, {6, 2}, {48000, 4}, {48000 * 18, 4}, {18, 2}, {24, 2}, {22, 2},
                            {24, 2}, {0x3F, 4}}));
    want = concat(want, {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71, 'd', 'a', 't', 'a'});
    want = concat(want, le({{data, 4}}));
    EXPECT_EQ(bytes(wav.begin(), wav.begin() + 68), want);
    if (test_support::have_program("ffprobe")) {
        std::string p = probe(out);
        EXPECT_NE(p.find("channel_layout=5.1"), std::string::npos) << p;
        EXPECT_NE(p.find("bits_per_sample=24"), std::string::npos) << p;
    }
    // Down-matrixed to stereo: canonical header, two channels.
    std::string d = dir.file("down.wav");
    // No -b is given, so the 16 bits expected below also pin the default sample format.
    ASSERT_EQ(veladec({"-d", "-o", d, in->six_m4a}).status, 0);
    bytes down = file_bytes(d);
    ASSERT_GE(down.size(), 44u);
    EXPECT_EQ(bytes(down.begin(), down.begin() + 44),
              canonical_header(uint32_t(down.size() - 44), 1, 2, 48000, 16));
}

TEST(VeladecOutput, RawPcmAndStandardOutput) {
    VELADEC_FIXTURES(in);
    test_support::temp_dir dir;
    // Both containers reuse the same output names, so each pass relies on veladec overwriting the
    // earlier files.
    for (const std::string& input : {in->stereo_adts, in->stereo_m4a}) {
        std::string wav = dir.file("ref.wav"), raw = dir.file("ref.aif");
        ASSERT_EQ(veladec({"-o", wav, input}).status, 0);
        // Raw output is expected despite the .aif name: -f decides the format, not the extension.
        ASSERT_EQ(veladec({"-f", "2", "-o", raw, input}).status, 0);
        bytes data = wav_data(file_bytes(wav));
        // Without this, a decoder that wrote no samples would pass the comparisons below.
        ASSERT_FALSE(data.empty());
        EXPECT_EQ(file_bytes(raw), data);
        // All three option sets must put the same headerless samples on standard output, so any
        // message mixed into that stream fails the comparison.
        for (auto args : {std::vector<std::string>{"-w"}, {"-w", "-f", "1"}, {"-q", "--stdio"}}) {
            args.push_back(input);
            auto r = veladec(args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(bytes(r.out.begin(), r.out.end()) == data) << args[0] << " " << r.out.size();
        }
    }
}

}  // namespace
