// The tag-editing exports over real files: made by ffmpeg, tagged by
// AtomicParsley and mutagen, committed by us and read back by those tools.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "test_support/file_limit.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "boxkit/boxkit.h"
#include "boxkit_file_adapter.h"
#include "test_files.h"
#include "mp4tag_session.h"
#include "velacodec/mp4tag.h"

using test_support::run;
using test_support::temp_dir;

namespace {

// Drives the tag-editing calls on real media files and compares the outcome with what independent
// readers see. A typical test makes a file, opens it through the owning handle struct, edits tags
// in memory, commits, and has the file read again by a new handle or an outside tool. Hashes of
// the undecoded audio packets and a walk over the top-level boxes show whether a commit disturbed
// anything besides the tags. Rows stand for chapters, and a file without chapters has the single
// row 0.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
// Replaces whatever the file held. The temporary stream is destroyed at the end of the statement,
// so the data is flushed and the file closed before a caller opens it.
void write_file(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// A two-second stereo AAC file; `options` go to ffmpeg before the output.
std::string make_m4a(const temp_dir& dir, const std::string& name, std::vector<std::string> options = {}) {
    std::string wav = dir.file(name + ".wav");
    auto r = run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                  "-ac", "2", wav});
    // The helper returns a string, so it cannot use ASSERT macros; the exception ends the calling
    // test as failed and carries ffmpeg's message.
    if (r.status != 0) throw std::runtime_error(r.err);
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav};
    // The options land after the first input. An extra "-i" among them therefore becomes input 1,
    // and output options such as -movflags still apply to the file named last.
    argv.insert(argv.end(), options.begin(), options.end());
    for (const char* o : {"-map", "0:a", "-c:a", "aac", "-b:a", "96k"}) argv.push_back(o);
    argv.push_back(dir.file(name));
    r = run(argv);
    if (r.status != 0) throw std::runtime_error(r.err);
    return dir.file(name);
}

// Chapters Intro (0-1 s) and Main (1-2 s), artist Band.
std::string make_chaptered_m4a(const temp_dir& dir, const std::string& name) {
    std::string meta = dir.file(name + ".ffmeta");
    write_file(meta, ";FFMETADATA1\nartist=Band\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Intro\n"
                     "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Main\n");
    // Input 0 is the tone and input 1 the metadata file, hence the two 1s. The artist stands
    // before the first [CHAPTER] section and so belongs to the whole file.
    return make_m4a(dir, name, {"-i", meta, "-map_metadata", "1", "-map_chapters", "1"});
}

