// The fill elements the SBR tools write, parsed back by the library's own
// SBR decoder: grid, inverse-filtering modes, sinusoid flags, envelope and
// noise values (frequency and time deltas), PS indices; sizes as announced;
// header repetition and reset; two encoders in one process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bitreader.h"
#include "ps/ps_decoder.h"
#include "sbr/sbr_decoder.h"
#include "sbr/sbr_internal.h"
#include "sbr_internal.h"
#include "sbr_test_util.h"
#include "test_support/signals.h"

namespace {

// One encoder setup and the material to feed it. signal picks the generator in makeSignal, where
// an unknown name falls back to the music.
struct Config {
    int channels;    // input channels
    int32_t rate;    // input (SBR) rate
    int32_t bitRate;
    int ps;
    const char* signal;
};

// Returns exactly frames * 2048 samples per channel, interleaved and at 16-bit scale.
std::vector<float> makeSignal(const Config& c, int frames) {
    const double seconds = 2048.0 * frames / c.rate;
    std::vector<float> s;
    const std::string kind = c.signal;
    if (kind == "clicks") s = test_support::clicks(static_cast<unsigned>(c.rate), c.channels, seconds, 0.07);
    else if (kind == "noise") s = test_support::noise(static_cast<unsigned>(c.rate), c.channels, seconds);
    else if (kind == "silence") s = test_support::silence(static_cast<unsigned>(c.rate), c.channels, seconds);
    else s = test_support::music_like(static_cast<unsigned>(c.rate), c.channels, seconds);
    if (c.channels == 2 && c.ps) {
        // a wide image: left louder, right partly independent
        const auto other = test_support::noise(static_cast<unsigned>(c.rate), 1, seconds, 0.2, 9);
        for (size_t i = 0; i + 1 < s.size(); i += 2) {
            s[i] = 0.9f * s[i];
            // Uses the left sample already scaled above, so the right holds 0.27 of the original
            // plus noise of its own. The noise is mono, hence the halved index.
            s[i + 1] = 0.3f * s[i] + other[i / 2];
        }
    }
    for (float& v : s) v *= 32768.0f;
    // The duration in seconds may not round to whole frames; padding or cutting here keeps the
    // callers' frame offsets inside the buffer.
    s.resize(static_cast<size_t>(frames) * 2048 * c.channels, 0.0f);
    return s;
}

// One encoder element and its decoder.
struct Element {
    // An Element owns its encoder slots and its decoder and releases them in the destructor, so it
    // must not be copied.
    Config cfg;
    StreamSbrState slots[2]{};
    aacdlib_sbr_decoder* dec = nullptr;
    int coded;  // SBR channels of the element
    explicit Element(const Config& c) : cfg(c), coded(c.ps ? 1 : c.channels) {
        const int streamChannels = c.ps ? 1 : c.channels;
        for (int s = 0; s < c.channels; ++s) {
            int32_t bw = 0;
            float tuning = 0;
            EXPECT_TRUE(sbrEncoderInit(c.bitRate, streamChannels, &slots[s], &bw, &tuning, c.rate, 1, c.ps, 0, 0));
            // The core bandwidth is the lower edge of the SBR range, cut to whole Hz: at 44100 Hz
            // an lsb of 20 gives 6890.
            EXPECT_EQ(bw, static_cast<int32_t>(c.rate * 0.5 * slots[s].bands.lsb / 64));
        }
        dec = aacdlib_sbr_create(1024, coded == 2 ? 1 : 0, static_cast<uint32_t>(c.rate), 0);
    }
    ~Element() {
        for (auto& s : slots) sbrEncoderFree(&s);
        aacdlib_sbr_destroy(dec);
    }
    // Encodes one frame; returns the fill element.
    BitVector frame(const float* interleaved, int32_t* sized) {
        // Encodes, then writes, and checks that the writer produced the number of bits the encode
        // step announced in sized. The slots carry state from frame to frame, so frames must be
        // passed in order.
        std::vector<float> l(2048), r(2048), out0(1024), out1(1024);
        for (int i = 0; i < 2048; ++i) {
            l[i] = interleaved[i * cfg.channels];
            r[i] = interleaved[i * cfg.channels + cfg.channels - 1];
        }
        BitVector bv;
        if (coded == 2) {
            *sized = sbrEncodeFrameCpe(&slots[0], &slots[1], l.data(), r.data(), out0.data(), out1.data());
            EXPECT_EQ(sbrWriteFillCpe(&slots[0], &slots[1], &bv.sink), *sized);
        } else {
            *sized = sbrEncodeFrameSce(&slots[0], &slots[1], l.data(), r.data(), out0.data());
            EXPECT_EQ(sbrWriteFillSce(&slots[0], &bv.sink), *sized);
        }
        return bv;
    }
};

// What a decoder's frame step keeps for the next frame's time deltas.
void keepForNextFrame(aacdlib_sbr_decoder* d, int channels) {
    // Parsing adds time deltas to these previous values, so this must run after every parsed
    // frame, once its values have been compared. The last envelope and the last noise floor are
    // kept; a frame without a noise floor falls back to index 0.
    for (int ch = 0; ch < channels; ++ch) {
        const int l = d->L_E[ch];
        const int lq = d->L_Q[ch] ? d->L_Q[ch] - 1 : 0;
        d->freq_res_prev[ch] = d->freq_res[ch][l - 1];
        for (int b = 0; b < 49; ++b) {
            d->E_prev[ch][b] = d->E[ch][b][l - 1];
            d->Q_prev[ch][b] = d->Q[ch][b][lq];
        }
    }
}

// Tallies that let the tests prove that the material really reached the coding tools. timeDeltas
// counts envelopes, harmonics counts channels with the flag set, and the others count frames.
struct Counts {
    int frames = 0, headers = 0, timeDeltas = 0, coupled = 0, harmonics = 0, psEnvelopes = 0;
    std::vector<int> headerFrames;
};

// The decoder reads the frames from joinAt on only, as one that tunes in late
// (it then knows nothing of the parametric-stereo indices before).
Counts runAndCheck(const Config& c, int frames, int resetAt = -1, int joinAt = 0) {
    Counts n;
    Element el(c);
    const auto sig = makeSignal(c, frames);
    // Absolute PS indices rebuilt from the parsed deltas. They live outside the loop because a
    // time delta may refer to the frame before.
    int32_t psIid[34] = {}, psIcc[34] = {};
    for (int f = 0; f < frames; ++f) {
        SCOPED_TRACE(::testing::Message() << c.channels << " ch " << c.rate << " " << c.bitRate << " ps " << c.ps
                                          << " " << c.signal << " frame " << f);
        // The reset comes before the frame is encoded, so its header belongs to this very frame.
        if (f == resetAt)
            for (auto& s : el.slots) sbrResetHeaders(&s);
        int32_t sized = 0;
        const BitVector bv = el.frame(sig.data() + static_cast<size_t>(f) * 2048 * c.channels, &sized);
        // The encoder has already coded the frame, so its history matches that of a full run; only
        // the decoder misses it.
        if (f < joinAt) continue;
        EXPECT_EQ(bv.bits, sized);
        const FillElement fill = splitFill(bv);
        // 6 is the AAC element id of a fill element.
        EXPECT_EQ(fill.id, 6u);
        // A count of 15 is an escape, and the length is then 15 + esc - 1: an esc of 30 means 44
        // bytes.
        const uint32_t bytes = fill.count < 15 ? fill.count : 14 + fill.esc;
        EXPECT_LE(bytes, static_cast<uint32_t>(sbrMaxFillPayloadBytes));
        EXPECT_EQ(fill.payload.size(), bytes);
        aacdlib_bitreader r;
        aacdlib_bits_init(&r, fill.payload.data(), bytes);
        EXPECT_EQ(aacdlib_sbr_parse_extension(&r, el.dec, bytes), 0);
        // The parser has to use up the whole payload, padding included.
        EXPECT_EQ(aacdlib_bits_processed(&r), 8 * bytes);
        aacdlib_bits_free(&r);
        const SbrChannel* left = &el.slots[0];
        if (el.dec->header_flag) {
            ++n.headers;
            n.headerFrames.push_back(f);
        }
        EXPECT_EQ(el.dec->header_flag, left->headerThisFrame);
        // The left slot holds the coupling decision, and it only counts for a pair.
        const bool coupled = el.coded == 2 && left->coupling;
        EXPECT_EQ(el.dec->coupling, coupled ? 1 : 0);
        n.coupled += coupled;
        for (int ch = 0; ch < el.coded; ++ch) {
            const SbrChannel* e = &el.slots[ch];
            // A coupled pair shares one grid, that of the left channel.
            const SbrFrameInfo& fi = (coupled ? left : e)->grid.info;
            EXPECT_EQ(el.dec->L_E[ch], fi.numEnv);
            // The loops below index by these counts, so a mismatch ends the run. The frame tally
            // then falls short and the caller notices too.
            if (el.dec->L_E[ch] != fi.numEnv) return n;
            // The decoder counts in units half as long as the encoder's, so a border of 16 is
            // compared with 32. There is one border more than envelopes.
            for (int i = 0; i <= fi.numEnv; ++i) EXPECT_EQ(el.dec->t_E[ch][i], 2 * fi.borders[i]) << i;
            EXPECT_EQ(el.dec->L_Q[ch], fi.numNoise);
            for (int i = 0; i <= fi.numNoise; ++i) EXPECT_EQ(el.dec->t_Q[ch][i], 2 * fi.noiseBorders[i]) << i;
            // Coupled channels also share the inverse-filtering modes, whereas the sinusoid flags
            // stay separate for each channel.
            const SbrChannel* invfOwner = coupled ? left : e;
            for (int b = 0; b < e->bands.numNoise; ++b) EXPECT_EQ(el.dec->invf_mode[ch][b], invfOwner->tonality.mode[b]);
            EXPECT_EQ(el.dec->add_harmonic_flag[ch], e->tonality.addHarmonicFlag);
            n.harmonics += e->tonality.addHarmonicFlag;
            if (e->tonality.addHarmonicFlag) {
                for (int b = 0; b < e->bands.numHigh; ++b) EXPECT_EQ(el.dec->add_harmonic[ch][b], e->tonality.flags[b]);
            }
            // The right channel of a coupled pair carries balance values in steps twice as large:
            // a coded 7 reads back as 14.
            const int scale = coupled && ch == 1 ? 2 : 1;
            for (int env = 0; env < fi.numEnv; ++env) {
                n.timeDeltas += e->coding.envDt[env];
                // Each envelope chooses its own frequency resolution, and with it the number of
                // bands to compare.
                const int nb = fi.freqRes[env] ? e->bands.numHigh : e->bands.numLow;
                for (int k = 0; k < nb; ++k)
                    EXPECT_EQ(el.dec->E[ch][k][env], scale * e->coding.envValues[env][k]) << "env " << env << " band " << k;
            }
            for (int q = 0; q < fi.numNoise; ++q)
                for (int k = 0; k < e->bands.numNoise; ++k) {
                    const int coded = e->tonality.noiseCoded[q][k];
                    // For a coupled right channel the noise value survives only in even steps: a
                    // coded 13 reads back as 12.
                    EXPECT_EQ(el.dec->Q[ch][k][q], coupled && ch == 1 ? 2 * (coded / 2) : coded) << "noise " << q << " band " << k;
                }
        }
        // PS indices accumulate from the first frame, so a decoder that joined late has nothing to
        // compare.
        if (c.ps && joinAt == 0) {
            const aacdlib_ps_decoder* ps = el.dec->ps;
            EXPECT_NE(ps, nullptr);
            // A frame without PS envelopes leaves the running indices as they are.
            if (ps && ps->num_env > 0) {
                ++n.psEnvelopes;
                const StreamPsState* enc = &left->ps;
                const int nIid = ps->nr_iid_par, nIcc = ps->nr_icc_par;
                for (int env = 0; env < ps->num_env; ++env) {
                    for (int b = 0; b < nIid; ++b) {
                        // A time delta adds to the same band of the envelope before, a frequency
                        // delta to the band below, just updated: deltas 3, -1, 0 give 3, 2, 2.
                        psIid[b] = ps->iid_dt[env] ? psIid[b] + ps->iid_index[env][b]
                                                   : (b ? psIid[b - 1] : 0) + ps->iid_index[env][b];
                        EXPECT_EQ(psIid[b], enc->iidIndex[env][b]) << "iid band " << b;
                    }
                    for (int b = 0; b < nIcc; ++b) {
                        psIcc[b] = ps->icc_dt[env] ? psIcc[b] + ps->icc_index[env][b]
                                                   : (b ? psIcc[b - 1] : 0) + ps->icc_index[env][b];
                        EXPECT_EQ(psIcc[b], enc->iccIndex[env][b]) << "icc band " << b;
                    }
                }
            }
        }
        // Has to come after the checks and before the next parse.
        keepForNextFrame(el.dec, el.coded);
        ++n.frames;
    }
    return n;
}

}  // namespace

