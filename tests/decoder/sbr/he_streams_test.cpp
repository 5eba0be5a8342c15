// Generated HE-AAC and HE-AAC v2 streams decoded by us and by ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>

#include "he_decode.h"
#include "he_stream.h"
#include "test_support/compare.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/spectrum.h"

using namespace he_test;
using test_support::temp_dir;

namespace {

// Sixteen frames run the four grid classes four times, pass through all four invf modes and
// include the repeated header at frame 10.
constexpr int kFrames = 16;

// Envelope levels that vary over bands, envelopes and frames.
std::vector<int> levels(int bands, int base, int frame, int env, int spread) {
    std::vector<int> v(bands);
    // The result stays within spread of base, which keeps neighbouring bands at most 2 * spread
    // apart and so limits the differences to be coded. Base 20 and spread 3 start with 17, 20, 23,
    // 19 for frame 0 and envelope 0.
    for (int k = 0; k < bands; ++k) v[k] = base + ((k * 3 + frame * 5 + env * 7) % (2 * spread + 1)) - spread;
    return v;
}

struct content {
    int level = 40;      // envelope base (as transmitted)
    int spread = 3;
    int noise = 6;       // noise floor base
    bool tones = true;   // core carries tones
    bool harmonics = false;
    int invf = -1;       // -1: cycle modes over frames
};

// Fills the values of one channel for a grid that must already be set, as the number of envelopes
// is read from it. Envelopes, noise, invf and harmonics are replaced on each call, so a frame can
// be filled again for another header.
void fill_channel(sbr_channel& c, const sbr_header& h, const band_counts& n, int frame, const content& k,
                  bool balance) {
    const int env = c.envelopes();
    // The same rule as in write_envelope. If the two differed, the levels would be chosen for the
    // wrong step size.
    const int amp_res = (c.frame_class == 0 && env == 1) ? 0 : h.amp_res;
    // Resolutions set earlier are kept. Class 0 gets one value for all envelopes because only one
    // bit is sent for them; the other classes alternate between envelopes.
    if (c.freq_res.empty())
        for (int e = 0; e < env; ++e) c.freq_res.push_back(c.frame_class == 0 ? frame % 2 : (e + frame) % 2);
    c.envelope.clear();
    for (int e = 0; e < env; ++e) {
        const int nb = c.freq_res[e] ? n.n_high : n.n_low;
        if (balance) {
            // Balance values swing by 2 around the centre: 4 to 8 in coarse steps, 10 to 14 in
            // fine ones.
            const int centre = amp_res ? 6 : 12;
            c.envelope.push_back(levels(nb, centre, frame, e, 2));
        } else {
            // A coarse step is twice a fine one in dB, so half the number keeps the loudness: 40
            // becomes 20.
            c.envelope.push_back(levels(nb, amp_res ? k.level / 2 : k.level, frame, e, k.spread));
        }
    }
    const int floors = env == 1 ? 1 : 2;
    c.noise.clear();
    for (int q = 0; q < floors; ++q) c.noise.push_back(levels(n.n_q, balance ? 6 : k.noise, frame, q, 2));
    // A cycled mode holds for three frames: frames 0 to 2 use mode 0, frames 3 to 5 mode 1, and
    // frame 12 starts over.
    c.invf.assign(n.n_q, k.invf >= 0 ? k.invf : (frame / 3) % 4);
    c.add_harmonic.clear();
    if (k.harmonics) {
        c.add_harmonic.assign(n.n_high, 0);
        // Every third band gets a sinusoid, and the set moves up by one with each frame: 0, 3, 6
        // and then 1, 4, 7.
        for (int i = frame % 3; i < n.n_high; i += 3) c.add_harmonic[i] = 1;
    }
}

// Grids cycling through all four frame classes with consistent borders.
void class_cycle(sbr_channel& c, int frame) {
    // The reset also empties freq_res, so fill_channel chooses the resolutions anew.
    c = sbr_channel{};
    // The order 0, 1, 3, 2 makes each frame start where the one before it ended. Class 1 ends with
    // var_bord_1 = 1 and class 3 starts with var_bord_0 = 1; class 3 ends with 2 and class 2
    // starts with 2; class 2 ends on a fixed border, as class 0 needs. Change these values in
    // pairs only.
    switch (frame % 4) {
    case 0:
        c.frame_class = 0;
        c.num_env_code = 1;
        break;
    case 1:
        c.frame_class = 1;
        c.var_bord_1 = 1;
        // Two relative borders give three envelopes. By the rule 2 * code + 2 the codes 1 and 0
        // are distances of 4 and 2.
        c.rel_bord_1 = {1, 0};
        c.pointer = 2;
        break;
    case 2:
        c.frame_class = 3;
        c.var_bord_0 = 1;
        c.var_bord_1 = 2;
        c.rel_bord_0 = {1};
        c.rel_bord_1 = {1, 0};
        // pointer 1 (transient at the frame end) makes our next frame's first
        // envelope noise-free, which ffmpeg does not do; left out here
        c.pointer = 2;
        break;
    default:
        c.frame_class = 2;
        c.var_bord_0 = 2;
        c.rel_bord_0 = {2, 1};
        c.pointer = 2;
        break;
    }
}

// Codes 0, 1 and 2 give 1, 2 and 4 envelopes of fixed position.
void fixfix(sbr_channel& c, int code) {
    c = sbr_channel{};
    c.frame_class = 0;
    c.num_env_code = code;
}

// The stream is described by a function so that it is built when its test runs, not while the list
// of cases is put together. skip_blocks counts blocks of 2048 samples per channel.
struct case_desc {
    std::string name;
    std::function<stream_desc()> make;
    double min_snr;
    // the first PS frame starts from our neutral mixing matrix, ffmpeg's from zero
    int skip_blocks = 0;
};

// A broadband core: pure tones would make the HF generator's linear
// prediction ill-conditioned, and two correct decoders then differ by their
// rounding alone.
std::vector<core_tone> tones_for(int frame, int ch) {
    std::vector<core_tone> t;
    // The seed depends only on frame and channel, so each run gives the same tones while frames
    // and channels differ from one another.
    uint32_t seed = uint32_t(frame * 7919 + ch * 104729 + 1);
    for (int bin = 4; bin < 420; ++bin) {
        seed = seed * 1664525u + 1013904223u;
        // The top byte gives values from -4 to 4, well under the limit of the core writer, and
        // zeros are left out of the list.
        const int v = int((seed >> 24) % 9) - 4;
        if (v) t.push_back({bin, v});
    }
    return t;
}

// Builds mono streams as well, through the last argument. The grid functions run before
// fill_channel, which needs the envelope count. grid1 is called only for an uncoupled pair, so it
// may be null otherwise.
stream_desc stereo(unsigned rate, const sbr_header& h, const content& k, bool coupled,
                   const std::function<void(sbr_channel&, int)>& grid0,
                   const std::function<void(sbr_channel&, int)>& grid1, int channels = 2) {
    stream_desc s;
    s.core_rate = rate;
    s.channels = channels;
    const band_counts n = counts_for(h, 2 * rate);
    for (int i = 0; i < kFrames; ++i) {
        frame_desc f;
        f.sbr.h = h;
        // Only frames 0 and 10 carry the header; the frames between them rely on the decoder
        // remembering it.
        f.sbr.header = i % 10 == 0;
        f.sbr.coupling = coupled;
        grid0(f.sbr.ch[0], i);
        if (coupled)
            f.sbr.ch[1] = f.sbr.ch[0];
        else if (channels == 2)
            grid1(f.sbr.ch[1], i);
        fill_channel(f.sbr.ch[0], h, n, i, k, false);
        // Set before the second channel is filled, so that its envelopes get the band counts of
        // the resolutions actually sent.
        if (coupled) f.sbr.ch[1].freq_res = f.sbr.ch[0].freq_res;
        if (channels == 2) fill_channel(f.sbr.ch[1], h, n, i, k, coupled);
        // Without tones both lists stay empty, and the core is silent.
        for (int ch = 0; ch < channels && k.tones; ++ch) f.tones[ch] = tones_for(i, ch);
        s.frames.push_back(f);
    }
    return s;
}

stream_desc mono(unsigned rate, const sbr_header& h, const content& k,
                 const std::function<void(sbr_channel&, int)>& grid) {
    return stereo(rate, h, k, false, grid, nullptr, 1);
}

// Adds PS data to each frame of a finished stream. The modes are the same in all frames, so frames
// without a PS header still agree with the last one sent.
stream_desc with_ps(stream_desc s, int iid_mode, int icc_mode, int frame_class) {
    // These must equal the writer's parameter counts, or its at() calls would throw on rows that
    // are too short.
    const int nr[8] = {10, 20, 34, 10, 20, 34, 0, 0};
    const int iid_lim = iid_mode > 2 ? 15 : 7;
    for (size_t i = 0; i < s.frames.size(); ++i) {
        sbr_frame& f = s.frames[i].sbr;
        f.with_ps = true;
        ps_frame& p = f.ps;
        p.header = i % 10 == 0;
        p.iid_mode = iid_mode;
        p.icc_mode = icc_mode;
        p.frame_class = frame_class;
        p.num_env_code = frame_class ? 1 : 1 + int(i % 2);
        // Has to match the writer's envelope table: class 1 with code 1 has two envelopes, and
        // class 0 has one or two as the code alternates from frame to frame.
        const int env = frame_class ? 2 : (p.num_env_code == 1 ? 1 : 2);
        // The first border moves from 10 to 14 over five frames; the last envelope ends at 32.
        if (frame_class) p.border = {10 + int(i % 5), 32};
        p.iid.clear();
        p.icc.clear();
        for (int e = 0; e < env; ++e) {
            std::vector<int> iid(nr[iid_mode]), icc(nr[icc_mode]);
            // The index climbs by one per band and wraps. With the limit 7 it runs from -3 to 4,
            // with 15 from -7 to 8.
            for (int b = 0; b < nr[iid_mode]; ++b) iid[b] = ((b + int(i) + 3 * e) % (2 * iid_lim / 2 + 1)) - iid_lim / 2;
            for (int b = 0; b < nr[icc_mode]; ++b) icc[b] = (b + int(i) + e) % 6;
            p.iid.push_back(iid);
            p.icc.push_back(icc);
        }
    }
    return s;
}

// Energies of 64 equal bands per 2048-sample block of one channel.
std::vector<std::vector<double>> band_energies(const std::vector<float>& x, unsigned channels, unsigned ch, long lag) {
    const int N = 2048;
    std::vector<std::vector<double>> out;
    // lag and start count samples per channel, so the interleaved length is divided by the channel
    // count. An incomplete block at the end is dropped.
    for (long start = lag; start + N <= long(x.size() / channels); start += N) {
        // A negative lag is stepped over in whole blocks, which leaves the block grid where the
        // lag put it.
        if (start < 0) continue;
        std::vector<std::complex<double>> a(N);
        for (int i = 0; i < N; ++i) {
            // The Hann window keeps a strong band from leaking into quiet ones, where it would
            // hide or fake a difference.
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / N);
            a[i] = w * x[(size_t(start) + i) * channels + ch];
        }
        test_support::fft(a);
        std::vector<double> e(64, 0.0);
        // The lower 1024 bins fall into 64 bands of 16. At 48 kHz a band is 375 Hz wide.
        for (int k = 0; k < N / 2; ++k) e[k / 16] += std::norm(a[k]);
        out.push_back(e);
    }
    return out;
}

