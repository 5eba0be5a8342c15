// The frame decoders behind the aacdec_ exports and the MP4 decoding session:
// one interface over the AAC decoder library and the MPEG audio decoder.
#pragma once
#include <cstdint>
#include <exception>
#include <memory>

#include "export_common.h"
#include "velacodec/aacdec.h"

namespace velacodec {

// A failure with one of the library's fixed English texts.
class codec_error : public std::exception {
public:
    explicit codec_error(const char* text) noexcept : text_(text) {}
    const char* what() const noexcept override { return text_ ? text_ : "Unknown exception"; }

private:
    const char* text_;
};

class audio_decoder : public codec_session {
public:
    // True when a frame was produced; `out` points into the decoder until its next call.
    // False for a frame that cannot be made only because it refers to data
    // before the first unit given (MPEG audio Layer III): `out` then holds
    // the silence that stands in for it.
    virtual bool decode_frame(const uint8_t* data, uint32_t length, decoded_frame* out) = 0;
    // Access units to decode and drop before the wanted one after a seek.
    virtual int get_max_frame_dependency() = 0;
    virtual void reset_after_seek() = 0;
    // True when the first access unit after opening delivers no samples.
    virtual bool withholds_first_unit() = 0;
};

// The decoder for a track's object type indication. AAC decoders overwrite
// `channels` and `sample_rate` with what the library reports; MPEG audio
// decoders leave them as passed. Throws "unsupported format code".
std::unique_ptr<audio_decoder> audio_decoder_create(int object_type_indication, const uint8_t* config,
                                                    uint32_t config_length, uint32_t& channels,
                                                    uint32_t& sample_rate);

}  // namespace velacodec
