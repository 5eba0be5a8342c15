// Parsing files into the model: movie and media headers, sample entries,
// sample tables, duration and the refusals of broken files.
#include <gtest/gtest.h>

#include "test_files.h"

using namespace boxkit;
using namespace boxkit_test;

// Parses the same track with the movie box before and after the media data; apart from which box
// comes last, the model must come out the same.
TEST(Parse, OneAacTrack) {
    aac_file_options o;
    for (bool mdat_first : {false, true}) {
        o.mdat_first = mdat_first;
        bytes data = aac_file(o);
        file_model m;
        parse_bytes(data, m);
        EXPECT_EQ(m.last_box_type, mdat_first ? make_fourcc("moov") : make_fourcc("mdat"));
        EXPECT_EQ(m.end_of_last_box, data.size());
        ASSERT_EQ(m.tracks.size(), 1u);
        const track& t = *m.tracks[0];
        EXPECT_EQ(t.type, uint32_t(track_mp4a));
        EXPECT_EQ(t.channels, 2u);
        EXPECT_EQ(t.sample_rate, 44100u);
        EXPECT_EQ(t.object_type, 0x40u);
        EXPECT_EQ(t.max_bitrate, 128000u);
        EXPECT_EQ(t.avg_bitrate, 96000u);
        EXPECT_EQ(t.decoder_config, (bytes{0x12, 0x10}));
        EXPECT_EQ(t.sample_count, 10u);
        ASSERT_EQ(t.chunk_offsets.size(), 1u);
        // The first sample lies at the start of the media data payload.
        sample_iterator it;
        sample_iterator::init(t, it, 0);
        sample_location loc;
        sample_iterator::location(t, loc, it);
        // The media bytes are 0x5A, and the byte before them is the last letter of the "mdat"
        // type. Together the two checks pin the offset to the first payload byte, so an error of
        // one in either direction shows.
        EXPECT_EQ(data[loc.file_offset], 0x5A);
        EXPECT_EQ(data[loc.file_offset - 1], 't');  // "mdat"
        // Ten samples of 1024 units each make 10240 units at 44100 per second.
        EXPECT_EQ(m.duration, to_100ns(10240, 44100));
        ASSERT_EQ(m.rows.size(), 1u);
        EXPECT_EQ(m.rows[0].start, 0u);
    }
}

TEST(Parse, TimeConversions) {
    // 1024 * 10,000,000 / 44100 is 232199.55, so the result is rounded to the nearest unit, not
    // cut off.
    EXPECT_EQ(to_100ns(1024, 44100), 232200u);
    EXPECT_EQ(to_100ns(0x90000000u, 1000), 24159191040000ull);
    // 2^50 * 10,000,000 is about 1.1e22, beyond the 1.8e19 that 64 bits hold, although the
    // quotient fits.
    EXPECT_EQ(to_100ns(uint64_t(1) << 50, 48000), 234562480592213333ull);  // no wrap past 64 bits
    // A leading offset of 2112 becomes the first row's start.
    aac_file_options o;
    o.samples = 430;
    o.extra_stbl = table("ctts", {1, 430, 2112});
    file_model m;
    parse_bytes(aac_file(o), m);
    // 2112 units at 44100 per second are 478911.56, rounded to 478912. The offset moves the row's
    // start but leaves the duration at the sum of the sample durations.
    EXPECT_EQ(m.rows[0].start, 478912u);
    EXPECT_EQ(m.duration, to_100ns(430 * 1024, 44100));
}

// Version 1 widens both timestamps and the duration to 64 bits but keeps the time scale at 32.
// With no track in the file, the duration comes from this header: 6000 / 600 is 10 seconds, or
// 100,000,000 units of 100 ns.
TEST(Parse, MovieHeaderVersionOne) {
    bytes v1 = {1, 0, 0, 0};
    put_u64(v1, 0);
    put_u64(v1, 0);
    put_u32(v1, 600);
    put_u64(v1, 6000);
    // Stands for the fixed fields after the duration, from the playback rate to the next track
    // number, which take 80 bytes.
    v1.resize(v1.size() + 80);
    file_model m;
    parse_bytes(box("moov", {box("mvhd", {v1})}), m);
    EXPECT_EQ(m.movie_time_scale, 600u);
    EXPECT_EQ(m.movie_duration, 6000u);
    EXPECT_EQ(m.duration, 100000000u);
}