// The zero defaults matter: when either decoder gives no samples, the signal-to-noise ratio stays
// 0 and the test fails its limit.
struct outcome {
    double snr = 0;
    double worst_band_db = 0;
};

// Writes the stream to a temporary file for ffmpeg, decodes the same bytes with decode_ours and
// measures the two results against each other, by samples and by band energies. Wrong rates,
// channel counts or frame errors are reported here, under the case name; the caller checks the two
// figures returned.
outcome compare_with_ffmpeg(const stream_desc& s, const std::string& name, bool check_profile, int skip_blocks) {
    temp_dir dir;
    const auto bytes = build_adts(s);
    const std::string path = dir.file(name + ".aac");
    test_support::write_file(path, bytes);
    const auto ref = test_support::ffmpeg_decode_f32(path);
    const auto ours = decode_ours(bytes);
    for (const auto& fi : ours.frames) EXPECT_EQ(fi.error, 0) << name;
    EXPECT_EQ(ours.audio.rate, ref.rate) << name;
    EXPECT_EQ(ours.audio.channels, ref.channels) << name;
    if (check_profile) {
        const auto probe = test_support::run({"ffprobe", "-v", "error", "-show_entries", "stream=profile", "-of",
                                              "default=nw=1:nk=1", path});
        // rfind with position 0 tests for a prefix, so the longer profile name of the PS streams
        // passes too.
        EXPECT_EQ(probe.out.rfind("HE-AAC", 0), 0u) << name << ": " << probe.out;
    }
    outcome o;
    if (ours.audio.samples.empty() || ref.samples.empty()) return o;
    // our first call returns no samples: the streams are one frame apart
    const long lag = -2048;
    // The last argument leaves out the first 2048 samples with no skipped blocks, and 4096 with
    // one.
    const auto cmp = test_support::compare(ref.samples, ours.audio.samples, ref.channels, lag,
                                           size_t(skip_blocks) * 2048 - size_t(lag));
    o.snr = cmp.snr_db;
    double high = 0, total = 0;
    for (unsigned ch = 0; ch < ref.channels; ++ch) {
        // The reference starts one frame later than ours at 959, so equal block numbers cover the
        // same stretch of signal.
        const auto er = band_energies(ref.samples, ref.channels, ch, -lag);
        for (const auto& blk : er)
            for (int k = 0; k < 64; ++k) {
                total += blk[k];
                // At 48 kHz band 14 starts at 14 * 375 = 5250 Hz, just past the highest core tone.
                if (k >= 14) high += blk[k];  // above the core's 4.9 kHz
            }
        const auto eo = band_energies(ours.audio.samples, ref.channels, ch, 0);
        for (size_t b = size_t(skip_blocks); b < std::min(er.size(), eo.size()); ++b) {
            double peak = 0;
            for (double v : er[b]) peak = std::max(peak, v);
            for (int k = 0; k < 64; ++k) {
                // Bands 50 dB or more below the loudest one in their block are passed over, since
                // a ratio there would measure rounding. The second test keeps a silent block from
                // dividing by zero.
                if (er[b][k] < peak * 1e-5 || er[b][k] <= 0) continue;
                // The small addend keeps the logarithm finite when our band is empty; the
                // difference is then very large and still fails the limit.
                const double db = std::fabs(10 * std::log10((eo[b][k] + 1e-30) / er[b][k]));
                o.worst_band_db = std::max(o.worst_band_db, db);
            }
        }
    }
    // the SBR range must really be there, not dropped by both decoders
    EXPECT_GT(high, 0.02 * total) << name;
    return o;
}

