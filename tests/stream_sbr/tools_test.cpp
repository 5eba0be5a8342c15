// Stage cases of the SBR tools: PS parameters, downmix and writer; hybrid
// bank delay; tonality on silence and tones; transients; coupled envelope
// and noise balance values; header and fill-element sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bitreader.h"
#include "sbr/sbr_decoder.h"
#include "sbr/sbr_internal.h"
#include "sbr_internal.h"
#include "sbr_test_util.h"
#include "test_support/signals.h"

namespace {

// One frame (2048 samples per channel) of noise.
std::vector<float> noiseFrame(unsigned channels, float amplitude, uint32_t seed) {
    // Asks for one sample more than a frame, so that rounding seconds to samples does not leave it
    // short, then cuts to exactly 2048 per channel. The samples are interleaved and on a unit
    // scale; callers multiply by 30000 or 32768 to reach the range of 16-bit samples.
    auto n = test_support::noise(44100, channels, 2049.0 / 44100, amplitude, seed);
    n.resize(2048 * channels);
    return n;
}

// Fills a whole QMF buffer, real and imaginary parts alike, from a linear congruential generator,
// so a given seed gives the same buffer on every run.
std::vector<float> randomQmf(uint32_t seed, float scale = 1000.0f) {
    std::vector<float> q(kQmfBufferFloats);
    for (float& v : q) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly. Dividing by 2^23 gives 0 up to just under 2, and
        // subtracting 1 centres that: seed >> 8 = 12582912 gives 0.5, or 500 at the default scale.
        v = scale * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return q;
}

// Runs the PS measurement on frames of (left, right = f(left)) and returns
// the state after the second frame, whose indices describe the first.
struct PsRun {
    StreamPsState ps{};
    // Overwritten on each pass, so after construction it holds the downmix of the final frame, the
    // one whose input is kept in `last`.
    std::vector<float> out = std::vector<float>(kQmfBufferFloats);
    PsRun(int mode, float gainR, float sign = 1.0f) {
        psEncoderInit(&ps, mode);
        // The previous frame of each channel; zeros stand for the silence before the first.
        std::vector<float> lp(kQmfBufferFloats), rp(kQmfBufferFloats);
        for (int f = 0; f < 3; ++f) {
            auto l = randomQmf(100 + f);
            std::vector<float> r(l.size());
            // One real factor scales both parts of each value, so the channels differ in level
            // alone, or by a half turn of phase when sign is -1.
            for (size_t i = 0; i < l.size(); ++i) r[i] = sign * gainR * l[i];
            psExtractParameters(&ps, l.data(), r.data(), lp.data(), rp.data());
            psDownmix(&ps, l.data(), r.data(), lp.data(), rp.data(), out.data());
            psBitCount(&ps);
            BitVector bv;
            psWriteData(&ps, &bv.sink);
            // The current frame becomes the previous one only after extraction and downmix have
            // both read the old pair.
            lp = l;
            rp = r;
            last = l;
        }
    }
    ~PsRun() { psEncoderFree(&ps); }
    std::vector<float> last;
};

}  // namespace

TEST(StreamSbrPs, IdenticalChannelsGiveZeroIndicesAndTheirOwnLevel) {
    PsRun run(1, 1.0f);
    for (int b = 0; b < 20; ++b) {
        EXPECT_EQ(run.ps.iidIndex[0][b], 0) << b;
        EXPECT_EQ(run.ps.iccIndex[0][b], 0) << b;
    }
    // The downmix is the input, delayed by the hybrid filters' six slots.
    double in = 0, out = 0;
    // Slots 0 to 5 of the output belong to the frame before, so the comparison starts at slot 6
    // and pairs it with input slot 0. That leaves 26 slots in each band.
    for (int k = 0; k < 64; ++k)
        for (int l = 6; l < 32; ++l) {
            const float* a = run.last.data() + qmfIndex(k, l - 6);
            const float* b = run.out.data() + qmfIndex(k, l);
            in += a[0] * a[0] + a[1] * a[1];
            out += b[0] * b[0] + b[1] * b[1];
        }
    // 0.1 dB allows the energy ratio to lie between about 0.977 and 1.023.
    EXPECT_NEAR(10 * std::log10(out / in), 0.0, 0.1);
}