TEST(StreamSbrPayload, EveryFrameParsesBackToTheCodedValues) {
    const Config cases[] = {
        {1, 44100, 32000, 0, "music"}, {1, 44100, 48000, 0, "clicks"}, {1, 48000, 24000, 0, "noise"},
        {1, 16000, 12000, 0, "music"}, {1, 22050, 16000, 0, "clicks"}, {1, 32000, 16000, 0, "music"},
        {1, 88200, 64000, 0, "music"}, {2, 22050, 6000, 0, "music"},   {2, 24000, 20000, 0, "clicks"},
        {2, 44100, 40000, 0, "music"}, {2, 48000, 64000, 0, "clicks"}, {2, 32000, 32000, 0, "noise"},
        {2, 88200, 96000, 0, "music"}, {1, 44100, 32000, 0, "silence"}};
    int coupled = 0, harmonics = 0;
    for (const Config& c : cases) {
        const Counts n = runAndCheck(c, 60);
        coupled += n.coupled;
        harmonics += n.harmonics;
        EXPECT_EQ(n.frames, 60);
        // With a header every 20 frames, 60 frames hold at least those at 0, 20 and 40.
        EXPECT_GE(n.headers, 3);
        EXPECT_GT(n.timeDeltas, 0) << c.channels << " " << c.rate << " " << c.signal;
    }
    // The material exercises coupled pairs and sinusoid flags too.
    EXPECT_GT(coupled, 10);
    // These sums run over all cases, since not every signal triggers both tools.
    EXPECT_GT(harmonics, 10);
}

