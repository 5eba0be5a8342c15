// Files written by the layer: clean for ffprobe, same PCM as the ADTS they
// came from, tags seen by other readers; the reader's queries against
// ffprobe on ffmpeg-made files.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstring>
#include <sstream>

#include "mp4_test_util.h"

using namespace mp4test;
using test_support::run;
using test_support::temp_dir;

namespace {

// An empty result stands for a clean file. If ffprobe exits with an error, the prefix keeps the
// result from being empty even when nothing was printed.
std::string ffprobe_errors(const std::string& path) {
    auto r = run({"ffprobe", "-v", "error", "-show_streams", "-show_format", path});
    return r.status == 0 ? r.err : "ffprobe failed: " + r.err;
}

// Every call writes the same file name in the folder, so a second genre replaces the first file. A
// setter that fails is recorded and the rest still run.
std::string write_tagged(const temp_dir& dir, const adts_stream& s, const char* genre) {
    std::string path = dir.file("tagged.m4a");
    MP4FileHandle f = MP4Create(path.c_str());
    EXPECT_NE(f, nullptr);
    remux(f, s);
    EXPECT_TRUE(MP4SetMetadataName(f, "A Title"));
    EXPECT_TRUE(MP4SetMetadataArtist(f, "Some Artist"));
    EXPECT_TRUE(MP4SetMetadataAlbum(f, "The Album"));
    EXPECT_TRUE(MP4SetMetadataGenre(f, genre));
    EXPECT_TRUE(MP4SetMetadataYear(f, "2006"));
    EXPECT_TRUE(MP4SetMetadataTrack(f, 3, 12));
    EXPECT_TRUE(MP4SetMetadataTool(f, "layer test"));
    EXPECT_TRUE(MP4Close(f));
    return path;
}

}  // namespace

TEST(Mp4Writer, AdtsRemuxDecodesToTheSamePcm) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    for (unsigned channels : {1u, 2u}) {
        adts_stream s = make_adts(dir, "in" + std::to_string(channels) + ".aac", 1.5, 44100, channels);
        // Guards the comparisons below against an input with next to no audio in it.
        ASSERT_GT(s.frames.size(), 10u);
        std::string mp4 = dir.file("out" + std::to_string(channels) + ".m4a");
        MP4FileHandle f = MP4Create(mp4.c_str());
        ASSERT_NE(f, nullptr);
        remux(f, s);
        ASSERT_TRUE(MP4Close(f));
        EXPECT_EQ(ffprobe_errors(mp4), "");
        auto a = test_support::ffmpeg_decode_f32(dir.file("in" + std::to_string(channels) + ".aac"));
        auto b = test_support::ffmpeg_decode_f32(mp4);
        EXPECT_EQ(b.channels, channels);
        EXPECT_EQ(b.rate, 44100u);
        // Must hold before the memory comparison, which reads the length of a from both buffers.
        // It also shows that the MP4 adds or trims no samples.
        ASSERT_EQ(a.samples.size(), b.samples.size());
        // The same access units and configuration give the same decoder output, so the floats, 4
        // bytes each, can be compared exactly instead of within a tolerance.
        EXPECT_EQ(std::memcmp(a.samples.data(), b.samples.data(), a.samples.size() * 4), 0);
    }
}