TEST(StreamSbrPs, TwentyDecibelsLouderOnOneSide) {
    struct Case { int mode; float gainR; int index; };
    // A gain of 0.1 on the right is 20 dB in favour of the left and gives a positive index; a gain
    // of 10 mirrors it. Mode 2 reaches 8 for the same 20 dB because its steps are finer.
    const Case cases[] = {{1, 0.1f, 6}, {1, 10.0f, -6}, {2, 0.1f, 8}, {2, 10.0f, -8}, {0, 0.1f, 6}};
    for (const Case& c : cases) {
        PsRun run(c.mode, c.gainR);
        // The mode sets how many parameter bands are filled: 10, 20 or 34 for modes 0, 1 and 2.
        // Only those entries are checked.
        const int bands = c.mode == 2 ? 34 : c.mode == 1 ? 20 : 10;
        for (int b = 0; b < bands; ++b) EXPECT_EQ(run.ps.iidIndex[0][b], c.index) << c.mode << " band " << b;
    }
}

TEST(StreamSbrPs, InvertedChannelsCancelAndCountAsCoherent) {
    // Opposed channels differ only by their phase, which no parameter carries:
    // taken as anti-correlated, a decoder would mix in its decorrelated signal,
    // which on a steady tone turns into a level difference.
    for (int mode : {0, 1, 2}) {
        PsRun run(mode, 1.0f, -1.0f);
        const int bands = mode == 2 ? 34 : mode == 1 ? 20 : 10;
        for (int b = 0; b < bands; ++b) EXPECT_EQ(run.ps.iccIndex[0][b], 0) << mode << " band " << b;
    }
    PsRun run(1, 1.0f, -1.0f);
    double out = 0;
    // Left plus inverted left sums to zero in every slot, so the bound on the total energy is tiny
    // next to input values of up to 1000.
    for (float v : run.out) out += v * v;
    EXPECT_LT(out, 1e-3);
}

TEST(StreamSbrPs, EnvelopeCountFollowsTheBalanceOfTheHalves) {
    auto l = randomQmf(7), r = randomQmf(8);
    // Different seeds give unrelated channels, but their level balance is about the same in both
    // halves of the frame, so one envelope is enough.
    EXPECT_EQ(psEnvelopeCount(l.data(), r.data()), 1);
    for (int k = 0; k < 64; ++k)
        for (int s = 16; s < 32; ++s) {
            // A quarter of the amplitude, about 12 dB less, on the right channel in slots 16 to 31
            // only. The balance now differs between the halves, which calls for a second envelope.
            r[qmfIndex(k, s)] *= 0.25f;
            r[qmfIndex(k, s) + 1] *= 0.25f;
        }
    EXPECT_EQ(psEnvelopeCount(l.data(), r.data()), 2);
}

TEST(StreamSbrPs, ExtensionIsByteAlignedWithHeaderEveryThirtyTwoFrames) {
    StreamPsState ps{};
    psEncoderInit(&ps, 1);
    std::vector<float> lp(kQmfBufferFloats), rp(kQmfBufferFloats);
    std::vector<int> headers;
    // 70 frames are enough to see the header come round twice after the first one, at frames 32
    // and 64.
    for (int f = 0; f < 70; ++f) {
        auto l = randomQmf(3 * f + 1), r = randomQmf(3 * f + 2);
        psExtractParameters(&ps, l.data(), r.data(), lp.data(), rp.data());
        std::vector<float> out(kQmfBufferFloats);
        psDownmix(&ps, l.data(), r.data(), lp.data(), rp.data(), out.data());
        const int bits = psBitCount(&ps);
        const int header = ps.headerFlag;
        if (f == 0) {
            // nothing measured yet: one envelope of zero indices
            for (int b = 0; b < 20; ++b) EXPECT_EQ(ps.iidIndex[0][b], 0);
        }
        BitVector bv;
        psWriteData(&ps, &bv.sink);
        // The size computed beforehand must match what is written, since the space for the
        // extension is reserved from the count.
        EXPECT_EQ(bv.bits, bits);
        const int count = static_cast<int>(bv.get(0, 4));
        // The size field takes 4 bits, or 12 when the value 15 announces an 8-bit escape.
        // Alignment is measured from the end of this field, not from the start of the buffer.
        const int start = count == 15 ? 12 : 4;
        EXPECT_EQ((bits - start) % 8, 0);
        // Here the escape adds to 15: a count of 15 with an escape of 5 means 20 bytes, 172 bits
        // in all. The fill element's own count works differently and adds its escape to 14.
        const int bytes = count == 15 ? 15 + static_cast<int>(bv.get(4, 8)) : count;
        EXPECT_EQ(bits - start, 8 * bytes);
        EXPECT_EQ(bv.get(start, 2), 2u);  // extension id
        EXPECT_EQ(static_cast<int>(bv.get(start + 2, 1)), header);
        if (header) headers.push_back(f);
        lp = l;
        rp = r;
    }
    EXPECT_EQ(headers, (std::vector<int>{0, 32, 64}));
    psEncoderFree(&ps);
}

