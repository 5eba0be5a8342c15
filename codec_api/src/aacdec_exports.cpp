// The aacdec_ exports: single access units through a frame decoder.
#include "audio_decoder.h"

using velacodec::audio_decoder_create;
using velacodec::codec_error;

namespace {

// Returned when an exception reaches the barrier; it differs from 1 so that callers of
// aacdec_decode_frame can tell an error from a decoder that returned false.
constexpr int failed = 2;

// The downcast is unchecked, so the handle must come from aacdec_open; only null is caught, by a
// throw that each caller has to contain.
velacodec::audio_decoder& decoder_of(audio_decoder* h) {
    if (!h) throw codec_error("invalid parameters");
    return *static_cast<velacodec::audio_decoder*>(velacodec::session_of(h));
}

}  // namespace

VELACODEC_EXPORT int aacdec_open(audio_decoder** out, int object_type_indication, const uint8_t* config,
                                 uint32_t config_length, char* error_text) {
    return velacodec::export_barrier(error_text, failed, velacodec::on_success::clear_text, [&] {
        if (!out) throw codec_error("invalid parameters");
        // The channels and rate the factory reports are not needed here.
        uint32_t channels = 0, rate = 0;
        // The result owns the decoder until release(), so a throw here leaves *out unwritten. The
        // handle then stores the codec_session base pointer, the type that decoder_of casts down
        // from.
        auto d = audio_decoder_create(object_type_indication, config, config_length, channels, rate);
        *out = reinterpret_cast<audio_decoder*>(static_cast<velacodec::codec_session*>(d.release()));
        return 0;
    });
}

VELACODEC_EXPORT void aacdec_close(audio_decoder* h) {
    if (!h) return;
    try {
        // Deletes through the session base; a standard exception is swallowed, as there is no
        // error text or return value to report it.
        delete velacodec::session_of(h);
    } catch (const std::exception&) {
    }
}

VELACODEC_EXPORT int aacdec_decode_frame(audio_decoder* h, const uint8_t* data, uint32_t length,
                                         decoded_frame* frame, char* error_text) {
    return velacodec::export_barrier(error_text, failed, velacodec::on_success::clear_text, [&] {
        if (!frame) throw codec_error("invalid parameters");
        return decoder_of(h).decode_frame(data, length, frame) ? 0 : 1;
    });
}

VELACODEC_EXPORT int aacdec_get_max_frame_dependency(audio_decoder* h) {
    try {
        return decoder_of(h).get_max_frame_dependency();
    } catch (const std::exception&) {
        // Stands for a null handle as well as a failed query.
        return -1;
    }
}

VELACODEC_EXPORT int aacdec_reset_after_seek(audio_decoder* h, char* error_text) {
    return velacodec::export_barrier(error_text, failed, velacodec::on_success::clear_text, [&] {
        decoder_of(h).reset_after_seek();
        return 0;
    });
}
