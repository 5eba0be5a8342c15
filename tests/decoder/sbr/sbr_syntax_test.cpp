// SBR payload parsing and the per-frame decode seam, through payloads from
// the test stream builder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "he_stream.h"
#include "ps/ps_decoder.h"
#include "sbr/sbr_decoder.h"
#include "sbr/sbr_internal.h"

using namespace he_test;

namespace {

// Decoder and payload writer must use the same rate, since the band counts on both sides are
// derived from it.
constexpr unsigned kRate = 48000;

struct sbr_deleter {
    void operator()(aacdlib_sbr_decoder* s) const { aacdlib_sbr_destroy(s); }
};
using sbr_ptr = std::unique_ptr<aacdlib_sbr_decoder, sbr_deleter>;
// The tests use element 0 for a single channel, 1 for a pair and 3 for an LFE.
sbr_ptr make(uint8_t element = 0, uint16_t frame_length = 1024) {
    return sbr_ptr(aacdlib_sbr_create(frame_length, element, kRate, 0));
}

// Sizes the data to the grid, so the frame class and its border fields must be set before the
// call; after changing them, call it again or the rows no longer fit the envelope count.
void fill(sbr_channel& c, const band_counts& n, int level = 20) {
    const int env = c.envelopes();
    c.freq_res.assign(env, 1);
    c.envelope.assign(env, std::vector<int>(n.n_high, level));
    // A single envelope has one noise floor; more envelopes share two.
    c.noise.assign(env == 1 ? 1 : 2, std::vector<int>(n.n_q, 8));
    c.invf.assign(n.n_q, 2);
}

sbr_frame frame(int frame_class = 0, int code = 1) {
    sbr_frame f;
    const band_counts n = counts_for(f.h, kRate);
    // Both channels are filled, so the same frame serves single and pair payloads.
    for (auto& c : f.ch) {
        c.frame_class = frame_class;
        c.num_env_code = code;
        fill(c, n);
    }
    return f;
}

struct parsed {
    uint8_t result;
    uint32_t consumed;
};

// Parses a payload declared as `declared` bytes (default: its own length),
// followed by marker bytes, and reports the bits the reader advanced.
parsed parse(aacdlib_sbr_decoder* s, const bit_writer& w, int declared = -1) {
    std::vector<uint8_t> bytes = w.bytes();
    const uint32_t length = declared < 0 ? uint32_t(bytes.size()) : uint32_t(declared);
    // The reader is opened over the marker bytes too, so reading beyond the declared length would
    // succeed and show up in the consumed count.
    for (int i = 0; i < 8; ++i) bytes.push_back(0xA5);
    aacdlib_bitreader r;
    aacdlib_bits_init(&r, bytes.data(), uint32_t(bytes.size()));
    parsed p;
    p.result = aacdlib_sbr_parse_extension(&r, s, length);
    p.consumed = aacdlib_bits_processed(&r);
    aacdlib_bits_free(&r);
    // The test stands in for the caller here: it stores the parse result so that a later decode
    // call sees whether the frame was bad.
    s->frame_errors = p.result;
    return p;
}

// Only the first half carries signal, because decoding works in place and the output is twice as
// long as the core frame.
std::vector<float> core_signal(unsigned seed, size_t n = 2048) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> d(-3000, 3000);
    std::vector<float> v(n, 0.0f);
    for (size_t i = 0; i < n / 2; ++i) v[i] = d(g);
    return v;
}

}  // namespace

TEST(SbrSyntax, PayloadBeforeTheFirstHeaderIsSkipped) {
    auto s = make();
    sbr_frame f = frame();
    f.header = false;
    const bit_writer w = write_sbr_payload(f, false, kRate);
    const parsed p = parse(s.get(), w);
    EXPECT_EQ(p.result, 1);
    // The payload is refused for want of a header, yet the reader must step over all of it so that
    // the next element starts at the right bit.
    EXPECT_EQ(p.consumed, 8 * w.bytes().size());
    EXPECT_EQ(s->header_count, 0u);
}

