// SBR payload: delta-direction decisions, the sbr_extension_data syntax of
// single channel and channel pair elements, and the fill element around it.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "aac_tables/aac_tables.h"
#include "sbr_internal.h"

namespace {

using aac_tables::sbr_codebook;

// Added to the time-direction cost of a frame's first envelope when it may not refer to the
// previous frame. It dwarfs a real frequency cost, so the dt < df test fails and the penalty never
// reaches the returned total. Even with kCouplingPenalty on top the sum fits a 32-bit long.
constexpr int kTimeRefPenalty = 999999999;
constexpr int kCouplingPenalty = 99999;
constexpr int kNoisePenalty = 9999999;

// Ties a pair of Huffman tables to the limits the estimators and writers need, so both sides pick
// the same codes for a channel.
struct EnvelopeBooks {
    const sbr_codebook* time;
    const sbr_codebook* freq;
    // Largest delta the tables can code in either direction; symbols run from 0 to 2 * lav, with a
    // delta of zero at lav.
    int lav;
    // Width of the first band's value, which frequency-direction coding sends raw because it has
    // no lower neighbour.
    int startBits;
};

// In a coupled pair the second channel carries balance values instead of levels, which selects
// other tables and halves its noise values.
bool isBalance(const SbrChannel* c) { return c->coupling && c->channelIndex == 1; }

// The tables follow ampRes: the coarse 3.0 dB step needs a smaller range than the 1.5 dB step,
// such as 31 against 60 for levels.
EnvelopeBooks envelopeBooks(const SbrChannel* c) {
    const bool coarse = c->ampRes == 1;
    if (isBalance(c))
        return coarse ? EnvelopeBooks{&aac_tables::sbr_huffman_t_env_bal_3_0dB, &aac_tables::sbr_huffman_f_env_bal_3_0dB, 12, 5}
                      : EnvelopeBooks{&aac_tables::sbr_huffman_t_env_bal_1_5dB, &aac_tables::sbr_huffman_f_env_bal_1_5dB, 24, 6};
    return coarse ? EnvelopeBooks{&aac_tables::sbr_huffman_t_env_3_0dB, &aac_tables::sbr_huffman_f_env_3_0dB, 31, 6}
                  : EnvelopeBooks{&aac_tables::sbr_huffman_t_env_1_5dB, &aac_tables::sbr_huffman_f_env_1_5dB, 60, 7};
}

// The noise codebooks are fixed per role: constants, not process-wide state.
EnvelopeBooks noiseBooks(const SbrChannel* c) {
    // Only the time direction has noise tables of its own; frequency deltas share the 3.0 dB
    // envelope tables, whatever ampRes is.
    if (isBalance(c)) return {&aac_tables::sbr_huffman_t_noise_bal_3_0dB, &aac_tables::sbr_huffman_f_env_bal_3_0dB, 12, 5};
    return {&aac_tables::sbr_huffman_t_noise_3_0dB, &aac_tables::sbr_huffman_f_env_3_0dB, 31, 5};
}

// Turns a signed delta into a table index. With lav 31, a delta of -3 gives symbol 28, while a
// delta of 40 gives 71 and is clamped to 62, which keeps the lookup inside the table.
int symbolOf(int lav, int delta) { return std::clamp(lav + delta, 0, 2 * lav); }
int lengthOf(const sbr_codebook* b, int symbol) { return b->book.codewords[symbol].length; }
void putSymbol(StreamSbrBitSink* s, const sbr_codebook* b, int symbol) {
    sinkPut(s, b->book.codewords[symbol].code, b->book.codewords[symbol].length);
}

int bandCount(const SbrChannel* c, int res) { return res ? c->bands.numHigh : c->bands.numLow; }

// Reference value of band k (resolution res) in an envelope of resolution refRes.
int referenceOf(const SbrChannel* c, const int* ref, int refRes, int res, int k) {
    // With equal resolutions the band indices match one to one.
    if (res == refRes) return ref[k];
    if (res == 1) {
        // high band from low: the low band holding the high band's lower border
        const int border = c->bands.high[k];
        // With low borders 10, 14 and 20, a high band starting at 12 falls in low band 0. The loop
        // reads border i + 1, so the low table must hold numLow + 1 entries.
        for (int i = 0; i < c->bands.numLow; ++i)
            if (c->bands.low[i] <= border && border < c->bands.low[i + 1]) return ref[i];
        // A border outside all the low bands falls back to the last one.
        return ref[c->bands.numLow - 1];
    }
    // low band from high: the high band with the same lower border
    const int border = c->bands.low[k];
    // Relies on low borders being a subset of the high ones; if none matches, the first band's
    // value is used.
    for (int i = 0; i < c->bands.numHigh; ++i)
        if (c->bands.high[i] == border) return ref[i];
    return ref[0];
}

// The first envelope refers to what commitCoding kept from the previous frame, later ones to their
// predecessor in this frame. The resolution is handed back too, since referenceOf needs it to map
// bands.
const int* envelopeRef(const SbrChannel* c, int e, int* refRes) {
    if (e == 0) {
        *refRes = c->coding.prevEnvRes;
        return c->coding.prevEnv;
    }
    *refRes = c->grid.info.freqRes[e - 1];
    return c->coding.envValues[e - 1];
}

}  // namespace

