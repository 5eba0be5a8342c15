// The mp4dec_ exports on MP4 files written by ffmpeg: whole-file decodes
// against ffmpeg, the exact drop, cut and range counts, chapters and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "test_support/compare.h"
#include "test_support/file_limit.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"
#include "velacodec.h"

namespace {

using namespace test_support;

struct session {
    mp4_decoder* d = nullptr;
    ~session() { mp4dec_close(d); }
};

struct decoded {
    std::vector<float> samples;
    unsigned channels = 0;
    unsigned rate = 0;
    std::vector<uint32_t> frame_counts;
};

// Decodes until the range is exhausted.
decoded decode_range(mp4_decoder* d) {
    decoded out;
    char text[64];
    decoded_frame f{};
    for (;;) {
        int r = mp4dec_decode_frame(d, &f, text);
        EXPECT_NE(r, 2) << text;
        if (r != 0) break;
        out.channels = f.channels;
        out.rate = f.sample_rate;
        out.frame_counts.push_back(f.sample_count);
        out.samples.insert(out.samples.end(), f.samples, f.samples + f.sample_count);
    }
    return out;
}

class Mp4Files : public ::testing::Test {
protected:
    // AAC files are made without noise substitution: its noise is random in
    // every decoder, so it cannot be compared sample by sample.
    static void SetUpTestSuite() {
        if (!have_program("ffmpeg")) return;
        dir_ = new temp_dir;
        pcm stereo{44100, 2, music_like(44100, 2, 10.5)};
        ffmpeg_encode(stereo, file("lc.mp4"), {"-c:a", "aac", "-aac_pns", "0", "-b:a", "128k", "-f", "mp4"}, *dir_);
        pcm shorter{44100, 2, music_like(44100, 2, 3.0)};
        ffmpeg_encode(shorter, file("mp3.mp4"), {"-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp4"}, *dir_);
        pcm high{96000, 2, music_like(96000, 2, 1.0)};
        ffmpeg_encode(high, file("96k.mp4"), {"-c:a", "aac", "-aac_pns", "0", "-b:a", "256k", "-f", "mp4"}, *dir_);
        pcm low{22050, 2, music_like(22050, 2, 3.0)};
        ffmpeg_encode(low, file("mp2.mp4"), {"-c:a", "mp2", "-b:a", "96k", "-f", "mp4"}, *dir_);
        ffmpeg_encode(shorter, file("main.mp4"), {"-c:a", "aac", "-aac_pns", "0", "-profile:a", "aac_main", "-b:a", "128k", "-f", "mp4"},
                      *dir_);
        ffmpeg_encode(shorter, file("ltp.mp4"), {"-c:a", "aac", "-aac_pns", "0", "-profile:a", "aac_ltp", "-strict", "-2", "-b:a", "128k", "-f", "mp4"},
                      *dir_);
        // Two chapters through an ffmetadata side input.
        write_wav(file("in.wav"), shorter);
        write_file(file("meta.txt"), to_bytes(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1250\ntitle=One\n"
                                              "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1250\nEND=3000\ntitle=Two\n"));
        run_result r = run({"ffmpeg", "-v", "error", "-y", "-i", file("in.wav"), "-i", file("meta.txt"),
                            "-map_metadata", "1", "-map_chapters", "1", "-c:a", "aac", "-b:a", "128k", "-f", "mp4",
                            file("chapters.mp4")});
        chapters_ok_ = r.status == 0;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { VELA_REQUIRE_PROGRAM("ffmpeg"); }

    static std::string file(const std::string& name) { return dir_->file(name); }
    static std::vector<uint8_t> to_bytes(const std::string& s) { return {s.begin(), s.end()}; }

    static void open(session& s, const std::string& name) {
        char text[64];
        ASSERT_EQ(mp4dec_open_a(&s.d, file(name).c_str(), text), 0) << text;
        ASSERT_NE(s.d, nullptr);
    }

    // Chapter 0 of a file from `seek` seconds on, and the chapter's length.
    static std::pair<double, decoded> decode_chapter(const std::string& name, double seek) {
        session s;
        open(s, name);
        char text[64];
        double length = 0;
        EXPECT_EQ(mp4dec_query_chapter_length(s.d, 0, &length, text), 0) << text;
        EXPECT_EQ(mp4dec_initialize_decoding(s.d, 0, text), 0) << text;
        EXPECT_EQ(mp4dec_seek(s.d, seek, text), 0) << text;
        return {length, decode_range(s.d)};
    }

    // Our whole first chapter against ffmpeg's decode of the file.
    static void expect_matches_ffmpeg(const std::string& name, double max_diff, double min_snr_db = 90) {
        session s;
        open(s, name);
        char text[64];
        ASSERT_EQ(mp4dec_initialize_decoding(s.d, 0, text), 0) << text;
        decoded ours = decode_range(s.d);
        pcm ref = ffmpeg_decode_f32(file(name));
        ASSERT_EQ(ours.channels, ref.channels);
        ASSERT_EQ(ours.rate, ref.rate);
        long lag = best_lag(ref.samples, ours.samples, ref.channels, 3000);
        comparison c = compare(ref.samples, ours.samples, ref.channels, lag, 4096);
        EXPECT_GT(c.frames, ref.frames() / 2) << name;
        EXPECT_LT(c.max_abs_diff, max_diff) << name << " lag " << lag;
        EXPECT_GT(c.snr_db, min_snr_db) << name << " lag " << lag;
    }

    static temp_dir* dir_;
    static bool chapters_ok_;
};
temp_dir* Mp4Files::dir_ = nullptr;
bool Mp4Files::chapters_ok_ = false;

TEST_F(Mp4Files, AacLcWholeChapterCountsAndMatchesFfmpeg) {
    session s;
    open(s, "lc.mp4");
    char text[64];
    uint32_t chapters = 0;
    double length = 0;
    ASSERT_EQ(mp4dec_query_chapter_count(s.d, &chapters, text), 0);
    EXPECT_EQ(chapters, 1u);
    ASSERT_EQ(mp4dec_query_chapter_length(s.d, 0, &length, text), 0);
    ASSERT_EQ(mp4dec_initialize_decoding(s.d, 0, text), 0) << text;
    decoded d = decode_range(s.d);
    ASSERT_FALSE(d.frame_counts.empty());
    // The library's first frame after opening delivers nothing but still uses
    // up its 1024 samples of the range.
    EXPECT_EQ(d.frame_counts[0], 0u);
    EXPECT_EQ(d.samples.size() / 2, static_cast<size_t>(std::floor(44100 * length + 0.5)) - 1024);
    expect_matches_ffmpeg("lc.mp4", 1e-3);
}

// The same access units in the layouts other writers use: fragments with an
// empty movie box, fragments after the movie's own samples, the movie box
// first. Each decodes (whole and after a seek) to the classic file's PCM.
TEST_F(Mp4Files, FragmentedAndFaststartFilesDecodeAsTheClassicOne) {
    struct layout {
        const char* name;
        std::vector<std::string> flags;
    };
    const std::vector<layout> layouts = {
        {"frag.mp4", {"-movflags", "frag_keyframe+empty_moov"}},
        {"fragb.mp4", {"-movflags", "frag_keyframe+empty_moov+default_base_moof"}},
        {"part.mp4", {"-movflags", "frag_keyframe", "-frag_duration", "2000000"}},
        {"fast.mp4", {"-movflags", "+faststart"}},
    };
    auto decode = [](const std::string& name, double seek) {
        auto [length, d] = decode_chapter(name, seek);
        return std::pair{length, d.samples};
    };
    for (double seek : {0.0, 6.5}) {
        const auto [length, reference] = decode("lc.mp4", seek);
        ASSERT_GT(reference.size(), 2u * 44100u * 3u);
        for (const auto& l : layouts) {
            std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file("lc.mp4"), "-c", "copy"};
            args.insert(args.end(), l.flags.begin(), l.flags.end());
            args.insert(args.end(), {"-f", "mp4", file(l.name)});
            run_result r = run(args);
            ASSERT_EQ(r.status, 0) << r.err;
            const auto [their_length, samples] = decode(l.name, seek);
            EXPECT_NEAR(their_length, length, 1.0 / 44100) << l.name;
            EXPECT_TRUE(samples == reference) << l.name << " after a seek to " << seek << ": " << samples.size()
                                              << " samples, not " << reference.size();
        }
    }
}

TEST_F(Mp4Files, SeekDropsPrerollAndCutsTheTargetFrame) {
    session whole, seeked;
    open(whole, "lc.mp4");
    open(seeked, "lc.mp4");
    char text[64];
    ASSERT_EQ(mp4dec_initialize_decoding(whole.d, 0, text), 0);
    decoded all = decode_range(whole.d);
    ASSERT_EQ(mp4dec_initialize_decoding(seeked.d, 0, text), 0);
    // 441000 lies 680 samples into access unit 430; 32 units before it are
    // decoded and dropped. The range starts in the first unit, whose output
    // the decoder withholds, so its sample 441000 is the one that a decode
    // from the start delivers there: 680 samples into the next unit.
    ASSERT_EQ(mp4dec_seek(seeked.d, 10.0, text), 0) << text;
    decoded_frame f{};
    ASSERT_EQ(mp4dec_decode_frame(seeked.d, &f, text), 0) << text;
    EXPECT_EQ(f.sample_count, (1024u - 680u) * 2u);
    const size_t offset = 441000 * 2;
    ASSERT_GT(all.samples.size(), offset + f.sample_count);
    double max_diff = 0;
    for (uint32_t i = 0; i < f.sample_count; ++i)
        max_diff = std::max(max_diff, std::fabs(double(f.samples[i]) - all.samples[offset + i]));
    EXPECT_LT(max_diff, 1e-4);

    // Seeking to the range's length, or past it, ends the range.
    double length = 0;
    ASSERT_EQ(mp4dec_query_chapter_length(seeked.d, 0, &length, text), 0);
    ASSERT_EQ(mp4dec_seek(seeked.d, length, text), 0);
    EXPECT_EQ(mp4dec_decode_frame(seeked.d, &f, text), 1);
    EXPECT_STREQ(text, "");
    // And a seek back into the range restarts it.
    ASSERT_EQ(mp4dec_seek(seeked.d, 0.0, text), 0);
    EXPECT_EQ(mp4dec_decode_frame(seeked.d, &f, text), 0) << text;
}

// After a seek the session delivers what a decode of the whole range
// delivers from the sample asked for, sample for sample, up to the range's
// end, for AAC LC and MPEG audio tracks alike. (Main profile prediction
// carries state from every earlier unit: no pre-roll makes it exact.)
TEST_F(Mp4Files, SeekDeliversTheWholeDecodeFromTheSampleAskedFor) {
    for (const char* name : {"lc.mp4", "mp3.mp4", "mp2.mp4"}) {
        session whole;
        open(whole, name);
        char text[64];
        ASSERT_EQ(mp4dec_initialize_decoding(whole.d, 0, text), 0);
        const decoded all = decode_range(whole.d);
        // On a new session, and (near the start) back on the one that has
        // decoded everything.
        for (double at : {0.01, 0.5, 1.0, 2.0 + 1.0 / 3.0, 2.9, 0.0, 0.2}) {
            session s;
            open(s, name);
            ASSERT_EQ(mp4dec_initialize_decoding(s.d, 0, text), 0);
            mp4_decoder* d = at < 0.5 ? whole.d : s.d;
            ASSERT_EQ(mp4dec_seek(d, at, text), 0) << text;
            const decoded part = decode_range(d);
            const size_t from = static_cast<size_t>(std::floor(at * all.rate + 0.5)) * all.channels;
            ASSERT_LT(from, all.samples.size()) << name << " " << at;
            EXPECT_EQ(part.samples.size(), all.samples.size() - from) << name << " " << at;
            EXPECT_TRUE(std::equal(part.samples.begin(), part.samples.end(), all.samples.begin() + from))
                << name << " after a seek to " << at;
        }
    }
}

// A refused call to start a range leaves the running one as it was: its
// drop and cut of the encoder delay after opening, and its pre-roll after a
// seek.
TEST_F(Mp4Files, RefusedInitializeDecodingLeavesTheDecodeAsItWas) {
    for (const char* name : {"lc.mp4", "mp3.mp4"}) {
        for (double at : {-1.0, 1.0}) {
            decoded runs[2];
            for (int refused = 0; refused < 2; ++refused) {
                session s;
                open(s, name);
                char text[64];
                ASSERT_EQ(mp4dec_initialize_decoding(s.d, 0, text), 0) << text;
                if (at >= 0) {
                    ASSERT_EQ(mp4dec_seek(s.d, at, text), 0) << text;
                }
                if (refused) {
                    EXPECT_EQ(mp4dec_initialize_decoding(s.d, 7, text), 2);
                    EXPECT_STREQ(text, "array access out of range");
                }
                runs[refused] = decode_range(s.d);
            }
            ASSERT_FALSE(runs[0].samples.empty()) << name;
            EXPECT_EQ(runs[1].samples.size(), runs[0].samples.size()) << name << " seek " << at;
            EXPECT_TRUE(runs[1].samples == runs[0].samples) << name << " seek " << at;
        }
    }
}

// One access unit of zeros in the middle of a file costs its own frame and
// no more: the caller seeks past the unit that failed, the pre-roll of that
// seek decodes it again, and the decode goes on to the file's end as a
// decode of the undamaged file does, as ffmpeg's goes on.
TEST_F(Mp4Files, AZeroedAccessUnitCostsOnlyItsOwnFrame) {
    run_result probe = run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pos,size",
                            "-of", "compact=p=0", file("lc.mp4")});
    ASSERT_EQ(probe.status, 0) << probe.err;
    std::vector<std::pair<size_t, size_t>> packets;  // offset and size
    for (const char* at = probe.out.c_str(); at && *at; at = std::strchr(at, '\n') ? std::strchr(at, '\n') + 1 : nullptr) {
        const char* p = std::strstr(at, "pos=");
        const char* z = std::strstr(at, "size=");
        if (p && z) packets.push_back({std::strtoull(p + 4, nullptr, 10), std::strtoull(z + 5, nullptr, 10)});
    }
    ASSERT_GT(packets.size(), 200u);
    std::vector<uint8_t> bytes = read_file(file("lc.mp4"));
    ASSERT_LE(packets[100].first + packets[100].second, bytes.size());
    std::fill_n(bytes.begin() + long(packets[100].first), packets[100].second, uint8_t(0));
    write_file(file("zeroed.mp4"), bytes);

    session clean_session;
    open(clean_session, "lc.mp4");
    char text[64];
    ASSERT_EQ(mp4dec_initialize_decoding(clean_session.d, 0, text), 0) << text;
    const decoded clean = decode_range(clean_session.d);

    session s;
    open(s, "zeroed.mp4");
    ASSERT_EQ(mp4dec_initialize_decoding(s.d, 0, text), 0) << text;
    std::vector<float> ours;
    size_t failures = 0, gap = 0;
    decoded_frame f{};
    for (int r; (r = mp4dec_decode_frame(s.d, &f, text)) != 1;) {
        if (r == 0) {
            ours.insert(ours.end(), f.samples, f.samples + f.sample_count);
            continue;
        }
        ASSERT_LT(++failures, 40u) << text;
        gap = ours.size();
        ASSERT_EQ(mp4dec_seek(s.d, double(gap / 2 + 1024) / 44100, text), 0) << text;
    }
    EXPECT_EQ(failures, 1u);
    ASSERT_GT(gap, 0u);
    pcm ref = ffmpeg_decode_f32(file("zeroed.mp4"));
    EXPECT_NEAR(double(ours.size() / 2), double(ref.frames()), 2 * 1024);
    // The frame after the damaged one starts from cleared overlap; from the
    // next one on the decode is the undamaged file's.
    ASSERT_EQ(ours.size(), clean.samples.size() - 2 * 1024);
    ASSERT_GT(ours.size(), gap + 2 * 1024);
    EXPECT_TRUE(std::equal(ours.begin() + long(gap + 2 * 1024), ours.end(), clean.samples.begin() + long(gap + 4 * 1024)));
}