TEST(SbrSyntax, ExtensionTypes13And14ParseAlike) {
    auto a = make(), b = make();
    sbr_frame f = frame(3, 0);
    f.ch[0].var_bord_0 = 1;
    f.ch[0].var_bord_1 = 1;
    f.ch[0].rel_bord_0 = {1};
    f.ch[0].rel_bord_1 = {0};
    f.ch[0].pointer = 2;
    // The frame was filled for another grid; one leading and one trailing relative border now make
    // three envelopes, so the data is sized again.
    fill(f.ch[0], counts_for(f.h, kRate));
    ASSERT_EQ(parse(a.get(), write_sbr_payload(f, false, kRate)).result, 0);
    f.extension_type = 14;
    // Type 14 puts a 10-bit CRC field before the data. The value uses the top bit, so a field read
    // too short would show.
    f.crc = 0x2A5;
    const bit_writer w = write_sbr_payload(f, false, kRate);
    const parsed p = parse(b.get(), w);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.consumed, 8 * w.bytes().size());
    EXPECT_EQ(b->crc_bits, 0x2A5);
    EXPECT_EQ(a->L_E[0], 3);
    // Equal grids and values in both decoders show that the CRC field shifted nothing that follows
    // it.
    EXPECT_EQ(0, std::memcmp(a->t_E, b->t_E, sizeof a->t_E));
    EXPECT_EQ(0, std::memcmp(a->E, b->E, sizeof a->E));
    EXPECT_EQ(0, std::memcmp(a->Q, b->Q, sizeof a->Q));
}

TEST(SbrSyntax, FrameClasses) {
    // Borders count QMF slots, two per time slot, and a relative border r spans 2r + 2 time slots.
    // In the class 1 row the end is 2 * (16 + 2) = 36; going back by 4 and then 2 time slots gives
    // 28 and 24. In the class 2 row the start is 2 * 3 = 6, and adding 8 and 12 gives 14 and 26.
    // Class 3 works from both ends.
    struct row {
        int cls, code, var0, var1;
        std::vector<int> rel0, rel1;
        int pointer;
        int envelopes;
        std::vector<int> borders;
    } rows[] = {
        {0, 0, 0, 0, {}, {}, 0, 1, {0, 32}},
        {0, 1, 0, 0, {}, {}, 0, 2, {0, 16, 32}},
        {0, 2, 0, 0, {}, {}, 0, 4, {0, 8, 16, 24, 32}},
        {0, 3, 0, 0, {}, {}, 0, 4, {0, 8, 16, 24, 32}},  // code 3 is capped at four envelopes
        {1, 0, 0, 2, {}, {1, 0}, 2, 3, {0, 24, 28, 36}},
        {2, 0, 3, 0, {1, 2}, {}, 1, 3, {6, 14, 26, 32}},
        {3, 0, 1, 1, {0, 1}, {0, 0}, 3, 5, {2, 6, 14, 26, 30, 34}},
    };
    for (const row& r : rows) {
        auto s = make();
        sbr_frame f;
        sbr_channel& c = f.ch[0];
        c.frame_class = r.cls;
        c.num_env_code = r.code;
        c.var_bord_0 = r.var0;
        c.var_bord_1 = r.var1;
        c.rel_bord_0 = r.rel0;
        c.rel_bord_1 = r.rel1;
        c.pointer = r.pointer;
        fill(c, counts_for(f.h, kRate));
        // The parser stops at four envelopes, so the payload may hold data for four only; extra
        // rows would shift the bits after them.
        if (r.code == 3) {
            c.envelope.resize(4);
            c.freq_res.resize(4);
            c.noise.resize(2);
        }
        ASSERT_EQ(parse(s.get(), write_sbr_payload(f, false, kRate)).result, 0) << r.cls;
        EXPECT_EQ(s->L_E[0], r.envelopes) << r.cls;
        EXPECT_EQ(s->L_Q[0], r.envelopes == 1 ? 1 : 2);
        for (size_t i = 0; i < r.borders.size(); ++i) EXPECT_EQ(s->t_E[0][i], r.borders[i]) << r.cls << " " << i;
    }
}

