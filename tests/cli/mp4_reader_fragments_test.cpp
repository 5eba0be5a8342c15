// veladec's MP4 reader on movie fragments, 64-bit chunk offsets and sample
// tables that claim more than the file holds.
#include <gtest/gtest.h>

#include "mp4_builder.h"
#include "veladec/mp4_reader.h"

using namespace mp4_builder;
using namespace veladec;

namespace {

struct opened : opened_reader {
    using opened_reader::opened_reader;
    std::string sample(uint64_t s) {
        bytes b;
        mp4_reader_read_sample(reader, 0, s, b);
        return std::string(b.begin(), b.end());
    }
    std::vector<int64_t> durations() {
        std::vector<int64_t> d;
        for (uint64_t s = 0; s < mp4_reader_sample_count(reader, 0); ++s)
            d.push_back(mp4_reader_sample_duration(reader, 0, s));
        return d;
    }
};

bytes be64(uint64_t v) {
    bytes b;
    put(b, v, 8);
    return b;
}

bytes tkhd(uint32_t id) { return full_box("tkhd", 0, cat({be32(0), be32(0), be32(id), be32(0), be32(0)})); }

bytes trak_with_id(uint32_t id, const bytes& stbl) {
    return box("trak", cat({tkhd(id), box("mdia", cat({mdhd(44100), box("minf", box("stbl", stbl))}))}));
}

bytes empty_tables() { return cat({stsd_mp4a({0x12, 0x10}), stts({}), stsz(0, {}), stsc({}), stco({})}); }

bytes trex(uint32_t id, uint32_t duration, uint32_t size) {
    return full_box("trex", 0, cat({be32(id), be32(1), be32(duration), be32(size), be32(0)}));
}

bytes tfhd(uint32_t flags, uint32_t id, const bytes& fields) {
    return box("tfhd", cat({be32(flags), be32(id), fields}));
}

// flags, sample count, then the optional fields as given.
bytes trun(uint32_t flags, uint32_t count, const bytes& fields) { return box("trun", cat({be32(flags), be32(count), fields})); }

TEST(Mp4ReaderFragments, RunsBecomeSamplesWithTheirDefaults) {
    // Track 7 in an empty movie: samples come only from the two fragments. The
    // first states its base and each sample's size, with the duration from
    // "trex"; the second relies on the movie fragment as base, the fragment
    // header's default size and per-sample durations.
    bytes moov = box("moov", cat({trak_with_id(7, empty_tables()), box("mvex", trex(7, 1024, 9))}));
    bytes head = cat({ftyp(), moov});
    bytes mdat1 = box("mdat", text("AAABBC"));
    auto make_moof1 = [&](uint64_t data) {
        return box("moof", box("traf", cat({tfhd(0x1, 7, be64(data)), trun(0x200, 3, cat({be32(3), be32(2), be32(1)}))})));
    };
    bytes moof1 = make_moof1(head.size() + make_moof1(0).size() + 8);
    // moof2 + mdat2: the run's data starts at the offset it states from the moof.
    auto make_moof2 = [&](uint32_t offset) {
        return box("moof", box("traf", cat({tfhd(0x20010, 7, be32(2)),
                                            trun(0x101, 2, cat({be32(offset), be32(512), be32(100)}))})));
    };
    uint32_t moof2_size = uint32_t(make_moof2(0).size());
    bytes moof2 = make_moof2(moof2_size + 8);
    bytes file = cat({head, moof1, mdat1, moof2, box("mdat", text("DDEE"))});
    // The same fragments with the movie box moved last, as a tag editor leaves it.
    bytes moved = file;
    std::copy_n("free", 4, moved.begin() + long(ftyp().size() + 4));
    moved.insert(moved.end(), moov.begin(), moov.end());
    for (const bytes& layout : {file, moved}) {
        opened f(layout);
        ASSERT_EQ(mp4_reader_track_count(f.reader), 1);
        ASSERT_EQ(mp4_reader_sample_count(f.reader, 0), 5u);
        EXPECT_EQ(f.durations(), (std::vector<int64_t>{1024, 1024, 1024, 512, 100}));
        std::vector<std::string> got;
        for (uint64_t s = 0; s < 5; ++s) got.push_back(f.sample(s));
        EXPECT_EQ(got, (std::vector<std::string>{"AAA", "BB", "C", "DD", "EE"}));
    }
}

TEST(Mp4ReaderFragments, FragmentFollowsTheSamplesOfTheMovie) {
    // Two samples in the movie's own tables, one more in a fragment after them.
    bytes prefix = cat({ftyp(), box("mdat", text("XXYY"))});
    uint32_t at = uint32_t(prefix.size() - 4);
    bytes stbl = cat({stsd_mp4a({0x12, 0x10}), stts({{2, 1024}}), stsz(2, {}, 2), stsc({{1, 2, 1}}), stco({at})});
    bytes moov = box("moov", cat({trak_with_id(1, stbl), box("mvex", trex(1, 1024, 0))}));
    bytes head = cat({prefix, moov});
    auto make_moof = [&](uint64_t data) {
        return box("moof", box("traf", cat({tfhd(0x1, 1, be64(data)), trun(0x300, 1, cat({be32(700), be32(3)}))})));
    };
    bytes moof = make_moof(head.size() + make_moof(0).size() + 8);
    opened f(cat({head, moof, box("mdat", text("ZZZ"))}));
    ASSERT_EQ(mp4_reader_sample_count(f.reader, 0), 3u);
    EXPECT_EQ(f.durations(), (std::vector<int64_t>{1024, 1024, 700}));
    EXPECT_EQ(f.sample(0), "XX");
    EXPECT_EQ(f.sample(1), "YY");
    EXPECT_EQ(f.sample(2), "ZZZ");
}

TEST(Mp4ReaderFragments, RunsTheFileCannotHoldAreDropped) {
    bytes moov = box("moov", cat({trak_with_id(1, empty_tables()), box("mvex", trex(1, 1024, 1))}));
    bytes head = cat({ftyp(), moov});
    struct bad_run {
        const char* name;
        bytes traf;
    };
    uint64_t data = head.size() + 200;
    std::vector<bad_run> cases = {
        // 2^32-1 samples of one byte each from the defaults: more than the file has.
        {"huge count of defaults", cat({tfhd(0x1, 1, be64(data)), trun(0, 0xFFFFFFFFu, {})})},
        {"sizes past the file", cat({tfhd(0x1, 1, be64(data)), trun(0x200, 1, be32(0x7FFFFFFF))})},
        {"count past the box", cat({tfhd(0x1, 1, be64(data)), trun(0x200, 1000, be32(1))})},
        {"base past the file", cat({tfhd(0x1, 1, be64(~uint64_t(0) - 2)), trun(0x200, 1, be32(1))})},
        {"unknown track", cat({tfhd(0x1, 9, be64(data)), trun(0x200, 1, be32(1))})},
        {"no fragment header", trun(0x200, 1, be32(1))},
    };
    for (const auto& c : cases) {
        bytes file = cat({head, box("moof", box("traf", c.traf)), box("mdat", bytes(300, 'x'))});
        opened f(file);
        ASSERT_NE(f.reader, nullptr) << c.name;
        EXPECT_EQ(mp4_reader_sample_count(f.reader, 0), 0u) << c.name;
    }
}

TEST(Mp4ReaderChunkOffsets, SixtyFourBitOffsetsAreRead) {
    bytes head = cat({ftyp(), box("mdat", text("AAABBC"))});
    uint64_t at = head.size() - 6;
    bytes co64 = full_box("co64", 0, cat({be32(2), be64(at), be64(at + 5)}));
    bytes stbl = cat({stsd_mp4a({0x12, 0x10}), stts({{3, 1024}}), stsz(0, {3, 2, 1}), stsc({{1, 2, 1}, {2, 1, 1}}), co64});
    opened f(cat({head, box("moov", trak(stbl))}));
    EXPECT_EQ(f.sample(0), "AAA");
    EXPECT_EQ(f.sample(1), "BB");
    EXPECT_EQ(f.sample(2), "C");
}

TEST(Mp4ReaderChunkOffsets, SamplesAreBoundedByTheFile) {
    // 2^31 samples of a fixed size claimed over a few hundred bytes.
    bytes head = cat({ftyp(), box("mdat", bytes(400, 'a'))});
    uint32_t at = uint32_t(head.size() - 400);
    struct table_case {
        const char* name;
        bytes tables;
        uint64_t readable;  // samples read in order before the first failure; ~0: as many as fit the file
    };
    std::vector<table_case> cases = {
        {"no chunk table", cat({stsz(100, {}, 0x80000000u)}), 0},
        // From the chunk to the end of the file, nothing more.
        {"one chunk, open-ended run", cat({stsz(100, {}, 0x80000000u), stsc({{1, 0x80000000u, 1}}), stco({at})}),
         ~uint64_t(0)},
        // Twelve chunks of one sample, all on the same bytes: no more samples
        // than the file's size over theirs (0 here: known from the file).
        {"every chunk the same offset",
         cat({stsz(100, {}, 0x80000000u), stsc({{1, 1, 1}}), stco(std::vector<uint32_t>(12, at))}), 0x100},
    };
    for (const auto& c : cases) {
        bytes stbl = cat({stsd_mp4a({0x12, 0x10}), stts({{0x80000000u, 1024}}), c.tables});
        bytes file = cat({head, box("moov", trak(stbl))});
        uint64_t readable = c.readable == ~uint64_t(0) ? (file.size() - at) / 100
                            : c.readable == 0x100   ? file.size() / 100
                                                    : c.readable;
        ASSERT_LT(readable, 12u);
        opened f(file);
        uint64_t n = 0;
        bytes b;
        while (n < 1000 && mp4_reader_read_sample(f.reader, 0, n, b) != 0) ++n;
        EXPECT_EQ(n, readable) << c.name;
    }
}

}  // namespace