TEST(StreamSbrHybrid, ImpulseComesBackSixSlotsLaterAcrossFrames) {
    for (int bands34 : {0, 1}) {
        PsHybrid* bank = psHybridCreate();
        std::vector<float> hybrid(32 * 64), out(kQmfBufferFloats);
        // The same bank takes all three impulses in turn, so state left from one case must not
        // disturb the next. Slots 10 and 3 come out in their own frame, at 16 and 9; slot 30
        // crosses into the following one.
        for (auto [slot, band] : {std::pair{10, 1}, std::pair{30, 2}, std::pair{3, 0}}) {
            std::vector<float> q(kQmfBufferFloats, 0.0f);
            q[qmfIndex(band, slot)] = 1.0f;
            // An unequal imaginary part shows up a swap, conjugation or rotation that a purely
            // real impulse might hide.
            q[qmfIndex(band, slot) + 1] = -0.5f;
            psHybridAnalyse(bank, q.data(), hybrid.data(), bands34);
            psHybridSynthesise(hybrid.data(), out.data(), bands34);
            if (slot + 6 < 32) {
                for (int l = 0; l < 32; ++l) {
                    const float re = out[qmfIndex(band, l)], im = out[qmfIndex(band, l) + 1];
                    EXPECT_NEAR(re, l == slot + 6 ? 1.0f : 0.0f, 1e-5) << bands34 << " " << l;
                    EXPECT_NEAR(im, l == slot + 6 ? -0.5f : 0.0f, 1e-5);
                }
            } else {
                // the next frame (silent) brings it out at slot + 6 - 32
                std::vector<float> silent(kQmfBufferFloats, 0.0f);
                // The synthesis takes no bank, so what is carried between frames comes from the
                // analysis. The silent frame pushes the impulse from slot 30 out at slot 4.
                psHybridAnalyse(bank, silent.data(), hybrid.data(), bands34);
                psHybridSynthesise(hybrid.data(), out.data(), bands34);
                for (int l = 0; l < 32; ++l)
                    EXPECT_NEAR(out[qmfIndex(band, l)], l == slot + 6 - 32 ? 1.0f : 0.0f, 1e-5) << l;
            }
        }
        psHybridFree(bank);
    }
}

TEST(StreamSbrHybrid, FirstFrameStartsFromSilence) {
    PsHybrid* bank = psHybridCreate();
    auto q = randomQmf(5);
    std::vector<float> hybrid(32 * 64), out(kQmfBufferFloats);
    psHybridAnalyse(bank, q.data(), hybrid.data(), 0);
    psHybridSynthesise(hybrid.data(), out.data(), 0);
    // These slots would hold the tail of an earlier frame. A new bank has none, so they must be
    // practically zero although the input reaches 1000.
    for (int band = 0; band < 3; ++band)
        for (int l = 0; l < 6; ++l) EXPECT_NEAR(out[qmfIndex(band, l)], 0.0f, 1e-4);
    psHybridFree(bank);
}

