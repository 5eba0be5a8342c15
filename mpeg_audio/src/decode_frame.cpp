// Entry point: frame search, header checks and dispatch by layer.
#include <mpeg_audio/mpeg_audio.h>

#include <cmath>
#include <cstring>
#include <new>

#include "frame_header.h"
#include "layer3.h"
#include "layers_1_2.h"

mpeg_audio_state* mpeg_audio_state_create() {
    auto* st = new (std::nothrow) mpeg_audio_state;
    if (!st) return nullptr;
    std::memset(static_cast<void*>(st), 0, sizeof *st);
    st->power_table = new (std::nothrow) float[power_table_size];
    st->gain_table = new (std::nothrow) float[gain_table_size];
    if (!st->power_table || !st->gain_table) {
        mpeg_audio_state_free(st);
        return nullptr;
    }
    for (unsigned i = 0; i < power_table_size; ++i) st->power_table[i] = power_four_thirds(i);
    for (unsigned i = 0; i < gain_table_size; ++i)
        st->gain_table[i] = static_cast<float>(std::pow(2.0, (static_cast<int>(i) - gain_table_offset) / 4.0));
    return st;
}

void mpeg_audio_state_reset(mpeg_audio_state* st) {
    if (!st) return;
    std::memset(st->overlap, 0, sizeof st->overlap);
    for (auto& s : st->synthesis) std::memset(s.slots, 0, sizeof s.slots);
    st->reservoir_write = 0;
    st->reservoir_fill = 0;
}

void mpeg_audio_state_free(mpeg_audio_state* st) {
    if (!st) return;
    delete[] st->power_table;
    delete[] st->gain_table;
    delete st;
}

namespace {

void describe_frame(mpeg_audio_frame_info* info, const frame_header& h, unsigned samples_per_channel) {
    if (!info) return;
    info->samples = static_cast<uint16_t>(samples_per_channel * h.channels);
    info->channels = static_cast<uint8_t>(h.channels);
    info->sample_rate = h.sample_rate;
}

}  // namespace

uint8_t mpeg_audio_decode_frame(const uint8_t* data, mpeg_audio_state* st, mpeg_audio_frame_info* info,
                                uint32_t length, uint16_t* bytes_used, float* output) {
    if (!data || !st || !output) return 1;
    // bytes_used counts 16 bits: a frame is only reported where the offset
    // past it fits them, else a caller advancing by it would meet the frame
    // again. No frame of any layer reaches further than max_frame_span from
    // its sync (Layer II reads at most about 4.5 KB).
    constexpr uint32_t most_used = 0xFFFF;
    constexpr uint32_t max_frame_span = 8192;
    const uint32_t searched = length < most_used ? length : most_used;
    const long sync = find_frame_sync(data, searched);
    if (sync < 0) {
        // Nothing up to where a header could still start inside the bytes searched.
        if (searched < length && bytes_used) *bytes_used = static_cast<uint16_t>(searched - 3);
        return 1;
    }
    if (length > most_used && static_cast<uint32_t>(sync) + max_frame_span > most_used) {
        // Reported from the next call, which starts at the sync.
        if (bytes_used) *bytes_used = static_cast<uint16_t>(sync);
        return 1;
    }
    const uint8_t* frame = data + sync;
    const uint32_t available = length - static_cast<uint32_t>(sync);
    frame_header h;
    if (!parse_frame_header(frame, h)) return 1;

    uint32_t used = 0;
    unsigned samples_per_channel;
    if (h.layer == 3) {
        const uint32_t frame_length = layer3_frame_length(h);
        if (frame_length == 0 || frame_length + h.padding_bit > available) return 1;
        uint8_t result;
        if (!decode_layer3(*st, frame, frame_length + h.padding_bit, h, output, result)) {
            // Whole, but referring to main data before the first frame seen (a
            // stream cut from a longer one starts so): described all the same,
            // so that a caller can stand silence of its shape in for it.
            if (result == 2) describe_frame(info, h, 576 * h.granules);
            return result;
        }
        used = frame_length + h.padding_bit;
        samples_per_channel = 576 * h.granules;
    } else {
        const bool ok = h.layer == 2 ? decode_layer2(*st, frame, available, h, output, used)
                                     : decode_layer1(*st, frame, available, h, output, used);
        if (!ok) return 1;
        // The bounded reader reads zeros past the end; never report more than was there.
        if (used > available) used = available;
        samples_per_channel = h.layer == 2 ? 1152 : 384;
    }
    used += static_cast<uint32_t>(sync);
    if (bytes_used) *bytes_used = static_cast<uint16_t>(used);
    describe_frame(info, h, samples_per_channel);
    return 0;
}