TEST(Parse, MediaHeaderVersions) {
    bytes v1 = {1, 0, 0, 0};
    put_u64(v1, 0);
    put_u64(v1, 0);
    put_u32(v1, 48000);
    // Needs more than 32 bits, so a reader that kept just the low half would fail the comparison.
    put_u64(v1, 0x123456789ull);
    put_u32(v1, 0);
    // In a version 0 header, a duration of all ones means unknown. It must widen to 64 bits of
    // ones, not to 0xFFFFFFFF, which would look like a real length.
    bytes v0_unknown = u32s({0, 0, 0, 48000, 0xFFFFFFFF, 0});
    struct row { bytes mdhd; uint64_t duration; };
    for (const row& r : {row{v1, 0x123456789ull}, row{v0_unknown, ~uint64_t(0)}}) {
        bytes data = box("moov", {mvhd(1000, 5000), box("trak", {box("mdia", {box("mdhd", {r.mdhd})})})});
        file_model m;
        parse_bytes(data, m);
        EXPECT_EQ(m.tracks[0]->media_duration, r.duration);
        EXPECT_EQ(m.tracks[0]->media_time_scale, 48000u);
    }
}

namespace {
// Wraps the given sample table children in the smallest movie these tests need. There is no media
// data, so rows built on it are about reading tables, not locating samples.
bytes one_stbl_file(const bytes& stbl_children, const bytes& mdhd_box = mdhd(44100, 1024)) {
    return box("moov", {mvhd(1000, 5000), box("trak", {box("mdia", {mdhd_box, box("minf", {box("stbl", {stbl_children})})})})});
}
// Builds a video sample entry in field order: 24 bytes before the width, then the size,
// resolution, frame count, a 32-byte compressor name and the depth, followed by the decoder
// configuration box.
bytes avc1_entry() {
    bytes e(24, 0);
    put_u16(e, 320);
    put_u16(e, 240);
    put(e, u32s({0x00480000, 0x00480000, 0}));
    put_u16(e, 1);
    bytes name(32, 0);
    // The name field is a Pascal string: a length byte of 4, then "Test", then zero padding. The
    // parser keeps the length byte, so the expected text starts with \x04.
    name[0] = 4;
    name[1] = 'T';
    name[2] = 'e';
    name[3] = 's';
    name[4] = 't';
    put(e, name);
    put_u16(e, 24);
    put_u16(e, 0xFFFF);
    // One parameter set of 2 bytes and one of 1 byte, each behind a 16-bit length. The parsed
    // configuration keeps the lengths and sets but drops the leading fields and the two counts.
    bytes avcc = {1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0, 2, 0x67, 0x42, 1, 0, 1, 0x68};
    put(e, box("avcC", {avcc}));
    return box("avc1", {e});
}
}  // namespace