TEST_F(Mp4Files, MpegAudioTracksMatchFfmpegAndSeekWithTenUnits) {
    expect_matches_ffmpeg("mp3.mp4", 1e-4);
    expect_matches_ffmpeg("mp2.mp4", 1e-4);
    session s;
    open(s, "mp3.mp4");
    char text[64];
    ASSERT_EQ(mp4dec_initialize_decoding(s.d, 0, text), 0);
    // 1.5 s = 66150 samples: 27 units of 1152 hold 62208, so the target is
    // unit 57 (65664) with 486 samples cut; 10 units before it are dropped,
    // whether or not the decoder can produce them yet.
    ASSERT_EQ(mp4dec_seek(s.d, 1.5, text), 0) << text;
    decoded_frame f{};
    ASSERT_EQ(mp4dec_decode_frame(s.d, &f, text), 0) << text;
    EXPECT_EQ(f.sample_count, (1152u - 486u) * 2u);
    EXPECT_EQ(f.sample_rate, 44100u);
}

// A file cut from a longer MP3 stream by ffmpeg's stream copy starts with
// frames whose bit reservoir lies before the cut. They stand as silence of
// their own length; the range is delivered whole and, past the first
// frames, as ffmpeg decodes it. (ffmpeg also applies the cut's edit list,
// which the session's range does not: its decode starts that many samples
// later.)
TEST_F(Mp4Files, CutMp3StartingInsideTheReservoirDecodesWhole) {
    struct cut {
        unsigned rate, channels;
        const char* bitrate;
        const char* at;
        unsigned frame;  // samples per channel
    };
    for (cut c : {cut{44100, 2, "128k", "1.0", 1152}, cut{48000, 1, "64k", "0.7", 1152},
                  cut{22050, 2, "48k", "1.3", 576}}) {
        const std::string tag = std::to_string(c.rate) + "_" + c.at;
        pcm input{c.rate, c.channels, music_like(c.rate, c.channels, 3.0)};
        ffmpeg_encode(input, file("full" + tag + ".mp3"),
                      {"-c:a", "libmp3lame", "-b:a", c.bitrate, "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3"},
                      *dir_);
        const std::string name = "cut" + tag + ".mp4";
        run_result r = run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", c.at, "-i", file("full" + tag + ".mp3"),
                            "-c", "copy", file(name)});
        ASSERT_EQ(r.status, 0) << r.err;

        session s;
        open(s, name);
        char text[64];
        double length = 0;
        ASSERT_EQ(mp4dec_query_chapter_length(s.d, 0, &length, text), 0);
        ASSERT_EQ(mp4dec_initialize_decoding(s.d, 0, text), 0) << text;
        const decoded ours = decode_range(s.d);
        ASSERT_FALSE(ours.frame_counts.empty()) << tag;
        EXPECT_EQ(ours.channels, c.channels);
        EXPECT_EQ(ours.samples.size() / c.channels, static_cast<size_t>(std::floor(c.rate * length + 0.5))) << tag;
        // The first frame is one that cannot be made: full length, silent.
        ASSERT_EQ(ours.frame_counts[0], c.frame * c.channels) << tag;
        EXPECT_TRUE(std::all_of(ours.samples.begin(), ours.samples.begin() + c.frame * c.channels,
                                [](float v) { return v == 0.0f; }))
            << tag;

        pcm ref = ffmpeg_decode_f32(file(name));
        ASSERT_EQ(ref.channels, c.channels);
        ASSERT_LE(ref.frames(), ours.samples.size() / c.channels);
        const long lead = static_cast<long>(ours.samples.size() / c.channels - ref.frames());
        EXPECT_LT(lead, static_cast<long>(c.frame)) << tag;  // the edit list's media time
        comparison cmp = compare(ref.samples, ours.samples, c.channels, lead, 3 * c.frame);
        EXPECT_EQ(cmp.frames + 3 * c.frame, ref.frames()) << tag;
        EXPECT_LT(cmp.max_abs_diff, 1e-4) << tag;
        EXPECT_GT(cmp.snr_db, 90) << tag;
    }
}

