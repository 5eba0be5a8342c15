// Parametric stereo: parameter decoding, syntax and mixing identities.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

#include <aac_tables/aac_tables.h>

#include "bitreader.h"
#include "he_stream.h"
#include "ps/ps_decoder.h"
#include "ps/ps_tables.h"

namespace {

// Lets the smart pointer below release the decoder through the library's own destroy call, also
// when an ASSERT leaves a test early.
struct ps_deleter {
    void operator()(aacdlib_ps_decoder* p) const { aacdlib_ps_destroy(p); }
};
using ps_ptr = std::unique_ptr<aacdlib_ps_decoder, ps_deleter>;

// Parameter count by IID or ICC mode. Modes 3 to 5 repeat the counts of 0 to 2, so mode % 3 gives
// the band layout, and modes 6 and 7 carry no values.
const uint8_t nr_par[8] = {10, 20, 34, 10, 20, 34, 0, 0};

// Fills the decoder's fields as if a header and one envelope had just been parsed, so the mixing
// tests need no bitstream. It writes envelope 0 only and leaves the IPD/OPD fields alone; a test
// that needs more sets those after this call.
void set_frame(aacdlib_ps_decoder* ps, int iid_mode, int icc_mode, int iid, int icc) {
    ps->header_read = 1;
    ps->enable_iid = 1;
    ps->iid_mode = uint8_t(iid_mode);
    ps->nr_iid_par = nr_par[iid_mode];
    ps->enable_icc = 1;
    ps->icc_mode = uint8_t(icc_mode);
    ps->nr_icc_par = nr_par[icc_mode];
    // Mode 2 or 5 on either parameter selects the 34-band layout for both, so IID mode 1 with ICC
    // mode 2 also runs with 34 bands.
    ps->use34 = iid_mode % 3 == 2 || icc_mode % 3 == 2;
    ps->frame_class = 0;
    ps->num_env = 1;
    // The indices are deltas along frequency here. With every later delta zero, the single first
    // index becomes the value of all bands: an iid of 3 decodes to 3 everywhere.
    ps->iid_dt[0] = ps->icc_dt[0] = 0;
    for (auto& v : ps->iid_index[0]) v = 0;
    for (auto& v : ps->icc_index[0]) v = 0;
    ps->iid_index[0][0] = int8_t(iid);
    ps->icc_index[0][0] = int8_t(icc);
    ps->data_available = 1;
}

// A continuous QMF-domain mono signal cut into frames with the six slots of
// look-ahead that the SBR object supplies.
struct qmf_signal {
    std::vector<std::array<aacdlib_sbr_complex, 64>> slots;
    // The six extra slots are the look-ahead of the last frame. With 3 frames there are 102 slots
    // and the last frame reads 64 to 101.
    explicit qmf_signal(int frames, unsigned seed) : slots(size_t(frames) * 32 + 6) {
        std::mt19937 g(seed);
        std::normal_distribution<float> d(0, 100);
        for (auto& s : slots)
            for (auto& v : s) v = {d(g), d(g)};
    }
    void frame(int f, aacdlib_sbr_complex (*left)[64]) const {
        // Slots 32 to 37 are filled for the five lowest bands only, the most that the hybrid
        // filters split (34-band layout). They repeat the first six slots of the next frame, so
        // the signal stays continuous across frames.
        for (int l = 0; l < 38; ++l)
            for (int k = 0; k < 64; ++k) left[l][k] = l < 32 || k < 5 ? slots[size_t(f) * 32 + l][k] : aacdlib_sbr_complex{0, 0};
    }
};

// Buffers for one frame: 32 slots plus six of look-ahead. The decoder works in place, so left
// holds the mono on entry and the left channel on return.
struct stereo_frame {
    aacdlib_sbr_complex left[38][64], right[38][64];
};

// Runs frames 0..frames-1 and hands each frame's output to check (from frame 1 on).
template <class F>
void run(aacdlib_ps_decoder* ps, const qmf_signal& sig, int frames, int iid_mode, int icc_mode, int iid, int icc,
         F check) {
    auto out = std::make_unique<stereo_frame>();
    for (int f = 0; f < frames; ++f) {
        // The parameters are set again for each frame, so from the second frame on the previous
        // and the current values are equal and interpolation between them has no effect.
        set_frame(ps, iid_mode, icc_mode, iid, icc);
        sig.frame(f, out->left);
        // Clears what the previous frame left here, so a right channel that was not written cannot
        // pass for a decoded one.
        for (auto& row : out->right)
            for (auto& v : row) v = {0, 0};
        aacdlib_ps_decode(ps, out->left, out->right, 32);
        // Frame 0 is decoded but not checked, because the filters have no earlier slots to draw on
        // yet.
        if (f > 0) check(f, *out);
    }
}

}  // namespace