TEST(SbrSyntax, GridErrorsRollBack) {
    // uncoupled pair: a grid error in channel 1 leaves channel 0 as it was before the payload
    auto s = make(1);
    // This good frame with four envelopes is the state that must survive the bad one.
    ASSERT_EQ(parse(s.get(), write_sbr_payload(frame(0, 2), true, kRate)).result, 0);
    uint8_t t_e[6];
    std::memcpy(t_e, s->t_E[0], 6);
    // Channel 0 is valid here but has two envelopes, so if it were kept after the failure, L_E
    // would read 2 and not 4.
    sbr_frame bad = frame(0, 1);
    bad.ch[1].frame_class = 1;
    bad.ch[1].var_bord_1 = 0;
    // Each value 3 spans 2 * 3 + 2 = 8 time slots, so the borders would run back past the start of
    // the frame.
    bad.ch[1].rel_bord_1 = {3, 3, 3};  // 24 slots of relative borders in a 16-slot frame
    bad.ch[1].pointer = 0;
    fill(bad.ch[1], counts_for(bad.h, kRate));
    EXPECT_EQ(parse(s.get(), write_sbr_payload(bad, true, kRate)).result, 1);
    EXPECT_EQ(s->L_E[0], 4);
    EXPECT_EQ(s->frame_class[0], 0);
    EXPECT_EQ(0, std::memcmp(t_e, s->t_E[0], 4));

    // coupled pair: a grid error in channel 0 leaves channel 1 untouched
    auto c = make(1);
    sbr_frame good = frame(0, 2);
    good.coupling = true;
    // In a coupled pair the second channel carries balance values, not levels, so the level that
    // fill wrote is replaced.
    for (auto& row : good.ch[1].envelope) row.assign(row.size(), 6);
    for (auto& row : good.ch[1].noise) row.assign(row.size(), 6);
    ASSERT_EQ(parse(c.get(), write_sbr_payload(good, true, kRate)).result, 0);
    // A snapshot of the decoder's fields, used only to compare its arrays; c remains the owner.
    const aacdlib_sbr_decoder before = *c;
    sbr_frame bad2 = bad;
    bad2.coupling = true;
    // Coupled channels share one grid, so the broken one goes into channel 0, where it is read.
    bad2.ch[0] = bad.ch[1];
    bad2.ch[1] = bad.ch[1];
    EXPECT_EQ(parse(c.get(), write_sbr_payload(bad2, true, kRate)).result, 1);
    EXPECT_EQ(c->L_E[1], before.L_E[1]);
    EXPECT_EQ(0, std::memcmp(before.t_E[1], c->t_E[1], 6));
    EXPECT_EQ(0, std::memcmp(before.E[1], c->E[1], sizeof c->E[1]));
}

TEST(SbrSyntax, OverrunLeavesTheReaderAtTheAnnouncedEnd) {
    for (uint8_t element : {uint8_t(0), uint8_t(1)}) {
        auto s = make(element);
        const bit_writer w = write_sbr_payload(frame(0, 2), element == 1, kRate);
        // Cutting three bytes from the declared length makes the parser run out of payload while
        // real bits still follow.
        const int declared = int(w.bytes().size()) - 3;
        const parsed p = parse(s.get(), w, declared);
        EXPECT_EQ(p.result, 1);
        // Wherever parsing failed, the reader must end on the declared boundary, or the rest of
        // the stream would be read out of step.
        EXPECT_EQ(p.consumed, uint32_t(8 * declared));
    }
}

TEST(SbrSyntax, LfePayloadReadsTheHeaderOnlyAndDecodesLowBand) {
    auto lfe = make(3), plain = make(3);
    bit_writer w;
    // The payload is put together by hand: 4 bits of extension type, then the header flag. That is
    // why the copy below starts at bit 5 and takes the 18 header bits.
    w.put(13, 4);
    w.put(1, 1);
    const bit_writer full = write_sbr_payload(frame(), false, kRate);
    // reuse the header bits of a full single-channel payload
    for (size_t i = 5; i < 5 + 18; ++i) w.put((full.bytes()[i / 8] >> (7 - i % 8)) & 1, 1);
    w.put(0xFF, 8);  // data an LFE never reads
    const parsed p = parse(lfe.get(), w);
    EXPECT_EQ(p.result, 0);
    // The unread data bits are skipped as well, so the reader still ends at the payload's last
    // byte.
    EXPECT_EQ(p.consumed, 8 * w.bytes().size());
    EXPECT_EQ(lfe->header_count, 1u);
    // One decoder has seen a header and the other no payload at all. Equal output over three
    // frames shows that the header does not change the low-band signal, including through carried
    // state.
    auto a = core_signal(1), b = a;
    for (int frame_no = 0; frame_no < 3; ++frame_no) {
        ASSERT_EQ(aacdlib_sbr_decode_single(lfe.get(), a.data(), 0, 0), 0);
        ASSERT_EQ(aacdlib_sbr_decode_single(plain.get(), b.data(), 0, 0), 0);
    }
    EXPECT_EQ(a, b);
}