namespace {

// One mono encoder without PS, set up and released with the object, whose internal state the tests
// read after each frame.
struct Mono {
    StreamSbrState s{};
    std::vector<float> core = std::vector<float>(1024);
    Mono(int32_t rate, int32_t bits) {
        int32_t bw = 0;
        float t = 0;
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(sbrEncoderInit(bits, 1, &s, &bw, &t, rate, 1, 0, 0, 0));
    }
    ~Mono() { sbrEncoderFree(&s); }
    SbrChannel* c() { return &s; }
    void frame(const float* in) {
        // without PS the next slot is never read
        sbrEncodeFrameSce(&s, nullptr, in, in, core.data());
        // Each frame is also written, as in normal use, but the bits are dropped: the tests using
        // this helper look at the encoder's state.
        BitVector bv;
        sbrWriteFillSce(&s, &bv.sink);
    }
};

}  // namespace

TEST(StreamSbrTonality, SilenceGivesModeZeroAndTheEmptyNoiseLevel) {
    Mono m(44100, 32000);
    std::vector<float> zero(2048, 0.0f);
    for (int f = 0; f < 6; ++f) m.frame(zero.data());
    SbrChannel* c = m.c();
    EXPECT_EQ(c->transient.flag, 0);
    EXPECT_EQ(c->transient.pos, 0);
    for (int n = 0; n < c->bands.numNoise; ++n) {
        EXPECT_EQ(c->tonality.mode[n], 0);
        EXPECT_EQ(c->tonality.noiseCoded[0][n], 12);
    }
    for (int e = 0; e < c->grid.info.numEnv; ++e)
        for (int b = 0; b < c->bands.numHigh; ++b) EXPECT_EQ(c->coding.envValues[e][b], 0);
    // An exact comparison also catches a division by zero energy, since NaN compares unequal to 0.
    for (int k = 0; k < 64; ++k) EXPECT_EQ(c->tonality.quota[3][k], 0.0f);
}

TEST(StreamSbrTonality, ToneInTheHighBandIsFlaggedAndValuesStayInRange) {
    Mono m(44100, 32000);
    SbrChannel* c = m.c();
    // a strong tone in the middle of the SBR range over quiet noise
    const double f = 44100.0 / 128 * (c->bands.lsb + c->bands.usb) / 2 + 40;
    int flagged = 0;
    for (int frame = 0; frame < 20; ++frame) {
        std::vector<float> in(2048);
        // The phase runs on the absolute sample number. Restarting it in each frame would put a
        // click at the frame borders and spread the tone's energy.
        for (int i = 0; i < 2048; ++i) in[i] = static_cast<float>(20000 * std::sin(2 * M_PI * f * (2048 * frame + i) / 44100));
        const auto n = noiseFrame(1, 0.01f, 11 + frame);
        for (int i = 0; i < 2048; ++i) in[i] += 32768.0f * n[i];
        m.frame(in.data());
        flagged += c->tonality.addHarmonicFlag;
        // The tone sits in the middle of the range, so a flag in band 1 would mean it was placed
        // in the wrong band.
        EXPECT_EQ(c->tonality.flags[1], 0);
        for (int q = 0; q < c->grid.info.numNoise; ++q)
            for (int k = 0; k < c->bands.numNoise; ++k) {
                EXPECT_GE(c->tonality.noiseCoded[q][k], 0);
                EXPECT_LE(c->tonality.noiseCoded[q][k], 30);
            }
        for (int k = 0; k < 64; ++k) EXPECT_TRUE(std::isfinite(c->tonality.quota[2][k]));
    }
    EXPECT_GT(flagged, 0);
}

