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
#include "frame_budget.h"
#include "joint_rate.h"
#include "noiseless.h"
#include "psy_model.h"
#include "rate_control.h"
#include "stereo_coding.h"
#include "tns.h"
#include "transport_headers.h"
#include "x86/frame_sse2.h"
#include "vmath/vmath.h"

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

// The per-band weights of the threshold in quiet that the joint rate control
// applies to the noise-to-mask ratios: the band's lowest threshold in quiet,
// relative to the lowest band's (long) or inverted (short).
void quietWeights(int rate, const int32_t* swbLong, int numLong, const int32_t* swbShort, int numShort,
                  const PsySettings& ps, QuietWeights& out) {
    auto bandWeight = [&](int first, int end, double lineHz) {
        double w = 1e30;
        for (int a = first; a < end; ++a) {
            const float fk = std::clamp(static_cast<float>(rate * a / lineHz / 1000.0), 0.1f, 25.0f);
            w = std::min(w, vmath::pow(10.0, 0.05 * athHalfCappedDb(fk, ps)));
        }
        return std::max(w, 1.0);
    };
    double w[52] = {}, least = 1e30;
    for (int b = 0; b < numLong && b < 52; ++b) least = std::min(least, w[b] = bandWeight(swbLong[b], swbLong[b + 1], 2048.0));
    for (int b = 0; b < 52; ++b) out.longWeight[b] = b < numLong ? static_cast<float>(least / w[b]) : 1.0f;
    for (int b = 0; b < 16; ++b)
        out.shortWeight[b] = b < numShort ? static_cast<float>(1.0 / bandWeight(swbShort[b], swbShort[b + 1], 256.0)) : 1.0f;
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
    bool coded = false;  // a frame has been coded since the last write
    TnsConfig tnsCfg;
    bool tnsOk = false;
    std::unique_ptr<FilterBank> bank;
    std::unique_ptr<PsyModel> psy;  // one frame ahead of the coder
    bool firstCoded = true;  // no frame coded since the priming
    bool primeAnalysed = false;  // the priming left the model's view of the first frame

    struct Slot {
        // The last three input frames in a ring, the oldest overwritten by
        // the next: frame i sits at i and again at i + 3, so that the two
        // halves of the block being coded (previous, current) lie side by
        // side. The newest is the frame the model looks ahead to.
        float frames[6 * 1024];
        int newestAt = 2;
        const float* newest() const { return frames + 1024 * newestAt; }
        const float* current() const { return frames + 1024 * ((newestAt + 2) % 3); }
        const float* block() const { return frames + 1024 * ((newestAt + 1) % 3); }
        int windowSequence = 0;
        int prevBlockWish = 0;  // the model's wish for the frame being coded
        int blockWish = 0;      // its wish for the frame after it
        float spectrum[2048];
        float tnsGainDb[kMaxBands];
        ChannelCoding ch;
    };
    Slot slots[kSlots];
    PairStereo stereo[kSlots];
    RateState rate;
    JointWork joint;
    QuietWeights quiet;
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

const PsySettings* Engine::psySettings() const { return impl_ && impl_->psy ? &impl_->psy->settings : nullptr; }
void Engine::setMaxReservoir(int bits) {
    if (impl_) impl_->maxReservoir = std::max(bits, 0);
}

bool Engine::init(const EngineConfig& c) {
    // The element trailer (the SBR tools' hook) outlives a re-initialisation.
    const ElementTrailer trailer = impl_ ? impl_->trailer : nullptr;
    void* const trailerContext = impl_ ? impl_->trailerContext : nullptr;
    // A re-initialisation (the set-up runs several times before the first
    // frame) builds the fresh records in the memory of the last ones instead
    // of faulting in new pages each time. Out of memory is a failed set-up,
    // not an exception through the C exports.
    std::unique_ptr<PsyModel> oldPsy;
    Impl* storage = impl_.release();
    if (storage) {
        oldPsy = std::move(storage->psy);
        storage->~Impl();
        new (storage) Impl();
    } else {
        storage = new (std::nothrow) Impl();
    }
    impl_.reset(storage);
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
    if (oldPsy) {
        oldPsy->~PsyModel();
        new (oldPsy.get()) PsyModel();
        s.psy = std::move(oldPsy);
    } else {
        s.psy.reset(new (std::nothrow) PsyModel());
    }
    if (!s.psy) return false;
    PsySettings& ps = s.psy->settings;
    ps = c.psy;
    ps.psyFrequencySplit = std::max(c.pnsSplitHz, 0);
    ps.bandwidth = s.bandwidth;
    ps.targetBitRate = c.bitRate;
    ps.pnsEnabled = c.pns ? 1 : 0;
    ps.vbrEnabled = c.vbr ? 1 : 0;
    ps.sineShortWindows = c.sineShortWindows ? 1 : 0;
    ps.msOff = c.midSide ? 0 : 1;
    ps.transientSwitching = c.transientSwitching ? 1 : 0;
    ps.vbrExtended = c.vbrExtended ? 1 : 0;
    if (std::isfinite(c.peSwitchThreshold)) ps.peSwitchThreshold = c.peSwitchThreshold;
    s.psy->coreRate = c.sampleRate;
    s.psy->bwLineLong = s.bwLineLong;
    // A stream coded without a priming frame still detects with its ratio.
    for (int i = 0; i < c.channels; ++i) psyPrime(*s.psy, i, nullptr, c.transientRatio);
    s.tnsOk = tnsSetup(c.sampleRate, s.tnsCfg);
    RateState& rs = s.rate;
    rs.reset();
    setPatiences(rs, c.complexity);
    if (c.searchPatience1 >= 0 && c.searchPatience2 >= 0 && c.searchPatience3 >= 0) {
        rs.searchPatience1 = c.searchPatience1;
        rs.searchPatience2 = c.searchPatience2;
        rs.searchPatience3 = c.searchPatience3;
    }
    rs.sfSmoothingLong = c.sfSmoothingLong;
    rs.sfSmoothingShort = c.sfSmoothingShort;
    rs.vbrEnabled = c.vbr;
    rs.vbrExtended = c.vbrExtended;
    rs.pnsEnabled = c.pns;
    rs.sbrEnabled = c.sbr;
    rs.psEnabled = c.ps;
    rs.targetBitRate = c.bitRate;
    rs.lineLimitLong = s.bwLineLong;
    rs.lineLimitShort = s.bwLineShort;
    s.pnsStartLine = static_cast<int>(static_cast<double>(std::max(c.pnsSplitHz, 0)) / c.sampleRate * 2048);
    s.bank.reset(new (std::nothrow) FilterBank(c.sineShortWindows));
    if (!s.bank || !s.bank->valid()) {
        s.bank.reset();
        return false;
    }
    for (auto& slot : s.slots) std::memset(slot.frames, 0, sizeof slot.frames);
    channelElementLayout(s.elements, c.channels, c.lfe ? 1 : 0);
    quietWeights(c.sampleRate, s.swbLong, s.numSwbLong, s.swbShort, s.numSwbShort, ps, s.quiet);
    return true;
}

namespace {

// Shifts the slot's block: the coder codes the frame before the newest.
// The new frame's samples are bounded (finite, within +-1e6) for the model
// and the transform.
template <class Slot>
void takeFrame(Slot& sl, const float* input) {
    sl.newestAt = (sl.newestAt + 1) % 3;
    float* a = sl.frames + 1024 * sl.newestAt;
    float* b = a + 3 * 1024;
    if (!input) {
        std::memset(a, 0, 1024 * sizeof(float));
        std::memset(b, 0, 1024 * sizeof(float));
        return;
    }
#if defined(__SSE2__)
    stream_engine_x86::boundedFrame(input, a, b, 1024);
#else
    for (int k = 0; k < 1024; ++k) {
        const float v = input[k];
        a[k] = b[k] = std::isfinite(v) ? std::clamp(v, -1e6f, 1e6f) : 0.0f;
    }
#endif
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

// The model's threshold-to-energy ratios of the frame being coded, per
// window and band of the window (one window for a long frame), as TNS reads
// them.
void modelRatios(const PsySlotOutput& out, bool eightShort, float* ratio) {
    static_assert(kTnsRatioStride >= kPsyMaxBands);
    if (!eightShort) {
        std::copy(out.longOut.ratio, out.longOut.ratio + kPsyMaxBands, ratio);
        return;
    }
    for (int w = 0; w < 8; ++w) {
        const float* r = out.shortOut[w].ratio;
        std::copy(r, r + 16, ratio + kTnsRatioStride * w);
        std::fill(ratio + kTnsRatioStride * w + 16, ratio + kTnsRatioStride * (w + 1), 1.0f);
    }
}

// The model's per-band values of the frame being coded, in coded band
// order: each band's threshold-to-energy ratio and masking threshold (a
// short group's threshold is the sum over its windows).
void takeBandValues(ChannelCoding& ch, const PsySlotOutput& out) {
    for (int b = 0; b < ch.bandCount; ++b) {
        ch.bandRatio[b] = finiteOr(modelBandRatio(ch, out, b), 1.0f);
        ch.bandThreshold[b] = finiteOr(modelBandThreshold(ch, out, b), 0.0f);
        ch.msMarker[b] = 0;
    }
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
        newest[i] = s.slots[i].newest();
        coded[i] = s.slots[i].current();
    }
    psyAnalyse(*s.psy, s.elements, n, newest, wish, coded);
    for (int i = 0; i < n; ++i) s.slots[i].blockWish = wish[i];
}

}  // namespace

void Engine::prime(const float* const* input) {
    if (!ready()) return;
    Impl& s = *impl_;
    s.psy->psyParity = 1 - s.psy->psyParity;
    for (int i = 0; i < s.cfg.channels; ++i) takeFrame(s.slots[i], input ? input[i] : nullptr);
    // The first frame is coded from the model's own view of it: with the
    // next frame's in its place, a sound that ends within the first frame
    // was budgeted as the silence after it. Its block wish is not taken
    // (the first frame's window follows from the next frame's wish), and
    // the transient detectors start afresh from this frame as before.
    runModel(s);
    for (int i = 0; i < s.cfg.channels; ++i) psyPrime(*s.psy, i, s.slots[i].newest(), s.cfg.transientRatio);
    s.firstCoded = true;
    s.primeAnalysed = true;
    ++s.psy->frameCounter;
}

void Engine::codeFrame(const float* const* input, int reservoirBits, int sideBits, int blockBits) {
    if (!ready()) return;
    Impl& s = *impl_;
    const int n = s.cfg.channels;
    s.coded = s.bank != nullptr;
    if (!s.bank) return;
    s.psy->psyParity = 1 - s.psy->psyParity;
    for (int i = 0; i < n; ++i) takeFrame(s.slots[i], input ? input[i] : nullptr);
    // The model's long transform of each block about to be coded, where it
    // may stand for the coder's; it is overwritten by the model's next one.
    bool fromModel[kSlots] = {};
    for (int i = 0; i < n; ++i) {
        if (s.firstCoded || s.elements[i].isLfe) continue;
        if (const float* half = psyPreviousLongMdct(*s.psy, i)) {
            FilterBank::fromHalfWindow(half, s.slots[i].spectrum);
            fromModel[i] = true;
        }
    }
    // The model switches a mid/side pair's channels together and keeps an
    // LFE long.
    runModel(s);
    if (s.firstCoded && !s.primeAnalysed) psyCopyToCoderHalf(*s.psy);
    s.firstCoded = false;
    s.primeAnalysed = false;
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
        if (!(fromModel[i] && ch.windowSequence == ONLY_LONG)) s.bank->transform(sl.block(), ch.windowSequence, sl.spectrum);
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
    // Bands coded: up to the highest nonzero line, shared within a pair (the
    // lines past the band limit were just cleared).
    int maxLine[kSlots] = {};
    for (int i = 0; i < n; ++i) {
        const auto& sl = s.slots[i];
        const bool eightShort = sl.ch.windowSequence == EIGHT_SHORT;
        for (int w = 0; w < (eightShort ? 8 : 1); ++w)
            for (int k = (eightShort ? s.bwLineShort : s.bwLineLong) - 1; k >= 0; --k)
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
        // A short frame with little reserve spends nothing on filters.
        const bool lowReserve = eightShort && s.maxReservoir * 0.1 > reservoirBits;
        float ratio[8 * kTnsRatioStride];
        modelRatios(psyCoderOutput(*s.psy, i), eightShort, ratio);
        tnsAnalyse(s.tnsCfg, ch.windowSequence, ch.numSwb, ch.maxSfb, ch.swbOffset,
                   eightShort ? s.bwLineShort : s.bwLineLong, sl.spectrum, ch.tns,
                   s.cfg.tns && s.tnsOk && !e.isLfe && !lowReserve, partner, similarity, sl.tnsGainDb, ratio);
        layoutBands(ch, sl.spectrum);
        takeBandValues(ch, psyCoderOutput(*s.psy, i));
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
        for (int b = 0; b < kMaxBands; ++b) ch.pnsBand[b] = b < ch.bandCount && noise[i][b];
    }
    // Mid/side in the bands the model chose, where both channels share
    // window and sequence; the band energies and line counts of what each
    // slot will code; then the chosen bands' lines become mid and side.
    ChannelCoding* chans[kSlots];
    const float* spectra[kSlots];
    const PsySlotOutput* outs[kSlots];
    const PairStereo* pairMs[kSlots] = {};
    for (int i = 0; i < n; ++i) {
        chans[i] = &s.slots[i].ch;
        spectra[i] = s.slots[i].spectrum;
        outs[i] = &psyCoderOutput(*s.psy, i);
        const StreamElementRecord& e = s.elements[i];
        if (!(e.isPair && e.isLeading) || !s.stereo[i].commonWindow || !s.cfg.midSide) continue;
        if (stereoDecide(s.slots[i].ch, s.slots[e.partner].ch, psyCoderOutput(*s.psy, e.partner), s.stereo[i]) > 0)
            pairMs[i] = &s.stereo[i];
    }
    msBandEnergies(chans, spectra, outs, pairMs, s.elements, n);
    for (int i = 0; i < n; ++i) {
        const StreamElementRecord& e = s.elements[i];
        if (pairMs[i])
            msTransform(s.slots[i].ch, s.slots[e.partner].ch, s.stereo[i], psyCoderOutput(*s.psy, i),
                        psyCoderOutput(*s.psy, e.partner), psyCoderOutput(*s.psy, i + n),
                        psyCoderOutput(*s.psy, e.partner + n));
    }
    // What TNS lends each channel's allowed noise (the partner's gains in
    // the M/S bands of a pair).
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
    // The bit budget of the frame: the reservoir's fill beyond this frame's
    // mean, shared by the channels' needs. The mean is what the elements may
    // spend: at a constant rate the reservoir pays for everything written,
    // and a payload left out of the mean would drain it every frame until
    // its floor lets the stream run over its rate.
    RateState& rs = s.rate;
    rs.channelCount = n;
    for (int i = 0; i < n; ++i) rs.fixedMask[i] = s.elements[i].isLfe != 0;
    rs.meanBitsPerFrame = std::max(s.meanBits - std::max(sideBits, 0), 0);
    rs.blockShareBits = (std::max(blockBits, 0) + n - 1) / std::max(n, 1);
    rs.maxReservoir = s.maxReservoir;
    rs.reservoirHalf = static_cast<int>(s.maxReservoir * 0.5);
    const int budget = reservoirBits;
    if (s.cfg.jointRateLoop) {
        const float* tnsGain[kSlots];
        for (int i = 0; i < n; ++i) tnsGain[i] = s.slots[i].tnsGainDb;
        rateLoopJoint(rs, s.joint, chans, relief, tnsGain, s.quiet, budget, s.psy->longConfig.minSnr);
    } else {
        frameBitBudget(rs, chans, budget, s.maxReservoir, s.psy->longConfig.minSnr);
        const int credit = std::min(s.maxReservoir - 10, std::max(budget, 0));
        for (int i = 0; i < n; ++i) rateLoopChannel(s.slots[i].ch, rs, i, rs.channelBudget[i], credit, relief[i]);
    }
    if (n > 1)
        for (int i = 0; i < n; ++i) {
            const StreamElementRecord& e = s.elements[i];
            if (e.isPair && e.isLeading && s.cfg.midSide) msRestore(s.slots[i].ch, s.slots[e.partner].ch, s.stereo[i]);
        }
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
    if (learn) s.coded = false;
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
    codeFrame(input, s.reservoir);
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
