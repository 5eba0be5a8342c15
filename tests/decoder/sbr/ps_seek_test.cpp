// Parametric stereo after a seek: the codec library's decoder ignores the PS
// data until the next PS header (the parameters it holds belong to another
// place in the stream), the command-line decoder's build goes on using it.
#include <gtest/gtest.h>

#include <aacdlib.h>

#include <cmath>
#include <vector>

#include "he_stream.h"
#include "velacodec/aacdec.h"

using namespace he_test;

namespace {

constexpr int kFrames = 30;
constexpr int kSeekFrame = 13;    // no PS header here
constexpr int kNextHeader = 20;   // the first PS header after the seek

// A broadband core, so that the SBR range carries energy too.
std::vector<core_tone> broadband(int frame) {
    std::vector<core_tone> t;
    uint32_t seed = uint32_t(frame * 7919 + 1);
    for (int bin = 4; bin < 420; ++bin) {
        seed = seed * 1664525u + 1013904223u;
        const int v = int((seed >> 24) % 9) - 4;
        if (v) t.push_back({bin, v});
    }
    return t;
}

// Mono core at 24 kHz with SBR (a header in every frame) and PS whose header
// comes in frames 0 and 20 only: centred up to the seek, panned hard from it.
std::vector<std::vector<uint8_t>> access_units() {
    stream_desc s;
    s.core_rate = 24000;
    s.channels = 1;
    const sbr_header h;
    const band_counts n = counts_for(h, 48000);
    for (int i = 0; i < kFrames; ++i) {
        frame_desc f;
        f.tones[0] = broadband(i);
        sbr_channel& c = f.sbr.ch[0];
        c.frame_class = 0;
        c.num_env_code = 0;
        c.freq_res = {1};
        c.envelope = {std::vector<int>(n.n_high, 40)};
        c.noise = {std::vector<int>(n.n_q, 10)};
        c.invf.assign(n.n_q, 0);
        f.sbr.h = h;
        f.sbr.header = true;
        f.sbr.with_ps = true;
        ps_frame& p = f.sbr.ps;
        p.header = i == 0 || i == kNextHeader;
        p.iid_mode = 1;
        p.icc_mode = 1;
        p.num_env_code = 1;
        p.iid = {std::vector<int>(20, i < kSeekFrame ? 0 : 7)};
        p.icc = {std::vector<int>(20, 0)};
        s.frames.push_back(f);
    }
    const std::vector<uint8_t> adts = build_adts(s);
    std::vector<std::vector<uint8_t>> aus;
    for (size_t at = 0; at + 7 <= adts.size();) {
        const size_t len = (size_t(adts[at + 3] & 3) << 11) | (size_t(adts[at + 4]) << 3) | (adts[at + 5] >> 5);
        if (len < 7 || at + len > adts.size()) break;
        aus.emplace_back(adts.begin() + long(at) + 7, adts.begin() + long(at + len));
        at += len;
    }
    return aus;
}

// AudioSpecificConfig: LC, 24 kHz, one channel; SBR and PS found in the stream.
constexpr uint8_t kConfig[2] = {0x13, 0x08};

using frames_out = std::vector<std::vector<float>>;  // interleaved stereo per access unit

frames_out decode_with_library(const std::vector<std::vector<uint8_t>>& aus) {
    frames_out out;
    aacdlib_decoder* d = aacdlib_open();
    aacdlib_configuration* c = aacdlib_get_configuration(d);
    c->output_format = AACDLIB_FMT_FLOAT;
    aacdlib_set_configuration(d, c);
    uint32_t rate = 0;
    uint8_t channels = 0;
    EXPECT_EQ(aacdlib_init_from_asc(d, kConfig, 2, &rate, &channels), 0);
    for (size_t i = 0; i < aus.size(); ++i) {
        if (int(i) == kSeekFrame) aacdlib_post_seek_reset(d, -1);
        aacdlib_frame_info info{};
        const auto* pcm = static_cast<const float*>(aacdlib_decode(d, &info, aus[i].data(), uint32_t(aus[i].size())));
        EXPECT_EQ(info.error, 0) << "frame " << i;
        out.emplace_back(pcm ? pcm : nullptr, pcm ? pcm + info.samples : nullptr);
    }
    aacdlib_close(d);
    return out;
}

frames_out decode_with_velacodec(const std::vector<std::vector<uint8_t>>& aus) {
    frames_out out;
    audio_decoder* d = nullptr;
    char text[64];
    EXPECT_EQ(aacdec_open(&d, 0x40, kConfig, 2, text), 0) << text;
    if (!d) return out;
    for (size_t i = 0; i < aus.size(); ++i) {
        if (int(i) == kSeekFrame) {
            EXPECT_EQ(aacdec_reset_after_seek(d, text), 0) << text;
        }
        decoded_frame f{};
        EXPECT_EQ(aacdec_decode_frame(d, aus[i].data(), uint32_t(aus[i].size()), &f, text), 0) << text;
        out.emplace_back(f.samples, f.samples + f.sample_count);
    }
    aacdec_close(d);
    return out;
}

// Level of the left channel over the right in dB over output frames [from, to).
double left_over_right_db(const frames_out& f, int from, int to) {
    double l = 1e-30, r = 1e-30;
    for (int i = from; i < to; ++i)
        for (size_t k = 0; k + 1 < f[i].size(); k += 2) {
            l += double(f[i][k]) * f[i][k];
            r += double(f[i][k + 1]) * f[i][k + 1];
        }
    return 10 * std::log10(l / r);
}

bool left_equals_right(const frames_out& f, int from, int to) {
    for (int i = from; i < to; ++i)
        for (size_t k = 0; k + 1 < f[i].size(); k += 2)
            if (f[i][k] != f[i][k + 1]) return false;
    return true;
}

TEST(PsAfterSeek, CodecLibraryWaitsForTheNextHeaderTheOtherBuildDoesNot) {
    const auto aus = access_units();
    ASSERT_EQ(aus.size(), size_t(kFrames));
    const frames_out library = decode_with_library(aus);
    const frames_out codec = decode_with_velacodec(aus);
    ASSERT_EQ(library.size(), size_t(kFrames));
    ASSERT_EQ(codec.size(), size_t(kFrames));
    for (int i = 2; i < kFrames; ++i) {
        ASSERT_EQ(library[i].size(), 4096u) << i;
        ASSERT_EQ(codec[i].size(), 4096u) << i;
    }
    // Up to the seek both decode the same centred image.
    for (int i = 0; i < kSeekFrame; ++i) EXPECT_EQ(library[i], codec[i]) << "frame " << i;
    EXPECT_TRUE(left_equals_right(codec, 2, kSeekFrame));
    // After the seek (one frame for the filter banks' delay) the panned
    // parameters reach the output of the command-line build at once; the
    // codec library keeps the centred image until the header...
    EXPECT_GT(std::fabs(left_over_right_db(library, kSeekFrame + 1, kNextHeader)), 10.0);
    EXPECT_TRUE(left_equals_right(codec, kSeekFrame + 1, kNextHeader));
    // ...and, once the header's frame has passed through, decodes the panned
    // image as the other build does.
    EXPECT_GT(std::fabs(left_over_right_db(codec, kNextHeader + 2, kFrames)), 10.0);
    for (int i = kNextHeader + 2; i < kFrames; ++i) {
        double diff = 0, ref = 0;
        for (size_t k = 0; k < codec[i].size(); ++k) {
            diff += std::pow(double(codec[i][k]) - library[i][k], 2);
            ref += double(library[i][k]) * library[i][k];
        }
        EXPECT_LT(diff, 1e-6 * ref) << "frame " << i;
    }
}

}  // namespace
