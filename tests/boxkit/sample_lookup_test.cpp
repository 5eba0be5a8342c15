// Sample lookup by number and by time over run tables.
#include <gtest/gtest.h>

#include "test_files.h"

using namespace boxkit;
using boxkit_test::error_of;

namespace {

// Builds tracks in memory from short run tables and checks that samples are found by time, by
// number and by stepping. make_track gives sample i the size 100 + i, so a byte offset inside a
// chunk reveals which samples were added up. sample_iterator::init goes straight to a sample,
// advance moves one further, and location turns either position into file offset, time, duration
// and size. seek does the same through a file_model, picking the track by the iterator's
// track_index.
track make_track(std::initializer_list<time_to_sample_run> stts, std::initializer_list<sample_to_chunk_entry> stsc,
                 uint32_t samples) {
    track t;
    for (auto r : stts) t.time_to_sample.push_back(r);
    for (auto e : stsc) t.sample_to_chunk.push_back(e);
    t.sample_count = samples;
    for (uint32_t i = 0; i < samples; ++i) t.sample_sizes.push_back(100 + i);
    t.media_time_scale = 44100;
    return t;
}

}  // namespace

TEST(SampleLookup, SampleFromTime) {
    track t = make_track({{3, 1024}, {2, 512}}, {}, 5);
    struct row { uint64_t time; uint32_t sample; uint32_t remainder; const char* error; };
    // Three samples of 1024 end at 3072 and two of 512 end at 4096. Time 3500 is 428 into sample
    // 3; sample 4 starts at 3584, so 4095 is 511 into it. 4096 is the first time past the end.
    const row rows[] = {{0, 0, 0, ""}, {3072, 3, 0, ""}, {3500, 3, 428, ""}, {4095, 4, 511, ""},
                        {4096, 0, 0, "frame out of range"}};
    for (const row& r : rows) {
        // 99 is not an expected remainder, so a call that left the variable alone would be
        // noticed.
        uint32_t sample = 0, remainder = 99;
        EXPECT_EQ(error_of([&] { sample = t.sample_from_time(r.time, &remainder); }), r.error) << r.time;
        if (!*r.error) {
            EXPECT_EQ(sample, r.sample) << r.time;
            EXPECT_EQ(remainder, r.remainder) << r.time;
        }
    }
    track empty;
    EXPECT_EQ(error_of([&] { empty.sample_from_time(0, nullptr); }), "frame out of range");
}

TEST(SampleLookup, ChunksOfSampleToChunkRuns) {
    struct row { std::vector<sample_to_chunk_entry> stsc; uint32_t sample; uint32_t chunk; uint32_t first; };
    // Chunks count from 1 and samples from 0. With {1, 10, 1} and {3, 5, 1}, chunks 1 and 2 hold
    // samples 0 to 19, chunk 3 holds 20 to 24 and chunk 4 starts at 25. The last run goes on for
    // as long as there are samples.
    const row rows[] = {
        {{{1, 10, 1}}, 25, 3, 20},
        {{{1, 10, 1}, {3, 5, 1}}, 25, 4, 25},
        {{{1, 10, 1}, {3, 5, 1}}, 24, 3, 20},
        {{{1, 10, 1}, {3, 5, 1}}, 0, 1, 0},
    };
    for (const row& r : rows) {
        track t = make_track({{40, 1024}}, {}, 40);
        for (auto e : r.stsc) t.sample_to_chunk.push_back(e);
        sample_iterator it;
        sample_iterator::init(t, it, r.sample);
        EXPECT_EQ(it.chunk, r.chunk) << r.sample;
        EXPECT_EQ(it.chunk_first_sample, r.first) << r.sample;
        uint64_t in_chunk = 0;
        // Adds the sizes of the samples ahead of the wanted one in its chunk. For sample 25 in a
        // chunk that starts at 20 that is 120 + 121 + 122 + 123 + 124 = 610.
        for (uint32_t s = r.first; s < r.sample; ++s) in_chunk += 100 + s;
        EXPECT_EQ(it.chunk_byte_offset, in_chunk);
    }
}