TEST(PsMixing, NeutralParametersGiveMonoOnBothChannels) {
    // One pass for each band layout: mode 1 uses 20 bands, mode 2 uses 34.
    for (int mode : {1, 2}) {
        ps_ptr ps(aacdlib_ps_create(3));
        const qmf_signal sig(3, 1);
        double err = 0, ref = 0;
        run(ps.get(), sig, 3, mode, mode, 0, 0, [&](int f, const stereo_frame& o) {
            for (int l = 0; l < 32; ++l)
                for (int k = 0; k < 64; ++k) {
                    // Output slot l is compared with input slot l of the same frame. The
                    // look-ahead makes up for the filters' delay, so no offset is needed.
                    const auto m = sig.slots[size_t(f) * 32 + l][k];
                    err += std::pow(o.left[l][k].re - m.re, 2) + std::pow(o.right[l][k].im - m.im, 2);
                    ref += m.re * m.re + m.im * m.im;
                }
        });
        EXPECT_LT(std::sqrt(err / ref), 1e-5) << mode;
    }
}

TEST(PsMixing, IidIndexSetsTheLevelDifference) {
    // Expected level differences in dB for the coarse and the fine IID steps. Indices are signed,
    // so the lookup adds 7 or 15: coarse index 3 reads steps[10], 7 dB, and fine index 5 reads
    // fine[20], 10 dB.
    const float steps[15] = {-25, -18, -14, -10, -7, -4, -2, 0, 2, 4, 7, 10, 14, 18, 25};
    const float fine[31] = {-50, -45, -40, -35, -30, -25, -22, -19, -16, -13, -10, -8, -6, -4, -2, 0,
                            2,   4,   6,   8,   10,  13,  16,  19,  22,  25,  30,  35,  40,  45,  50};
    struct row {
        int mode, index;
        float db;
    };
    std::vector<row> rows;
    // Both loops include the two end points of their range, where the level difference is largest.
    for (int i = -7; i <= 7; i += 2) rows.push_back({1, i, steps[i + 7]});
    for (int i = -15; i <= 15; i += 5) rows.push_back({4, i, fine[i + 15]});
    for (const row& r : rows) {
        ps_ptr ps(aacdlib_ps_create(3));
        const qmf_signal sig(3, 2);
        double el = 0, er = 0;
        run(ps.get(), sig, 3, r.mode, r.mode == 4 ? 4 : 1, r.index, 0, [&](int f, const stereo_frame& o) {
            if (f < 2) return;  // the first frame interpolates from the neutral matrix
            for (int l = 0; l < 32; ++l)
                for (int k = 0; k < 64; ++k) {
                    el += double(o.left[l][k].re) * o.left[l][k].re + double(o.left[l][k].im) * o.left[l][k].im;
                    er += double(o.right[l][k].re) * o.right[l][k].re + double(o.right[l][k].im) * o.right[l][k].im;
                }
        });
        // A positive index makes the left channel louder. The sums are energies, hence 10 and not
        // 20 before the logarithm.
        EXPECT_NEAR(10 * std::log10(el / er), r.db, 0.01) << r.mode << " " << r.index;
    }
}

