// Exports through the session as the host drives it (uneven writes), checked
// with ffprobe/ffmpeg, AtomicParsley and mutagen as black boxes.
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

struct Job {
    const char* name;
    int rate, channels, kbps, profile, vbr;
    int downmix = 0, exportAac = 0;
    // expected stream
    const char* ffprofile;
    int outRate, outChannels;
    double minSnr;
    bool needsEngine = false;  // not the codec library's 44.1 kHz stereo path
};

std::string probe(const std::string& path, const std::string& entries) {
    auto r = run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", entries, "-of",
                  "default=nw=1:nk=1", path});
    return r.out;
}

// Hands PCM over as a host does, in uneven pieces; false when a write failed.
bool write_uneven(ExportSession& s, const std::vector<int16_t>& pcm, int channels) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
    size_t total = pcm.size() * 2, at = 0;
    const size_t chunks[] = {1000, 4096 * size_t(channels), 6, 17000, 2 * size_t(channels)};
    for (size_t i = 0; at < total; ++i) {
        size_t n = std::min(chunks[i % 5], total - at);
        bool bad = true;
        if (!s.Write(bytes + at, int(n), &bad) || bad) return false;
        at += n;
    }
    return true;
}

// Exports `seconds` of a music-like signal; returns the input.
std::vector<float> export_signal(ExportSession& s, const std::string& path, int rate, int channels, double seconds) {
    s.SetPath(path);
    int err = 0;
    if (s.Start(&err) != ExportSession::StartResult::Ok) return {};
    auto f = test_support::music_like(unsigned(rate), unsigned(channels), seconds);
    EXPECT_TRUE(write_uneven(s, plugtest::to_pcm16(f), channels));
    EXPECT_TRUE(s.Finish("Talvia AAC Codec"));
    return f;
}

}  // namespace

class Export : public ::testing::TestWithParam<Job> {};

