#include "engine_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "aac_tables/aac_tables.h"
#include "block_switching.h"
#include "channel_state.h"
#include "element_writer.h"
#include "engine_math.h"
#include "filter_bank.h"
#include "noiseless.h"
#include "psy_model.h"
#include "rate_control.h"
#include "stereo_coding.h"
#include "tns.h"
#include "transport_headers.h"

namespace stream_engine {

namespace {

constexpr int kSlots = 8;

int defaultBandwidth(int bitRate, int channels, int rate) {
    const int perChannel = bitRate / std::max(channels, 1);
    int bw = perChannel < 24000 ? 8000
             : perChannel < 32000 ? 11000
             : perChannel < 48000 ? 14000
             : perChannel < 64000 ? 16000
             : perChannel < 96000 ? 17500
                                  : 20000;
    return std::min(bw, rate / 2);
}

}  // namespace

struct Engine::Impl {
    EngineConfig cfg;
    int sfIndex = 0;
    int meanBits = 0;
    int maxReservoir = 0;
    int reservoir = 0;  // bits saved by earlier frames
    int bandwidth = 0;
    int bwLineLong = 1024, bwLineShort = 128;
    int pnsStartLine = 1024;  // first long line that noise substitution may replace
    int numSwbLong = 0, numSwbShort = 0;
    int32_t swbLong[52] = {}, swbShort[16] = {};
    StreamElementRecord elements[kStreamSlots];
    double peMean = 0;  // running mean of the frames' estimated need
    bool coded = false;  // a frame has been coded since the last write
    double sideBias = 0;  // mean bits the elements took beyond their budgets
    int plannedBits = 0;
    TnsConfig tnsCfg;
    bool tnsOk = false;
    std::unique_ptr<FilterBank> bank;
    std::unique_ptr<PsyModel> psy;  // one frame ahead of the coder
    bool firstCoded = true;  // no frame coded since the priming

