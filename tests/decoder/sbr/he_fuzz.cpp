// Fuzz target for SBR and PS payloads: byte 0 selects the road. Odd: the
// rest is an ADTS stream for the whole decoder. Even: the rest is one SBR
// extension payload for an SCE (with PS decode) or a CPE object, parsed and
// decoded twice.
#include <cstring>
#include <vector>

#include "bitreader.h"
#include "he_decode.h"
#include "he_stream.h"
#include "sbr/sbr_decoder.h"
#include "test_support/fuzz.h"

using namespace he_test;

namespace {

void decode_stream(const uint8_t* data, size_t size) {
    decode_options o;
    // The cap bounds the time one input can take, however many tiny frames it holds.
    o.max_frames = 64;
    decode_ours(data, size, o);
}

// Bit 1 of the selector picks the pair element, bit 2 the 960 frame length and bit 3 the 44100
// rate; bits 4 and 7 are passed on to the decode and parse calls. Selector 6, for example, gives a
// pair with 960 samples.
void decode_payload(uint8_t selector, const uint8_t* data, size_t size) {
    const uint8_t element = (selector & 2) ? 1 : 0;
    const uint16_t frame_length = (selector & 4) ? 960 : 1024;
    aacdlib_sbr_decoder* s = aacdlib_sbr_create(frame_length, element, (selector & 8) ? 44100 : 48000, 0);
    std::vector<float> left(2048), right(2048);
    // The decoder object outlives the round, so the second pass parses the same bytes against the
    // state the first one left.
    for (int round = 0; round < 2; ++round) {
        aacdlib_bitreader r;
        aacdlib_bits_init(&r, data, uint32_t(size));
        s->frame_errors = aacdlib_sbr_parse_extension(&r, s, uint32_t(size), uint8_t(selector >> 7));
        aacdlib_bits_free(&r);
        // The decode calls get these buffers as their only sample memory, so the input is written
        // afresh in each round. The pattern stays within -1000 to 1000: index 55 gives 2035 % 2001
        // - 1000 = -966.
        for (size_t i = 0; i < frame_length; ++i) left[i] = right[i] = float((i * 37) % 2001) - 1000.0f;
        if (element == 1)
            aacdlib_sbr_decode_pair(s, left.data(), right.data(), 0, 0);
        else if (s->ps_used)
            aacdlib_sbr_decode_single_ps(s, left.data(), right.data(), uint8_t(selector & 16), 0);
        else
            aacdlib_sbr_decode_single(s, left.data(), uint8_t(selector & 16), 0);
    }
    aacdlib_sbr_destroy(s);
}

// Builds a frame that the writer accepts for the given grid class. Each class gets at least two
// envelopes, hence two noise floors, and equal values in all bands, so the deltas across frequency
// are zero.
sbr_frame seed_frame(int frame_class, bool ps, bool coupled) {
    sbr_frame f;
    const band_counts n = counts_for(f.h, 48000);
    for (auto& c : f.ch) {
        c.frame_class = frame_class;
        c.num_env_code = 1;
        if (frame_class == 1) c.rel_bord_1 = {1}, c.pointer = 2;
        if (frame_class == 2) c.rel_bord_0 = {1}, c.pointer = 1;
        if (frame_class == 3) c.rel_bord_0 = {1}, c.rel_bord_1 = {1}, c.pointer = 2;
        const int env = c.envelopes();
        c.freq_res.assign(env, 1);
        c.envelope.assign(env, std::vector<int>(n.n_high, 20));
        c.noise.assign(env == 1 ? 1 : 2, std::vector<int>(n.n_q, 6));
        c.invf.assign(n.n_q, 2);
        c.add_harmonic.assign(n.n_high, 0);
        c.add_harmonic[3] = 1;
    }
    if (coupled) {
        f.coupling = true;
        // In a coupled pair the second channel carries balance values, which have a shorter start
        // field than levels, so its rows are replaced by small ones.
        for (auto& row : f.ch[1].envelope) row.assign(row.size(), 6);
    }
    f.with_ps = ps;
    f.ps.iid_mode = 2;
    // Mode 4 uses 20 ICC parameters, so the writer reads only the first 20 of the 34 given below.
    // IID mode 2 uses all 34, and 17 phase values.
    f.ps.icc_mode = 4;
    f.ps.iid.assign(1, std::vector<int>(34, 3));
    f.ps.icc.assign(1, std::vector<int>(34, 2));
    f.ps.ipd = true;
    f.ps.ipd_v.assign(1, std::vector<int>(17, 1));
    f.ps.opd_v.assign(1, std::vector<int>(17, 2));
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A selector and at least one byte of payload are needed.
    if (size < 2) return 0;
    if (data[0] & 1)
        decode_stream(data + 1, size - 1);
    else
        decode_payload(data[0], data + 1, size - 1);
    return 0;
}

std::vector<std::vector<uint8_t>> vela_fuzz_seeds() {
    std::vector<std::vector<uint8_t>> seeds;
    for (int cls = 0; cls < 4; ++cls) {
        const bool pair = cls == 2;
        const bit_writer w = write_sbr_payload(seed_frame(cls, cls == 1, cls == 3), pair, 48000);
        // Both selectors are even, so they lead to decode_payload, and they leave bits 2 and 3
        // clear, which matches the 48000 rate the payload was written for.
        std::vector<uint8_t> s = {uint8_t(pair ? 2 : 0)};
        s.insert(s.end(), w.bytes().begin(), w.bytes().end());
        seeds.push_back(s);
    }
    for (int channels = 1; channels <= 2; ++channels) {
        stream_desc d;
        d.channels = channels;
        for (int i = 0; i < 3; ++i) {
            frame_desc f;
            // The three frames use classes 1, 2 and 3, and the mono stream adds PS.
            f.sbr = seed_frame(i + 1, channels == 1, false);
            f.tones[0] = {{20, 3}, {90, -2}};
            f.tones[1] = {{40, 1}};
            d.frames.push_back(f);
        }
        // The odd first byte sends the seed to decode_stream, which gets the bytes after it.
        std::vector<uint8_t> s = {1};
        const auto bytes = build_adts(d);
        s.insert(s.end(), bytes.begin(), bytes.end());
        seeds.push_back(s);
    }
    return seeds;
}
