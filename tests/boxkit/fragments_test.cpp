// Movie fragments folded into the sample tables, and sample counts bounded by
// what the tables and the file can hold.
#include <gtest/gtest.h>

#include "test_files.h"

using namespace boxkit;
using namespace boxkit_test;

namespace {

bytes tkhd(uint32_t id) { return box("tkhd", {u32s({0, 0, 0, id, 0, 0})}); }

bytes audio_trak(uint32_t id, std::initializer_list<bytes> tables, uint32_t media_duration = 0) {
    bytes stbl = stsd({mp4a_entry(2, 44100, {0x12, 0x10})});
    for (const bytes& t : tables) put(stbl, t);
    return box("trak", {tkhd(id), box("mdia", {mdhd(44100, media_duration), box("minf", {box("stbl", {stbl})})})});
}

bytes empty_tables_trak(uint32_t id) {
    return audio_trak(id, {table("stts", {0}), table("stsz", {0, 0}), table("stsc", {0}), table("stco", {0})});
}

bytes u64(uint64_t v) {
    bytes b;
    put_u64(b, v);
    return b;
}

bytes cat_bytes(bytes a, const bytes& b) {
    put(a, b);
    return a;
}

bytes trex(uint32_t id, uint32_t duration, uint32_t size) { return box("trex", {u32s({0, id, 1, duration, size, 0})}); }
bytes tfhd(uint32_t flags, uint32_t id, const bytes& fields = {}) { return box("tfhd", {u32s({flags, id}), fields}); }
bytes trun(uint32_t flags, uint32_t count, const bytes& fields = {}) { return box("trun", {u32s({flags, count}), fields}); }
bytes moof(std::initializer_list<bytes> traf_children) {
    bytes traf;
    for (const bytes& c : traf_children) put(traf, c);
    return box("moof", {box("mfhd", {u32s({0, 1})}), box("traf", {traf})});
}

struct expected_sample {
    uint64_t offset;
    uint32_t size, duration;
    uint64_t decode_time;
    uint32_t composition_offset;
};

void expect_samples(const track& t, const std::vector<expected_sample>& want) {
    ASSERT_EQ(t.sample_count, want.size());
    sample_iterator it;
    sample_iterator::init(t, it, 0);
    for (uint32_t n = 0; n < want.size(); ++n) {
        sample_location loc;
        sample_iterator::location(t, loc, it);
        EXPECT_EQ(loc.file_offset, want[n].offset) << n;
        EXPECT_EQ(loc.size, want[n].size) << n;
        EXPECT_EQ(loc.duration, want[n].duration) << n;
        EXPECT_EQ(it.decode_time, want[n].decode_time) << n;
        EXPECT_EQ(loc.composition_offset, want[n].composition_offset) << n;
        // Stepping and positioning agree on every sample.
        sample_iterator fresh;
        sample_iterator::init(t, fresh, n);
        sample_location again;
        sample_iterator::location(t, again, fresh);
        EXPECT_EQ(again.file_offset, loc.file_offset) << n;
        if (n + 1 < want.size()) {
            ASSERT_TRUE(sample_iterator::advance(t, it));
        }
    }
}

TEST(Fragments, RunsBecomeSamplesOfTheirTrack) {
    // An empty movie (no durations either) for track 5 with "trex" defaults of
    // 1024 and 9 bytes. The first fragment states its base and each size; the
    // second starts at its movie fragment, takes its size from the fragment
    // header and states durations and composition offsets.
    bytes head = box("ftyp", {text("iso5"), u32s({0})});
    put(head, box("moov", {mvhd(1000, 0), empty_tables_trak(5), box("mvex", {trex(5, 1024, 9)})}));
    auto first = [&](uint64_t data) {
        return moof({tfhd(0x1, 5, u64(data)), trun(0x200, 3, u32s({3, 2, 1}))});
    };
    const uint64_t data1 = head.size() + first(0).size() + 8;
    bytes file = head;
    put(file, first(data1));
    put(file, box("mdat", {text("AAABBC")}));
    auto second = [&](uint32_t offset) {
        return moof({tfhd(0x20010, 5, u32s({2})), trun(0x901, 2, u32s({offset, 512, 0, 100, 7}))});
    };
    const uint64_t moof2 = file.size();
    const uint32_t offset2 = uint32_t(second(0).size() + 8);
    put(file, second(offset2));
    put(file, box("mdat", {text("DDEE")}));

    // As a commit leaves it: the old movie box turned "free", a new one last.
    const size_t moov_at = box("ftyp", {text("iso5"), u32s({0})}).size();
    bytes moved = file;
    std::copy_n("free", 4, moved.begin() + long(moov_at + 4));
    moved.insert(moved.end(), file.begin() + long(moov_at), file.begin() + long(head.size()));
    for (const bytes* layout : {&file, &moved})
    for (int32_t flags : {int32_t(parse_all), int32_t(0x13)}) {
        SCOPED_TRACE(layout == &file ? "movie box first" : "movie box last");
        file_model m;
        parse_bytes(*layout, m, flags);
        ASSERT_EQ(m.tracks.size(), 1u);
        const track& t = *m.tracks[0];
        EXPECT_EQ(t.track_id, 5u);
        expect_samples(t, {{data1, 3, 1024, 0, 0},
                           {data1 + 3, 2, 1024, 1024, 0},
                           {data1 + 5, 1, 1024, 2048, 0},
                           {moof2 + offset2, 2, 512, 3072, 0},
                           {moof2 + offset2 + 2, 2, 100, 3584, 7}});
        // The fragments' durations are the track's and the movie's.
        EXPECT_EQ(t.media_duration, 3684u);
        EXPECT_EQ(m.movie_duration, 3684u * 1000 / 44100);
        EXPECT_EQ(m.duration, to_100ns(3684, 44100));
    }
}

TEST(Fragments, FragmentFollowsTheMoviesOwnSamples) {
    // Two samples of a constant 2 bytes in the movie's tables, then a fragment
    // of one 3-byte sample: the constant size becomes a table.
    bytes head = box("ftyp", {text("iso5"), u32s({0})});
    put(head, box("mdat", {text("XXYY")}));
    const uint32_t at = uint32_t(head.size() - 4);
    put(head, box("moov", {mvhd(1000, 46),
                           audio_trak(1, {table("stts", {1, 2, 1024}), table("stsz", {2, 2}), table("stsc", {1, 1, 2, 1}),
                                          table("stco", {1, at})},
                                      2048),
                           box("mvex", {trex(1, 1024, 0)})}));
    auto frag = [&](uint64_t data) { return moof({tfhd(0x1, 1, u64(data)), trun(0x300, 1, u32s({700, 3}))}); };
    const uint64_t data = head.size() + frag(0).size() + 8;
    bytes file = head;
    put(file, frag(data));
    put(file, box("mdat", {text("ZZZ")}));
    file_model m;
    parse_bytes(file, m, 0x13);
    const track& t = *m.tracks[0];
    expect_samples(t, {{at, 2, 1024, 0, 0}, {at + 2, 2, 1024, 1024, 0}, {data, 3, 700, 2048, 0}});
    EXPECT_EQ(t.media_duration, 2748u);
}

TEST(Fragments, RunsTheMediaDataCannotHoldEndTheFragmentsOfTheirTrack) {
    bytes head = box("ftyp", {text("iso5"), u32s({0})});
    put(head, box("moov", {mvhd(1000, 10), empty_tables_trak(1), box("mvex", {trex(1, 1024, 1)})}));
    const uint64_t data = head.size();
    struct bad_run {
        const char* name;
        bytes moof;
    };
    const std::vector<bad_run> cases = {
        // 2^32 - 1 samples of one byte from the defaults alone.
        {"a count of defaults beyond the file", moof({tfhd(0x1, 1, u64(data)), trun(0, 0xFFFFFFFFu)})},
        {"sizes beyond the file", moof({tfhd(0x1, 1, u64(data)), trun(0x200, 1, u32s({0x7FFFFFFF}))})},
        // In the file, but not in its media data: a commit may write there.
        {"data outside the media data", moof({tfhd(0x1, 1, u64(0)), trun(0x200, 1, u32s({16}))})},
        {"a base beyond the file", moof({tfhd(0x1, 1, u64(~uint64_t(0) - 2)), trun(0x200, 1, u32s({1}))})},
        {"samples of no bytes", moof({tfhd(0x11, 1, cat_bytes(u64(data), u32s({0}))), trun(0, 4)})},
        // Damaged boxes: whether a run fits hangs on the file's size, so no
        // damage to a run may fail the parse either.
        {"a run count its fields cannot back", moof({tfhd(0x1, 1, u64(data)), trun(0x200, 1000, u32s({1}))})},
        {"an empty run", moof({tfhd(0x1, 1, u64(data)), box("trun", {})})},
        {"a fragment header without its base", moof({tfhd(0x1, 1), trun(0x200, 1, u32s({1}))})},
    };
    // A good fragment after the bad one is not taken either: its samples
    // would stand in the place of the dropped ones.
    const bytes good = moof({tfhd(0x1, 1, u64(data)), trun(0x200, 1, u32s({4}))});
    for (const auto& c : cases) {
        bytes file = head;
        put(file, c.moof);
        put(file, good);
        put(file, box("mdat", {bytes(64, 'x')}));
        file_model m;
        EXPECT_EQ(error_of([&] { parse_bytes(file, m, 0x13); }), "") << c.name;
        EXPECT_EQ(m.tracks[0]->sample_count, 0u) << c.name;
    }
}

TEST(Fragments, ForgedSampleCountsAreBoundedByTheFile) {
    // 2^31 samples of 256 bytes claimed in a file of a few kilobytes.
    bytes head = box("ftyp", {text("M4A "), u32s({0})});
    put(head, box("mdat", {bytes(4096, 0x21)}));
    const uint32_t at = uint32_t(head.size() - 4096);
    struct forged {
        const char* name;
        bytes chunk_tables;
        uint32_t samples;  // 0: none; 1: as many as the file has room for
    };
    const std::vector<forged> cases = {
        {"no chunk table", {}, 0},
        {"one chunk listed", cat_bytes(table("stsc", {1, 1, 1, 1}), table("stco", {1, at})), 1},
    };
    for (const auto& c : cases) {
        bytes file = head;
        put(file, box("moov", {mvhd(1000, 1000),
                               audio_trak(1, {table("stts", {1, 0x80000000u, 1024}), table("stsz", {256, 0x80000000u}),
                                              c.chunk_tables},
                                          44100)}));
        file_model m;
        parse_bytes(file, m, 0x13);
        EXPECT_EQ(m.tracks[0]->sample_count, c.samples ? file.size() / 256 : 0u) << c.name;
        // Without the chunk tables nothing says where samples are: the count stays as stated.
        file_model unbounded;
        parse_bytes(file, unbounded, parse_audio);
        EXPECT_EQ(unbounded.tracks[0]->sample_count, 0x80000000u) << c.name;
    }
    // A track whose sample description is damaged still has its tables read:
    // they are bounded alike (2^32 - 1 samples once walked for minutes).
    bytes file = head;
    put(file, undescribed_track_movie());
    file_model m;
    parse_bytes(file, m);
    EXPECT_EQ(m.tracks[0]->type, uint32_t(track_unknown));
    EXPECT_EQ(m.tracks[0]->sample_count, 0u);
}

}  // namespace
