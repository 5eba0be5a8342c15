// The mp4enc_ exports: PCM to an MP4 file with the tool string, the trimmed
// last sample and the chapter marks, checked through our reader and ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "mp4enc_chapters.h"
#include "mp4file/mp4file.h"
#include "test_support/compare.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "velacodec.h"

using test_support::run;
using test_support::temp_dir;

namespace {

// Feeds synthetic stereo PCM through open, add, end and close, then reads the finished file back
// to check sample durations, chapter starts, decoded audio or raw access units. The helpers open
// the encoder, add slices and read tracks back; the tests close the encoder before they read its
// file. One test skips the file and calls the chapter arithmetic directly, with counts too large
// to encode. Expected values rest on a delay of 1610 samples per channel, which adds to the track
// length and moves each chapter start.
constexpr uint32_t rate = 44100;

struct encoded_track {
    std::vector<uint32_t> durations;
    uint64_t total = 0;
    std::string tool;
};

// Sums the sample durations of the first audio track. Failures use EXPECT because gtest's ASSERT
// macros need a function returning void; a file that can't be opened therefore gives an empty
// track, which the callers' own checks must catch.
encoded_track read_track(const std::string& path) {
    encoded_track out;
    MP4FileHandle f = MP4Read(path.c_str());
    EXPECT_NE(f, nullptr);
    if (!f) return out;
    MP4TrackId t = MP4FindTrackId(f, 0, MP4_AUDIO_TRACK_TYPE);
    // MP4 sample ids count from 1, so the last valid id equals the sample count.
    for (MP4SampleId s = 1; s <= MP4GetTrackNumberOfSamples(f, t); ++s) {
        out.durations.push_back(uint32_t(MP4GetSampleDuration(f, t, s)));
        out.total += out.durations.back();
    }
    MP4Close(f);
    return out;
}

// Chapter starts as ffprobe reports them, in 100-ns units.
std::vector<int64_t> chapter_starts(const std::string& path) {
    auto r = run({"ffprobe", "-v", "error", "-show_chapters", "-of", "csv=p=0", "-show_entries", "chapter=time_base,start", path});
    std::vector<int64_t> starts;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // A line looks like "1/10000000,365079". The part before the comma must be the 100-ns time
        // base, or the number after it could not be compared with the expected starts.
        EXPECT_EQ(line.substr(0, line.find(',')), "1/10000000");
        starts.push_back(std::stoll(line.substr(line.find(',') + 1)));
    }
    return starts;
}

// Prints bare values without keys or section wrappers. The text keeps its final newline, so exact
// comparisons must include it.
std::string probe(const std::string& path, const std::string& entries) {
    return run({"ffprobe", "-v", "error", "-show_entries", entries, "-of", "default=nw=1:nk=1", path}).out;
}

// Opens with the default setup and requires that success leaves an empty text. It can return null
// after a failure, so callers assert on the handle before using it.
CMP4Encoder* open_encoder(const std::string& path, char* text) {
    aacenc_setup setup;
    aacenc_setup_get_defaults(&setup);
    CMP4Encoder* e = nullptr;
    EXPECT_EQ(mp4enc_open_a(&setup, path.c_str(), &e, text), 0) << text;
    EXPECT_EQ(text[0], 0);
    return e;
}

// Takes its position and length in frames, while the export counts single interleaved values: 1000
// frames are passed as 2000. A failed ASSERT here leaves only this helper, and the calling test
// runs on.
void add(CMP4Encoder* e, const std::vector<float>& pcm, size_t from, size_t frames) {
    char text[64];
    ASSERT_EQ(mp4enc_add_samples(e, pcm.data() + from * 2, uint32_t(frames * 2), text), 0) << text;
}

}  // namespace