TEST(Mp4Writer, TagsAreReadByOtherToolsAndByTheLayer) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    adts_stream s = make_adts(dir, "in.aac", 0.5);
    struct genre_case { const char* genre; const char* atom; };
    // A standard genre is stored by number, any other as text.
    for (auto c : {genre_case{"Jazz", "gnre"}, genre_case{"Space Polka", "\xC2\xA9gen"}}) {
        std::string path = write_tagged(dir, s, c.genre);
        EXPECT_EQ(ffprobe_errors(path), "");

        MP4FileHandle f = MP4Read(path.c_str());
        ASSERT_NE(f, nullptr);
        char* v = nullptr;
        ASSERT_TRUE(MP4GetMetadataName(f, &v));
        // The getter allocates the string and free_text copies and frees it, so v can be used
        // again for the next tag.
        EXPECT_EQ(free_text(v), "A Title");
        ASSERT_TRUE(MP4GetMetadataArtist(f, &v));
        EXPECT_EQ(free_text(v), "Some Artist");
        ASSERT_TRUE(MP4GetMetadataAlbum(f, &v));
        EXPECT_EQ(free_text(v), "The Album");
        ASSERT_TRUE(MP4GetMetadataYear(f, &v));
        EXPECT_EQ(free_text(v), "2006");
        ASSERT_TRUE(MP4GetMetadataGenre(f, &v));
        EXPECT_EQ(free_text(v), c.genre);
        uint16_t track = 0, total = 0;
        ASSERT_TRUE(MP4GetMetadataTrack(f, &track, &total));
        EXPECT_EQ(track, 3);
        EXPECT_EQ(total, 12);
        MP4Close(f);

        // An extra check by an independent tool; where it is not installed the block is skipped
        // without failing the test.
        if (test_support::have_program("AtomicParsley")) {
            auto tree = run({"AtomicParsley", path, "-T"});
            for (const char* atom : {"ftyp", "moov", "mvhd", "trak", "tkhd", "mdhd", "hdlr", "smhd", "stsd", "mp4a",
                                     "esds", "stts", "stsc", "stsz", "stco", "udta", "meta", "ilst", "mdat"})
                EXPECT_NE(tree.out.find(std::string("Atom ") + atom), std::string::npos) << atom << "\n" << tree.out;
            EXPECT_NE(tree.out.find(c.atom), std::string::npos) << tree.out;
            auto tags = run({"AtomicParsley", path, "-t"});
            EXPECT_NE(tags.out.find("A Title"), std::string::npos) << tags.out;
            EXPECT_NE(tags.out.find(c.genre), std::string::npos) << tags.out;
        }
        // Trying the import tells whether mutagen is installed, and the block is skipped if not.
        if (run({"/usr/bin/python3", "-c", "import mutagen"}).status == 0) {
            // The script prints the tags on one line separated by bars, so a single comparison
            // covers them all. The genre is taken from the text atom if there is one, otherwise
            // from the numbered atom.
            auto r = run({"/usr/bin/python3", "-c",
                          "import sys, mutagen.mp4\n"
                          "f = mutagen.mp4.MP4(sys.argv[1])\n"
                          "t = f.tags\n"
                          "g = t.get('\\xa9gen', [None])[0] or str(t.get('gnre', [None])[0])\n"
                          "print(t['\\xa9nam'][0], t['\\xa9ART'][0], t['\\xa9alb'][0], t['\\xa9day'][0], "
                          "t['\\xa9too'][0], t['trkn'][0], g, f.info.channels, f.info.sample_rate, sep='|')\n",
                          path});
            ASSERT_EQ(r.status, 0) << r.err;
            // mutagen names a numbered genre by the same ID3v1 table.
            EXPECT_EQ(r.out, std::string("A Title|Some Artist|The Album|2006|layer test|(3, 12)|") + c.genre + "|2|44100\n");
        }
    }
}

