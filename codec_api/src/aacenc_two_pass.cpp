// The two-pass classes and their exports. The first pass runs the core in
// recording mode and throws its frames away; the result keeps the setup and
// the statistics block, from which second-pass encoders plan their budgets.
#include "aacenc_two_pass.h"

#include <cstring>
#include <memory>
#include <stdexcept>

namespace velacodec {

namespace {
// Handed to the core through core_pass, this makes it collect statistics while it encodes.
constexpr int kRecordPass = 1;
constexpr uint32_t kSetupExV0Bytes = 28;
}  // namespace

// Configuring comes first because the encoder can state its largest frame only then. The buffer
// gets exactly that size, and drain relies on it for each frame it fetches.
void CAACEncoderFirstPassImpl::open_ex(const aacenc_setup_ex* setup) {
    core_pass pass;
    pass.pass_mode = kRecordPass;
    encoder_.configure(setup, pass);
    frame_.assign(encoder_.get_maximum_frame_bytes(), 0);
}

// Wraps the plain setup in a zeroed extended one, so both ways of opening share open_ex. The null
// check must stand before the copy, which reads through the pointer.
void CAACEncoderFirstPassImpl::open(const aacenc_setup* setup) {
    if (!setup) throw std::invalid_argument("unsupported sample rate or channel count");
    aacenc_setup_ex ex{};
    ex.size = kSetupExV0Bytes;
    ex.setup = *setup;
    open_ex(&ex);
}

// Every frame lands at the start of the same buffer over the one before, and its length goes
// unread. The loop ends when the encoder has no finished frame left.
void CAACEncoderFirstPassImpl::drain() {
    uint32_t length = 0;
    while (encoder_.get_frame(frame_.data(), &length)) {
    }
}

void CAACEncoderFirstPassImpl::add_samples(const float* samples, uint32_t count) {
    encoder_.add_samples(samples, count);
    drain();
}

// The order matters: on_eof lets the encoder release its last frames, drain takes them out, and
// only then are the statistics read. The caller owns the returned object.
CAACEncoderFirstPassResultImpl* CAACEncoderFirstPassImpl::finish() {
    if (!encoder_.core()) throw std::logic_error("Encoder not initialized");
    encoder_.on_eof();
    drain();
    const void* stats = nullptr;
    int bytes = 0;
    aac_core_get_first_pass_stats(encoder_.core(), &stats, &bytes);
    std::vector<uint8_t> block;
    // The bytes are copied, so the result stays usable after the pass is closed. Without
    // statistics the block stays empty and a result is still made.
    if (stats && bytes > 0) {
        const auto* p = static_cast<const uint8_t*>(stats);
        block.assign(p, p + bytes);
    }
    return new CAACEncoderFirstPassResultImpl(encoder_.setup_copy(), std::move(block));
}

namespace {
// Null and a session of another class give the same exception. The handle must still be open,
// because the cast reads the object behind it.
CAACEncoderFirstPass* first_pass_of(::CAACEncoderFirstPass* handle) {
    auto* p = handle ? dynamic_cast<CAACEncoderFirstPass*>(session_of(handle)) : nullptr;
    if (!p) throw std::invalid_argument("invalid encoder handle");
    return p;
}
}  // namespace

}  // namespace velacodec

using velacodec::export_barrier;
using velacodec::on_success;
using velacodec::create_session;
using velacodec::codec_session;
using velacodec::session_of;
using velacodec::first_pass_of;
using velacodec::CAACEncoderImpl;
using velacodec::CAACEncoderFirstPassImpl;
using velacodec::CAACEncoderFirstPassResultImpl;

VELACODEC_EXPORT int aacenc_firstpass_open(const aacenc_setup* setup, ::CAACEncoderFirstPass** pass,
                                           char* error_text) {
    // keep_text leaves the error buffer alone on success, so callers judge by the return value: 0,
    // or 2 after an exception.
    return export_barrier(error_text, 2, on_success::keep_text, [&] {
        if (!pass) throw std::invalid_argument("invalid argument");
        create_session<CAACEncoderFirstPassImpl, ::CAACEncoderFirstPass>(
            pass, [&](CAACEncoderFirstPassImpl& s) { s.open(setup); });
        return 0;
    });
}

VELACODEC_EXPORT int aacenc_firstpass_add_samples(::CAACEncoderFirstPass* pass, const float* samples,
                                                  uint32_t count, char* error_text) {
    return export_barrier(error_text, 2, on_success::keep_text, [&] {
        // Null samples are accepted with a count of 0.
        if (!samples && count) throw std::invalid_argument("invalid argument");
        first_pass_of(pass)->add_samples(samples, count);
        return 0;
    });
}

VELACODEC_EXPORT int aacenc_firstpass_finish(::CAACEncoderFirstPass* pass,
                                             ::CAACEncoderFirstPassResult** result, char* error_text) {
    return export_barrier(error_text, 2, on_success::keep_text, [&] {
        // Checked before finish runs, so a missing out-argument does not end the input.
        if (!result) throw std::invalid_argument("invalid argument");
        // Ownership passes to the caller at release. The pointer is stored as its codec_session
        // base, since session_of reads it back as exactly that.
        std::unique_ptr<CAACEncoderFirstPassResultImpl> r(first_pass_of(pass)->finish());
        *result = reinterpret_cast<::CAACEncoderFirstPassResult*>(
            static_cast<codec_session*>(r.release()));
        return 0;
    });
}

VELACODEC_EXPORT void aacenc_firstpass_close(::CAACEncoderFirstPass* pass) {
    if (!pass) return;
    try {
        delete session_of(pass);
    } catch (...) {
    }
}

VELACODEC_EXPORT int aacenc_secondpass_open(const ::CAACEncoderFirstPassResult* result,
                                            ::CAACEncoder** encoder, char* error_text) {
    return export_barrier(error_text, 2, on_success::keep_text, [&] {
        // The cast drops const only to pass through session_of; the result is used as const again
        // and is not consumed, so it can open several encoders.
        auto* r = result ? dynamic_cast<const CAACEncoderFirstPassResultImpl*>(
                               session_of(const_cast<::CAACEncoderFirstPassResult*>(result)))
                         : nullptr;
        if (!r || !encoder) throw std::invalid_argument("invalid argument");
        create_session<CAACEncoderImpl, ::CAACEncoder>(
            encoder, [&](CAACEncoderImpl& s) { s.open_second_pass(r); });
        return 0;
    });
}
