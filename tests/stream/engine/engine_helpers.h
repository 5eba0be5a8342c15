// Test helpers for the engine: running it over interleaved PCM and wrapping
// its raw data blocks in ADTS for the reference decoder.
#pragma once
#include <cmath>
#include <cstdint>
#include <random>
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

// Voiced speech at 44.1 kHz, full scale 1.0: 125 Hz glottal pulses through
// formants at 600 and 1200 Hz and a low-pass, so that 3 to 5 kHz lie some
// 40 dB below the formants, over a faint hiss. With two channels the second
// is the first 2 ms later.
inline std::vector<float> voiced(unsigned channels, double seconds) {
    const double rate = 44100;
    const size_t n = static_cast<size_t>(seconds * rate);
    std::vector<double> pulses(n, 0.0);
    for (double t = 0; t < n; t += rate / 125) pulses[static_cast<size_t>(t)] = 1.0;
    auto resonate = [&](double f, double bw) {
        const double r = std::exp(-M_PI * bw / rate), a1 = -2 * r * std::cos(2 * M_PI * f / rate), a2 = r * r;
        std::vector<double> out(n);
        double y1 = 0, y2 = 0;
        for (size_t i = 0; i < n; ++i) {
            out[i] = pulses[i] - a1 * y1 - a2 * y2;
            y2 = y1;
            y1 = out[i];
        }
        return out;
    };
    const auto f1 = resonate(600, 80), f2 = resonate(1200, 120);
    std::vector<double> y(n);
    const double a = std::exp(-2 * M_PI * 800 / rate);
    double p = 0, peak = 0;
    for (size_t i = 0; i < n; ++i) {
        y[i] = p = (1 - a) * (f1[i] + 0.5 * f2[i]) + a * p;
        peak = std::max(peak, std::fabs(y[i]));
    }
    std::mt19937 rng(5);
    std::normal_distribution<double> hiss(0, 1e-4);
    for (double& v : y) v = v / peak * 0.5 + hiss(rng);
    const size_t delay = channels > 1 ? static_cast<size_t>(0.002 * rate) : 0;
    std::vector<float> out(n * channels);
    for (size_t i = 0; i < n; ++i)
        for (unsigned c = 0; c < channels; ++c) out[i * channels + c] = static_cast<float>(c == 0 ? y[i] : i >= delay ? y[i - delay] : 0.0);
    return out;
}

}  // namespace engine_test