// part2_3_length 4095 in both channels of one frame's first granule: wrong
// audio for that frame, not a failure. The whole file decodes, matching
// ffmpeg outside the damaged frame and the next two; seeks whose pre-roll
// reaches the damaged unit deliver what the whole decode delivers.
TEST_F(Mp4Files, CorruptPart23LengthIsNoFailure) {
    pcm input{44100, 2, music_like(44100, 2, 3.0)};
    ffmpeg_encode(input, file("p23.mp3"),
                  {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3"},
                  *dir_);
    std::vector<uint8_t> mp3 = read_file(file("p23.mp3"));
    const unsigned damaged = 50;
    size_t at = 0;
    for (unsigned n = 0; n < damaged; ++n) {
        ASSERT_LT(at + 4, mp3.size());
        at += 417 + ((mp3[at + 2] >> 1) & 1);  // 128 kbit/s at 44100 Hz
    }
    ASSERT_EQ(mp3[at], 0xFF);
    ASSERT_EQ(mp3[at + 1] & 1, 1);  // no CRC: side information right after the header
    // Side information: main_data_begin (9), private (3), scfsi (8), then 59 bits per granule and channel.
    for (size_t bit : {32u + 20u, 32u + 20u + 59u})
        for (unsigned k = 0; k < 12; ++k) mp3[at + (bit + k) / 8] |= static_cast<uint8_t>(0x80 >> ((bit + k) % 8));
    write_file(file("p23bad.mp3"), mp3);
    run_result r = run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file("p23bad.mp3"), "-c", "copy",
                        file("p23.mp4")});
    ASSERT_EQ(r.status, 0) << r.err;

    session whole;
    open(whole, "p23.mp4");
    char text[64];
    double length = 0;
    ASSERT_EQ(mp4dec_query_chapter_length(whole.d, 0, &length, text), 0);
    ASSERT_EQ(mp4dec_initialize_decoding(whole.d, 0, text), 0) << text;
    const decoded all = decode_range(whole.d);
    ASSERT_EQ(all.samples.size() / 2, static_cast<size_t>(std::floor(44100 * length + 0.5)));
    pcm ref = ffmpeg_decode_f32(file("p23.mp4"));
    const long lag = static_cast<long>(all.samples.size() / 2) - static_cast<long>(ref.frames());
    ASSERT_GE(lag, 0);
    // Before the damaged frame, and from the third frame after it on (its
    // wrong audio reaches one more through the overlap and the filter bank).
    comparison after = compare(ref.samples, all.samples, 2, lag, (damaged + 3) * 1152);
    EXPECT_GT(after.frames, 44100u);
    EXPECT_LT(after.max_abs_diff, 1e-4);
    const std::vector<float> ref_before(ref.samples.begin(), ref.samples.begin() + (damaged - 1) * 1152 * 2);
    comparison before = compare(ref_before, all.samples, 2, lag, 2 * 1152);
    EXPECT_EQ(before.frames, (damaged - 3) * 1152u);
    EXPECT_LT(before.max_abs_diff, 1e-4);

    for (double seek : {1.31, 1.40, 1.55}) {
        session s;
        open(s, "p23.mp4");
        ASSERT_EQ(mp4dec_initialize_decoding(s.d, 0, text), 0) << text;
        ASSERT_EQ(mp4dec_seek(s.d, seek, text), 0) << text;
        const decoded part = decode_range(s.d);
        const size_t from = static_cast<size_t>(std::floor(seek * 44100 + 0.5)) * 2;
        ASSERT_EQ(part.samples.size(), all.samples.size() - from) << seek;
        EXPECT_TRUE(std::equal(part.samples.begin(), part.samples.end(), all.samples.begin() + from)) << seek;
    }
}

