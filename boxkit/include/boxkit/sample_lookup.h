// Where each sample of a track lies, how big it is and when it plays,
// walked incrementally over the track's run tables.
#pragma once
#include <cstdint>

#include "boxkit/file_model.h"

namespace boxkit {

struct sample_location {
    uint32_t duration = 0;          // time-to-sample delta; 0 beyond the runs
    uint64_t composition_time = 0;  // decode time + composition offset
    uint32_t composition_offset = 0;
    uint32_t time_scale = 0;
    uint64_t file_offset = 0;
    uint32_t size = 0;
};

struct track_info {
    uint32_t sample_rate = 0;
    uint32_t channels = 0;
    uint32_t bitrate = 0;
    uint32_t bits_per_sample = 0;
    uint32_t time_scale = 0;
    uint32_t sample_count = 0;
    uint32_t max_bitrate = 0;
    uint32_t lead = 0;  // leading composition offset, media units
    uint32_t width = 0, height = 0;
    uint64_t media_duration = 0;
};

// Plain data embedded in its user; `track_index` is set by the user.
struct sample_iterator {
    uint32_t sample = 0;
    uint32_t track_index = 0;
    int32_t ctts_run = -1;
    int32_t ctts_pos = -1;
    int32_t stts_run = -1;
    int32_t stts_pos = -1;
    uint64_t decode_time = 0;
    uint64_t chunk_byte_offset = 0;
    uint32_t stsc_entry = 0;
    uint32_t samples_before_entry = 0;
    uint32_t chunk = 0;
    uint32_t chunk_first_sample = 0;

    // Positions `it` on sample `n`; one pass over the runs.
    static void init(const track& t, sample_iterator& it, uint32_t n);
    // Stays, steps once, or re-initialises, whichever reaches sample `n`.
    static void seek(uint32_t n, sample_iterator& it, const file_model& model);
    // False (iterator unchanged) at the last sample.
    static bool advance(const track& t, sample_iterator& it);
    static void location(const track& t, sample_location& loc, const sample_iterator& it);
};

}  // namespace boxkit
