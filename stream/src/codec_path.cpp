// Stereo 44.1 kHz jobs through the codec library's AAC encoder: the library
// only converts samples and passes access units through.
#include <cstring>

#include "open.h"
#include "velacodec.h"

namespace {

constexpr int32_t kCodecMaxSamples = 16380;

// The object type of the codec library for a stream profile.
uint32_t objectTypeFor(int32_t profile) {
    if (profile == 5) return AACENC_AOT_LC_SBR;
    if (profile == 6) return AACENC_AOT_LC_SBR_PS;
    return AACENC_AOT_LC;
}

uint32_t clampedBitRate(int32_t kbps) {
    const int64_t bits = static_cast<int64_t>(kbps) * 1000;
    if (bits < 0) return 0;
    return bits > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bits);
}

}  // namespace

bool streamUsesCodecLibrary(const StreamSettings& s) {
    return s.channels == 2 && s.sampleRate == 44100 && (s.profile == 4 || s.profile == 5 || s.profile == 6);
}

uint32_t codecPresetBitRate(int32_t rateMode, int32_t profile) {
    static constexpr uint32_t kLc[8] = {64000, 80000, 100000, 130000, 160000, 200000, 260000, 320000};
    static constexpr uint32_t kHe[8] = {48000, 64000, 80000, 0, 160000, 200000, 260000, 320000};
    if (rateMode < 3 || rateMode > 10) return 0;
    return profile == 4 ? kLc[rateMode - 3] : kHe[rateMode - 3];
}

StreamEncoderState* codecPathOpen(const StreamOpenRequest& request) {
    StreamSettings& settings = *request.settings;
    StreamEncoderState* state = streamStateAllocate();
    if (!state) return nullptr;
    state->usesCodecLibrary = 1;

    aacenc_setup_ex setup{};
    setup.size = sizeof(aacenc_setup_ex);
    setup.version = 1;
    aacenc_setup_get_defaults(&setup.setup);
    int32_t profile = settings.profile;
    const int32_t mode = settings.rateMode;
    if (mode < 2) {
        aacenc_setup_set_bitrate_streaming(&setup.setup, clampedBitRate(settings.bitRateKbps));
    } else if (mode <= 10 && mode >= 3) {
        if (mode >= 7 && request.kind == StreamOpenKind::extended) {
            settings.profile = 4;
            profile = 4;
        }
        // The positional open has no profile rewrite: its HE jobs keep the defaults above mode 6.
        const bool positionalHighHe = request.kind == StreamOpenKind::positional && mode >= 7 && profile != 4;
        const uint32_t rate = positionalHighHe ? 0 : codecPresetBitRate(mode, profile);
        if (rate) aacenc_setup_set_bitrate(&setup.setup, rate);
    }
    setup.aot = objectTypeFor(profile);
    // Samples per call: a frame per channel, two with SBR.
    state->blockSize = 2 * kStreamFrameLength * (profile == 4 ? 1 : 2);
    state->inputChannelCount = 2;
    if (aacenc_open_ex(&setup, &state->codecEncoder, state->codecErrorText) != 0) {
        streamStateFree(state);
        return nullptr;
    }
    return state;
}

int32_t codecPathEncode(StreamEncoderState* state, const int16_t* pcm, uint8_t* out, int32_t sampleCount,
                        int32_t* outBytes) {
    // More than a block would pass the library's sample buffer: refused, nothing written.
    if (sampleCount < 0 || sampleCount > state->blockSize || sampleCount > kCodecMaxSamples) return 1;
    float samples[kCodecMaxSamples];
    for (int32_t i = 0; i < sampleCount; ++i) samples[i] = static_cast<float>(pcm[i]) * (1.0f / 32768.0f);
    if (aacenc_add_samples(state->codecEncoder, samples, static_cast<uint32_t>(sampleCount),
                           state->codecErrorText) != 0)
        return 1;
    uint32_t length = static_cast<uint32_t>(*outBytes);
    const int result = aacenc_get_frame(state->codecEncoder, out, &length, state->codecErrorText);
    *outBytes = static_cast<int32_t>(length);
    return result != 0 ? 1 : 0;
}

int32_t codecPathClose(StreamEncoderState* state) {
    aacenc_close(state->codecEncoder);
    state->codecEncoder = nullptr;
    return 0;
}
