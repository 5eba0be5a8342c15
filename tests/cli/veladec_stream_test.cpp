// veladec on AAC streams: ADTS re-wrapping, tag blocks around the audio, ADIF
// and raw input, the information line, damaged streams.
#include <cstdio>
#include <filesystem>
#include <regex>

#include "mp4_builder.h"
#include "veladec_fixture.h"

using namespace veladec_test;

namespace {

// The program, not the library namespace that the MP4 builder brings in.
using veladec_test::veladec;

// Without headers the access units stand back to back, with no sync word or length between them,
// so a reader has to parse one to find where the next begins. AdifAndRawInput uses that form
// behind an ADIF header and on its own.
bytes join_frames(const std::vector<adts_frame>& frames, bool with_headers) {
    bytes out;
    for (const auto& f : frames) {
        if (with_headers) out.insert(out.end(), f.header.begin(), f.header.end());
        out.insert(out.end(), f.payload.begin(), f.payload.end());
    }
    return out;
}

void set_frame_length(bytes& header, size_t length) {
    header[3] = uint8_t((header[3] & 0xFC) | (length >> 11));
    header[4] = uint8_t(length >> 3);
    header[5] = uint8_t(((length & 7) << 5) | (header[5] & 0x1F));
}

// Every frame given a CRC word (any value: the decoder reads it, nothing checks it).
bytes with_crc(const std::vector<adts_frame>& frames) {
    bytes out;
    for (const auto& f : frames) {
        bytes h = f.header;
        h[1] &= 0xFE;
        set_frame_length(h, 9 + f.payload.size());
        out.insert(out.end(), h.begin(), h.end());
        out.insert(out.end(), {0xAB, 0xCD});
        out.insert(out.end(), f.payload.begin(), f.payload.end());
    }
    return out;
}

// An ADIF header for LC stereo at 44.1 kHz with one CPE.
bytes adif_header(uint32_t bitrate, bool copyright) {
    std::vector<int> bits;
    // Appends the low n bits of v, highest first, so put(4, 4) adds 0, 1, 0, 0. Fields need no
    // alignment; the bits are packed into bytes at the end.
    auto put = [&](uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bits.push_back(int((v >> i) & 1));
    };
    for (char c : std::string("ADIF")) put(uint8_t(c), 8);
    put(copyright, 1);
    if (copyright) put(0x12, 8), put(0x3456789ABCDEF012ull, 64);
    put(0, 1);        // original_copy
    put(0, 1);        // home
    put(0, 1);        // bitstream_type: constant rate
    put(bitrate, 23);
    // The field holds the number of elements less one, so 0 stands for one.
    put(0, 4);        // one program config element
    // This field is present only because bitstream_type above is 0; a variable rate header would
    // go straight on to the program config element.
    put(0, 20);       // adif_buffer_fullness
    put(0, 4);        // element_instance_tag
    put(1, 2);        // object type LC
    put(4, 4);        // 44100 Hz
    put(1, 4);        // one front element
    // Counts of side, back, LFE, associated data and coupling elements, all zero. Their widths
    // differ (4, 4, 2, 3, 4), and a wrong width would shift the rest of the header.
    put(0, 4), put(0, 4), put(0, 2), put(0, 3), put(0, 4);
    // No mono, stereo or matrix mixdown; a 1 in one of these flags would call for further bits
    // after it.
    put(0, 1), put(0, 1), put(0, 1);
    put(1, 1), put(0, 4);  // a CPE with tag 0
    while (bits.size() % 8) bits.push_back(0);
    put(0, 8);        // no comment
    bytes out;
    for (size_t i = 0; i < bits.size(); i += 8) {
        uint8_t b = 0;
        // Shifts in eight bits, the first ending up as 0x80, so the order of put() is the order in
        // the file.
        for (size_t k = 0; k < 8; ++k) b = uint8_t(b << 1 | bits[i + k]);
        out.push_back(b);
    }
    return out;
}

// The frame grown to `target` bytes: fill elements of zeros go in front of
// its END element.
bytes padded_frame(const adts_frame& f, size_t target) {
    const auto bit = [&](size_t i) { return (f.payload[i / 8] >> (7 - i % 8)) & 1; };
    size_t body = f.payload.size() * 8;
    while (body > 0 && !bit(body - 1)) --body;  // the byte alignment behind END
    body -= 3;                                  // END
    bytes out = f.header;
    size_t n = out.size() * 8;
    const auto put = [&](uint32_t v, int w) {
        for (int i = w - 1; i >= 0; --i, ++n) {
            if (n % 8 == 0) out.push_back(0);
            out.back() |= uint8_t(((v >> i) & 1) << (7 - n % 8));
        }
    };
    for (size_t i = 0; i < body; ++i) put(bit(i), 1);
    const auto fill = [&](size_t count) {
        put(6, 3);  // ID_FIL
        if (count >= 15) put(15, 4), put(uint32_t(count - 14), 8);
        else put(uint32_t(count), 4);
        for (size_t i = 0; i < count; ++i) put(0, 8);
    };
    // Bits to fill; the byte alignment behind END takes the last seven.
    for (long room = long(target * 8) - long(n) - 3; room >= 8; room = long(target * 8) - long(n) - 3) {
        if (room >= 135) fill(std::min<size_t>(269, size_t(room - 15) / 8));
        else fill(std::min<size_t>(14, size_t(room - 7) / 8));
    }
    put(7, 3);  // END
    set_frame_length(out, out.size());
    return out;
}

std::string write(const test_support::temp_dir& dir, const std::string& name, const bytes& b) {
    test_support::write_file(dir.file(name), b);
    return dir.file(name);
}

// Runs a full decode in a directory of its own and returns the output. The checks are EXPECT
// because ASSERT needs a function returning void. A missing output file comes back as empty bytes,
// the same as an empty one, so a comparison of two results says something only when one is known
// to hold audio.
bytes decoded(const std::string& input, std::vector<std::string> extra = {}) {
    test_support::temp_dir dir;
    extra.insert(extra.end(), {"-f", "2", "-o", dir.file("out.raw"), input});
    auto r = veladec(extra);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(crashed(r)) << r.err;
    return std::filesystem::exists(dir.file("out.raw")) ? file_bytes(dir.file("out.raw")) : bytes{};
}

TEST(VeladecStream, AdtsRewrapMatchesFfmpegCopy) {
    VELADEC_FIXTURES(in);
    test_support::temp_dir dir;
    struct rewrap {
        std::string input, reference;
    };
    // ffmpeg -c copy -f adts made the references from the MP4 files.
    // The 22.05 kHz ADTS stream is up-sampled to 44.1 kHz; the header keeps the stream's own rate.
    for (const auto& c : {rewrap{in->stereo_m4a, in->stereo_adts}, rewrap{in->mono_m4a, in->mono_adts},
                          rewrap{in->stereo_adts, in->stereo_adts}, rewrap{in->mono_adts, in->mono_adts},
                          rewrap{in->low_m4a, in->low_adts}, rewrap{in->low_adts, in->low_adts}}) {
        // All cases write to the same name, so a run must replace what the previous one left.
        std::string out = dir.file("re.aac");
        auto r = veladec({"-a", out, c.input});
        ASSERT_EQ(r.status, 0) << r.err;
        if (c.input.ends_with(".aac")) {
            EXPECT_NE(r.err.find("Writing output MPEG-4 AAC ADTS file.\n\n"), std::string::npos) << c.input;
        }
        EXPECT_TRUE(file_bytes(out) == file_bytes(c.reference)) << c.input;
    }
    // A down-matrixed 5.1 stream keeps its own configuration in the copy.
    std::string six_adts = dir.file("six.aac");
    // The reference for six channels is made here from the same MP4 file. With -d the decoded
    // sound is mixed down, while the access units and their headers must still match this copy.
    auto made = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-i", in->six_m4a, "-c", "copy", "-f", "adts", six_adts});
    ASSERT_EQ(made.status, 0) << made.err;
    for (const std::string& input : {in->six_m4a, six_adts}) {
        ASSERT_EQ(veladec({"-d", "-a", dir.file("six_re.aac"), input}).status, 0);
        EXPECT_TRUE(file_bytes(dir.file("six_re.aac")) == file_bytes(six_adts)) << input;
    }
    // Input frames with a CRC word: the copy declares none, so the word goes.
    auto frames = split_adts(file_bytes(in->stereo_adts));
    // Guards the CRC case against a splitter that finds few or no frames.
    ASSERT_GT(frames.size(), 40u);
    std::string crc = write(dir, "crc.aac", with_crc(frames));
    ASSERT_EQ(veladec({"-a", dir.file("nocrc.aac"), crc}).status, 0);
    // Equality with the source needs more than dropping the CRC words: each length must shrink by
    // two and protection_absent must be set again.
    EXPECT_TRUE(file_bytes(dir.file("nocrc.aac")) == file_bytes(in->stereo_adts));
    // The decoder has to step over the CRC word as well; otherwise each payload would be read two
    // bytes early.
    EXPECT_EQ(decoded(crc), decoded(in->stereo_adts));

    // -a with -i creates the ADTS file and leaves it empty.
    ASSERT_EQ(veladec({"-i", "-a", dir.file("empty.aac"), in->stereo_adts}).status, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.file("empty.aac")));
    EXPECT_EQ(std::filesystem::file_size(dir.file("empty.aac")), 0u);
}

