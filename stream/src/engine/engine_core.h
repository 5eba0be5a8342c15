// The engine's frame pipeline: one frame of 1024 samples per channel slot in,
// one raw_data_block out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "bit_writer.h"
#include "engine.h"
#include "psy_state.h"

namespace stream_engine {

// Written right after each single channel element and channel pair element
// (not after an LFE): slot is the element's (leading) slot, partner its pair's
// other slot or -1. Called in counting and in writing mode alike.
using ElementTrailer = void (*)(void* context, BitWriter& w, int slot, int partner);

struct EngineConfig {
    int sampleRate = 44100;
    int channels = 2;          // 1..8, in element slot order
    int bitRate = 128000;      // bit/s of the whole stream
    int bandwidth = 0;         // Hz; 0 picks a default from the rate per channel
    bool lfe = false;          // 8 channels: the last slot is an LFE element
    bool vbr = false;
    // With vbr, bitRate is the nominal rate that frames vary around.
    bool tns = true;
    bool midSide = true;
    bool pns = false;          // perceptual noise substitution
    int pnsSplitHz = 4750;     // lowest frequency noise substitution may replace
    float transientRatio = 0.1f;  // attack: a block above 1 / ratio times the smoothed energy
    bool transientSwitching = false;  // the transient detector decides the block wishes
    float peSwitchThreshold = 128.0f;  // otherwise: the entropy change that asks for short windows
    bool sineShortWindows = false;
    int complexity = 9;        // 0..9: how long the scalefactor search refines
    // Iterations without improvement after which the search's modes end;
    // negative: from complexity.
    int searchPatience1 = -1, searchPatience2 = -1, searchPatience3 = -1;
    float sfSmoothingLong = 0.0f, sfSmoothingShort = 0.0f;  // weight of the final scalefactor smoothing
    bool vbrExtended = false;
    bool sbr = false, ps = false;  // the SBR tools code the band above the core (and parametric stereo)
    bool jointRateLoop = false;  // all channels of a frame searched together
    // The model's settings as presets and tuning records leave them; the
    // fields that the ones above stand for are set from those.
    PsySettings psy;
};

class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    // False for a configuration outside the engine's range.
    bool init(const EngineConfig& config);
    // True after a successful init.
    bool ready() const;
    // input[slot]: 1024 samples at full scale 32768, in element slot order.
    // The first frame of a stream only fills the look-ahead.
    void prime(const float* const* input);
    // Codes one frame: the block before the newest frame (the model looks one
    // frame ahead). reservoirBits: bits available beyond this frame's mean.
    // sideBits: what the frame carries besides the elements' own bits (the
    // transport header, the SBR and parametric-stereo payload), which the
    // elements' share of the mean leaves room for. blockBits: the part of
    // sideBits inside the raw data block (all but the transport header),
    // which the 6144 bits per channel of the decoder's buffer must hold too.
    void codeFrame(const float* const* input, int reservoirBits, int sideBits = 0, int blockBits = 0);
    // The elements of the coded frame in slot order and ID_END, no alignment;
    // counting and writing give the same bits. Returns the bits.
    int writeElements(BitWriter& w);
    // The same, written into the engine's own frame buffer (6144 bits per
    // channel); *bits receives the count.
    const uint8_t* writeElementsToBuffer(int* bits);
    // codeFrame with the engine's own reservoir, then one byte-aligned
    // raw_data_block into out: its bytes, or -1 when it does not fit or the
    // engine is not set up.
    int encodeFrame(const float* const* input, uint8_t* out, size_t capacity);
    void setElementTrailer(ElementTrailer trailer, void* context);
    // The caller's reservoir size, when it keeps the reservoir (the shell).
    void setMaxReservoir(int bits);
    int meanBitsPerFrame() const;
    int maxReservoir() const;
    int bandwidth() const;
    // The entropy change that asks for short windows, as the model uses it.
    float peSwitchThreshold() const;
    // The model's settings as it uses them; null before a set-up.
    const PsySettings* psySettings() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace stream_engine
