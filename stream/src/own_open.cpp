// The own engine's open: settings, profile, rate-mode presets and tuning become
// the engine's configuration around the set-up.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "logging.h"
#include "open.h"
#include "tuning.h"

namespace {

// One row of settings that applyPresetRow copies into the state. LC rows carry their rate in
// target and leave heTarget zero. HE rows do the reverse, because their rate depends on the
// channel count.
struct Preset {
    int32_t bandwidth;
    int32_t target;                 // bit/s
    int32_t heTarget[3];            // HE rows: 1, 2, and 5 or 6 channels
    int32_t vbrExtended;            // -1 keeps the value
    // Long blocks first, then short blocks, in dB.
    float offsets[2];
    // In order: tonal long, noise long, tonal short, noise short, all in dB.
    float masking[4];
    // False leaves the state's spreading values as they were, so the empty spreading of such a row
    // is never copied.
    bool spreads;
    // In order: long upper, long lower, short upper, short lower.
    float spreading[4];
};

// Modes 3 to 10 for LC, and the HE rows of modes 3 to 6.
constexpr Preset kLcPresets[8] = {
    {13000, 64000, {}, 0, {-1.5f, -1.5f}, {10.5f, 4, 10.5f, 4}, true, {1.0f, 1.5f, 1.0f, 1.5f}},
    {14000, 80000, {}, 0, {-1.5f, -1.5f}, {12, 5, 12, 5}, true, {2.0f, 1.2f, 2.0f, 1.2f}},
    {15750, 112000, {}, -1, {0.4f, 0.4f}, {18, 8, 12, 5}, true, {3.0f, 1.5f, 2.0f, 1.5f}},
    {17500, 128000, {}, -1, {0.4f, 0.4f}, {24, 10, 12, 6}, true, {3.0f, 1.5f, 2.0f, 1.5f}},
    {18500, 132000, {}, 1, {0.3f, 0.5f}, {25, 9, 18, 6}, false, {}},
    {22050, 160000, {}, 1, {1.0f, 1.0f}, {24, 9.2f, 24, 9.2f}, false, {}},
    {22050, 256000, {}, 1, {2.0f, 2.0f}, {29, 12, 29, 12}, true, {1.5f, 1.5f, 1.5f, 1.5f}},
    {22050, 300000, {}, 1, {1.5f, 1.5f}, {24.5f, 12, 24.5f, 12}, false, {}},
};
// The 0 in the target column is not read: applyPreset takes the rate from heTarget, or from the LC
// row of the same mode.
constexpr Preset kHePresets[4] = {
    {13000, 0, {20000, 40000, 96000}, 0, {-1.0f, -1.0f}, {12, 4, 12, 4}, true, {1.2f, 1.8f, 1.2f, 1.8f}},
    {14000, 0, {24000, 48000, 112000}, 0, {-0.5f, -0.5f}, {12, 5, 12, 5}, true, {2.5f, 1.3f, 2.0f, 1.3f}},
    {14000, 0, {28000, 56000, 128000}, 0, {-0.5f, -0.5f}, {14, 5.5f, 14, 5.5f}, true, {2.0f, 1.5f, 2.0f, 1.5f}},
    {14000, 0, {32000, 64000, 160000}, 0, {0, 0}, {18, 6, 18, 6}, true, {3.0f, 1.5f, 3.0f, 1.5f}},
};

// The target comes as an argument rather than from the row, since an HE row holds three of them.
// Every preset turns variable bit rate on, which later makes applyStereoCaps return at once.
void applyPresetRow(StreamEncoderState* s, const Preset& row, int32_t target) {
    s->bandwidth = row.bandwidth;
    s->targetBitRate = target;
    s->vbrEnabled = 1;
    // The LC rows of modes 5 and 6 hold -1, so they keep the 0 that ownEngineOpen stored for every
    // mode except 1.
    if (row.vbrExtended >= 0) s->vbrExtended = row.vbrExtended;
    s->maskOffsetLongDb = row.offsets[0];
    s->maskOffsetShortDb = row.offsets[1];
    s->tonalMaskingLongDb = row.masking[0];
    s->noiseMaskingLongDb = row.masking[1];
    s->tonalMaskingShortDb = row.masking[2];
    s->noiseMaskingShortDb = row.masking[3];
    if (row.spreads) {
        s->spreadingLongUpper = row.spreading[0];
        s->spreadingLongLower = row.spreading[1];
        s->spreadingShortUpper = row.spreading[2];
        s->spreadingShortLower = row.spreading[3];
    }
}

// Needs a mode from 3 to 10, since mode - 3 indexes the table unchecked. The core rate and SBR
// flag must already be final for the profile, because the switch threshold depends on both.
void applyPreset(StreamEncoderState* s, int32_t mode, bool he, int32_t channels, StreamOpenKind kind) {
    const bool positional = kind == StreamOpenKind::positional;
    const Preset& lc = kLcPresets[mode - 3];
    // HE rows exist for modes 3 to 6 only; an HE job in modes 7 to 10 takes the LC row, its SBR
    // setting unchanged.
    if (he && mode <= 6) {
        const Preset& row = kHePresets[mode - 3];
        // Channel counts without an HE column keep the LC rate. In mode 3, stereo gets 40000
        // bit/s, while 4 channels get 64000.
        int32_t target = lc.target;
        if (channels == 1) target = row.heTarget[0];
        if (channels == 2) target = row.heTarget[1];
        if (channels == 5 || channels == 6) target = row.heTarget[2];
        applyPresetRow(s, row, target);
        if (positional && mode == 4) {
            s->spreadingShortUpper = 2.5f;
        }
    } else {
        applyPresetRow(s, lc, lc.target);
    }
    // Fields beyond the common columns; the HE row of mode 5 shares the LC row's.
    // Without SBR the positional open lowers the switch threshold at 44.1 kHz and above.
    const bool fullRate = s->coreSampleRate >= 44100 && !s->sbrEnabled;
    // Runs after the row is copied, so values set here win over the row's. Modes 3 and 4 have
    // nothing to add.
    switch (mode) {
    case 5:
        s->athMinOfCurves = 0;
        s->stereoFactorLong = 4.0f;
        s->stereoFactorShort = 4.0f;
        // The positional LC open replaces the row's 0.4 dB offsets and turns back on the flag
        // cleared just above.
        if (positional && !he) {
            s->maskOffsetLongDb = 0.5f;
            s->maskOffsetShortDb = 0.3f;
            s->athMinOfCurves = 1;
            if (fullRate) s->peSwitchThreshold = 100.0f;
        }
        break;
    case 6:
        if (he) {
            s->peSwitchThreshold = 300.0f;
        } else if (positional) {
            s->bandwidth = 17000;
            s->maskOffsetLongDb = 0.3f;
            s->maskOffsetShortDb = 0.5f;
            s->spreadingLongUpper = 3.0f;
            s->spreadingLongLower = 1.5f;
            s->spreadingShortUpper = 3.0f;
            s->spreadingShortLower = 1.5f;
            s->athMinOfCurves = 1;
            s->stereoFactorLong = 1.7f;
            s->stereoFactorShort = 4.0f;
            if (fullRate) s->peSwitchThreshold = 100.0f;
        }
        break;
    case 7:
        s->stereoFactorLong = 1.5f;
        s->stereoFactorShort = 3.0f;
        s->athMinOfCurves = 1;
        s->peSwitchThreshold = 100.0f;
        s->psyLimitShort = 4.0f;
        break;
    case 8:
        s->stereoFactorLong = 4.0f;
        s->stereoFactorShort = 4.0f;
        s->athMinOfCurves = 1;
        s->psyTuningFlag2 = 1;
        s->peSwitchThreshold = 100.0f;
        s->psyLimitLong = 2.0f;
        s->psyLimitShort = 4.0f;
        break;
    case 9:
        s->athMinOfCurves = 1;
        s->psyTuningFlag1 = 1;
        s->psyTuningFlag2 = 1;
        s->stereoFactorLong = 2.0f;
        s->stereoFactorShort = 2.0f;
        s->peSwitchThreshold = 100.0f;
        s->psyLimitLong = 2.0f;
        s->psyLimitShort = positional ? 2.0f : 4.0f;
        break;
    case 10:
        s->athMinOfCurves = 1;
        s->psyTuningFlag1 = 1;
        s->psyTuningFlag2 = 1;
        s->peSwitchThreshold = 100.0f;
        if (positional) s->tnsEnabled = 0;
        break;
    default:
        break;
    }
}

void setPatiences(StreamEncoderState* s, int32_t a, int32_t b, int32_t c) {
    s->searchPatience1 = a;
    s->searchPatience2 = b;
    s->searchPatience3 = c;
}

// The table covers complexities 0 to 9; any other value is stored unchanged but searches with 8,
// 10 and 16.
void applyComplexity(StreamEncoderState* s, int32_t complexity) {
    static constexpr int32_t kPatience[10][3] = {{4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 2, 1}, {4, 2, 1},
                                                 {4, 3, 1}, {6, 3, 2}, {6, 3, 2}, {8, 10, 12}, {64, 32, 32}};
    s->complexity = complexity;
    if (complexity >= 0 && complexity <= 9)
        setPatiences(s, kPatience[complexity][0], kPatience[complexity][1], kPatience[complexity][2]);
    else
        setPatiences(s, 8, 10, 16);
}

// Stereo bandwidth caps at constant bit rate, by the exact target.
void applyStereoCaps(StreamEncoderState* s, StreamOpenKind kind) {
    if (s->channelCount != 2 || s->vbrEnabled) return;
    // The rates match exactly: 128000 at 44.1 kHz gives 15750, while 127000 leaves the bandwidth
    // alone. An HE core of 22050 Hz matches no line.
    const int32_t rate = s->targetBitRate, core = s->coreSampleRate;
    if (rate == 80000 && core >= 32000) s->bandwidth = 14000;
    if (rate == 96000 && core >= 32000) s->bandwidth = 15000;
    if (rate == 128000 && core >= 44100) s->bandwidth = 15750;
    if (rate == 160000 && core >= 44100) s->bandwidth = 17250;
    if (rate == 192000 && core >= 44100) s->bandwidth = kind == StreamOpenKind::positional ? 18250 : 18500;
}

// The product is formed in 64 bits so that it cannot overflow before the range test. 2147483
// kbit/s still fits as 2147483000, but 2147484 does not and becomes 1.
int32_t bitRateFromKbps(int32_t kbps) {
    const int64_t bits = static_cast<int64_t>(kbps) * 1000;
    // Out-of-range rates keep a value the set-up refuses (not a multiple of 1000).
    if (bits > INT32_MAX || bits < INT32_MIN) return 1;
    return static_cast<int32_t>(bits);
}

}  // namespace