// A line that swells in sets off no transient. Where the patches copy nothing
// (a silent low band) it starts in any frame once it is there; over a low band
// of its own, or too faint to matter (below a step of 16-bit samples), it waits
// for a transient as before.
TEST(StreamSbrTonality, OverASilentLowBandALineStartsWithoutATransient) {
    struct Row {
        const char* what;
        float amplitude, lowBandNoise;
        bool flagged;
    };
    const Row rows[] = {{"a silent low band", 3000, 0, true},
                        {"a low band of its own", 3000, 0.01f, false},
                        {"a line below one step of 16-bit samples", 0.4f, 0, false}};
    for (const Row& r : rows) {
        Mono m(48000, 32000);
        SbrChannel* c = m.c();
        // 48000 / 128 gives QMF bands 375 Hz wide. The extra 40 Hz keeps the line off a channel
        // border: with lsb + usb = 60 it lies at 11290 Hz, just inside channel 30.
        const double f = 48000.0 / 128 * (c->bands.lsb + c->bands.usb) / 2 + 40;
        int flagged = 0, lastFlagged = 0;
        // The low band's noise starts (with its transient) before the line.
        for (int frame = 0; frame < 32; ++frame) {
            std::vector<float> in(2048);
            for (int i = 0; i < 2048; ++i) {
                // Zero through frame 7, then a straight rise over 24 frames, so frame 20 starts at
                // half amplitude and the last frame ends at full. The slow rise is what keeps the
                // transient detector quiet.
                const double n = 2048.0 * frame + i, gain = std::clamp((n - 8 * 2048.0) / (24 * 2048.0), 0.0, 1.0);
                in[i] = static_cast<float>(gain * r.amplitude * std::sin(2 * M_PI * f * n / 48000));
            }
            if (r.lowBandNoise > 0) {
                const auto noise = noiseFrame(1, r.lowBandNoise, 40 + frame);
                for (int i = 0; i < 2048; ++i) in[i] += 32768.0f * noise[i];
            }
            m.frame(in.data());
            // The first eight frames are left out of both checks, because the start of the noise
            // may legitimately trigger the detector there.
            if (frame < 8) continue;
            EXPECT_EQ(c->transient.flag, 0) << r.what << ", frame " << frame;
            flagged += c->tonality.addHarmonicFlag;
            lastFlagged = c->tonality.addHarmonicFlag;
        }
        // A line over silence need only be flagged by the last frame, as the frame where it
        // becomes strong enough is not fixed. The other rows must show no flag in any frame from 8
        // on.
        EXPECT_EQ(lastFlagged, r.flagged ? 1 : 0) << r.what;
        if (!r.flagged) {
            EXPECT_EQ(flagged, 0) << r.what;
        }
    }
}

// A line that swells in over a silent low band right on the edge of two
// bands fills a channel of each; one sinusoid stands for it, not two.
TEST(StreamSbrTonality, ALineOnABandEdgeStartsOneSinusoid) {
    Mono m(48000, 32000);
    SbrChannel* c = m.c();
    // Band borders are QMF channel numbers, so edge * 375 Hz falls exactly between channels edge -
    // 1 and edge, which belong to neighbouring bands.
    const int edge = c->bands.high[c->bands.numHigh / 2];
    const double f = 48000.0 / 128 * edge;
    for (int frame = 0; frame < 24; ++frame) {
        std::vector<float> in(2048);
        for (int i = 0; i < 2048; ++i) {
            const double n = 2048.0 * frame + i, gain = std::min(1.0, n / (16 * 2048.0));
            in[i] = static_cast<float>(gain * 3000 * std::sin(2 * M_PI * f * n / 48000));
        }
        m.frame(in.data());
        EXPECT_EQ(c->transient.flag, 0) << "frame " << frame;
        int flagged = 0;
        // Counts the bands one by one, since addHarmonicFlag only tells whether the frame has a
        // sinusoid and would hide a second one.
        for (int b = 0; b < c->bands.numHigh; ++b) flagged += c->tonality.flags[b];
        EXPECT_LE(flagged, 1) << "frame " << frame;
        if (frame == 23) {
            EXPECT_EQ(flagged, 1);
        }
    }
}

TEST(StreamSbrAnalysis, LevelStepIsATransient) {
    Mono m(44100, 32000);
    bool found = false;
    for (int frame = 0; frame < 8; ++frame) {
        auto n = noiseFrame(1, 0.3f, 20 + frame);
        // The level rises a hundredfold, 40 dB, at sample 1000 of frame 5. The frames after it
        // leave room for the detector to report the step late.
        for (int i = 0; i < 2048; ++i) n[i] *= (frame < 5 || (frame == 5 && i < 1000)) ? 300.0f : 30000.0f;
        m.frame(n.data());
        if (m.c()->transient.flag) {
            found = true;
            const int cls = m.c()->grid.grid.frameClass;
            EXPECT_TRUE(cls == FIXVAR || cls == VARVAR) << cls;
        }
    }
    // Without this the class check above would pass unnoticed if no transient were ever found.
    EXPECT_TRUE(found);
}

TEST(StreamSbrAnalysis, SplitThresholdUsesTheFrameDuration) {
    Mono m(44100, 32000);
    // About 0.0364 s, which makes the expected threshold about 0.0565.
    const double a = 2048.0 / 44100 - 0.01;
    EXPECT_NEAR(m.c()->transient.splitThreshold, 0.000075 / (a * a), 1e-6);
}