// The seven fixed fields take 1 + 4 + 4 + 3 + 2 + 1 + 1 = 16 bits, and non-default values add 2 +
// 1 + 2 = 5. sbrWriteHeader tests for 21 to decide whether to send those, so change both together.
int sbrHeaderBitCount(const SbrChannel* c) {
    const bool defaults = c->freqScale == 2 && c->alterScale == 1 && c->noiseBands == 2;
    return defaults ? 16 : 21;
}

// A frame with a header is where a decoder joining the stream late can start:
// like the first frame, it refers to nothing before it.
static bool startsAfresh(const SbrChannel* c) { return c->frameCounter < 1 || c->headerThisFrame; }

// Does more than estimate: it prices both directions for each envelope and stores the cheaper in
// envDt, which writeDtdf and writeEnvelope then follow. It must therefore run before the frame is
// written, and again if the envelope values change.
int sbrEnvelopeBitEstimate(SbrChannel* c, int) {
    const EnvelopeBooks bk = envelopeBooks(c);
    const SbrFrameInfo& fi = c->grid.info;
    // After a change of ampRes the stored values are in a different step size, so a delta against
    // them would mean nothing.
    const bool timeForbidden = c->ampRes != c->coding.prevAmpRes || startsAfresh(c) ||
                               (sbrPs(c) && sbrPs(c)->frameCounter == 0);
    int total = 0;
    for (int e = 0; e < fi.numEnv; ++e) {
        const int res = fi.freqRes[e];
        const int n = bandCount(c, res);
        const int* v = c->coding.envValues[e];
        int refRes;
        const int* ref = envelopeRef(c, e, &refRes);
        long dt = 0;
        for (int k = 0; k < n; ++k) dt += lengthOf(bk.time, symbolOf(bk.lav, v[k] - referenceOf(c, ref, refRes, res, k)));
        // Only envelope 0 reaches into the previous frame; later envelopes may use time deltas
        // even in a frame that starts afresh.
        if (e == 0) {
            // When coupling switches, the second channel's stored values change meaning between
            // level and balance.
            if (c->coupling != c->coding.prevCoupling && c->channelIndex == 1) dt += kCouplingPenalty;
            if (timeForbidden) dt += kTimeRefPenalty;
        }
        long df = bk.startBits;
        for (int k = 1; k < n; ++k) df += lengthOf(bk.freq, symbolOf(bk.lav, v[k] - v[k - 1]));
        // A tie goes to the frequency direction.
        c->coding.envDt[e] = dt < df ? 1 : 0;
        total += static_cast<int>(dt < df ? dt : df);
    }
    c->coding.envBits = total;
    return total;
}