TEST_P(Export, PlaysAsChosen) {
    VELA_REQUIRE_PROGRAM("ffprobe");
    const Job& j = GetParam();
    temp_dir dir;
    std::string path = dir.file("out.mp4");
    AudioFormatRecord format;
    format.sampleRate = j.rate;
    format.channels = j.channels;
    EncoderSettingsBlock block;
    block[BitRate] = j.kbps;
    block[AacProfile] = j.profile;
    block[VbrMode] = j.vbr;
    block[Downmix] = j.downmix;
    block[ExportAAC] = j.exportAac;
    ExportSession s(format, block);
    TagSet& tags = s.Tags();
    for (auto [field, text] : {std::pair{&TagSet::title, "Title"}, {&TagSet::artist, "Artist"}, {&TagSet::album, "Album"},
                               {&TagSet::genre, "Jazz"}, {&TagSet::year, "2024"}})
        EXPECT_TRUE(TagSet::Replace(tags.*field, text));
    EXPECT_FALSE(TagSet::Replace(tags.title, ""));
    EXPECT_EQ(tags.title, "Title");
    ASSERT_TRUE(tags.SetTrackNumber(4));
    s.SetPath(path);
    int err = 0;
    ASSERT_EQ(s.Start(&err), ExportSession::StartResult::Ok);
    ASSERT_TRUE(s.IsStarted());
    auto f = test_support::music_like(unsigned(j.rate), unsigned(j.channels), 3.0);
    auto pcm = plugtest::to_pcm16(f);
    ASSERT_TRUE(write_uneven(s, pcm, j.channels));
    ASSERT_TRUE(s.Finish("Talvia AAC Codec"));
    EXPECT_FALSE(s.IsStarted());
    bool bad = false;
    EXPECT_FALSE(s.Write(pcm.data(), 4, &bad));  // finished: refused, no use of freed buffers
    EXPECT_FALSE(bad);
    EXPECT_FALSE(s.Finish("x"));

    std::string played = j.exportAac ? dir.file("out.aac") : path;
    EXPECT_EQ(std::filesystem::exists(path), !j.exportAac);
    auto check = run({"ffprobe", "-v", "error", "-i", played});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.err, "");
    // ffprobe takes the profile from the first decoded unit; the stream
    // engine's first unit is empty, so its exports are checked by the track's
    // object type instead.
    EXPECT_EQ(probe(played, "stream=sample_rate,channels"),
              std::to_string(j.outRate) + "\n" + std::to_string(j.outChannels) + "\n");
    if (!j.needsEngine) {
        EXPECT_EQ(probe(played, "stream=profile"), std::string(j.ffprofile) + "\n");
    }

    auto decoded = test_support::ffmpeg_decode_f32(played);
    ASSERT_EQ(decoded.channels, unsigned(j.outChannels));
    if (!j.downmix) {
        long lag = test_support::best_lag(f, decoded.samples, unsigned(j.channels), 6000);
        auto c = test_support::compare(f, decoded.samples, unsigned(j.channels), lag, 4096);
        EXPECT_GT(c.snr_db, j.minSnr) << "lag " << lag;
    }
    if (!j.exportAac) {
        MP4FileHandle m = MP4Read(path.c_str());
        MP4TrackId t = MP4FindTrackId(m, 0, MP4_AUDIO_TRACK_TYPE);
        EXPECT_EQ(MP4GetTrackAudioMpeg4Type(m, t), 2);  // LC, with SBR signalled by the extension
        bool he = j.profile == kProfileHe && j.rate >= 24000;
        EXPECT_EQ(MP4GetSampleRenderingOffset(m, t, 1), he ? 4160u : 1600u);
        EXPECT_EQ(MP4GetSampleRenderingOffset(m, t, 2), he ? 2112u : 0u);
        EXPECT_EQ(MP4GetSampleRenderingOffset(m, t, 3), 0u);
        MP4Close(m);
        if (test_support::have_program("AtomicParsley")) {
            auto tags = run({"AtomicParsley", path, "-t"}).out;
            EXPECT_NE(tags.find("\"\xC2\xA9nam\" contains: Title"), std::string::npos) << tags;
            EXPECT_NE(tags.find("\"\xC2\xA9" "ART\" contains: Artist"), std::string::npos) << tags;
            EXPECT_NE(tags.find("\"trkn\" contains: 5"), std::string::npos) << tags;
            EXPECT_NE(tags.find("Talvia AAC Codec"), std::string::npos) << tags;
        }
        auto mutagen = run({"/usr/bin/python3", "-c",
                            "import sys, mutagen.mp4 as m; t = m.MP4(sys.argv[1]).tags; "
                            "print(t['\\xa9alb'][0], t['\\xa9day'][0], t['\\xa9gen'][0], t['trkn'][0][0])",
                            path});
        EXPECT_EQ(mutagen.out, "Album 2024 Jazz 5\n") << mutagen.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, Export,
    ::testing::Values(Job{"lc128", 44100, 2, 128, kProfileLc, 0, 0, 0, "LC", 44100, 2, 8.0},
                      Job{"he64", 44100, 2, 64, kProfileHe, 0, 0, 0, "HE-AAC", 44100, 2, 2.0},
                      Job{"heps32", 44100, 2, 32, kProfileHe, 0, 0, 0, "HE-AACv2", 44100, 2, 0.0},
                      Job{"six", 48000, 6, 320, kProfileLc, 0, 0, 0, "LC", 48000, 6, 5.0, true},
                      Job{"rate22050", 22050, 2, 64, kProfileHe, 0, 0, 0, "LC", 22050, 2, 5.0, true},
                      Job{"downmix", 44100, 2, 96, kProfileLc, 0, 1, 0, "LC", 44100, 1, 0.0, true},
                      Job{"adts", 44100, 2, 128, kProfileLc, 0, 0, 1, "LC", 44100, 2, 8.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExportSession, AdtsPathTakesTheFileNamesExtension) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"C:\\x\\song.mp4", "C:\\x\\song.aac"}, {"/a.b/song", "/a.b/song.aac"}, {"C:\\a.b\\song", "C:\\a.b\\song.aac"},
        {"song", "song.aac"},                  {"/x/s.m.mp4", "/x/s.m.aac"},    {"/x/.mp4", "/x/.aac"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExportSession::AdtsPath(c.in), c.out) << c.in;
}

