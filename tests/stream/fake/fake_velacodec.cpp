/*
 * Replaces the encoder's functions with ones that encode nothing and note opens, samples, frame
 * requests, end-of-input calls and closes in one static record, reached through last(). A test
 * calls reset(), sets the results or the next_frame it wants, runs the code under test and then
 * reads the record. The handle carries no state, as each successful open yields the same static
 * object, so the traces of several encoders run together.
 */
#include "fake_velacodec.h"

#include <cstring>

namespace fake_codec {

record& last() {
    static record r;
    return r;
}

void reset() { last() = record{}; }

}  // namespace fake_codec

struct CAACEncoder {
    int unused;
};

extern "C" {

aacenc_setup* aacenc_setup_get_defaults(aacenc_setup* setup) {
    setup->sample_rate = 44100;
    setup->channels = 2;
    setup->mode = 0;
    setup->value.quality = 0.5f;
    setup->reserved = 0;
    return setup;
}

aacenc_setup* aacenc_setup_set_bitrate(aacenc_setup* setup, uint32_t bits) {
    setup->mode = 1;
    setup->value.bitrate = bits;
    return setup;
}

aacenc_setup* aacenc_setup_set_bitrate_streaming(aacenc_setup* setup, uint32_t bits) {
    setup->mode = 2;
    setup->value.bitrate = bits;
    return setup;
}

int aacenc_open_ex(const aacenc_setup_ex* setup, CAACEncoder** encoder, char* error_text) {
    auto& r = fake_codec::last();
    // The setup is copied before the result is looked at, so the settings of a refused open can
    // still be inspected.
    r.setup = *setup;
    if (r.open_result != 0) {
        std::strcpy(error_text, "refused");
        return r.open_result;
    }
    static CAACEncoder one;
    *encoder = &one;
    r.opened = true;
    error_text[0] = 0;
    return 0;
}

int aacenc_add_samples(CAACEncoder*, const float* samples, uint32_t count, char*) {
    auto& r = fake_codec::last();
    r.add_counts.push_back(count);
    r.samples.insert(r.samples.end(), samples, samples + count);
    return r.add_result;
}

int aacenc_get_frame(CAACEncoder*, uint8_t* frame, uint32_t* length, char* error_text) {
    auto& r = fake_codec::last();
    ++r.get_calls;
    if (r.get_result) return r.get_result;
    if (r.next_frame.empty()) {
        std::strcpy(error_text, "send more samples");
        return 0;
    }
    std::memcpy(frame, r.next_frame.data(), r.next_frame.size());
    *length = static_cast<uint32_t>(r.next_frame.size());
    r.next_frame.clear();
    return 0;
}

int aacenc_on_eof(CAACEncoder*, char*) {
    ++fake_codec::last().eof_calls;
    return 0;
}

void aacenc_close(void*) { ++fake_codec::last().close_calls; }

}  // extern "C"
