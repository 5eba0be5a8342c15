// CAACEncoderImpl: 44.1 kHz stereo PCM in, one AAC access unit out per call.
// It chooses plain LC, LC with SBR or LC with SBR and parametric stereo,
// configures the encoder core and keeps the input aligned with its delays.
#include "aacenc_session.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "aacenc_two_pass.h"

namespace velacodec {
namespace {

constexpr char kUnsupportedFormat[] = "unsupported sample rate or channel count";
constexpr char kInvalidMode[] = "invalid encoding mode";
constexpr char kInvalidAot[] = "invalid AOT value";
constexpr char kInvalidSetupSize[] = "invalid setup record size";
constexpr char kSbrUnavailable[] = "SBR encoding is not available in this build";
constexpr char kPsUnavailable[] = "parametric stereo encoding is not available in this build";
constexpr char kCoreOpenFailed[] = "could not open AAC encoder";
constexpr char kEncodeFailed[] = "error while encoding frame";
constexpr char kInternalError[] = "internal error";

constexpr uint32_t kSetupExV0Bytes = 28;
constexpr uint32_t kSetupExV1Bytes = 32;
// Room for later versions of the record, which only ever append fields.
constexpr uint32_t kSetupExMaxBytes = 256;

// Keeps the encoder out of exact digital silence (denormal-free, no zero-energy
// bands): a fixed pattern of +-0.0001 at the 16-bit scale.
constexpr float kDitherStep = 0.0001f;
constexpr int8_t kDitherSigns[16] = {1, -1, 1, -1, 1, 1, -1, -1, -1, 1, -1, 1, -1, -1, 1, 1};

// Core profiles and rate-control types of the tuning record.
constexpr int kProfileLc = 2, kProfileSbr = 3, kProfileSbrPs = 4;
constexpr int kRateStreaming = 1, kRateBitRate = 2, kRateQuality = 4;

constexpr uint32_t kLcCoreDelay = 10;
constexpr uint32_t kTransformDelay = 576;
constexpr uint32_t kPsExtraDelay = 902;

}  // namespace

CAACEncoder* encoder_of(::CAACEncoder* handle) {
    CAACEncoder* e = handle ? dynamic_cast<CAACEncoder*>(session_of(handle)) : nullptr;
    if (!e) throw std::invalid_argument("invalid encoder handle");
    return e;
}

CAACEncoderImpl::~CAACEncoderImpl() { release_engines(); }

void CAACEncoderImpl::release_engines() {
    aac_core_close(core_);
    core_ = nullptr;
    // The SBR encoder is never opened in this build (see configure).
    sbr_ = nullptr;
}

void CAACEncoderImpl::open(const aacenc_setup* setup) {
    if (!setup) throw std::invalid_argument(kUnsupportedFormat);
    aacenc_setup_ex ex{};
    ex.size = kSetupExV0Bytes;
    ex.version = 0;
    ex.setup = *setup;
    open_ex(&ex);
}

void CAACEncoderImpl::open_ex(const aacenc_setup_ex* setup) { configure(setup, core_pass{}); }

void CAACEncoderImpl::open_second_pass(const CAACEncoderFirstPassResultImpl* result) {
    if (!result) throw std::invalid_argument(kInternalError);
    const auto& setup = result->setup_bytes();
    if (setup.size() < kSetupExV0Bytes) throw std::invalid_argument(kInvalidSetupSize);
    // The stored copy is the caller's record exactly as the first pass took it.
    std::vector<uint8_t> copy(setup);
    core_pass pass;
    pass.pass_mode = 2;
    pass.stats = result->stats_bytes().data();
    pass.stats_bytes = result->stats_bytes().size();
    configure(reinterpret_cast<const aacenc_setup_ex*>(copy.data()), pass);
}

void CAACEncoderImpl::configure(const aacenc_setup_ex* setup, const core_pass& pass) {
    release_engines();
    if (!setup) throw std::invalid_argument(kInvalidSetupSize);
    // The size field decides how much is read; a record too small for its
    // version, or implausibly large, is refused before anything is copied.
    const uint32_t size = setup->size;
    if (size < kSetupExV0Bytes || size > kSetupExMaxBytes ||
        (setup->version >= 1 && size < kSetupExV1Bytes))
        throw std::invalid_argument(kInvalidSetupSize);
    setup_copy_.assign(reinterpret_cast<const uint8_t*>(setup),
                       reinterpret_cast<const uint8_t*>(setup) + size);
    dither_counter_ = 0;
    aacenc_setup_ex rec{};
    std::memcpy(&rec, setup_copy_.data(), std::min<size_t>(size, sizeof rec));

    aac_core_config cfg;
    aac_core_config_init(&cfg);
    cfg.sample_rate = static_cast<int32_t>(rec.setup.sample_rate);
    cfg.input_channels = static_cast<int32_t>(rec.setup.channels);
    cfg.output_channels = static_cast<int32_t>(rec.setup.channels);
    if (rec.setup.channels != 2 || rec.setup.sample_rate != 44100)
        throw std::invalid_argument(kUnsupportedFormat);
    channels_ = rec.setup.channels;
    sample_rate_ = rec.setup.sample_rate;
    read_offset_ = fill_ = 0;
    payload_bytes_ = 0;
    input_.clear();

    bool default_tuning = false;
    uint32_t bit_rate = 0;
    const double quality = rec.setup.value.quality;
    switch (rec.setup.mode) {
    case 1:
    case 2:
        bit_rate = rec.setup.value.bitrate;
        sbr_on_ = bit_rate < 96000;
        ps_on_ = bit_rate < 48000;
        break;
    case 0:
        sbr_on_ = quality < 0.45;
        ps_on_ = quality < 0.30;
        bit_rate = ps_on_ ? 32000 : sbr_on_ ? 64000 : 128000;
        default_tuning = quality == 1.0;
        break;
    default:
        throw std::invalid_argument(kInvalidMode);
    }
    if (rec.version >= 1) {
        switch (rec.aot) {
        case AACENC_AOT_AUTOMATIC: break;
        case AACENC_AOT_LC: sbr_on_ = ps_on_ = false; break;
        case AACENC_AOT_LC_SBR: sbr_on_ = true; ps_on_ = false; break;
        case AACENC_AOT_LC_SBR_PS: sbr_on_ = ps_on_ = true; break;
        default: throw std::invalid_argument(kInvalidAot);
        }
    }
    cfg.profile = ps_on_ ? kProfileSbrPs : sbr_on_ ? kProfileSbr : kProfileLc;
    if (ps_on_) cfg.output_channels = 1;
    cfg.bit_rate = static_cast<int32_t>(std::min<uint32_t>(bit_rate, INT32_MAX));
    cfg.pass_mode = pass.pass_mode;

    aac_core_tuning tuning{};
    if (default_tuning)
        aac_core_default_tuning(&tuning);
    else
        aac_core_select_tuning(cfg.profile, sbr_on_ ? 22050 : 44100, cfg.bit_rate,
                               cfg.output_channels, &tuning);
    tuning.rate_control =
        rec.setup.mode == 0 ? kRateQuality : rec.setup.mode == 1 ? kRateBitRate : kRateStreaming;
    if (rec.setup.mode == 0) tuning.vbr_quality = static_cast<float>(quality);
    tuning.pns = 0;

    if (sbr_on_) {
        tuning.block_switching = 0;
        // The SBR and parametric-stereo encoder is not part of this build; the
        // frame loop below keeps its paths so it can be added without change.
        throw std::runtime_error(ps_on_ ? kPsUnavailable : kSbrUnavailable);
    }
    cfg.bandwidth = tuning.bandwidth;
    core_delay_ = kLcCoreDelay;
    sbr_delay_ = 0;

    if (aac_core_open(&core_, cfg, &tuning, pass.stats, pass.stats_bytes, 0) != 0 || !core_) {
        core_ = nullptr;
        throw std::runtime_error(kCoreOpenFailed);
    }
    add_samples(nullptr, static_cast<uint32_t>(sbr_delay_ + core_delay_) * channels_);
}

uint32_t CAACEncoderImpl::get_frame_duration() const { return sbr_on_ ? 2048 : 1024; }

uint32_t CAACEncoderImpl::get_maximum_frame_bytes() const { return aac_core_max_frame_bytes; }

void CAACEncoderImpl::add_samples(const float* samples, uint32_t count) {
    if (read_offset_ != 0) {
        std::memmove(input_.data(), input_.data() + read_offset_, fill_ * sizeof(float));
        read_offset_ = 0;
    }
    const size_t needed = static_cast<size_t>(fill_) + count;
    if (needed > UINT32_MAX) throw std::length_error("too many samples buffered");
    if (input_.size() < needed) input_.resize(needed);
    float* dst = input_.data() + fill_;
    if (!samples) {
        std::fill(dst, dst + count, 0.0f);
    } else {
        for (uint32_t k = 0; k < count; ++k) {
            dst[k] = samples[k] * 32768.0f + kDitherStep * kDitherSigns[dither_counter_ & 15];
            ++dither_counter_;
        }
    }
    fill_ = static_cast<uint32_t>(needed);
}

void CAACEncoderImpl::on_eof() {
    add_samples(nullptr, (get_combined_delay() + get_frame_duration()) * channels_);
}

bool CAACEncoderImpl::get_frame(uint8_t* out, uint32_t* length) {
    if (!core_) throw std::logic_error(kInternalError);
    const uint32_t d = get_frame_duration();
    const uint32_t c = channels_;
    // Block switching looks ten samples past the frame, so the core needs them
    // buffered too; with SBR the delays already cover that.
    const uint32_t needed = sbr_on_ ? (d + sbr_delay_ + core_delay_) * c
                                    : (d + aac_core_input_lookahead) * c;
    if (fill_ < needed) return false;
    if (!out || !length) throw std::invalid_argument(kInternalError);

    int out_bytes = 0;
    int result;
    float* at = input_.data() + read_offset_;
    if (ps_on_ || sbr_on_) {
        // SBR analysis, then the core on the parametric-stereo downmix (stride 1)
        // or on the downsampled channels (stride c); absent in this build.
        if (!sbr_ || (!ps_on_ && !downsamplers_ready_)) throw std::logic_error(kInternalError);
        result = 1;
    } else {
        result = aac_core_encode_frame(core_, at, static_cast<int>(c), payload_, &payload_bytes_,
                                       out, &out_bytes);
    }
    if (result != 0) throw std::runtime_error(kEncodeFailed);
    *length = static_cast<uint32_t>(out_bytes);

    const uint32_t consumed = d * c;
    if (fill_ > consumed) {
        read_offset_ += consumed;
        fill_ -= consumed;
    } else {
        read_offset_ += fill_;
        fill_ = 0;
    }
    return true;
}

uint32_t CAACEncoderImpl::get_mp4_configuration(uint8_t* buffer, uint32_t length) const {
    return aacenc_audio_specific_config(sample_rate_, channels_, sbr_on_, ps_on_, buffer, length);
}

uint32_t CAACEncoderImpl::get_combined_delay() const {
    return static_cast<uint32_t>(sbr_delay_ + core_delay_) + get_frame_duration() +
           kTransformDelay + (ps_on_ ? kPsExtraDelay : 0);
}

}  // namespace velacodec