TEST(ExportSession, ConstructionClampsTheFormatAndCopiesTheBlock) {
    AudioFormatRecord format;
    format.sampleRate = 7000;
    format.bitsPerSample = 24;
    format.channels = 9;
    EncoderSettingsBlock block;
    block[BitRate] = 99;
    ExportSession s(format, block);
    EXPECT_EQ(s.Format().sampleRate, 8000);
    EXPECT_EQ(s.Format().bitsPerSample, 16);
    EXPECT_EQ(s.Format().channels, 8);
    EXPECT_EQ(s.Settings()[BitRate], 99);
    format.sampleRate = 192000;
    EXPECT_EQ(ExportSession(format, block).Format().sampleRate, 96000);
    TagSet& t = s.Tags();
    EXPECT_EQ(t.GetTrackNumber(), -1);
    EXPECT_FALSE(t.SetTrackNumber(255));
    EXPECT_FALSE(t.SetTrackNumber(-2));
    EXPECT_TRUE(t.SetTrackNumber(254));
    EXPECT_EQ(t.GetTrackNumber(), 254);
    EXPECT_TRUE(t.SetTrackNumber(-1));
    EXPECT_EQ(t.GetTrackNumber(), -1);
    s.SetLength(44100);
    EXPECT_EQ(s.ExpectedSamples(), 44100u);
    EXPECT_FLOAT_EQ(s.ExpectedSeconds(), 44100.0f / 8000.0f);
}

TEST(ExportSession, RefusesWritesOutsideASessionAndBadPaths) {
    temp_dir dir;
    AudioFormatRecord format;
    ExportSession s(format, EncoderSettingsBlock{});
    bool bad = true;
    int16_t pcm[4] = {};
    EXPECT_FALSE(s.Write(pcm, 8, &bad));
    EXPECT_FALSE(bad);
    EXPECT_FALSE(s.Finish(""));
    s.SetPath(dir.file("no/such/folder/x.mp4"));
    int err = 0;
    EXPECT_EQ(s.Start(&err), ExportSession::StartResult::FileError);
    EXPECT_NE(err, 0);
    EXPECT_FALSE(s.IsStarted());
    s.SetPath(dir.file("x.mp4"));
    ASSERT_EQ(s.Start(&err), ExportSession::StartResult::Ok);
    EXPECT_FALSE(s.Write(nullptr, 8, &bad));
    EXPECT_TRUE(bad);
    EXPECT_FALSE(s.Write(pcm, 0, &bad));
    EXPECT_TRUE(bad);
    EXPECT_EQ(s.Start(&err), ExportSession::StartResult::AlreadyStarted);
    EXPECT_TRUE(s.Finish(""));
}

TEST(ExportSession, MuxesIntoAVideoFileAndKeepsIt) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    std::string video = dir.file("video.mp4");
    auto made = run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=3", "-c:v",
                     "mpeg4", "-y", video});
    ASSERT_EQ(made.status, 0) << made.err;
    auto frames_before = run({"ffmpeg", "-v", "error", "-i", video, "-map", "0:v", "-f", "framemd5", "-"}).out;
    for (int exportAac : {0, 1}) {
        if (exportAac) {
            std::filesystem::remove(video);
            run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=3", "-c:v",
                 "mpeg4", "-y", video});
        }
        AudioFormatRecord format;
        EncoderSettingsBlock block;
        block[AacProfile] = kProfileLc;
        block[BitRate] = 128;
        block[VbrMode] = 0;
        block[ExportAAC] = exportAac;
        ExportSession s(format, block);
        auto input = export_signal(s, video, 44100, 2, 2.0);
        ASSERT_FALSE(input.empty());
        EXPECT_TRUE(s.AddedToExistingFile());
        // The user's file stays, with its video unchanged beside the new audio.
        ASSERT_TRUE(std::filesystem::exists(video));
        auto check = run({"ffprobe", "-v", "error", "-i", video});
        EXPECT_EQ(check.err, "");
        EXPECT_EQ(run({"ffmpeg", "-v", "error", "-i", video, "-map", "0:v", "-f", "framemd5", "-"}).out, frames_before);
        EXPECT_EQ(probe(video, "stream=codec_name"), "aac\n");
        EXPECT_EQ(std::filesystem::exists(dir.file("video.aac")), exportAac == 1);
    }
}

