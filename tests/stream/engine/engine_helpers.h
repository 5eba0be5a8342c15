// Test helpers for the engine: running it over interleaved PCM and wrapping
// its raw data blocks in ADTS for the reference decoder.
#pragma once
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "adts_stream.h"
#include "engine_core.h"
#include "talvia_binding.h"
#include "transport_headers.h"
#include "test_support/system.h"

namespace engine_test {

// The engine's transforms come from the platform library, bound as the
// module entry binds it.
inline bool bindTalvia() {
    static const bool bound = talviaIppLoad(test_support::native_path(VELA_TALVIA_IPP).c_str());
    return bound;
}

// ADTS channel_configuration of an element layout (7 for eight channels).
inline int adtsChannelConfig(int channels) { return channels == 8 ? 7 : channels; }

struct EncodeResult {
    std::vector<uint8_t> adts;
    std::vector<int> frameBytes;
    bool ok = true;
};

// Encodes interleaved samples (full scale 1.0) with the engine, one frame
// more than the input to flush the look-ahead.
inline EncodeResult encodeInterleaved(const stream_engine::EngineConfig& cfg, const std::vector<float>& pcm) {
    EncodeResult r;
    bindTalvia();
    stream_engine::Engine engine;
    if (!engine.init(cfg)) {
        r.ok = false;
        return r;
    }
    const int ch = cfg.channels;
    const size_t frames = pcm.size() / ch;
    std::vector<std::vector<float>> planes(ch, std::vector<float>(1024));
    std::vector<const float*> ptr(ch);
    std::vector<uint8_t> block(6144 * 8);
    const int sfIndex = samplingFrequencyIndex(cfg.sampleRate);
    for (size_t start = 0; start < frames + 2048; start += 1024) {
        for (int c = 0; c < ch; ++c) {
            for (int k = 0; k < 1024; ++k) {
                const size_t i = start + k;
                planes[c][k] = i < frames ? pcm[i * ch + c] * 32768.0f : 0.0f;
            }
            ptr[c] = planes[c].data();
        }
        const int bytes = engine.encodeFrame(ptr.data(), block.data(), block.size());
        if (bytes < 0) {
            r.ok = false;
            return r;
        }
        r.frameBytes.push_back(bytes);
        append_adts(r.adts, block.data(), bytes, adtsChannelConfig(ch), sfIndex);
    }
    return r;
}

// Interleaved samples at 44.1 kHz band-passed to [lowHz, highHz] (lowHz 0:
// low-passed) by a 127-tap Hamming-windowed sinc.
inline std::vector<float> bandPassed(const std::vector<float>& x, unsigned channels, double lowHz, double highHz) {
    constexpr int kTaps = 127;
    const double fl = lowHz / 44100.0, fh = highHz / 44100.0;
    double h[kTaps];
    for (int i = 0; i < kTaps; ++i) {
        const double t = i - (kTaps - 1) / 2.0;
        const double sinc = t == 0 ? 2 * (fh - fl) : (std::sin(2 * M_PI * fh * t) - std::sin(2 * M_PI * fl * t)) / (M_PI * t);
        h[i] = sinc * (0.54 - 0.46 * std::cos(2 * M_PI * i / (kTaps - 1)));
    }
    std::vector<float> y(x.size(), 0.0f);
    const size_t frames = x.size() / channels;
    for (unsigned c = 0; c < channels; ++c)
        for (size_t f = 0; f < frames; ++f) {
            double acc = 0;
            for (int i = 0; i < kTaps && i <= static_cast<int>(f); ++i) acc += h[i] * x[(f - i) * channels + c];
            y[f * channels + c] = static_cast<float>(acc);
        }
    return y;
}

}  // namespace engine_test