TEST(StreamSbrPayload, ParametricStereoParsesBackToTheWrittenIndices) {
    const Config cases[] = {{2, 44100, 32000, 1, "music"}, {2, 48000, 28000, 1, "clicks"},
                            {2, 88200, 56000, 1, "music"}, {2, 16000, 20000, 1, "music"},
                            {2, 22050, 20000, 1, "noise"}, {2, 32000, 16000, 1, "music"}};
    for (const Config& c : cases) {
        const Counts n = runAndCheck(c, 70);
        // Leaves room for a few of the 70 frames to carry no PS envelope.
        EXPECT_GT(n.psEnvelopes, 60) << c.rate;
    }
}

TEST(StreamSbrPayload, HeaderEveryTwentyFramesAndAfterReset) {
    // Steady noise keeps the amplitude resolution unchanged, so only the period forces headers.
    const Config c{1, 44100, 48000, 0, "noise"};
    const Counts n = runAndCheck(c, 65, 47);
    ASSERT_GE(n.headerFrames.size(), 4u);
    EXPECT_EQ(n.headerFrames[0], 0);
    // Only the presence of these frames is checked, so further headers do no harm. Frame 47 is the
    // one forced by the reset.
    for (int expected : {20, 40, 47}) {
        EXPECT_NE(std::find(n.headerFrames.begin(), n.headerFrames.end(), expected), n.headerFrames.end()) << expected;
    }
}