// Bytes between frames, which the decoder skips on its way to the next sync
// word, are no part of any frame: the copy is the clean stream.
TEST(VeladecStream, AdtsRewrapLeavesOutBytesBetweenFrames) {
    VELADEC_FIXTURES(in);
    test_support::temp_dir dir;
    const bytes audio = file_bytes(in->stereo_adts);
    const auto frames = split_adts(audio);
    ASSERT_GT(frames.size(), 40u);
    // A second download with its own ID3v2 tag, joined on.
    bytes tag = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 55};
    tag.resize(65, 'T');
    auto junk_every_tenth = [&](const bytes& stream) {
        bytes out;
        size_t at = 0;
        for (size_t i = 0; at < stream.size(); ++i) {
            if (i % 10 == 9) out.insert(out.end(), 50, 0x55);
            size_t len = ((stream[at + 3] & 3u) << 11) | (size_t(stream[at + 4]) << 3) | (stream[at + 5] >> 5);
            out.insert(out.end(), stream.begin() + long(at), stream.begin() + long(at + len));
            at += len;
        }
        return out;
    };
    struct dirty {
        const char* name;
        bytes input, clean;
    };
    for (const auto& c : {dirty{"joined with a tag", concat(audio, concat(tag, audio)), concat(audio, audio)},
                          dirty{"junk before every tenth frame", junk_every_tenth(audio), audio},
                          dirty{"junk and CRC words", junk_every_tenth(with_crc(frames)), audio}}) {
        SCOPED_TRACE(c.name);
        const std::string file = write(dir, "dirty.aac", c.input), copy = dir.file("copy.aac");
        auto r = veladec({"-q", "-a", copy, file});
        ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_TRUE(file_bytes(copy) == c.clean) << c.name;
        auto theirs = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-i", copy, "-f", "null", "-"});
        EXPECT_EQ(theirs.status, 0) << c.name;
        EXPECT_EQ(theirs.err, "") << c.name;
        EXPECT_TRUE(decoded(copy) == decoded(file)) << c.name;
    }
}

