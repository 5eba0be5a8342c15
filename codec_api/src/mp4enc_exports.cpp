// The mp4enc_ exports: each creates the MP4 file encoder or forwards to one of
// its operations inside the export barrier (failure code 1, text cleared on
// success). mp4enc_close is the common close function.
#include <stdexcept>

#include "mp4enc_session.h"

using velacodec::create_session;
using velacodec::export_barrier;
using velacodec::mp4_encoder_impl;
using velacodec::mp4_encoder_of;
using velacodec::on_success;

namespace {

// Shared body of the four open exports. The setup type picks open_ex or open at compile time, so
// one template serves both structures. A null setup is not tested here; the session's own open
// throws for it inside the barrier.
template <class Setup>
int open_encoder(const Setup* setup, const std::u16string& path, ::CMP4Encoder** out, char* error_text) {
    return export_barrier(error_text, 1, on_success::clear_text, [&] {
        if (!out) throw std::invalid_argument("invalid argument");
        create_session<mp4_encoder_impl, ::CMP4Encoder>(out, [&](mp4_encoder_impl& s) {
            if constexpr (std::is_same_v<Setup, aacenc_setup_ex>) s.open_ex(setup, path.c_str());
            else s.open(setup, path.c_str());
        });
        return 0;
    });
}

// Maps a null path to an empty string, because building a u16string from a null pointer is
// undefined.
std::u16string wide(const char16_t* path) { return path ? path : u""; }

}  // namespace

VELACODEC_EXPORT int mp4enc_open_a(const aacenc_setup* setup, const char* path, ::CMP4Encoder** out, char* error_text) {
    return open_encoder(setup, velacodec::ansi_path_to_wide(path), out, error_text);
}

VELACODEC_EXPORT int mp4enc_open_w(const aacenc_setup* setup, const char16_t* path, ::CMP4Encoder** out,
                                   char* error_text) {
    return open_encoder(setup, wide(path), out, error_text);
}

VELACODEC_EXPORT int mp4enc_open_ex_a(const aacenc_setup_ex* setup, const char* path, ::CMP4Encoder** out,
                                      char* error_text) {
    return open_encoder(setup, velacodec::ansi_path_to_wide(path), out, error_text);
}

VELACODEC_EXPORT int mp4enc_open_ex_w(const aacenc_setup_ex* setup, const char16_t* path, ::CMP4Encoder** out,
                                      char* error_text) {
    return open_encoder(setup, wide(path), out, error_text);
}

VELACODEC_EXPORT int mp4enc_add_samples(::CMP4Encoder* encoder, const float* samples, uint32_t count,
                                        char* error_text) {
    return export_barrier(error_text, 1, on_success::clear_text, [&] {
        // A null pointer is accepted when count is 0; the call then still reaches add_samples,
        // which writes out frames the encoder has ready.
        if (!samples && count) throw std::invalid_argument("invalid argument");
        // mp4_encoder_of throws for a null handle or one of another session type, so the barrier
        // reports it as a failure.
        mp4_encoder_of(encoder)->add_samples(samples, count);
        return 0;
    });
}

VELACODEC_EXPORT int mp4enc_insert_chaptermark(::CMP4Encoder* encoder, char* error_text) {
    return export_barrier(error_text, 1, on_success::clear_text, [&] {
        // The mark falls at the samples added so far, so call this before adding the samples that
        // begin the chapter.
        mp4_encoder_of(encoder)->insert_chaptermark();
        return 0;
    });
}

VELACODEC_EXPORT int mp4enc_on_eof(::CMP4Encoder* encoder, char* error_text) {
    return export_barrier(error_text, 1, on_success::clear_text, [&] {
        // Completes the file and writes the chapters. Later samples or marks fail, but the handle
        // still has to be closed.
        mp4_encoder_of(encoder)->on_eof();
        return 0;
    });
}