// Hashes the audio packets as stored, without decoding them. Tag edits must leave the hash alone,
// while a rewritten movie box whose chunk offsets point to the wrong bytes would change it.
std::string audio_md5(const std::string& file) {
    auto r = run({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:a", "-c", "copy", "-f", "md5", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// mutagen's view of the tags: one "key=value|value" line per item.
std::map<std::string, std::string> mutagen_tags(const std::string& file) {
    const char* script = R"(
import sys
from mutagen.mp4 import MP4, MP4Cover
f = MP4(sys.argv[1])
for k in sorted(f.tags.keys()):
    out = []
    values = f.tags[k] if isinstance(f.tags[k], list) else [f.tags[k]]
    for v in values:
        if isinstance(v, MP4Cover):
            out.append("%s:%d" % ("png" if v.imageformat == MP4Cover.FORMAT_PNG else "jpeg", len(v)))
        elif isinstance(v, bytes):
            out.append(v.decode("utf-8"))
        elif isinstance(v, tuple):
            out.append("%d/%d" % v)
        else:
            out.append(str(v))
    print(k + "=" + "|".join(out))
)";
    // Python prints the compilation flag as "True" and a number pair as "3/12", so the expected
    // strings in the tests follow that spelling.
    auto r = run({boxkit_test::python(), "-c", script, file});
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> tags;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // The first '=' ends the key, so a value may contain that character itself.
        auto eq = line.find('=');
        tags[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // Looking up an absent key with [] yields an empty string and inserts it. Checks for presence
    // or absence therefore have to use count().
    return tags;
}

// "start_time,title" per chapter as ffprobe reads them.
std::string ffprobe_chapters(const std::string& file) {
    auto r = run({"ffprobe", "-v", "error", "-show_entries", "chapter=start_time:chapter_tags=title", "-of",
                  "csv=p=0", file});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Lists the type and size of each top-level box. A box starts with a 32-bit big-endian size that
// includes its own 8 header bytes, followed by four type characters: 00 00 00 20 "ftyp" gives size
// 32, and the next box is read at offset 32.
std::vector<std::pair<std::string, uint64_t>> top_level(const std::string& data) {
    std::vector<std::pair<std::string, uint64_t>> out;
    uint64_t at = 0;
    while (at + 8 <= data.size()) {
        // The step through uint8_t keeps bytes from 0x80 up positive; a signed char would be
        // sign-extended and spoil the sum.
        auto byte = [&](uint64_t i) { return uint64_t(uint8_t(data[i])); };
        uint64_t size = (byte(at) << 24) | (byte(at + 1) << 16) | (byte(at + 2) << 8) | byte(at + 3);
        out.push_back({data.substr(at + 4, 4), size});
        // Sizes 0 and 1 are special forms of the format, not lengths, and a size of 0 would keep
        // the loop at the same offset. The box is already in the list when the walk stops.
        if (size < 8) break;
        at += size;
    }
    return out;
}
// Puts a space after each type, the last one too, which is why the expected strings end in a
// space.
std::string types(const std::string& data) {
    std::string s;
    for (const auto& b : top_level(data)) s += b.first + " ";
    return s;
}

// Owns one open tag handle and closes it on destruction, also when a test leaves early through an
// ASSERT. After a failed open the pointer is null and is still passed to mp4tag_close. Objects
// must not be copied, since both copies would close the same pointer. The error buffer is shared
// by the calls made through the object and keeps the text of the last failure.
struct handle {
    mp4tag_handle* h = nullptr;
    char error[64] = {};
    int open(const std::string& path, int mode) { return mp4tag_open_a(&h, path.c_str(), mode, error); }
    ~handle() { mp4tag_close(h); }
    // Looks the name up once to get its index in the row, then reads the values by that index. A
    // name that is not found gives an empty list, so a test can check for absence by comparing
    // with empty.
    std::vector<std::string> values(uint32_t row, const char* name) {
        std::vector<std::string> out;
        int f = mp4tag_find_meta(h, row, name);
        if (f < 0) return out;
        for (uint32_t i = 0; i < mp4tag_query_value_count(h, row, f); ++i) out.push_back(mp4tag_query_value(h, row, f, i));
        return out;
    }
    // A failing ASSERT returns from this helper alone; the test that called it records the failure
    // and runs on.
    void set(uint32_t row, const char* name, const char* value) {
        ASSERT_EQ(mp4tag_set_value(h, row, name, value, 0, error), 0) << error;
    }
};
using strings = std::vector<std::string>;

// The explicit lengths are needed because the JPEG header contains zero bytes, at which a plain C
// string would end. The totals are 11 + 200 = 211 and 8 + 150 = 158 bytes, so a size query is
// enough to tell the two images apart.
const std::string jpeg_bytes = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + std::string(200, '\x11');
const std::string png_bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(150, '\x22');

}  // namespace

TEST(Mp4tagExports, OpenAndQueryRefusals) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    std::string file = make_m4a(dir, "t\xC3\xABst.m4a");
    handle bad;
    std::u16string wide = u"t\u00EBst.m4a";
    // Turning each byte into one char16_t is right for ASCII alone. That does for the directory,
    // while the file name with its two-byte UTF-8 letter needs the separate UTF-16 literal.
    std::u16string wide_path(dir.path().begin(), dir.path().end());
    wide_path += u"/" + wide;
    // The file exists, so the refusal comes from mode 2. The other tests open with 0 for reading
    // and 1 for editing.
    EXPECT_EQ(mp4tag_open_w(&bad.h, wide_path.c_str(), 2, bad.error), 1);
    EXPECT_STREQ(bad.error, "invalid parameters");
    EXPECT_EQ(bad.h, nullptr);
    EXPECT_EQ(bad.open(dir.file("missing.m4a"), 0), 1);
    EXPECT_STREQ(bad.error, "could not open file");
    std::string junk = dir.file("junk.m4a");
    // The cut falls inside the media data, which ffmpeg writes before the movie box by default.
    // The box header then promises more bytes than the file has, and skipping over it fails.
    write_file(junk, read_file(file).substr(0, 2000));
    EXPECT_EQ(bad.open(junk, 0), 1);
    EXPECT_STREQ(bad.error, "attempting to skip past end of file");
    EXPECT_EQ(bad.h, nullptr);

    handle w;
    ASSERT_EQ(mp4tag_open_w(&w.h, wide_path.c_str(), 0, w.error), 0) << w.error;
    handle a;
    ASSERT_EQ(a.open(file, 0), 0) << a.error;
    ASSERT_EQ(mp4tag_query_chapter_count(a.h), 1u);
    EXPECT_EQ(mp4tag_query_meta_count(a.h, 0), mp4tag_query_meta_count(w.h, 0));
    int tool = mp4tag_find_meta(a.h, 0, "TOOL");
    ASSERT_GE(tool, 0);
    // ffmpeg appends its library version to this name, so just the four leading letters are
    // compared.
    EXPECT_EQ(std::string(mp4tag_query_value(a.h, 0, tool, 0)).substr(0, 4), "Lavf");
    EXPECT_EQ(mp4tag_is_field_usereditable(a.h, 0, tool), 0);
    // The file has one row, so row 1 is out of range. Queries answer that with a neutral value,
    // such as 0, null or -1, and have no error text to set.
    EXPECT_EQ(mp4tag_query_meta_count(a.h, 1), 0u);
    EXPECT_EQ(mp4tag_query_meta_name(a.h, 1, 0), nullptr);
    EXPECT_EQ(mp4tag_query_meta_name(a.h, 0, 99), nullptr);
    EXPECT_EQ(mp4tag_query_value(a.h, 0, tool, 1), nullptr);
    EXPECT_EQ(mp4tag_find_meta(a.h, 1, "tool"), -1);
    EXPECT_EQ(mp4tag_find_meta(a.h, 0, "nothing"), -1);
    EXPECT_EQ(mp4tag_is_field_usereditable(a.h, 1, 0), 0);
    EXPECT_EQ(mp4tag_query_chapter_count(nullptr), 0u);

    // Failures leave the text; successes leave the buffer untouched.
    std::strcpy(a.error, "previous");
    // Setting a value works on a handle opened for reading because it changes the tags in memory;
    // the refusal comes at the commit further down.
    EXPECT_EQ(mp4tag_set_value(a.h, 0, "title", "x", 0, a.error), 0);
    EXPECT_STREQ(a.error, "previous");
    // The same kind of bad index is reported with different words: removal has its own message,
    // while adding a value and clearing a row give the general range error.
    EXPECT_EQ(mp4tag_remove_meta(a.h, 0, 99, a.error), 1);
    EXPECT_STREQ(a.error, "invalid meta index");
    EXPECT_EQ(mp4tag_add_value(a.h, 0, 99, "v", a.error), 1);
    EXPECT_STREQ(a.error, "array access out of range");
    EXPECT_EQ(mp4tag_remove_meta_all(a.h, 5, a.error), 1);
    EXPECT_STREQ(a.error, "array access out of range");

    // A read-only handle answers queries but cannot commit, and the file stays.
    std::string before = read_file(file);
    // The title set above is still pending, so this commit has a real change to write and must
    // fail without altering a byte of the file.
    EXPECT_EQ(mp4tag_commit(a.h, a.error), 1);
    EXPECT_STREQ(a.error, "write error");
    EXPECT_EQ(read_file(file), before);
}

TEST(Mp4tagExports, CommittedTagsReadBackByMutagenAndFfprobe) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    // The two layouts put the movie box in different places: at the end by default, and ahead of
    // the media data with +faststart. A movie box that grows cannot simply be extended in the
    // second case.
    for (bool faststart : {false, true}) {
        std::string file = make_m4a(dir, faststart ? "fast.m4a" : "plain.m4a",
                                    faststart ? std::vector<std::string>{"-movflags", "+faststart"}
                                              : std::vector<std::string>{});
        std::string md5 = audio_md5(file);
        std::string original = read_file(file);
        {
            handle t;
            ASSERT_EQ(t.open(file, 1), 0) << t.error;
            t.set(0, "title", "Song");
            t.set(0, "artist", "One");
            // Adding needs a field that already exists, because it is addressed by index. The
            // index is looked up again rather than kept, as the earlier calls may have changed the
            // order.
            ASSERT_EQ(mp4tag_add_value(t.h, 0, mp4tag_find_meta(t.h, 0, "artist"), "Two", t.error), 0);
            t.set(0, "album", "Record");
            t.set(0, "date", "2005");
            t.set(0, "track", "3");
            // Track and total are separate fields here but share one trkn item in the file, read
            // back as "3/12". The disc number has no total, so its pair becomes "1/0".
            t.set(0, "totaltracks", "12");
            t.set(0, "disc", "1");
            t.set(0, "genre", "Jazz");
            t.set(0, "tempo", "120");
            t.set(0, "itunescompilation", "1");
            t.set(0, "comment", "first");
            t.set(0, "MOOD", "calm");
            ASSERT_EQ(mp4tag_cover_set(t.h, 0, 0, reinterpret_cast<const uint8_t*>(jpeg_bytes.data()),
                                       uint32_t(jpeg_bytes.size()), t.error), 0) << t.error;
            ASSERT_EQ(mp4tag_commit(t.h, t.error), 0) << t.error;
        }
        auto tags = mutagen_tags(file);
        EXPECT_EQ(tags["\xC2\xA9nam"], "Song");
        // The literal is split because a hex escape swallows all hex digits that follow: "\xA9ART"
        // would take the A along. In "\xA9nam" the n is no hex digit, so no split is needed.
        EXPECT_EQ(tags["\xC2\xA9" "ART"], "One|Two");
        EXPECT_EQ(tags["\xC2\xA9" "alb"], "Record");
        EXPECT_EQ(tags["\xC2\xA9" "day"], "2005");
        EXPECT_EQ(tags["trkn"], "3/12");
        EXPECT_EQ(tags["disk"], "1/0");
        EXPECT_EQ(tags["\xC2\xA9gen"], "Jazz");
        EXPECT_EQ(tags["tmpo"], "120");
        EXPECT_EQ(tags["cpil"], "True");
        EXPECT_EQ(tags["\xC2\xA9" "cmt"], "first");
        EXPECT_EQ(tags["----:com.apple.iTunes:MOOD"], "calm");
        EXPECT_EQ(tags["covr"], "jpeg:" + std::to_string(jpeg_bytes.size()));
        // The encoder name was not touched by the edits and has to survive the rewrite.
        EXPECT_EQ(tags.count("\xC2\xA9too"), 1u);
        auto probe = run({"ffprobe", "-v", "error", "-show_format", "-show_streams", file});
        EXPECT_EQ(probe.err, "");
        EXPECT_EQ(audio_md5(file), md5);

        std::string now = read_file(file);
        auto boxes = top_level(now);
        if (faststart) {
            // The movie box used to sit at index 1. It has turned into a free box of the same
            // size, and the new one follows the media data, so the media data stays at its offset
            // and the chunk offsets remain valid.
            ASSERT_EQ(types(now), "ftyp free free mdat moov ");
            EXPECT_EQ(boxes[1].second, top_level(original)[1].second);
        } else {
            // Here the movie box was last to begin with, so it can grow in place and leaves no
            // extra free box behind.
            ASSERT_EQ(types(now), "ftyp free mdat moov ");
        }
        // Reopened, everything set is there under the names it was set with
        // (the own tag box keeps them), the cover too; a second commit
        // rewrites the movie box in place.
        handle again;
        ASSERT_EQ(again.open(file, 1), 0) << again.error;
        // The parentheses keep the preprocessor from taking the comma inside the braces as a
        // separator of macro arguments; lists with one element do without them.
        EXPECT_EQ(again.values(0, "artist"), (strings{"One", "Two"}));
        EXPECT_EQ(again.values(0, "date"), strings{"2005"});
        EXPECT_EQ(again.values(0, "MOOD"), strings{"calm"});
        EXPECT_EQ(again.values(0, "track"), strings{"3"});
        EXPECT_EQ(again.values(0, "totaltracks"), strings{"12"});
        EXPECT_EQ(again.values(0, "tempo"), strings{"120"});
        uint32_t size = 0;
        // A null buffer of capacity 0 asks for the size alone. The second call then passes a
        // buffer of exactly that size.
        ASSERT_EQ(mp4tag_cover_query(again.h, 0, 0, nullptr, 0, &size, again.error), 0) << again.error;
        EXPECT_EQ(size, jpeg_bytes.size());
        std::string cover(size, '\0');
        ASSERT_EQ(mp4tag_cover_query(again.h, 0, 0, reinterpret_cast<uint8_t*>(cover.data()), size, &size,
                                     again.error), 0);
        EXPECT_EQ(cover, jpeg_bytes);
        ASSERT_EQ(mp4tag_remove_meta(again.h, 0, mp4tag_find_meta(again.h, 0, "comment"), again.error), 0);
        ASSERT_EQ(mp4tag_commit(again.h, again.error), 0) << again.error;
        std::string second = read_file(file);
        EXPECT_EQ(types(second), types(now));
        // With the movie box last in the file, dropping the comment has to shorten the file and
        // not leave padding at its end.
        EXPECT_LT(second.size(), now.size());
        EXPECT_EQ(mutagen_tags(file).count("\xC2\xA9" "cmt"), 0u);
        EXPECT_EQ(audio_md5(file), md5);
    }
}

TEST(Mp4tagExports, ReadsTagsWrittenByAtomicParsleyAndMutagen) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    VELA_REQUIRE_PROGRAM("AtomicParsley");
    temp_dir dir;
    std::string jpeg = dir.file("cover.jpg"), png = dir.file("cover.png");
    write_file(jpeg, jpeg_bytes);
    write_file(png, png_bytes);

    std::string ap = make_m4a(dir, "ap.m4a");
    // --overWrite makes AtomicParsley change the file under its own name, so the same path can be
    // opened afterwards.
    auto r = run({"AtomicParsley", ap, "--overWrite", "--title", "AP Title", "--artist", "AP Artist", "--tracknum",
                  "4/9", "--disk", "2/3", "--genre", "Rock", "--compilation", "true", "--comment", "AP comment",
                  "--artwork", png, "--rDNSatom", "a value", "name=CUSTOM", "domain=com.apple.iTunes"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    {
        handle t;
        ASSERT_EQ(t.open(ap, 0), 0) << t.error;
        EXPECT_EQ(t.values(0, "title"), strings{"AP Title"});
        EXPECT_EQ(t.values(0, "artist"), strings{"AP Artist"});
        // The pairs "4/9" and "2/3" were written as single items and come apart into a number
        // field and a total field.
        EXPECT_EQ(t.values(0, "track"), strings{"4"});
        EXPECT_EQ(t.values(0, "totaltracks"), strings{"9"});
        EXPECT_EQ(t.values(0, "disc"), strings{"2"});
        EXPECT_EQ(t.values(0, "totaldiscs"), strings{"3"});
        EXPECT_EQ(t.values(0, "genre"), strings{"Rock"});
        EXPECT_EQ(t.values(0, "itunescompilation"), strings{"1"});
        EXPECT_EQ(t.values(0, "comment"), strings{"AP comment"});
        EXPECT_EQ(t.values(0, "CUSTOM"), strings{"a value"});
        uint32_t size = 0;
        ASSERT_EQ(mp4tag_cover_query(t.h, 0, 0, nullptr, 0, &size, t.error), 0) << t.error;
        // 158 bytes identify the PNG; the JPEG written beside it has 211.
        EXPECT_EQ(size, png_bytes.size());
    }

    std::string mg = make_m4a(dir, "mg.m4a");
    const char* script = R"(
import sys
from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
f = MP4(sys.argv[1])
f["\xa9ART"] = ["First", "Second"]
f["\xa9nam"] = ["Mutagen"]
f["----:com.apple.iTunes:LABEL"] = [MP4FreeForm(b"One"), MP4FreeForm(b"Two")]
f["trkn"] = [(7, 0)]
f["covr"] = [MP4Cover(open(sys.argv[2], "rb").read(), imageformat=MP4Cover.FORMAT_JPEG)]
f.save()
)";
    // The script gives the track pair (7, 0). A zero total means that none is known, so no
    // totaltracks value may appear, and the commit must write the pair back as "7/0".
    r = run({boxkit_test::python(), "-c", script, mg, jpeg});
    ASSERT_EQ(r.status, 0) << r.err;
    handle m;
    ASSERT_EQ(m.open(mg, 1), 0) << m.error;
    // Several values inside one item must come out as separate values in their order, for a
    // standard item and a free-form one alike.
    EXPECT_EQ(m.values(0, "artist"), (strings{"First", "Second"}));
    EXPECT_EQ(m.values(0, "LABEL"), (strings{"One", "Two"}));
    EXPECT_EQ(m.values(0, "track"), strings{"7"});
    EXPECT_TRUE(m.values(0, "totaltracks").empty());
    uint32_t size = 0;
    ASSERT_EQ(mp4tag_cover_query(m.h, 0, 0, nullptr, 0, &size, m.error), 0) << m.error;
    EXPECT_EQ(size, jpeg_bytes.size());
    // Committing what was read keeps every value for mutagen as well.
    ASSERT_EQ(mp4tag_commit(m.h, m.error), 0) << m.error;
    auto tags = mutagen_tags(mg);
    EXPECT_EQ(tags["\xC2\xA9" "ART"], "First|Second");
    EXPECT_EQ(tags["----:com.apple.iTunes:LABEL"], "One|Two");
    EXPECT_EQ(tags["trkn"], "7/0");
    EXPECT_EQ(tags["covr"], "jpeg:" + std::to_string(jpeg_bytes.size()));
}

TEST(Mp4tagExports, ChaptersFromFfmpegAndBack) {
    VELA_REQUIRE_PROGRAM("ffprobe");
    temp_dir dir;
    std::string file = make_chaptered_m4a(dir, "ch.m4a");
    std::string md5 = audio_md5(file);
    {
        handle t;
        ASSERT_EQ(t.open(file, 1), 0) << t.error;
        ASSERT_EQ(mp4tag_query_chapter_count(t.h), 2u);
        EXPECT_EQ(t.values(0, "title"), strings{"Intro"});
        EXPECT_EQ(t.values(1, "title"), strings{"Main"});
        EXPECT_EQ(t.values(0, "artist"), strings{"Band"});
        // The artist was given once for the whole file, yet both rows report it.
        EXPECT_EQ(t.values(1, "artist"), strings{"Band"});
        // The metadata file names no track numbers. Row 1 answers 2, one more than its index.
        EXPECT_EQ(t.values(1, "track"), strings{"2"});
        t.set(1, "title", "Finale");
        t.set(1, "artist", "Guest");
        ASSERT_EQ(mp4tag_commit(t.h, t.error), 0) << t.error;
    }
    // ffmpeg's own chapter track keeps its titles; the starts come through.
    EXPECT_EQ(ffprobe_chapters(file).substr(0, 9), "0.000000,");
    auto probe = run({"ffprobe", "-v", "error", "-show_chapters", "-show_format", file});
    EXPECT_EQ(probe.err, "");
    EXPECT_EQ(audio_md5(file), md5);
    handle again;
    ASSERT_EQ(again.open(file, 0), 0) << again.error;
    ASSERT_EQ(mp4tag_query_chapter_count(again.h), 2u);
    // The guest artist was set on row 1 alone, so row 0 must still have the file-wide value after
    // the round trip.
    EXPECT_EQ(again.values(0, "artist"), strings{"Band"});
    EXPECT_EQ(again.values(1, "artist"), strings{"Guest"});
    EXPECT_EQ(again.values(1, "title"), strings{"Finale"});
    EXPECT_EQ(again.values(1, "track"), strings{"2"});
}

TEST(Mp4tagExports, ChapterListsWeWriteAreReadByFfprobe) {
    VELA_REQUIRE_PROGRAM("ffprobe");
    temp_dir dir;
    std::string file = make_m4a(dir, "ours.m4a");
    std::string md5 = audio_md5(file);
    {
        // The chapter marks as the MP4 file encoder's chapter pass sets them.
        std::FILE* f = std::fopen(file.c_str(), "rb+");
        ASSERT_NE(f, nullptr);
        velacodec::boxkit_callback_impl callbacks(&f);
        boxkit::file_model m;
        // Parsing first fills the model with what the file already holds; the rows are then
        // resized and titled on top of that before the model is written back.
        boxkit::parse(boxkit::parse_all, m, callbacks);
        m.resize_rows(3);
        const char* titles[] = {"One", "Two", "Three"};
        for (uint32_t i = 0; i < 3; ++i) {
            // Starts count 10,000,000 units per second: row 1 gets 6,000,000, which ffprobe shows
            // as 0.600000, and row 2 gets 12,000,000, shown as 1.200000. All three lie within the
            // two-second tone.
            m.rows[i].start = i * 6000000ull;
            m.rows[i].set_value("title", boxkit::shared_string(titles[i]), true);
        }
        boxkit::commit(m, callbacks);
        std::fclose(f);
    }
    EXPECT_EQ(ffprobe_chapters(file), "0.000000,One\n0.600000,Two\n1.200000,Three\n");
    {
        handle t;
        ASSERT_EQ(t.open(file, 1), 0) << t.error;
        ASSERT_EQ(mp4tag_query_chapter_count(t.h), 3u);
        t.set(2, "title", "Finale");
        ASSERT_EQ(mp4tag_commit(t.h, t.error), 0) << t.error;
    }
    // The new title does reach ffprobe here, because the chapter list came from this library. The
    // two untouched rows must read as before.
    EXPECT_EQ(ffprobe_chapters(file), "0.000000,One\n0.600000,Two\n1.200000,Finale\n");
    auto probe = run({"ffprobe", "-v", "error", "-show_chapters", "-show_format", file});
    EXPECT_EQ(probe.err, "");
    EXPECT_EQ(audio_md5(file), md5);
}

TEST(Mp4tagExports, CoversAndIndexMap) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    std::string file = make_chaptered_m4a(dir, "ix.m4a");
    handle t;
    ASSERT_EQ(t.open(file, 1), 0) << t.error;
    auto bytes = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
    // Three outcomes for the type argument are covered: 3 is no type at all, 2 is refused as not
    // storable, and 0 and 1 are accepted.
    EXPECT_EQ(mp4tag_cover_set(t.h, 3, 0, bytes(jpeg_bytes), 4, t.error), 1);
    EXPECT_STREQ(t.error, "invalid cover type");
    EXPECT_EQ(mp4tag_cover_set(t.h, 2, 5, bytes(jpeg_bytes), 4, t.error), 1);
    EXPECT_STREQ(t.error, "cover type cannot be stored in the file");
    uint32_t size = 0;
    // Finding no cover at this point also shows that the refused calls left nothing behind.
    EXPECT_EQ(mp4tag_cover_query(t.h, 0, 0, nullptr, 0, &size, t.error), 1);
    EXPECT_STREQ(t.error, "no matching cover entry found");
    ASSERT_EQ(mp4tag_cover_set(t.h, 0, 0, bytes(png_bytes), uint32_t(png_bytes.size()), t.error), 0);
    ASSERT_EQ(mp4tag_cover_set(t.h, 1, 0, bytes(jpeg_bytes), uint32_t(jpeg_bytes.size()), t.error), 0);
    // Type 0 is set a second time, from PNG to JPEG, and the reopened file must deliver the later
    // image.
    ASSERT_EQ(mp4tag_cover_set(t.h, 0, 0, bytes(jpeg_bytes), uint32_t(jpeg_bytes.size()), t.error), 0);

    double entry[100] = {};
    EXPECT_EQ(mp4tag_indexmap_query(t.h, 0, entry, t.error), 1);
    EXPECT_STREQ(t.error, "no index map present in file");
    entry[0] = -5.0;
    entry[2] = 1.0;
    entry[3] = 2.5;
    // The same entry is refused for row 1 and accepted for row 0 on the next line, so the row
    // takes part in the decision.
    EXPECT_EQ(mp4tag_indexmap_set(t.h, 1, entry, t.error), 1);
    ASSERT_EQ(mp4tag_indexmap_set(t.h, 0, entry, t.error), 0) << t.error;
    double second[100] = {-1.0, 0.5, 0.75};
    ASSERT_EQ(mp4tag_indexmap_set(t.h, 1, second, t.error), 0) << t.error;
    // Left uninitialised on purpose of the check: the query has to fill all 100 elements, as the
    // whole array is compared after the reopen.
    double back[100];
    ASSERT_EQ(mp4tag_indexmap_query(t.h, 0, back, t.error), 0);
    EXPECT_EQ(back[0], -5.0);
    EXPECT_EQ(back[1], 0.0);
    EXPECT_EQ(back[2], 1.0);
    EXPECT_EQ(back[3], 2.5);
    EXPECT_EQ(back[4], 0.0);
    double negative[100] = {1.0, 0.0};
    // Element 0 lies after element 1 here, which is refused. The map set earlier has to stay as it
    // was, and the comparison with back after the reopen confirms it.
    EXPECT_EQ(mp4tag_indexmap_set(t.h, 0, negative, t.error), 1);
    ASSERT_EQ(mp4tag_commit(t.h, t.error), 0) << t.error;

    handle again;
    ASSERT_EQ(again.open(file, 0), 0) << again.error;
    double reread[100];
    ASSERT_EQ(mp4tag_indexmap_query(again.h, 0, reread, again.error), 0) << again.error;
    EXPECT_EQ(std::vector<double>(reread, reread + 100), std::vector<double>(back, back + 100));
    ASSERT_EQ(mp4tag_indexmap_query(again.h, 1, reread, again.error), 0);
    // Stored positions are relative to element 1. Row 1 was set to -1.0, 0.5, 0.75, so it returns
    // as -1.0 - 0.5 = -1.5 and 0.75 - 0.5 = 0.25. Row 0 had 0.0 in element 1 and comes back
    // unchanged.
    EXPECT_DOUBLE_EQ(reread[0], -1.5);
    EXPECT_DOUBLE_EQ(reread[2], 0.25);
    // Both stored covers survive the reopen, the replaced type-0 one as the new image.
    std::string cover(jpeg_bytes.size(), '\0');
    ASSERT_EQ(mp4tag_cover_query(again.h, 0, 0, reinterpret_cast<uint8_t*>(cover.data()), uint32_t(cover.size()),
                                 &size, again.error), 0) << again.error;
    EXPECT_EQ(cover, jpeg_bytes);
    ASSERT_EQ(mp4tag_cover_query(again.h, 1, 0, nullptr, 0, &size, again.error), 0) << again.error;
    EXPECT_EQ(size, jpeg_bytes.size());
}