TEST(Parse, SampleEntriesAndTables) {
    bytes children;
    // Two entries in one description: the track ends up with the type of the second, the video
    // one.
    put(children, stsd({mp4a_entry(2, 44100, {0x12, 0x10}), avc1_entry()}));
    put(children, table("stts", {1, 3, 512}));
    put(children, table("stss", {3, 1, 5, 9}));
    put(children, table("ctts", {1, 3, 1}));
    file_model m;
    parse_bytes(one_stbl_file(children), m);
    const track& t = *m.tracks[0];
    EXPECT_EQ(t.type, uint32_t(track_avc1));
    EXPECT_EQ(t.width, 320u);
    EXPECT_EQ(t.height, 240u);
    EXPECT_STREQ(t.compressor_name.c_str(), "\x04Test");
    EXPECT_EQ(t.decoder_config, (bytes{0, 2, 0x67, 0x42, 0, 1, 0x68}));
    // Sync samples are numbered from 1 in the file and from 0 in the model, so 1, 5, 9 become 0,
    // 4, 8.
    EXPECT_EQ(t.sync_samples.storage(), (std::vector<uint32_t>{0, 4, 8}));

    // With the decoding session's flags, a video track's tables stay unread.
    file_model d;
    parse_bytes(one_stbl_file(children), d, 0x13);
    EXPECT_EQ(d.tracks[0]->type, uint32_t(track_avc1));
    EXPECT_EQ(d.tracks[0]->sample_count, 0u);
    EXPECT_TRUE(d.tracks[0]->composition_offsets.empty());
    EXPECT_TRUE(d.tracks[0]->sync_samples.empty());
}

// An entry whose child is a "wave" box instead of "esds" still parses. It leaves the object type 0
// and the configuration empty, and the sample rate comes from the entry itself.
TEST(Parse, Mp4aWithoutEsdsFirstHasNoConfig) {
    bytes e(6, 0);
    put_u16(e, 1);
    // 0x00020010 packs 2 channels and 16 bits per sample. The rate is 16.16 fixed point, so
    // 0xAC440000 reads as 0xAC44, or 44100.
    put(e, u32s({0, 0, 0x00020010, 0, 0xAC440000}));
    put(e, box("wave", {bytes(4, 0)}));
    file_model m;
    parse_bytes(one_stbl_file(stsd({box("mp4a", {e})})), m);
    EXPECT_EQ(m.tracks[0]->object_type, 0u);
    EXPECT_TRUE(m.tracks[0]->decoder_config.empty());
    EXPECT_EQ(m.tracks[0]->sample_rate, 0xAC44u);
}

TEST(Parse, BrokenFilesGiveTheLibraryTexts) {
    bytes good = aac_file();
    bytes truncated_mdat = good;
    truncated_mdat.resize(good.size() - 50);
    bytes moov_after_truncated;
    {
        aac_file_options o;
        o.mdat_first = true;
        moov_after_truncated = aac_file(o);
        // Cuts inside the media data, which also removes the movie box behind it. The skip past
        // the end must be reported first, not the missing movie header.
        moov_after_truncated.resize(100);
    }
    bytes two_moov = good;
    put(two_moov, box("moov", {mvhd(1000, 10)}));
    struct row { const char* name; bytes data; const char* error; };
    // The table counts also probe size arithmetic: 0x40000000 sizes of 4 bytes make exactly 2^32,
    // which would wrap to 0 in 32 bits and seem to fit the box.
    std::vector<row> rows = {
        {"empty", {}, "invalid or missing mvhd data"},
        {"no moov", box("free", {bytes(4, 0)}), "invalid or missing mvhd data"},
        {"duplicate moov", two_moov, "duplicate moov atom"},
        {"truncated mdat after moov", truncated_mdat, "attempting to skip past end of file"},
        {"moov after truncated mdat", moov_after_truncated, "attempting to skip past end of file"},
        {"zero size", box("moov", {mvhd(1000, 10), u32s({0}), text("trak")}), "invalid box/atom header"},
        {"child past parent", box("moov", {mvhd(1000, 10), u32s({100}), text("trak")}),
         "atom size bigger than expected"},
        {"short mvhd", box("moov", {box("mvhd", {bytes(40, 0)})}), "attempting to read past end of atom"},
        {"stts count past box", one_stbl_file(table("stts", {0x10000000, 1, 1})),
         "attempting to read past end of atom"},
        {"stsz count past box", one_stbl_file(table("stsz", {0, 0x40000000})), "attempting to read past end of atom"},
        {"stco count past box", one_stbl_file(table("stco", {0xFFFFFFFF})), "attempting to read past end of atom"},
        {"duplicate stts", one_stbl_file([] { bytes b = table("stts", {1, 1, 1}); put(b, table("stts", {1, 1, 1})); return b; }()),
         "duplicate stts data"},
        {"stss not increasing", one_stbl_file(table("stss", {2, 5, 5})), "invalid stss data"},
        {"stss from zero", one_stbl_file(table("stss", {1, 0})), "invalid stss data"},
        {"stsd too short", one_stbl_file(box("stsd", {bytes(2, 0)})), "invalid stsd atom"},
        {"zero media time scale", one_stbl_file(stsd({mp4a_entry(2, 44100, {0x12, 0x10})}), mdhd(0, 1024)),
         "invalid or missing mdhd data"},
    };
    for (const row& r : rows) {
        file_model m;
        EXPECT_EQ(error_of([&] { parse_bytes(r.data, m); }), r.error) << r.name;
    }
}

