// Imports of ffmpeg-made M4A, ADTS and ADIF files through the reader logic,
// compared with ffmpeg's own decoding; seeking, multichannel order and tags.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "plugin_test_util.h"
#include "test_support/compare.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"
#include "velaplug/export_session.h"
#include "velaplug/import_session.h"

using namespace velaplug;
using test_support::run;
using test_support::temp_dir;

namespace {

const std::function<bool()> kAllow = [] { return true; };
const std::function<bool()> kRefuse = [] { return false; };

std::vector<float> read_all(ImportSession& s, int chunk = 5000) {
    std::vector<float> out;
    std::vector<int16_t> buf(size_t(chunk) / 2 + 8);
    for (int guard = 0; guard < 1000000; ++guard) {
        int bytes = 0, status = 0;
        auto r = s.Read(buf.data(), chunk, &bytes, &status);
        if (r != ImportSession::ReadResult::Ok) {
            EXPECT_EQ(r, ImportSession::ReadResult::End);
            EXPECT_EQ(status, 2);
            break;
        }
        EXPECT_EQ(bytes % int(s.BlockAlign()), 0);
        for (int i = 0; i < bytes / 2; ++i) out.push_back(float(buf[size_t(i)]) / 32768.0f);
    }
    return out;
}

std::string make_file(const temp_dir& dir, const std::string& name, unsigned channels, double seconds,
                      std::vector<std::string> options) {
    test_support::pcm input{44100, channels, test_support::music_like(44100, channels, seconds)};
    std::string path = dir.file(name);
    // Noise substitution decodes to a decoder's own noise: left out for comparisons.
    options.insert(options.begin(), {"-aac_pns", "0"});
    test_support::ffmpeg_encode(input, path, options, dir);
    return path;
}

// Our import against ffmpeg's decoding of the same file.
void expect_like_ffmpeg(const std::string& path, const std::vector<float>& ours, unsigned channels,
                        double min_snr = 40.0) {
    auto theirs = test_support::ffmpeg_decode_f32(path);
    ASSERT_EQ(theirs.channels, channels);
    long lag = test_support::best_lag(theirs.samples, ours, channels, 3000);
    auto c = test_support::compare(theirs.samples, ours, channels, lag, 2048);
    EXPECT_GT(c.snr_db, min_snr) << "lag " << lag;
    EXPECT_GT(c.frames, theirs.frames() / 2);
}

// An ADIF stream of the raw data blocks of an ADTS stream (LC, 44.1 kHz, stereo).
std::vector<uint8_t> adif_from_adts(const std::vector<uint8_t>& adts, uint32_t bitrate) {
    std::vector<uint8_t> out{'A', 'D', 'I', 'F'};
    uint64_t acc = 0;
    int bits = 0;
    auto put = [&](uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc = acc << 1 | ((v >> i) & 1);
            if (++bits == 8) {
                out.push_back(uint8_t(acc));
                acc = 0;
                bits = 0;
            }
        }
    };
    put(0, 1);        // no copyright id
    put(0, 1);        // original_copy
    put(0, 1);        // home
    put(0, 1);        // constant rate
    put(bitrate, 23);
    put(0, 4);        // one program config element
    put(0, 20);       // buffer fullness
    put(0, 4);        // element_instance_tag
    put(1, 2);        // LC
    put(4, 4);        // 44100
    put(1, 4);        // one front element
    put(0, 4);
    put(0, 4);
    put(0, 2);
    put(0, 3);
    put(0, 4);
    put(0, 1);
    put(0, 1);
    put(0, 1);
    put(1, 1);        // a channel pair
    put(0, 4);
    while (bits) put(0, 1);  // byte alignment
    put(0, 8);        // no comment
    for (size_t at = 0; at + 7 <= adts.size();) {
        size_t len = (adts[at + 3] & 3u) << 11 | unsigned(adts[at + 4]) << 3 | adts[at + 5] >> 5;
        size_t header = (adts[at + 1] & 1) ? 7 : 9;
        out.insert(out.end(), adts.begin() + long(at + header), adts.begin() + long(at + len));
        at += len;
    }
    return out;
}

