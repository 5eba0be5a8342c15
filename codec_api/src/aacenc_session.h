// The AAC encoding session behind the aacenc_ exports; the MP4 file encoder and
// the two-pass classes embed or own one.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "aac_core.h"
#include "export_common.h"
#include "velacodec/aacenc.h"

namespace velacodec {

class CAACEncoderFirstPassResultImpl;

// The encoder interface, in the slot order callers rely on.
class CAACEncoder : public codec_session {
public:
    virtual void open_ex(const aacenc_setup_ex* setup) = 0;
    virtual void open(const aacenc_setup* setup) = 0;
    virtual void open_second_pass(const CAACEncoderFirstPassResultImpl* result) = 0;
    virtual void release_engines() = 0;
    virtual uint32_t get_frame_duration() const = 0;
    virtual uint32_t get_maximum_frame_bytes() const = 0;
    virtual void add_samples(const float* samples, uint32_t count) = 0;
    virtual void on_eof() = 0;
    virtual bool get_frame(uint8_t* out, uint32_t* length) = 0;
    virtual uint32_t get_mp4_configuration(uint8_t* buffer, uint32_t length) const = 0;
    virtual uint32_t get_combined_delay() const = 0;
};

// How the session runs the core: the first pass records statistics, the second
// plans its budgets from them.
struct core_pass {
    int pass_mode = 0;
    const void* stats = nullptr;
    size_t stats_bytes = 0;
};

class CAACEncoderImpl : public CAACEncoder {
public:
    CAACEncoderImpl() = default;
    ~CAACEncoderImpl() override;
    CAACEncoderImpl(const CAACEncoderImpl&) = delete;
    CAACEncoderImpl& operator=(const CAACEncoderImpl&) = delete;

    void open_ex(const aacenc_setup_ex* setup) override;
    void open(const aacenc_setup* setup) override;
    void open_second_pass(const CAACEncoderFirstPassResultImpl* result) override;
    void release_engines() override;
    uint32_t get_frame_duration() const override;
    uint32_t get_maximum_frame_bytes() const override;
    void add_samples(const float* samples, uint32_t count) override;
    void on_eof() override;
    bool get_frame(uint8_t* out, uint32_t* length) override;
    uint32_t get_mp4_configuration(uint8_t* buffer, uint32_t length) const override;
    uint32_t get_combined_delay() const override;

    // Configures like open_ex with the core in the given pass mode.
    void configure(const aacenc_setup_ex* setup, const core_pass& pass);
    aac_core_instance* core() const { return core_; }
    const std::vector<uint8_t>& setup_copy() const { return setup_copy_; }

private:
    std::vector<uint8_t> setup_copy_;
    std::vector<float> input_;
    std::vector<float> core_input_;
    uint32_t read_offset_ = 0;
    uint32_t fill_ = 0;
    int32_t core_delay_ = 0;
    int32_t sbr_delay_ = 0;
    aac_core_instance* core_ = nullptr;
    void* sbr_ = nullptr;  // this session's SBR encoder, when open
    int32_t payload_bytes_ = 0;
    uint8_t payload_[256] = {};
    uint32_t channels_ = 0;
    uint32_t sample_rate_ = 0;
    bool sbr_on_ = false;
    bool ps_on_ = false;
    bool downsamplers_ready_ = false;
    uint32_t dither_counter_ = 0;  // wraps; only its phase in the pattern matters
    std::vector<uint8_t> downsamplers_;  // one SBR downsampler record per channel

    void open_sbr(aac_core_config& cfg, uint32_t bit_rate);
    bool encode_sbr_frame(uint8_t* out, int* out_bytes);
};

// AudioSpecificConfig of a session: 2 bytes for LC, 5 with SBR (explicit
// signalling; parametric stereo implicit with channel field 1). Writes only
// when `length` suffices and returns the size either way.
uint32_t aacenc_audio_specific_config(uint32_t sample_rate, uint32_t channels, bool sbr, bool ps,
                                      uint8_t* buffer, uint32_t length);

// The session behind an exported encoder handle.
CAACEncoder* encoder_of(::CAACEncoder* handle);

}  // namespace velacodec
