// Decoding a whole ADTS stream with our decoder, for the stream tests, the
// fuzz target and the benchmark.
#pragma once
#include <aacdlib.h>

#include <cstdint>
#include <vector>

#include "test_support/wav.h"

namespace he_test {

struct decode_result {
    test_support::pcm audio;  // float output only
    std::vector<aacdlib_frame_info> frames;
};

struct decode_options {
    uint8_t output_format = AACDLIB_FMT_FLOAT;
    uint8_t no_upsampling = 0;
    size_t max_frames = SIZE_MAX;
};

// The handle is opened and closed inside this call, so runs share no decoder state.
inline decode_result decode_ours(const uint8_t* bytes, size_t size, const decode_options& o = {}) {
    decode_result r;
    aacdlib_decoder* d = aacdlib_open();
    aacdlib_configuration* c = aacdlib_get_configuration(d);
    c->output_format = o.output_format;
    c->no_upsampling = o.no_upsampling;
    aacdlib_set_configuration(d, c);
    uint32_t rate = 0;
    uint8_t channels = 0;
    const int32_t skip = aacdlib_init(d, bytes, uint32_t(size), &rate, &channels);
    // A negative result from init counts as no offset, so decoding is still tried from the first
    // byte.
    size_t pos = skip > 0 ? size_t(skip) : 0;
    while (pos < size && r.frames.size() < o.max_frames) {
        aacdlib_frame_info info{};
        void* out = aacdlib_decode(d, &info, bytes + pos, uint32_t(size - pos));
        // The info is stored before the checks below, so a failing call still leaves its error in
        // the result.
        r.frames.push_back(info);
        // Without this stop a call that consumes nothing would repeat on the same bytes forever.
        if (info.bytes_consumed == 0) break;
        pos += info.bytes_consumed;
        // The position has already moved on here; samples in another format must not be read
        // through the float pointer below.
        if (!out || o.output_format != AACDLIB_FMT_FLOAT) continue;
        r.audio.rate = info.sample_rate;
        r.audio.channels = info.channels;
        const float* f = static_cast<const float*>(out);
        // info.samples is used as the total over all channels, so the interleaved values are
        // appended as they come.
        r.audio.samples.insert(r.audio.samples.end(), f, f + info.samples);
    }
    aacdlib_close(d);
    return r;
}

inline decode_result decode_ours(const std::vector<uint8_t>& bytes, const decode_options& o = {}) {
    return decode_ours(bytes.data(), bytes.size(), o);
}

}  // namespace he_test