// The plug-in's own export (the codec library's path) of a music-like
// 44.1 kHz stereo signal at a constant rate: the MP4's path, or with `adts`
// its ADTS copy's; empty when the export failed.
std::string export_own(const temp_dir& dir, const std::string& name, int profile, int kbps, double seconds,
                       bool adts) {
    AudioFormatRecord format;
    EncoderSettingsBlock block;
    block[AacProfile] = profile;
    block[BitRate] = kbps;
    block[VbrMode] = 0;
    block[ExportAAC] = adts ? 1 : 0;
    ExportSession s(format, block);
    std::string mp4 = dir.file(name + ".mp4");
    s.SetPath(mp4);
    int err = 0;
    if (s.Start(&err) != ExportSession::StartResult::Ok) return {};
    auto pcm = plugtest::to_pcm16(test_support::music_like(44100, 2, seconds));
    bool bad = false;
    if (!s.Write(pcm.data(), int(pcm.size() * 2), &bad) || bad || !s.Finish("Talvia AAC Codec")) return {};
    return adts ? ExportSession::AdtsPath(mp4) : mp4;
}

// HE-AAC at 64 kbit/s as ADTS.
std::string export_he_adts(const temp_dir& dir, const std::string& name, double seconds) {
    return export_own(dir, name, kProfileHe, 64, seconds, true);
}

// A copy of the file's audio track at half its time scale, every duration
// and rendering offset halved: the reader decodes it at twice the track's rate.
void copy_at_half_time_scale(const std::string& from, const std::string& to) {
    MP4FileHandle in = MP4Read(from.c_str());
    ASSERT_NE(in, nullptr);
    MP4TrackId t = MP4FindTrackId(in, 0, MP4_AUDIO_TRACK_TYPE);
    MP4FileHandle out = MP4Create(to.c_str());
    ASSERT_NE(out, nullptr);
    MP4TrackId o = MP4AddAudioTrack(out, MP4GetTrackTimeScale(in, t) / 2, MP4_INVALID_DURATION, MP4_MPEG4_AUDIO_TYPE);
    uint8_t* config = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(MP4GetTrackESConfiguration(in, t, &config, &size));
    EXPECT_TRUE(MP4SetTrackESConfiguration(out, o, config, size));
    std::free(config);
    for (MP4SampleId id = 1; id <= MP4GetTrackNumberOfSamples(in, t); ++id) {
        uint8_t* bytes = nullptr;
        MP4Duration duration = 0, offset = 0;
        ASSERT_TRUE(MP4ReadSample(in, t, id, &bytes, &size, nullptr, &duration, &offset));
        EXPECT_TRUE(MP4WriteSample(out, o, bytes, size, duration / 2, offset / 2, true));
        std::free(bytes);
    }
    EXPECT_TRUE(MP4Close(out));
    MP4Close(in);
}

// Seeks a stereo session to `target` and compares what follows with the
// continuous decode `all`: after the first frame the decoder's state is that
// of a continuous decode.
void expect_seek_lands(ImportSession& sought, const std::vector<float>& all, uint64_t target, const std::string& what) {
    ASSERT_TRUE(sought.Seek(target)) << what << " " << target;
    std::vector<int16_t> buf(4096 * 2);
    std::vector<float> got;
    while (got.size() < 8192) {
        int bytes = 0, status = 0;
        ASSERT_EQ(sought.Read(buf.data(), int(buf.size() * 2), &bytes, &status), ImportSession::ReadResult::Ok);
        for (int i = 0; i < bytes / 2; ++i) got.push_back(float(buf[size_t(i)]) / 32768.0f);
    }
    ASSERT_GE(all.size(), target * 2 + got.size()) << what;
    std::vector<float> expect(all.begin() + long(target * 2), all.begin() + long(target * 2 + got.size()));
    auto c = test_support::compare(expect, got, 2, 0, 2048);
    EXPECT_GT(c.snr_db, 60.0) << what << " " << target;
}

}  // namespace