TEST(PsMixing, UncorrelatedChannelsSumToTheMono) {
    // rho 0 (ICC index 5) with no level difference: the decorrelated parts cancel in L + R
    ps_ptr ps(aacdlib_ps_create(3));
    const qmf_signal sig(3, 3);
    double err = 0, ref = 0, cross = 0, el = 0, er = 0;
    run(ps.get(), sig, 3, 1, 1, 0, 5, [&](int f, const stereo_frame& o) {
        if (f < 2) return;
        for (int l = 0; l < 32; ++l)
            for (int k = 0; k < 64; ++k) {
                const auto m = sig.slots[size_t(f) * 32 + l][k];
                const double sr = o.left[l][k].re + o.right[l][k].re, si = o.left[l][k].im + o.right[l][k].im;
                // Without a level difference each channel holds the mono scaled by cos 45°, about
                // 0.707, plus or minus the decorrelated part. The sum is therefore the mono times
                // the square root of 2, and ref is the energy of that.
                err += std::pow(sr - std::sqrt(2.0) * m.re, 2) + std::pow(si - std::sqrt(2.0) * m.im, 2);
                ref += 2 * (m.re * m.re + m.im * m.im);
                cross += double(o.left[l][k].re) * o.right[l][k].re + double(o.left[l][k].im) * o.right[l][k].im;
                el += std::norm(std::complex<double>(o.left[l][k].re, o.left[l][k].im));
                er += std::norm(std::complex<double>(o.right[l][k].re, o.right[l][k].im));
            }
    });
    EXPECT_LT(std::sqrt(err / ref), 1e-4);
    // The correlation is only near zero, since it is measured over a single frame of 32 slots by
    // 64 bands; the bound is much looser than the one for the sum.
    EXPECT_LT(std::fabs(cross) / std::sqrt(el * er), 0.15);
}

// The steps share one decoder and build on each other: the time deltas and the repeated frame both
// start from the values that the step before left in iid_par, so their order matters.
TEST(PsParameters, RepeatSpreadAndAppend) {
    ps_ptr ps(aacdlib_ps_create(3));
    // coarse IID: ten values spread to twenty; time deltas refer to every second previous value
    set_frame(ps.get(), 0, 0, 0, 0);
    for (int i = 0; i < 10; ++i) ps->iid_index[0][i] = int8_t(i == 0 ? -3 : 1);
    aacdlib_ps_decode_parameters(ps.get(), 32);
    // The ten decoded values run from -3 to 6, and each one fills two neighbouring bands: bands 0
    // and 1 get -3, bands 18 and 19 get 6.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(ps->iid_par[0][i], -3 + i / 2) << i;
    set_frame(ps.get(), 0, 0, 0, 0);
    ps->iid_dt[0] = 1;
    for (int i = 0; i < 10; ++i) ps->iid_index[0][i] = 1;
    aacdlib_ps_decode_parameters(ps.get(), 32);
    // Band 5, for example, takes the previous value of band 4, which is -1, and adds 1 to give 0.
    // The last pair reaches 7, just inside the coarse range, so clipping does not interfere.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(ps->iid_par[0][i], -3 + (2 * (i / 2)) / 2 + 1) << i;
    // a frame without new data repeats the previous indices over one envelope
    int8_t prev[34];
    // The copy has to be taken first, because the next call writes to the same array.
    std::copy(ps->iid_par[0], ps->iid_par[0] + 34, prev);
    ps->data_available = 0;
    aacdlib_ps_decode_parameters(ps.get(), 32);
    EXPECT_EQ(ps->frame_envelopes, 1);
    EXPECT_EQ(ps->border[1], 32);
    for (int i = 0; i < 34; ++i) EXPECT_EQ(ps->iid_par[0][i], prev[i]);
    // variable borders ending before the frame end gain an envelope ending there
    set_frame(ps.get(), 1, 1, 4, 2);
    ps->frame_class = 1;
    ps->num_env = 2;
    ps->border_position[1] = 10;
    ps->border_position[2] = 20;
    // set_frame filled envelope 0 only, so the second envelope is written by hand.
    ps->iid_dt[1] = ps->icc_dt[1] = 0;
    for (int i = 0; i < 34; ++i) ps->iid_index[1][i] = ps->icc_index[1][i] = 0;
    ps->iid_index[1][0] = -2;
    aacdlib_ps_decode_parameters(ps.get(), 32);
    // The borders 10 and 20 leave slots 20 to 31 uncovered. A third envelope fills them up to 32
    // and repeats the values of the second, hence the -2 below.
    ASSERT_EQ(ps->frame_envelopes, 3);
    EXPECT_EQ(ps->border[1], 10);
    EXPECT_EQ(ps->border[2], 20);
    EXPECT_EQ(ps->border[3], 32);
    EXPECT_EQ(ps->iid_par[2][0], -2);
    // values are clipped to the IID range after every step
    set_frame(ps.get(), 1, 1, 7, 0);
    ps->iid_index[0][1] = 7;
    ps->iid_index[0][2] = -3;
    aacdlib_ps_decode_parameters(ps.get(), 32);
    EXPECT_EQ(ps->iid_par[0][1], 7);
    // Band 1 would be 7 + 7 = 14 and is clipped to 7 before band 2 adds -3, which gives 4.
    // Clipping only at the end would give 14 - 3 = 11, and so 7.
    EXPECT_EQ(ps->iid_par[0][2], 4);
}