// 96 kHz does not fit the sample entry's 16-bit rate, which ffmpeg writes as 0.
TEST_F(Mp4Files, RatesAboveSixteenBitsComeFromTheTimeScale) { expect_matches_ffmpeg("96k.mp4", 1e-3); }

TEST_F(Mp4Files, AacMainAndLtpMatchFfmpeg) {
    // Backward prediction runs on rounded float state, so two decoders drift
    // apart slightly.
    expect_matches_ffmpeg("main.mp4", 1e-2, 55);
    expect_matches_ffmpeg("ltp.mp4", 1e-3);
}

TEST_F(Mp4Files, ChaptersAreDecodeRanges) {
    if (!chapters_ok_) GTEST_SKIP() << "ffmpeg could not write chapters";
    session s;
    open(s, "chapters.mp4");
    char text[64];
    uint32_t count = 0;
    ASSERT_EQ(mp4dec_query_chapter_count(s.d, &count, text), 0);
    ASSERT_EQ(count, 2u);
    double first = 0, second = 0;
    ASSERT_EQ(mp4dec_query_chapter_length(s.d, 0, &first, text), 0);
    ASSERT_EQ(mp4dec_query_chapter_length(s.d, 1, &second, text), 0);
    EXPECT_NEAR(first, 1.25, 1e-6);
    EXPECT_NEAR(first + second, 3.0, 0.05);
    // The second chapter starts deep in the file: every unit is delivered, so
    // the range yields exactly rate x length samples.
    ASSERT_EQ(mp4dec_initialize_decoding(s.d, 1, text), 0) << text;
    decoded d = decode_range(s.d);
    EXPECT_EQ(d.samples.size() / 2, static_cast<size_t>(std::floor(44100 * second + 0.5)));
    EXPECT_EQ(mp4dec_initialize_decoding(s.d, 2, text), 2);
    EXPECT_STREQ(text, "array access out of range");
    EXPECT_EQ(mp4dec_query_chapter_length(s.d, 2, &first, text), 2);
    EXPECT_STREQ(text, "array access out of range");
}