TEST(Import, FfmpegFilesDecodeAsFfmpegDecodesThem) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool raw;
    } cases[] = {
        {"a.m4a", {"-c:a", "aac", "-b:a", "128k"}, false},
        {"a.mp4", {"-c:a", "aac", "-b:a", "96k", "-f", "mp4"}, false},
        {"a.aac", {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}, true},
    };
    for (const auto& c : cases) {
        std::string path = make_file(dir, c.name, 2, 2.0, c.options);
        int err = 0;
        ImportSession s(path, &err);
        ASSERT_TRUE(s.Opened()) << c.name;
        EXPECT_EQ(s.IsRaw(), c.raw);
        EXPECT_EQ(s.Format().sampleRate, 44100);
        EXPECT_EQ(s.Format().channels, 2);
        EXPECT_EQ(s.Format().bitsPerSample, 16);
        EXPECT_EQ(s.BlockAlign(), 4u);
        EXPECT_NEAR(double(s.DurationMs()), 2000.0, 100.0) << c.name;
        EXPECT_GT(s.AverageBitRate(), 50000) << c.name;
        std::string d = s.Description();
        EXPECT_EQ(d.rfind("MPEG-4 AAC file, Sample rate: 44100 Hz, Channels: 2, Average Bit Rate: ", 0), 0u) << d;
        EXPECT_EQ(s.Description(), s.Description());
        ASSERT_TRUE(s.Start(kAllow));
        EXPECT_FALSE(s.Start(kAllow));
        auto pcm = read_all(s, c.raw ? 4099 : 16384);
        expect_like_ffmpeg(path, pcm, 2);
        // The announced total is delivered, with silence where the decoder ends early.
        EXPECT_GE(pcm.size() * 2, s.TotalBytes()) << c.name;
        EXPECT_TRUE(s.Finish());
        EXPECT_FALSE(s.Finish());
        int bytes = 0, status = 0;
        int16_t b[4];
        EXPECT_EQ(s.Read(b, 8, &bytes, &status), ImportSession::ReadResult::NotStarted);
    }
}

// Movie fragments: with an empty movie box, and with the first samples in the
// movie box and the rest in fragments. All of the audio arrives, as ffmpeg
// decodes it, and a seek lands in a fragment as a continuous decode does.
TEST(Import, MovieFragmentsAreRead) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    const char* flags[] = {"frag_keyframe+empty_moov", "frag_keyframe"};
    for (const char* f : flags) {
        std::string path = make_file(dir, std::string(f) + ".m4a", 2, 3.0,
                                     {"-c:a", "aac", "-b:a", "128k", "-movflags", f, "-frag_duration", "500000"});
        int err = 0;
        ImportSession s(path, &err);
        ASSERT_TRUE(s.Opened()) << f;
        EXPECT_EQ(s.Format().channels, 2);
        EXPECT_NEAR(double(s.DurationMs()), 3000.0, 50.0) << f;
        ASSERT_TRUE(s.Start(kAllow));
        auto pcm = read_all(s, 16384);
        auto theirs = test_support::ffmpeg_decode_f32(path);
        EXPECT_NEAR(double(pcm.size() / 2), double(theirs.frames()), 2048.0) << f;
        expect_like_ffmpeg(path, pcm, 2);
        EXPECT_TRUE(s.Finish());

        ImportSession sought(path, &err);
        ASSERT_TRUE(sought.Start(kAllow));
        expect_seek_lands(sought, pcm, 110000, f);  // past the first half second
    }
}