TEST(SbrSyntax, ExtensionItems) {
    // a second PS item in one single-element payload is read as a 6-bit item
    auto s = make();
    sbr_frame f = frame();
    f.with_ps = true;
    f.ps.iid.assign(1, std::vector<int>(20, 1));
    f.ps.icc.assign(1, std::vector<int>(20, 2));
    // Id 2 marks a PS item. The first one is used; this second one is consumed as a plain 6-bit
    // item holding 42.
    f.extra_extension_ids = {2};
    f.extension_data = 42;
    ASSERT_EQ(parse(s.get(), write_sbr_payload(f, false, kRate)).result, 0);
    // The id reads 3 and not 2, because the repeated item is stored as an ordinary extension; the
    // PS data from the first item stays in place.
    EXPECT_EQ(s->extension_id, 3);
    EXPECT_EQ(s->extension_data, 42);
    EXPECT_EQ(s->ps_used, 1);
    ASSERT_NE(s->ps, nullptr);
    EXPECT_EQ(s->ps->iid_index[0][0], 1);

    // an item longer than the extended data it sits in is an error, not a wrapped count
    bit_writer w = write_sbr_payload(frame(), false, kRate);
    bit_writer bad;
    const size_t cut = w.bit_count() - 1;  // drop the "no extended data" bit
    for (size_t i = 0; i < cut; ++i) bad.put((w.bytes()[i / 8] >> (7 - i % 8)) & 1, 1);
    bad.put(1, 1);
    // One byte is 8 bits and the id takes 2, so 6 remain. The PS header bits alone need more, and
    // an unsigned count of the remaining bits would wrap past zero.
    bad.put(1, 4);  // one byte of extended data ...
    bad.put(2, 2);  // ... holding a PS item with a header and 20 + 20 parameters
    bad.put(0b1100110010, 10);
    // Enough bits follow for the PS item to be read in full, so the error must come from the
    // extended data's own length and not from the end of the buffer.
    for (int i = 0; i < 60; ++i) bad.put(0, 1);
    auto t = make();
    const parsed p = parse(t.get(), bad);
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.consumed, 8 * bad.bytes().size());
}

TEST(SbrDecode, ExtensionData42DecodesNormally) {
    auto a = make(), b = make();
    sbr_frame f = frame();
    f.extra_extension_ids = {3};
    f.extension_data = 42;
    ASSERT_EQ(parse(a.get(), write_sbr_payload(f, false, kRate)).result, 0);
    // The two payloads differ only in this value, so any difference in output would mean that the
    // decoder acts on it.
    f.extension_data = 41;
    ASSERT_EQ(parse(b.get(), write_sbr_payload(f, false, kRate)).result, 0);
    ASSERT_EQ(a->extension_id, 3);
    auto x = core_signal(2), y = x;
    ASSERT_EQ(aacdlib_sbr_decode_single(a.get(), x.data(), 0, 0), 0);
    ASSERT_EQ(aacdlib_sbr_decode_single(b.get(), y.data(), 0, 0), 0);
    EXPECT_EQ(x, y);
    float peak = 0;
    // The core stays within 3000, so a peak below 16-bit full scale rules out a runaway gain.
    for (float v : x) peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 32768.0f);
}

TEST(SbrDecode, PostSeekAndHeaderlessFramesAreLowBandOnly) {
    auto with_header = make(), without = make(), processed = make();
    const bit_writer w = write_sbr_payload(frame(), false, kRate);
    parse(with_header.get(), w);
    parse(processed.get(), w);
    sbr_frame nh = frame();
    nh.header = false;
    parse(without.get(), write_sbr_payload(nh, false, kRate));
    auto a = core_signal(3), b = a, c = a;
    // The third argument flags a seek. Even with valid data parsed, this frame must match the one
    // that had no header.
    ASSERT_EQ(aacdlib_sbr_decode_single(with_header.get(), a.data(), 1, 0), 0);
    ASSERT_EQ(aacdlib_sbr_decode_single(without.get(), b.data(), 0, 0), 0);
    ASSERT_EQ(aacdlib_sbr_decode_single(processed.get(), c.data(), 0, 0), 0);
    EXPECT_EQ(a, b);
    // The normally processed frame has to differ; otherwise the equality above would also hold if
    // SBR did nothing.
    EXPECT_NE(a, c);
    // a header frame clears the post-seek state again
    EXPECT_EQ(with_header->post_seek, 0);
}