// The limiter, interpolation, smoothing and amp_res fields keep their defaults; cases that need
// others change a copy.
sbr_header header(int start, int stop, int freq_scale = 2, int alter = 1, int xover = 0, int noise_bands = 2) {
    sbr_header h;
    h.start_freq = start;
    h.stop_freq = stop;
    h.freq_scale = freq_scale;
    h.alter_scale = alter;
    h.xover_band = xover;
    h.noise_bands = noise_bands;
    return h;
}

// The lambdas capture by value because they run long after this function has returned.
std::vector<case_desc> cases() {
    const sbr_header h = header(5, 9);
    std::vector<case_desc> c;
    // Wraps a code as a grid function that ignores the frame number, so that it can stand in for
    // class_cycle.
    auto fix = [](int code) { return [code](sbr_channel& ch, int) { fixfix(ch, code); }; };
    content tones;
    content noise_only;
    noise_only.tones = false;
    content sines_only;
    sines_only.tones = false;
    sines_only.harmonics = true;
    // A larger transmitted noise value means a lower noise floor, so 14 lets the sinusoids stand
    // out.
    sines_only.noise = 14;
    content sines_tones = tones;
    sines_tones.harmonics = true;
    c.push_back({"mono_fixfix1", [=] { return mono(24000, h, tones, fix(0)); }, 60});
    c.push_back({"mono_fixfix2", [=] { return mono(24000, h, tones, fix(1)); }, 60});
    c.push_back({"mono_fixfix4", [=] { return mono(24000, h, tones, fix(2)); }, 60});
    c.push_back({"mono_classes", [=] { return mono(24000, h, tones, class_cycle); }, 60});
    c.push_back({"mono_noise_only", [=] { return mono(24000, h, noise_only, class_cycle); }, 60});
    c.push_back({"mono_sinusoids_only", [=] { return mono(24000, h, sines_only, class_cycle); }, 60});
    c.push_back({"mono_sinusoids_tones", [=] { return mono(24000, h, sines_tones, fix(1)); }, 60});
    c.push_back({"mono_amp_res0", [=] {
                     sbr_header x = h;
                     x.amp_res = 0;
                     return mono(24000, x, tones, class_cycle);
                 }, 60});
    c.push_back({"mono_interpol0_smooth0", [=] {
                     sbr_header x = h;
                     x.interpol_freq = 0;
                     x.smoothing_mode = 0;
                     x.limiter_bands = 1;
                     x.limiter_gains = 0;
                     return mono(24000, x, sines_tones, class_cycle);
                 }, 60});
    c.push_back({"mono_limiter3_gains3", [=] {
                     sbr_header x = h;
                     x.limiter_bands = 3;
                     x.limiter_gains = 3;
                     return mono(24000, x, tones, class_cycle);
                 }, 60});
    c.push_back({"mono_linear_scale", [=] { return mono(24000, header(3, 7, 0, 1), tones, class_cycle); }, 60});
    c.push_back({"mono_linear_no_alter", [=] { return mono(24000, header(4, 6, 0, 0), tones, fix(1)); }, 60});
    c.push_back({"mono_scale1_xover", [=] { return mono(24000, header(7, 9, 1, 0, 1, 3), tones, fix(2)); }, 60});
    c.push_back({"mono_scale3_stop14", [=] { return mono(24000, header(2, 14, 3, 1, 0, 1), tones, class_cycle); }, 60});
    c.push_back({"mono_22050", [=] { return mono(22050, header(6, 7), tones, class_cycle); }, 60});
    c.push_back({"mono_invf_strong", [=] {
                     content k = tones;
                     k.invf = 3;
                     return mono(24000, h, k, fix(1));
                 }, 60});
    c.push_back({"mono_crc_type14", [=] {
                     auto s = mono(24000, h, tones, class_cycle);
                     // The CRC word stays at its default of zero, so this case covers reading past
                     // the field, not a correct checksum.
                     for (auto& f : s.frames) f.sbr.extension_type = 14;
                     return s;
                 }, 60});
    c.push_back({"mono_header_change", [=] {
                     auto s = mono(24000, h, tones, fix(1));
                     const sbr_header h2 = header(3, 8);
                     const band_counts n = counts_for(h2, 48000);
                     // From frame 8 on each frame carries the new header. The grids and
                     // resolutions stay, but the band counts change, so the values have to be
                     // filled again with the new counts.
                     for (int i = 8; i < kFrames; ++i) {
                         auto& f = s.frames[i];
                         f.sbr.h = h2;
                         f.sbr.header = true;
                         fill_channel(f.sbr.ch[0], h2, n, i, tones, false);
                     }
                     return s;
                 }, 60});
    // The two channels use different grids, which only an uncoupled pair can do.
    c.push_back({"stereo_uncoupled", [=] { return stereo(24000, h, tones, false, class_cycle, fix(1)); }, 60});
    c.push_back({"stereo_coupled", [=] { return stereo(24000, h, tones, true, class_cycle, nullptr); }, 60});
    c.push_back({"stereo_coupled_amp_res0", [=] {
                     sbr_header x = h;
                     x.amp_res = 0;
                     return stereo(24000, x, sines_tones, true, fix(1), nullptr);
                 }, 60});
    c.push_back({"stereo_noise_only", [=] { return stereo(24000, h, noise_only, false, fix(2), class_cycle); }, 60});
    return c;
}

