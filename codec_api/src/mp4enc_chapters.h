// Where the MP4 file encoder's chapter marks fall.
#pragma once
#include <cstdint>
#include <vector>

namespace velacodec {

// Appends the start, in seconds, of a chapter that begins at the next sample
// added (`samples_added` per channel so far, in the delayed stream) when it
// lies after the last mark. The count is 64 bits wide: at 44.1 kHz 32 bits
// run out after 27 hours, and a wrapped count would put the mark hours early
// or drop it.
inline void add_chapter_mark(std::vector<double>& marks, uint64_t samples_added, uint32_t delay,
                             uint32_t sample_rate) {
    const double t = (double(samples_added) + double(delay)) / double(sample_rate);
    if (marks.empty() || t > marks.back()) marks.push_back(t);
}

}  // namespace velacodec
