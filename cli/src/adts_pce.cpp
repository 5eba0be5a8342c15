// ADTS re-wrapping of streams whose layout only a program config element
// states: an ADTS header of channel configuration 0 has no place for one, so
// each frame carries it as the first element of its raw data block.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "veladec/adts_header.h"

namespace veladec {
namespace {

// Reads most significant bit first; past the end it reads zeros and says so.
class bit_reader {
public:
    bit_reader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
    uint32_t read(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            uint32_t bit = 0;
            if (at_ < size_ * 8) bit = (bytes_[at_ / 8] >> (7 - at_ % 8)) & 1;
            else overrun_ = true;
            ++at_;
            v = (v << 1) | bit;
        }
        return v;
    }
    bool overrun() const { return overrun_; }
    size_t bits_read() const { return at_; }

private:
    const uint8_t* bytes_;
    size_t size_;
    size_t at_ = 0;
    bool overrun_ = false;
};

class bit_writer {
public:
    explicit bit_writer(std::vector<uint8_t>& out) : out_(out) {}
    void write(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (bits_ % 8 == 0) out_.push_back(0);
            out_.back() |= uint8_t(((v >> i) & 1) << (7 - bits_ % 8));
            ++bits_;
        }
    }
    void align() { bits_ = (bits_ + 7) / 8 * 8; }

private:
    std::vector<uint8_t>& out_;
    size_t bits_ = 0;
};

uint32_t read_object_type(bit_reader& r) {
    uint32_t type = r.read(5);
    return type == 31 ? 32 + r.read(6) : type;
}

void skip_sampling_frequency(bit_reader& r) {
    if (r.read(4) == 15) r.read(24);
}

// Object types whose configuration is a GASpecificConfig.
bool general_audio(uint32_t type) {
    switch (type) {
    case 1: case 2: case 3: case 4: case 6: case 7: case 17: case 19: case 20: case 21: case 22: case 23:
        return true;
    default:
        return false;
    }
}

constexpr uint32_t id_pce = 5;

}  // namespace

std::vector<uint8_t> program_config_element_from_asc(const uint8_t* asc, size_t size) {
    std::vector<uint8_t> element;
    if (!asc) return element;
    bit_reader r(asc, size);
    uint32_t type = read_object_type(r);
    skip_sampling_frequency(r);
    if (r.read(4) != 0) return element;
    // Explicitly signalled SBR or PS: the core's object type follows the extension rate.
    if (type == 5 || type == 29) {
        skip_sampling_frequency(r);
        type = read_object_type(r);
        if (type == 22) r.read(4);
    }
    if (!general_audio(type)) return element;
    r.read(1);                 // frameLengthFlag
    if (r.read(1)) r.read(14); // dependsOnCoreCoder, coreCoderDelay
    r.read(1);                 // extensionFlag

    bit_writer w(element);
    w.write(id_pce, 3);
    auto copy = [&](int n) {
        uint32_t v = r.read(n);
        w.write(v, n);
        return v;
    };
    copy(4 + 2 + 4);  // element_instance_tag, object_type, sampling_frequency_index
    const uint32_t front = copy(4), side = copy(4), back = copy(4), lfe = copy(2), assoc = copy(3), cc = copy(4);
    if (copy(1)) copy(4);  // mono_mixdown_present, its element number
    if (copy(1)) copy(4);  // stereo_mixdown_present, its element number
    if (copy(1)) copy(3);  // matrix_mixdown_idx_present, the index and pseudo_surround_enable
    for (uint32_t i = 0; i < front + side + back; ++i) copy(5);  // is_cpe and tag_select
    for (uint32_t i = 0; i < lfe + assoc; ++i) copy(4);
    for (uint32_t i = 0; i < cc; ++i) copy(5);  // is_ind_sw and tag_select
    // The comment is byte-aligned in the stream that carries the element: in the
    // configuration from its start, in the frame from the raw data block's.
    r.read(int((8 - r.bits_read() % 8) % 8));
    w.align();
    const uint32_t comment = copy(8);
    for (uint32_t i = 0; i < comment; ++i) copy(8);
    if (r.overrun()) element.clear();
    return element;
}

}  // namespace veladec