// PS turns a mono core into stereo output, so these cases start from mono(). All skip one block,
// for the reason given at skip_blocks.
std::vector<case_desc> ps_cases() {
    const sbr_header h = header(5, 9);
    std::vector<case_desc> c;
    content tones;
    auto fix1 = [](sbr_channel& ch, int) { fixfix(ch, 1); };
    c.push_back({"ps20_iid1_icc1", [=] { return with_ps(mono(24000, h, tones, fix1), 1, 1, 0); }, 60, 1});
    c.push_back({"ps10_coarse", [=] { return with_ps(mono(24000, h, tones, fix1), 0, 0, 0); }, 60, 1});
    c.push_back({"ps34", [=] { return with_ps(mono(24000, h, tones, fix1), 2, 2, 0); }, 60, 1});
    c.push_back({"ps_mixing_b_fine", [=] { return with_ps(mono(24000, h, tones, class_cycle), 4, 4, 0); }, 60, 1});
    c.push_back({"ps_var_borders", [=] { return with_ps(mono(24000, h, tones, fix1), 1, 1, 1); }, 60, 1});
    // Mode 5 has 34 IID parameters and mode 1 has 20 ICC parameters, so one frame mixes both band
    // layouts.
    c.push_back({"ps_34_from_20", [=] { return with_ps(mono(24000, h, tones, fix1), 5, 1, 0); }, 60, 1});
    return c;
}

}  // namespace

