// The single-pass aacenc_ exports: each creates the session or forwards to one
// of its operations inside the export barrier (failure code 2, text cleared on
// success).
#include <cmath>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "aacenc_session.h"

using velacodec::export_barrier;
using velacodec::on_success;
using velacodec::create_session;
using velacodec::copy_error_text;
using velacodec::CAACEncoderImpl;
using velacodec::encoder_of;

namespace {
constexpr char kSendMoreSamples[] = "send more samples";

// The setters only ever store a number as the quality; a record that holds
// none (NaN or an infinity) would steer the bit demand through undefined
// arithmetic, so it is refused before a session is made. Records too small
// to hold the setup are left to the session's own size check.
void check_quality(const aacenc_setup* setup) {
    if (setup && setup->mode == 0 && !std::isfinite(setup->value.quality))
        throw std::invalid_argument("invalid quality value");
}

void check_quality(const aacenc_setup_ex* setup) {
    if (setup && setup->size >= offsetof(aacenc_setup_ex, setup) + sizeof(aacenc_setup)) check_quality(&setup->setup);
}
}  // namespace

VELACODEC_EXPORT int aacenc_open(const aacenc_setup* setup, ::CAACEncoder** encoder,
                                 char* error_text) {
    return export_barrier(error_text, 2, on_success::clear_text, [&] {
        if (!encoder) throw std::invalid_argument("invalid argument");
        check_quality(setup);
        create_session<CAACEncoderImpl, ::CAACEncoder>(encoder,
                                                       [&](CAACEncoderImpl& s) { s.open(setup); });
        return 0;
    });
}

VELACODEC_EXPORT int aacenc_open_ex(const aacenc_setup_ex* setup, ::CAACEncoder** encoder,
                                    char* error_text) {
    return export_barrier(error_text, 2, on_success::clear_text, [&] {
        if (!encoder) throw std::invalid_argument("invalid argument");
        check_quality(setup);
        create_session<CAACEncoderImpl, ::CAACEncoder>(
            encoder, [&](CAACEncoderImpl& s) { s.open_ex(setup); });
        return 0;
    });
}

VELACODEC_EXPORT int aacenc_add_samples(::CAACEncoder* encoder, const float* samples, uint32_t count,
                                        char* error_text) {
    return export_barrier(error_text, 2, on_success::clear_text, [&] {
        velacodec::CAACEncoder* e = encoder_of(encoder);
        // A null pointer would mean silence inside the session; from a caller
        // it is a mistake.
        if (!samples && count) throw std::invalid_argument("invalid argument");
        e->add_samples(samples, count);
        return 0;
    });
}

VELACODEC_EXPORT int aacenc_on_eof(::CAACEncoder* encoder, char* error_text) {
    return export_barrier(error_text, 2, on_success::clear_text, [&] {
        encoder_of(encoder)->on_eof();
        return 0;
    });
}

VELACODEC_EXPORT int aacenc_get_frame(::CAACEncoder* encoder, uint8_t* frame, uint32_t* length,
                                      char* error_text) {
    return export_barrier(error_text, 2, on_success::clear_text, [&] {
        if (!encoder_of(encoder)->get_frame(frame, length)) copy_error_text(kSendMoreSamples, error_text);
        return 0;
    });
}

namespace {
// The exports without a text buffer cannot fail; a bad handle reads as 0.
template <class Query>
uint32_t query(::CAACEncoder* encoder, Query&& q) {
    try {
        return q(*encoder_of(encoder));
    } catch (const std::exception&) {
        return 0;
    }
}
}  // namespace

VELACODEC_EXPORT uint32_t aacenc_get_frame_duration(::CAACEncoder* encoder) {
    return query(encoder, [](velacodec::CAACEncoder& e) { return e.get_frame_duration(); });
}

VELACODEC_EXPORT uint32_t aacenc_get_maximum_frame_bytes(::CAACEncoder* encoder) {
    return query(encoder, [](velacodec::CAACEncoder& e) { return e.get_maximum_frame_bytes(); });
}

VELACODEC_EXPORT uint32_t aacenc_get_mp4_configuration(::CAACEncoder* encoder, uint8_t* config,
                                                        uint32_t length) {
    return query(encoder, [&](velacodec::CAACEncoder& e) { return e.get_mp4_configuration(config, length); });
}

VELACODEC_EXPORT uint32_t aacenc_get_combined_delay(::CAACEncoder* encoder) {
    return query(encoder, [](velacodec::CAACEncoder& e) { return e.get_combined_delay(); });
}