// A decoder that joins at a repeated header reads the same envelopes and
// noise floors as one that has followed from the start: a frame with a
// header refers to nothing before it. Steady noise favours time deltas most.
TEST(StreamSbrPayload, DecoderJoiningAtAHeaderReadsTheCodedValues) {
    const Config cases[] = {{2, 32000, 32000, 0, "noise"}, {1, 48000, 32000, 0, "noise"}, {2, 48000, 64000, 0, "noise"},
                            {1, 44100, 48000, 0, "music"}, {2, 44100, 40000, 0, "music"}, {2, 48000, 28000, 1, "noise"}};
    for (const Config& c : cases) {
        // A first full run finds where the headers fall; each join below encodes the same signal
        // again and starts the decoder at one of them.
        const Counts all = runAndCheck(c, 70);
        int joined = 0;
        for (int h : all.headerFrames) {
            // Early headers are passed over so that the encoder has a history to refer to. Two
            // joins per setup are enough.
            if (h < 15 || joined == 2) continue;
            const Counts late = runAndCheck(c, 70, -1, h);
            // Falls short if the run ended early on a grid mismatch.
            EXPECT_EQ(late.frames, 70 - h) << c.channels << " ch " << c.rate << " joined at " << h;
            ++joined;
        }
        EXPECT_EQ(joined, 2) << c.channels << " ch " << c.rate;
    }
}

