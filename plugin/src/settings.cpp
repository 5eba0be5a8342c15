#include "velaplug/settings.h"

#include <algorithm>
#include <span>

namespace velaplug {
namespace {

struct RateRow {
    int minKbps;
    int32_t sampleRate;
    int32_t bandwidth;
};

constexpr RateRow kMono[] = {
    {8, 8000, 3500},    {12, 11025, 5000},  {16, 16000, 5500},  {20, 16000, 7500},
    {24, 22050, 8500},  {28, 24000, 10500}, {32, 32000, 12500}, {40, 32000, 13500},
    {56, 44100, 14500}, {64, 44100, 15500}, {80, 44100, 17995}, {96, 44100, 19999},
};

constexpr RateRow kStereo[] = {
    {16, 8000, 3400},    {20, 8000, 4000},    {24, 11025, 4500},   {28, 11025, 5000},  {32, 16000, 6000},
    {40, 22050, 7500},   {48, 22050, 8500},   {56, 24000, 10500},  {64, 32000, 12500}, {80, 32000, 13500},
    {96, 44100, 14500},  {112, 44100, 15000}, {128, 44100, 15750}, {144, 44100, 16500},
    {160, 44100, 17250}, {192, 44100, 18250}, {256, 44100, 22050},
};

constexpr RateRow kSurround[] = {
    {40, 8000, 3500},    {48, 11025, 5000},   {64, 16000, 5500},   {80, 16000, 7500},   {96, 22050, 8500},
    {128, 24000, 10500}, {160, 32000, 12500}, {192, 32000, 13500}, {225, 32000, 13500}, {256, 44100, 14500},
    {288, 44100, 14500}, {320, 44100, 15000}, {384, 44100, 16250}, {480, 44100, 19999}, {512, 44100, 22050},
};

std::span<const RateRow> TableFor(int channels) {
    switch (channels) {
    case 1: return kMono;
    case 2: return kStereo;
    case 5:
    case 6: return kSurround;
    default: return {};
    }
}

}  // namespace

// Below the first row, or for a channel count without a table, both outputs keep the caller's
// values, so set them beforehand. Stereo at 100 kbps reaches the 96 row but not the 112 row: 44100
// and 14500.
void LookupRateAndBandwidth(int channels, int bitRateKbps, int32_t& sampleRate, int32_t& bandwidth) {
    for (const RateRow& row : TableFor(channels)) {
        if (row.minKbps <= bitRateKbps) {
            sampleRate = row.sampleRate;
            bandwidth = row.bandwidth;
        }
    }
}

bool UsesParametricStereo(int channels, int sampleRate, int rateMode, int bitRateKbps) {
    if (channels != 2 || rateMode > 4) return false;
    if (sampleRate != 32000 && sampleRate != 44100 && sampleRate != 48000) return false;
    // Modes 3 and 4 apply at any bit rate; the lower modes need 17 to 48 kbps.
    return rateMode == 3 || rateMode == 4 || (bitRateKbps > 16 && bitRateKbps <= 48);
}

int MostCarriedKbps(int channels, int sampleRate, int profile) {
    const bool sbr = profile == kProfileHe || profile == kProfileHePs;
    const int64_t coded = profile == kProfileHePs ? 1 : std::max(channels, 1);
    // The stream encoder hands stereo at 44.1 kHz to the codec library's
    // encoder; 32 and 48 kHz are held to its limits too, which fit either
    // engine there. Its core codes at most 160 kbit/s a channel and 5400
    // bits a channel and frame, at 44.1 kHz (22.05 kHz with SBR) whatever
    // the input's rate.
    if (channels == 2 && (sampleRate == 32000 || sampleRate == 44100 || sampleRate == 48000)) {
        const int64_t frameBound = coded * (sbr ? 22050 : 44100) * 5400 / 1024 / 1000;
        return int(std::min<int64_t>(160 * coded, frameBound));
    }
    // The own engine: 6144 bits a channel and frame of 1024 samples at the
    // core's rate (half the input's with SBR).
    const int64_t coreRate = sbr ? sampleRate / 2 : sampleRate;
    return int(std::max<int64_t>(6 * coreRate * coded / 1000, 1));
}

}  // namespace velaplug
