/*
 * Turns single AAC or MPEG audio access units into float samples, hiding two C decoding libraries
 * behind one interface. The factory picks the wrapper by object type, and each wrapper holds its
 * library state from construction to destruction. AAC reads its decoder configuration when
 * constructed, so rate and channels are known before the first frame; MPEG audio takes them from
 * each decoded frame. Samples stay in decoder memory, so a caller must use them before decoding
 * again.
 */
#include "audio_decoder.h"

#include <aacdlib.h>
#include <mpeg_audio/mpeg_audio.h>

#include <algorithm>
#include <new>

namespace velacodec {
namespace {

class aac_decoder final : public audio_decoder {
public:
    aac_decoder(const uint8_t* config, uint32_t length) {
        decoder_ = aacdlib_open();
        if (!decoder_) throw std::bad_alloc();
        aacdlib_configuration* c = aacdlib_get_configuration(decoder_);
        // decode_frame casts the library's output to float, so this format must be set before
        // decoding starts.
        c->output_format = AACDLIB_FMT_FLOAT;
        aacdlib_set_configuration(decoder_, c);
        uint32_t rate = 0;
        uint8_t channels = 0;
        int8_t r = aacdlib_init_from_asc(decoder_, config, length, &rate, &channels);
        if (r < 0) {
            // The destructor does not run when a constructor throws, so the handle is closed here
            // by hand.
            aacdlib_close(decoder_);
            throw codec_error("could not initialize AAC decoder");
        }
        channels_ = channels;
        sample_rate_ = rate;
    }
    ~aac_decoder() override { aacdlib_close(decoder_); }

    bool decode_frame(const uint8_t* data, uint32_t length, decoded_frame* out) override {
        aacdlib_frame_info info{};
        void* samples = aacdlib_decode(decoder_, &info, data, length);
        // The error field decides, not the pointer. A frame with no samples and no error still
        // counts as produced, as with the withheld first unit.
        if (info.error != 0) {
            const char* text = aacdlib_get_error_message(info.error);
            throw codec_error(text ? text : "Unknown exception");
        }
        out->samples = static_cast<const float*>(samples);
        out->sample_count = info.samples;
        out->channels = info.channels;
        out->sample_rate = info.sample_rate;
        return true;
    }
    // Seeking to unit 100 therefore starts decoding at unit 68 and drops 32 frames.
    int get_max_frame_dependency() override { return 32; }
    void reset_after_seek() override { aacdlib_post_seek_reset(decoder_, -1); }
    bool withholds_first_unit() override { return true; }

    uint8_t channels_ = 0;
    uint32_t sample_rate_ = 0;

private:
    aacdlib_decoder* decoder_ = nullptr;
};

class mpeg_decoder final : public audio_decoder {
public:
    mpeg_decoder() {
        state_ = mpeg_audio_state_create();
        if (!state_) throw std::bad_alloc();
    }
    ~mpeg_decoder() override { mpeg_audio_state_free(state_); }

    bool decode_frame(const uint8_t* data, uint32_t length, decoded_frame* out) override {
        if (!data) throw codec_error("mp4 decode error");
        mpeg_audio_frame_info info{};
        // The consumed length is not passed on, so each call should carry one frame, starting at
        // its first byte.
        uint16_t used = 0;
        uint8_t r = mpeg_audio_decode_frame(data, state_, &info, length, &used, output_);
        if (r != 0 && r != 2) throw codec_error("mp4 decode error");
        // Result 2: the frame refers to main data from before the first frame
        // given, and cannot be made. No frame; silence of its shape stands in.
        if (r == 2) std::fill(output_, output_ + info.samples, 0.0f);
        out->samples = output_;
        out->sample_count = info.samples;
        out->channels = info.channels;
        out->sample_rate = info.sample_rate;
        // False still leaves a filled frame: for 1152 stereo samples, 2304 zeros with the right
        // rate and channels, which the caller can play in its place.
        return r == 0;
    }
    // Layer III frames can draw on data from earlier ones, so a seek to unit 25 starts at 15. For
    // unit 4 the session starts at 0 and drops four.
    int get_max_frame_dependency() override { return 10; }
    void reset_after_seek() override { mpeg_audio_state_reset(state_); }
    bool withholds_first_unit() override { return false; }

private:
    mpeg_audio_state* state_ = nullptr;
    float output_[2304];  // two channels of 1152 samples, the largest frame
};

}  // namespace

std::unique_ptr<audio_decoder> audio_decoder_create(int object_type_indication, const uint8_t* config,
                                                    uint32_t config_length, uint32_t& channels,
                                                    uint32_t& sample_rate) {
    switch (object_type_indication) {
    case 0x40:  // MPEG-4 audio
    case 0x66:  // MPEG-2 AAC Main
    case 0x67:  // MPEG-2 AAC LC
    case 0x68: {  // MPEG-2 AAC SSR
        // Held as the concrete type so that the two fields can be read; they are not part of the
        // interface.
        auto d = std::make_unique<aac_decoder>(config, config_length);
        channels = d->channels_;
        sample_rate = d->sample_rate_;
        return d;
    }
    case 0x69:  // MPEG-2 audio
    case 0x6B:  // MPEG-1 audio
        return std::make_unique<mpeg_decoder>();
    default:
        throw codec_error("unsupported format code");
    }
}

}  // namespace velacodec