    struct Slot {
        float previous[1024];  // older half of the block being coded
        float current[1024];   // newer half of the block being coded
        float newest[1024];    // the frame the model looks ahead to
        int windowSequence = 0;
        int prevBlockWish = 0;  // the model's wish for the frame being coded
        int blockWish = 0;      // its wish for the frame after it
        float spectrum[2048];
        float tnsGainDb[kMaxBands];
        ChannelCoding ch;
        BandPsy psy;
        RateWork rate;
    };
    Slot slots[kSlots];
    PairStereo stereo[kSlots];
    uint8_t frame[6144];  // 6144 bits per channel for eight channels
    ElementTrailer trailer = nullptr;
    void* trailerContext = nullptr;
};

Engine::Engine() = default;
Engine::~Engine() = default;

int Engine::meanBitsPerFrame() const { return impl_ ? impl_->meanBits : 0; }
bool Engine::ready() const { return impl_ && impl_->bank != nullptr; }
int Engine::bandwidth() const { return impl_ ? impl_->bandwidth : 0; }
int Engine::maxReservoir() const { return impl_ ? impl_->maxReservoir : 0; }
float Engine::peSwitchThreshold() const { return impl_ && impl_->psy ? impl_->psy->settings.peSwitchThreshold : 0.0f; }
void Engine::setMaxReservoir(int bits) {
    if (impl_) impl_->maxReservoir = std::max(bits, 0);
}

bool Engine::init(const EngineConfig& c) {
    // The element trailer (the SBR tools' hook) outlives a re-initialisation.
    const ElementTrailer trailer = impl_ ? impl_->trailer : nullptr;
    void* const trailerContext = impl_ ? impl_->trailerContext : nullptr;
    // Out of memory is a failed set-up, not an exception through the C exports.
    impl_.reset(new (std::nothrow) Impl());
    if (!impl_) return false;
    Impl& s = *impl_;
    s.trailer = trailer;
    s.trailerContext = trailerContext;
    const int idx = samplingFrequencyIndex(c.sampleRate);
    if (idx < 0 || c.channels < 1 || c.channels > kSlots || c.bitRate <= 0) return false;
    s.cfg = c;
    s.sfIndex = idx;
    s.meanBits = static_cast<int>(static_cast<int64_t>(c.bitRate) * 1024 / c.sampleRate);
    // A frame may never exceed 6144 bits per channel; the reservoir holds what
    // the decoder buffer can hold beyond one mean frame.
    const int cap = 6144 * c.channels;
    if (s.meanBits > cap - 8 * c.channels) s.meanBits = cap - 8 * c.channels;
    s.maxReservoir = std::max(0, cap - s.meanBits);
    s.reservoir = s.maxReservoir;  // a decoder starts with a full buffer
    s.bandwidth = c.bandwidth > 0 ? std::min(c.bandwidth, c.sampleRate / 2) : defaultBandwidth(c.bitRate, c.channels, c.sampleRate);
    const int half = c.sampleRate / 2;
    s.bwLineLong = std::min(1024, static_cast<int>(static_cast<int64_t>(s.bandwidth) * 1024 / half + 1));
    s.bwLineShort = std::min(128, static_cast<int>(static_cast<int64_t>(s.bandwidth) * 128 / half + 1));
    const aac_tables::swb_table& t = aac_tables::swb_tables[idx];
    s.numSwbLong = t.num_swb_long;
    s.numSwbShort = t.num_swb_short;
    for (int b = 0; b <= s.numSwbLong; ++b) s.swbLong[b] = t.long_offsets[b];
    for (int b = 0; b <= s.numSwbShort; ++b) s.swbShort[b] = t.short_offsets[b];
    s.psy.reset(new (std::nothrow) PsyModel());
    if (!s.psy) return false;
    PsySettings& ps = s.psy->settings;
    ps.psyFrequencySplit = std::max(c.pnsSplitHz, 0);
    ps.bandwidth = s.bandwidth;
    ps.targetBitRate = c.bitRate;
    ps.pnsEnabled = c.pns ? 1 : 0;
    ps.vbrEnabled = c.vbr ? 1 : 0;
    ps.sineShortWindows = c.sineShortWindows ? 1 : 0;
    ps.msOff = c.midSide ? 0 : 1;
    ps.transientSwitching = c.transientSwitching ? 1 : 0;
    if (std::isfinite(c.peSwitchThreshold)) ps.peSwitchThreshold = c.peSwitchThreshold;
    s.psy->coreRate = c.sampleRate;
    s.psy->bwLineLong = s.bwLineLong;
    // A stream coded without a priming frame still detects with its ratio.
    for (int i = 0; i < c.channels; ++i) psyPrime(*s.psy, i, nullptr, c.transientRatio);
    s.tnsOk = tnsSetup(c.sampleRate, s.tnsCfg);
    s.pnsStartLine = static_cast<int>(static_cast<double>(std::max(c.pnsSplitHz, 0)) / c.sampleRate * 2048);
    s.bank.reset(new (std::nothrow) FilterBank(c.sineShortWindows));
    if (!s.bank || !s.bank->valid()) {
        s.bank.reset();
        return false;
    }
    for (auto& slot : s.slots) {
        std::memset(slot.previous, 0, sizeof slot.previous);
        std::memset(slot.current, 0, sizeof slot.current);
        std::memset(slot.newest, 0, sizeof slot.newest);
    }
    channelElementLayout(s.elements, c.channels, c.lfe ? 1 : 0);
    return true;
}

namespace {

// Shifts the slot's block: the coder codes the frame before the newest.
template <class Slot>
void takeFrame(Slot& sl, const float* input) {
    std::memcpy(sl.previous, sl.current, sizeof sl.current);
    std::memcpy(sl.current, sl.newest, sizeof sl.newest);
    for (int k = 0; k < 1024; ++k) {
        const float v = input ? input[k] : 0.0f;
        sl.newest[k] = std::isfinite(v) ? std::clamp(v, -1e6f, 1e6f) : 0.0f;
    }
}

// Share of a long frame's coded bands that the model wants mid/side coded
// (0 for short windows); TNS of the second channel follows its partner more
// readily when the pair is mostly mid/side.
float midSideShare(const ChannelCoding& ch, const PsyLongOutput& flags) {
    if (ch.windowSequence == EIGHT_SHORT || ch.maxSfb <= 0) return 0.0f;
    int used = 0;
    for (int b = 0; b < ch.maxSfb && b < kPsyMaxBands; ++b) used += flags.msUsed[b] != 0;
    return static_cast<float>(used) / static_cast<float>(ch.maxSfb);
}

// The model analyses the newest frame and leaves its block wishes; the coder
// reads the rest of its results at the next call, when that frame is the one
// being coded.
template <class Impl>
void runModel(Impl& s) {
    const int n = s.cfg.channels;
    const float* newest[kSlots] = {};
    const float* coded[kSlots] = {};
    int wish[kSlots] = {};
    for (int i = 0; i < n; ++i) {
        newest[i] = s.slots[i].newest;
        coded[i] = s.slots[i].current;
    }
    psyAnalyse(*s.psy, s.elements, n, newest, wish, coded);
    for (int i = 0; i < n; ++i) s.slots[i].blockWish = wish[i];
}

}  // namespace

void Engine::prime(const float* const* input) {
    if (!ready()) return;
    Impl& s = *impl_;
    s.psy->psyParity = 1 - s.psy->psyParity;
    // The model first looks at the next frame; this one only precedes it.
    for (int i = 0; i < s.cfg.channels; ++i) {
        auto& sl = s.slots[i];
        takeFrame(sl, input ? input[i] : nullptr);
        psyPrime(*s.psy, i, sl.newest, s.cfg.transientRatio);
    }
    s.firstCoded = true;
    ++s.psy->frameCounter;
}

void Engine::codeFrame(const float* const* input, int reservoirBits, int overheadBits) {
    if (!ready()) return;
    Impl& s = *impl_;
    const int n = s.cfg.channels;
    s.coded = s.bank != nullptr;
    if (!s.bank) return;
    s.psy->psyParity = 1 - s.psy->psyParity;
    for (int i = 0; i < n; ++i) takeFrame(s.slots[i], input ? input[i] : nullptr);
    // The model switches a pair's channels together and keeps an LFE long.
    runModel(s);
    if (s.firstCoded) psyCopyToCoderHalf(*s.psy);
    s.firstCoded = false;
    ++s.psy->frameCounter;
    for (int i = 0; i < n; ++i) {
        auto& sl = s.slots[i];
        ChannelCoding& ch = sl.ch;
        const bool lfe = s.elements[i].isLfe != 0;
        sl.windowSequence = lfe ? ONLY_LONG
                                : nextWindowSequence(sl.windowSequence, sl.prevBlockWish, sl.blockWish, s.cfg.transientSwitching);
        sl.prevBlockWish = sl.blockWish;
        ch.windowSequence = sl.windowSequence;
        ch.prevWindowShape = ch.windowShape;
        // The LFE's long KBD window is what the transform applies; signal it.
        ch.windowShape = windowShapeFor(sl.windowSequence, s.cfg.sineShortWindows);
        // The grouping the model chose when it analysed this frame.
        const PsyShortOutput& grp = psyCoderOutput(*s.psy, i).shortOut[0];
        if (ch.windowSequence == EIGHT_SHORT) {
            ch.groupCount = grp.groupCount;
            for (int g = 0; g < 8; ++g) ch.groupLength[g] = grp.groupLength[g];
        } else {
            ch.groupCount = 1;
            ch.groupLength[0] = 1;
        }
        // Transform and band limit.
        float block[2048];
        std::memcpy(block, sl.previous, sizeof sl.previous);
        std::memcpy(block + 1024, sl.current, sizeof sl.current);
        s.bank->transform(block, ch.windowSequence, sl.spectrum);
        const bool eightShort = ch.windowSequence == EIGHT_SHORT;
        if (eightShort) {
            for (int w = 0; w < 8; ++w)
                for (int k = s.bwLineShort; k < 128; ++k) sl.spectrum[128 * w + k] = 0.0f;
        } else {
            for (int k = s.bwLineLong; k < 1024; ++k) sl.spectrum[k] = 0.0f;
        }
        ch.numSwb = eightShort ? s.numSwbShort : s.numSwbLong;
        const int32_t* off = eightShort ? s.swbShort : s.swbLong;
        for (int b = 0; b <= ch.numSwb; ++b) ch.swbOffset[b] = off[b];
        if (lfe)
            for (int k = off[std::min(10, ch.numSwb)]; k < 1024; ++k) sl.spectrum[k] = 0.0f;
    }
    // Bands coded: up to the highest nonzero line, shared within a pair.
    int maxLine[kSlots] = {};
    for (int i = 0; i < n; ++i) {
        const auto& sl = s.slots[i];
        const bool eightShort = sl.ch.windowSequence == EIGHT_SHORT;
        for (int w = 0; w < (eightShort ? 8 : 1); ++w)
            for (int k = (eightShort ? 127 : 1023); k >= 0; --k)
                if (sl.spectrum[(eightShort ? 128 * w : 0) + k] != 0.0f) {
                    maxLine[i] = std::max(maxLine[i], k);
                    break;
                }
    }
    for (int i = 0; i < n; ++i) {
        const StreamElementRecord& e = s.elements[i];
        if (e.isPair && e.isLeading) {
            const int m = std::max(maxLine[i], maxLine[e.partner]);
            maxLine[i] = maxLine[e.partner] = m;
        }
    }
    for (int i = 0; i < n; ++i) {
        ChannelCoding& ch = s.slots[i].ch;
        int count = 0;
        while (count < ch.numSwb && ch.swbOffset[count] <= maxLine[i]) ++count;
        ch.maxSfb = std::max(std::min(ch.numSwb, count), std::min(3, ch.numSwb));
    }
    // Common window only where both channels chose the same sequence.
    for (int i = 0; i < n; ++i) {
        const StreamElementRecord& e = s.elements[i];
        if (!(e.isPair && e.isLeading)) continue;
        PairStereo& st = s.stereo[i];
        st = PairStereo{};
        const ChannelCoding& a = s.slots[i].ch;
        const ChannelCoding& b = s.slots[e.partner].ch;
        st.commonWindow = (a.windowSequence == b.windowSequence && a.windowShape == b.windowShape &&
                           a.maxSfb == b.maxSfb && a.groupCount == b.groupCount &&
                           std::equal(a.groupLength, a.groupLength + 8, b.groupLength)) ? 1 : 0;
    }
    // TNS, window by window on the transform's order.
    for (int i = 0; i < n; ++i) {
        auto& sl = s.slots[i];
        ChannelCoding& ch = sl.ch;
        const StreamElementRecord& e = s.elements[i];
        const bool eightShort = ch.windowSequence == EIGHT_SHORT;
        const TnsRecord* partner = nullptr;
        float similarity = 0.0f;
        if (e.isPair && !e.isLeading && s.stereo[e.partner].commonWindow) {
            partner = &s.slots[e.partner].ch.tns;
            if (s.cfg.midSide) similarity = midSideShare(ch, psyCoderOutput(*s.psy, i).longOut);
        }
        tnsAnalyse(s.tnsCfg, ch.windowSequence, ch.numSwb, ch.maxSfb, ch.swbOffset,
                   eightShort ? s.bwLineShort : s.bwLineLong, sl.spectrum, ch.tns,
                   s.cfg.tns && s.tnsOk && !e.isLfe, partner, similarity, sl.tnsGainDb);
        layoutBands(ch, sl.spectrum);
        bandPsyFromModel(ch, psyCoderOutput(*s.psy, i), sl.psy);
    }
    // Noise substitution where the model chose it, long frames only; in a
    // pair only where both channels qualify.
    bool noise[kSlots][kMaxBands] = {};
    if (s.cfg.pns)
        for (int i = 0; i < n; ++i) {
            const auto& sl = s.slots[i];
            if (s.elements[i].isLfe || sl.ch.windowSequence == EIGHT_SHORT) continue;
            const PsyLongOutput& model = psyCoderOutput(*s.psy, i).longOut;
            for (int b = 0; b < sl.ch.bandCount && b < kPsyMaxBands; ++b)
                noise[i][b] = sl.ch.bandOffset[b] >= s.pnsStartLine && model.pnsUsed[b];
        }
    for (int i = 0; i < n; ++i) {
        const StreamElementRecord& e = s.elements[i];
        if (e.isPair && e.isLeading) {
            const bool same = s.stereo[i].commonWindow != 0;
            for (int b = 0; b < kMaxBands; ++b) {
                const bool both = same && noise[i][b] && noise[e.partner][b];
                noise[i][b] = noise[e.partner][b] = both;
            }
        }
    }
    for (int i = 0; i < n; ++i) {
        ChannelCoding& ch = s.slots[i].ch;
        for (int b = 0; b < kMaxBands; ++b) {
            ch.noiseBand[b] = b < ch.bandCount && noise[i][b];
            if (!ch.noiseBand[b]) continue;
            const float e = s.slots[i].psy.energy[b];
            ch.noiseEnergy[b] = 90 + static_cast<int>(2.885390043258667 * std::max(fastLn(e + 1e-30f), 0.0));
            for (int k = ch.bandOffset[b]; k < ch.bandOffset[b + 1]; ++k) ch.spectrum[k] = 0.0f;
        }
    }
    // Mid/side in the bands the model chose, where both channels share
    // window and sequence.
    for (int i = 0; i < n; ++i) {
        const StreamElementRecord& e = s.elements[i];
        if (!(e.isPair && e.isLeading) || !s.stereo[i].commonWindow || !s.cfg.midSide) continue;
        auto& L = s.slots[i];
        auto& R = s.slots[e.partner];
        if (stereoDecide(L.ch, R.ch, psyCoderOutput(*s.psy, e.partner), s.stereo[i]) > 0)
            msTransform(L.ch, R.ch, s.stereo[i], psyCoderOutput(*s.psy, i + n), psyCoderOutput(*s.psy, e.partner + n),
                        L.psy, R.psy);
    }
    // Frame budget: the mean plus a share of the reservoir (CBR), or the
    // nominal mean scaled by this frame's need against the running mean (VBR).
    const int cap = 6144 * n;
    double need = 0;
    for (int i = 0; i < n; ++i) need += peToBits(bandPe(s.slots[i].ch, s.slots[i].psy));
    need = finiteOr(static_cast<float>(need), 0.0f);
    int frameBudget;
    if (s.cfg.vbr) {
        s.peMean = s.peMean <= 0 ? std::max(need, 1.0) : 0.95 * s.peMean + 0.05 * need;
        const double scale = std::clamp(need / std::max(s.peMean, 1.0), 0.3, 3.0);
        frameBudget = static_cast<int>(s.meanBits * scale);
    } else {
        // The reservoir is held near 95% full: what lies above that level is
        // spent gradually, a shortfall is saved back, and a frame that needs
        // more than the recent frames may borrow from what is there. Averages
        // thus stay on the rate however short the stream.
        const double steady = 0.95 * s.maxReservoir;
        s.peMean = s.peMean <= 0 ? std::max(need, 1.0) : 0.9 * s.peMean + 0.1 * need;
        const double excess = (need / std::max(s.peMean, 1.0) - 1.0) * s.meanBits;
        const double boost = std::clamp(excess, 0.0, 0.3 * std::max(reservoirBits, 0)) * 0.5;
        frameBudget = static_cast<int>(s.meanBits + (reservoirBits - steady) / 4 + boost);
        frameBudget = std::clamp(frameBudget, s.meanBits / 2, s.meanBits + std::max(reservoirBits, 0));
    }
    // Side information the channel budgets do not see (ms_used flags,
    // element headers) is learnt from the frames written so far.
    frameBudget = std::clamp(frameBudget - overheadBits - static_cast<int>(s.sideBias), 100 * n,
                             cap - 400 * n - overheadBits);
    s.plannedBits = frameBudget;
    double pe[kSlots] = {}, peSum = 0;
    for (int i = 0; i < n; ++i) {
        pe[i] = std::max(peToBits(bandPe(s.slots[i].ch, s.slots[i].psy)), 50.0);
        if (s.elements[i].isLfe) pe[i] = std::min(pe[i], 200.0);
        peSum += pe[i];
    }
    const int headerBits = 3 + 8 * n + 40;
    const int steps = s.cfg.complexity >= 9 ? 64 : s.cfg.complexity * 4;
    int side[kSlots];
    for (int i = 0; i < n; ++i) {
        BitWriter tnsCounter;
        side[i] = 60 + writeTnsData(s.slots[i].ch.tns, s.slots[i].ch.windowSequence, tnsCounter);
    }
    // What TNS lends each channel's thresholds (the partner's gains in the
    // M/S bands of a pair).
    TnsRelief relief[kSlots];
    for (int i = 0; i < n; ++i) {
        const auto& sl = s.slots[i];
        const StreamElementRecord& e = s.elements[i];
        relief[i].present = sl.ch.tns.present != 0;
        relief[i].gainDb = sl.tnsGainDb;
        relief[i].band380Hz = sl.ch.tns.band380Hz;
        relief[i].startBand = sl.ch.tns.startBand;
        if (e.isPair) {
            const int lead = e.isLeading ? i : e.partner;
            relief[i].partnerGainDb = s.slots[e.partner].tnsGainDb;
            relief[i].midSide = s.stereo[lead].msUsed;
        }
    }
    const bool sbrOrPs = false;  // the engine codes LC without the SBR tools
    if (s.cfg.jointRateLoop) {
        ChannelCoding* chans[kSlots];
        const BandPsy* psys[kSlots];
        RateWork* work[kSlots];
        int sideTotal = 0;
        for (int i = 0; i < n; ++i) {
            chans[i] = &s.slots[i].ch;
            psys[i] = &s.slots[i].psy;
            work[i] = &s.slots[i].rate;
            sideTotal += side[i];
        }
        rateLoopJoint(chans, psys, relief, sbrOrPs, work, n, std::max(frameBudget - headerBits - sideTotal, 0),
                      6144 - 200, steps);
    } else {
        for (int i = 0; i < n; ++i) {
            auto& sl = s.slots[i];
            const int share = static_cast<int>((frameBudget - headerBits) * (pe[i] / peSum));
            const int budget = std::clamp(share - side[i], 0, 6144 - 200);
            rateLoopChannel(sl.ch, sl.psy, budget, s.cfg.complexity, relief[i], sbrOrPs, sl.rate);
        }
    }
    for (int i = 0; i < n; ++i) buildCodeList(s.slots[i].ch);
}

int Engine::writeElements(BitWriter& w) {
    if (!ready()) return 0;
    Impl& s = *impl_;
    const size_t start = w.bits();
    const bool learn = s.coded;
    for (int i = 0; i < s.cfg.channels; ++i) {
        const StreamElementRecord& e = s.elements[i];
        if (!e.present) continue;
        if (e.isPair) {
            if (!e.isLeading) continue;
            writePair(e.instanceTag, s.slots[i].ch, s.slots[e.partner].ch, s.stereo[i], w);
            if (s.trailer) s.trailer(s.trailerContext, w, i, e.partner);
        } else {
            writeSingle(e.isLfe ? ID_LFE : ID_SCE, e.instanceTag, s.slots[i].ch, w);
            if (s.trailer && !e.isLfe) s.trailer(s.trailerContext, w, i, -1);
        }
    }
    w.put(ID_END, 3);
    const int bits = static_cast<int>(w.bits() - start);
    if (learn) {
        s.sideBias = 0.9 * s.sideBias + 0.1 * std::clamp(bits - s.plannedBits, -2000, 2000);
        s.coded = false;
    }
    return bits;
}

void Engine::setElementTrailer(ElementTrailer trailer, void* context) {
    if (!impl_) impl_.reset(new (std::nothrow) Impl());
    if (!impl_) return;
    impl_->trailer = trailer;
    impl_->trailerContext = context;
}

const uint8_t* Engine::writeElementsToBuffer(int* bits) {
    *bits = 0;
    if (!ready()) return nullptr;
    Impl& s = *impl_;
    BitWriter w(s.frame, sizeof s.frame);
    writeElements(w);
    *bits = w.overflow() ? 0 : static_cast<int>(w.bits());
    return s.frame;
}

int Engine::encodeFrame(const float* const* input, uint8_t* out, size_t capacity) {
    if (!ready()) return -1;
    Impl& s = *impl_;
    codeFrame(input, s.reservoir, 0);
    BitWriter counter;
    writeElements(counter);
    counter.alignZero();
    const size_t bytes = counter.bits() / 8;
    if (bytes > capacity || !out) return -1;
    BitWriter writer(out, capacity);
    writeElements(writer);
    writer.alignZero();
    if (writer.overflow() || writer.bits() != counter.bits()) return -1;
    s.reservoir = std::clamp(s.reservoir + s.meanBits - static_cast<int>(writer.bits()), 0, s.maxReservoir);
    return static_cast<int>(bytes);
}

}  // namespace stream_engine