// A copy of an MP4 file with one box field overwritten: `offset` bytes
// after the first occurrence of the box type, a big-endian 32-bit value.
std::string patched_copy(const std::string& from, const std::string& to, const char* type, size_t offset,
                         uint32_t value) {
    std::vector<uint8_t> bytes = read_file(from);
    auto it = std::search(bytes.begin(), bytes.end(), type, type + 4);
    EXPECT_NE(it, bytes.end()) << type;
    size_t at = static_cast<size_t>(it - bytes.begin()) + 4 + offset;
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (24 - 8 * i));
    write_file(to, bytes);
    return to;
}

// The media duration of a file's first track: its mdhd holds version and
// flags, two times and the time scale before it.
uint32_t media_duration(const std::string& path) {
    const std::vector<uint8_t> bytes = read_file(path);
    const char tag[] = "mdhd";
    auto mdhd = std::search(bytes.begin(), bytes.end(), tag, tag + 4);
    EXPECT_NE(mdhd, bytes.end());
    if (mdhd == bytes.end()) return 0;
    EXPECT_EQ(mdhd[4], 0);  // version 0: 32-bit times
    uint32_t duration = 0;
    for (int i = 0; i < 4; ++i) duration = duration << 8 | mdhd[20 + i];
    return duration;
}