namespace {

// A stereo encoder pair with a decoder beside it, so that what the writer produces can be parsed
// back and compared.
struct Pair {
    StreamSbrState l{}, r{};
    aacdlib_sbr_decoder* dec = aacdlib_sbr_create(1024, 1, 44100, 0);
    explicit Pair(int32_t bitRate = 32000) {
        int32_t bw = 0;
        float t = 0;
        EXPECT_TRUE(sbrEncoderInit(bitRate, 2, &l, &bw, &t, 44100, 1, 0, 0, 0));
        EXPECT_TRUE(sbrEncoderInit(bitRate, 2, &r, &bw, &t, 44100, 1, 0, 0, 0));
        // coupling whatever the channels' difference
        l.couplingThreshold = 1e30f;
    }
    ~Pair() {
        sbrEncoderFree(&l);
        sbrEncoderFree(&r);
        aacdlib_sbr_destroy(dec);
    }
    void frame(const float* a, const float* b) {
        std::vector<float> o0(1024), o1(1024);
        sbrEncodeFrameCpe(&l, &r, a, b, o0.data(), o1.data());
    }
    BitVector write() {
        BitVector bv;
        sbrWriteFillCpe(&l, &r, &bv.sink);
        return bv;
    }
    void parse(const BitVector& bv) {
        const FillElement f = splitFill(bv);
        // A count below 15 is the byte count itself; otherwise the escape adds to 14, so count 15
        // with escape 1 means 15 bytes.
        const uint32_t bytes = f.count < 15 ? f.count : 14 + f.esc;
        aacdlib_bitreader rd;
        aacdlib_bits_init(&rd, f.payload.data(), bytes);
        EXPECT_EQ(aacdlib_sbr_parse_extension(&rd, dec, bytes), 0);
        aacdlib_bits_free(&rd);
    }
};

}  // namespace

TEST(StreamSbrAnalysis, CoupledBalanceValues) {
    struct Case { float gainL; int fine, coarse; };
    // The balance is centred on 12 in fine steps and 6 in coarse ones. Doubling the left amplitude
    // multiplies its energy by four, which is two fine steps or one coarse step up; halving it
    // goes as far down.
    const Case cases[] = {{1.0f, 12, 6}, {2.0f, 14, 7}, {0.5f, 10, 5}};
    for (const Case& c : cases) {
        Pair p;
        for (int frame = 0; frame < 4; ++frame) {
            const auto n = noiseFrame(1, 0.3f, 40 + frame);
            std::vector<float> a(2048), b(2048);
            for (int i = 0; i < 2048; ++i) {
                b[i] = 30000.0f * n[i];
                a[i] = c.gainL * b[i];
            }
            p.frame(a.data(), b.data());
            p.write();
        }
        const SbrChannel* r = &p.r;
        // The right channel's values are a balance only while coupling is on, so the rest would be
        // meaningless without it.
        ASSERT_EQ(p.l.coupling, 1);
        for (int e = 0; e < r->grid.info.numEnv; ++e) {
            // Each envelope has its own frequency resolution, which decides how many bands it
            // fills.
            const int n = r->grid.info.freqRes[e] ? r->bands.numHigh : r->bands.numLow;
            for (int b = 0; b < n; ++b) {
                EXPECT_EQ(r->coding.env15[e][b], c.fine) << c.gainL << " band " << b;
                EXPECT_EQ(r->coding.env30[e][b], c.coarse) << c.gainL << " band " << b;
            }
        }
    }
}