// All streams go through the same decoder, so each parse starts from the state left by the one
// before.
TEST(PsSyntax, HeaderModesAndExtensions) {
    ps_ptr ps(aacdlib_ps_create(3));
    auto parse = [&](const he_test::bit_writer& w, uint8_t* header) {
        std::vector<uint8_t> bytes = w.bytes();
        // Zero bytes after the payload leave the reader room to go past the written bits, which
        // the overlong extension further down does.
        bytes.resize(bytes.size() + 8, 0);
        aacdlib_bitreader r;
        aacdlib_bits_init(&r, bytes.data(), uint32_t(bytes.size()));
        const uint16_t n = aacdlib_ps_parse(ps.get(), &r, header);
        aacdlib_bits_free(&r);
        return n;
    };
    uint8_t header = 0;
    // before any header only the header bit is read
    he_test::bit_writer none;
    none.put(0, 1);
    EXPECT_EQ(parse(none, &header), 1);
    EXPECT_EQ(header, 0);
    // iid_mode 5 with icc_mode 1 switches to 34 bands; iid_mode 6 reads no IID values
    he_test::bit_writer w;
    // The fields follow in stream order: header flag, IID flag and mode, ICC flag and mode,
    // extension flag, then the envelope layout and the data.
    w.put(1, 1);
    w.put(1, 1);
    w.put(5, 3);
    w.put(1, 1);
    w.put(6, 3);  // ICC mode 6: no parameters
    w.put(1, 1);  // extension present
    w.put(0, 1);  // frame_class 0
    w.put(1, 2);  // one envelope
    w.put(0, 1);  // iid_dt
    // IID mode 5 uses the fine steps, so the values are coded with the fine table. There are 34 of
    // them, and all but the first are zero deltas.
    for (int i = 0; i < 34; ++i) w.put_symbol(aac_tables::ps_huffman_iid_fine_df, i == 0 ? 2 : 0);
    w.put(0, 1);  // icc_dt, no values follow
    w.put(1, 4);  // one byte of extension: id 1 (ignored), then padding
    w.put(1, 2);
    w.put(0, 6);
    // The count matches only if the six padding bits were consumed as well, so the parser goes by
    // the declared extension size even for an id it ignores.
    EXPECT_EQ(parse(w, &header), w.bit_count());
    EXPECT_EQ(header, 1);
    EXPECT_EQ(ps->use34, 1);
    EXPECT_EQ(ps->nr_iid_par, 34);
    EXPECT_EQ(ps->nr_icc_par, 0);
    EXPECT_EQ(ps->iid_index[0][0], 2);
    he_test::bit_writer back;
    back.put(1, 1);
    back.put(1, 1);
    back.put(1, 3);
    back.put(1, 1);
    back.put(1, 3);
    back.put(0, 1);
    back.put(0, 1);
    back.put(0, 2);  // no envelopes
    EXPECT_EQ(parse(back, &header), back.bit_count());
    // The band layout follows the new header although this frame carries no envelope.
    EXPECT_EQ(ps->use34, 0);
    EXPECT_EQ(ps->num_env, 0);

    // an IPD/OPD item longer than its one-byte extension ends the loop
    he_test::bit_writer over;
    over.put(1, 1);
    over.put(0, 1);  // no IID
    over.put(0, 1);  // no ICC
    over.put(1, 1);  // extension
    over.put(0, 1);
    over.put(1, 2);  // one envelope
    over.put(1, 4);  // one byte ...
    over.put(0, 2);  // ... id 0
    over.put(1, 1);  // enable_ipdopd with nr_ipdopd_par (11) IPD and OPD values
    for (int i = 0; i < 40; ++i) over.put(0, 1);
    const uint16_t n = parse(over, &header);
    // 7 bits of header and envelope layout, 4 of size and the 8 declared extension bits make 19. A
    // larger count shows that the item was read past its declared end.
    EXPECT_GT(n, 7 + 4 + 8);
    EXPECT_LT(n, 128);  // the item itself, and nothing after it
    // The overrun does not discard the frame.
    EXPECT_EQ(ps->data_available, 1);
}

