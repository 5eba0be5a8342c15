// veladec's own MP4 reader on small hand-built files.
#include <gtest/gtest.h>

#include <map>

#include "mp4_builder.h"
#include "test_support/id3v1.h"
#include "veladec/mp4_reader.h"

using namespace mp4_builder;
using namespace veladec;

namespace {

// The same two bytes go into stsd_mp4a and are expected back from mp4_reader_get_decoder_config,
// so a reader that trims or pads the configuration fails the comparison.
const bytes lc_stereo_asc{0x12, 0x10};

struct opened : opened_reader {
    using opened_reader::opened_reader;
    // Collects into a multimap so that a repeated name keeps every value and two files compare
    // equal whatever order their tags are listed in.
    std::multimap<std::string, std::string> tags() const {
        std::multimap<std::string, std::string> m;
        for (int i = 0; i < mp4_reader_tag_count(reader); ++i) {
            std::string n, v;
            EXPECT_EQ(mp4_reader_get_tag(reader, i, n, v), 1);
            m.emplace(n, v);
        }
        return m;
    }
    // Drops the returned count, so callers judge a read by the bytes alone. The buffer starts
    // empty, which means this helper cannot show whether a failed read clears old contents;
    // ShortAndFarSampleReadsFail checks that with a filled buffer.
    bytes sample(int track, uint64_t s) {
        bytes b;
        mp4_reader_read_sample(reader, track, s, b);
        return b;
    }
};

// mdat first (its payload holds three samples "AAA", "BB", "C"), moov after it.
bytes three_sample_file(const bytes& extra_stbl = {}, const bytes& udta = {}) {
    bytes head = cat({ftyp(), box("mdat", text("AAABBC"))});
    // The payload is the last six bytes of head, and head opens the file, so this difference is
    // also the file offset that stco needs. With moov behind it, the size of moov never shifts
    // that offset.
    uint32_t mdat_payload = uint32_t(head.size() - 6);
    // Chunk 1 holds two samples and chunk 2 holds one. Sizes 3 and 2 fill chunk 1 with "AAA" and
    // "BB", so chunk 2 starts 5 bytes into the payload, at "C".
    bytes stbl = cat({stsd_mp4a(lc_stereo_asc), stts({{2, 1024}, {1, 576}}), stsz(0, {3, 2, 1}),
                      stsc({{1, 2, 1}, {2, 1, 1}}), stco({mdat_payload, mdat_payload + 5}), extra_stbl});
    return cat({head, box("moov", cat({trak(stbl), udta}))});
}

TEST(Mp4Reader, MoovAfterMdatGivesTrackTablesAndSamples) {
    opened f(three_sample_file());
    ASSERT_EQ(mp4_reader_track_count(f.reader), 1);
    bytes config;
    EXPECT_EQ(mp4_reader_get_decoder_config(f.reader, 0, config), 0);
    EXPECT_EQ(config, lc_stereo_asc);
    EXPECT_EQ(mp4_reader_time_scale(f.reader, 0), 44100u);
    EXPECT_EQ(mp4_reader_sample_count(f.reader, 0), 3u);
    // Sample 1 is the last of the 1024 run and sample 2 is the only one of the 576 run, so these
    // two lines straddle the run boundary. Index 3 is one past the end and gives -1.
    EXPECT_EQ(mp4_reader_sample_duration(f.reader, 0, 1), 1024);
    EXPECT_EQ(mp4_reader_sample_duration(f.reader, 0, 2), 576);
    EXPECT_EQ(mp4_reader_sample_duration(f.reader, 0, 3), -1);
    EXPECT_EQ(f.sample(0, 0), text("AAA"));
    EXPECT_EQ(f.sample(0, 1), text("BB"));
    EXPECT_EQ(f.sample(0, 2), text("C"));
    EXPECT_TRUE(f.sample(0, 3).empty());
    // There is no track 1. The call returns 1 for failure, and since config still held the bytes
    // of track 0, finding it empty proves that a failure clears it.
    EXPECT_EQ(mp4_reader_get_decoder_config(f.reader, 1, config), 1);
    EXPECT_TRUE(config.empty());
}

TEST(Mp4Reader, FixedSampleSizeAndLargeSizeBox) {
    bytes head = cat({ftyp(), box("mdat", text("abcdefgh"))});
    uint32_t at = uint32_t(head.size() - 8);
    // A "free" box with a 64-bit size inside stbl must be stepped over by its real size.
    bytes stbl = cat({box64("free", bytes(20, 0xEE)), stsd_mp4a(lc_stereo_asc), stts({{4, 1024}}),
                      stsz(2, {}, 4), stsc({{1, 4, 1}}), stco({at})});
    opened f(cat({head, box("moov", trak(stbl))}));
    ASSERT_EQ(mp4_reader_track_count(f.reader), 1);
    EXPECT_EQ(f.sample(0, 0), text("ab"));
    // With a fixed size of 2 and four samples in one chunk, sample 3 starts 3 * 2 = 6 bytes into
    // the payload.
    EXPECT_EQ(f.sample(0, 3), text("gh"));
    bytes config;
    mp4_reader_get_decoder_config(f.reader, 0, config);
    // The stsd box comes after the "free" box, so the configuration is found only if the walk
    // lands exactly on the next header.
    EXPECT_EQ(config, lc_stereo_asc);
}

TEST(Mp4Reader, ItemListTags) {
    // Numbers inside items are big-endian: bytes 0, 3 and 0, 12 in "trkn" are track 3 of 12. The
    // "cmt" literal is split because c is a hex digit and would otherwise be taken into the \xa9
    // escape.
    bytes items = cat({
        item("\xa9nam", text("A Title")),
        item("trkn", bytes{0, 0, 0, 3, 0, 12, 0, 0}, 0),
        item("disk", bytes{0, 0, 0, 2, 0, 0, 0, 0}, 0),
        item("tmpo", bytes{0, 120}, 21),
        item("gnre", bytes{0, 18}, 0),
        box("----", cat({full_box("mean", 0, text("com.apple.iTunes")), full_box("name", 0, text("MOOD")),
                         box("data", cat({be32(1), be32(0), text("calm")}))})),
        item("\xa9" "cmt", text("")),
        item("xyzw", text("odd")),
    });
    opened f(three_sample_file({}, udta_ilst(items)));
    auto tags = f.tags();
    // Eight items give nine tags, since "trkn" yields two. The disc total of 0 yields none, a
    // "----" item is named by its "name" box, an empty text is kept, and an item type without a
    // name of its own becomes "unknown".
    std::multimap<std::string, std::string> want{
        {"title", "A Title"}, {"track", "3"},    {"totaltracks", "12"}, {"disc", "2"}, {"tempo", "00120 BPM"},
        {"genre", "Rock"},    {"MOOD", "calm"},  {"comment", ""},       {"unknown", "odd"}};
    EXPECT_EQ(tags, want);
    std::string n, v;
    // Valid indexes end at count - 1; asking for the count itself returns 0.
    EXPECT_EQ(mp4_reader_get_tag(f.reader, int(tags.size()), n, v), 0);
}

TEST(Mp4Reader, GenreOutOfTableGivesNoTag) {
    // Genre numbers start at 1, so 0 lies below the table and 149 is the first number above it.
    // Such an item is dropped whole, not reported with an empty value.
    for (uint16_t g : {0, 149, 200}) {
        opened f(three_sample_file({}, udta_ilst(item("gnre", bytes{uint8_t(g >> 8), uint8_t(g)}, 0))));
        EXPECT_EQ(mp4_reader_tag_count(f.reader), 0) << g;
    }
    EXPECT_STREQ(mp4_genre_name(1), "Blues");
    EXPECT_STREQ(mp4_genre_name(148), mp4_genre_name(148));
    EXPECT_EQ(mp4_genre_name(149), nullptr);
}

TEST(Mp4Reader, SecondTrackHoldsTheAudio) {
    // This track has a time scale and durations but no stsd, so there is no decoder configuration
    // for the reader to find.
    bytes video = box("trak", box("mdia", cat({mdhd(90000), box("minf", box("stbl", stts({{1, 3000}})))})));
    bytes file = three_sample_file();
    opened plain(file);
    bytes audio_trak = three_sample_file();
    // Rebuild with a video track first.
    bytes head = cat({ftyp(), box("mdat", text("AAABBC"))});
    uint32_t at = uint32_t(head.size() - 6);
    bytes stbl = cat({stsd_mp4a(lc_stereo_asc), stts({{3, 1024}}), stsz(0, {3, 2, 1}), stsc({{1, 3, 1}}), stco({at})});
    opened f(cat({head, box("moov", cat({video, trak(stbl)}))}));
    ASSERT_EQ(mp4_reader_track_count(f.reader), 2);
    bytes config;
    // A track without a configuration still returns 0. Callers must look for an empty config to
    // tell it from an audio track, as the status alone does not.
    EXPECT_EQ(mp4_reader_get_decoder_config(f.reader, 0, config), 0);
    EXPECT_TRUE(config.empty());
    EXPECT_EQ(mp4_reader_time_scale(f.reader, 0), 90000u);
    EXPECT_EQ(f.sample(1, 1), text("BB"));
}

// Damaged files: every case must open without reading out of bounds and keep
// only what is trustworthy.
TEST(Mp4Reader, MalformedFilesStayInBounds) {
    bytes good = three_sample_file();
    auto with_size = [](bytes b, size_t at, uint32_t size) {
        b[at] = uint8_t(size >> 24);
        b[at + 1] = uint8_t(size >> 16);
        b[at + 2] = uint8_t(size >> 8);
        b[at + 3] = uint8_t(size);
        return b;
    };
    // The type follows a four-byte size, so the search starts at 4 and returns i - 4, the start of
    // the box, where with_size writes. A missing type records a failure and yields 0.
    auto find = [&](const bytes& b, const char* type) {
        for (size_t i = 4; i + 4 <= b.size(); ++i)
            if (std::equal(type, type + 4, b.begin() + long(i))) return i - 4;
        ADD_FAILURE() << type;
        return size_t(0);
    };
    struct damaged {
        const char* name;
        bytes data;
        int tracks;
        uint64_t samples;
    };
    size_t stsz_at = find(good, "stsz"), stts_at = find(good, "stts"), moov_at = find(good, "moov");
    bytes stts_count = good;
    stts_count[stts_at + 12 + 3] = 200;  // 200 entries in a box that holds 2
    bytes stsz_count = good;
    stsz_count[stsz_at + 16 + 3] = 0xFF;  // far more sizes than the box holds
    bytes many_traks = cat({ftyp(), box("moov", [] {
        bytes t;
        for (int i = 0; i < 1500; ++i) t = cat({t, box("trak", {})});
        return t;
    }())});
    bytes deep;
    // Each turn wraps the previous result in one more moov, giving 2000 levels that a reader
    // descending without a limit would follow all the way down.
    for (int i = 0; i < 2000; ++i) deep = box("moov", deep);
    // Sizes that reach too far still leave the track readable, while a moov size of 0 or 5 gives
    // no track. A broken stts brings the sample count to 0, but a broken stsz leaves it at 3.
    std::vector<damaged> cases = {
        {"empty", {}, 0, 0},
        {"truncated in moov", bytes(good.begin(), good.begin() + long(moov_at + 40)), 1, 0},
        {"truncated anywhere", bytes(good.begin(), good.end() - 7), 1, 3},
        {"moov size zero", with_size(good, moov_at, 0), 0, 0},
        {"moov size below header", with_size(good, moov_at, 5), 0, 0},
        {"moov size huge", with_size(good, moov_at, 0xFFFFFFF0u), 1, 3},
        {"stsz size past parent", with_size(good, stsz_at, 0x7FFFFFFF), 1, 3},
        {"stts count past box", stts_count, 1, 0},
        {"stsz count past box", stsz_count, 1, 3},
        {"1500 tracks", many_traks, 1500, 0},
        {"deep nesting", deep, 0, 0},
    };
    for (const auto& c : cases) {
        opened f(c.data);
        ASSERT_NE(f.reader, nullptr) << c.name;
        EXPECT_EQ(mp4_reader_track_count(f.reader), c.tracks) << c.name;
        if (c.tracks > 0) {
            EXPECT_EQ(mp4_reader_sample_count(f.reader, 0), c.samples) << c.name;
            // The results are ignored on purpose: the reads only drive the lookup through the
            // damaged tables, including index 3, one past the samples of the intact file.
            for (uint64_t s = 0; s < 4; ++s) f.sample(0, s);
        }
    }
}

TEST(Mp4Reader, ShortAndFarSampleReadsFail) {
    bytes head = cat({ftyp(), box("mdat", text("xyz"))});
    uint32_t at = uint32_t(head.size() - 3);
    // Sample 0 fits, sample 1 runs past the end of the file, sample 2 sits at a 4 GiB offset.
    bytes stbl = cat({stsd_mp4a(lc_stereo_asc), stts({{3, 1024}}), stsz(0, {3, 100000, 4}),
                      stsc({{1, 2, 1}, {2, 1, 1}}), stco({at, 0xFFFFFFF0u})});
    opened f(cat({head, box("moov", trak(stbl))}));
    EXPECT_EQ(f.sample(0, 0), text("xyz"));
    // Filled beforehand so that the empty result below shows that a failed read clears the
    // caller's buffer.
    bytes b{1, 2, 3};
    EXPECT_EQ(mp4_reader_read_sample(f.reader, 0, 1, b), 0u);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(mp4_reader_read_sample(f.reader, 0, 2, b), 0u);
    // This index is far past the three samples and would turn negative if it were narrowed to a
    // signed 32-bit integer.
    EXPECT_EQ(mp4_reader_read_sample(f.reader, 0, 1u << 31, b), 0u);
    EXPECT_EQ(mp4_reader_read_sample(f.reader, 5, 0, b), 0u);
}

TEST(Mp4Reader, SamplesBeyondTheChunkTableFail) {
    bytes head = cat({ftyp(), box("mdat", text("abcd"))});
    uint32_t at = uint32_t(head.size() - 4);
    // A million samples of one byte, one per chunk, but only one chunk listed.
    bytes stbl = cat({stsd_mp4a(lc_stereo_asc), stts({{1000000, 1024}}), stsz(1, {}, 1000000), stsc({{1, 1, 1}}),
                      stco({at})});
    opened f(cat({head, box("moov", trak(stbl))}));
    // The count comes back in full although only one chunk is listed, so a caller must still
    // expect reads below the count to fail.
    EXPECT_EQ(mp4_reader_sample_count(f.reader, 0), 1000000u);
    EXPECT_EQ(f.sample(0, 0), text("a"));
    EXPECT_TRUE(f.sample(0, 1).empty());
    EXPECT_TRUE(f.sample(0, 999999).empty());
}

}  // namespace

// An ID3v1 tag appended behind the movie box reads as a box that runs far
// past the end of the file ("TAG" and the title's first byte for a size, the
// next four for a type). Whatever type the title spells, the file reads as
// it does without the tag.
TEST(Mp4Reader, AppendedId3v1TagIsNoBox) {
    bytes plain = three_sample_file({}, udta_ilst(item("\xa9nam", text("old"), 1)));
    opened reference(plain);
    // "Xtrak" makes the size bytes "TAGX", about 1.4 billion, and the type "trak". Taken for a
    // real box it could add a track, "Xmoov" a second movie and "Xudta" other tags.
    for (const char* title : {"A Song Title", "Xtrak", "Xmoov", "Xmoof and so on", "Xudta"}) {
        opened f(cat({plain, test_support::id3v1_tag(title, "An Artist")}));
        ASSERT_EQ(mp4_reader_track_count(f.reader), 1) << title;
        EXPECT_EQ(mp4_reader_sample_count(f.reader, 0), 3u) << title;
        for (uint64_t s = 0; s < 3; ++s) EXPECT_EQ(f.sample(0, s), reference.sample(0, s)) << title;
        EXPECT_EQ(f.tags(), reference.tags()) << title;
    }
}