// Noise balance values with odd differences come back exactly (on the
// halved scale a decoder reads).
TEST(StreamSbrWriter, NoiseBalanceDeltasOfOddDifferences) {
    Pair p;
    const auto n = noiseFrame(2, 0.3f, 50);
    std::vector<float> a(2048), b(2048);
    // Both channels take the left half of the interleaved noise, so they are identical before the
    // values are replaced.
    for (int i = 0; i < 2048; ++i) a[i] = b[i] = 30000.0f * n[2 * i];
    p.frame(a.data(), b.data());
    SbrChannel* l = &p.l;
    SbrChannel* r = &p.r;
    ASSERT_EQ(l->coupling, 1);
    // Neighbouring values differ by 3, 5, -11 and 19, all odd, in both directions.
    const int values[5] = {5, 8, 13, 2, 21};
    for (int q = 0; q < r->grid.info.numNoise; ++q)
        for (int k = 0; k < r->bands.numNoise; ++k) r->tonality.noiseCoded[q][k] = values[k % 5];
    // The replaced values change the code lengths, so the element must be sized again before it is
    // written.
    sbrSizeElement(l, r);
    const BitVector bv = p.write();
    EXPECT_EQ(bv.bits, l->totalBits);
    p.parse(bv);
    // The integer division drops the lowest bit: 5 comes back as 4, 13 as 12 and 21 as 20, while 8
    // and 2 survive. The decoder indexes its table by band first, then by noise envelope.
    for (int q = 0; q < r->grid.info.numNoise; ++q)
        for (int k = 0; k < r->bands.numNoise; ++k) EXPECT_EQ(p.dec->Q[1][k][q], 2 * (values[k % 5] / 2)) << k;
}

TEST(StreamSbrWriter, HeaderBits) {
    Mono m(44100, 32000);
    SbrChannel* c = m.c();
    c->ampRes = 1;
    c->startFreq = 5;
    c->stopFreq = 9;
    c->freqScale = 2;
    c->alterScale = 1;
    EXPECT_EQ(sbrHeaderBitCount(c), 16);
    BitVector a;
    sbrWriteHeader(&a.sink, c);
    EXPECT_EQ(a.bits, 16);
    // From the top bit: 1 for ampRes, 0101 for start 5, 1001 for stop 9, then seven zero bits that
    // include both extra flags. Scale 2 and alter 1 are the defaults and cost nothing.
    EXPECT_EQ(a.bytes, (std::vector<uint8_t>{0xAC, 0x80}));
    // A scale other than the default switches on the first extra group, which adds 2 + 1 + 2 bits.
    c->freqScale = 1;
    EXPECT_EQ(sbrHeaderBitCount(c), 21);
    BitVector b;
    sbrWriteHeader(&b.sink, c);
    // ... 0 extra_2 = 0, extra_1 = 1: then freq_scale 01, alter 1, noise bands 10
    EXPECT_EQ(b.bits, 21);
    EXPECT_EQ(b.get(0, 21), (0xAC82u << 5) | 0x0Eu);
}

TEST(StreamSbrWriter, FillElementCountAndEscape) {
    Mono m(44100, 32000);
    SbrChannel* c = m.c();
    c->headerThisFrame = 0;
    struct Case { int payloadBits, count, esc, total; };
    // b = payload + 5 bits of extension type and header flag
    const Case cases[] = {{107, 14, 0, 7 + 112}, {108, 15, 1, 15 + 120}, {115, 15, 1, 15 + 120},
                          {116, 15, 2, 15 + 128}, {1, 1, 0, 7 + 8}, {2147, 15, 255, 15 + 2152}};
    for (const Case& k : cases) {
        // 107 + 5 bits fill 14 bytes exactly and need no escape. One bit more makes 15 bytes, so
        // the 7 bits of id and count grow by an 8-bit escape of 1.
        sbrSizeFill(c, k.payloadBits);
        EXPECT_EQ(c->countNibble, k.count) << k.payloadBits;
        EXPECT_EQ(c->escCount, k.esc) << k.payloadBits;
        EXPECT_EQ(c->totalBits, k.total) << k.payloadBits;
    }
    sbrSizeFill(c, 2147);
    EXPECT_TRUE(sbrFillFits(c));
    // 2153 bits need 270 bytes, an escape of 256, which no longer fits in 8 bits.
    sbrSizeFill(c, 2148);
    EXPECT_FALSE(sbrFillFits(c));
}