class HeStreamCompare : public ::testing::TestWithParam<case_desc> {};

TEST_P(HeStreamCompare, MatchesFfmpeg) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    const case_desc& c = GetParam();
    const outcome o = compare_with_ffmpeg(c.make(), c.name, true, c.skip_blocks);
    RecordProperty("snr_db", std::to_string(o.snr));
    EXPECT_GE(o.snr, c.min_snr) << c.name;
    // The band limit catches an error confined to a weak band, which hardly moves the ratio over
    // the whole signal.
    EXPECT_LE(o.worst_band_db, 0.5) << c.name;
    std::printf("%-28s snr %6.1f dB, worst band %.3f dB\n", c.name.c_str(), o.snr, o.worst_band_db);
}

// The case name becomes part of the test name, so it has to be unique within its suite and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(HeAac, HeStreamCompare, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(HeAacV2, HeStreamCompare, ::testing::ValuesIn(ps_cases()),
                         [](const auto& info) { return info.param.name; });


// An LC stream at 22.05 kHz is up-sampled by the QMF banks (SBR mode 3). It
// must match ffmpeg's 22.05 kHz decode resampled to 44.1 kHz as closely as
// our own 22.05 kHz core decode matches ffmpeg's, so the QMF path adds no
// error of its own.
TEST(HeForcedUpsampling, MatchesFfmpegResampled) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    test_support::pcm in;
    in.rate = 22050;
    in.channels = 2;
    in.samples = test_support::music_like(22050, 2, 1.5, 3);
    const auto low = test_support::sine(22050, 2, 1.5, 700, 0.3);
    for (size_t i = 0; i < in.samples.size(); ++i) in.samples[i] = 0.3f * in.samples[i] + low[i];
    const std::string path = dir.file("lc22050.aac");
    test_support::ffmpeg_encode(in, path, {"-c:a", "aac", "-b:a", "96k", "-cutoff", "7000", "-f", "adts"}, dir);
    const auto bytes = test_support::read_file(path);
    const auto ref = test_support::ffmpeg_decode_f32(path);
    const std::string wav = dir.file("ref44100.wav");
    // The reference for the up-sampled output is made by ffmpeg alone, so nothing of our own
    // filter enters it.
    const auto r = test_support::run({"ffmpeg", "-v", "error", "-y", "-i", path, "-af",
                                      "aresample=44100:resampler=soxr:precision=28", "-c:a", "pcm_f32le", wav});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto up = test_support::read_wav(wav);
    ASSERT_EQ(ref.rate, 22050u);
    ASSERT_EQ(up.rate, 44100u);

    const auto decoded = decode_ours(bytes);
    const auto& frames = decoded.frames;
    const auto& ours = decoded.audio.samples;
    ASSERT_GT(frames.size(), 10u);
    // Frame 0 is left out, as the first call returns no samples.
    for (size_t i = 1; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].sbr, AACDLIB_NO_SBR_UPSAMPLED);
        EXPECT_EQ(frames[i].sample_rate, 44100u);
        EXPECT_EQ(frames[i].error, 0);
    }
    // The filter banks and the resampler have different delays, so the shift is searched for
    // rather than assumed.
    const long lag = test_support::best_lag(up.samples, ours, 2, 2600);
    const double snr = test_support::compare(up.samples, ours, 2, lag, 8192).snr_db;

    // The second decode leaves the core at 22.05 kHz and gives the yardstick for the first.
    decode_options plain;
    plain.no_upsampling = 1;
    const auto core = decode_ours(bytes, plain).audio.samples;
    const long core_lag = test_support::best_lag(ref.samples, core, 2, 2100);
    const double core_snr = test_support::compare(ref.samples, core, 2, core_lag, 4096).snr_db;
    std::printf("forced up-sampling %.1f dB, core %.1f dB\n", snr, core_snr);
    EXPECT_GT(snr, 30);
    // The cap keeps a nearly exact core from asking more than the resampled reference can show. A
    // core at 40 dB requires more than 38.5 dB, one at 90 dB only more than 58.5 dB.
    EXPECT_GT(snr, std::min(core_snr, 60.0) - 1.5);
}