// A fragmented video finds its media through offsets in fragments that must
// follow the movie box: a track cannot be added without moving one or losing
// the other. The export refuses at the start and the video stays as it was.
TEST(ExportSession, AFragmentedVideoIsRefusedAndKept) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    std::string video = dir.file("vfrag.mp4");
    auto made = run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x32:rate=10:duration=2", "-c:v",
                     "mpeg4", "-movflags", "frag_keyframe+empty_moov", video});
    ASSERT_EQ(made.status, 0) << made.err;
    const auto original = test_support::read_file(video);
    auto frames_before = run({"ffmpeg", "-v", "error", "-i", video, "-map", "0:v", "-f", "framemd5", "-"});
    ASSERT_EQ(frames_before.err, "");

    AudioFormatRecord format;
    EncoderSettingsBlock block;
    block[AacProfile] = kProfileLc;
    ExportSession s(format, block);
    s.SetPath(video);
    int err = 0;
    EXPECT_EQ(s.Start(&err), ExportSession::StartResult::FileError);
    EXPECT_NE(err, 0);
    EXPECT_FALSE(s.IsStarted());
    auto pcm = plugtest::to_pcm16(test_support::music_like(44100, 2, 1.0));
    bool bad = false;
    EXPECT_FALSE(s.Write(pcm.data(), int(pcm.size() * 2), &bad));
    EXPECT_FALSE(s.Finish("Talvia AAC Codec"));

    EXPECT_TRUE(test_support::read_file(video) == original);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    auto frames_after = run({"ffmpeg", "-v", "error", "-i", video, "-map", "0:v", "-f", "framemd5", "-"});
    EXPECT_EQ(frames_after.err, "");
    EXPECT_EQ(frames_after.out, frames_before.out);
}

TEST(ExportSession, AnExistingFileWithoutVideoIsReplaced) {
    temp_dir dir;
    std::string path = dir.file("old.mp4");
    test_support::write_file(path, std::vector<uint8_t>(100, 'x'));
    AudioFormatRecord format;
    EncoderSettingsBlock block;
    block[AacProfile] = kProfileLc;
    ExportSession s(format, block);
    ASSERT_FALSE(export_signal(s, path, 44100, 2, 0.5).empty());
    EXPECT_FALSE(s.AddedToExistingFile());
    MP4FileHandle m = MP4Read(path.c_str());
    ASSERT_TRUE(m);
    EXPECT_EQ(MP4GetNumberOfTracks(m), 1u);
    MP4Close(m);
}

TEST(ExportSession, HintedExportDepacketisesToItsSamples) {
    temp_dir dir;
    std::string path = dir.file("hinted.mp4");
    AudioFormatRecord format;
    EncoderSettingsBlock block;
    block[AacProfile] = kProfileLc;
    block[BitRate] = 128;
    block[VbrMode] = 0;
    block[HintForStreaming] = 1;
    ExportSession s(format, block);
    ASSERT_FALSE(export_signal(s, path, 44100, 2, 2.0).empty());
    auto hints = plugtest::read_hints(path);
    ASSERT_FALSE(hints.empty());
    auto units = plugtest::depacketise(hints, 1024);
    MP4FileHandle m = MP4Read(path.c_str());
    MP4TrackId t = MP4FindTrackId(m, 0, MP4_AUDIO_TRACK_TYPE);
    uint32_t n = MP4GetTrackNumberOfSamples(m, t);
    ASSERT_EQ(units.size(), n);
    for (const auto& u : units) {
        MP4SampleId id = MP4SampleId(u.timestamp / 1024) + 1;
        uint8_t* bytes = nullptr;
        uint32_t size = 0;
        ASSERT_TRUE(MP4ReadSample(m, t, id, &bytes, &size));
        EXPECT_EQ(u.bytes, std::vector<uint8_t>(bytes, bytes + size)) << id;
        std::free(bytes);
    }
    MP4Close(m);
}

