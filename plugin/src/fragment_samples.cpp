#include "fragment_samples.h"

#include <sys/types.h>

#include <algorithm>

#include "os/files.h"
#include "veladec/mp4_reader.h"

namespace velaplug {
namespace {

uint32_t ReadBytes(void* user, void* buffer, uint32_t length) {
    return uint32_t(std::fread(buffer, 1, length, static_cast<std::FILE*>(user)));
}

uint32_t SeekTo(void* user, uint64_t position) {
    return fseeko(static_cast<std::FILE*>(user), off_t(position), SEEK_SET) != 0;
}

}  // namespace

FragmentSamples::~FragmentSamples() { Close(); }

void FragmentSamples::Close() {
    veladec::mp4_reader_close(reader_);
    reader_ = nullptr;
    if (file_) std::fclose(file_);
    file_ = nullptr;
    count_ = 0;
    totalDuration_ = 0;
}

bool FragmentSamples::Open(const std::string& path, int index, const std::vector<uint8_t>& config, uint32_t listed) {
    Close();
    file_ = os::open_file(path, "rb");
    if (!file_) return false;
    veladec::mp4_reader_callbacks callbacks{};
    callbacks.read = ReadBytes;
    callbacks.seek = SeekTo;
    callbacks.user_data = file_;
    reader_ = veladec::mp4_reader_open(&callbacks);
    // The same track as the movie box's reader found, or none at all.
    std::vector<uint8_t> own;
    uint64_t count = reader_ ? veladec::mp4_reader_sample_count(reader_, index) : 0;
    if (!reader_ || veladec::mp4_reader_get_decoder_config(reader_, index, own) != 0 || own != config ||
        count <= listed) {
        Close();
        return false;
    }
    // Every sample the track can deliver takes at least a byte of the file; a
    // table that claims more (a damaged or hostile file) is held to that, so
    // the walk below stays bounded by the file's size.
    uint64_t bytes = 0;
    if (fseeko(file_, 0, SEEK_END) == 0) {
        const off_t end = ftello(file_);
        bytes = end > 0 ? uint64_t(end) : 0;
    }
    track_ = index;
    count_ = uint32_t(std::min<uint64_t>({count, bytes, UINT32_MAX - 1}));
    if (count_ <= listed) {
        Close();
        return false;
    }
    for (uint32_t id = 1; id <= count_; ++id) totalDuration_ += Duration(id);
    return true;
}

uint64_t FragmentSamples::Duration(uint32_t id) const {
    if (!reader_ || id == 0 || id > count_) return 0;
    int64_t d = veladec::mp4_reader_sample_duration(reader_, track_, id - 1);
    return d > 0 ? uint64_t(d) : 0;
}

bool FragmentSamples::Read(uint32_t id, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (!reader_ || id == 0 || id > count_) return false;
    return veladec::mp4_reader_read_sample(reader_, track_, id - 1, bytes) > 0;
}

}  // namespace velaplug