TEST(SampleLookup, SteppingMatchesPositioningOnEverySample) {
    // Seven samples fill chunk 1 with three and chunks 2 and 3 with two each, so the walk crosses
    // chunk borders and changes of duration and composition offset at different samples.
    track t = make_track({{3, 1024}, {4, 512}}, {{1, 3, 1}, {2, 2, 1}, {4, 1, 1}}, 7);
    t.composition_offsets.push_back({2, 2112});
    t.composition_offsets.push_back({5, 7});
    t.chunk_offsets.storage() = {1000, 2000, 3000, 4000, 5000};
    sample_iterator walked;
    sample_iterator::init(t, walked, 0);
    for (uint32_t n = 0; n < 7; ++n) {
        sample_iterator direct;
        sample_iterator::init(t, direct, n);
        sample_location a, b;
        sample_iterator::location(t, a, walked);
        sample_iterator::location(t, b, direct);
        EXPECT_EQ(a.file_offset, b.file_offset) << n;
        EXPECT_EQ(a.composition_time, b.composition_time) << n;
        EXPECT_EQ(a.duration, b.duration) << n;
        EXPECT_EQ(a.size, 100 + n);
        // No step after the last sample, so `walked` still stands on sample 6 for the checks
        // below.
        if (n + 1 < 7) {
            ASSERT_TRUE(sample_iterator::advance(t, walked));
        }
    }
    sample_location loc;
    sample_iterator::location(t, loc, walked);
    EXPECT_EQ(loc.composition_time, 3 * 1024 + 3 * 512 + 7u);
    // A failed step at the end leaves the iterator on the last sample.
    EXPECT_FALSE(sample_iterator::advance(t, walked));
    EXPECT_EQ(walked.sample, 6u);

    file_model m;
    m.tracks.push_back(make_shared_ref<track>(t));
    walked.track_index = 0;
    EXPECT_EQ(error_of([&] { sample_iterator::seek(7, walked, m); }), "error advancing iterator");
    sample_iterator::seek(2, walked, m);
    EXPECT_EQ(walked.sample, 2u);
    // The model holds one track, so index 1 is out of range even though sample 5 exists in track
    // 0.
    walked.track_index = 1;
    EXPECT_EQ(error_of([&] { sample_iterator::seek(5, walked, m); }), "array access out of range");
}

TEST(SampleLookup, ChunkBoundaryResetsTheInChunkOffset) {
    track t = make_track({{40, 1024}}, {{1, 10, 1}}, 40);
    sample_iterator it;
    // Sample 19 is the last in chunk 2. One step enters chunk 3 at offset 0, and the next adds the
    // 120 bytes of sample 20.
    sample_iterator::init(t, it, 19);
    ASSERT_TRUE(sample_iterator::advance(t, it));
    EXPECT_EQ(it.chunk, 3u);
    EXPECT_EQ(it.chunk_byte_offset, 0u);
    ASSERT_TRUE(sample_iterator::advance(t, it));
    EXPECT_EQ(it.chunk_byte_offset, 120u);
    sample_location loc;
    sample_iterator::location(t, loc, it);
    EXPECT_EQ(loc.file_offset, 8u + 120u);  // no chunk offsets: 8
}

TEST(SampleLookup, TrackInfoBitrateAndLead) {
    track t;
    t.type = track_mp4a;
    t.constant_sample_size = 4;
    t.sample_count = 1000;
    t.media_time_scale = 44100;
    t.media_duration = 44100;
    t.avg_bitrate = 777;
    EXPECT_EQ(t.total_bytes(), 4000u);
    EXPECT_EQ(t.bytes_between(10, 20), 40u);
    track_info info;
    t.get_info(info);
    // 1000 samples of 4 bytes are 32000 bits, and 44100 units at 44100 per second last one second.
    // With an all-ones duration the stored average is reported instead.
    EXPECT_EQ(info.bitrate, 32000u);
    t.media_duration = ~uint64_t(0);
    t.get_info(info);
    EXPECT_EQ(info.bitrate, 777u);

    // A run with count 0 covers no sample, so the lead comes from the second run, 2112. It is
    // limited to the media duration, hence 1000 further down.
    t.composition_offsets.push_back({0, 7});
    t.composition_offsets.push_back({3, 2112});
    t.media_duration = 441000;
    t.get_info(info);
    EXPECT_EQ(info.lead, 2112u);
    t.media_duration = 1000;
    t.get_info(info);
    EXPECT_EQ(info.lead, 1000u);
    t.type = track_alac;
    EXPECT_EQ(t.lead(), 0u);

    track listed;
    listed.sample_sizes.storage() = {1, 2, 3};
    // The end is exclusive: samples 0 and 1 give 1 + 2 = 3.
    EXPECT_EQ(listed.bytes_between(0, 2), 3u);
    EXPECT_EQ(error_of([&] { listed.bytes_between(0, 3); }), "frame out of range");
    EXPECT_EQ(error_of([&] { listed.sample_size(3); }), "array access out of range");
}