// The stream engine writes nothing on its first calls (its look-ahead). No
// export holds an empty unit: every MP4 sample and ADTS frame decodes, the
// first two samples written carry the rendering offsets, and the input's
// audio comes out to its end through ffmpeg and through the plug-in's reader.
TEST(ExportSession, NoEmptyUnitIsWritten) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    struct Case {
        const char* name;
        int rate, channels, profile, kbps;
        bool readerTrimsCoded = false;  // the reader's MP4 path, see below
    } cases[] = {
        {"codec_lc44", 44100, 2, kProfileLc, 128}, {"codec_he44", 44100, 2, kProfileHe, 64},
        {"lc48", 48000, 2, kProfileLc, 128},       {"mono44", 44100, 1, kProfileLc, 64},
        {"lc22", 22050, 2, kProfileLc, 64},        {"he48", 48000, 2, kProfileHe, 64, true},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        for (int exportAac : {0, 1}) {
            std::string name = std::string(c.name) + (exportAac ? "_adts" : "");
            std::string path = dir.file(name + ".m4a");
            AudioFormatRecord format;
            format.sampleRate = c.rate;
            format.channels = c.channels;
            EncoderSettingsBlock block;
            block[AacProfile] = c.profile;
            block[BitRate] = c.kbps;
            block[VbrMode] = 0;
            block[ExportAAC] = exportAac;
            ExportSession s(format, block);
            auto input = export_signal(s, path, c.rate, c.channels, 1.3);
            ASSERT_FALSE(input.empty()) << name;
            const bool he = c.profile == kProfileHe;
            std::string played = exportAac ? dir.file(name + ".aac") : path;
            if (!exportAac) {
                MP4FileHandle m = MP4Read(path.c_str());
                MP4TrackId t = MP4FindTrackId(m, 0, MP4_AUDIO_TRACK_TYPE);
                uint32_t n = MP4GetTrackNumberOfSamples(m, t);
                for (MP4SampleId id = 1; id <= n; ++id) EXPECT_GT(MP4GetSampleSize(m, t, id), 0u) << name << " " << id;
                EXPECT_EQ(MP4GetSampleRenderingOffset(m, t, 1), he ? 4160u : 1600u) << name;
                EXPECT_EQ(MP4GetSampleRenderingOffset(m, t, 2), he ? 2112u : 0u) << name;
                EXPECT_EQ(MP4GetSampleRenderingOffset(m, t, 3), 0u) << name;
                // As many samples as frames went to the encoder: the first
                // frame of PCM is taken without being coded, the end adds
                // two frames (three with SBR) and the one partly filled.
                uint32_t frame = he ? 2048 : 1024;
                uint32_t frames = uint32_t(input.size() / unsigned(c.channels) + frame - 1) / frame;
                uint32_t tail = uint32_t(input.size() / unsigned(c.channels)) - (frames - 1) * frame;
                EXPECT_EQ(n, frames - 1 + 2 + (he && tail > 512 ? 1 : 0)) << name;
                MP4Close(m);
            }
            auto errors = run({"ffmpeg", "-nostdin", "-v", "error", "-i", played, "-f", "null", "-"});
            EXPECT_EQ(errors.status, 0) << name;
            EXPECT_EQ(errors.err, "") << name;
            // The first frame of PCM is not coded: the audio from the second
            // frame to the end comes out, through both decoders.
            const unsigned ch = unsigned(c.channels);
            const size_t inFrames = input.size() / ch;
            const long firstCoded = he ? 2048 : 1024;
            auto theirs = test_support::ffmpeg_decode_f32(played);
            ASSERT_EQ(theirs.channels, ch) << name;
            int err = 0;
            ImportSession r(played, &err);
            ASSERT_TRUE(r.Opened()) << name;
            ASSERT_TRUE(r.Start([] { return true; })) << name;
            // The reader gives mono as two equal channels; the first is kept.
            const unsigned readerChannels = unsigned(r.Format().channels);
            std::vector<float> ours;
            std::vector<int16_t> buf(8192);
            for (;;) {
                int bytes = 0, status = 0;
                if (r.Read(buf.data(), int(buf.size() * 2), &bytes, &status) != ImportSession::ReadResult::Ok) break;
                for (int i = 0; i < bytes / 2; ++i)
                    if (unsigned(i) % readerChannels < ch) ours.push_back(float(buf[size_t(i)]) / 32768.0f);
            }
            for (auto* out : {&theirs.samples, &ours}) {
                const bool reader = out == &ours;
                const char* who = reader ? "reader" : "ffmpeg";
                if (reader && r.Format().sampleRate != c.rate) {
                    // An MP4 track of 24 kHz or less is read up-sampled: its length in time is checked.
                    EXPECT_GE(double(out->size() / ch) / r.Format().sampleRate,
                              double(inFrames - size_t(firstCoded)) / c.rate) << name;
                    continue;
                }
                long lag = test_support::best_lag(input, *out, ch, 8000);
                EXPECT_GE(long(out->size() / ch), long(inFrames) + lag) << name << " " << who << " lag " << lag;
                // Nothing coded is trimmed at the start; but the HE offsets
                // were fitted to the codec library's delay, and the stream
                // engine's is shorter: the reader's MP4 path trims 511 of its
                // first coded samples.
                if (!(reader && c.readerTrimsCoded && !exportAac)) {
                    EXPECT_GE(lag, -firstCoded) << name << " " << who;
                }
                // The last half second lines up.
                size_t from = inFrames - size_t(c.rate) / 2;
                std::vector<float> a(input.begin() + long(from * ch), input.end());
                std::vector<float> b;
                if (long(from) + lag >= 0 && (long(from) + lag) * long(ch) < long(out->size()))
                    b.assign(out->begin() + (long(from) + lag) * long(ch), out->end());
                auto cmp = test_support::compare(a, b, ch);
                EXPECT_GE(cmp.frames, size_t(c.rate) / 2 - 1) << name << " " << who;
                EXPECT_GT(cmp.snr_db, he ? 1.0 : 5.0) << name << " " << who << " lag " << lag;
            }
        }
    }
}