TEST(Mp4tagExports, SettingACoverTypeReplacesEveryCoverOfThatType) {
    using namespace boxkit_test;
    temp_dir dir;
    // An own tag box with two bare images: two type-0 covers.
    aac_file_options o;
    // Each image is a four-byte JPEG signature plus one byte that makes it distinct. The file is
    // built in memory, so this test runs without ffmpeg.
    bytes first = {0xFF, 0xD8, 0xFF, 0xE0, 1}, second = {0xFF, 0xD8, 0xFF, 0xE0, 2};
    o.udta_children = box("tags", {box("covr", {first}), box("covr", {second})});
    bytes data = aac_file(o);
    std::string file = dir.file("two.m4a");
    write_file(file, std::string(data.begin(), data.end()));
    handle t;
    ASSERT_EQ(t.open(file, 1), 0) << t.error;
    // The session's own list is inspected because a query by type returns one image and could not
    // reveal a leftover duplicate. It is taken by reference to see the later changes, and is valid
    // while the handle is open.
    auto& covers = static_cast<velacodec::mp4tag_session*>(velacodec::session_of(t.h))->model.covers;
    ASSERT_EQ(covers.size(), 2u);
    const uint8_t fresh[] = {0x89, 'P', 'N', 'G', 3};
    ASSERT_EQ(mp4tag_cover_set(t.h, 1, 0, fresh, 5, t.error), 0);
    ASSERT_EQ(mp4tag_cover_set(t.h, 0, 0, fresh, 5, t.error), 0);
    std::vector<std::pair<uint32_t, size_t>> kinds;
    for (const auto& c : covers) kinds.push_back({c.type, c.bytes.size()});
    // Setting type 0 removed both old images and put the new one at the end, behind the type-1
    // cover added just before. Replacing in place would give the opposite order.
    EXPECT_EQ(kinds, (std::vector<std::pair<uint32_t, size_t>>{{1, 5}, {0, 5}}));
    uint8_t got[5];
    uint32_t size = 0;
    // A buffer too small for the image is no error: the call succeeds and reports the full 5
    // bytes. With room for two bytes, the first one is what gets compared.
    ASSERT_EQ(mp4tag_cover_query(t.h, 0, 0, got, 2, &size, t.error), 0);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(got[0], 0x89);
}