TEST(Parse, TablesOfATruncatedFileAllocateOnlyWhatIsThere) {
    // Every box claims far more than the file holds; the stts count would
    // need 4 GB if it were trusted before the entries arrive.
    auto claimed = [](const std::string& type, uint32_t size, const bytes& start) {
        bytes b;
        put_u32(b, size);
        put_text(b, type);
        put(b, start);
        return b;
    };
    // 0x1FFFFF00 entries of 8 bytes take 0xFFFFF800 bytes, which fits the claimed box size. The
    // count therefore passes as far as the box is concerned, and the end of the file has to stop
    // the read.
    bytes stts = claimed("stts", 0xFFFFFF00u, u32s({0, 0x1FFFFF00u, 1, 1024}));
    // Each container claims 16 bytes more than its child, enough for the child and its own 8-byte
    // header, so no size is refused for exceeding its parent.
    bytes stbl = claimed("stbl", 0xFFFFFF10u, stts);
    bytes minf = claimed("minf", 0xFFFFFF20u, stbl);
    bytes mdia = claimed("mdia", 0xFFFFFF30u, minf);
    bytes trak = claimed("trak", 0xFFFFFF40u, mdia);
    bytes data = claimed("moov", 0xFFFFFFF0u, mvhd(1000, 10));
    put(data, trak);
    file_model m;
    EXPECT_EQ(error_of([&] { parse_bytes(data, m); }), "attempting to read past end of file");
}

TEST(Parse, ClearMakesAModelReadyForAnotherParse) {
    file_model m;
    parse_bytes(aac_file(), m);
    m.clear();
    EXPECT_TRUE(m.tracks.empty());
    EXPECT_TRUE(m.rows.empty());
    // One track and one row again, not two: nothing from the first parse may be left to add to or
    // clash with the second.
    parse_bytes(aac_file(), m);
    EXPECT_EQ(m.tracks.size(), 1u);
    EXPECT_EQ(m.rows.size(), 1u);
}

TEST(Parse, LastBoxOfSizeZeroRunsToTheEndOfTheFile) {
    for (bool mdat_first : {false, true}) {
        aac_file_options o;
        o.mdat_first = mdat_first;
        bytes data = aac_file(o);
        uint64_t last = top_level(data).back().offset;
        // The first four bytes of a box are its 32-bit size, so this changes the last box to "runs
        // to the end" without moving anything.
        for (int i = 0; i < 4; ++i) data[last + i] = 0;
        file_model m;
        ASSERT_EQ(error_of([&] { parse_bytes(data, m); }), "") << mdat_first;
        EXPECT_TRUE(m.last_box_open);
        EXPECT_EQ(m.last_box_offset, last);
        EXPECT_EQ(m.end_of_last_box, data.size());
        EXPECT_EQ(m.tracks[0]->sample_count, 10u);
        // The stored size is the real extent, not the 0 in the file. With the movie box last it
        // ends at the end of the file, otherwise where the third top-level box begins.
        EXPECT_EQ(m.moov_offset + m.moov_size, mdat_first ? data.size() : top_level(data)[2].offset);
    }
    // Inside a container a size of 0 stays refused (the table above).
}
