// veladec on MP4 files: gapless trimming by the time-to-sample table, track
// choice, information and tags, damaged files.
#include <cstdio>

#include "test_support/compare.h"
#include "test_support/id3v1.h"
#include "veladec_fixture.h"

using namespace veladec_test;

namespace {

// The lookup takes the first match at each level, so this path leads to the table of the first
// track. That suits the fixtures here, which hold a single audio track.
const std::vector<std::string> stts_path = {"moov", "trak", "mdia", "minf", "stbl", "stts"};

// One duration per sample.
std::vector<uint32_t> durations(const bytes& f) {
    // Behind the 8-byte box header and 4 bytes of version and flags comes the entry count at 12,
    // then pairs of sample count and duration from 16. The pairs (2, 1024) and (1, 576) expand to
    // 1024, 1024, 576.
    size_t at = box_path(f, stts_path).back();
    std::vector<uint32_t> d;
    uint32_t entries = be32_at(f, at + 12);
    for (uint32_t e = 0; e < entries; ++e)
        d.insert(d.end(), be32_at(f, at + 16 + 8 * e), be32_at(f, at + 20 + 8 * e));
    return d;
}

// The file with its "stts" replaced by one entry per sample. The movie box of
// an ffmpeg file follows the media data, so no chunk offset moves.
bytes with_durations(bytes f, const std::vector<uint32_t>& per_sample) {
    auto path = box_path(f, stts_path);
    size_t at = path.back(), old_size = be32_at(f, at);
    // Value initialisation leaves the version and flags bytes at zero, so only the size, type,
    // count and entries need to be filled in.
    bytes stts(16 + 8 * per_sample.size());
    set_be32(stts, 0, uint32_t(stts.size()));
    std::copy_n("stts", 4, stts.begin() + 4);
    set_be32(stts, 12, uint32_t(per_sample.size()));
    for (size_t i = 0; i < per_sample.size(); ++i) {
        set_be32(stts, 16 + 8 * i, 1);
        set_be32(stts, 20 + 8 * i, per_sample[i]);
    }
    // Signed, because the new table may be smaller than the old one. Going from 2 entries to 45,
    // for example, changes the size from 32 to 376 bytes, a delta of 344.
    long delta = long(stts.size()) - long(old_size);
    // Every enclosing box grows by the same amount; the loop stops before the last path entry,
    // which is stts itself. With a stale parent size, the boxes behind stts would fall partly
    // outside their parent.
    for (size_t i = 0; i + 1 < path.size(); ++i) set_be32(f, path[i], uint32_t(long(be32_at(f, path[i])) + delta));
    f.erase(f.begin() + long(at), f.begin() + long(at + old_size));
    f.insert(f.begin() + long(at), stts.begin(), stts.end());
    return f;
}

std::string write(const test_support::temp_dir& dir, const std::string& name, const bytes& b) {
    test_support::write_file(dir.file(name), b);
    return dir.file(name);
}

test_support::run_result decode_raw(const std::string& input, const std::string& out,
                                    std::vector<std::string> extra = {}) {
    // The extra options come first and the input last. Raw output has no header, so the file size
    // divides directly into samples.
    extra.insert(extra.end(), {"-f", "2", "-o", out, input});
    return veladec(extra);
}

TEST(VeladecMp4, GaplessOutputMatchesTheSourceLengthAndFfmpeg) {
    VELADEC_FIXTURES(in);
    test_support::temp_dir dir;
    auto per_sample = durations(file_bytes(in->stereo_m4a));
    ASSERT_GT(per_sample.size(), 40u);
    ASSERT_EQ(decode_raw(in->stereo_m4a, dir.file("gapless.raw"), {"-b", "4"}).status, 0);
    ASSERT_EQ(decode_raw(in->stereo_m4a, dir.file("full.raw"), {"-b", "4", "-g"}).status, 0);
    auto gapless = floats_of(file_bytes(dir.file("gapless.raw")));
    auto full = floats_of(file_bytes(dir.file("full.raw")));
    // The priming frame gives nothing; the last access unit is cut to its duration.
    EXPECT_EQ(gapless.size() / 2, in->stereo_source.frames());
    EXPECT_EQ(full.size() / 2, (per_sample.size() - 1) * 1024);
    // Trimming only shortens the tail here, so the gapless output must be an exact prefix of the
    // full one. The length checks above matter, as std::equal reads as many values from full as
    // gapless holds.
    EXPECT_TRUE(std::equal(gapless.begin(), gapless.end(), full.begin()));
    // ffmpeg trims the priming frame by the edit list and keeps the whole last frame.
    auto theirs = test_support::ffmpeg_decode_f32(in->stereo_m4a);
    EXPECT_EQ(theirs.samples.size(), full.size());
    // And what it decodes lines up with the source itself.
    EXPECT_EQ(test_support::best_lag(in->stereo_source.samples, gapless, 2, 1500), 0);
}

TEST(VeladecMp4, TrimRulesOnEditedDurations) {
    VELADEC_FIXTURES(in);
    test_support::temp_dir dir;
    bytes original = file_bytes(in->stereo_m4a);
    auto per_sample = durations(original);
    size_t n = per_sample.size();
    ASSERT_EQ(decode_raw(in->stereo_m4a, dir.file("full.raw"), {"-g"}).status, 0);
    bytes full = file_bytes(dir.file("full.raw"));
    // Four bytes a frame: two channels of 16-bit samples, the default format. The slicing helpers
    // below rely on this length, as they index into the buffer without checks.
    ASSERT_EQ(full.size(), (n - 1) * 1024 * 4);
    // Frame k of the untrimmed output (sample k + 1), values [from, to) of it.
    auto frame = [&](size_t k, size_t from = 0, size_t to = 1024) {
        return bytes(full.begin() + long((k * 1024 + from) * 4), full.begin() + long((k * 1024 + to) * 4));
    };
    // Whole frames from the first index up to, but not including, the second.
    auto frames = [&](size_t from, size_t to) {
        return bytes(full.begin() + long(from * 1024 * 4), full.begin() + long(to * 1024 * 4));
    };

    struct trim_case {
        const char* name;
        std::vector<uint32_t> durations;
        bytes expected;
        bool mismatch_message;
        bool half_time_scale = false;
    };
    std::vector<trim_case> cases;
    {
        auto d = per_sample;
        // This is access unit 1, the first one that produces output, so it maps to frame 0.
        // Keeping 500 of 1024 values means starting at 1024 - 500 = 524.
        d[1] = 500;  // a short leading unit loses the head of its output
        d[n - 1] = 576;
        bytes e = frame(0, 524, 1024);
        e = concat(e, frames(1, n - 2));
        // The last unit is cut at the other end: it keeps its first 576 values, because its
        // surplus is padding behind the sound.
        e = concat(e, frame(n - 2, 0, 576));
        cases.push_back({"short lead, 576 tail", d, e, false});
    }
    {
        auto d = per_sample;
        d[5] = 1000;  // in the first half: the rest follows the decoder's counts
        // The expected output is the complete untrimmed decode, including the last frame that the
        // table would have shortened. One mismatch early in the file therefore turns off trimming
        // for everything that follows.
        cases.push_back({"mismatch in the first half", d, full, true});
    }
    {
        auto d = per_sample;
        // Unit n - 3 lies in the second half, so the odd duration brings no warning, and trimming
        // stays active for the last unit, which is cut to 100.
        d[n - 3] = 5000;  // a stated duration above the decoded frame writes only the frame
        d[n - 1] = 100;
        bytes e = concat(frames(0, n - 2), frame(n - 2, 0, 100));
        cases.push_back({"long duration in the second half", d, e, false});
    }
    {
        // The durations are left alone, but the track's time scale becomes 22050 while the output
        // runs at 44100. Table values and decoded samples then no longer share a unit, so nothing
        // is trimmed and no message is expected.
        cases.push_back({"time scale differs from the output rate", per_sample, full, false, true});
    }
    for (const auto& c : cases) {
        bytes edited = with_durations(original, c.durations);
        if (c.half_time_scale) {
            // In a version 0 mdhd box the time scale sits at offset 20, behind the 8-byte header,
            // version and flags, and two 4-byte times.
            size_t mdhd = box_path(edited, {"moov", "trak", "mdia", "mdhd"}).back();
            set_be32(edited, mdhd + 20, 22050);
        }
        std::string file = write(dir, "edited.m4a", edited);
        auto r = decode_raw(file, dir.file("edited.raw"));
        ASSERT_EQ(r.status, 0) << c.name << r.err;
        EXPECT_FALSE(crashed(r));
        bytes got = file_bytes(dir.file("edited.raw"));
        // The sizes are compared first so that a trimming error shows as two numbers; the byte
        // comparison below only says yes or no.
        EXPECT_EQ(got.size(), c.expected.size()) << c.name;
        EXPECT_TRUE(got == c.expected) << c.name;
        bool message = r.err.find("MP4 seems to have incorrect frame duration, using values from AAC data.\n") !=
                       std::string::npos;
        EXPECT_EQ(message, c.mismatch_message) << c.name;
        // -g writes everything whatever the table says.
        ASSERT_EQ(decode_raw(file, dir.file("edited_g.raw"), {"-g"}).status, 0);
        // The patched tables change no audio data, so with -g every variant must give the same
        // bytes as the untouched file.
        EXPECT_TRUE(file_bytes(dir.file("edited_g.raw")) == full) << c.name;
    }
}

// ffmpeg's 22.05 kHz MP4 track says explicitly that it has no SBR: it decodes
// at its own rate and is trimmed to the source length. The same access units
// as ADTS say nothing, so the decoder up-samples them to 44.1 kHz.
TEST(VeladecMp4, LowRateTrack) {
    VELADEC_FIXTURES(in);
    test_support::temp_dir dir;
    struct low_case {
        std::string input;
        uint32_t rate;
    };
    for (const auto& c : {low_case{in->low_m4a, 22050}, low_case{in->low_adts, 44100}}) {
        std::string wav_file = dir.file("low.wav");
        // WAV output is used here, not raw, because the sample rate under test is read back from
        // the header.
        ASSERT_EQ(veladec({"-o", wav_file, c.input}).status, 0);
        auto wav = test_support::read_wav(wav_file);
        EXPECT_EQ(wav.rate, c.rate) << c.input;
        EXPECT_EQ(wav.channels, 2u);
        // Trimmed to the source, or whole up-sampled frames of 2048.
        size_t want = c.rate == 22050 ? 13230 : wav.frames() / 2048 * 2048;
        // The MP4 track must give 0.6 s * 22050 = 13230 frames. For ADTS, the expected value is
        // the result rounded down to a multiple of 2048, so the line only checks that whole frames
        // were written.
        EXPECT_EQ(wav.frames(), want) << c.input;
        // An empty ADTS result would pass the line above, since 0 is a multiple of 2048. This
        // floor rules that out, with 10000 frames at 22050 Hz and 20000 at 44100 Hz.
        EXPECT_GT(wav.frames(), 20000u * c.rate / 44100);
    }
}

// 22.05 kHz LC access units whose configuration does not say that SBR is
// absent are up-sampled to 44.1 kHz: the information line gives the length
// of that output (2048 samples a unit), with and without fragments.
TEST(VeladecMp4, InformationLineOfUpSampledTracks) {
    VELADEC_FIXTURES(in);
    test_support::temp_dir dir;
    // Each ADTS frame carries one access unit, and copying the stream into MP4 keeps them all, so
    // this count holds for both wrapped files.
    const size_t units = split_adts(file_bytes(in->low_adts)).size();
    ASSERT_GT(units, 10u);
    char line[128];
    // The line is matched as exact text, so the formula must follow the program's own count of
    // 2047 per unit. For 100 units, that prints 4.642 secs, where 2048 would give 4.644.
    std::snprintf(line, sizeof line, "LC AAC\t%.3f secs, 2 ch, 44100 Hz\n\n", float(2047.0 * units / 44100));
    struct wrapping {
        const char* name;
        std::vector<std::string> flags;
    };
    for (const wrapping& w : {wrapping{"plain.mp4", {"-f", "mp4"}},
                              wrapping{"fragments.3g2", {"-movflags", "frag_keyframe", "-frag_duration", "200000",
                                                         "-f", "3g2"}}}) {
        // The stream is copied, not encoded again. The aac_adtstoasc filter builds the MP4
        // configuration from the ADTS headers, which is how the statement about SBR in the
        // fixture's own MP4 file gets lost.
        std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in->low_adts,
                                         "-c", "copy", "-bsf:a", "aac_adtstoasc"};
        args.insert(args.end(), w.flags.begin(), w.flags.end());
        args.push_back(dir.file(w.name));
        auto r = test_support::run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const bytes made = file_bytes(dir.file(w.name));
        const std::string moof = "moof";
        // Checks the set-up itself: a moof box must be present exactly when fragments were asked
        // for. Otherwise, an ffmpeg that ignored the flags would leave the fragment case testing a
        // plain file.
        EXPECT_EQ(std::search(made.begin(), made.end(), moof.begin(), moof.end()) != made.end(),
                  w.flags[0] == "-movflags")
            << w.name;
        auto info = veladec({"-i", dir.file(w.name)});
        EXPECT_EQ(info.status, 0) << w.name;
        EXPECT_NE(info.err.find(dir.file(w.name) + " file info:\n\n" + line), std::string::npos) << info.err;
        // What is decoded is that long.
        ASSERT_EQ(veladec({"-o", dir.file("out.wav"), dir.file(w.name)}).status, 0) << w.name;
        auto wav = test_support::read_wav(dir.file("out.wav"));
        EXPECT_EQ(wav.rate, 44100u) << w.name;
        // The tolerance is one unit of 2048, because the first unit of a stream gives no output of
        // its own.
        EXPECT_NEAR(double(wav.frames()), 2048.0 * double(units), 2048.0) << w.name;
    }
}