TEST(SbrDecode, SeamErrors) {
    std::vector<float> buf(2048, 0.0f), right(2048, 0.0f);
    // Code 20 answers a missing decoder. Code 21 answers a decoder made for another element, such
    // as a pair call on a single channel.
    EXPECT_EQ(aacdlib_sbr_decode_single(nullptr, buf.data(), 0, 0), 20);
    EXPECT_EQ(aacdlib_sbr_decode_pair(nullptr, buf.data(), right.data(), 0, 0), 20);
    EXPECT_EQ(aacdlib_sbr_decode_single_ps(nullptr, buf.data(), right.data(), 0, 0), 20);
    auto sce = make(0), cpe = make(1);
    EXPECT_EQ(aacdlib_sbr_decode_pair(sce.get(), buf.data(), right.data(), 0, 0), 21);
    EXPECT_EQ(aacdlib_sbr_decode_single(cpe.get(), buf.data(), 0, 0), 21);
    EXPECT_EQ(aacdlib_sbr_decode_single_ps(cpe.get(), buf.data(), right.data(), 0, 0), 21);
    aacdlib_sbr_destroy(nullptr);
}

TEST(SbrDecode, FrameLengths960AndDownsampledOutput) {
    // 960-sample frames: 1920 output samples, nothing written beyond them
    for (bool ps : {false, true}) {
        auto s = make(0, 960);
        sbr_frame f = frame();
        f.with_ps = ps;
        f.ps.iid.assign(1, std::vector<int>(20, 2));
        f.ps.icc.assign(1, std::vector<int>(20, 3));
        // Several frames are decoded so that the carried history is also run at the shorter
        // length.
        for (int n = 0; n < 3; ++n) {
            parse(s.get(), write_sbr_payload(f, false, kRate));
            // The 16 extra samples hold 777, a marker that must survive, so a write past 1920
            // shows at once.
            std::vector<float> left = core_signal(5, 1920), right(1920 + 16, 777.0f);
            left.resize(1920 + 16, 777.0f);
            const uint8_t r = ps ? aacdlib_sbr_decode_single_ps(s.get(), left.data(), right.data(), 0, 0)
                                 : aacdlib_sbr_decode_single(s.get(), left.data(), 0, 0);
            ASSERT_EQ(r, 0);
            for (size_t i = 1920; i < left.size(); ++i) ASSERT_EQ(left[i], 777.0f);
            if (ps) {
                for (size_t i = 1920; i < right.size(); ++i) ASSERT_EQ(right[i], 777.0f);
            }
        }
    }
    // down-sampled SBR returns frame_length samples at the core rate
    auto d = sbr_ptr(aacdlib_sbr_create(1024, 0, kRate, 1));
    parse(d.get(), write_sbr_payload(frame(), false, kRate));
    // Here the output is no longer than the core frame, so the guard starts at 1024. Down-sampling
    // is asked for twice, when the decoder is created and again in the decode call.
    std::vector<float> x = core_signal(6, 1024 + 16);
    for (size_t i = 1024; i < x.size(); ++i) x[i] = 777.0f;
    ASSERT_EQ(aacdlib_sbr_decode_single(d.get(), x.data(), 0, 1), 0);
    for (size_t i = 1024; i < x.size(); ++i) ASSERT_EQ(x[i], 777.0f);
}

TEST(SbrDecode, RejectedHeaderKeepsTheLastGoodTables) {
    auto s = make();
    ASSERT_EQ(parse(s.get(), write_sbr_payload(frame(), false, kRate)).result, 0);
    const uint8_t kx = s->kx, m = s->M, n_high = s->N_high;
    sbr_frame f = frame();
    f.h.stop_freq = 15;  // k2 = 3 k0: too wide a span at 48 kHz
    f.h.start_freq = 15;
    // The decoder keeps its old tables, so the data must be coded for the old header's band
    // counts. Coded for the rejected header, it would be read out of step.
    f.data_for_other_header = true;
    f.data_header = sbr_header{};
    // A header whose tables cannot be built is not a parse error; the frame goes on with the
    // tables in place.
    EXPECT_EQ(parse(s.get(), write_sbr_payload(f, false, kRate)).result, 0);
    EXPECT_EQ(s->kx, kx);
    EXPECT_EQ(s->M, m);
    EXPECT_EQ(s->N_high, n_high);
    auto x = core_signal(7);
    // Decoding must still work afterwards, which shows that the kept tables remain usable and not
    // just unchanged in size.
    EXPECT_EQ(aacdlib_sbr_decode_single(s.get(), x.data(), 0, 0), 0);
}
