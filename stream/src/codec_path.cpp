// Stereo 44.1 kHz jobs through the codec library's AAC encoder: the library
// codes, the shell reads the WAV input, wraps ADTS or ADIF around the access
// units and writes them to the caller's buffer or the output file.
#include <cstdlib>
#include <cstring>

#include "bit_buffer.h"
#include "logging.h"
#include "open.h"
#include "transport_headers.h"
#include "velacodec.h"

namespace {

constexpr int32_t kCodecMaxSamples = 16380;
// Bytes of one access unit at most (6144 bits per channel), and its ADTS header.
constexpr uint32_t kCodecFrameBytes = 1536;
constexpr uint32_t kAdtsBytes = 7;
// The end of the stream drains the encoder's delay and the samples it holds:
// five frames at most (parametric stereo), bounded here so the call cannot run on.
constexpr int32_t kCodecMaxFramesPerCall = 8;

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

// The library's rate covers the access units alone; ADTS puts 7 bytes in
// front of each (44100 / 1024 of them a second, half as many with SBR), and
// the rate asked for is the stream's, as on the own engine.
uint32_t unitBitRate(const StreamSettings& settings, int32_t profile) {
    const uint32_t bits = clampedBitRate(settings.bitRateKbps);
    if (settings.outputFormat != 2) return bits;
    const uint32_t headers = kAdtsBytes * 8 * 44100 / (profile == 4 ? 1024 : 2048);
    return bits > headers ? bits - headers : 1;  // 1: a rate the library refuses
}

void releaseShell(StreamEncoderState* s) {
    if (s->inputFile) std::fclose(s->inputFile);
    if (s->outputFile) std::fclose(s->outputFile);
    s->inputFile = s->outputFile = nullptr;
    std::free(s->inputBuffer);
    std::free(s->outputBuffer);
    s->inputBuffer = s->outputBuffer = nullptr;
    bitBufferFree(s->frameBits);
    s->frameBits = nullptr;
}

StreamEncoderState* failOpen(StreamEncoderState* s) {
    if (s->codecEncoder) aacenc_close(s->codecEncoder);
    s->codecEncoder = nullptr;
    releaseShell(s);
    streamStateFree(s);
    return nullptr;
}

// Files, buffers and the ADIF reservation around the encoder; false when one fails.
bool openShell(StreamEncoderState* s, const StreamSettings& settings) {
    s->bitsPerSample = 16;
    if (s->inputMode == 1 && settings.inputPath && settings.inputPath[0] != '\0') {
        s->inputFile = wavReadHeader(settings.inputPath, &s->wavInfo);
        if (!s->inputFile) return false;
        if (s->wavInfo.channels != 2 || s->wavInfo.sampleRate != 44100) {
            logError(-1, "The WAV file has %d channel(s) at %d Hz where the settings name 2 at 44100 Hz",
                     s->wavInfo.channels, s->wavInfo.sampleRate);
            return false;
        }
        s->bitsPerSample = s->wavInfo.bitsPerSample;
    }
    if (s->outputMode == 1) {
        s->outputFile = createOutputFile(s->inputFile ? settings.inputPath : nullptr, settings.outputPath);
        if (!s->outputFile) return false;
    }
    if (s->outputFormat == 1 && s->outputMode == 1) {
        s->adifHeaderBytes = adifHeaderSize(s);
        const uint8_t zeros[64] = {};
        if (std::fwrite(zeros, 1, static_cast<size_t>(s->adifHeaderBytes), s->outputFile) !=
            static_cast<size_t>(s->adifHeaderBytes))
            return false;
    }
    s->inputBufferBytes = static_cast<uint32_t>(s->blockSize) * 4;
    s->outputBufferBytes = kCodecFrameBytes + kAdtsBytes;
    s->inputBuffer = static_cast<uint8_t*>(std::calloc(s->inputBufferBytes, 1));
    s->outputBuffer = static_cast<uint8_t*>(std::calloc(s->outputBufferBytes, 1));
    s->frameBits = bitBufferCreate(64);
    return s->inputBuffer && s->outputBuffer && s->frameBits;
}

int32_t signExtend24(const uint8_t* p) {
    const int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    return (v & 0x800000) ? v - 0x1000000 : v;
}

// WAV samples of any width as floats with full scale 1.0.
void wavToFloat(const uint8_t* in, int32_t bits, float* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        switch (bits) {
        case 8: out[i] = static_cast<float>(in[i] - 128) * (1.0f / 128.0f); break;
        case 16: out[i] = static_cast<float>(static_cast<int16_t>(in[2 * i] | (in[2 * i + 1] << 8))) * (1.0f / 32768.0f); break;
        case 24: out[i] = static_cast<float>(signExtend24(in + 3 * i)) * (1.0f / 8388608.0f); break;
        default: {
            const uint8_t* p = in + 4 * i;
            const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                                   (static_cast<uint32_t>(p[2]) << 16) |
                                                   (static_cast<uint32_t>(p[3]) << 24));
            out[i] = static_cast<float>(v) * (1.0f / 2147483648.0f);
        }
        }
    }
}