// Decides noiseDt in the same way as the envelope directions, and writeNoise depends on it having
// run first.
int sbrNoiseBitEstimate(SbrChannel* c) {
    const EnvelopeBooks bk = noiseBooks(c);
    // Both operands are halved before subtracting: balance values 7 and 4 give 3 - 2 = 1. The
    // stored references stay unhalved, so the division has to be applied to them here and in
    // writeNoise alike.
    const int div = isBalance(c) ? 2 : 1;
    const SbrFrameInfo& fi = c->grid.info;
    const bool timeForbidden = c->ampRes != c->coding.prevAmpRes || startsAfresh(c) ||
                               (c->coupling != c->coding.prevCoupling && c->channelIndex == 1);
    int total = 0;
    for (int q = 0; q < fi.numNoise; ++q) {
        const int* v = c->tonality.noiseCoded[q];
        const int* ref = q == 0 ? c->coding.prevNoise : c->tonality.noiseCoded[q - 1];
        long dt = 0;
        for (int k = 0; k < c->bands.numNoise; ++k) dt += lengthOf(bk.time, symbolOf(bk.lav, v[k] / div - ref[k] / div));
        if (q == 0 && timeForbidden) dt += kNoisePenalty;
        // The raw first value, sent in 5 bits by writeNoise.
        long df = 5;
        for (int k = 1; k < c->bands.numNoise; ++k) df += lengthOf(bk.freq, symbolOf(bk.lav, v[k] / div - v[k - 1] / div));
        c->coding.noiseDt[q] = dt < df ? 1 : 0;
        total += static_cast<int>(dt < df ? dt : df);
    }
    c->coding.noiseBits = total;
    return total;
}

void sbrWriteHeader(StreamSbrBitSink* s, const SbrChannel* c) {
    const bool extra1 = sbrHeaderBitCount(c) == 21;
    sinkPut(s, static_cast<uint32_t>(c->ampRes), 1);
    sinkPut(s, static_cast<uint32_t>(c->startFreq), 4);
    sinkPut(s, static_cast<uint32_t>(c->stopFreq), 4);
    sinkPut(s, 0, 3);  // bs_xover_band
    sinkPut(s, 0, 2);  // bs_reserved
    // Tells the decoder whether the three fields below follow; without them it assumes the
    // defaults 2, 1 and 2 that sbrHeaderBitCount checks for.
    sinkPut(s, extra1 ? 1 : 0, 1);
    sinkPut(s, 0, 1);  // bs_header_extra_2
    if (extra1) {
        sinkPut(s, static_cast<uint32_t>(c->freqScale), 2);
        sinkPut(s, static_cast<uint32_t>(c->alterScale), 1);
        sinkPut(s, static_cast<uint32_t>(c->noiseBands), 2);
    }
}

// Must put exactly the number of bits sbrGridBitCount reports, because the fill element's length
// is fixed from that count beforehand.
static void writeGrid(StreamSbrBitSink* s, const SbrGrid& g) {
    sinkPut(s, static_cast<uint32_t>(g.frameClass), 2);
    switch (g.frameClass) {
    case FIXFIX:
        // The envelope count travels as a logarithm, 4 being sent as 2, so only powers of two can
        // be represented.
        sinkPut(s, static_cast<uint32_t>(sbrCeilLog2(g.numEnv)), 2);
        // One resolution bit covers all envelopes of this class. As it is sent as 1, freqRes has
        // to be high for each of them, or writeEnvelope would send a different number of bands
        // than the decoder expects.
        sinkPut(s, 1, 1);
        break;
    case FIXVAR:
    case VARFIX:
        // The two bits hold an offset of 0 to 3, counted from slot 16 for a variable trailing
        // border and from 0 for a leading one; a trailing border at 18 is sent as 2.
        sinkPut(s, static_cast<uint32_t>(g.frameClass == FIXVAR ? g.absBorder - 16 : g.absBorder), 2);
        sinkPut(s, static_cast<uint32_t>(g.n), 2);
        // Relative borders must be even and from 2 to 8 to fit; 6 is sent as 2.
        for (int i = 0; i < g.n; ++i) sinkPut(s, static_cast<uint32_t>((g.rel[i] - 2) / 2), 2);
        // The width allows for the n + 2 pointer values 0 to n + 1.
        sinkPut(s, static_cast<uint32_t>(g.pointer), sbrCeilLog2(g.n + 2));
        // n relative borders split the frame into n + 1 envelopes, hence the inclusive bound.
        for (int i = 0; i <= g.n; ++i) sinkPut(s, static_cast<uint32_t>(g.freqRes[i]), 1);
        break;
    // Both borders vary here: the absolute borders and the counts come first, since the decoder
    // needs nL and nR to know how many relative borders follow.
    default:
        sinkPut(s, static_cast<uint32_t>(g.aL), 2);
        sinkPut(s, static_cast<uint32_t>(g.aR - 16), 2);
        sinkPut(s, static_cast<uint32_t>(g.nL), 2);
        sinkPut(s, static_cast<uint32_t>(g.nR), 2);
        for (int i = 0; i < g.nL; ++i) sinkPut(s, static_cast<uint32_t>((g.relL[i] - 2) / 2), 2);
        for (int i = 0; i < g.nR; ++i) sinkPut(s, static_cast<uint32_t>((g.relR[i] - 2) / 2), 2);
        sinkPut(s, static_cast<uint32_t>(g.pointer), sbrCeilLog2(g.nL + g.nR + 2));
        for (int i = 0; i <= g.nL + g.nR; ++i) sinkPut(s, static_cast<uint32_t>(g.freqRes[i]), 1);
        break;
    }
}