// Seven and eight channels in the host's WAV order (7.0: L, R, C, Ls, Rs,
// Lsd, Rsd; 7.1: L, R, C, LFE, Ls, Rs, Lsd, Rsd), a tone of its own per
// channel (the LFE's gated, so that its delay shows): ffmpeg decodes the
// export with the layout's channels, each input channel on ffmpeg's channel of
// that speaker (ffmpeg's order for these layouts is the WAV order), and the
// plug-in's reader takes all its channels; the same for the ADTS export.
TEST(ExportSession, SevenAndEightChannelsDecodeOnTheirSpeakers) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    struct Case {
        int channels;
        std::vector<double> freqs;
        const char* layout;
        int profile = kProfileLc;
    } cases[] = {
        {7, {300, 500, 700, 1100, 1300, 1700, 1900}, "7.0"},
        {8, {300, 500, 700, 60, 1100, 1300, 1700, 1900}, "7.1"},
        {7, {300, 500, 700, 1100, 1300, 1700, 1900}, "7.0", kProfileHe},
    };
    for (const auto& c : cases) for (int exportAac : {0, 1}) {
        const int rate = 48000;
        const unsigned ch = unsigned(c.channels);
        std::vector<float> input(size_t(rate) * 3 / 2 * ch);
        for (size_t f = 0; f < input.size() / ch; ++f)
            for (unsigned k = 0; k < ch; ++k)
                input[f * ch + k] = 0.3f * float(std::sin(2 * M_PI * c.freqs[k] * double(f) / rate)) *
                                    (c.freqs[k] < 100 && (f / 8000) % 2 ? 0.0f : 1.0f);
        std::string path = dir.file("c" + std::to_string(ch) + "_" + std::to_string(c.profile) + ".m4a");
        AudioFormatRecord format;
        format.sampleRate = rate;
        format.channels = c.channels;
        EncoderSettingsBlock block;
        block[AacProfile] = c.profile;
        block[BitRate] = c.profile == kProfileHe ? 256 : 448;
        block[VbrMode] = 0;
        block[ExportAAC] = exportAac;
        ExportSession s(format, block);
        s.SetPath(path);
        int err = 0;
        ASSERT_EQ(s.Start(&err), ExportSession::StartResult::Ok) << ch;
        ASSERT_TRUE(write_uneven(s, plugtest::to_pcm16(input), c.channels));
        ASSERT_TRUE(s.Finish("Talvia AAC Codec"));
        // The ADTS copy of seven channels carries the program config element in each frame.
        if (exportAac) path = ExportSession::AdtsPath(path);

        auto errors = run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"});
        EXPECT_EQ(errors.err, "") << ch;
        EXPECT_EQ(probe(path, "stream=channels,channel_layout"), std::to_string(ch) + "\n" + c.layout + "\n");
        auto theirs = test_support::ffmpeg_decode_f32(path);
        ASSERT_EQ(theirs.channels, ch);
        for (unsigned k = 0; k < ch; ++k) {
            std::vector<float> a, b;
            for (size_t f = 0; f < input.size() / ch && f * ch < theirs.samples.size(); ++f) {
                a.push_back(input[f * ch + k]);
                b.push_back(theirs.samples[f * ch + k]);
            }
            // Each input tone must come out on its own speaker's channel; the
            // tones are steady, so a channel is matched at its best lag.
            long lag = test_support::best_lag(a, b, 1, 3000);
            EXPECT_GT(test_support::compare(a, b, 1, lag, 4096).snr_db, 20.0) << ch << " channels, channel " << k;
        }

        ImportSession r(path, &err);
        ASSERT_TRUE(r.Opened()) << ch;
        EXPECT_EQ(r.Format().channels, c.channels);
        if (!exportAac) {
            EXPECT_FALSE(ImportSession(path, &err).Start([] { return false; })) << "needs the host's grant";
        }
        ASSERT_TRUE(r.Start([] { return true; })) << ch;
        int bytes = 0, status = 0;
        std::vector<int16_t> buf(8192);
        uint64_t delivered = 0;
        while (r.Read(buf.data(), int(buf.size() * 2), &bytes, &status) == ImportSession::ReadResult::Ok)
            delivered += uint64_t(bytes);
        EXPECT_GE(delivered, uint64_t(input.size() - 1024 * ch) * 2) << ch;
    }
}