// An LFE after the channel element carries its own SBR payload (header only):
// it decodes low band only, frame after frame, without an SBR error.
TEST(HeStreams, LfeWithSbrPayloadDecodes) {
    const sbr_header h = header(5, 9);
    content k;
    stream_desc s = mono(24000, h, k, [](sbr_channel& c, int) { fixfix(c, 1); });
    s.lfe_after = true;
    const auto ours = decode_ours(build_adts(s));
    // Equal counts show that each call consumed a whole ADTS frame, LFE element and payload
    // included.
    ASSERT_EQ(ours.frames.size(), s.frames.size());
    for (const auto& fi : ours.frames) {
        EXPECT_EQ(fi.error, 0) << aacdlib_get_error_message(fi.error);
    }
    EXPECT_GT(ours.audio.samples.size(), 0u);
}

// SBR that starts after the first frames needs channel buffers of twice the
// frame length, which only a decoder that up-samples from the start has: with
// up-sampling off, every frame from the first SBR payload on fails with 23
// (and no output, nor a byte count: the caller steps by the ADTS length),
// while the same stream decodes cleanly when up-sampling is on or when SBR is
// there from the first frame.
TEST(HeStreams, SbrAppearingLaterFailsOnlyWithoutUpsampling) {
    const sbr_header h = header(5, 9);
    content k;
    struct row {
        int first_sbr_frame;
        uint8_t no_upsampling;
        bool fails;
    };
    // The first two rows each lack one of the two conditions, so they show that neither is enough
    // to cause the failure; only the third has both.
    for (const row& r : {row{0, 1, false}, row{3, 0, false}, row{3, 1, true}}) {
        stream_desc s = mono(24000, h, k, [](sbr_channel& c, int) { fixfix(c, 1); });
        // Clearing the flag leaves out the fill element, so these frames are plain LC.
        for (int i = 0; i < r.first_sbr_frame; ++i) s.frames[size_t(i)].has_sbr = false;
        const auto bytes = build_adts(s);
        // decode_ours stops at the first call that consumes nothing, which is what a failing frame
        // does here, so this test drives the decoder itself.
        aacdlib_decoder* d = aacdlib_open();
        aacdlib_configuration* c = aacdlib_get_configuration(d);
        c->output_format = AACDLIB_FMT_FLOAT;
        c->no_upsampling = r.no_upsampling;
        ASSERT_EQ(aacdlib_set_configuration(d, c), 1);
        uint32_t rate = 0;
        uint8_t channels = 0;
        ASSERT_EQ(aacdlib_init(d, bytes.data(), uint32_t(bytes.size()), &rate, &channels), 0);
        size_t frame = 0;
        for (size_t at = 0; at + 7 <= bytes.size(); ++frame) {
            // The 13-bit frame length is spread over three bytes: 2 bits, 8 bits and 3 bits. A
            // length of 300 is stored as 0, 37 and 4, and 37 * 8 + 4 = 300.
            const size_t len = (size_t(bytes[at + 3] & 3) << 11) | (size_t(bytes[at + 4]) << 3) | (bytes[at + 5] >> 5);
            // A length below the header size would leave the loop stuck or out of step with the
            // frames.
            ASSERT_GE(len, 7u);
            aacdlib_frame_info info{};
            const void* out = aacdlib_decode(d, &info, bytes.data() + at, uint32_t(bytes.size() - at));
            // Even in the failing row the frames before the first SBR payload must decode.
            const bool fails = r.fails && int(frame) >= r.first_sbr_frame;
            EXPECT_EQ(info.error, fails ? 23 : 0) << "first SBR frame " << r.first_sbr_frame << ", no_upsampling "
                                                  << int(r.no_upsampling) << ", frame " << frame;
            EXPECT_EQ(out == nullptr, fails) << frame;
            if (!fails) {
                EXPECT_EQ(info.bytes_consumed, len) << frame;
            }
            at += len;
        }
        // The walk must have met each frame that was built, so an early end cannot pass unnoticed.
        EXPECT_EQ(frame, s.frames.size());
        aacdlib_close(d);
    }
    EXPECT_STREQ(aacdlib_get_error_message(23), "First SBR frame is not the same as first AAC frame");
}