TEST(Mp4Encoder, OneSecondGivesTheTrimmedTrackToolAndOneChapter) {
    temp_dir dir;
    std::string path = dir.file("one.m4a");
    // The old content lets the check in open_encoder show that a successful call clears the
    // buffer; the same is done again before the end call.
    char text[64] = "stale";
    CMP4Encoder* e = open_encoder(path, text);
    ASSERT_NE(e, nullptr);
    auto pcm = test_support::music_like(rate, 2, 1.0);
    ASSERT_EQ(pcm.size(), 44100u * 2);
    // Uneven pieces, as a caller hands them over.
    for (size_t at = 0; at < 44100;) {
        // Piece sizes run 1000, 1223, 1669 and so on, so they don't line up with the 1024-sample
        // frames. The minimum cuts the last piece to what is left.
        size_t n = std::min<size_t>(44100 - at, 1000 + at % 777);
        add(e, pcm, at, n);
        at += n;
    }
    std::strcpy(text, "stale");
    ASSERT_EQ(mp4enc_on_eof(e, text), 0) << text;
    EXPECT_EQ(text[0], 0);

    // Calls after the end report a text instead of touching the finished encoder.
    EXPECT_EQ(mp4enc_add_samples(e, pcm.data(), 2, text), 1);
    EXPECT_STRNE(text, "");
    EXPECT_EQ(mp4enc_on_eof(e, text), 1);
    EXPECT_STRNE(text, "");
    EXPECT_EQ(mp4enc_insert_chaptermark(e, text), 1);
    // The ended encoder still has to be closed: neither mp4enc_on_eof nor the refused calls
    // release the handle.
    mp4enc_close(e);

    encoded_track t = read_track(path);
    // 44100 input samples plus the delay of 1610 make 45710. That is 44 full frames of 1024
    // (45056) and a last one of 654.
    ASSERT_EQ(t.durations.size(), 45u);
    for (size_t i = 0; i < 44; ++i) EXPECT_EQ(t.durations[i], 1024u) << i;
    EXPECT_EQ(t.durations[44], 654u);
    EXPECT_EQ(t.total, 45710u);

    // Without ffprobe the test ends here as passed, on the strength of the track checks above.
    if (!test_support::have_program("ffprobe")) return;
    EXPECT_EQ(run({"ffprobe", "-v", "error", path}).err, "");
    EXPECT_EQ(probe(path, "format_tags=encoder"), "Talvia AAC codec / Feb 16 2006\n");
    // The delay counts towards the duration: 45710 / 44100 is about 1.036508 s. The tolerance
    // allows for the decimal rounding of the printed value.
    EXPECT_NEAR(std::stod(probe(path, "stream=duration")), 45710.0 / rate, 1e-6);
    auto starts = chapter_starts(path);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], 365079);  // 1610 / 44100 s
    // ffmpeg decodes every sample of it.
    auto decoded = run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"});
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.err, "");
}

TEST(Mp4Encoder, TheMp4DecoderGivesBackTheInputAligned) {
    temp_dir dir;
    std::string path = dir.file("round.m4a");
    char text[64];
    CMP4Encoder* e = open_encoder(path, text);
    ASSERT_NE(e, nullptr);
    auto pcm = test_support::music_like(rate, 2, 1.0);
    add(e, pcm, 0, 44100);
    ASSERT_EQ(mp4enc_on_eof(e, text), 0) << text;
    mp4enc_close(e);

    mp4_decoder* d = nullptr;
    ASSERT_EQ(mp4dec_open_a(&d, path.c_str(), text), 0) << text;
    uint32_t chapters = 0;
    ASSERT_EQ(mp4dec_query_chapter_count(d, &chapters, text), 0) << text;
    EXPECT_EQ(chapters, 1u);
    ASSERT_EQ(mp4dec_initialize_decoding(d, 0, text), 0) << text;
    std::vector<float> out;
    decoded_frame frame{};
    int r;
    while ((r = mp4dec_decode_frame(d, &frame, text)) == 0) out.insert(out.end(), frame.samples, frame.samples + frame.sample_count);
    EXPECT_EQ(r, 1) << text;
    mp4dec_close(d);
    // The encoder delay is cut and the trimmed last sample ends with the input.
    ASSERT_EQ(out.size(), pcm.size());
    EXPECT_EQ(test_support::best_lag(pcm, out, 2, 2048), 0);
    // The coding is lossy, so only a modest level of likeness is asked for; the exact claims are
    // the length and the zero lag.
    EXPECT_GT(test_support::compare(pcm, out, 2).snr_db, 10.0);
}

TEST(Mp4Encoder, ChapterMarksStartAtTheNextSampleAdded) {
    VELA_REQUIRE_PROGRAM("ffprobe");
    temp_dir dir;
    std::string path = dir.file("chapters.m4a");
    char text[64];
    CMP4Encoder* e = open_encoder(path, text);
    ASSERT_NE(e, nullptr);
    auto pcm = test_support::sine(rate, 2, 1.5, 440.0);
    // Right after the open the first mark already stands at the delay.
    ASSERT_EQ(mp4enc_insert_chaptermark(e, text), 0);
    add(e, pcm, 0, 20000);
    ASSERT_EQ(mp4enc_insert_chaptermark(e, text), 0);
    ASSERT_EQ(mp4enc_insert_chaptermark(e, text), 0);  // no samples in between: one mark
    add(e, pcm, 20000, 13333);
    ASSERT_EQ(mp4enc_insert_chaptermark(e, text), 0);
    add(e, pcm, 33333, 66150 - 33333);
    ASSERT_EQ(mp4enc_on_eof(e, text), 0) << text;
    mp4enc_close(e);

    auto starts = chapter_starts(path);
    ASSERT_EQ(starts.size(), 3u);
    // Starts in 100-ns units, rounded to the nearest one: (n + 1610) / 44100 s.
    EXPECT_EQ(starts, (std::vector<int64_t>{365079, 4900227, 7923583}));
    EXPECT_EQ(read_track(path).total, 66150u + 1610u);
    EXPECT_EQ(run({"ffprobe", "-v", "error", path}).err, "");
}

