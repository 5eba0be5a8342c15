// Each track run ("trun") of a movie fragment becomes one more chunk of its
// track, with its sizes and durations appended to the track's tables, so the
// sample lookup walks fragmented and classic files alike. A run that the
// media data cannot hold ends the fragments of its track: later runs would
// land on the wrong sample numbers.
#include "fragments.h"

#include <algorithm>
#include <limits>

#include "box_types.h"
#include "boxkit/fragment_flags.h"
#include "boxes.h"
#include "os/uint128.h"

namespace boxkit {
namespace {

constexpr fourcc box_trex = make_fourcc("trex");
constexpr fourcc box_traf = make_fourcc("traf");
constexpr fourcc box_tfhd = make_fourcc("tfhd");
constexpr fourcc box_trun = make_fourcc("trun");

struct fragment_header {
    track* t = nullptr;
    uint64_t base = 0;
    uint32_t duration = 0, size = 0;
};

struct run {
    uint64_t start = 0;
    std::vector<uint32_t> durations, sizes, composition_offsets;
};

bool tables_read(const track& t, int32_t flags) {
    bool audio = t.type == track_mp4a || t.type == track_alac;
    bool video = t.type == track_mp4v || t.type == track_avc1;
    return (audio && (flags & parse_audio)) || (video && (flags & parse_video));
}

template <class Run, class Field>
void append_runs(array<Run>& runs, const std::vector<uint32_t>& values, Field field) {
    std::vector<Run>& v = runs.storage();
    for (uint32_t value : values) {
        if (!v.empty() && v.back().*field == value && v.back().count < std::numeric_limits<uint32_t>::max()) {
            ++v.back().count;
        } else {
            Run r{};
            r.count = 1;
            r.*field = value;
            v.push_back(r);
        }
    }
}

// Makes the size table describe exactly the track's `n` earlier samples.
bool align_sizes(track& t, uint64_t n, const run& r, uint64_t limit) {
    if (t.constant_sample_size) {
        if (std::all_of(r.sizes.begin(), r.sizes.end(), [&](uint32_t s) { return s == t.constant_sample_size; }))
            return true;
        if (n > limit / t.constant_sample_size) return false;
        t.sample_sizes.storage().assign(n, t.constant_sample_size);
        t.constant_sample_size = 0;
        return true;
    }
    if (n > t.sample_sizes.size() && n - t.sample_sizes.size() > limit) return false;
    t.sample_sizes.storage().resize(n, 0);
    return true;
}

bool append_run(track& t, int32_t flags, const run& r, uint64_t limit) {
    const uint64_t n = t.sample_count;
    if (n + r.sizes.size() > std::numeric_limits<uint32_t>::max()) return false;
    if (!align_sizes(t, n, r, limit)) return false;
    append_runs(t.time_to_sample, r.durations, &time_to_sample_run::delta);
    if (!t.constant_sample_size) t.sample_sizes.storage().insert(t.sample_sizes.storage().end(), r.sizes.begin(), r.sizes.end());
    if (flags & parse_chunk_tables) {
        t.chunk_offsets.storage().push_back(r.start);
        t.sample_to_chunk.storage().push_back(
            {static_cast<uint32_t>(t.chunk_offsets.size()), static_cast<uint32_t>(r.sizes.size()), 1});
    }
    bool video = t.type == track_mp4v || t.type == track_avc1;
    if (!r.composition_offsets.empty() && ((flags & parse_chunk_tables) || !video)) {
        uint64_t covered = 0;
        for (const auto& c : t.composition_offsets) covered += c.count;
        if (covered < n) t.composition_offsets.storage().push_back({static_cast<uint32_t>(n - covered), 0});
        if (covered <= n) append_runs(t.composition_offsets, r.composition_offsets, &composition_offset_run::offset);
    }
    t.sample_count = static_cast<uint32_t>(n + r.sizes.size());
    return true;
}

// Damaged fragment boxes end the fragments of their track rather than the
// parse, as a run that does not fit does: a file's fragments either add
// samples or not, its parse never fails over them. Hence lengths are
// checked here, not thrown over.
fragment_header read_tfhd(atom_stream& s, uint64_t moof_start, uint64_t data_end, file_model& m,
                          fragment_context& f) {
    fragment_header h;
    if (s.remaining() < 8) return h;
    uint32_t flags = read_u32(s) & 0xFFFFFF;
    uint32_t id = read_u32(s);
    for (const auto& t : m.tracks)
        if (t->track_id == id) h.t = t.get();
    uint64_t fields = (flags & tfhd_base_data_offset ? 8 : 0);
    for (uint32_t bit : {tfhd_description_index, tfhd_default_duration, tfhd_default_size, tfhd_default_flags})
        if (flags & bit) fields += 4;
    if (s.remaining() < fields) {
        if (h.t) f.broken.push_back(h.t);
        h.t = nullptr;
        return h;
    }
    for (const auto& d : f.track_defaults)
        if (d.track_id == id) {
            h.duration = d.duration;
            h.size = d.size;
        }
    // Without a stated base the first fragment starts at its movie fragment
    // and every later one where the data of the one before ended.
    if (flags & tfhd_base_data_offset) h.base = read_u64(s);
    else h.base = flags & tfhd_base_is_moof ? moof_start : data_end;
    if (flags & tfhd_description_index) read_u32(s);
    if (flags & tfhd_default_duration) h.duration = read_u32(s);
    if (flags & tfhd_default_size) h.size = read_u32(s);
    if (flags & tfhd_default_flags) read_u32(s);
    return h;
}

// Reads one run; false when the media data cannot hold its samples.
bool read_trun(atom_stream& s, const fragment_header& h, uint64_t data_start, const fragment_context& f, run& r) {
    const uint64_t limit = f.media_bytes;
    if (s.remaining() < 8) return false;
    uint32_t flags = read_u32(s) & 0xFFFFFF;
    uint32_t count = read_u32(s);
    uint32_t fields = trun_sample_fields(flags);
    uint64_t head = (flags & trun_data_offset ? 4 : 0) + (flags & trun_first_sample_flags ? 4 : 0);
    if (s.remaining() < head || uint64_t(count) * fields * 4 > s.remaining() - head) return false;
    int64_t offset = flags & trun_data_offset ? static_cast<int32_t>(read_u32(s)) : 0;
    if (flags & trun_first_sample_flags) read_u32(s);
    // Every sample holds at least a byte: a count of defaults alone is bounded by the file.
    if (count == 0 || count > limit) return false;
    if (!(flags & trun_size) && (h.size == 0 || uint64_t(count) * h.size > limit)) return false;
    r.start = flags & trun_data_offset ? h.base + static_cast<uint64_t>(offset) : data_start;
    r.durations.assign(count, h.duration);
    r.sizes.assign(count, h.size);
    if (flags & trun_composition_offset) r.composition_offsets.assign(count, 0);
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (flags & trun_duration) r.durations[i] = read_u32(s);
        if (flags & trun_size) r.sizes[i] = read_u32(s);
        if (flags & trun_flags) read_u32(s);
        if (flags & trun_composition_offset) r.composition_offsets[i] = read_u32(s);
        total += r.sizes[i];
    }
    return total > 0 && f.holds(r.start, total);
}

}  // namespace