// Later steps override earlier ones, so their order matters: defaults, caller's settings, profile,
// preset, then set-up and the values that depend on its result. The settings pointer must not be
// null. On success the caller owns the returned state; each failure after allocation frees it and
// returns null.
StreamEncoderState* ownEngineOpen(const StreamOpenRequest& request) {
    const StreamSettings& settings = *request.settings;
    const StreamOpenKind kind = request.kind;
    const bool extended = kind == StreamOpenKind::extended;
    if (settings.channels < 1 || settings.channels > kStreamMaxInputChannels) {
        logError(-1, "Number of input channels %d is not supported (1 to 8)", settings.channels);
        return nullptr;
    }
    StreamEncoderState* s = streamStateAllocate();
    if (!s) return nullptr;
    s->usesCodecLibrary = 0;
    streamSetDefaults(s);
    s->inputMode = settings.inputMode;
    s->outputMode = settings.outputMode;
    s->channelCount = settings.channels;
    s->coreSampleRate = s->inputSampleRate = settings.sampleRate;
    for (int i = 0; i < 4; ++i) s->reserved[i] = request.reserved[i];

    // Opening the file and closing it again only proves that it is readable, so a bad path fails
    // with a message before any configuration. The set-up receives the path itself.
    if (s->inputMode == 1) {
        FILE* probe = settings.inputPath ? std::fopen(settings.inputPath, "rb") : nullptr;
        if (!probe) {
            logError(-1, "Cannot open the input file %s",
                     settings.inputPath && settings.inputPath[0] ? settings.inputPath : "(none)");
            streamStateFree(s);
            return nullptr;
        }
        std::fclose(probe);
    }

    const int32_t mode = settings.rateMode;
    s->vbrEnabled = mode > 0 ? 1 : 0;
    s->targetBitRate = bitRateFromKbps(settings.bitRateKbps);
    // Smaller values, zero included, keep the default. In modes 3 to 10 the preset's bandwidth
    // replaces this one.
    if (settings.bandwidthHz >= 2001) s->bandwidth = settings.bandwidthHz;
    s->outputFormat = settings.outputFormat;
    s->vbrExtended = mode == 1 ? 1 : 0;
    s->maskOffsetLongDb = s->maskOffsetShortDb = 0.4f;
    s->athMinOfCurves = 0;

    const int32_t profile = settings.profile;
    // Profile 6 counts as HE only in the extended open; through the positional open it is
    // configured as LC.
    const bool he = profile == 5 || (extended && profile == 6);
    if (he) {
        s->sbrEnabled = 1;
        s->transientSwitching = 1;
        // Only the core rate drops; inputSampleRate keeps the caller's rate. This must precede
        // applyPreset and applyStereoCaps, which both read the core rate.
        s->coreSampleRate = 22050;
    }
    if (extended && profile == 6) {
        s->psEnabled = 1;
        s->pnsEnabled = 1;
    }

    applyComplexity(s, settings.complexity);
    if ((mode & 0x100) && !s->vbrEnabled && !s->vbrExtended) {
        setPatiences(s, 10, 10, 32);
        s->wideSearchMode = 1;
    }
    if (settings.lfeFlag) s->lfeFlag = settings.lfeFlag;
    if (mode >= 3 && mode <= 10) applyPreset(s, mode, he, settings.channels, kind);
    if (settings.bandwidthHz >= 2001 && mode < 3) s->bandwidth = settings.bandwidthHz;
    if (settings.pns == 1) s->pnsEnabled = 1;
    if (!extended) {
        // Reads vbrExtended after the preset may have changed it: mode 7 sets it to 1 and so turns
        // the joint loop off, while mode 5 leaves 0 and allows it up to complexity 6.
        s->jointRateLoop = settings.complexity <= 6 && s->vbrExtended == 0 ? 1 : 0;
        s->peakTracking = s->vbrEnabled ? 1 : 0;
    }
    applyStereoCaps(s, kind);
    if (extended && settings.reservoirOverride == 1) {
        s->reservoirOverride = 1;
        s->reservoirOverrideBits = settings.maxReservoirBits;
    }
    // The map follows the final channel count (a WAV file's count wins), so the set-up applies it.
    if (extended && settings.reorderChannels == 1) s->reorderChannels = 1;

    if (streamSetup(s, settings.inputPath, settings.outputPath) < 0) {
        streamStateFree(s);
        return nullptr;
    }
    // These thresholds replace the preset's. The order of the two tests matters: a core rate of
    // 22050 passes both and ends at 300, 32000 ends at 230, and 44100 keeps what it had.
    if (s->coreSampleRate <= 32000) s->peSwitchThreshold = 230.0f;
    if (s->coreSampleRate <= 24000) s->peSwitchThreshold = 300.0f;
    if (mode == 0) applyTuning(s);
    // A caller's bandwidth may be as large as the type allows.
    s->upperFrequencyLimit =
        static_cast<int32_t>(std::min<int64_t>(s->coreSampleRate / 2, static_cast<int64_t>(s->bandwidth) + 500));
    return s;
}