TEST(PsMixing, ZeroPhasesChangeNothingAndPhasesRotate) {
    const qmf_signal sig(3, 4);
    // Decodes the same three frames with a fresh decoder on each call, so two results can differ
    // only through the phase settings. Unlike run, it keeps the output of frame 0 too.
    auto run_with = [&](bool phase, int ipd, int opd) {
        ps_ptr ps(aacdlib_ps_create(3));
        auto out = std::make_unique<stereo_frame>();
        std::vector<aacdlib_sbr_complex> result;
        for (int f = 0; f < 3; ++f) {
            set_frame(ps.get(), 1, 1, 2, 2);
            // These fields come after set_frame, which does not touch them. As with IID, one
            // non-zero first delta gives all bands the same index.
            ps->enable_ipdopd = phase;
            ps->nr_ipdopd_par = 11;
            ps->ipd_mode = 1;
            ps->ipd_dt[0] = ps->opd_dt[0] = 0;
            for (int b = 0; b < 17; ++b) ps->ipd_index[0][b] = ps->opd_index[0][b] = 0;
            ps->ipd_index[0][0] = int8_t(ipd);
            ps->opd_index[0][0] = int8_t(opd);
            sig.frame(f, out->left);
            for (auto& row : out->right)
                for (auto& v : row) v = {0, 0};
            aacdlib_ps_decode(ps.get(), out->left, out->right, 32);
            for (int l = 0; l < 32; ++l)
                for (int k = 0; k < 64; ++k) {
                    result.push_back(out->left[l][k]);
                    result.push_back(out->right[l][k]);
                }
        }
        return result;
    };
    const auto plain = run_with(false, 0, 0), zero = run_with(true, 0, 0), turned = run_with(true, 2, 2);
    double diff = 0, moved = 0, ref = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
        diff += std::norm(std::complex<double>(plain[i].re - zero[i].re, plain[i].im - zero[i].im));
        moved += std::norm(std::complex<double>(plain[i].re - turned[i].re, plain[i].im - turned[i].im));
        ref += std::norm(std::complex<double>(plain[i].re, plain[i].im));
    }
    // The ratios are of energies: 1e-10 here is 1e-5 in amplitude. The second bound is a minimum,
    // proving that non-zero phases do alter the output.
    EXPECT_LT(diff / ref, 1e-10);
    EXPECT_GT(moved / ref, 1e-3);
}

