// HE-AAC and HE-AAC v2 tracks through the mp4dec_ session: streams from the
// decoder tests' HE stream builder, put into MP4 by ffmpeg at the core rate
// (implicit SBR), so each access unit stands for twice its media duration.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "he_stream.h"
#include "test_support/compare.h"
#include "test_support/process.h"
#include "test_support/wav.h"
#include "velacodec.h"

namespace {

using namespace test_support;
using namespace he_test;

std::vector<int> levels(int bands, int base, int frame, int spread) {
    std::vector<int> v(bands);
    for (int k = 0; k < bands; ++k) v[k] = base + ((k * 3 + frame * 5) % (2 * spread + 1)) - spread;
    return v;
}

// Mono SBR with one envelope per frame over a broadband core; with `ps`,
// parametric stereo on top.
stream_desc he_stream(bool ps, int frames = 24) {
    stream_desc s;
    s.core_rate = 24000;
    s.channels = 1;
    sbr_header h;
    const band_counts n = counts_for(h, 48000);
    for (int i = 0; i < frames; ++i) {
        frame_desc f;
        f.sbr.h = h;
        f.sbr.header = i % 10 == 0;
        sbr_channel& c = f.sbr.ch[0];
        c.frame_class = 0;
        c.num_env_code = 0;
        c.freq_res = {1};
        c.envelope = {levels(n.n_high, 20, i, 3)};  // amp_res 0 with a single FIXFIX envelope
        c.noise = {levels(n.n_q, 6, i, 2)};
        c.invf.assign(n.n_q, 1);
        uint32_t seed = uint32_t(i * 7919 + 1);
        for (int bin = 4; bin < 420; ++bin) {
            seed = seed * 1664525u + 1013904223u;
            const int v = int((seed >> 24) % 9) - 4;
            if (v) f.tones[0].push_back({bin, v});
        }
        if (ps) {
            f.sbr.with_ps = true;
            ps_frame& p = f.sbr.ps;
            p.header = i % 10 == 0;
            p.num_env_code = 1;
            std::vector<int> iid(20), icc(20);
            for (int b = 0; b < 20; ++b) {
                iid[b] = ((b + i) % 7) - 3;
                icc[b] = (b + i) % 6;
            }
            p.iid = {iid};
            p.icc = {icc};
        }
        s.frames.push_back(f);
    }
    return s;
}

struct session {
    mp4_decoder* d = nullptr;
    ~session() { mp4dec_close(d); }
};

// The stream put into MP4 by ffmpeg, at `path`.
void write_he_mp4(const temp_dir& dir, const std::string& path, bool ps, int frames = 24) {
    write_file(dir.file("he.aac"), build_adts(he_stream(ps, frames)));
    run_result r = run({"ffmpeg", "-v", "error", "-y", "-i", dir.file("he.aac"), "-c", "copy", "-f", "mp4", path});
    ASSERT_EQ(r.status, 0) << r.err;
}

// Everything the session delivers until the range ends.
std::vector<float> decode_rest(mp4_decoder* d) {
    std::vector<float> out;
    char text[64];
    decoded_frame f{};
    int result;
    while ((result = mp4dec_decode_frame(d, &f, text)) == 0) out.insert(out.end(), f.samples, f.samples + f.sample_count);
    EXPECT_EQ(result, 1) << text;
    return out;
}

void check_he_track(bool ps) {
    temp_dir dir;
    write_he_mp4(dir, dir.file("he.mp4"), ps);

    session s;
    char text[64];
    ASSERT_EQ(mp4dec_open_a(&s.d, dir.file("he.mp4").c_str(), text), 0) << text;
    ASSERT_EQ(mp4dec_initialize_decoding(s.d, 0, text), 0) << text;
    std::vector<float> ours;
    unsigned channels = 0;
    decoded_frame f{};
    int result;
    while ((result = mp4dec_decode_frame(s.d, &f, text)) == 0) {
        EXPECT_EQ(f.sample_rate, 48000u);
        EXPECT_LE(f.sample_count, 2048u * f.channels);
        channels = f.channels;
        ours.insert(ours.end(), f.samples, f.samples + f.sample_count);
    }
    ASSERT_EQ(result, 1) << text;
    ASSERT_GT(channels, 0u);
    // 24 units of 1024 core samples: the first unit delivers nothing, every
    // other one 2048 output samples.
    EXPECT_EQ(ours.size() / channels, 23u * 2048u);

    pcm ref = ffmpeg_decode_f32(dir.file("he.mp4"));
    ASSERT_EQ(ref.rate, 48000u);
    // Compare the first channel of both (a mono SBR stream may come out
    // duplicated into two channels).
    std::vector<float> a, b;
    for (size_t i = 0; i < ref.frames(); ++i) a.push_back(ref.samples[i * ref.channels]);
    for (size_t i = 0; i < ours.size() / channels; ++i) b.push_back(ours[i * channels]);
    long lag = best_lag(a, b, 1, 4096);
    comparison c = compare(a, b, 1, lag, 4096);
    EXPECT_GT(c.frames, 30000u);
    EXPECT_GT(c.snr_db, 50) << "lag " << lag;
}

TEST(Mp4HeTracks, SbrTrackAtTheCoreRateDecodesAtTwiceTheRate) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    check_he_track(false);
}

TEST(Mp4HeTracks, ParametricStereoTrackDecodes) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    check_he_track(true);
}

// After a seek an HE or HE v2 track delivers what the decode of the whole
// range delivers from the sample asked for, sample for sample: the target
// unit's output comes 2048 output samples after the first withheld one, and
// a seek near the start on a session that has decoded before starts over.
TEST(Mp4HeTracks, SeekDeliversTheWholeDecodeFromTheSampleAskedFor) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    for (bool ps : {false, true}) {
        temp_dir dir;
        write_he_mp4(dir, dir.file("he.mp4"), ps, 120);
        char text[64];
        session whole;
        ASSERT_EQ(mp4dec_open_a(&whole.d, dir.file("he.mp4").c_str(), text), 0) << text;
        ASSERT_EQ(mp4dec_initialize_decoding(whole.d, 0, text), 0) << text;
        const std::vector<float> all = decode_rest(whole.d);
        // Both kinds come out as two channels at 48 kHz.
        ASSERT_EQ(all.size(), 119u * 2048u * 2u);
        // On a new session, and back on the one that has decoded everything.
        for (double at : {0.02, 1.0, 2.0 + 1.0 / 3.0, 4.9, 0.0, 0.3}) {
            session fresh;
            ASSERT_EQ(mp4dec_open_a(&fresh.d, dir.file("he.mp4").c_str(), text), 0) << text;
            ASSERT_EQ(mp4dec_initialize_decoding(fresh.d, 0, text), 0) << text;
            mp4_decoder* d = at < 1.0 ? whole.d : fresh.d;
            ASSERT_EQ(mp4dec_seek(d, at, text), 0) << text;
            const std::vector<float> part = decode_rest(d);
            const size_t from = static_cast<size_t>(std::floor(at * 48000 + 0.5)) * 2;
            ASSERT_EQ(part.size(), all.size() - from) << ps << " " << at;
            size_t first_difference = 0;
            while (first_difference < part.size() && part[first_difference] == all[from + first_difference])
                ++first_difference;
            EXPECT_EQ(first_difference, part.size()) << (ps ? "HE v2" : "HE") << " after a seek to " << at;
        }
    }
}

}  // namespace