// The last samples a range delivers lie one withheld access unit before the
// track's end: a seek there, or just before, must land on what a decode from
// the start delivers from that point, and a seek to the very end or past it
// leaves nothing to deliver, without an error. So too where the media header
// claims a second more than the track's samples last.
TEST_F(Mp4Files, SeeksAtTheEndOfWhatTheRangeDelivers) {
    auto check = [](const std::string& name, int rate, double seconds) {
        const auto [length, all] = decode_chapter(name, 0.0);
        char text[64];
        ASSERT_EQ(all.rate, unsigned(rate));
        const size_t frames = all.samples.size() / 2;
        ASSERT_EQ(frames, size_t(std::floor(seconds * rate + 0.5))) << name;

        std::vector<double> times = {length, length + 1.0, double(frames) / rate, (frames + 0.5 * rate) / rate};
        for (size_t before : {1, 2, 3, 700, 1024, 1500}) times.push_back(double(frames - before) / rate);
        session s;
        open(s, name);
        ASSERT_EQ(mp4dec_initialize_decoding(s.d, 0, text), 0) << text;
        for (double at : times) {
            EXPECT_EQ(mp4dec_seek(s.d, at, text), 0) << name << " " << at << ": " << text;
            const decoded part = decode_range(s.d);
            const size_t from = std::min(frames, static_cast<size_t>(std::floor(at * rate + 0.5))) * 2;
            EXPECT_EQ(part.samples.size(), all.samples.size() - from) << name << " " << at;
            EXPECT_TRUE(std::equal(part.samples.begin(), part.samples.end(), all.samples.begin() + long(from)))
                << name << " after a seek to " << at;
            decoded_frame f{};
            EXPECT_EQ(mp4dec_decode_frame(s.d, &f, text), 1) << name << " " << at << ": " << text;
        }
    };
    struct source {
        const char* name;
        int rate;
        double seconds;
    };
    for (const source& src : {source{"end44a.m4a", 44100, 3.7}, source{"end44b.m4a", 44100, 6},
                              source{"end48.m4a", 48000, 2.5}, source{"end96.m4a", 96000, 6}}) {
        char lavfi[64];
        std::snprintf(lavfi, sizeof lavfi, "sine=f=440:d=%g:r=%d", src.seconds, src.rate);
        run_result r = run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", lavfi, "-ac", "2", "-c:a",
                            "aac", "-aac_pns", "0", "-b:a", "128k", "-f", "mp4", file(src.name)});
        ASSERT_EQ(r.status, 0) << r.err;
        check(src.name, src.rate, src.seconds);
    }
    patched_copy(file("end44a.m4a"), file("longer.m4a"), "mdhd", 16, media_duration(file("end44a.m4a")) + 44100);
    check("longer.m4a", 44100, 3.7);
}