// Settings the dialog offers beyond what the encoder carries (160 kbit/s a
// channel through the codec library, 6144 bits a channel and frame in the own
// engine): Start lowers the rate to that limit, keeps it in the block, and the
// export decodes cleanly at about that rate.
TEST(ExportSession, RatesBeyondTheEncodersReachExportAtItsLimit) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    struct Case {
        const char* name;
        int source, channels, kbps;
        int downmix, fit;
        int rate;     // the dialog's target rate (the source's, or the table's when lower)
        int limited;  // kbit/s the export is coded at
    } cases[] = {
        {"lc388_44", 44100, 2, 388, 0, 0, 44100, 320},
        {"lc448_32", 32000, 2, 448, 0, 0, 32000, 320},  {"mono320", 44100, 1, 320, 0, 0, 44100, 264},
        {"downmix448", 48000, 2, 448, 1, 0, 44100, 264}, {"lc112_8k", 8000, 2, 112, 0, 0, 8000, 96},
        {"lc224_16k", 16000, 2, 224, 0, 0, 16000, 192}, {"fit56", 44100, 2, 448, 0, 1, 44100, 320},
        {"mono448_48", 48000, 1, 448, 0, 0, 48000, 288},  // registry defaults: the source's rate
        {"lc320_44", 44100, 2, 320, 0, 0, 44100, 320},  // at the limit: unchanged
    };
    temp_dir dir;
    for (const auto& c : cases) {
        std::string path = dir.file(std::string(c.name) + ".m4a");
        AudioFormatRecord format;
        format.sampleRate = c.source;
        format.channels = c.channels;
        // As the dialog stores an LC choice at constant rate; the host then
        // hands over PCM at the session's rate.
        EncoderSettingsBlock block;
        block[BitRate] = c.kbps;
        block[VbrMode] = 0;
        block[AacProfile] = kProfileLc;
        block[Downmix] = c.downmix;
        block[FitToSize] = c.fit;
        block[TargetSampleRate] = c.rate;
        block[CodecQuality] = 0;  // Fast: the rate does not depend on it
        ExportSession s(format, block);
        const unsigned out = c.downmix ? 1u : unsigned(c.channels);
        auto input = export_signal(s, path, c.rate, int(out), 1.5);
        EXPECT_EQ(s.Settings()[BitRate], c.limited) << c.name;
        if (input.empty()) {
            ADD_FAILURE() << c.name << ": Start failed";
            continue;
        }
        auto errors = run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"});
        EXPECT_EQ(errors.status, 0) << c.name;
        EXPECT_EQ(errors.err, "") << c.name;
        auto decoded = test_support::ffmpeg_decode_f32(path);
        ASSERT_EQ(decoded.channels, out) << c.name;
        EXPECT_GE(decoded.samples.size() / out, input.size() / out - 1024) << c.name;
        long lag = test_support::best_lag(input, decoded.samples, out, 2048);
        EXPECT_GT(test_support::compare(input, decoded.samples, out, lag, 4096).snr_db, 5.0) << c.name;
        MP4FileHandle m = MP4Read(path.c_str());
        MP4TrackId t = MP4FindTrackId(m, 0, MP4_AUDIO_TRACK_TYPE);
        uint64_t bytes = 0;
        uint32_t n = MP4GetTrackNumberOfSamples(m, t);
        for (MP4SampleId id = 1; id <= n; ++id) bytes += MP4GetSampleSize(m, t, id);
        MP4Close(m);
        double kbps = double(bytes) * 8 / (double(n) * 1024 / c.rate) / 1000;
        EXPECT_LE(kbps, c.limited * 1.02) << c.name;
        EXPECT_GE(kbps, c.limited * 0.5) << c.name;
    }
}