// One access unit from the library into the caller's buffer or the file, with
// its ADTS header when asked. 0 when none was ready, -1 on a failure, else the bytes.
int32_t takeFrame(StreamEncoderState* s, uint8_t* out) {
    const uint32_t header = s->outputFormat == 2 ? kAdtsBytes : 0;
    uint32_t length = 0;
    if (aacenc_get_frame(s->codecEncoder, s->outputBuffer + header, &length, s->codecErrorText) != 0) return -1;
    if (length == 0 || length > kCodecFrameBytes) return 0;
    if (header) {
        bitBufferReset(s->frameBits);
        writeAdtsHeader(s, s->frameBits, 8 * (header + length), 1);
        std::memcpy(s->outputBuffer, s->frameBits->bytes, header);
    }
    const uint32_t bytes = header + length;
    if (s->outputMode == 1) {
        if (std::fwrite(s->outputBuffer, 1, bytes, s->outputFile) != bytes) return -1;
    } else if (out) {
        std::memcpy(out, s->outputBuffer, bytes);
    }
    s->totalBits += 8ull * length;
    ++s->frameCounter;
    return static_cast<int32_t>(bytes);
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
    // The library takes a rate of 0 as no rate at all and codes a few kbit/s
    // of 2 kHz audio; the own engine refuses such rates too.
    if (settings.rateMode < 2 && settings.bitRateKbps <= 0) {
        logError(-1, "Bit rate %d kbit/s is not above 0", settings.bitRateKbps);
        return nullptr;
    }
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
        aacenc_setup_set_bitrate_streaming(&setup.setup, unitBitRate(settings, profile));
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
    // What the transport headers describe: the core's rate and channels.
    state->channelCount = profile == 6 ? 1 : 2;
    state->coreSampleRate = profile == 4 ? 44100 : 22050;
    state->profileField = 1;
    state->mpeg4Id = 1;
    state->inputMode = settings.inputMode;
    state->outputMode = settings.outputMode;
    state->outputFormat = settings.outputFormat;
    if (!openShell(state, settings)) return failOpen(state);
    const int result = aacenc_open_ex(&setup, &state->codecEncoder, state->codecErrorText);
    if (result != 0) {
        state->codecErrorText[sizeof state->codecErrorText - 1] = '\0';
        logError(result, "The codec library refused the encoder: %s", state->codecErrorText);
        state->codecEncoder = nullptr;
        return failOpen(state);
    }
    return state;
}

int32_t codecPathEncode(StreamEncoderState* state, const int16_t* pcm, uint8_t* out, int32_t sampleCount,
                        int32_t* outBytes) {
    if (outBytes) *outBytes = 0;
    if (state->ended) return 2;
    const bool fromFile = state->inputMode == 1 && state->inputFile;
    float samples[kCodecMaxSamples];
    int32_t count = 0;
    if (fromFile) {
        count = wavReadSamples(state->inputFile, state->inputBuffer, state->blockSize, &state->wavInfo);
        wavToFloat(state->inputBuffer, state->bitsPerSample, samples, count);
    } else {
        // More than a block would pass the library's sample buffer: refused, nothing written.
        if (sampleCount > state->blockSize || sampleCount > kCodecMaxSamples) return 1;
        count = sampleCount > 0 ? sampleCount : 0;
        for (int32_t i = 0; i < count; ++i) samples[i] = static_cast<float>(pcm[i]) * (1.0f / 32768.0f);
    }
    if (count > 0 &&
        aacenc_add_samples(state->codecEncoder, samples, static_cast<uint32_t>(count), state->codecErrorText) != 0)
        return 1;
    int32_t written = 0;
    const bool last = count < state->blockSize;
    if (last && aacenc_on_eof(state->codecEncoder, state->codecErrorText) != 0) return 1;
    // A full block gives at most one access unit; the end drains the encoder's delay.
    for (int32_t frames = 0; frames < (last ? kCodecMaxFramesPerCall : 1); ++frames) {
        const int32_t bytes = takeFrame(state, out ? out + written : nullptr);
        if (bytes < 0) return 1;
        if (bytes == 0) break;
        written += bytes;
        if (outBytes) *outBytes = written;
    }
    if (!last) return 0;
    state->ended = 1;
    return 2;
}

int32_t codecPathClose(StreamEncoderState* state) {
    if (state->codecEncoder) aacenc_close(state->codecEncoder);
    state->codecEncoder = nullptr;
    int32_t result = 0;
    if (state->outputFormat == 1 && state->outputMode == 1 && state->outputFile && writeAdifHeader(state) != 0)
        result = -1;
    if (state->inputFile && std::fclose(state->inputFile) != 0) result = -1;
    if (state->outputFile && std::fclose(state->outputFile) != 0) result = -1;
    state->inputFile = state->outputFile = nullptr;
    releaseShell(state);
    return result;
}
