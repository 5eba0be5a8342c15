// Movie fragments ("mvex" defaults, "moof" runs) folded into the tracks'
// sample tables, and the bound that keeps every table within its file.
#pragma once
#include <utility>
#include <vector>

#include "boxkit/file_model.h"

namespace boxkit {

// What one parse learns about fragments before it meets them.
class fragment_context {
public:
    explicit fragment_context(file_callback_readseek& file) : file_(file) {}
    // Bytes in the file, found on first use (the position is kept).
    uint64_t file_size();
    void read_fragments(file_model& m);

    struct defaults {
        uint32_t track_id = 0, duration = 0, size = 0;
    };
    std::vector<defaults> track_defaults;  // "trex"
    // Movie fragments, read after the walk: the movie box that names their
    // tracks may come later in the file (a commit puts it last).
    struct place {
        uint64_t offset = 0, payload = 0;
        uint32_t header_size = 8;
    };
    std::vector<place> moofs;
    // Where the media data boxes hold their payload, [start, end), in file
    // order. A run's samples must lie in one of them: unlike the file's size,
    // which a commit changes, they are the same in the committed file.
    std::vector<std::pair<uint64_t, uint64_t>> media;
    uint64_t media_bytes = 0;  // their sum, set when the fragments are read
    bool holds(uint64_t start, uint64_t bytes) const;
    bool seen = false;                 // a "moof" was read
    std::vector<const track*> broken;  // tracks whose fragments ended at a run the media data cannot hold

private:
    file_callback_readseek& file_;
    bool size_known_ = false;
    uint64_t size_ = 0;
};

void read_mvex(atom_stream& s, uint64_t payload, fragment_context& f);
// After the walk: the fragments' samples and durations, and sample counts
// bounded by what the tables and the file can hold.
void finish_sample_tables(file_model& m, fragment_context& f);

}  // namespace boxkit