// Envelopes whose full coding passes the escape count's 269 bytes are
// reduced, and the element still parses back.
TEST(StreamSbrWriter, OversizedPayloadIsReducedToFit) {
    Pair p(96000);
    const auto n = noiseFrame(2, 0.3f, 60);
    std::vector<float> a(2048), b(2048);
    for (int i = 0; i < 2048; ++i) a[i] = 30000.0f * n[2 * i], b[i] = 30000.0f * n[2 * i + 1];
    p.frame(a.data(), b.data());
    SbrChannel* l = &p.l;
    SbrChannel* r = &p.r;
    // Both channels must then carry their own full envelopes, which makes the payload as large as
    // possible.
    l->coupling = r->coupling = 0;
    for (SbrChannel* c : {l, r}) {
        // five envelopes of high resolution: 0, 2, 4, 12, 14, 16
        SbrGrid& g = c->grid.grid;
        g = SbrGrid{};
        g.frameClass = VARVAR;
        g.aR = 16;
        g.nL = g.nR = 2;
        // Two steps of 2 inwards from each end give the borders 2 and 4 on the left, 14 and 12 on
        // the right.
        g.relL[0] = g.relL[1] = g.relR[0] = g.relR[1] = 2;
        for (int e = 0; e < 5; ++e) g.freqRes[e] = 1;
        g.numRes = 5;
        // Sizing and writing use the derived frame info, so it has to follow the changed grid.
        gridToFrameInfo(g, &c->grid.info);
        c->ampRes = 0;
        c->coding.prevAmpRes = 0;
        // Values jump between 0 and 59 from band to band and from envelope to envelope, so coding
        // differences in either direction stays expensive.
        for (int e = 0; e < 5; ++e)
            for (int k = 0; k < 64; ++k) c->coding.envValues[e][k] = (k + e) % 2 ? 59 : 0;
    }
    // Sizes the unreduced coding first, to prove that the case really is too large before the
    // reduction is tested.
    sbrSizeFill(l, sbrCpeBitCount(l, r));
    ASSERT_FALSE(sbrFillFits(l));
    sbrSizeElement(l, r);
    EXPECT_TRUE(sbrFillFits(l));
    const BitVector bv = p.write();
    EXPECT_EQ(bv.bits, l->totalBits);
    p.parse(bv);
}

// The core signal carries the low band only with PS (bands lsb and up are
// cleared before the synthesis), the whole half-rate band without.
TEST(StreamSbrAnalysis, CoreInputAboveTheCrossoverOnlyWithoutPs) {
    for (int ps : {0, 1}) {
        StreamSbrState slots[2]{};
        int32_t bw = 0;
        float t = 0;
        for (auto& s : slots) ASSERT_TRUE(sbrEncoderInit(32000, 1, &s, &bw, &t, 44100, 1, ps, 0, 0));
        std::vector<float> core(1024), all;
        for (int f = 0; f < 6; ++f) {
            const auto l = noiseFrame(1, 0.3f, 70 + f), r = noiseFrame(1, 0.3f, 80 + f);
            std::vector<float> a(2048), b(2048);
            for (int i = 0; i < 2048; ++i) a[i] = 30000.0f * l[i], b[i] = 30000.0f * r[i];
            sbrEncodeFrameSce(&slots[0], &slots[1], a.data(), b.data(), core.data());
            BitVector bv;
            sbrWriteFillSce(&slots[0], &bv.sink);
            // The first two frames are skipped to let the filter banks' delay pass.
            if (f >= 2) all.insert(all.end(), core.begin(), core.end());
        }
        // energy above and below the crossover in the core's 22050 Hz signal (DFT by bins)
        const double crossover = bw, rate = 22050;
        double below = 0, above = 0;
        const int n = 1024;
        // Every third bin is enough for a comparison of energies. The transform covers the first
        // 1024 kept samples, the core of frame 2, with bins about 21.5 Hz apart.
        for (int k = 1; k < n / 2; k += 3) {
            double re = 0, im = 0;
            for (int i = 0; i < n; ++i) {
                re += all[i] * std::cos(2 * M_PI * k * i / n);
                im -= all[i] * std::sin(2 * M_PI * k * i / n);
            }
            const double f = k * rate / n;
            // A margin of 500 Hz on each side keeps the filters' transition out of both sums.
            if (f < crossover - 500) below += re * re + im * im;
            if (f > crossover + 500) above += re * re + im * im;
        }
        if (ps) {
            EXPECT_LT(above, 1e-2 * below);  // the prototype's stop band
        } else {
            EXPECT_GT(above, 0.05 * below);
        }
        for (auto& s : slots) sbrEncoderFree(&s);
    }
}