// The directions go out ahead of the data because the decoder needs them to choose the codebook
// for each envelope and noise floor.
static void writeDtdf(StreamSbrBitSink* s, const SbrChannel* c) {
    for (int e = 0; e < c->grid.info.numEnv; ++e) sinkPut(s, static_cast<uint32_t>(c->coding.envDt[e]), 1);
    for (int q = 0; q < c->grid.info.numNoise; ++q) sinkPut(s, static_cast<uint32_t>(c->coding.noiseDt[q]), 1);
}

static void writeInvf(StreamSbrBitSink* s, const SbrChannel* c) {
    for (int n = 0; n < c->bands.numNoise; ++n) sinkPut(s, static_cast<uint32_t>(c->tonality.mode[n]), 2);
}

// Repeats the estimator's choice of reference, table and clamping. Any difference between the two
// would make the written length disagree with the announced one.
static void writeEnvelope(StreamSbrBitSink* s, const SbrChannel* c) {
    const EnvelopeBooks bk = envelopeBooks(c);
    const SbrFrameInfo& fi = c->grid.info;
    for (int e = 0; e < fi.numEnv; ++e) {
        const int res = fi.freqRes[e];
        const int n = bandCount(c, res);
        const int* v = c->coding.envValues[e];
        if (c->coding.envDt[e]) {
            int refRes;
            const int* ref = envelopeRef(c, e, &refRes);
            for (int k = 0; k < n; ++k) putSymbol(s, bk.time, symbolOf(bk.lav, v[k] - referenceOf(c, ref, refRes, res, k)));
        } else {
            // The raw value must lie within startBits, for example 0 to 127 with the 7-bit fine
            // level books.
            sinkPut(s, static_cast<uint32_t>(v[0]), bk.startBits);
            for (int k = 1; k < n; ++k) putSymbol(s, bk.freq, symbolOf(bk.lav, v[k] - v[k - 1]));
        }
    }
}

// Mirrors sbrNoiseBitEstimate, including the halving of each operand for a balance channel.
static void writeNoise(StreamSbrBitSink* s, const SbrChannel* c) {
    const EnvelopeBooks bk = noiseBooks(c);
    const int div = isBalance(c) ? 2 : 1;
    for (int q = 0; q < c->grid.info.numNoise; ++q) {
        const int* v = c->tonality.noiseCoded[q];
        const int* ref = q == 0 ? c->coding.prevNoise : c->tonality.noiseCoded[q - 1];
        if (c->coding.noiseDt[q]) {
            for (int k = 0; k < c->bands.numNoise; ++k) putSymbol(s, bk.time, symbolOf(bk.lav, v[k] / div - ref[k] / div));
        } else {
            sinkPut(s, static_cast<uint32_t>(v[0] / div), 5);
            for (int k = 1; k < c->bands.numNoise; ++k) putSymbol(s, bk.freq, symbolOf(bk.lav, v[k] / div - v[k - 1] / div));
        }
    }
}

static void writeHarmonics(StreamSbrBitSink* s, const SbrChannel* c) {
    sinkPut(s, static_cast<uint32_t>(c->tonality.addHarmonicFlag), 1);
    // Without the flag the per-band bits are left out entirely, which channelBits counts the same
    // way.
    if (c->tonality.addHarmonicFlag)
        for (int b = 0; b < c->bands.numHigh; ++b) sinkPut(s, static_cast<uint32_t>(c->tonality.flags[b]), 1);
}

