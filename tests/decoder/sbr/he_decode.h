// Decoding a whole ADTS stream with our decoder, for the stream tests.
#pragma once
#include <aacdlib.h>

#include <cstdint>
#include <vector>

#include "test_support/wav.h"

namespace he_test {

struct decode_result {
    test_support::pcm audio;
    std::vector<aacdlib_frame_info> frames;
};

inline decode_result decode_ours(const std::vector<uint8_t>& bytes) {
    decode_result r;
    aacdlib_decoder* d = aacdlib_open();
    aacdlib_configuration* c = aacdlib_get_configuration(d);
    c->output_format = AACDLIB_FMT_FLOAT;
    aacdlib_set_configuration(d, c);
    uint32_t rate = 0;
    uint8_t channels = 0;
    int32_t skip = aacdlib_init(d, bytes.data(), uint32_t(bytes.size()), &rate, &channels);
    size_t pos = skip > 0 ? size_t(skip) : 0;
    while (pos < bytes.size()) {
        aacdlib_frame_info info{};
        void* out = aacdlib_decode(d, &info, bytes.data() + pos, uint32_t(bytes.size() - pos));
        r.frames.push_back(info);
        if (info.bytes_consumed == 0) break;
        pos += info.bytes_consumed;
        if (!out) continue;
        r.audio.rate = info.sample_rate;
        r.audio.channels = info.channels;
        const float* f = static_cast<const float*>(out);
        r.audio.samples.insert(r.audio.samples.end(), f, f + info.samples);
    }
    aacdlib_close(d);
    return r;
}

}  // namespace he_test
