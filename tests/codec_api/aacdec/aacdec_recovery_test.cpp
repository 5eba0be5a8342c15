// The frame decoder after a bad access unit in a stereo stream: an empty
// unit, one of zero bytes (its zero bits read as one single channel element
// after another) or a valid mono frame. The good frames after it decode, and
// from the second one on they give what a decode without the bad unit gives.
#include <gtest/gtest.h>

#include <string>

#include "adts_units.h"
#include "he_stream.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"
#include "velacodec/aacdec.h"

namespace {

using namespace test_support;
using units = std::vector<std::vector<uint8_t>>;

struct decoder_handle {
    audio_decoder* d = nullptr;
    ~decoder_handle() { aacdec_close(d); }
};

struct stream {
    std::string name;
    std::vector<uint8_t> config;
    units stereo;
    units mono;  // the same kind of stream in one channel
    // The SBR object of the position is made anew for each kind of element,
    // so after the bad unit the SBR part goes on as from a decoder that
    // starts at the next good frame rather than as the straight decode.
    bool sbr = false;
    bool one_window_shape = false;  // every frame has window shape 0
};

units lc_units(unsigned channels) {
    temp_dir dir;
    pcm input{44100, channels, music_like(44100, channels, 1.0)};
    const std::string file = dir.file("s.aac");
    ffmpeg_encode(input, file, {"-c:a", "aac", "-aac_pns", "0", "-b:a", channels == 2 ? "128k" : "64k", "-f", "adts"},
                  dir);
    return adts_payloads(read_file(file));
}

std::vector<int> levels(int bands, int base, int frame, int spread) {
    std::vector<int> v(bands);
    for (int k = 0; k < bands; ++k) v[k] = base + ((k * 3 + frame * 5) % (2 * spread + 1)) - spread;
    return v;
}

// SBR over a core of scattered lines at 24 kHz, a header in every frame.
units he_units(int channels, int frames = 30) {
    he_test::stream_desc s;
    s.core_rate = 24000;
    s.channels = channels;
    const he_test::band_counts n = he_test::counts_for(he_test::sbr_header{}, 48000);
    for (int i = 0; i < frames; ++i) {
        he_test::frame_desc f;
        for (int ch = 0; ch < channels; ++ch) {
            he_test::sbr_channel& c = f.sbr.ch[ch];
            c.freq_res = {1};
            c.envelope = {levels(n.n_high, 20 + 2 * ch, i, 3)};
            c.noise = {levels(n.n_q, 6, i + ch, 2)};
            c.invf.assign(n.n_q, 1);
            uint32_t seed = uint32_t(i * 7919 + ch * 104729 + 1);
            for (int bin = 4; bin < 420; ++bin) {
                seed = seed * 1664525u + 1013904223u;
                const int v = int((seed >> 24) % 9) - 4;
                if (v) f.tones[ch].push_back({bin, v});
            }
        }
        s.frames.push_back(f);
    }
    return adts_payloads(he_test::build_adts(s));
}

// Each unit's result and samples on a decoder that is given `feed`.
struct output {
    std::vector<int> results;
    std::vector<std::vector<float>> frames;
};

output decode(const stream& s, const units& feed) {
    output out;
    decoder_handle h;
    char text[64];
    EXPECT_EQ(aacdec_open(&h.d, 0x40, s.config.data(), uint32_t(s.config.size()), text), 0) << text;
    if (!h.d) return out;
    for (const auto& u : feed) {
        decoded_frame f{};
        // An empty unit still lies somewhere in memory, as in a file's buffer.
        const uint8_t none = 0;
        out.results.push_back(aacdec_decode_frame(h.d, u.empty() ? &none : u.data(), uint32_t(u.size()), &f, text));
        out.frames.emplace_back();
        if (out.results.back() == 0 && f.samples) out.frames.back().assign(f.samples, f.samples + f.sample_count);
    }
    return out;
}

void check_recovery(const stream& s) {
    ASSERT_GT(s.stereo.size(), 20u) << s.name;
    ASSERT_GT(s.mono.size(), 20u) << s.name;
    const size_t at = 10;  // the bad unit comes before good frame `at`
    const units tail(s.stereo.begin() + at, s.stereo.end());
    const output straight = decode(s, s.sbr ? tail : s.stereo);
    const size_t straight_at = s.sbr ? 0 : at;
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } bad_units[] = {{"an empty unit", {}}, {"64 zero bytes", std::vector<uint8_t>(64, 0)}, {"a mono frame", s.mono[at]}};
    std::vector<float> first_after_error;
    for (const auto& bad : bad_units) {
        units feed(s.stereo.begin(), s.stereo.begin() + at);
        feed.push_back(bad.bytes);
        feed.insert(feed.end(), tail.begin(), tail.end());
        const output o = decode(s, feed);
        ASSERT_EQ(o.results.size(), feed.size());
        if (bad.bytes.empty()) {
            first_after_error = o.frames[at + 1];
        } else if (&bad == &bad_units[2]) {
            // The mono frame is a good one, and the pair after it starts
            // from cleared buffers as it does after a failed unit (which
            // also leaves the previous window shapes at 0).
            EXPECT_EQ(o.results[at], 0) << s.name;
            if (s.one_window_shape) {
                EXPECT_TRUE(o.frames[at + 1] == first_after_error) << s.name << ": first pair after the mono frame";
            }
        }
        for (size_t i = at + 1; i < feed.size(); ++i) {
            const size_t j = i - at - 1;  // index into tail
            ASSERT_EQ(o.results[i], 0) << s.name << " after " << bad.what << ", good frame " << j;
            ASSERT_FALSE(o.frames[i].empty()) << s.name << " after " << bad.what << ", good frame " << j;
            if (j >= 1) {
                EXPECT_TRUE(o.frames[i] == straight.frames[straight_at + j])
                    << s.name << " after " << bad.what << ", good frame " << j << " differs";
            }
        }
    }
}

TEST(AacdecRecovery, LcStereoDecodesOnAfterABadUnit) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    check_recovery({"LC", {0x12, 0x10}, lc_units(2), lc_units(1), false, false});
}

TEST(AacdecRecovery, SbrStereoDecodesOnAfterABadUnit) {
    // An LC core at 24 kHz, stereo, with SBR found in the stream.
    check_recovery({"HE", {0x13, 0x10}, he_units(2), he_units(1), true, true});
}

}  // namespace