// The last envelope and noise floor become the references of the next frame.
static void commitCoding(SbrChannel* c) {
    // Must run after the frame is written, since the writers still read the old references. It
    // needs at least one envelope and one noise floor, as the last of each is indexed directly.
    const SbrFrameInfo& fi = c->grid.info;
    const int last = fi.numEnv - 1;
    // Copies the whole row whatever its band count; prevEnvRes records which band table the values
    // belong to.
    std::memcpy(c->coding.prevEnv, c->coding.envValues[last], sizeof(c->coding.prevEnv));
    c->coding.prevEnvRes = fi.freqRes[last];
    c->coding.prevNumEnv = fi.numEnv;
    c->coding.prevCoupling = c->coupling;
    std::memcpy(c->coding.prevNoise, c->tonality.noiseCoded[fi.numNoise - 1], sizeof(c->coding.prevNoise));
    c->coding.prevNumNoise = fi.numNoise;
    c->coding.prevAmpRes = c->ampRes;
}

// The order of these calls is the bitstream syntax, so none can be moved.
static void writeSce(StreamSbrBitSink* s, SbrChannel* c) {
    sinkPut(s, 0, 1);  // bs_data_extra
    writeGrid(s, c->grid.grid);
    writeDtdf(s, c);
    writeInvf(s, c);
    writeEnvelope(s, c);
    writeNoise(s, c);
    writeHarmonics(s, c);
    sinkPut(s, sbrPs(c) ? 1 : 0, 1);  // bs_extended_data
    if (sbrPs(c)) psWriteData(sbrPs(c), s);
}

static void writeCpe(StreamSbrBitSink* s, SbrChannel* l, SbrChannel* r) {
    sinkPut(s, 0, 1);  // bs_data_extra
    sinkPut(s, static_cast<uint32_t>(l->coupling), 1);
    // A coupled pair shares the left channel's grid and inverse filtering modes. The right
    // channel's own grid info still drives its directions, envelopes and noise floors, so it must
    // agree with the left one. The data order differs as well: all of the left channel, then all
    // of the right.
    if (l->coupling) {
        writeGrid(s, l->grid.grid);
        writeDtdf(s, l);
        writeDtdf(s, r);
        writeInvf(s, l);
        writeEnvelope(s, l);
        writeNoise(s, l);
        writeEnvelope(s, r);
        writeNoise(s, r);
    } else {
        writeGrid(s, l->grid.grid);
        writeGrid(s, r->grid.grid);
        writeDtdf(s, l);
        writeDtdf(s, r);
        writeInvf(s, l);
        writeInvf(s, r);
        writeEnvelope(s, l);
        writeEnvelope(s, r);
        writeNoise(s, l);
        writeNoise(s, r);
    }
    writeHarmonics(s, l);
    writeHarmonics(s, r);
    sinkPut(s, 0, 1);  // bs_extended_data
}

// Bits of the parts every channel writes for itself: dtdf, invf, envelopes,
// noise floors and the sinusoid flags.
static int channelBits(SbrChannel* c) {
    // Calling the two estimators here also settles the coding directions, so counting a frame's
    // bits is a required step before writing it. With 2 envelopes, 2 noise floors and 3 noise
    // bands, the directions and modes take 2 + 2 + 6 = 10 bits.
    const SbrFrameInfo& fi = c->grid.info;
    return fi.numEnv + fi.numNoise + 2 * c->bands.numNoise + sbrEnvelopeBitEstimate(c, 0) + sbrNoiseBitEstimate(c) +
           1 + (c->tonality.addHarmonicFlag ? c->bands.numHigh : 0);
}

int sbrSceBitCount(SbrChannel* c) {
    // data extra, grid, channel data, extended data (and the PS extension)
    int bits = 1 + sbrGridBitCount(c->grid.grid) + channelBits(c) + 1;
    // psBitCount has to cover everything psWriteData puts after the extension flag.
    if (sbrPs(c)) bits += psBitCount(sbrPs(c));
    return bits;
}

int sbrCpeBitCount(SbrChannel* l, SbrChannel* r) {
    // data extra and coupling; a coupled pair sends the left grid and invf only
    int bits = 2 + sbrGridBitCount(l->grid.grid) + channelBits(l) + channelBits(r) + 1;
    // channelBits counted the right channel's inverse filtering modes, which a coupled pair does
    // not send; with 3 noise bands, 6 bits come off again.
    if (l->coupling)
        bits -= 2 * r->bands.numNoise;
    else
        bits += sbrGridBitCount(r->grid.grid);
    return bits;
}

// Committing replaces the references, so a frame is counted first and then written once; a second
// write would code its first envelope against the frame itself.
void sbrWriteSceData(StreamSbrBitSink* s, SbrChannel* c) {
    writeSce(s, c);
    commitCoding(c);
}