bool fragment_context::holds(uint64_t start, uint64_t bytes) const {
    // The last box that begins at or before `start` is the only one that can hold it.
    auto it = std::upper_bound(media.begin(), media.end(), start,
                               [](uint64_t at, const std::pair<uint64_t, uint64_t>& box) { return at < box.first; });
    if (it == media.begin()) return false;
    --it;
    return start <= it->second && bytes <= it->second - start;
}

uint64_t fragment_context::file_size() {
    if (!size_known_) {
        uint64_t here = file_.tell();
        size_ = here + file_.skip(std::numeric_limits<uint64_t>::max() / 2);
        file_.seek(here);
        size_known_ = true;
    }
    return size_;
}

void read_mvex(atom_stream& s, uint64_t payload, fragment_context& f) {
    walk_children(s, payload, [&](atom_stream& c, fourcc type, uint64_t) {
        if (type != box_trex) return;
        read_u32(c);
        fragment_context::defaults d;
        d.track_id = read_u32(c);
        read_u32(c);  // sample description index
        d.duration = read_u32(c);
        d.size = read_u32(c);
        f.track_defaults.push_back(d);
    });
}

namespace {

void read_moof(atom_stream& s, uint64_t payload, uint64_t moof_start, file_model& m, fragment_context& f) {
    f.seen = true;
    uint64_t data_end = moof_start;
    walk_children(s, payload, [&](atom_stream& traf, fourcc type, uint64_t size) {
        if (type != box_traf) return;
        fragment_header h;
        bool usable = false;
        uint64_t run_end = 0;
        walk_children(traf, size, [&](atom_stream& c, fourcc ctype, uint64_t) {
            if (ctype == box_tfhd) {
                h = read_tfhd(c, moof_start, data_end, m, f);
                usable = h.t && std::find(f.broken.begin(), f.broken.end(), h.t) == f.broken.end();
                run_end = h.base;
            } else if (ctype == box_trun && usable) {
                run r;
                track& t = *h.t;
                if (!read_trun(c, h, run_end, f, r) ||
                    (tables_read(t, m.flags) && !append_run(t, m.flags, r, f.media_bytes))) {
                    f.broken.push_back(&t);
                    usable = false;
                    return;
                }
                uint64_t duration = 0;
                for (uint32_t d : r.durations) duration += d;
                if (t.media_duration != ~uint64_t(0)) t.media_duration += duration;
                run_end = r.start;
                for (uint32_t n : r.sizes) run_end += n;
                data_end = run_end;
            }
        });
    });
}

}  // namespace

void fragment_context::read_fragments(file_model& m) {
    if (moofs.empty()) return;
    media_bytes = 0;
    for (const auto& [start, end] : media) media_bytes += end - start;
    uint64_t here = file_.tell();
    for (const place& p : moofs) {
        file_.seek(p.offset + p.header_size);
        file_stream fs(file_);
        atom_stream box(fs, p.payload);
        read_moof(box, p.payload, p.offset, m, *this);
    }
    file_.seek(here);
}

void finish_sample_tables(file_model& m, fragment_context& f) {
    f.read_fragments(m);
    if (f.seen && m.movie_time_scale) {
        // The movie header of a fragmented file covers only the movie's own samples.
        for (const auto& t : m.tracks) {
            if (!t->media_time_scale || t->media_duration == ~uint64_t(0)) continue;
            const os::uint128 d = os::divide(os::multiply(t->media_duration, m.movie_time_scale), t->media_time_scale);
            uint32_t movie = d > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(uint64_t(d));
            m.movie_duration = std::max(m.movie_duration, movie);
        }
    }
    if (!(m.flags & parse_chunk_tables)) return;
    for (const auto& t : m.tracks) {
        if (!t->sample_count) continue;
        // No chunk, no place for a sample; samples of one size do not overlap,
        // so the file holds no more of them than it has room for.
        if (t->chunk_offsets.empty())
            t->sample_count = 0;
        else if (t->constant_sample_size)
            t->sample_count = static_cast<uint32_t>(
                std::min<uint64_t>(t->sample_count, f.file_size() / t->constant_sample_size));
    }
}

}  // namespace boxkit