TEST(Import, AdifStreamAndAnId3TaggedAdtsStream) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    std::string adtsPath = make_file(dir, "b.aac", 2, 2.0, {"-c:a", "aac", "-b:a", "128k", "-f", "adts"});
    auto adts = test_support::read_file(adtsPath);
    auto reference = test_support::ffmpeg_decode_f32(adtsPath);
    for (uint32_t bitrate : {128000u, 0u}) {
        std::string adifPath = dir.file("b" + std::to_string(bitrate) + ".adif");
        test_support::write_file(adifPath, adif_from_adts(adts, bitrate));
        int err = 0;
        ImportSession s(adifPath, &err);
        ASSERT_TRUE(s.Opened());
        EXPECT_EQ(s.Format().channels, 2);
        EXPECT_EQ(s.Format().sampleRate, 44100);
        EXPECT_GT(s.AverageBitRate(), 0);
        EXPECT_GT(s.TotalBytes(), 0u);
        ASSERT_TRUE(s.Start(kAllow));
        auto pcm = read_all(s);
        long lag = test_support::best_lag(reference.samples, pcm, 2, 3000);
        EXPECT_GT(test_support::compare(reference.samples, pcm, 2, lag, 2048).snr_db, 40.0) << bitrate;
    }
    // 1000 bytes of tag plus a footer before the stream.
    std::vector<uint8_t> tagged{'I', 'D', '3', 4, 0, 0x10, 0, 0, 0x07, 0x68};
    tagged.resize(1020, 0);
    tagged.insert(tagged.end(), adts.begin(), adts.end());
    std::string taggedPath = dir.file("tagged.aac");
    test_support::write_file(taggedPath, tagged);
    int err = 0;
    ImportSession t(taggedPath, &err), plain(adtsPath, &err);
    ASSERT_TRUE(t.Opened());
    ASSERT_TRUE(t.Start(kAllow));
    ASSERT_TRUE(plain.Start(kAllow));
    EXPECT_EQ(read_all(t), read_all(plain));
}

TEST(Import, SurroundArrivesInTheHostsOrderWhenAllowed) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    // A tone of its own per channel, in WAV order L, R, C, LFE, Ls, Rs.
    const double freqs[6] = {300, 500, 700, 60, 1100, 1300};
    test_support::pcm input{48000, 6, std::vector<float>(48000 * 2 * 6)};
    for (size_t f = 0; f < input.frames(); ++f)
        for (int c = 0; c < 6; ++c)
            input.samples[f * 6 + size_t(c)] = 0.3f * float(std::sin(2 * M_PI * freqs[c] * double(f) / 48000.0));
    std::string path = dir.file("six.m4a");
    test_support::ffmpeg_encode(input, path, {"-aac_pns", "0", "-c:a", "aac", "-b:a", "384k"}, dir);
    int err = 0;
    ImportSession refused(path, &err);
    ASSERT_TRUE(refused.Opened());
    EXPECT_EQ(refused.Format().channels, 6);
    EXPECT_FALSE(refused.Start(kRefuse));
    EXPECT_FALSE(refused.IsStarted());
    ImportSession s(path, &err);
    ASSERT_TRUE(s.Start(kAllow));
    auto pcm = read_all(s);
    long lag = test_support::best_lag(input.samples, pcm, 6, 4000);
    // Each output channel correlates with its own input tone.
    for (int c = 0; c < 6; ++c) {
        std::vector<float> a, b;
        for (size_t f = 4096; f + 4096 < input.frames() && (f + size_t(lag)) * 6 < pcm.size(); ++f) {
            a.push_back(input.samples[f * 6 + size_t(c)]);
            b.push_back(pcm[(f + size_t(lag)) * 6 + size_t(c)]);
        }
        EXPECT_GT(test_support::compare(a, b, 1).snr_db, 10.0) << "channel " << c;
    }
}

TEST(Import, SeekingLandsOnTheSample) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    std::string m4a = make_file(dir, "s.m4a", 2, 3.0, {"-c:a", "aac", "-b:a", "128k"});
    std::string adts = make_file(dir, "s.aac", 2, 3.0, {"-c:a", "aac", "-b:a", "128k", "-f", "adts"});
    std::string adif = dir.file("s.adif");
    test_support::write_file(adif, adif_from_adts(test_support::read_file(adts), 128000));
    for (const std::string& path : {m4a, adts, adif}) {
        int err = 0;
        ImportSession whole(path, &err), sought(path, &err);
        ASSERT_TRUE(whole.Start(kAllow));
        auto all = read_all(whole);
        ASSERT_TRUE(sought.Start(kAllow));
        // Forwards and backwards (an ADIF stream decodes forwards, and goes
        // back through the frames it has seen).
        for (uint64_t target : {50000ull, 20000ull, 100000ull, 3000ull, 1024ull}) {
            expect_seek_lands(sought, all, target, path);
            if (HasFatalFailure()) return;
        }
        // Past the end: the next read ends.
        ASSERT_TRUE(sought.Seek(100000000ull));
        int bytes = 0, status = 0;
        std::vector<int16_t> buf(4096);
        while (sought.Read(buf.data(), 8192, &bytes, &status) == ImportSession::ReadResult::Ok) {
        }
        EXPECT_EQ(status, 2);
    }
}

