// The own engine's set-up, per-call input driver, end-of-stream flush and close.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bit_buffer.h"
#include "logging.h"
#include "open.h"
#include "resampler.h"
#include "talvia_binding.h"
#include "transport_headers.h"
#include "wav_reader.h"
#include "tuning.h"
#include "x86/pcm_sse2.h"
#include "os/memory.h"

namespace {

// Bits one raw data block may take per channel; the frame's bit buffer is sized
// for it (plus the ADTS header and a program config element) and never for less.
constexpr int32_t kMaxBitsPerChannel = 6144;
constexpr int32_t kFrameBitMargin = 56 + 512;
// Silent frames the end of the stream codes after the last block: the
// engine's look-ahead and the decoder's overlap take two, and the SBR
// tools' analysis and synthesis delay (about 3600 samples in all) one more.
constexpr int32_t kFlushFrames = 2;
constexpr int32_t kSbrFlushFrames = 3;

void closeFiles(StreamEncoderState* s) {
    if (s->inputFile) std::fclose(s->inputFile);
    if (s->outputFile) std::fclose(s->outputFile);
    s->inputFile = s->outputFile = nullptr;
}

int32_t failSetup(StreamEncoderState* s, bool engineStarted) {
    if (engineStarted) engineFree(s);
    if (s->resampler) resamplerFree(s->resampler);
    s->resampler = nullptr;
    os::aligned_free(s->inputBuffer);
    os::aligned_free(s->outputBuffer);
    s->inputBuffer = s->outputBuffer = nullptr;
    bitBufferFree(s->frameBits);
    s->frameBits = nullptr;
    closeFiles(s);
    return -1;
}

uint8_t* zeroedBytes(size_t bytes) {
    const size_t rounded = (bytes + 31) / 32 * 32 + 32;
    auto* p = static_cast<uint8_t*>(os::aligned_allocate(32, rounded));
    if (p) std::memset(p, 0, rounded);
    return p;
}

// Input channel -> element slot when 3 to 8 channels arrive in WAV speaker order.
void applyChannelMap(StreamEncoderState* s) {
    static constexpr int32_t kMaps[6][8] = {{1, 2, 0},          {1, 2, 0, 3},          {1, 2, 0, 3, 4},
                                            {1, 2, 0, 5, 3, 4}, {1, 2, 0, 3, 4, 5, 6}, {1, 2, 0, 7, 5, 6, 3, 4}};
    const int32_t channels = s->inputChannelCount;
    for (int32_t i = 0; i < kStreamMaxInputChannels; ++i) s->channelMap[i] = i;
    if (!s->reorderChannels || channels < 3 || channels > 8) return;
    for (int32_t i = 0; i < channels; ++i) s->channelMap[i] = kMaps[channels - 3][i];
}

int32_t signExtend24(const uint8_t* p) {
    int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    return (v & 0x800000) ? v - 0x1000000 : v;
}

// Input samples of any width as floats on the 16-bit scale (one loop per
// width: the width never changes within a stream).
void convertSamples(const uint8_t* in, int32_t bits, float* out, int32_t n) {
    switch (bits) {
    case 8:
        for (int32_t i = 0; i < n; ++i) out[i] = static_cast<float>((in[i] - 128) * 256);
        break;
    case 16: {
#if defined(__SSE2__)
        const int32_t done = stream_pcm_sse2::pcm16ToFloat(in, out, n);
#else
        const int32_t done = 0;
#endif
        for (int32_t i = done; i < n; ++i) out[i] = static_cast<float>(static_cast<int16_t>(in[2 * i] | (in[2 * i + 1] << 8)));
        break;
    }
    case 24:
        for (int32_t i = 0; i < n; ++i) out[i] = static_cast<float>(signExtend24(in + 3 * i)) * (1.0f / 256.0f);
        break;
    default:
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t* p = in + 4 * i;
            const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                                   (static_cast<uint32_t>(p[2]) << 16) |
                                                   (static_cast<uint32_t>(p[3]) << 24));
            out[i] = static_cast<float>(v) * (1.0f / 65536.0f);
        }
    }
}