void sbrWriteCpeData(StreamSbrBitSink* s, SbrChannel* l, SbrChannel* r) {
    // Both channels are written before either is committed.
    writeCpe(s, l, r);
    commitCoding(l);
    commitCoding(r);
}

// Fixes the element's length before anything is written. The 5 bits are the extension type and
// header flag. With a 16-bit header and 100 payload bits, b is 121, padBits 7 and the size 16
// bytes, giving nibble 15 and escCount 2.
void sbrSizeFill(SbrChannel* c, int payloadBits) {
    const int b = (c->headerThisFrame ? sbrHeaderBitCount(c) : 0) + payloadBits + 5;
    c->padBits = (8 - b % 8) % 8;
    const int bytes = (b + c->padBits) / 8;
    // The nibble 15 announces an escape byte, and the decoder takes the size as 14 + escCount. 15
    // bytes thus need escCount 1, and 8 bits reach up to 269 bytes.
    if (bytes > 14) {
        c->countNibble = 15;
        c->escCount = bytes - 14;
    } else {
        c->countNibble = bytes;
        c->escCount = 0;
    }
    // Adds the 3-bit element ID, the 4-bit count and, if present, the 8-bit escape, none of which
    // count towards the size in bytes. The example above gives 128 + 15 = 143.
    c->totalBits = b + c->padBits + 15 - (c->escCount == 0 ? 8 : 0);
}

namespace {

// Passes each put on to the caller's sink while adding up the bits, so the written length can be
// compared with the computed one. The sink's context points at this object, so it must not be
// copied or moved while in use.
struct TallySink {
    StreamSbrBitSink sink;
    StreamSbrBitSink* target;
    int bits = 0;
    explicit TallySink(StreamSbrBitSink* t) : target(t) {
        sink.context = this;
        // Captures nothing, so it can be stored as a plain function pointer; the object comes back
        // through ctx.
        sink.put = [](void* ctx, uint32_t v, int n) {
            auto* self = static_cast<TallySink*>(ctx);
            self->bits += n;
            self->target->put(self->target->context, v, n);
        };
    }
};

// Relies on sbrSizeFill having set countNibble and escCount for this frame, because the size
// precedes the data.
void writeFillStart(StreamSbrBitSink* s, const SbrChannel* c) {
    sinkPut(s, 6, 3);  // ID_FIL
    sinkPut(s, static_cast<uint32_t>(c->countNibble), 4);
    if (c->countNibble == 15) sinkPut(s, static_cast<uint32_t>(c->escCount), 8);
    sinkPut(s, 13, 4);  // EXT_SBR_DATA
    sinkPut(s, c->headerThisFrame ? 1 : 0, 1);
    if (c->headerThisFrame) sbrWriteHeader(s, c);
}

}  // namespace

// Expects the frame to be counted by sbrSceBitCount and sized by sbrSizeFill already. An inactive
// channel writes nothing and returns 0.
int32_t sbrWriteFillSce(StreamSbrState* state, StreamSbrBitSink* sink) {
    SbrChannel* c = state;
    if (!sbrActive(c)) return 0;
    TallySink t(sink);
    writeFillStart(&t.sink, c);
    sbrWriteSceData(&t.sink, c);
    // Zero bits fill the last byte, making the content match the byte count already sent.
    sinkPut(&t.sink, 0, c->padBits);
    // Catches a counter and a writer that have drifted apart; with NDEBUG the check is gone, and
    // the return value is still the tallied length.
    assert(t.bits == c->totalBits);
    return t.bits;
}

// The left channel stands for the pair: its header flag, size fields and padding are used, so
// sbrSizeFill must have been given the left channel with the bit count of both. If either channel
// is inactive, nothing is written.
int32_t sbrWriteFillCpe(StreamSbrState* left, StreamSbrState* right, StreamSbrBitSink* sink) {
    SbrChannel* l = left;
    SbrChannel* r = right;
    if (!sbrActive(l) || !sbrActive(r)) return 0;
    TallySink t(sink);
    writeFillStart(&t.sink, l);
    sbrWriteCpeData(&t.sink, l, r);
    sinkPut(&t.sink, 0, l->padBits);
    assert(t.bits == l->totalBits);
    return t.bits;
}