// A seek to a time between two samples starts on one of them, and the range
// still ends where it ends, here where the media header ends the track three
// seconds before its last unit: what the seek delivers is the tail of the
// decode of the whole range.
TEST_F(Mp4Files, ASeekBetweenTwoSamplesEndsWhereTheRangeEnds) {
    patched_copy(file("lc.mp4"), file("shorter.mp4"), "mdhd", 16, media_duration(file("lc.mp4")) - 3 * 44100);
    const decoded all = decode_chapter("shorter.mp4", 0.0).second;
    for (double between : {10000.5, 100001.5, 200000.5, 300001.5}) {
        const decoded part = decode_chapter("shorter.mp4", between / 44100).second;
        ASSERT_LE(part.samples.size(), all.samples.size()) << between;
        EXPECT_NEAR(double(all.samples.size() - part.samples.size()) / 2, between, 0.5) << between;
        EXPECT_TRUE(std::equal(part.samples.begin(), part.samples.end(), all.samples.end() - long(part.samples.size())))
            << between;
    }
}

TEST_F(Mp4Files, FrameRateOtherThanTheTracksIsReported) {
    // The sample entry claims 48000 Hz; the MP3 frames are 44100 Hz.
    // mp4a entry: 6 reserved, data reference (2), 8 reserved, channels (2),
    // sample size (2), 4 reserved, then the rate as 16.16.
    patched_copy(file("mp3.mp4"), file("rate.mp4"), "mp4a", 24, 48000u << 16);
    session s;
    open(s, "rate.mp4");
    char text[64];
    ASSERT_EQ(mp4dec_initialize_decoding(s.d, 0, text), 0) << text;
    decoded_frame f{};
    EXPECT_EQ(mp4dec_decode_frame(s.d, &f, text), 2);
    EXPECT_STREQ(text, "received sample rate different than expected");
}

TEST_F(Mp4Files, DurationsLongerThanTheFramesNeverCountMoreThanDecoded) {
    // Every MP3 access unit claims 2304 samples though it holds 1152:
    // stts payload is version/flags, entry count, then (count, delta).
    patched_copy(file("mp3.mp4"), file("long.mp4"), "stts", 12, 2304);
    session s;
    open(s, "long.mp4");
    char text[64];
    ASSERT_EQ(mp4dec_initialize_decoding(s.d, 0, text), 0) << text;
    decoded d = decode_range(s.d);
    ASSERT_FALSE(d.frame_counts.empty());
    for (uint32_t n : d.frame_counts) EXPECT_LE(n, 1152u * 2u);
}

// A seek names seconds from the chapter start: none before it, and a number.
// Past the end is a place (the range is then exhausted); these are not.
TEST_F(Mp4Files, SeekRefusesTimesThatNameNoPlace) {
    session s;
    open(s, "mp3.mp4");
    char text[64];
    ASSERT_EQ(mp4dec_initialize_decoding(s.d, 0, text), 0) << text;
    ASSERT_EQ(mp4dec_seek(s.d, 1.0, text), 0) << text;
    const decoded reference = decode_range(s.d);
    ASSERT_GT(reference.samples.size(), 44100u);
    const double nan = std::nan(""), inf = HUGE_VAL;
    for (double bad : {nan, -nan, inf, -inf, -1.0, -1e-9, -1e300}) {
        ASSERT_EQ(mp4dec_seek(s.d, 1.0, text), 0) << text;
        EXPECT_EQ(mp4dec_seek(s.d, bad, text), 2) << bad;
        EXPECT_STREQ(text, "invalid parameters") << bad;
        // A refused seek leaves the session where the last good one put it.
        EXPECT_EQ(decode_range(s.d).samples, reference.samples) << bad;
    }
    EXPECT_EQ(mp4dec_seek(s.d, 1e300, text), 0) << text;
    decoded_frame f{};
    EXPECT_EQ(mp4dec_decode_frame(s.d, &f, text), 1);
}

