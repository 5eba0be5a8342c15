// The samples of a track when the file carries movie fragments: the movie
// box lists only those before the first fragment, so the whole track is
// read through veladec's reader, which folds the fragments into its tables.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace veladec {
struct mp4_reader;
}

namespace velaplug {

class FragmentSamples {
public:
    FragmentSamples() = default;
    ~FragmentSamples();
    FragmentSamples(const FragmentSamples&) = delete;
    FragmentSamples& operator=(const FragmentSamples&) = delete;

    // True when the file's track `index` (in file order, with the decoder
    // configuration `config`) holds more samples than the `listed` ones of
    // its movie box; otherwise nothing stays open.
    bool Open(const std::string& path, int index, const std::vector<uint8_t>& config, uint32_t listed);
    void Close();
    bool IsOpen() const { return reader_ != nullptr; }

    // Samples are numbered from 1, as the movie box's are.
    uint32_t Count() const { return count_; }
    // 0 beyond the track.
    uint64_t Duration(uint32_t id) const;
    uint64_t TotalDuration() const { return totalDuration_; }
    // The sample's bytes, or false (and `bytes` empty) when it cannot be read.
    bool Read(uint32_t id, std::vector<uint8_t>& bytes);

private:
    std::FILE* file_ = nullptr;
    veladec::mp4_reader* reader_ = nullptr;
    int track_ = 0;
    uint32_t count_ = 0;
    uint64_t totalDuration_ = 0;
};

}  // namespace velaplug