TEST(StreamSbrPayload, ResetBeforeTheFirstFrameChangesNothing) {
    const Config c{2, 44100, 32000, 1, "music"};
    Element a(c), b(c);
    // The first frame carries a header anyway, so asking for one must not alter a single byte.
    for (auto& s : b.slots) sbrResetHeaders(&s);
    const auto sig = makeSignal(c, 5);
    for (int f = 0; f < 5; ++f) {
        int32_t sa = 0, sb = 0;
        const BitVector x = a.frame(sig.data() + static_cast<size_t>(f) * 4096, &sa);
        const BitVector y = b.frame(sig.data() + static_cast<size_t>(f) * 4096, &sb);
        EXPECT_EQ(x.bytes, y.bytes);
    }
}

// Handles share no state: interleaving two encoders gives each one's bytes.
TEST(StreamSbrPayload, TwoEncodersInOneProcessAreIndependent) {
    const Config c1{2, 48000, 64000, 0, "music"}, c2{1, 22050, 12000, 0, "clicks"};
    // Reference bytes from each encoder running by itself. The scopes below destroy each one
    // before the next begins.
    std::vector<std::vector<uint8_t>> alone1, alone2;
    {
        Element a(c1);
        const auto s = makeSignal(c1, 25);
        for (int f = 0; f < 25; ++f) {
            int32_t n = 0;
            // 4096 is one stereo frame of 2048 samples per channel; the mono encoder below
            // advances by 2048.
            alone1.push_back(a.frame(s.data() + static_cast<size_t>(f) * 4096, &n).bytes);
        }
    }
    {
        Element b(c2);
        const auto s = makeSignal(c2, 25);
        for (int f = 0; f < 25; ++f) {
            int32_t n = 0;
            alone2.push_back(b.frame(s.data() + static_cast<size_t>(f) * 2048, &n).bytes);
        }
    }
    Element a(c1), b(c2);
    const auto s1 = makeSignal(c1, 25), s2 = makeSignal(c2, 25);
    // The setups differ in channels, rate and signal, so any state shared between them would show
    // as differing bytes.
    for (int f = 0; f < 25; ++f) {
        int32_t n = 0;
        EXPECT_EQ(a.frame(s1.data() + static_cast<size_t>(f) * 4096, &n).bytes, alone1[f]);
        EXPECT_EQ(b.frame(s2.data() + static_cast<size_t>(f) * 2048, &n).bytes, alone2[f]);
    }
}
