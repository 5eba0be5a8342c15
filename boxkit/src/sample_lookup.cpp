/*
 * Finds where a sample lies in the file and when it plays, by keeping a position in each of the
 * track's run tables. init works that position out from the start of the tables, advance moves it
 * by one sample, and seek picks between them; location then turns it into an offset, size and
 * times. The iterator holds only indices and sums, so it fits only the track it was set up for,
 * with tables that stay unchanged. The track methods do the sums over sizes, offsets and
 * durations.
 */
#include "boxkit/sample_lookup.h"

namespace boxkit {
namespace {

// Moves the iterator's sample-to-chunk position forward to the chunk that
// holds sample n; each entry is passed once while stepping through a file.
void chunk_step(const track& t, sample_iterator& it, uint32_t n) {
    // stsc_entry counts the entries already passed, so the one in force is the entry before it.
    const auto& stsc = t.sample_to_chunk;
    uint64_t first_chunk = 1, per_chunk = 0;
    if (it.stsc_entry > 0) {
        first_chunk = stsc[it.stsc_entry - 1].first_chunk;
        per_chunk = stsc[it.stsc_entry - 1].samples_per_chunk;
    }
    uint64_t before = it.samples_before_entry;
    // With entries (chunk 1, 10 samples) and (chunk 3, 5 samples) and n = 22, the second entry is
    // reached after 2 * 10 = 20 samples; the sample is then in chunk 3, whose first sample is 20.
    while (it.stsc_entry < stsc.size()) {
        uint64_t g = stsc[it.stsc_entry].first_chunk;
        // An entry that does not lie beyond the last one holds no samples, which keeps the
        // subtraction from wrapping.
        uint64_t held = g > first_chunk ? (g - first_chunk) * per_chunk : 0;
        if (n < before + held) break;
        before += held;
        per_chunk = stsc[it.stsc_entry].samples_per_chunk;
        first_chunk = g;
        ++it.stsc_entry;
    }
    // Kept so the next call can go on from here. The search only moves forward, so an earlier
    // sample needs init.
    it.samples_before_entry = static_cast<uint32_t>(before);
    uint64_t chunk = per_chunk ? first_chunk + (n - before) / per_chunk : 1;
    it.chunk = static_cast<uint32_t>(chunk);
    it.chunk_first_sample = static_cast<uint32_t>((chunk - first_chunk) * per_chunk + before);
}

// One sample further in a run table; past the last run both become -1.
template <class Run>
void step_run(const array<Run>& runs, int32_t& run, int32_t& pos) {
    // Both must be valid on entry; advance checks for -1 before it calls.
    if (uint32_t(++pos) < runs[run].count) return;
    if (uint32_t(run) + 1 < runs.size()) {
        ++run;
        pos = 0;
    } else {
        run = pos = -1;
    }
}

}  // namespace

void sample_iterator::init(const track& t, sample_iterator& it, uint32_t n) {
    it.sample = n;
    // Stays -1 if no run covers n, and location then takes the offset as 0.
    it.ctts_run = it.ctts_pos = -1;
    uint64_t passed = 0;
    for (uint32_t r = 0; r < t.composition_offsets.size(); ++r) {
        uint64_t count = t.composition_offsets[r].count;
        if (n < passed + count) {
            it.ctts_run = static_cast<int32_t>(r);
            it.ctts_pos = static_cast<int32_t>(n - passed);
            break;
        }
        passed += count;
    }
    it.stts_run = it.stts_pos = -1;
    it.decode_time = 0;
    passed = 0;
    uint64_t time = 0;
    for (uint32_t r = 0; r < t.time_to_sample.size(); ++r) {
        const auto& run = t.time_to_sample[r];
        if (n < passed + run.count) {
            it.stts_run = static_cast<int32_t>(r);
            it.stts_pos = static_cast<int32_t>(n - passed);
            // With runs of 3 samples at 100 and 2 at 50, sample 4 is one into the second run: 300
            // + 50 * 1 = 350.
            it.decode_time = time + uint64_t(run.delta) * (n - passed);
            break;
        }
        passed += run.count;
        time += uint64_t(run.count) * run.delta;
    }
    // chunk_step goes on from these fields, so they must be 0 for a search from the start.
    it.stsc_entry = it.samples_before_entry = it.chunk = it.chunk_first_sample = 0;
    chunk_step(t, it, n);
    it.chunk_byte_offset = t.bytes_between(it.chunk_first_sample, n);
}

void sample_iterator::seek(uint32_t n, sample_iterator& it, const file_model& model) {
    // Chunks count from 1, so a chunk of 0 marks an iterator that has not been placed yet and must
    // go through init.
    if (it.sample == n && it.chunk != 0) return;
    const track& t = *model.tracks[it.track_index];
    // Reading in order takes this short way; a jump or a step back scans the tables again.
    if (n == it.sample + 1 && it.chunk != 0) {
        if (!advance(t, it)) throw exception("error advancing iterator");
        return;
    }
    init(t, it, n);
}

bool sample_iterator::advance(const track& t, sample_iterator& it) {
    // At the last sample the iterator is left untouched.
    if (uint64_t(it.sample) + 1 >= t.sample_count) return false;
    uint32_t previous = it.sample++;
    if (it.ctts_run != -1) step_run(t.composition_offsets, it.ctts_run, it.ctts_pos);
    if (it.stts_run != -1) {
        // Adds the duration of the sample being left, so it must come before step_run, which may
        // move to the next run or set the index to -1.
        it.decode_time += t.time_to_sample[it.stts_run].delta;
        step_run(t.time_to_sample, it.stts_run, it.stts_pos);
    }
    uint32_t old_first = it.chunk_first_sample;
    chunk_step(t, it, it.sample);
    // Within a chunk the offset grows by the size of the sample just left; in a new chunk it is
    // summed afresh from that chunk's first sample.
    if (it.chunk_first_sample == old_first)
        it.chunk_byte_offset += t.sample_size(previous);
    else
        it.chunk_byte_offset = t.bytes_between(it.chunk_first_sample, it.sample);
    return true;
}

void sample_iterator::location(const track& t, sample_location& loc, const sample_iterator& it) {
    loc.composition_offset = it.ctts_run != -1 ? t.composition_offsets[it.ctts_run].offset : 0;
    // A sample past the last stts run has no time, so its duration and composition time are 0.
    if (it.stts_run == -1) {
        loc.duration = 0;
        loc.composition_time = 0;
    } else {
        loc.duration = t.time_to_sample[it.stts_run].delta;
        loc.composition_time = it.decode_time + loc.composition_offset;
    }
    loc.time_scale = t.media_time_scale;
    loc.file_offset = t.chunk_offset(it.chunk) + it.chunk_byte_offset;
    loc.size = t.sample_size(it.sample);
}

// Chunk numbers start at 1. A 0 is taken as the first chunk and a number past the end as the last.
uint64_t track::chunk_offset(uint32_t chunk) const {
    if (chunk_offsets.empty()) return 8;
    if (chunk == 0) return chunk_offsets[0];
    if (chunk > chunk_offsets.size()) return chunk_offsets[chunk_offsets.size() - 1];
    return chunk_offsets[chunk - 1];
}

uint32_t track::sample_size(uint32_t sample) const {
    return constant_sample_size ? constant_sample_size : sample_sizes[sample];
}

// Sums the samples from from up to but not including to: 3 and 5 give the sizes of samples 3 and
// 4. Without a constant size, to must itself be a sample in the table, as it is the one being
// located.
uint64_t track::bytes_between(uint32_t from, uint32_t to) const {
    if (constant_sample_size) return to > from ? uint64_t(to - from) * constant_sample_size : 0;
    if (to <= from) return 0;
    if (to >= sample_sizes.size()) throw exception("frame out of range");
    uint64_t sum = 0;
    for (uint32_t i = from; i < to; ++i) sum += sample_sizes.data()[i];
    return sum;
}

uint64_t track::total_bytes() const {
    if (constant_sample_size) return uint64_t(sample_count) * constant_sample_size;
    uint64_t sum = 0;
    for (uint32_t s : sample_sizes) sum += s;
    return sum;
}

uint32_t track::sample_from_time(uint64_t t, uint32_t* remainder) const {
    if (time_to_sample.empty()) throw exception("frame out of range");
    uint64_t time = 0, samples = 0;
    for (const auto& run : time_to_sample) {
        uint64_t end = time + uint64_t(run.count) * run.delta;
        // True only for a run with samples and a delta above 0, so the divisions below have a
        // divisor. For a run of 10 samples at 1024, time 2500 gives sample 2 and a remainder of
        // 452.
        if (end > t) {
            uint64_t e = t - time;
            if (remainder) *remainder = static_cast<uint32_t>(e % run.delta);
            return static_cast<uint32_t>(samples + e / run.delta);
        }
        time = end;
        samples += run.count;
    }
    throw exception("frame out of range");
}

// The composition offset of the first run that holds samples, for mp4a tracks only. It is cut to
// the media duration if that is shorter.
uint32_t track::lead() const {
    if (type != track_mp4a) return 0;
    uint32_t offset = 0;
    for (const auto& run : composition_offsets)
        if (run.count) {
            offset = run.offset;
            break;
        }
    if ((media_duration >> 32) == 0 && uint32_t(media_duration) < offset) return uint32_t(media_duration);
    return offset;
}

void track::get_info(track_info& info) const {
    info.sample_rate = sample_rate;
    info.channels = channels;
    info.bits_per_sample = bits_per_sample;
    info.time_scale = media_time_scale;
    info.sample_count = sample_count;
    info.max_bitrate = max_bitrate;
    info.width = width;
    info.height = height;
    info.media_duration = media_duration;
    // Bits divided by seconds: 160000 bytes over 480000 units at a scale of 48000 are 1280000 bits
    // in 10 seconds, or 128000. With no known duration, the average from the esds box is used.
    if (media_duration != 0 && media_duration != ~uint64_t(0)) {
        uint64_t bytes = total_bytes();
        info.bitrate = bytes ? static_cast<uint32_t>(uint64_t(media_time_scale) * bytes * 8 / media_duration) : 0;
    } else {
        info.bitrate = avg_bitrate;
    }
    info.lead = lead();
}

}  // namespace boxkit