TEST(Mp4Writer, SampleTablesKeepDurationsOffsetsAndSyncFlags) {
    temp_dir dir;
    // What is written for one sample and expected back unchanged; duration and offset count in the
    // track's time scale.
    struct sample { uint32_t size; uint32_t duration; uint32_t offset; bool sync; };
    struct table_case {
        const char* name;
        std::vector<sample> samples;
        // Whether the file should contain the optional tables for rendering offsets and for sync
        // samples.
        bool ctts, stss;
    };
    const std::vector<table_case> cases = {
        {"plain", {{10, 1024, 0, true}, {20, 1024, 0, true}, {30, 1024, 0, true}}, false, false},
        // The rendering offsets begin at the third sample; the first two read back as 0.
        {"late offsets", {{10, 1024, 0, true}, {11, 1024, 0, true}, {12, 512, 1600, true}, {13, 512, 0, true}}, true, false},
        {"one non-sync", {{5, 100, 0, true}, {6, 100, 0, false}, {7, 300, 0, true}}, false, true},
        {"empty samples", {{0, 1024, 0, true}, {9, 1024, 0, true}}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("table.mp4");
        MP4FileHandle f = MP4Create(path.c_str());
        // The invalid duration stands for "no fixed duration" here, as each sample states its own
        // when it is written.
        MP4TrackId t = MP4AddAudioTrack(f, 48000, MP4_INVALID_DURATION);
        ASSERT_NE(t, MP4_INVALID_TRACK_ID);
        // The AAC configuration packed in bits: object type 2, rate index 3 for 48000 Hz, two
        // channels. The object type is read back at the end of the loop.
        uint8_t asc[2] = {0x11, 0x90};
        ASSERT_TRUE(MP4SetTrackESConfiguration(f, t, asc, 2));
        uint8_t fill = 1;
        for (const auto& s : c.samples) {
            // Each sample is filled with its own number, starting at 1, so a read from a wrong
            // position or of a neighbouring sample shows in the bytes. A size of 0 has to be
            // accepted as well.
            std::vector<uint8_t> b(s.size, fill++);
            ASSERT_TRUE(MP4WriteSample(f, t, b.data(), s.size, s.duration, s.offset, s.sync));
        }
        ASSERT_TRUE(MP4Close(f));

        auto file = test_support::read_file(path);
        // Searching the raw bytes for box names works because the samples hold only small values
        // such as 1 to 4, which can't spell a name.
        std::string text(file.begin(), file.end());
        // The tables are left out when they would say nothing: no ctts if every offset is 0, and
        // no stss if every sample is a sync sample, which is what its absence means to a reader.
        EXPECT_EQ(text.find("ctts") != std::string::npos, c.ctts);
        EXPECT_EQ(text.find("stss") != std::string::npos, c.stss);

        f = MP4Read(path.c_str());
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(MP4GetTrackNumberOfSamples(f, t), c.samples.size());
        uint64_t time = 0;
        fill = 1;
        for (MP4SampleId id = 1; id <= c.samples.size(); ++id) {
            // Sample ids count from 1, the vector from 0.
            const auto& s = c.samples[id - 1];
            EXPECT_EQ(MP4GetSampleSize(f, t, id), s.size);
            EXPECT_EQ(MP4GetSampleDuration(f, t, id), s.duration);
            EXPECT_EQ(MP4GetSampleRenderingOffset(f, t, id), s.offset);
            EXPECT_EQ(MP4GetSampleTime(f, t, id), time);
            // Asks for a time in the middle of the sample. In "late offsets" the third one starts
            // at 2048 and lasts 512, so 2304 has to give 3.
            EXPECT_EQ(MP4GetSampleIdFromTime(f, t, time + s.duration / 2), id);
            uint8_t* bytes = nullptr;
            uint32_t n = 0;
            bool sync = false;
            ASSERT_TRUE(MP4ReadSample(f, t, id, &bytes, &n, nullptr, nullptr, nullptr, &sync));
            EXPECT_EQ(n, s.size);
            EXPECT_EQ(sync, s.sync);
            for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(bytes[i], fill);
            ++fill;
            std::free(bytes);
            time += s.duration;
        }
        // The sum of the single durations; "one non-sync" gives 100 + 100 + 300 = 500.
        EXPECT_EQ(MP4GetTrackDuration(f, t), time);
        // A sample covers its start but not its end, so the time at which the last one ends
        // belongs to no sample.
        EXPECT_EQ(MP4GetSampleIdFromTime(f, t, time), MP4_INVALID_SAMPLE_ID);
        EXPECT_EQ(MP4GetTrackAudioMpeg4Type(f, t), 2);
        EXPECT_STREQ(MP4GetTrackType(f, t), "soun");
        MP4Close(f);
    }
}

// The decoder configuration's largest bit rate is that of any one-second
// window: a burst across a second boundary counts whole.
TEST(Mp4Writer, MaximumBitRateCoversAnyOneSecondWindow) {
    temp_dir dir;
    const std::string path = dir.file("burst.mp4");
    MP4FileHandle f = MP4Create(path.c_str());
    MP4TrackId t = MP4AddAudioTrack(f, 48000, 1024);
    ASSERT_NE(t, MP4_INVALID_TRACK_ID);
    uint8_t asc[2] = {0x11, 0x90};
    ASSERT_TRUE(MP4SetTrackESConfiguration(f, t, asc, 2));
    // 47 samples of 1024 cover one second; samples 37 to 56 (across 48000) are large.
    for (int i = 0; i < 120; ++i) {
        // The burst runs from 37 * 1024 = 37888 to 57 * 1024 = 58368. Windows fixed to whole
        // seconds would split it into 10 large samples on each side and give only 10 * 1000 + 37 *
        // 100 bytes.
        std::vector<uint8_t> b(i >= 37 && i < 57 ? 1000 : 100, 7);
        ASSERT_TRUE(MP4WriteSample(f, t, b.data(), static_cast<uint32_t>(b.size()), 1024, 0, true));
    }
    ASSERT_TRUE(MP4Close(f));
    const auto file = test_support::read_file(path);
    const std::string text(file.begin(), file.end());
    const size_t esds = text.find("esds");
    ASSERT_NE(esds, std::string::npos);
    // After the full box's version and flags: the ES descriptor (tag 3, its
    // length bytes, ES_ID, flags 0), then the decoder config descriptor (tag
    // 4, its length bytes, object type, stream type, buffer size in 3 bytes)
    // and its largest bit rate.
    auto skipLength = [&](size_t at) {
        while (file.at(at) & 0x80) ++at;
        // Length bytes with the top bit set are followed by another one, and the first without it
        // is the last. For 80 80 80 25 the result is the position four bytes on, where the
        // descriptor's body starts.
        return at + 1;
    };
    // Skips the four letters of the type and the four bytes of version and flags.
    size_t p = esds + 8;
    ASSERT_EQ(file.at(p), 0x03);
    p = skipLength(p + 1);
    // Zero flags mean that no optional fields follow the stream id, so the next descriptor starts
    // right after these three bytes.
    ASSERT_EQ(file.at(p + 2), 0x00);
    p += 3;
    ASSERT_EQ(file.at(p), 0x04);
    p = skipLength(p + 1) + 1 + 1 + 3;
    const uint32_t max = (uint32_t(file[p]) << 24) | (file[p + 1] << 16) | (file[p + 2] << 8) | file[p + 3];
    // The fullest window holds 47 samples, the 20 large ones and 27 small ones: 22700 bytes, or
    // 181600 bits.
    EXPECT_EQ(max, (20 * 1000 + 27 * 100) * 8u);
}

TEST(Mp4Writer, CreateFailsForAMissingFolder) {
    EXPECT_EQ(MP4Create("/nonexistent-folder-for-test/x.m4a"), nullptr);
    EXPECT_EQ(MP4Create(u"/nonexistent-folder-for-test/x.m4a"), nullptr);
    temp_dir dir;
    // The UTF-16 form of a path names the same file as its UTF-8 bytes.
    std::u16string named = u"";
    std::string base = dir.path() + "/";
    // Widening byte by byte gives correct UTF-16 only for ASCII, so this counts on a plain
    // temporary path.
    for (char c : base) named += char16_t(uint8_t(c));
    named += u"w\u00e9.m4a";
    MP4FileHandle f = MP4Create(named.c_str());
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(MP4Close(f));
    // U+00E9 is C3 A9 in UTF-8. The file made through the UTF-16 name must open under these bytes.
    f = MP4Read((base + "w\xC3\xA9.m4a").c_str());
    EXPECT_NE(f, nullptr);
    MP4Close(f);
}

namespace {

// One packet as ffprobe reports it, with its times in units of the stream's own time base.
struct probed_packet {
    int stream;
    int64_t pts, dts, duration, size;
    bool key;
};

std::vector<probed_packet> probe_packets(const std::string& path) {
    // Ignoring the edit list makes ffprobe report the times from the sample tables without the
    // shift the list would apply, which is what the layer's sample queries are compared with.
    auto r = run({"ffprobe", "-v", "error", "-ignore_editlist", "1", "-show_entries",
                  "packet=stream_index,pts,dts,duration,size,flags", "-of", "csv=p=0", path});
    std::vector<probed_packet> out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        probed_packet p{};
        char flags[8] = {};
        // A line counts only if all six fields are read, so a packet with a missing time is left
        // out and shows up as a wrong sample count in the test. The limit of 7 characters leaves
        // room for the terminating zero in flags.
        if (std::sscanf(line.c_str(), "%d,%" SCNd64 ",%" SCNd64 ",%" SCNd64 ",%" SCNd64 ",%7s", &p.stream, &p.pts, &p.dts, &p.duration, &p.size, flags) == 6) {
            // ffprobe puts K in the first place of the flags for a key frame.
            p.key = flags[0] == 'K';
            out.push_back(p);
        }
    }
    return out;
}

}  // namespace

