// Movie fragments ("mvex" defaults, "moof" runs) folded into the tracks'
// sample tables, and the bound that keeps every table within its file.
#pragma once
#include <vector>

#include "boxkit/file_model.h"

namespace boxkit {

// What one parse learns about fragments before it meets them.
class fragment_context {
public:
    explicit fragment_context(file_callback_readseek& file) : file_(file) {}
    // Bytes in the file, found on first use (the position is kept).
    uint64_t file_size();

    struct defaults {
        uint32_t track_id = 0, duration = 0, size = 0;
    };
    std::vector<defaults> track_defaults;  // "trex"
    bool seen = false;                     // a "moof" was read
    std::vector<const track*> broken;      // tracks whose fragments ended at a run the file cannot hold

private:
    file_callback_readseek& file_;
    bool size_known_ = false;
    uint64_t size_ = 0;
};

void read_mvex(atom_stream& s, uint64_t payload, fragment_context& f);
void read_moof(atom_stream& s, uint64_t payload, uint64_t moof_start, file_model& m, fragment_context& f);
// After the walk: durations that fragments add, and sample counts bounded by
// what the tables and the file can hold.
void finish_sample_tables(file_model& m, fragment_context& f);

}  // namespace boxkit
