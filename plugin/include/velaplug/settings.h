// The encoder settings every export session carries, their registry names
// and defaults, and the rules that derive encoder parameters from them.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace velaplug {

// Word indices of the 16-word settings block.
enum SettingsWord : int {
    BitRate = 0,
    ReservedOne = 1,
    TargetSampleRate = 2,
    VbrMode = 3,
    CodecQuality = 4,
    AacProfile = 5,
    SuggestedSampleRate = 6,
    Bandwidth = 7,
    UsePNS = 8,
    HintForStreaming = 9,
    Optimize = 10,
    Downmix = 11,
    MuxIntoVideo = 12,
    ReservedZero = 13,
    ExportAAC = 14,
    FitToSize = 15,
};

inline constexpr int32_t kProfileLc = 4;
inline constexpr int32_t kProfileHe = 5;
inline constexpr int32_t kProfileHePs = 6;

struct EncoderSettingsBlock {
    std::array<int32_t, 16> words{64, 1, 0, 6, 1, 5, 44100, 15500, 0, 0, 1, 0, 0, 0, 0, 0};
    int32_t& operator[](SettingsWord w) { return words[size_t(w)]; }
    int32_t operator[](SettingsWord w) const { return words[size_t(w)]; }
};

// The registry values of the defaults, in the order they are loaded and saved.
struct RegistryWord {
    const char* name;
    SettingsWord word;
};
inline constexpr std::array<RegistryWord, 10> kRegistryWords{{
    {"DefBitRate", BitRate},
    {"DefVbrMode", VbrMode},
    {"DefCodecQuality", CodecQuality},
    {"DefAacProfile", AacProfile},
    {"DefUsePNS", UsePNS},
    {"DefHintForStreaming", HintForStreaming},
    {"DefOptimize", Optimize},
    {"DefDownmix", Downmix},
    {"DefMuxIntoVideo", MuxIntoVideo},
    {"DefExportAAC", ExportAAC},
}};

// Sample rate and bandwidth paired with a bit rate for 1, 2, 5 and 6 channels:
// the last table row whose minimum bit rate the bit rate reaches overwrites
// both outputs; other channel counts and rates below every row change nothing.
void LookupRateAndBandwidth(int channels, int bitRateKbps, int32_t& sampleRate, int32_t& bandwidth);

// Whether an HE export of these parameters is encoded with parametric stereo.
bool UsesParametricStereo(int channels, int sampleRate, int rateMode, int bitRateKbps);

// The highest bit rate in kbit/s the stream encoder carries for a job of
// `channels` (after down-mix) at `sampleRate` with `profile` (4 LC, 5 HE,
// 6 HE with parametric stereo).
int MostCarriedKbps(int channels, int sampleRate, int profile);

// Scalefactor-search effort of the stream encoder for Fast (0) and High (1).
inline int ComplexityForQuality(int quality) { return quality == 0 ? 6 : 9; }

}  // namespace velaplug