// The hybrid analysis against the filters' direct definition (13-tap
// convolution in double) over two frames, in both layouts; then the synthesis
// against the plain sum of each band's sub-bands.
TEST(PsHybrid, AnalysisMatchesDirectFiltersAndSynthesisSums) {
    // One hybrid layout: splits lists how many sub-bands each of the lowest QMF bands is cut into,
    // and halves the matching prototype filter, stored as its first seven taps.
    struct layout {
        bool use34;
        std::vector<int> splits;
        std::vector<const float*> halves;
    };
    const layout layouts[2] = {
        {false, {8, 2, 2}, {ps_tables::filter_8_20, ps_tables::filter_2_20, ps_tables::filter_2_20}},
        {true, {12, 8, 4, 4, 4},
         {ps_tables::filter_12_34, ps_tables::filter_8_34, ps_tables::filter_4_34, ps_tables::filter_4_34,
          ps_tables::filter_4_34}}};
    for (const layout& lay : layouts) {
        ps_ptr ps(aacdlib_ps_create(3));
        ps->use34 = lay.use34;
        const qmf_signal sig(3, 7);
        auto in = std::make_unique<stereo_frame>();
        auto sub = std::make_unique<aacdlib_ps_subbands>();
        for (int f = 0; f < 2; ++f) {
            sig.frame(f, in->left);
            aacdlib_ps_hybrid_analysis(ps.get(), in->left, *sub, 32);
            // Frame 0 only fills the analysis history. The direct sum below reaches six slots
            // back, which do not exist for that frame.
            if (f == 0) continue;
            double err = 0, ref = 0;
            std::complex<double> want[32][32];
            // Index of the current band's first sub-band. After the loop it is the total, 12 or
            // 32, and bounds the comparison below.
            int first = 0;
            for (size_t b = 0; b < lay.splits.size(); ++b) {
                const int Q = lay.splits[b];
                for (int n = 0; n < 32; ++n)
                    for (int q = 0; q < Q; ++q) {
                        std::complex<double> acc = 0;
                        for (int t = 0; t < 13; ++t) {
                            // The 13 taps are symmetric around tap 6, so tap 7 reads entry 5 and
                            // tap 12 reads entry 0.
                            const double h = lay.halves[b][t <= 6 ? t : 12 - t];
                            // The two-way split is real: sub-band 0 uses the taps as they are,
                            // sub-band 1 flips the sign of the odd ones. Other splits modulate the
                            // prototype to the centre of sub-band q, with zero phase at the middle
                            // tap.
                            const std::complex<double> c =
                                Q == 2 ? std::complex<double>(q == 1 && (t & 1) ? -h : h)
                                       : std::polar(h, -2 * M_PI * (q + 0.5) * (t - 6) / Q);
                            // Tap 6 falls on slot n of the frame, so the window covers slots n - 6
                            // to n + 6. For the last slots that takes in the look-ahead.
                            const auto x = sig.slots[size_t(f) * 32 - 6 + n + t][b];
                            acc += c * std::complex<double>(x.re, x.im);
                        }
                        want[n][first + q] = acc;
                    }
                first += Q;
            }
            // With 20 bands the analysis adds sub-band 4 to 3 and 5 to 2, so the direct result has
            // to be folded the same way before comparing.
            for (int n = 0; n < 32 && !lay.use34; ++n) {
                want[n][3] += want[n][4];
                want[n][2] += want[n][5];
            }
            for (int n = 0; n < 32; ++n)
                for (int s = 0; s < first; ++s) {
                    if (!lay.use34 && (s == 4 || s == 5)) continue;  // folded onto 3 and 2
                    err += std::norm(want[n][s] - std::complex<double>(sub->s[n][s].re, sub->s[n][s].im));
                    ref += std::norm(want[n][s]);
                }
            EXPECT_LT(std::sqrt(err / ref), 1e-6) << lay.use34;
        }
        aacdlib_sbr_complex out[32][64];
        // Uses the sub-bands left from frame 1, with use34 unchanged since the analysis, as both
        // calls must agree on the layout.
        aacdlib_ps_hybrid_synthesis(ps.get(), *sub, out, 32);
        for (int n = 0; n < 32; ++n) {
            int first = 0;
            for (size_t b = 0; b < lay.splits.size(); ++b) {
                std::complex<double> sum = 0;
                for (int q = 0; q < lay.splits[b]; ++q)
                    if (lay.use34 || (first + q != 4 && first + q != 5))
                        sum += std::complex<double>(sub->s[n][first + q].re, sub->s[n][first + q].im);
                first += lay.splits[b];
                // The tolerance grows with the size of the sum, and the added 1 keeps it from
                // vanishing when the sum is near zero.
                EXPECT_NEAR(out[n][b].re, sum.real(), 1e-4 * (1 + std::abs(sum))) << n << " " << b;
                EXPECT_NEAR(out[n][b].im, sum.imag(), 1e-4 * (1 + std::abs(sum))) << n << " " << b;
            }
        }
    }
}

// Slot counts outside what SBR frames have (30 or 32) leave the mono on both
// channels instead of running the filter bank on them.
TEST(PsDecode, UnsupportedSlotCountsPassTheMonoThrough) {
    for (int slots : {0, 13, 31, 33}) {
        ps_ptr ps(aacdlib_ps_create(3));
        const qmf_signal sig(1, 5);
        auto out = std::make_unique<stereo_frame>();
        // These parameters would make the channels differ in a normal decode, so equal channels
        // show that no mixing took place.
        set_frame(ps.get(), 1, 1, 3, 2);
        sig.frame(0, out->left);
        for (auto& row : out->right)
            for (auto& v : row) v = {7, 7};
        EXPECT_EQ(aacdlib_ps_decode(ps.get(), out->left, out->right, slots), 1) << slots;
        for (int l = 0; l < 38; ++l)
            for (int k = 0; k < 64; ++k) {
                // At most 32 slots are copied: with 13, slots 0 to 12 equal the left channel and
                // the rest keep the 7. With 33 the copy stops after slot 31, and with 0 nothing is
                // written.
                const auto want = l < std::min(slots, 32) ? out->left[l][k] : aacdlib_sbr_complex{7, 7};
                ASSERT_EQ(out->right[l][k].re, want.re) << slots << " " << l << " " << k;
                ASSERT_EQ(out->right[l][k].im, want.im) << slots << " " << l << " " << k;
            }
    }
}
