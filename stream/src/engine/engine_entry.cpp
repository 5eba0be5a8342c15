// The engine's entry points as the shell calls them: set-up from the state's
// settings, priming, one access unit per frame into the stream's bit buffer
// (with the ADTS header and, where no channel configuration fits, the program
// config element), and the release.
#include <algorithm>
#include <cmath>
#include <new>

#include "bit_buffer.h"
#include "engine.h"
#include "engine_core.h"
#include "state.h"
#include "transport_headers.h"
#include "vmath/vmath.h"

namespace {

stream_engine::EngineConfig configOf(const StreamEncoderState* s) {
    stream_engine::EngineConfig c;
    c.sampleRate = s->coreSampleRate;
    c.channels = s->channelCount;
    c.bitRate = s->targetBitRate > 0 ? s->targetBitRate : 64000 * std::max(s->channelCount, 1);
    c.bandwidth = s->bandwidth;
    c.lfe = s->lfeFlag != 0;
    c.vbr = s->vbrEnabled != 0;
    c.tns = s->tnsEnabled != 0;
    c.midSide = s->monoFlag == 0;
    c.pns = s->pnsEnabled != 0;
    if (s->psyFrequencySplit > 0) c.pnsSplitHz = s->psyFrequencySplit;
    if (s->transientRatio > 0.0f && std::isfinite(s->transientRatio)) c.transientRatio = s->transientRatio;
    c.sineShortWindows = s->sineShortWindows != 0;
    c.complexity = std::clamp(s->complexity, 0, 9);
    c.jointRateLoop = s->jointRateLoop != 0;
    c.searchPatience1 = s->searchPatience1;
    c.searchPatience2 = s->searchPatience2;
    c.searchPatience3 = s->searchPatience3;
    c.sfSmoothingLong = std::isfinite(s->sfSmoothingLong) ? s->sfSmoothingLong : 0.0f;
    c.sfSmoothingShort = std::isfinite(s->sfSmoothingShort) ? s->sfSmoothingShort : 0.0f;
    c.vbrExtended = s->vbrExtended != 0;
    c.sbr = s->sbrEnabled != 0;
    c.ps = s->psEnabled != 0;
    c.transientSwitching = s->transientSwitching != 0;
    if (s->peSwitchThreshold > 0.0f && std::isfinite(s->peSwitchThreshold)) c.peSwitchThreshold = s->peSwitchThreshold;
    // The model's settings as the presets and tuning records left them.
    stream_engine::PsySettings& p = c.psy;
    p.maskFactorLong = static_cast<float>(1.0 / vmath::pow(10.0, 0.1 * s->maskOffsetLongDb));
    p.maskFactorShort = static_cast<float>(1.0 / vmath::pow(10.0, 0.1 * s->maskOffsetShortDb));
    p.tonalMaskingLongDb = s->tonalMaskingLongDb;
    p.noiseMaskingLongDb = s->noiseMaskingLongDb;
    p.tonalMaskingShortDb = s->tonalMaskingShortDb;
    p.noiseMaskingShortDb = s->noiseMaskingShortDb;
    p.spreadingLongUpper = s->spreadingLongUpper;
    p.spreadingLongLower = s->spreadingLongLower;
    p.spreadingShortUpper = s->spreadingShortUpper;
    p.spreadingShortLower = s->spreadingShortLower;
    p.athMinOfCurves = s->athMinOfCurves;
    p.athOffsetDb = s->athOffsetDb;
    p.stereoFactorLong = s->stereoFactorLong;
    p.stereoFactorShort = s->stereoFactorShort;
    p.stereoRatioLong = s->stereoRatioLong;
    p.stereoRatioShort = s->stereoRatioShort;
    p.psyLimitLong = s->psyLimitLong;
    p.psyLimitShort = s->psyLimitShort;
    p.psyTuningFlag1 = s->psyTuningFlag1;
    p.psyTuningFlag2 = s->psyTuningFlag2;
    p.psyFrequencyLimit[0] = s->psyFrequencyLimit[0];
    p.psyFrequencyLimit[1] = s->psyFrequencyLimit[1];
    p.psyTuningValue = s->psyTuningValue;
    p.upperFrequencyLimit = s->upperFrequencyLimit;
    p.peakTracking = s->peakTracking;
    return c;
}

// The SBR fill element of an element's slots, right after it.
void writeSbrFill(void* context, stream_engine::BitWriter& w, int slot, int partner) {
    auto* s = static_cast<StreamEncoderState*>(context);
    if (slot < 0 || slot >= kStreamInputSlots || partner >= kStreamInputSlots) return;
    StreamSbrState* first = &s->sbr[slot];
    if (!sbrActive(first)) return;
    if (w.counting()) {
        // Sizing happened in the frame driver; counting must not commit.
        for (int32_t n = sbrFillBits(first); n > 0; n -= 32) w.put(0, n > 32 ? 32 : n);
        return;
    }
    StreamSbrBitSink sink{&w, [](void* ctx, uint32_t v, int n) { static_cast<stream_engine::BitWriter*>(ctx)->put(v, n); }};
    if (partner >= 0)
        sbrWriteFillCpe(first, &s->sbr[partner], &sink);
    else
        sbrWriteFillSce(first, &sink);
}

}  // namespace