TEST(VeladecMp4, AudioTrackAfterVideo) {
    VELADEC_FIXTURES(in);
    test_support::temp_dir dir;
    std::string file = dir.file("av.mp4");
    // Mapping the video first puts it ahead of the audio in the file, so a program that simply
    // took the first track would pick the wrong one.
    auto r = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                "color=c=blue:s=64x64:r=10:d=1", "-i", in->stereo_m4a, "-map", "0:v", "-map", "1:a",
                                "-c:v", "mpeg4", "-c:a", "copy", "-f", "mp4", file});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(decode_raw(file, dir.file("av.raw")).status, 0);
    ASSERT_EQ(decode_raw(in->stereo_m4a, dir.file("a.raw")).status, 0);
    // The audio was copied unit by unit, so both outputs must agree to the byte, including the
    // gapless trimming at the end.
    EXPECT_TRUE(file_bytes(dir.file("av.raw")) == file_bytes(dir.file("a.raw")));
}

TEST(VeladecMp4, InformationLineAndTags) {
    VELADEC_FIXTURES(in);
    test_support::temp_dir dir;
    size_t samples = durations(file_bytes(in->stereo_m4a)).size();
    auto info = veladec({"-i", in->stereo_m4a});
    EXPECT_EQ(info.status, 0);
    char line[128];
    // The printed length counts 1023 per access unit and includes the priming unit, so it is not
    // the trimmed playing time. With 45 units, it is 46035 / 44100, printed as 1.044.
    std::snprintf(line, sizeof line, "LC AAC\t%.3f secs, 2 ch, 44100 Hz\n\n", float(1023.0 * samples / 44100));
    // Only the start of the tool tag is matched, because the text after "Lavf" is a version that
    // changes with the installed ffmpeg.
    EXPECT_NE(info.err.find(in->stereo_m4a + " file info:\n\n" + line + "tool: Lavf"), std::string::npos) << info.err;
    EXPECT_EQ(info.err.find("took:"), std::string::npos);

    std::string tagged = dir.file("tagged.m4a");
    auto r = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-i", in->mono_m4a, "-c", "copy", "-metadata",
                                "title=A Title", "-metadata", "artist=Some One", "-metadata", "album=The Album",
                                "-metadata", "date=2021", "-metadata", "track=3/12", "-metadata", "genre=Jazz",
                                "-metadata", "comment=", "-metadata", "composer=Writer", "-f", "mp4", tagged});
    ASSERT_EQ(r.status, 0) << r.err;
    auto t = veladec({"-i", tagged});
    for (const char* want : {"title: A Title\n", "artist: Some One\n", "album: The Album\n", "date: 2021\n",
                             "track: 3\n", "totaltracks: 12\n", "genre: Jazz\n", "writer: Writer\n"})
        EXPECT_NE(t.err.find(want), std::string::npos) << want << "\n" << t.err;
    EXPECT_EQ(t.err.find("comment:"), std::string::npos) << "empty values are not printed";

    if (test_support::have_program("AtomicParsley")) {
        // AtomicParsley changes the file in place with --overWrite, so it works on a copy; the
        // fixtures are shared by all tests in the program.
        std::string ap = dir.file("ap.m4a");
        std::filesystem::copy_file(in->mono_m4a, ap);
        auto a = test_support::run({"AtomicParsley", ap, "--overWrite", "--title", "Parsley", "--genre", "Rock",
                                    "--tracknum", "4/9", "--bpm", "120", "--year", "1999", "--comment", "note"});
        ASSERT_EQ(a.status, 0) << a.err << a.out;
        auto p = veladec({"-i", ap});
        for (const char* want : {"title: Parsley\n", "genre: Rock\n", "track: 4\n", "totaltracks: 9\n",
                                 "tempo: 00120 BPM\n", "date: 1999\n", "comment: note\n"})
            EXPECT_NE(p.err.find(want), std::string::npos) << want << "\n" << p.err;
    }
}

