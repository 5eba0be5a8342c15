// CAACEncoderImpl: 44.1 kHz stereo PCM in, one AAC access unit out per call.
// It chooses plain LC, LC with SBR or LC with SBR and parametric stereo,
// configures the encoder core and keeps the input aligned with its delays.
#include "aacenc_session.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "aacenc_two_pass.h"

#include "sbr_enc.h"

namespace velacodec {
namespace {

constexpr char kUnsupportedFormat[] = "unsupported sample rate or channel count";
constexpr char kInvalidMode[] = "invalid encoding mode";
constexpr char kInvalidAot[] = "invalid AOT value";
constexpr char kInvalidSetupSize[] = "invalid setup record size";
constexpr char kNoSbrConfig[] = "No valid SBR configuration is found for this bitrate/samplerate combination";
constexpr char kSbrAdjustFailed[] = "could not adjust SBR settings";
constexpr char kSbrOpenFailed[] = "could not open SBR encoder";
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
constexpr float kLargestSample = 32.0f;
constexpr int8_t kDitherSigns[16] = {1, -1, 1, -1, 1, 1, -1, -1, -1, 1, -1, 1, -1, -1, 1, 1};
// The pattern twice over, so a run of 16 samples starting at any phase reads
// it contiguously.
constexpr std::array<float, 32> kDitherRun = [] {
    std::array<float, 32> r{};
    for (int i = 0; i < 32; ++i) r[i] = kDitherStep * kDitherSigns[i & 15];
    return r;
}();
constexpr float kLargestFinite = std::numeric_limits<float>::max();

// Samples from outside: a non-finite value is silence, and nothing beyond 32
// times full scale reaches the encoder.
inline float encoder_sample(float x, float dither) {
    x = std::fabs(x) <= kLargestFinite ? x : 0.0f;
    x = std::min(std::max(x, -kLargestSample), kLargestSample);
    return x * 32768.0f + dither;
}

// Core profiles and rate-control types of the tuning record.
constexpr int kProfileLc = 2, kProfileSbr = 3, kProfileSbrPs = 4;
constexpr int kRateStreaming = 1, kRateBitRate = 2, kRateQuality = 4;
// Nominal bit rate of quality mode with plain LC; it picks the tuning row.
constexpr uint32_t kLcQualityBitRate = 128000;

constexpr uint32_t kLcCoreDelay = 10;
constexpr int32_t kSbrDelay = 1537;
constexpr int32_t kPsDelay = 1553;
constexpr uint32_t kTransformDelay = 576;
// With parametric stereo the core codes the QMF-domain downmix, which leaves
// the analysis 960 input samples late (576 through the 64-band analysis and
// 32-band synthesis, 384 for the six slots of the hybrid bank), where SBR alone
// feeds the core from the downsampler. With the core and a decoder's SBR stage
// that makes 5122 samples in all, which is what decoders of the stream show
// and what gapless trimming must take off.
constexpr uint32_t kPsExtraDelay = 945;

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
    if (sbr_) sbr_enc_close(static_cast<sbr_enc_state*>(sbr_));
    sbr_ = nullptr;
}

void CAACEncoderImpl::open_sbr(aac_core_config& cfg, uint32_t bit_rate) {
    int32_t core_rate = 0;
    if (!sbr_enc_config_lookup(bit_rate, cfg.output_channels, sample_rate_, &core_rate))
        throw std::runtime_error(kNoSbrConfig);
    sbr_enc_config sc{};
    sbr_enc_config_defaults(&sc);
    sc.ps_enabled = ps_on_ ? 1 : 0;
    if (!sbr_enc_config_apply_tuning(&sc, bit_rate, cfg.output_channels, core_rate, 8, 24000))
        throw std::runtime_error(kSbrAdjustFailed);
    sbr_enc_state* sbr = nullptr;
    uint32_t bandwidth = 0;
    // The work-buffer argument is not used; the core does not exist yet.
    if (sbr_enc_open(&sbr, &sc, &bandwidth, aac_core_get_work_buffers(core_)) != 0 || !sbr)
        throw std::runtime_error(kSbrOpenFailed);
    sbr_ = sbr;
    cfg.bandwidth = static_cast<int32_t>(bandwidth);
    downsamplers_.clear();
    downsamplers_ready_ = false;
    if (ps_on_) {
        core_delay_ = 0;
        sbr_delay_ = kPsDelay;
    } else {
        downsamplers_.assign(sizeof(sbr_enc_downsampler) * channels_, 0);
        auto* ds = reinterpret_cast<sbr_enc_downsampler*>(downsamplers_.data());
        const uint32_t rate = static_cast<uint32_t>(core_rate);
        const uint32_t width = rate > 2 * bandwidth ? (rate - 2 * bandwidth) * 1000 / rate : 0;
        for (uint32_t c = 0; c < channels_; ++c) sbr_enc_downsampler_init(&ds[c], static_cast<int32_t>(width), 2);
        downsamplers_ready_ = true;
        core_delay_ = ds[0].delay;
        sbr_delay_ = kSbrDelay;
    }
    cfg.sample_rate = core_rate;
}

bool CAACEncoderImpl::encode_sbr_frame(uint8_t* out, int* out_bytes) {
    auto* sbr = static_cast<sbr_enc_state*>(sbr_);
    const uint32_t c = channels_;
    float* at = input_.data() + read_offset_;
    if (ps_on_) {
        // The downmix at the core rate replaces the oldest input samples, which
        // the analysis (reading from sbr_delay on) no longer needs.
        sbr_enc_encode_frame(sbr, at + static_cast<size_t>(sbr_delay_) * c, at, static_cast<int32_t>(c),
                             &payload_bytes_, payload_);
        return aac_core_encode_frame(core_, at, 1, payload_, &payload_bytes_, out, out_bytes) == 0;
    }
    sbr_enc_encode_frame(sbr, at, at, static_cast<int32_t>(c), &payload_bytes_, payload_);
    if (!downsamplers_ready_) throw std::logic_error(kInternalError);
    core_input_.resize(static_cast<size_t>(aac_core_frame_length + aac_core_input_lookahead) * c);
    auto* ds = reinterpret_cast<sbr_enc_downsampler*>(downsamplers_.data());
    const float* from = at + static_cast<size_t>(sbr_delay_ + core_delay_) * c;
    int32_t produced = 0;
    sbr_enc_downsample_channels(ds, static_cast<int32_t>(c), from, 2048, static_cast<int32_t>(c), core_input_.data(),
                                &produced, static_cast<int32_t>(c));
    return aac_core_encode_frame(core_, core_input_.data(), static_cast<int>(c), payload_, &payload_bytes_, out,
                                 out_bytes) == 0;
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
        bit_rate = ps_on_ ? 32000 : sbr_on_ ? 64000 : kLcQualityBitRate;
        default_tuning = quality == 1.0;
        break;
    default:
        throw std::invalid_argument(kInvalidMode);
    }
    if (rec.version >= 1) {
        switch (rec.aot) {
        case AACENC_AOT_AUTOMATIC: break;
        case AACENC_AOT_LC:
            sbr_on_ = ps_on_ = false;
            // A quality forced to LC tunes as LC does: the SBR anchors would
            // give a low-rate LC tuning (narrow band, narrowed stereo) that
            // spends LC rates, so raising the quality below 0.45 lowered it.
            if (rec.setup.mode == 0) bit_rate = kLcQualityBitRate;
            break;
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
        open_sbr(cfg, bit_rate);
    } else {
        cfg.bandwidth = tuning.bandwidth;
        core_delay_ = kLcCoreDelay;
        sbr_delay_ = 0;
    }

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
        // sample k takes the pattern's entry (phase + k) & 15, which the
        // doubled pattern holds at phase + (k & 15)
        const float* dither = kDitherRun.data() + (dither_counter_ & 15);
        uint32_t k = 0;
#if defined(__SSE2__)
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        const __m128 largest_finite = _mm_set1_ps(kLargestFinite);
        const __m128 low = _mm_set1_ps(-kLargestSample), high = _mm_set1_ps(kLargestSample);
        const __m128 scale = _mm_set1_ps(32768.0f);
        for (; k + 4 <= count; k += 4) {
            __m128 x = _mm_loadu_ps(samples + k);
            x = _mm_and_ps(x, _mm_cmple_ps(_mm_and_ps(x, magnitude), largest_finite));
            x = _mm_min_ps(_mm_max_ps(x, low), high);
            _mm_storeu_ps(dst + k, _mm_add_ps(_mm_mul_ps(x, scale), _mm_loadu_ps(dither + (k & 15))));
        }
#endif
        for (; k < count; ++k) dst[k] = encoder_sample(samples[k], dither[k & 15]);
        dither_counter_ += count;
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
    bool encoded;
    if (sbr_on_) {
        if (!sbr_) throw std::logic_error(kInternalError);
        encoded = encode_sbr_frame(out, &out_bytes);
    } else {
        encoded = aac_core_encode_frame(core_, input_.data() + read_offset_, static_cast<int>(c), payload_,
                                        &payload_bytes_, out, &out_bytes) == 0;
    }
    if (!encoded) throw std::runtime_error(kEncodeFailed);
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