// Layouts that only a program config element states (ffmpeg's -aac_pce): the
// copy's headers say configuration 0 and every frame starts with the element,
// its access unit behind it as it was. Other decoders then read the layout;
// configuration 7 keeps the plain copy.
TEST(VeladecStream, AdtsRewrapCarriesTheProgramConfigElement) {
    if (!test_support::have_program("ffmpeg") || !test_support::have_program("ffprobe"))
        GTEST_SKIP() << "ffmpeg not installed";
    test_support::temp_dir dir;
    auto probe = [](const std::string& file) {
        return test_support::run({"ffprobe", "-v", "error", "-show_entries", "stream=channels,channel_layout", "-of",
                                  "csv=p=0", file})
            .out;
    };
    struct layout {
        const char* name;
        unsigned channels;
        const char* channel_layout;
        bool pce;
    };
    for (const layout& l : {layout{"7.1 element", 8, "7.1", true}, layout{"5.1 element", 6, "5.1", true},
                            layout{"7.1 configuration 7", 8, "7.1", false}}) {
        const std::string m4a = dir.file("in.m4a"), copy = dir.file("copy.aac"), ours = dir.file("ours.aac");
        std::vector<std::string> options = {"-c:a", "aac", "-aac_pns", "0", "-b:a", "320k", "-channel_layout", l.channel_layout};
        if (l.pce) options.insert(options.end(), {"-aac_pce", "1"});
        options.insert(options.end(), {"-f", "mp4"});
        test_support::ffmpeg_encode({48000, l.channels, test_support::music_like(48000, l.channels, 0.5)}, m4a, options, dir);
        auto r = veladec({"-q", "-a", ours, m4a});
        ASSERT_EQ(r.status, 0) << l.name << ": " << r.err;
        ASSERT_EQ(test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", m4a, "-c", "copy", "-f", "adts", copy}).status, 0);

        const auto want = split_adts(file_bytes(copy)), got = split_adts(file_bytes(ours));
        ASSERT_EQ(got.size(), want.size()) << l.name;
        ASSERT_GT(got.size(), 20u);
        // ffmpeg's copy carries the element in its first frame only.
        ASSERT_GE(got[1].payload.size(), want[1].payload.size()) << l.name;
        const size_t element = got[1].payload.size() - want[1].payload.size();
        ASSERT_EQ(element > 0, l.pce) << l.name;
        const bytes pce(got[0].payload.begin(), got[0].payload.begin() + long(element));
        if (l.pce) {
            EXPECT_EQ(pce[0] >> 5, 5) << l.name;  // ID_PCE
        }
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ((got[i].header[2] & 1) << 2 | got[i].header[3] >> 6, l.pce ? 0 : 7) << l.name << " " << i;
            const bytes& body = want[i].payload;
            const bool carried = i == 0 && l.pce;  // already in ffmpeg's frame
            EXPECT_TRUE(got[i].payload == (carried ? body : concat(pce, body))) << l.name << " frame " << i;
            bytes header = want[i].header;
            set_frame_length(header, 7 + got[i].payload.size());
            EXPECT_EQ(got[i].header, header) << l.name << " frame " << i;
        }

        EXPECT_EQ(probe(ours), probe(m4a)) << l.name;
        EXPECT_EQ(probe(ours).substr(0, 2), std::to_string(l.channels) + ",") << l.name;
        // ffmpeg decodes the copy as it decodes the file, less the priming
        // frame that the file's edit list skips.
        const test_support::pcm from_adts = test_support::ffmpeg_decode_f32(ours), from_m4a = test_support::ffmpeg_decode_f32(m4a);
        ASSERT_EQ(from_adts.channels, l.channels);
        const size_t priming = 1024 * l.channels;
        ASSERT_GE(from_adts.samples.size(), priming + from_m4a.samples.size()) << l.name;
        ASSERT_GT(from_m4a.samples.size(), 20000u * l.channels);
        EXPECT_TRUE(std::equal(from_m4a.samples.begin(), from_m4a.samples.end(), from_adts.samples.begin() + long(priming)))
            << l.name;
        // And so does veladec: the copy gives what the file gives untrimmed.
        EXPECT_EQ(decoded(ours), decoded(m4a, {"-g"})) << l.name;
    }
}