// Past 2^32 samples per channel (27 hours at 44.1 kHz) a mark still falls
// where the samples are: not hours early, and not dropped as "not after" a
// mark set before the count passed 32 bits.
TEST(Mp4Encoder, ChapterMarksPastThirtyTwoBitsOfSamples) {
    // The casts come before the multiplication so that it runs in 64 bits. 98000 s is 4321800000
    // samples; cut to 32 bits that would be 26832704, about 608 s, and would fall before the mark
    // at 90000 s, whose 3969000000 samples still fit.
    const uint64_t at_98000s = uint64_t(98000) * rate, at_90000s = uint64_t(90000) * rate;
    std::vector<double> marks;
    velacodec::add_chapter_mark(marks, 0, 1610, rate);
    velacodec::add_chapter_mark(marks, at_90000s, 1610, rate);
    velacodec::add_chapter_mark(marks, at_98000s, 1610, rate);
    velacodec::add_chapter_mark(marks, at_98000s, 1610, rate);  // no samples in between: one mark
    // 2^32 samples are about 97391.5 s: later than the second mark but earlier than the last.
    // Comparison with the last mark alone is what refuses it.
    velacodec::add_chapter_mark(marks, uint64_t(1) << 32, 1610, rate);  // before the last: none
    const std::vector<double> expected = {1610.0 / rate, 90000.0 + 1610.0 / rate, 98000.0 + 1610.0 / rate};
    ASSERT_EQ(marks.size(), expected.size());
    for (size_t i = 0; i < marks.size(); ++i) EXPECT_DOUBLE_EQ(marks[i], expected[i]) << i;
}

// Skips mp4enc_on_eof on purpose. The 22050 frames added are no multiple of 1024, yet all
// durations stay at 1024, and no chapters appear, not even the one at the start.
TEST(Mp4Encoder, CloseWithoutEndLeavesAPlayableUntrimmedFile) {
    temp_dir dir;
    std::string path = dir.file("open.m4a");
    char text[64];
    CMP4Encoder* e = open_encoder(path, text);
    ASSERT_NE(e, nullptr);
    auto pcm = test_support::sine(rate, 2, 0.5, 1000.0);
    add(e, pcm, 0, pcm.size() / 2);
    mp4enc_close(e);
    encoded_track t = read_track(path);
    ASSERT_FALSE(t.durations.empty());
    for (uint32_t d : t.durations) EXPECT_EQ(d, 1024u);
    if (!test_support::have_program("ffprobe")) return;
    EXPECT_EQ(run({"ffprobe", "-v", "error", path}).err, "");
    EXPECT_TRUE(chapter_starts(path).empty());
}

TEST(Mp4Encoder, OpenFailuresLeaveNoHandle) {
    temp_dir dir;
    aacenc_setup setup;
    aacenc_setup_get_defaults(&setup);
    char text[64];
    // A non-null marker that is compared but never used as an encoder. It shows that a failed open
    // leaves the caller's pointer unwritten, which a null start value could not tell apart from
    // being set to null.
    CMP4Encoder* e = reinterpret_cast<CMP4Encoder*>(&setup);
    EXPECT_EQ(mp4enc_open_a(&setup, "/nonexistent-folder-for-test/x.m4a", &e, text), 1);
    EXPECT_STREQ(text, "could not open output MP4 file");
    EXPECT_EQ(e, reinterpret_cast<CMP4Encoder*>(&setup));
    const char16_t wide[] = u"/nonexistent-folder-for-test/y.m4a";
    EXPECT_EQ(mp4enc_open_w(&setup, wide, &e, text), 1);
    EXPECT_STREQ(text, "could not open output MP4 file");

    // The encoder session's own texts come through (48 kHz is refused).
    aacenc_setup_ex ex{};
    ex.size = sizeof ex;
    ex.version = 1;
    ex.setup = setup;
    ex.setup.sample_rate = 48000;
    ex.aot = AACENC_AOT_LC;
    std::string path = dir.file("refused.m4a");
    EXPECT_EQ(mp4enc_open_ex_a(&ex, path.c_str(), &e, text), 1);
    EXPECT_STRNE(text, "");
    EXPECT_EQ(e, reinterpret_cast<CMP4Encoder*>(&setup));

    // Only the rate changes, so the success that follows pins the earlier refusal on it. The same
    // path is used again.
    ex.setup.sample_rate = 44100;
    std::u16string wide_path;
    // Widening char by char gives correct UTF-16 only while the path is plain ASCII.
    for (char c : path) wide_path += char16_t(c);
    ASSERT_EQ(mp4enc_open_ex_w(&ex, wide_path.c_str(), &e, text), 0) << text;
    auto pcm = test_support::sine(rate, 2, 0.1, 500.0);
    add(e, pcm, 0, pcm.size() / 2);
    ASSERT_EQ(mp4enc_on_eof(e, text), 0) << text;
    mp4enc_close(e);
    // 0.1 s is 4410 samples, and the delay must make the track longer than that.
    EXPECT_GT(read_track(path).total, 4410u);
}