// Raw streams, LC and HE: a seek lands on the frame sought wherever it lies,
// also within the first unit, and rewinding gives the stream from its start.
TEST(Import, RawSeeksDeliverTheFrameSoughtFromTheStartOn) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    std::string lc = make_file(dir, "lc.aac", 2, 3.0, {"-c:a", "aac", "-aac_is", "0", "-b:a", "128k", "-f", "adts"});
    std::string adif = dir.file("lc.adif");
    test_support::write_file(adif, adif_from_adts(test_support::read_file(lc), 128000));
    std::string he = export_he_adts(dir, "he", 3.0);
    ASSERT_FALSE(he.empty());

    struct Case {
        std::string path;
        uint64_t unit;  // output frames per access unit
    } cases[] = {{lc, 1024}, {adif, 1024}, {he, 2048}};
    for (const auto& c : cases) {
        int err = 0;
        ImportSession whole(c.path, &err), sought(c.path, &err);
        ASSERT_TRUE(whole.Start(kAllow)) << c.path;
        const auto all = read_all(whole);
        ASSERT_GT(all.size(), 8 * c.unit * 2) << c.path;
        ASSERT_TRUE(sought.Start(kAllow));
        std::vector<int16_t> buf(4096);
        int bytes = 0, status = 0;
        ASSERT_EQ(sought.Read(buf.data(), 8192, &bytes, &status), ImportSession::ReadResult::Ok);
        const uint64_t u = c.unit;
        // Backwards, forwards and back again; each read runs to the end.
        for (uint64_t target : std::vector<uint64_t>{0, 3 * u + 100, 100, u - 1, u, 2 * u, u / 2 + 1, 5 * u + 17, 0}) {
            ASSERT_TRUE(sought.Seek(target)) << c.path << " " << target;
            auto got = read_all(sought);
            std::vector<float> expect(all.begin() + long(target * 2), all.end());
            ASSERT_EQ(got.size(), expect.size()) << c.path << " " << target;
            if (target < u) {
                // Within the first unit decoding starts afresh: exactly a fresh read.
                EXPECT_EQ(got, expect) << c.path << " " << target;
            } else if (u == 1024) {
                // One frame before the one sought primes the decoder: the same samples.
                EXPECT_EQ(got, expect) << c.path << " " << target;
            } else {
                // Spectral band replication picks up its envelopes anew; the
                // samples line up with a fresh read's.
                EXPECT_EQ(test_support::best_lag(expect, got, 2, 3000), 0) << c.path << " " << target;
                EXPECT_GT(test_support::compare(expect, got, 2).snr_db, 12.0) << c.path << " " << target;
            }
        }
    }
}