TEST(VeladecStream, TagBlocksAroundTheAudio) {
    VELADEC_FIXTURES(in);
    test_support::temp_dir dir;
    bytes audio = file_bytes(in->stereo_adts);
    bytes reference = decoded(in->stereo_adts);
    ASSERT_GT(reference.size(), 100000u);
    auto id3v2 = [](uint32_t body) {
        bytes t = {'I', 'D', '3', 4, 0, 0};
        for (int s : {21, 14, 7, 0}) t.push_back(uint8_t((body >> s) & 0x7F));
        t.resize(10 + body, 0x55);
        return t;
    };
    bytes id3v1 = {'T', 'A', 'G'};
    id3v1.resize(128, 'x');
    bytes lyrics = {'L', 'Y', 'R', 'I', 'C', 'S', 'B', 'E', 'G', 'I', 'N'};
    lyrics.resize(300, 'l');
    bytes ape = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
    ape.resize(64, 0);
    // One item, then the footer; version 2 tags may have a header in front as well.
    auto ape_tag = [](uint32_t version, bool header) {
        const bytes item = {5, 0, 0, 0, 0, 0, 0, 0, 'T', 'i', 't', 'l', 'e', 0, 'H', 'e', 'l', 'l', 'o'};
        auto block = [&](uint32_t flags) {
            bytes b = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
            for (uint32_t v : {version, uint32_t(item.size() + 32), 1u, flags})
                for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
            b.resize(32, 0);
            return b;
        };
        const uint32_t has_header = header ? 0x80000000u : 0;
        return concat(header ? block(has_header | 0x20000000u) : bytes{}, concat(item, block(has_header)));
    };
    // The footer repeats the header, "3DI" in front.
    bytes id3v24_footer = id3v2(300);
    id3v24_footer[5] = 0x10;
    id3v24_footer.insert(id3v24_footer.end(), {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 2, 44});
    struct wrapped {
        const char* name;
        bytes data;
    };
    std::vector<wrapped> cases = {
        {"small ID3v2", concat(id3v2(300), audio)},
        {"ID3v2 larger than the input window", concat(id3v2(20000), audio)},
        {"ID3v1 end", concat(audio, id3v1)},
        {"Lyrics end", concat(audio, concat(lyrics, id3v1))},
        {"APE end", concat(audio, ape)},
        {"both", concat(id3v2(5000), concat(audio, ape))},
        {"APEv2 end", concat(audio, ape_tag(2000, true))},
        {"APEv2 end without its header", concat(audio, ape_tag(2000, false))},
        {"APEv2 without its header, then ID3v1", concat(audio, concat(ape_tag(2000, false), id3v1))},
        {"APEv1 end", concat(audio, ape_tag(1000, false))},
        {"ID3v2.4 with a footer", concat(id3v24_footer, audio)},
    };
    std::string plain_info = veladec({"-i", in->stereo_adts}).err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(plain_info, m, std::regex("ADTS, [0-9.]+ sec, [0-9]+ kbps, 44100 Hz\n\n")))
        << plain_info;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = write(dir, "tagged.aac", c.data);
        EXPECT_EQ(decoded(file), reference) << c.name;
        // The measured length and rate skip the tags too.
        EXPECT_NE(veladec({"-i", file}).err.find(m.str()), std::string::npos) << c.name;
    }
    // An ID3v2 tag that claims more than the whole file leaves nothing to decode.
    std::string huge = write(dir, "huge.aac", concat(bytes{'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, audio));
    auto r = veladec({"-o", dir.file("huge.wav"), huge});
    EXPECT_FALSE(crashed(r)) << r.err;
}

TEST(VeladecStream, AdifAndRawInput) {
    VELADEC_FIXTURES(in);
    test_support::temp_dir dir;
    auto frames = split_adts(file_bytes(in->stereo_adts));
    bytes blocks = join_frames(frames, false);
    bytes reference = decoded(in->stereo_adts);
    struct stream_case {
        const char* name;
        bytes data;
        std::string info;
    };
    bytes adif = concat(adif_header(128000, false), blocks);
    bytes adif_copyright = concat(adif_header(128000, true), blocks);
    bytes adif_zero = concat(adif_header(0, false), blocks);
    char line[96];
    // An ADIF length is estimated from the size of the whole file, header included, plus half a
    // second: 16000 bytes at 128000 bit/s print as 1.500. The cast to float matters for the third
    // decimal.
    std::snprintf(line, sizeof line, "ADIF, %.3f sec, 128 kbps, 44100 Hz\n\n", float(adif.size() * 8.0 / 128000 + 0.5));
    std::string adif_line = line;
    // line is reused here, which is why the first text was copied to adif_line. The table below
    // copies this second text before the buffer could change again.
    std::snprintf(line, sizeof line, "ADIF, %.3f sec, 128 kbps, 44100 Hz\n\n",
                  float(adif_copyright.size() * 8.0 / 128000 + 0.5));
    std::vector<stream_case> cases = {
        {"ADIF", adif, adif_line},
        {"ADIF with copyright id", adif_copyright, line},
        {"ADIF at bit rate 0", adif_zero, "ADIF, 0.000 sec, 0 kbps, 44100 Hz\n\n"},
        {"raw", blocks, "RAW\n\n"},
    };
    for (const auto& c : cases) {
        std::string file = write(dir, "s.bin", c.data);
        auto info = veladec({"-i", file});
        EXPECT_EQ(info.status, 0);
        EXPECT_NE(info.err.find(file + " file info:\n" + c.info), std::string::npos) << c.name << "\n" << info.err;
        EXPECT_EQ(decoded(file), reference) << c.name;
        // Every raw data block gets a header of its own: the result is the ADTS file again.
        ASSERT_EQ(veladec({"-a", dir.file("re.aac"), file}).status, 0) << c.name;
        EXPECT_TRUE(file_bytes(dir.file("re.aac")) == file_bytes(in->stereo_adts)) << c.name;
    }
}

// Eight channels may take up to 6,144 bytes a frame, and an ADTS header can
// state up to 8,191: such frames decode whole wherever they fall in the file,
// as ADTS (scan, decode, copy) and as raw data blocks.
TEST(VeladecStream, FramesLargerThanSixChannelsNeed) {
    if (!test_support::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    test_support::temp_dir dir;
    const std::string plain = dir.file("plain.aac");
    test_support::ffmpeg_encode({48000, 8, test_support::music_like(48000, 8, 1.5)}, plain,
                                {"-c:a", "aac", "-aac_pns", "0", "-b:a", "512k", "-channel_layout", "7.1", "-f", "adts"}, dir);
    const auto frames = split_adts(file_bytes(plain));
    ASSERT_GT(frames.size(), 60u);
    const bytes reference = decoded(plain);
    // Every frame but the first, which only primes the decoder.
    ASSERT_EQ(reference.size(), (frames.size() - 1) * 1024 * 8 * 2);
    const std::string info = veladec({"-i", plain}).err;
    const std::string length_line = info.substr(info.find("ADTS, "), info.find(" sec,") - info.find("ADTS, "));

    const test_support::pcm theirs = test_support::ffmpeg_decode_f32(plain);
    ASSERT_EQ(theirs.samples.size(), frames.size() * 1024 * 8);
    struct sizes {
        const char* name;
        size_t (*of_frame)(size_t);
    };
    for (const sizes& c : {sizes{"5,300 bytes", [](size_t) -> size_t { return 5300; }},
                           sizes{"4,700 to 6,100 bytes", [](size_t i) -> size_t { return 4700 + (i * 2654435761u >> 9) % 1401; }},
                           sizes{"8,191 bytes", [](size_t) -> size_t { return 8191; }}}) {
        const char* name = c.name;
        SCOPED_TRACE(name);
        bytes stream, blocks;
        for (size_t i = 0; i < frames.size(); ++i) {
            const bytes frame = padded_frame(frames[i], c.of_frame(i));
            ASSERT_EQ(frame.size(), c.of_frame(i));
            stream.insert(stream.end(), frame.begin(), frame.end());
            blocks.insert(blocks.end(), frame.begin() + 7, frame.end());
        }
        const std::string padded = write(dir, "padded.aac", stream), raw = write(dir, "padded.raw", blocks);
        EXPECT_TRUE(decoded(padded) == reference) << name;
        EXPECT_NE(veladec({"-i", padded}).err.find(length_line + " sec, "), std::string::npos) << name;
        EXPECT_EQ(veladec({"-q", "-a", dir.file("copy.aac"), padded}).status, 0) << name;
        EXPECT_TRUE(file_bytes(dir.file("copy.aac")) == stream) << name;
        EXPECT_TRUE(decoded(raw, {"-s", "48000"}) == reference) << name;
        // The padding is valid: ffmpeg decodes it as it decodes the plain stream.
        EXPECT_TRUE(test_support::ffmpeg_decode_f32(padded).samples == theirs.samples) << name;
    }
}

TEST(VeladecStream, InfoAndChannelTable) {
    VELADEC_FIXTURES(in);
    auto frames = split_adts(file_bytes(in->stereo_adts));
    auto r = veladec({"-i", in->stereo_adts});
    EXPECT_EQ(r.status, 0);
    // A frame is 1024 samples per channel, so 44100 / 1024 = 43.07 frames make a second; 431
    // frames print as 10.008.
    double seconds = frames.size() / (44100 / 1024.0);
    char line[96];
    std::snprintf(line, sizeof line, "ADTS, %.3f sec, ", float(seconds));
    EXPECT_NE(r.err.find(in->stereo_adts + " file info:\n" + line), std::string::npos) << r.err;
    // The timing line belongs to a decode and must be absent with -i. The information goes to
    // stderr and stdout stays empty.
    EXPECT_EQ(r.err.find("took:"), std::string::npos);
    EXPECT_EQ(r.out, "");

    test_support::temp_dir dir;
    auto d = veladec({"-o", dir.file("x.wav"), in->mono_adts});
    // Mono input is listed with two channels, the second of unknown position, so the table does
    // not show the stream's own channel count.
    EXPECT_NE(d.err.find("  ---------------------\n"
                         " | Config:  2 Ch       |\n"
                         "  ---------------------\n"
                         " | Ch |    Position    |\n"
                         "  ---------------------\n"
                         " | 00 | Center front   |\n"
                         " | 01 | Unknown        |\n"
                         "  ---------------------\n\n"),
              std::string::npos)
        << d.err;
    // Time and speed vary from run to run, so only the words around the numbers are checked.
    EXPECT_NE(d.err.find("Decoding " + in->mono_adts + " took: "), std::string::npos);
    EXPECT_NE(d.err.find("x real-time.\n"), std::string::npos);
}

// Damaged ADTS input ends with a clear message or a short decode, never a crash or a hang.
TEST(VeladecStream, DamagedStreams) {
    VELADEC_FIXTURES(in);
    test_support::temp_dir dir;
    bytes audio = file_bytes(in->stereo_adts);
    bytes zero_length = audio;
    // Clears all 13 length bits of the first frame and keeps the neighbouring fields. A parser
    // that steps by the stated length would not move on from here.
    zero_length[3] &= 0xFC, zero_length[4] = 0, zero_length[5] &= 0x1F;
    bytes garbage(5000);
    // A fixed pattern, so a failure can be repeated: index 1 gives 7919 >> 3 = 989, stored as 221.
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 7919 >> 3);
    bytes bad_rate = audio;
    // The rate index sits in bits 5 to 2 of this byte. The mask 0xC3 keeps the profile and the
    // high channel bit, and 13 is a reserved index with no rate behind it.
    bad_rate[2] = uint8_t((bad_rate[2] & 0xC3) | (13 << 2));
    std::vector<std::pair<const char*, bytes>> cases = {
        {"frame length 0", zero_length},
        {"truncated", bytes(audio.begin(), audio.begin() + long(audio.size() / 2 + 3))},
        {"header only", bytes(audio.begin(), audio.begin() + 7)},
        {"sync then garbage", concat({0xFF, 0xF1}, garbage)},
        {"garbage", garbage},
        {"rate index 13", bad_rate},
        {"tiny", {0xFF}},
        {"empty", {}},
    };
    for (const auto& [name, data] : cases) {
        std::string file = write(dir, "bad.aac", data);
        // Each input goes through decoding, re-wrapping and the information path. args is a copy,
        // so the file name can be appended to it.
        for (auto args : {std::vector<std::string>{"-o", dir.file("bad.wav")}, {"-a", dir.file("bad_re.aac")}, {"-i"}}) {
            args.push_back(file);
            auto r = veladec(args);
            EXPECT_FALSE(crashed(r)) << name << " " << args[0] << "\n" << r.err;
            // Success and a reported error are both acceptable, since a damaged stream may still
            // yield some audio.
            EXPECT_TRUE(r.status == 0 || r.status == 1) << name;
        }
    }
}

// ADTS names only the first four object types, in frames of 1024 samples:
// a re-wrap of anything else is refused, where it used to be written under
// a header that misnamed it (ER LC came out labelled Main) and exit 0.
TEST(VeladecStream, AdtsRewrapRefusesWhatItsHeaderCannotName) {
    VELADEC_FIXTURES(in);
    namespace mb = mp4_builder;
    // The mono LC stream as ER LC: each block's single channel element without
    // its element id and without the end element, byte-aligned.
    bytes raw;
    std::vector<uint32_t> sizes;
    for (const auto& f : split_adts(file_bytes(in->mono_adts))) {
        const bytes& p = f.payload;
        size_t last = p.size() * 8;
        while (last > 0 && !(p[(last - 1) / 8] & (0x80 >> ((last - 1) % 8)))) --last;
        ASSERT_GE(last, 6u);
        const size_t end = last - 3;  // the end element: three set bits
        bytes er((end - 3 + 7) / 8, 0);
        for (size_t bit = 3; bit < end; ++bit)
            if (p[bit / 8] & (0x80 >> (bit % 8))) er[(bit - 3) / 8] |= uint8_t(0x80 >> ((bit - 3) % 8));
        sizes.push_back(uint32_t(er.size()));
        raw.insert(raw.end(), er.begin(), er.end());
    }
    auto mp4 = [&](const bytes& asc) {
        const bytes head = mb::cat({mb::ftyp(), mb::box("mdat", raw)});
        const uint32_t at = uint32_t(head.size() - raw.size()), n = uint32_t(sizes.size());
        const bytes stbl = mb::cat({mb::stsd_mp4a(asc), mb::stts({{n, 1024}}), mb::stsz(0, sizes),
                                    mb::stsc({{1, n, 1}}), mb::stco({at})});
        return mb::cat({head, mb::box("moov", mb::trak(stbl))});
    };
    test_support::temp_dir dir;
    const std::string er = dir.file("er.m4a"), short_frames = dir.file("960.m4a");
    test_support::write_file(er, mp4({0x8A, 0x09, 0x00}));            // ER LC, 44.1 kHz, mono
    test_support::write_file(short_frames, mp4({0x12, 0x0C}));        // LC, 44.1 kHz, mono, 960 samples
    const std::string copy = dir.file("copy.aac");
    // The ER copy decodes as it is.
    EXPECT_EQ(veladec({"-q", "-o", dir.file("er.wav"), er}).status, 0);
    for (const auto& args : std::vector<std::vector<std::string>>{{"-a", copy, er}, {"-a", copy, short_frames}}) {
        const test_support::run_result r = veladec(args);
        EXPECT_NE(r.status, 0) << args.back();
        EXPECT_NE(r.err.find("ADTS cannot carry"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(copy)) << args.back();
    }
}

}  // namespace