TEST(Mp4Reader, QueriesAgreeWithFfprobeOnFfmpegFiles) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    std::string path = dir.file("av.mp4");
    // The B-frames give the video rendering offsets that differ between samples, and the group
    // size of 12 gives it several sync samples besides the first.
    auto made = run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=25:duration=2",
                     "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "mpeg4", "-bf", "2",
                     "-g", "12", "-c:a", "aac", "-b:a", "96k", path});
    ASSERT_EQ(made.status, 0) << made.err;
    auto packets = probe_packets(path);
    ASSERT_FALSE(packets.empty());

    MP4FileHandle f = MP4Read(path.c_str());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(MP4GetNumberOfTracks(f), 2u);
    EXPECT_EQ(MP4GetNumberOfTracks(f, MP4_AUDIO_TRACK_TYPE), 1u);
    MP4TrackId video = MP4FindTrackId(f, 0, MP4_VIDEO_TRACK_TYPE);
    MP4TrackId audio = MP4FindTrackId(f, 0, MP4_AUDIO_TRACK_TYPE);
    EXPECT_STREQ(MP4GetTrackType(f, video), "vide");
    // 0x40 is the registered object type for MPEG-4 audio; which kind of it, here 2 for AAC LC,
    // comes from the configuration.
    EXPECT_EQ(MP4GetTrackEsdsObjectTypeId(f, audio), 0x40);
    EXPECT_EQ(MP4GetTrackAudioMpeg4Type(f, audio), 2);
    EXPECT_EQ(MP4GetTrackTimeScale(f, audio), 48000u);
    uint8_t* config = nullptr;
    uint32_t config_size = 0;
    ASSERT_TRUE(MP4GetTrackESConfiguration(f, audio, &config, &config_size));
    ASSERT_GE(config_size, 2u);
    EXPECT_EQ(config[0], 0x11);  // LC at 48 kHz
    std::free(config);

    for (int stream = 0; stream < 2; ++stream) {
        // Takes ffprobe's stream number as the position of the track in the file, for the video
        // and the audio alike.
        MP4TrackId t = MP4FindTrackId(f, uint16_t(stream));
        std::vector<probed_packet> mine;
        for (const auto& p : packets)
            if (p.stream == stream) mine.push_back(p);
        ASSERT_EQ(MP4GetTrackNumberOfSamples(f, t), mine.size()) << stream;
        uint32_t max_size = 0;
        for (MP4SampleId id = 1; id <= mine.size(); ++id) {
            const auto& p = mine[id - 1];
            SCOPED_TRACE(std::to_string(stream) + " sample " + std::to_string(id));
            EXPECT_EQ(MP4GetSampleSize(f, t, id), uint32_t(p.size));
            // Both sides are taken relative to the first sample, since ffprobe may start its
            // decode times below zero while the layer counts them unsigned.
            EXPECT_EQ(int64_t(MP4GetSampleTime(f, t, id)) - int64_t(MP4GetSampleTime(f, t, 1)), p.dts - mine[0].dts);
            // The rendering offset is the presentation time minus the decode time, again relative
            // to the first sample so that a constant shift does not matter.
            EXPECT_EQ(int64_t(MP4GetSampleRenderingOffset(f, t, id)) - int64_t(MP4GetSampleRenderingOffset(f, t, 1)),
                      (p.pts - p.dts) - (mine[0].pts - mine[0].dts));
            // A duration is checked as the distance to the next decode time, which the last sample
            // does not have.
            if (id < mine.size()) {
                EXPECT_EQ(int64_t(MP4GetSampleDuration(f, t, id)), mine[id].dts - p.dts);
            }
            // Only the video mixes key frames with others, so the sync flag is compared for that
            // stream alone.
            if (stream == 0) {
                bool sync = false;
                uint8_t* b = nullptr;
                uint32_t n = 0;
                ASSERT_TRUE(MP4ReadSample(f, t, id, &b, &n, nullptr, nullptr, nullptr, &sync));
                std::free(b);
                EXPECT_EQ(sync, p.key);
                if (sync) {
                    // Asking for a sync sample at the very time of one must give that sample and
                    // not a neighbouring one.
                    EXPECT_EQ(MP4GetSampleIdFromTime(f, t, MP4GetSampleTime(f, t, id), true), id);
                }
            }
            max_size = std::max<uint32_t>(max_size, uint32_t(p.size));
        }
        // The largest size is collected anew for each stream from ffprobe's packets, so the
        // layer's answer is checked against figures it did not supply.
        EXPECT_EQ(MP4GetTrackMaxSampleSize(f, t), max_size);
    }
    MP4Close(f);
}