// An MP4 seek decodes afresh from the sample before the one sought: what
// follows Seek(t) is the continuous decode from t, exactly for LC and wherever
// the reader stood before; within the first unit (and so at 0) it is a fresh
// read, for HE too.
TEST(Import, Mp4SeeksGiveTheContinuousDecodeFromTheFrameSought) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    std::string ff = make_file(dir, "ff.m4a", 2, 3.0, {"-c:a", "aac", "-b:a", "128k"});
    std::string lc = export_own(dir, "lc", kProfileLc, 128, 3.0, false);
    std::string he = export_own(dir, "he", kProfileHe, 64, 3.0, false);
    ASSERT_FALSE(lc.empty());
    ASSERT_FALSE(he.empty());
    std::string half = dir.file("half.m4a");
    copy_at_half_time_scale(lc, half);
    if (HasFatalFailure()) return;
    struct Case {
        std::string path;
        uint64_t unit;   // output frames per sample
        bool onlyFirst;  // HE: spectral band replication picks up its envelopes anew later on
    } cases[] = {{ff, 1024, false}, {lc, 1024, false}, {half, 1024, false}, {he, 2048, true}};
    for (const auto& c : cases) {
        int err = 0;
        ImportSession whole(c.path, &err), sought(c.path, &err);
        ASSERT_TRUE(whole.Start(kAllow)) << c.path;
        const auto all = read_all(whole);
        const uint64_t length = whole.LengthFrames(), u = c.unit;
        ASSERT_GT(length, 60000u) << c.path;
        ASSERT_TRUE(sought.Start(kAllow));
        for (uint64_t target : std::vector<uint64_t>{0, 100, u - 1, u, u + 1, 7 * u, 7 * u + 1, 50000, 0}) {
            if (c.onlyFirst && target >= u) continue;
            // The decoder holds other samples first: from a read elsewhere.
            ASSERT_TRUE(sought.Seek((target + 70001) % length));
            std::vector<int16_t> buf(8192);
            int bytes = 0, status = 0;
            ASSERT_EQ(sought.Read(buf.data(), 16384, &bytes, &status), ImportSession::ReadResult::Ok);
            ASSERT_TRUE(sought.Seek(target)) << c.path << " " << target;
            EXPECT_EQ(sought.PositionFrames(), target);
            auto got = read_all(sought);
            std::vector<float> expect(all.begin() + long(target * 2), all.end());
            ASSERT_EQ(got.size(), expect.size()) << c.path << " " << target;
            EXPECT_EQ(got, expect) << c.path << " " << target;
        }
    }
}

// Seeks into the last sample and at or past the end of a 3 s ffmpeg file
// (131 samples, the last of 204 frames; the announced length, 1024 frames
// longer, ends in silence): what follows is the rest up to the length, as a
// continuous read has it, and the position never passes the length.
TEST(Import, Mp4SeeksNearTheEndDeliverTheRestUpToTheLength) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    std::string ff = make_file(dir, "ff.m4a", 2, 3.0, {"-c:a", "aac", "-b:a", "128k"});
    int err = 0;
    ImportSession whole(ff, &err), sought(ff, &err);
    ASSERT_TRUE(whole.Start(kAllow));
    const auto all = read_all(whole);
    const uint64_t length = whole.LengthFrames();
    ASSERT_EQ(length, 133324u);
    ASSERT_EQ(all.size(), length * 2);
    ASSERT_TRUE(sought.Start(kAllow));
    struct Case {
        uint64_t target, position;  // the position after the seek
    } cases[] = {{132096, 132096},  // the last sample's first frame
                 {132200, 132200},  // within it
                 {132300, 132300},  // the silence after it
                 {133200, 133200}, {length - 1, length - 1},
                 // At or past the end nothing follows.
                 {length, length - 1}, {length + 1, length - 1}, {200000, length - 1}};
    for (const auto& c : cases) {
        ASSERT_TRUE(sought.Seek(c.target)) << c.target;
        EXPECT_EQ(sought.PositionFrames(), c.position) << c.target;
        auto got = read_all(sought);
        const uint64_t rest = length - std::min(c.target, length);
        ASSERT_EQ(got.size(), rest * 2) << c.target;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), all.end() - long(rest * 2))) << c.target;
        EXPECT_LE(sought.PositionFrames(), length) << c.target;
    }
}

// The average bit rate of an ADTS stream is its bytes over its duration, HE
// and HE with parametric stereo (whose headers give the core's rate) as LC.
TEST(Import, AdtsBitRateIsTheBytesOverTheDuration) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    struct Case {
        std::string path;
        int kbps;
    } cases[] = {{make_file(dir, "lc.aac", 2, 3.0, {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}), 128},
                 {export_own(dir, "he", kProfileHe, 64, 3.0, true), 64},
                 {export_own(dir, "ps", kProfileHe, 32, 3.0, true), 32}};
    for (const auto& c : cases) {
        ASSERT_FALSE(c.path.empty());
        int err = 0;
        ImportSession s(c.path, &err);
        ASSERT_TRUE(s.Opened()) << c.path;
        auto theirs = test_support::ffmpeg_decode_f32(c.path);
        const double seconds = double(theirs.frames()) / theirs.rate;
        const double expect = double(std::filesystem::file_size(c.path)) * 8.0 / seconds;
        EXPECT_NEAR(s.AverageBitRate(), expect, expect * 0.01) << c.path;
        EXPECT_NEAR(s.AverageBitRate(), c.kbps * 1000.0, c.kbps * 100.0) << c.path;
        EXPECT_NE(std::string(s.Description()).find("Average Bit Rate: " + std::to_string(s.AverageBitRate()) + " bps"),
                  std::string::npos);
    }
}

