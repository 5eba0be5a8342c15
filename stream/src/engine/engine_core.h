// The engine's frame pipeline: one frame of 1024 samples per channel slot in,
// one raw_data_block out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace stream_engine {

struct EngineConfig {
    int sampleRate = 44100;
    int channels = 2;          // 1..8, in element slot order
    int bitRate = 128000;      // bit/s of the whole stream
    int bandwidth = 0;         // Hz; 0 picks a default from the rate per channel
    bool lfe = false;          // 8 channels: the last slot is an LFE element
    bool vbr = false;
    int vbrQuality = 5;        // 1..10 when vbr
    bool tns = true;
    bool midSide = true;
    bool sineShortWindows = false;
    int complexity = 9;        // 0..9: how long the scalefactor search refines
};

struct ElementRecord {
    int present = 0;
    int instanceTag = 0;
    int isPair = 0;
    int isLfe = 0;
    int commonWindow = 0;
    int isLeading = 0;
    int partner = 0;
};

// Element layout of a channel count: SCE, CPE, CPE, SCE for six channels;
// pairs from slot 1 onward for seven and eight, the odd last slot single
// (an LFE when lfe is set and there are eight channels).
void channelElementLayout(ElementRecord* records, int channels, bool lfe);

// Sampling-frequency index of a rate, -1 when it is none of the twelve.
int samplingFrequencyIndex(int rate);

class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    // False for a configuration outside the engine's range.
    bool init(const EngineConfig& config);
    // input[slot]: 1024 samples at full scale 32768. Writes one raw_data_block
    // and returns its bytes, or -1 when capacity is too small or the engine is
    // not set up. The coded block lags the input by one frame (the model
    // looks one frame ahead) plus the transform's half block.
    int encodeFrame(const float* const* input, uint8_t* out, size_t capacity);
    // Bits of the last block before byte alignment, and the bit budget figures.
    int meanBitsPerFrame() const;
    int bandwidth() const;
    static constexpr size_t kMaxFrameBytes = 6144 / 8 * 8;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace stream_engine