TEST(Mp4tagExports, CommitsStoppedByAFileSizeLimitLeaveOldOrNewTags) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    VELA_REQUIRE_FILE_SIZE_LIMIT();
    temp_dir dir;
    for (bool faststart : {false, true}) {
        std::string file = make_m4a(dir, faststart ? "fast.m4a" : "last.m4a",
                                    faststart ? std::vector<std::string>{"-movflags", "+faststart", "-metadata", "title=Old"}
                                              : std::vector<std::string>{"-metadata", "title=Old"});
        const std::string original = read_file(file), md5 = audio_md5(file);
        const std::string title(20000, 'n');
        int failed = 0, done = 0;
        // A title in the item list and in the own box, the movie box written
        // twice at most: past that growth every limit lets the commit through.
        for (uint64_t extra = 0; extra <= 4 * title.size() + 16384; extra += 4000) {
            SCOPED_TRACE(std::to_string(faststart) + " +" + std::to_string(extra));
            // Each round starts from the same bytes, so a commit that went through cannot help the
            // next one.
            write_file(file, original);
            int result;
            char error[64] = {};
            {
                handle t;
                ASSERT_EQ(t.open(file, 1), 0) << t.error;
                t.set(0, "title", title.c_str());
                // Declared after the handle, so it is destroyed first: the limit ends before the
                // handle closes the file and before the next round restores it.
                test_support::file_size_limit limit(original.size() + extra);
                result = mp4tag_commit(t.h, t.error);
                // The text is copied out because the handle is gone by the time the messages below
                // use it.
                std::memcpy(error, t.error, sizeof error);
            }
            handle after;
            ASSERT_EQ(after.open(file, 0), 0) << after.error << " after " << error;
            // A successful commit must show the whole new title and a failed one the old title. A
            // file that cannot be opened, or one with a mixture, counts as a failure either way.
            EXPECT_EQ(after.values(0, "title"), strings{result == 0 ? title : "Old"}) << error;
            EXPECT_EQ(audio_md5(file), md5);
            ++(result == 0 ? done : failed);
        }
        // Both outcomes must occur, otherwise the range of limits missed the point where commits
        // begin to fit and the loop proved little.
        EXPECT_GT(failed, 0);
        EXPECT_GT(done, 0);
    }
}