// The resampler reads 16-bit values: other WAV sample sizes are narrowed or
// widened in place (the input buffer holds at least two bytes per sample).
void convertTo16(uint8_t* buffer, int32_t bits, int32_t n) {
    auto* out = reinterpret_cast<int16_t*>(buffer);
    if (bits == 8) {
        for (int32_t i = n - 1; i >= 0; --i) out[i] = static_cast<int16_t>((buffer[i] - 128) * 256);
    } else if (bits == 24) {
        for (int32_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(signExtend24(buffer + 3 * i) >> 8);
    } else if (bits == 32) {
        for (int32_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(buffer[4 * i + 2] | (buffer[4 * i + 3] << 8));
    }
}

}  // namespace

int32_t streamSetup(StreamEncoderState* s, const char* inputPath, const char* outputPath) {
    int32_t frames = 0;
    if (s->inputMode == 1) {
        if (!inputPath || inputPath[0] == '\0') {
            if (s->coreSampleRate == 0) s->coreSampleRate = s->inputSampleRate;
        } else {
            s->inputFile = wavReadHeader(inputPath, &s->wavInfo);
            if (!s->inputFile) return failSetup(s, false);
            // The file decides the block: settings that name other channels are a mistake.
            if (s->wavInfo.channels != s->channelCount) {
                logError(-1, "The WAV file has %d channel(s) where the settings name %d", s->wavInfo.channels,
                         s->channelCount);
                return failSetup(s, false);
            }
            s->channelCount = s->wavInfo.channels;
            s->inputSampleRate = s->wavInfo.sampleRate;
            if (s->coreSampleRate == 0) s->coreSampleRate = s->wavInfo.sampleRate;
            s->bitsPerSample = s->wavInfo.bitsPerSample;
            frames = s->wavInfo.frameCount / kStreamFrameLength;
        }
    }
    s->inputChannelCount = s->channelCount;
    if (s->psEnabled) {
        // The host keeps running: the open fails instead of ending the process.
        if (s->inputChannelCount < 2) {
            logError(-1, "Cannot use Parametric Stereo (PS) tool with mono input! Minimum number of input channels "
                         "requred for the PS tool is 2");
            return failSetup(s, false);
        }
        if (s->inputChannelCount > 2) {
            logError(-1, "Cannot use Parametric Stereo (PS) tool with %d input channels: it codes a stereo pair",
                     s->inputChannelCount);
            return failSetup(s, false);
        }
        s->channelCount = 1;
    }
    if (s->sbrEnabled) s->coreSampleRate = s->inputSampleRate / 2;
    if (samplingFrequencyIndex(s->coreSampleRate) < 0 || s->inputSampleRate <= 0) {
        logError(-1, "Sample rate %d Hz cannot be coded (the core needs an AAC sampling frequency)",
                 s->coreSampleRate);
        return failSetup(s, false);
    }
    if (s->bandwidth == 0) {
        if (s->vbrEnabled || s->vbrExtended)
            s->bandwidth = s->coreSampleRate / 2;
        else
            s->bandwidth = s->wideSearchMode == 1 ? defaultBandwidthForBitrateAlt(s->targetBitRate / s->channelCount)
                                                  : defaultBandwidthForBitrate(s->targetBitRate / s->channelCount);
    }
    if (s->outputMode == 1) {
        s->outputFile = createOutputFile(s->inputFile ? inputPath : nullptr, outputPath);
        if (!s->outputFile) return failSetup(s, false);
    }
    if (s->targetBitRate % 1000 != 0 || s->targetBitRate < 6000) {
        // A rate past the range of the type arrives as 1 bit/s.
        if (s->targetBitRate % 1000 != 0) logError(-1, "The bit rate is out of range");
        else logError(-1, "Bit rate %d kbit/s is below 6 kbit/s", s->targetBitRate / 1000);
        return failSetup(s, false);
    }
    // At constant rate, above 6144 bits per channel and frame no frame can carry
    // the rate and the bit reservoir would be negative (variable rates keep a
    // fixed reservoir).
    if (!s->vbrEnabled && s->targetBitRate / s->coreSampleRate > 6 * s->channelCount) {
        logError(-1, "Bit rate %d bit/s is more than %d channel(s) at %d Hz can carry", s->targetBitRate,
                 s->channelCount, s->coreSampleRate);
        return failSetup(s, false);
    }
    s->monoFlag = s->channelCount == 1 ? -1 : 0;
    s->totalBits = 0;
    s->firstCall = 1;
    s->resamplerEnabled = !s->sbrEnabled && s->inputSampleRate != s->coreSampleRate ? 1 : 0;
    if (s->resamplerEnabled && s->inputChannelCount > 2) {
        logError(-1, "Sample rate conversion serves one or two channels, not %d", s->inputChannelCount);
        return failSetup(s, false);
    }

    if (s->sbrEnabled &&
        !streamSbrPrepare(s->targetBitRate, s->channelCount, 2 * s->coreSampleRate, s->psEnabled)) {
        logError(-1, "SBR is not available for %d channels at %d Hz and %d bit/s", s->channelCount,
                 s->inputSampleRate, s->targetBitRate);
        return failSetup(s, false);
    }
    sbrInitHuffmanPointers();
    if (engineInit(s) != 0) return failSetup(s, true);
    s->blockSize = s->inputChannelCount * kStreamFrameLength;
    s->outputLength = s->channelCount * 6144;
    s->frameCounter = -2;
    s->meanBitsPerFrame = static_cast<int32_t>(static_cast<int64_t>(s->targetBitRate) * 1024 / s->coreSampleRate);
    s->maxReservoir = (6 * s->channelCount - s->targetBitRate / s->coreSampleRate) * 1024;
    if (s->reservoirOverride) s->maxReservoir = s->reservoirOverrideBits;
    s->reservoirHalf = static_cast<int32_t>(s->maxReservoir * 0.5);
    s->reservoirFullness = s->maxReservoir;
    const float bitsPerSampleAndChannel =
        static_cast<float>(s->targetBitRate / s->channelCount) / static_cast<float>(s->coreSampleRate);
    s->sineShortWindows = (bitsPerSampleAndChannel <= 1.1f && !s->vbrEnabled) || s->jointRateLoop == 1 || s->sbrEnabled;
    if (s->vbrEnabled) s->reservoirFullness = 24000;

    if (s->resamplerEnabled) {
        const float ratio = static_cast<float>(s->coreSampleRate) / static_cast<float>(s->inputSampleRate);
        s->resampler = resamplerCreate(ratio, s->inputChannelCount, -1, -1.0f, &s->blockSize);
        // The carried samples plus one block's output must fit the work array.
        const int32_t frame = s->inputChannelCount * kStreamFrameLength;
        if (!s->resampler || frame - 1 + resamplerOutputCapacity(s->resampler) > kStreamWorkFloats) {
            logError(-1, "Sample rate conversion from %d Hz to %d Hz is not supported", s->inputSampleRate,
                     s->coreSampleRate);
            return failSetup(s, true);
        }
    }
    if (s->sbrEnabled) s->blockSize *= 2;
    s->carryCount = 0;

    if (s->outputFormat == 1 && s->outputMode == 1) {
        s->adifHeaderBytes = adifHeaderSize(s);
        const uint8_t zeros[64] = {};
        if (std::fwrite(zeros, 1, static_cast<size_t>(s->adifHeaderBytes), s->outputFile) !=
            static_cast<size_t>(s->adifHeaderBytes))
            return failSetup(s, true);
    }
    s->inputBufferBytes = static_cast<uint32_t>(s->blockSize) * static_cast<uint32_t>(std::max(s->bitsPerSample / 8, 2));
    // Every frame one call can produce must fit at its largest: with the
    // resampler at high ratios a call yields more than 8 frames of one channel.
    const int32_t frameSamples = s->inputChannelCount * kStreamFrameLength * (s->sbrEnabled ? 2 : 1);
    const int32_t framesPerCall = kStreamWorkFloats / frameSamples + 1;
    const int32_t frameBytes = (s->channelCount * kMaxBitsPerChannel + kFrameBitMargin) / 8 + 1;
    s->outputBufferBytes =
        static_cast<uint32_t>(std::max(s->outputLength + 100, framesPerCall * frameBytes + 100));
    s->inputBuffer = zeroedBytes(s->inputBufferBytes);
    s->outputBuffer = zeroedBytes(s->outputBufferBytes);
    s->frameBits = bitBufferCreate(s->channelCount * kMaxBitsPerChannel + kFrameBitMargin);
    if (!s->inputBuffer || !s->outputBuffer || !s->frameBits) return failSetup(s, true);
    applyChannelMap(s);
    for (int32_t i = 0; i < s->inputChannelCount; ++i) {
        const int32_t slot = s->channelMap[i];
        s->deinterleaveTargets[i] = s->sbrEnabled ? s->sbrInput[slot] : coreInput(s, slot);
    }
    engineSetRateConstants(s);
    return frames;
}

int32_t streamEncodeInput(StreamEncoderState* s, int32_t count) {
    const TalviaIppFunctions& ipp = *talviaIpp();
    const int32_t frameLength = s->sbrEnabled ? 2 * kStreamFrameLength : kStreamFrameLength;
    const int32_t frameSamples = s->inputChannelCount * frameLength;
    const int32_t sampleBytes = s->bitsPerSample / 8;
    if (count > 0 && count < s->blockSize)
        std::memset(s->inputBuffer + static_cast<size_t>(count) * sampleBytes, wavSilenceByte(s->bitsPerSample),
                    static_cast<size_t>(s->blockSize - count) * sampleBytes);

    float* work = s->workArray;
    int32_t n = 0;
    if (count == 0 && !s->resamplerEnabled) {
        n = frameSamples;
        ipp.ippsZero_32f(work, n);
    } else if (s->resamplerEnabled) {
        // The flush runs silence through the converter too: its carried samples
        // and its filter's tail are still to be coded.
        ipp.ippsCopy_32f(s->carryBuffer, work, s->carryCount);
        if (count == 0)
            std::memset(s->inputBuffer, 0, static_cast<size_t>(s->blockSize) * sizeof(int16_t));
        else
            convertTo16(s->inputBuffer, s->bitsPerSample, s->blockSize);
        float* converted = nullptr;
        const int32_t produced =
            resamplerProcess(s->resampler, reinterpret_cast<const int16_t*>(s->inputBuffer), &converted);
        ipp.ippsCopy_32f(converted, work + s->carryCount, produced);
        n = s->carryCount + produced;
    } else {
        n = frameSamples;
        convertSamples(s->inputBuffer, s->bitsPerSample, work, n);
    }

    uint32_t appended = 0;
    const float* next = work;
    while (n >= frameSamples) {
        s->sbrFillBits = 0;
        // The engine keeps its own past frames.
        if (!s->sbrEnabled) {
            ipp.ippsDeinterleave_32f(next, s->inputChannelCount, kStreamFrameLength, s->deinterleaveTargets);
        } else {
            ipp.ippsDeinterleave_32f(next, s->inputChannelCount, frameLength, s->deinterleaveTargets);
            // The SBR tools analyse the priming frame too: the layout must exist.
            if (s->firstCall) channelElementLayout(s->elements, s->channelCount, s->lfeFlag);
            for (int32_t i = 0; i < s->channelCount && i < kStreamInputSlots; ++i) {
                const StreamElementRecord& e = s->elements[i];
                if (!e.present || (e.isPair && !e.isLeading)) continue;
                if (!e.isPair) {
                    // An LFE gets its half-rate core signal too, but carries no SBR data.
                    const int32_t second = std::min(i + 1, kStreamInputSlots - 1);
                    const int32_t fill = sbrEncodeFrameSce(&s->sbr[i], &s->sbr[second], s->sbrInput[i],
                                                           s->sbrInput[second], s->sbrCoreOutput[i]);
                    if (!e.isLfe) s->sbrFillBits += fill;
                    ipp.ippsCopy_32f(s->sbrCoreOutput[i], coreInput(s, i), kStreamFrameLength);
                } else {
                    const int32_t j = e.partner;
                    if (j < 0 || j >= kStreamInputSlots) continue;
                    s->sbrFillBits += sbrEncodeFrameCpe(&s->sbr[i], &s->sbr[j], s->sbrInput[i], s->sbrInput[j],
                                                        s->sbrCoreOutput[i], s->sbrCoreOutput[j]);
                    for (const int32_t slot : {i, j})
                        ipp.ippsCopy_32f(s->sbrCoreOutput[slot], coreInput(s, slot), kStreamFrameLength);
                }
            }
        }

        if (s->firstCall) {
            channelElementLayout(s->elements, s->channelCount, s->lfeFlag);
            engineEncodeFrame(s, nullptr);
            s->firstCall = 0;
            appended = 0;
        } else {
            StreamBitBuffer* bits = s->frameBits;
            bitBufferReset(bits);
            if (s->reservoirFullness < 0) s->reservoirFullness = 0;
            if (s->vbrEnabled) s->reservoirFullness = s->maxReservoir = 24000;
            if (s->reservoirFullness > 10000000) s->reservoirFullness = 10000000;
            s->reservoirFullness += s->meanBitsPerFrame;
            channelElementLayout(s->elements, s->channelCount, s->lfeFlag);
            engineEncodeFrame(s, bits);
            const uint32_t written = bits->overflowed ? 0 : bitBufferBitCount(bits);
            const uint32_t bytes = bitBufferBytesFor(written);
            if (appended + bytes <= s->outputBufferBytes) {
                std::memcpy(s->outputBuffer + appended, bits->bytes, bytes);
                appended += bytes;
            }
            s->totalBits += written;
            s->reservoirFullness -= static_cast<int32_t>(written);
        }
        ++s->frameCounter;
        n -= frameSamples;
        next += frameSamples;
    }
    s->outputLength = static_cast<int32_t>(appended);
    s->carryCount = std::min(n, kStreamCarryFloats);
    ipp.ippsMove_32f(next, s->carryBuffer, s->carryCount);
    if (s->outputMode == 1 && s->outputFile && appended > 0 &&
        std::fwrite(s->outputBuffer, 1, appended, s->outputFile) != appended)
        s->outputWriteFailed = 1;
    return 0;
}

int32_t ownEngineEncode(StreamEncoderState* s, const int16_t* pcm, uint8_t* out, int32_t sampleCount,
                        int32_t* outBytes) {
    if (outBytes) *outBytes = 0;
    // A call after the end of the stream, or with more than a block, is refused
    // before anything is read or written. WAV input reads a block whatever the count says.
    if (s->ended) return 2;
    const bool fromFile = s->inputMode == 1 && s->inputFile;
    if (!fromFile && sampleCount > s->blockSize) return 1;
    int32_t count = 0;
    if (fromFile) {
        count = wavReadSamples(s->inputFile, s->inputBuffer, s->blockSize, &s->wavInfo);
    } else {
        count = std::max(sampleCount, 0);
        if (count > 0) std::memcpy(s->inputBuffer, pcm, static_cast<size_t>(count) * sizeof(int16_t));
    }
    int32_t produced = 0;
    const auto take = [&] {
        if (s->outputMode == 0 && s->outputLength > 0 && out)
            std::memcpy(out + produced, s->outputBuffer, static_cast<size_t>(s->outputLength));
        produced += s->outputLength;
    };
    if (count >= 1) {
        streamEncodeInput(s, count);
        take();
    }
    if (count < s->blockSize) {
        // The engine codes a frame one call after it arrives and the decoder's
        // overlap needs one more: silent frames until the last sample is out
        // (with the resampler, until its filter has let the last block through).
        // A stream that never had a sample stays empty.
        const bool empty = s->firstCall && count < 1;
        const int32_t flush =
            empty ? 0 : s->sbrEnabled ? kSbrFlushFrames : kFlushFrames + (s->resamplerEnabled ? 1 : 0);
        const int32_t target = s->frameCounter + flush;
        for (int32_t calls = 0; s->frameCounter < target && calls < 2 * flush; ++calls) {
            streamEncodeInput(s, 0);
            take();
        }
        if (outBytes) *outBytes = produced;
        os::aligned_free(s->inputBuffer);
        s->inputBuffer = nullptr;
        s->ended = 1;
        return 2;
    }
    if (outBytes) *outBytes = produced;
    return 0;
}

int32_t streamClose(StreamEncoderState* s) {
    if (s->usesCodecLibrary) return codecPathClose(s);
    engineFree(s);
    if (s->resampler) resamplerFree(s->resampler);
    s->resampler = nullptr;
    if (s->outputFormat == 1 && s->outputMode == 1 && s->outputFile && writeAdifHeader(s) != 0)
        s->outputWriteFailed = 1;
    int32_t result = 0;
    if (s->inputFile && std::fclose(s->inputFile) != 0) result = -1;
    if (s->outputFile && std::fclose(s->outputFile) != 0) result = -1;
    // A frame that did not reach the file is lost data, whether or not the
    // last flush at the close happens to fail as well.
    if (s->outputWriteFailed) result = -1;
    s->inputFile = s->outputFile = nullptr;
    os::aligned_free(s->outputBuffer);
    os::aligned_free(s->inputBuffer);
    s->outputBuffer = s->inputBuffer = nullptr;
    bitBufferFree(s->frameBits);
    s->frameBits = nullptr;
    return result;
}
