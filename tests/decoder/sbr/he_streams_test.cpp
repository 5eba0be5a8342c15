#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "he_decode.h"
#include "he_stream.h"
#include "test_support/compare.h"
#include "test_support/process.h"

using namespace he_test;
using test_support::temp_dir;

namespace {

sbr_frame simple_frame(const sbr_header& h, unsigned rate, int level, int noise) {
    sbr_frame f;
    f.h = h;
    const band_counts n = counts_for(h, rate);
    sbr_channel& c = f.ch[0];
    c.frame_class = 0;
    c.num_env_code = 0;
    c.freq_res = {1};
    c.envelope = {std::vector<int>(n.n_high, level)};
    c.noise = {std::vector<int>(n.n_q, noise)};
    c.invf = std::vector<int>(n.n_q, 0);
    f.ch[1] = c;
    return f;
}

}  // namespace

TEST(HeStreams, Explore) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    stream_desc s;
    s.core_rate = 24000;
    s.channels = 1;
    sbr_header h;
    for (int i = 0; i < 20; ++i) {
        frame_desc f;
        f.sbr = simple_frame(h, 48000, 40, 0);
        f.sbr.header = (i % 8) == 0;
        f.tones[0] = {{100, 5}, {300, 3}};
        s.frames.push_back(f);
    }
    const auto bytes = build_adts(s);
    const std::string path = dir.file("a.aac");
    test_support::write_file(path, bytes);
    auto ref = test_support::ffmpeg_decode_f32(path);
    auto ours = decode_ours(bytes);
    std::printf("ffmpeg: %u Hz %u ch %zu frames; ours %u Hz %u ch %zu frames\n", ref.rate, ref.channels,
                ref.frames(), ours.audio.rate, ours.audio.channels, ours.audio.frames());
    double peak = 0;
    for (float v : ref.samples) peak = std::max(peak, double(std::fabs(v)));
    std::printf("ffmpeg peak %g\n", peak);
    for (auto& fi : ours.frames) std::printf("err %d sbr %d samples %u\n", fi.error, fi.sbr, fi.samples);
    if (!ours.audio.samples.empty()) {
        long lag = test_support::best_lag(ref.samples, ours.audio.samples, ref.channels, 3000);
        auto cmp = test_support::compare(ref.samples, ours.audio.samples, ref.channels, lag, 4096);
        std::printf("lag %ld snr %g max %g\n", lag, cmp.snr_db, cmp.max_abs_diff);
    }
}