// An ID3v1 tag with a title appended to an ffmpeg-made file reads as a box
// running past the end of the file: veladec decodes and describes the file
// as it does without the tag.
TEST(VeladecMp4, AppendedId3v1Tag) {
    VELADEC_FIXTURES(in);
    test_support::temp_dir dir;
    const bytes plain = file_bytes(in->stereo_m4a);
    ASSERT_EQ(decode_raw(in->stereo_m4a, dir.file("plain.raw")).status, 0);
    // The information text starts with the file's path, so the plain and tagged versions must be
    // written under the same name for their output to compare equal.
    const std::string plain_info = veladec({"-i", write(dir, "song.m4a", plain)}).err;
    for (const char* title : {"A Song Title", "Xmoov"}) {
        const std::string tagged = write(dir, "song.m4a", concat(plain, test_support::id3v1_tag(title, "An Artist")));
        auto r = decode_raw(tagged, dir.file("tagged.raw"));
        ASSERT_EQ(r.status, 0) << title << r.err;
        EXPECT_EQ(file_bytes(dir.file("tagged.raw")), file_bytes(dir.file("plain.raw"))) << title;
        EXPECT_EQ(veladec({"-i", tagged}).err, plain_info) << title;
    }
}

TEST(VeladecMp4, DamagedFiles) {
    VELADEC_FIXTURES(in);
    test_support::temp_dir dir;
    bytes good = file_bytes(in->stereo_m4a);
    auto stbl = box_path(good, {"moov", "trak", "mdia", "minf", "stbl"}).back();
    auto child = [&](const char* type) { return box_path(good, {"moov", "trak", "mdia", "minf", "stbl", type}).back(); };
    size_t moov = box_path(good, {"moov"}).back();
    // Works on a copy, so each case carries exactly one damaged field and the offsets found in the
    // intact file stay valid.
    auto patched = [&](size_t at, uint32_t v) {
        bytes b = good;
        set_be32(b, at, v);
        return b;
    };
    struct damaged {
        const char* name;
        bytes data;
        const char* message;  // expected on standard error, or null
    };
    // The offsets follow the table layouts: the entry count is at 12 in stco, stsc and stts, but
    // at 16 in stsz, where a common sample size comes first. Offset 16 in stco is the position of
    // the first chunk.
    std::vector<damaged> cases = {
        {"no movie box", bytes(good.begin(), good.begin() + long(moov)),
         "Unable to find correct AAC sound track in the MP4 file.\n"},
        {"truncated movie box", bytes(good.begin(), good.begin() + long(stbl + 40)),
         "Unable to find correct AAC sound track in the MP4 file.\n"},
        {"cut inside the tables", bytes(good.begin(), good.end() - 40), nullptr},
        {"moov size huge", patched(moov, 0xFFFFFFFFu), nullptr},
        {"moov size zero", patched(moov, 0), "Unable to find correct AAC sound track in the MP4 file.\n"},
        {"stbl size 3", patched(stbl, 3), "Unable to find correct AAC sound track in the MP4 file.\n"},
        {"stsz count past box", patched(child("stsz") + 16, 0x40000000), nullptr},
        {"stco count past box", patched(child("stco") + 12, 0x7FFFFFFF), nullptr},
        {"stsc count past box", patched(child("stsc") + 12, 0x10000000), nullptr},
        {"stts count past box", patched(child("stts") + 12, 0xFFFFFFFF), nullptr},
        {"chunk beyond the file", patched(child("stco") + 16, 0xFFFFFF00u), "Reading from MP4 file failed.\n"},
        {"media data cut", bytes(good.begin(), good.begin() + 3000), nullptr},
    };
    for (const auto& c : cases) {
        std::string file = write(dir, "bad.m4a", c.data);
        // Each file goes through all three ways of using it: decoding, copying to ADTS and showing
        // information.
        for (auto args : {std::vector<std::string>{"-o", dir.file("bad.wav")}, {"-a", dir.file("bad.aac")}, {"-i"}}) {
            args.push_back(file);
            auto r = veladec(args);
            EXPECT_FALSE(crashed(r)) << c.name << "\n" << r.err;
            EXPECT_TRUE(r.status == 0 || r.status == 1) << c.name;
            // With -i, the expected text is not required, as some of these errors arise only when
            // the samples are read.
            if (c.message && args[0] != "-i") {
                EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << r.err;
            }
        }
        // Whatever was decoded before the damage is a complete WAV file.
        if (std::filesystem::exists(dir.file("bad.wav"))) {
            bytes wav = file_bytes(dir.file("bad.wav"));
            ASSERT_GE(wav.size(), 44u) << c.name;
            // WAV sizes are little-endian while be32_at reads big-endian, so the expected value is
            // swapped. For 4096 data bytes, the file holds 00 10 00 00, read as 0x00100000, which
            // is 0x00001000 swapped. A match shows that the header was completed even when
            // decoding stopped early.
            EXPECT_EQ(be32_at(wav, 40), __builtin_bswap32(uint32_t(wav.size() - 44))) << c.name;
            // Without this, a case that writes no output would be judged by the file of the case
            // before it.
            std::filesystem::remove(dir.file("bad.wav"));
        }
    }
}

}  // namespace