TEST(Import, TagsReadAndWrittenBack) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    std::string path = make_file(dir, "t.m4a", 2, 0.5,
                                 {"-c:a", "aac", "-b:a", "64k", "-metadata", "title=Old", "-metadata", "artist=Someone",
                                  "-metadata", "album=Disc", "-metadata", "track=3"});
    int err = 0;
    {
        ImportSession s(path, &err);
        ASSERT_TRUE(s.Opened());
        EXPECT_EQ(s.Tags().title, "Old");
        EXPECT_EQ(s.Tags().artist, "Someone");
        EXPECT_EQ(s.Tags().album, "Disc");
        EXPECT_EQ(s.Tags().GetTrackNumber(), 2);
        // The track number alone is not a tag change for Finish.
        ASSERT_TRUE(s.SetTrackNumber(6));
        EXPECT_FALSE(s.TagsModified());
        s.SetTag(&TagSet::title, "");
        EXPECT_FALSE(s.TagsModified());
        s.SetTag(&TagSet::title, "New title");
        s.SetTag(&TagSet::genre, "Blues");
        s.SetTag(&TagSet::year, "1999");
        EXPECT_TRUE(s.TagsModified());
        ASSERT_TRUE(s.Start(kAllow));
        EXPECT_FALSE(s.WriteTags());  // open for decoding
        EXPECT_TRUE(s.Finish());
        EXPECT_FALSE(s.TagsModified());
    }
    auto tags = run({"/usr/bin/python3", "-c",
                     "import sys, mutagen.mp4 as m; t = m.MP4(sys.argv[1]).tags; "
                     "print(t['\\xa9nam'][0], t['\\xa9ART'][0], t['\\xa9gen'][0], t['\\xa9day'][0], t['trkn'][0][0])",
                     path});
    EXPECT_EQ(tags.out, "New title Someone Blues 1999 7\n") << tags.err;
    // Still a valid file for ffmpeg.
    EXPECT_EQ(run({"ffprobe", "-v", "error", "-i", path}).err, "");
}

// Tags of a file with movie fragments cannot be written back: a new movie
// box would land behind the fragments, which then name no known track. Both
// writers (WriteTags and Finish with changed tags) say so and leave the file
// as it was; the session that could not write stays started.
TEST(Import, TagsOfAFileWithMovieFragmentsAreRefused) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    std::string path =
        make_file(dir, "f.m4a", 2, 0.5, {"-c:a", "aac", "-b:a", "64k", "-movflags", "frag_keyframe+empty_moov"});
    const auto original = test_support::read_file(path);
    auto files = [&] { return std::distance(std::filesystem::directory_iterator(dir.path()), {}); };
    const auto before = files();
    int err = 0;
    ImportSession s(path, &err);
    ASSERT_TRUE(s.Opened());
    s.SetTag(&TagSet::title, std::string(50, 'A').c_str());
    s.SetTag(&TagSet::album, "Alb");
    EXPECT_FALSE(s.WriteTags());
    EXPECT_TRUE(s.TagsModified());
    ASSERT_TRUE(s.Start(kAllow));
    EXPECT_GT(read_all(s, 16384).size(), 40000u);
    EXPECT_FALSE(s.Finish());
    EXPECT_TRUE(s.IsStarted());
    EXPECT_TRUE(test_support::read_file(path) == original);
    EXPECT_EQ(files(), before);  // no temporaries
    EXPECT_EQ(run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"}).err, "");
}