namespace {

#if defined(__i386__) || defined(__x86_64__)
// Stores the x87 control word, whose bits 10 and 11 select the rounding mode. The caller keeps the
// value to restore it later.
uint16_t x87_control_word() {
    uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}
void set_x87_control_word(uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }
#endif

// The access units of one encode at quality 0.4, end to end (the file itself
// holds its time of making).
std::vector<uint8_t> encode_at_quality(const std::vector<float>& pcm, uint32_t aot, const std::string& path) {
    aacenc_setup s;
    aacenc_setup_get_defaults(&s);
    aacenc_setup_set_quality(&s, 0.4f);
    aacenc_setup_ex ex{};
    ex.size = sizeof ex;
    ex.version = 1;
    ex.setup = s;
    ex.aot = aot;
    char text[64] = "";
    CMP4Encoder* e = nullptr;
    EXPECT_EQ(mp4enc_open_ex_a(&ex, path.c_str(), &e, text), 0) << text;
    if (!e) return {};
    // Steps through 2048 values, which is 1024 stereo frames, and passes a shorter last piece when
    // the length is no multiple of that.
    for (size_t i = 0; i < pcm.size(); i += 2048)
        EXPECT_EQ(mp4enc_add_samples(e, pcm.data() + i, uint32_t(std::min<size_t>(2048, pcm.size() - i)), text), 0);
    EXPECT_EQ(mp4enc_on_eof(e, text), 0) << text;
    mp4enc_close(e);
    std::vector<uint8_t> units;
    MP4FileHandle f = MP4Read(path.c_str());
    EXPECT_NE(f, nullptr);
    if (!f) return units;
    const MP4TrackId t = MP4FindTrackId(f, 0, MP4_AUDIO_TRACK_TYPE);
    for (MP4SampleId id = 1; id <= MP4GetTrackNumberOfSamples(f, t); ++id) {
        // Given a null pointer, MP4ReadSample allocates the buffer itself, so it is reset for each
        // sample and freed after the copy.
        uint8_t* bytes = nullptr;
        uint32_t size = 0;
        EXPECT_TRUE(MP4ReadSample(f, t, id, &bytes, &size));
        if (bytes) units.insert(units.end(), bytes, bytes + size);
        free(bytes);
    }
    MP4Close(f);
    return units;
}

}  // namespace

// A host may leave the x87 unit rounding toward zero; maths done there (as
// some C libraries do) would follow it. The encoder's bits must not.
TEST(Mp4enc, TheCallersX87RoundingModeLeavesTheBitsAlone) {
#if defined(__i386__) || defined(__x86_64__)
    // 16-bit samples, as a host reading a WAV file passes them.
    auto pcm = test_support::music_like(rate, 2, 6.0);
    // Snaps the signal to multiples of 1/32768; 1.0 becomes 32767/32768. lrint follows the current
    // rounding mode, so this is done once, before the mode changes, and both encodes get identical
    // input.
    for (float& x : pcm) x = static_cast<float>(std::clamp(std::lrint(x * 32767.0f), -32768L, 32767L)) / 32768.0f;
    temp_dir dir;
    for (uint32_t aot : {AACENC_AOT_LC, AACENC_AOT_LC_SBR}) {
        const auto plain = encode_at_quality(pcm, aot, dir.file("plain.m4a"));
        const uint16_t saved = x87_control_word();
        // Setting both rounding bits selects truncation toward zero; the OR leaves the precision
        // and exception bits as they were.
        set_x87_control_word(saved | 0x0c00);
        const auto truncating = encode_at_quality(pcm, aot, dir.file("truncating.m4a"));
        // Restored before the assertions, since a failing ASSERT returns at once and would leave
        // later tests truncating.
        set_x87_control_word(saved);
        // Keeps two empty or tiny results from passing as equal.
        ASSERT_GT(plain.size(), 10000u);
        EXPECT_TRUE(plain == truncating) << "object type " << aot << ": sizes " << plain.size() << " and "
                                         << truncating.size();
    }
#else
    GTEST_SKIP() << "no x87 unit";
#endif
}