namespace {

// Seeded random damage (flipped bytes, cut tails) to both kinds of input, run
// through the whole program: a clean exit every time.
TEST(VeladecDamage, RandomDamageNeverCrashes) {
    VELADEC_FIXTURES(in);
    test_support::temp_dir dir;
    // A fixed seed makes the sequence of edits the same on every run, so the mutation number in a
    // failure message leads back to the same damage, as long as ffmpeg makes the same input.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Keeps the upper 31 bits, since the low bits of a generator that wraps at a power of two
        // repeat after short cycles.
        return uint32_t(state >> 33);
    };
    for (const std::string& input : {in->stereo_m4a, in->stereo_adts, in->six_m4a}) {
        bytes original = file_bytes(input);
        for (int k = 0; k < 30; ++k) {
            // Starts again from the intact bytes, so damage does not pile up from one mutation to
            // the next.
            bytes b = original;
            // Makes 1 to 12 edits. The new value is drawn before the position, because an
            // assignment evaluates its right side first; swapping the draws would change all later
            // damage. A drawn value can equal the old byte, so an edit may change nothing.
            for (uint32_t e = 0, edits = 1 + next() % 12; e < edits; ++e) b[next() % b.size()] = uint8_t(next());
            // Every fifth mutation, k = 4, 9 and so on up to 29, also loses its tail. The new
            // length runs from 0 to one below the old size, so an empty file is possible.
            if (k % 5 == 4) b.resize(next() % b.size());
            std::string file = dir.file(input.ends_with(".aac") ? "damaged.aac" : "damaged.m4a");
            test_support::write_file(file, b);
            for (auto args : {std::vector<std::string>{"-q", "-o", dir.file("d.wav")}, {"-q", "-a", dir.file("d.aac")}}) {
                args.push_back(file);
                auto r = veladec(args);
                ASSERT_FALSE(crashed(r)) << input << " mutation " << k << "\n" << r.err;
                // Refusing a damaged file is as good as decoding it; only a status other than 0 or
                // 1 counts as a failure.
                EXPECT_TRUE(r.status == 0 || r.status == 1);
            }
        }
    }
}

}  // namespace
