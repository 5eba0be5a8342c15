// ADTS re-wrapping: the header that goes in front of each copied access unit.
#include "veladec/adts_header.h"

#include "decode.h"

namespace veladec {
namespace {
const uint32_t adts_sample_rates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                        16000, 12000, 11025, 8000,  7350,  0,     0,     0};
}

uint32_t adts_sample_rate(unsigned index) { return adts_sample_rates[index & 15]; }

int sample_rate_index(uint32_t rate) {
    for (int i = 0; i < 16; ++i)
        if (adts_sample_rates[i] == rate) return i;
    return 15;
}

void make_adts_header(uint8_t h[7], const aacdlib_frame_info& frame, int channel_configuration,
                      uint32_t payload_length) {
    int object_type = frame.object_type == 5 ? 2 : frame.object_type;
    int profile = (object_type - 1) & 3;
    // With up-sampled output the header describes the core, which runs at half the rate.
    uint32_t core_rate = frame.sample_rate;
    if (frame.sbr == AACDLIB_SBR_UPSAMPLED || frame.sbr == AACDLIB_NO_SBR_UPSAMPLED) core_rate /= 2;
    int sf_index = sample_rate_index(core_rate);
    int channels = channel_configuration & 7;
    uint32_t frame_length = (7 + payload_length) & 0x1FFF;
    h[0] = 0xFF;
    h[1] = 0xF1;  // MPEG-4, layer 0, no CRC
    h[2] = uint8_t((profile << 6) | (sf_index << 2) | (channels >> 2));
    h[3] = uint8_t(((channels & 3) << 6) | (frame_length >> 11));
    h[4] = uint8_t(frame_length >> 3);
    h[5] = uint8_t(((frame_length & 7) << 5) | 0x1F);
    h[6] = 0xFC;  // buffer fullness 0x7FF, one raw data block
}

const char* adts_cannot_carry(int object_type, bool frames_of_960) {
    if (object_type == 5 || object_type == 29) object_type = 2;
    if (object_type < 1 || object_type > 4) return "ADTS cannot carry this object type";
    if (frames_of_960) return "ADTS cannot carry frames of 960 samples";
    return nullptr;
}

int channel_configuration_of(const aacdlib_decoder& decoder) {
    int channels = aacdlib_get_frame_channels(&decoder);
    if (channels >= 1 && channels <= 6) return channels;
    return channels == 8 ? 7 : 0;
}

}  // namespace veladec