// The file's time-to-sample table claims 2^31 samples of 256 bytes. Without a
// chunk table the track has no samples; with one, no more than the file has
// room for: the decode ends after a bounded number of calls either way.
TEST_F(Mp4Files, ForgedSampleCountsEndTheDecode) {
    std::vector<uint8_t> good = read_file(file("lc.mp4"));
    auto last = [&](const char* type) {
        auto it = std::find_end(good.begin(), good.end(), type, type + 4);
        EXPECT_NE(it, good.end()) << type;
        return size_t(it - good.begin()) - 4;  // the box's start
    };
    auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    std::vector<uint8_t> forged = good;
    put32(forged, last("stts") + 12, 1);            // one run ...
    put32(forged, last("stts") + 16, 0x80000000u);  // ... of 2^31 samples
    put32(forged, last("stsz") + 12, 256);          // all of 256 bytes
    std::vector<uint8_t> no_chunks = forged;
    std::copy_n("skip", 4, no_chunks.begin() + long(last("stco") + 4));
    for (const auto* bytes : {&no_chunks, &forged}) {
        write_file(file("forged.mp4"), *bytes);
        session s;
        open(s, "forged.mp4");
        char text[64];
        ASSERT_EQ(mp4dec_initialize_decoding(s.d, 0, text), 0) << text;
        decoded_frame f{};
        size_t calls = 0;
        int r = 0;
        while (calls <= bytes->size() / 256 && (r = mp4dec_decode_frame(s.d, &f, text)) == 0) ++calls;
        EXPECT_NE(r, 0);
        if (bytes == &no_chunks) {
            EXPECT_EQ(calls, 0u);
            EXPECT_EQ(r, 1);
        }
        EXPECT_LE(calls, bytes->size() / 256);
    }
}

// A time-to-sample table of zero durations places no unit in time: the
// range cannot start, where a track with no samples would end at once.
TEST_F(Mp4Files, ZeroDurationsFailToStartTheRange) {
    std::vector<uint8_t> bytes = read_file(file("lc.mp4"));
    const char* stts = "stts";
    const size_t at = size_t(std::search(bytes.begin(), bytes.end(), stts, stts + 4) - bytes.begin()) + 4;
    ASSERT_LT(at + 8, bytes.size());
    // Payload: version and flags, the run count, then (count, delta) pairs.
    const uint32_t runs = uint32_t(bytes[at + 4]) << 24 | bytes[at + 5] << 16 | bytes[at + 6] << 8 | bytes[at + 7];
    ASSERT_GT(runs, 0u);
    ASSERT_LE(at + 8 + 8 * size_t(runs), bytes.size());
    for (uint32_t r = 0; r < runs; ++r) std::fill_n(bytes.begin() + long(at + 12 + 8 * r), 4, uint8_t(0));
    write_file(file("still.mp4"), bytes);
    session s;
    open(s, "still.mp4");
    char text[64];
    EXPECT_EQ(mp4dec_initialize_decoding(s.d, 0, text), 2);
    EXPECT_STREQ(text, "frame out of range");
}

// A sample whose size runs past the end of the file is refused before any
// room is made for it: a 4 GB claim in a small file costs no memory.
TEST_F(Mp4Files, ASampleLargerThanTheFileIsRefusedUnread) {
    if (!test_support::memory_growth_limit::supported()) GTEST_SKIP() << "no memory limit here";
    std::vector<uint8_t> forged = read_file(file("lc.mp4"));
    const char* stsz = "stsz";
    const size_t at = size_t(std::find_end(forged.begin(), forged.end(), stsz, stsz + 4) - forged.begin()) + 16;
    ASSERT_LT(at, forged.size());
    for (int i = 0; i < 4; ++i) forged[at + size_t(i)] = uint8_t(0xFFFFFF00u >> (24 - 8 * i));  // sample 0
    write_file(file("huge.mp4"), forged);
    session s;
    open(s, "huge.mp4");
    char text[64];
    ASSERT_EQ(mp4dec_initialize_decoding(s.d, 0, text), 0) << text;
    decoded_frame f{};
    int r;
    {
        test_support::memory_growth_limit limit(256u << 20);
        r = mp4dec_decode_frame(s.d, &f, text);
    }
    EXPECT_EQ(r, 2);
    EXPECT_STREQ(text, "read error");
}

TEST_F(Mp4Files, FailuresCarryTheirTexts) {
    char text[64];
    session missing;
    EXPECT_EQ(mp4dec_open_a(&missing.d, file("none.mp4").c_str(), text), 2);
    EXPECT_STREQ(text, "could not open file");
    EXPECT_EQ(missing.d, nullptr);

    run_result r = run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=d=0.2:s=64x64", "-c:v", "mpeg4",
                        "-f", "mp4", file("video.mp4")});
    ASSERT_EQ(r.status, 0) << r.err;
    session video;
    EXPECT_EQ(mp4dec_open_a(&video.d, file("video.mp4").c_str(), text), 2);
    EXPECT_STREQ(text, "cannot find audio track to decode");

    session s;
    open(s, "lc.mp4");
    decoded_frame f{};
    EXPECT_EQ(mp4dec_decode_frame(s.d, &f, text), 2);
    EXPECT_STREQ(text, "trying to decode without initialization");
    EXPECT_EQ(mp4dec_seek(s.d, 1.0, text), 2);
    EXPECT_EQ(mp4dec_decode_frame(nullptr, &f, text), 2);
    mp4dec_close(nullptr);
}

}  // namespace
