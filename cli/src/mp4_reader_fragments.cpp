// Movie fragments: each track run ("trun") becomes one more chunk of its
// track, so the sample lookup needs no second path. Every run is checked
// against the file before anything is appended: a count that the file cannot
// back is dropped whole, never allocated.
#include <algorithm>

#include "boxkit/fragment_flags.h"
#include "mp4_reader_internal.h"

namespace veladec {
namespace {

using namespace boxkit;

struct fragment_header {
    mp4_reader_track* track = nullptr;
    uint64_t base = 0;
    uint32_t duration = 0, size = 0;
};

mp4_reader_track* track_with_id(mp4_reader& r, uint32_t id) {
    for (auto& t : r.tracks)
        if (t->track_id == id) return t.get();
    return nullptr;
}

bool read_tfhd(mp4_reader& r, const mp4_box_header& box, uint64_t moof_start, uint64_t data_end,
               fragment_header& f) {
    mp4_cursor c(r, box.end());
    uint32_t flags = c.u32() & 0xFFFFFF;
    uint32_t id = c.u32();
    f = fragment_header{};
    f.track = track_with_id(r, id);
    for (const auto& d : r.fragment_defaults)
        if (d.track_id == id) {
            f.duration = d.duration;
            f.size = d.size;
        }
    // Without a stated base, the first fragment starts at its movie fragment
    // and every later one where the data of the previous one ended.
    f.base = flags & tfhd_base_data_offset ? c.u64() : flags & tfhd_base_is_moof ? moof_start : data_end;
    if (flags & tfhd_description_index) c.u32();
    if (flags & tfhd_default_duration) f.duration = c.u32();
    if (flags & tfhd_default_size) f.size = c.u32();
    if (flags & tfhd_default_flags) c.u32();
    return c.ok() && f.track;
}

// Makes the track's size table describe exactly its `n` earlier samples, so
// that the run's sizes land on the right sample numbers.
bool align_sizes(mp4_reader_track& t, uint64_t n, uint64_t limit) {
    if (t.fixed_sample_size) {
        if (n > limit / t.fixed_sample_size) return false;
        t.sample_sizes.assign(n, t.fixed_sample_size);
        t.fixed_sample_size = 0;
        return true;
    }
    if (t.sample_sizes.size() < n && n - t.sample_sizes.size() > limit) return false;
    t.sample_sizes.resize(n, 0);
    return true;
}

void append_durations(mp4_reader_track& t, const std::vector<uint32_t>& durations) {
    for (uint32_t d : durations) {
        if (!t.stts_deltas.empty() && t.stts_deltas.back() == d && t.stts_counts.back() < UINT32_MAX) {
            ++t.stts_counts.back();
        } else {
            t.stts_counts.push_back(1);
            t.stts_deltas.push_back(d);
        }
    }
}

// One run of a fragment. Returns where its data ends (the start of the next
// run that states no offset), or 0 when it cannot be taken.
uint64_t read_trun(mp4_reader& r, const mp4_box_header& box, const fragment_header& f, uint64_t data_start) {
    mp4_cursor c(r, box.end());
    uint32_t flags = c.u32() & 0xFFFFFF;
    uint32_t count = c.u32();
    int64_t offset = flags & trun_data_offset ? int32_t(c.u32()) : 0;
    if (flags & trun_first_sample_flags) c.u32();
    uint32_t fields = trun_sample_fields(flags);
    // Every sample holds at least one byte of the file, and its fields (if
    // any) are in the box: either bounds the count before any table grows.
    if (!c.ok() || count == 0 || count > r.file_size || uint64_t(count) * 4 * fields > c.remaining()) return 0;
    if (!(flags & trun_size) && (f.size == 0 || uint64_t(count) * f.size > r.file_size)) return 0;
    uint64_t start = flags & trun_data_offset ? f.base + uint64_t(offset) : data_start;
    std::vector<uint32_t> durations(count, f.duration), sizes(count, f.size);
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (flags & trun_duration) durations[i] = c.u32();
        if (flags & trun_size) sizes[i] = c.u32();
        if (flags & trun_flags) c.u32();
        if (flags & trun_composition_offset) c.u32();
        total += sizes[i];
    }
    if (!c.ok() || total == 0 || start > r.file_size || total > r.file_size - start) return 0;

    mp4_reader_track& t = *f.track;
    uint64_t before = 0;
    for (uint32_t n : t.stts_counts) before += n;
    if (!align_sizes(t, before, r.file_size)) return 0;
    t.stts_read = true;
    append_durations(t, durations);
    t.sample_sizes.insert(t.sample_sizes.end(), sizes.begin(), sizes.end());
    t.chunk_offsets.push_back(start);
    t.stsc_first_chunk.push_back(uint32_t(t.chunk_offsets.size()));
    t.stsc_samples_per_chunk.push_back(count);
    t.stsc_description_index.push_back(1);
    return start + total;
}

}  // namespace

void mp4_read_trex(mp4_cursor& c, mp4_reader& r) {
    c.skip(4);
    mp4_fragment_defaults d;
    d.track_id = c.u32();
    c.u32();  // sample description index
    d.duration = c.u32();
    d.size = c.u32();
    if (c.ok()) r.fragment_defaults.push_back(d);
}

void mp4_read_moof(mp4_reader& r, const mp4_box_header& moof) {
    uint64_t data_end = moof.start;
    while (r.position < moof.end()) {
        mp4_box_header traf = mp4_read_box_header(r, moof.end());
        if (traf.size == 0) return;
        if (traf.code == box_traf) {
            fragment_header f;
            bool usable = false;
            uint64_t run_end = 0;
            while (r.position < traf.end()) {
                mp4_box_header child = mp4_read_box_header(r, traf.end());
                if (child.size == 0) break;
                if (child.code == box_tfhd) {
                    usable = read_tfhd(r, child, moof.start, data_end, f);
                    run_end = f.base;
                } else if (child.code == box_trun && usable) {
                    // A run that cannot be taken would leave the later ones on
                    // the wrong sample numbers: the rest of the fragment goes too.
                    run_end = read_trun(r, child, f, run_end);
                    if (run_end == 0) usable = false;
                    else data_end = run_end;
                }
                if (!mp4_seek(r, child.end())) return;
            }
        }
        if (!mp4_seek(r, traf.end())) return;
    }
}

}  // namespace veladec