// HE with a quality preset of 7 to 10 (a registry default the dialog never
// stores): the stream encoder codes such stereo as LC, and the export follows
// it with LC framing and configuration; the own engine keeps HE for mono.
TEST(ExportSession, HighQualityPresetsCodeTheProfileTheEncoderChose) {
    VELA_REQUIRE_PROGRAM("ffprobe");
    struct Case {
        int channels, vbr;
        bool he;  // the profile coded
    } cases[] = {{2, 7, false}, {2, 8, false}, {2, 9, false}, {2, 10, false}, {1, 8, true}};
    temp_dir dir;
    for (const auto& c : cases) {
        std::string name = std::to_string(c.channels) + "ch_mode" + std::to_string(c.vbr);
        std::string path = dir.file(name + ".m4a");
        AudioFormatRecord format;
        format.channels = c.channels;
        EncoderSettingsBlock block;  // the defaults, HE, no target rate
        block[VbrMode] = c.vbr;
        block[CodecQuality] = 0;
        ExportSession s(format, block);
        auto input = export_signal(s, path, 44100, c.channels, 1.5);
        ASSERT_FALSE(input.empty()) << name;
        EXPECT_EQ(s.Settings()[AacProfile], c.he ? kProfileHe : kProfileLc) << name;
        auto errors = run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"});
        EXPECT_EQ(errors.status, 0) << name;
        EXPECT_EQ(errors.err, "") << name;
        if (!c.he) {
            EXPECT_EQ(probe(path, "stream=profile,sample_rate"), "LC\n44100\n") << name;
        }
        MP4FileHandle m = MP4Read(path.c_str());
        ASSERT_TRUE(m) << name;
        MP4TrackId t = MP4FindTrackId(m, 0, MP4_AUDIO_TRACK_TYPE);
        uint8_t* config = nullptr;
        uint32_t length = 0;
        ASSERT_TRUE(MP4GetTrackESConfiguration(m, t, &config, &length)) << name;
        std::free(config);
        EXPECT_EQ(length, c.he ? 5u : 2u) << name;
        EXPECT_EQ(MP4GetSampleRenderingOffset(m, t, 1), c.he ? 4160u : 1600u) << name;
        MP4Close(m);
        // The whole length, from the second frame of PCM on.
        const unsigned ch = unsigned(c.channels);
        auto decoded = test_support::ffmpeg_decode_f32(path);
        if (ch == 1 && decoded.channels == 2) {  // ffmpeg gives mono HE as two equal channels
            for (size_t i = 0; 2 * i < decoded.samples.size(); ++i) decoded.samples[i] = decoded.samples[2 * i];
            decoded.samples.resize(decoded.samples.size() / 2);
            decoded.channels = 1;
        }
        ASSERT_EQ(decoded.channels, ch) << name;
        long lag = test_support::best_lag(input, decoded.samples, ch, 2048);
        EXPECT_GE(long(decoded.samples.size() / ch), long(input.size() / ch) + lag) << name << " lag " << lag;
        EXPECT_GT(test_support::compare(input, decoded.samples, ch, lag, 4096).snr_db, c.he ? 1.0 : 5.0) << name;
    }
}