void engineSetDefaults(StreamEncoderState*) {}

int32_t engineInit(StreamEncoderState* s) {
    if (s->sbrEnabled) {
        // Each input channel's SBR record; the set-up hands back the crossover
        // as the core's bandwidth before the engine reads it.
        for (int32_t i = 0; i < s->inputChannelCount && i < kStreamInputSlots; ++i)
            if (!sbrEncoderInit(s->targetBitRate, s->channelCount, &s->sbr[i], &s->bandwidth, &s->stereoFactorLong,
                                2 * s->coreSampleRate, s->vbrEnabled ? 0 : 1, s->psEnabled, 0, s->vbrEnabled))
                return 1;
    }
    if (!s->engine.engine) s->engine.engine = new (std::nothrow) stream_engine::Engine();
    if (!s->engine.engine) return 1;
    s->engine.engine->setElementTrailer(s->sbrEnabled ? writeSbrFill : nullptr, s);
    return s->engine.engine->init(configOf(s)) ? 0 : 1;
}

void engineSetRateConstants(StreamEncoderState* s) {
    // The settings that the set-up completes after engineInit (window family).
    if (s->engine.engine) s->engine.engine->init(configOf(s));
}

void channelElementLayout(StreamElementRecord* r, int32_t channels, int32_t lfe) {
    if (channels < 1 || channels > kStreamInputSlots) return;
    for (int i = 0; i < channels; ++i) r[i] = StreamElementRecord{};
    auto single = [&](int slot, int tag, int isLfe) {
        r[slot].present = 1;
        r[slot].instanceTag = tag;
        r[slot].isLfe = isLfe;
        r[slot].partner = slot;
    };
    auto pair = [&](int slot, int tag) {
        for (int k = 0; k < 2; ++k) {
            r[slot + k].present = 1;
            r[slot + k].instanceTag = tag;
            r[slot + k].isPair = 1;
            r[slot + k].isLeading = k == 0;
            r[slot + k].partner = slot + 1 - k;
        }
    };
    // Pairs from slot 1 onward; the single element after the pairs of 4 and 8
    // channels takes tag 1, an LFE tag 0. The sixth channel of 5.1 is its LFE,
    // coded as one so that decoders give it the LFE speaker.
    single(0, 0, 0);
    if (channels == 2) {
        r[0] = StreamElementRecord{};
        pair(0, 0);
        return;
    }
    int slot = 1, tag = 0;
    while (slot + 1 < channels) pair(slot, tag++), slot += 2;
    if (slot < channels) {
        const bool isLfe = channels == 6 || (channels == 8 && lfe != 0);
        single(slot, isLfe ? 0 : 1, isLfe ? 1 : 0);
    }
}

int32_t engineEncodeFrame(StreamEncoderState* s, StreamBitBuffer* bits) {
    stream_engine::Engine* e = s->engine.engine;
    if (!e) return 0;
    const float* input[kStreamInputSlots] = {};
    for (int i = 0; i < s->channelCount && i < kStreamInputSlots; ++i) input[i] = coreInput(s, i);
    if (!bits) {
        // The opens finish their settings (tuning rows) after the set-up:
        // the stream starts from the settings as they are now.
        if (!e->init(configOf(s))) return 0;
        e->prime(input);
        return 0;
    }
    if (!e->ready()) return 0;  // nothing is written for a stream that could not start
    const bool adts = s->outputFormat == 2;
    const int32_t pceBits = adts ? writeProgramConfigRawElement(s, bits, 0) : 0;
    // The reservoir's bits beyond this frame's mean, less the gain-control bits.
    const int32_t reservoir = ((s->reservoirFullness - s->channelCount) & ~7) - s->meanBitsPerFrame - 3;
    const int32_t blockBits = pceBits + (s->sbrEnabled ? s->sbrFillBits : 0);
    const int32_t sideBits = (adts ? 56 : 0) + blockBits;
    e->setMaxReservoir(s->maxReservoir);
    e->codeFrame(input, reservoir, sideBits, blockBits);
    int elementBits = 0;
    const uint8_t* elements = e->writeElementsToBuffer(&elementBits);
    const uint32_t frameBits = (static_cast<uint32_t>((adts ? 56 : 0) + pceBits + elementBits) + 7) / 8 * 8;
    if (adts) writeAdtsHeader(s, bits, frameBits, 1);
    if (pceBits) writeProgramConfigRawElement(s, bits, 1);
    bitBufferPutBytes(bits, elements, elementBits);
    bitBufferByteAlign(bits, 1);
    return 0;
}

void engineFree(StreamEncoderState* s) {
    delete s->engine.engine;
    s->engine.engine = nullptr;
    for (StreamSbrState& sbr : s->sbr) sbrEncoderFree(&sbr);
}