TEST(Import, FilesThatAreNotImported) {
    temp_dir dir;
    int err = 0;
    ImportSession missing(dir.file("none.m4a"), &err);
    EXPECT_FALSE(missing.Opened());
    EXPECT_NE(err, 0);
    // An MPEG audio track in MP4.
    std::string mp3 = dir.file("mp3.mp4");
    {
        MP4FileHandle f = MP4Create(mp3.c_str());
        MP4TrackId t = MP4AddAudioTrack(f, 44100, 1152, 0x69);
        uint8_t b[100] = {};
        MP4WriteSample(f, t, b, 100);
        MP4Close(f);
    }
    err = 0;
    EXPECT_FALSE(ImportSession(mp3, &err).Opened());
    EXPECT_EQ(err, 0);
    // An AAC track whose time scale (read as its sample rate) is past 2^31:
    // no rate to announce, and no count goes negative on the way.
    std::string scale = dir.file("scale.mp4");
    {
        MP4FileHandle f = MP4Create(scale.c_str());
        MP4TrackId t = MP4AddAudioTrack(f, 0xA000AC44u, 1024, 0x67);
        uint8_t b[100] = {};
        MP4WriteSample(f, t, b, 100);
        MP4WriteSample(f, t, b, 100);
        MP4Close(f);
    }
    err = 0;
    EXPECT_FALSE(ImportSession(scale, &err).Opened());
    // Raw bytes with no header, short files, truncated and corrupt streams.
    std::vector<std::vector<uint8_t>> bad{
        std::vector<uint8_t>(5000, 0x55), {}, {0xFF, 0xF1}, {'A', 'D', 'I', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {0, 0, 0, 8, 'f', 't', 'y', 'p', 0, 0},
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        std::string p = dir.file("bad" + std::to_string(i));
        test_support::write_file(p, bad[i]);
        ImportSession s(p, &err);
        EXPECT_FALSE(s.Opened()) << i;
        EXPECT_FALSE(s.Start(kAllow));
    }
}

// Raw streams whose core runs at 24 kHz or less: LC at a low rate, and HE-AAC,
// whose SBR doubles the core rate. Each is announced at the rate and length it
// decodes to, delivers what it announces, and matches ffmpeg's decoding.
TEST(Import, LowCoreRateAdtsStreamsAnnounceWhatTheyDeliver) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    const double seconds = 3.0;
    std::string lc22 = dir.file("lc22.aac");
    test_support::ffmpeg_encode({22050, 2, test_support::music_like(22050, 2, seconds)}, lc22,
                                {"-aac_pns", "0", "-c:a", "aac", "-b:a", "64k", "-f", "adts"}, dir);
    std::string he44 = export_he_adts(dir, "he44", seconds);
    ASSERT_FALSE(he44.empty());
    struct Case {
        std::string path;
        int rate;
        double minSnr;
    } cases[] = {{lc22, 22050, 40.0}, {he44, 44100, 10.0}};
    for (const auto& c : cases) {
        int err = 0;
        ImportSession s(c.path, &err);
        ASSERT_TRUE(s.Opened()) << c.path;
        ASSERT_TRUE(s.IsRaw());
        EXPECT_EQ(s.Format().sampleRate, c.rate) << c.path;
        EXPECT_EQ(s.Format().channels, 2);
        auto theirs = test_support::ffmpeg_decode_f32(c.path);
        EXPECT_EQ(theirs.rate, unsigned(c.rate));
        // The stream's length (the export adds its end frames to the input's 3 s).
        EXPECT_GE(double(s.DurationMs()), seconds * 1000.0) << c.path;
        EXPECT_NEAR(double(s.DurationMs()), double(theirs.frames()) * 1000.0 / c.rate, 50.0) << c.path;
        ASSERT_TRUE(s.Start(kAllow));
        auto pcm = read_all(s, 4099);
        EXPECT_GE(pcm.size() * 2, s.TotalBytes()) << c.path;
        EXPECT_NEAR(double(pcm.size() / 2), double(theirs.frames()), 2048.0) << c.path;
        expect_like_ffmpeg(c.path, pcm, 2, c.minSnr);
    }
}
