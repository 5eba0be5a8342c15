// A commit without edits on files tagged by other tools: every other
// reader sees exactly what it saw before, items, covers, free-form binary
// values and chapters alike.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "test_files.h"
#include "test_support/process.h"
#include "test_support/wav.h"

using namespace boxkit;
using namespace boxkit_test;
using test_support::run;

namespace {

// Prints one line per tag in the order mutagen lists them, then a chapters line and a length line.
// Covers and free-form values are subclasses of bytes, so they are shown by type, format, size and
// MD5, and a single changed byte alters the dump. Other values go through repr twice, once by
// themselves and once inside the list, so a track pair appears as ['(3, 12)']. Tests below search
// for these exact spellings and for the word "chapters", so a new format needs new expectations
// there.
const char* const mutagen_dump =
    "import sys, hashlib\n"
    "from mutagen.mp4 import MP4\n"
    "f = MP4(sys.argv[1])\n"
    "for k, v in (f.tags or {}).items():\n"
    "    out = []\n"
    "    for x in (v if isinstance(v, list) else [v]):\n"
    "        if isinstance(x, bytes):\n"
    "            kind = getattr(x, 'imageformat', getattr(x, 'dataformat', -1))\n"
    "            out.append('%s %s %d %s' % (type(x).__name__, kind, len(x), hashlib.md5(x).hexdigest()))\n"
    "        else:\n"
    "            out.append(repr(x))\n"
    "    print(repr(k), out)\n"
    "chapters = getattr(f, 'chapters', None)\n"
    "print('chapters', [(round(c.start, 3), c.title) for c in chapters] if chapters else None)\n"
    "print('length %.3f' % f.info.length)\n";

// What mutagen, AtomicParsley and ffprobe read from a file.
std::string dumps(const std::string& path) {
    // EXPECT is used here because gtest's ASSERT macros return without a value and so compile only
    // in void functions. After a failed reader the dump goes on with whatever output there was.
    std::string out;
    auto m = run({python(), "-c", mutagen_dump, path});
    EXPECT_EQ(m.status, 0) << m.err;
    out += m.out;
    // Optional, and its exit status is not checked. Whether it is installed is the same for the
    // dump before and the dump after, so the comparison holds either way.
    if (test_support::have_program("AtomicParsley")) out += run({"AtomicParsley", path, "-t"}).out;
    // Asks for tags, duration and chapters in the flat key=value form, which covers chapters and
    // tags that mutagen may present differently.
    auto p = run({"ffprobe", "-v", "error", "-show_chapters", "-show_entries", "format_tags:format=duration", "-of",
                  "flat", path});
    EXPECT_EQ(p.status, 0) << p.err;
    return out + p.out;
}

// Works on a copy in memory and writes the result under another name, so the source remains for
// comparison. If the commit throws, the assertion leaves this helper before the write and `to` is
// never created; the caller still runs on and reports the absent file too.
void no_op_commit(const std::string& from, const std::string& to) {
    memory_file f(test_support::read_file(from));
    file_model m;
    parse_bytes(f.data, m);
    ASSERT_EQ(error_of([&] { commit(m, f); }), "");
    test_support::write_file(to, f.data);
}

// The assertion ends only this helper, not the test that called it. The tool's own output goes
// into the message because the later failures on a file that was never made say little.
void tag_with(const std::vector<std::string>& argv) {
    auto r = run(argv);
    ASSERT_EQ(r.status, 0) << argv[0] << ": " << r.err << r.out;
}

}  // namespace

// Builds the same three seconds of audio with tags from ffmpeg, mutagen and, where installed,
// AtomicParsley. For each result the dump of the file before a commit must equal the dump after
// it, text for text, and then the parsed rows are compared as well.
TEST(RoundTrip, NoOpCommitLeavesWhatOtherReadersSeeUnchanged) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    if (run({python(), "-c", "import mutagen"}).status != 0) GTEST_SKIP() << "mutagen not found";
    test_support::temp_dir dir;
    auto file = [&](const std::string& name) { return dir.file(name); };
    // -nostdin keeps ffmpeg from reading the test runner's input, and -y overwrites instead of
    // asking, so no call can stop at a prompt.
    const std::vector<std::string> ffmpeg = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> argv = ffmpeg;
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    };
    // Two pictures in different formats, so a commit that swapped covers or lost their format
    // codes would change the dump.
    tag_with(with({"-f", "lavfi", "-i", "color=red:s=16x16", "-frames:v", "1", file("red.png")}));
    tag_with(with({"-f", "lavfi", "-i", "color=blue:s=16x16", "-frames:v", "1", file("blue.jpg")}));
    // The untagged source of the files below. Its three seconds match the chapter times, which end
    // at 3000 ms.
    tag_with(with({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "aac", file("plain.m4a")}));

    // ffmpeg's own tags, one file with a single chapter and one with two.
    test_support::write_file(file("one.txt"), [] {
        // In ffmpeg's metadata format a key belongs to the section above it, so the artist must
        // come before [CHAPTER] to be a tag of the file. The time base of 1/1000 makes START and
        // END milliseconds: 0 to 3000 spans the whole file.
        std::string t = ";FFMETADATA1\nartist=Reader\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=3000\n"
                        "title=The only chapter\n";
        return std::vector<uint8_t>(t.begin(), t.end());
    }());
    test_support::write_file(file("two.txt"), [] {
        // Here "title" occurs as the file's own tag and again in both chapters, so the album title
        // and the chapter titles must be kept apart. The chapters meet at 1500 ms.
        std::string t = ";FFMETADATA1\ntitle=Album\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=Intro\n"
                        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\ntitle=Main\n";
        return std::vector<uint8_t>(t.begin(), t.end());
    }());
    // -c copy carries the encoded audio over unchanged; only the tags differ from plain.m4a.
    tag_with(with({"-i", file("plain.m4a"), "-c", "copy", "-metadata", "title=T", "-metadata", "artist=A",
                   "-metadata", "date=2005", "-metadata", "comment=C", "-metadata", "lyrics=la la", "-metadata",
                   "album_artist=AA", "-metadata", "genre=Rock", "-metadata", "track=3/12", file("ffmpeg.m4a")}));
    // Inputs count from 0, so the index 1 in both map options takes tags and chapters from the
    // text file and not from the audio.
    tag_with(with({"-i", file("plain.m4a"), "-i", file("one.txt"), "-map_metadata", "1", "-map_chapters", "1", "-c",
                   "copy", file("ffmpeg-one-chapter.m4a")}));
    tag_with(with({"-i", file("plain.m4a"), "-i", file("two.txt"), "-map_metadata", "1", "-map_chapters", "1", "-c",
                   "copy", file("ffmpeg-two-chapters.m4a")}));

    // Names of the files to round-trip, relative to the temporary directory. Those of the other
    // two tools are added once they have been written.
    std::vector<std::string> tagged = {"ffmpeg.m4a", "ffmpeg-one-chapter.m4a", "ffmpeg-two-chapters.m4a"};
    if (test_support::have_program("AtomicParsley")) {
        // -o writes a new file and leaves plain.m4a untagged for the mutagen copy made later.
        // Giving --artwork twice stores two covers, which checks that a commit keeps more than the
        // first.
        tag_with({"AtomicParsley", file("plain.m4a"), "--title", "T", "--artist", "A", "--albumArtist", "AA",
                  "--lyrics", "la la", "--sortOrder", "artist", "SA", "--description", "D", "--advisory", "explicit",
                  "--stik", "Audiobook", "--purchaseDate", "2020-01-01T00:00:00Z", "--gapless", "true",
                  "--artwork", file("red.png"), "--artwork", file("blue.jpg"), "--rDNSatom", "custom value",
                  "name=Custom", "domain=com.apple.iTunes", "--bpm", "120", "--tracknum", "3/12", "--disk", "1/2",
                  "--year", "2005", "--genre", "Rock", "--comment", "hi", "-o", file("atomicparsley.m4a")});
        tagged.push_back("atomicparsley.m4a");
    }
    // The doubled backslashes leave the escapes for Python to resolve. This matters for the zero
    // bytes in the binary free-form value: a real zero in this literal would end the program text
    // early. Such a value also shows whether a commit treats free-form data as text, since a cut
    // at the first zero would change its length and MD5.
    const std::string mutagen_tags =
        "import sys\n"
        "from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm, AtomDataType\n"
        "f = MP4(sys.argv[1])\n"
        "red = open(sys.argv[2], 'rb').read()\n"
        "blue = open(sys.argv[3], 'rb').read()\n"
        "f['\\xa9nam'] = ['Title']\n"
        "f['\\xa9day'] = ['2005-06-07']\n"
        "f['aART'] = ['Album Artist']\n"
        "f['\\xa9lyr'] = ['line one\\nline two']\n"
        "f['desc'] = ['a description']\n"
        "f['soar'] = ['Artist, The']\n"
        "f['rtng'] = [1]\n"
        "f['stik'] = [2]\n"
        "f['plID'] = [1234567890123]\n"
        "f['purd'] = ['2021-02-03 04:05:06']\n"
        "f['pgap'] = True\n"
        "f['cpil'] = False\n"
        "f['tmpo'] = [128]\n"
        "f['trkn'] = [(4, 9)]\n"
        "f['covr'] = [MP4Cover(red, MP4Cover.FORMAT_PNG), MP4Cover(blue, MP4Cover.FORMAT_JPEG)]\n"
        "f['----:com.apple.iTunes:Encoding Params'] = [MP4FreeForm(b'vers\\x00\\x00\\x00\\x01acbf\\x00\\x00\\x00\\x02"
        "brat', AtomDataType.IMPLICIT)]\n"
        "f['----:com.apple.iTunes:iTunNORM'] = [MP4FreeForm(b' 0000 0001', AtomDataType.UTF8)]\n"
        "f.save()\n";
    // mutagen saves into the file it opened, so it gets a copy of its own.
    std::filesystem::copy_file(file("plain.m4a"), file("mutagen.m4a"));
    tag_with({python(), "-c", mutagen_tags, file("mutagen.m4a"), file("red.png"), file("blue.jpg")});
    tagged.push_back("mutagen.m4a");

    for (const std::string& name : tagged) {
        SCOPED_TRACE(name);
        // Taken before the commit, from the file as the tagging tool left it.
        std::string before = dumps(file(name));
        std::string committed = file("committed-" + name);
        no_op_commit(file(name), committed);
        EXPECT_EQ(dumps(committed), before);
        // And the model reads the same rows again.
        file_model first, again;
        // Outside readers may overlook a field that the model holds, so both files are also parsed
        // and compared row by row. Fields are matched by position, which makes their order part of
        // the check.
        parse_bytes(test_support::read_file(file(name)), first);
        parse_bytes(test_support::read_file(committed), again);
        // The counts are asserted first, here and for the fields below, because the loops index
        // `again` with bounds taken from `first`.
        ASSERT_EQ(again.rows.size(), first.rows.size());
        for (uint32_t r = 0; r < first.rows.size(); ++r) {
            EXPECT_EQ(again.rows[r].start, first.rows[r].start);
            ASSERT_EQ(again.rows[r].field_count(), first.rows[r].field_count()) << r;
            for (uint32_t i = 0; i < first.rows[r].field_count(); ++i)
                EXPECT_TRUE(meta_field::equals(again.rows[r].field(i), first.rows[r].field(i)))
                    << first.rows[r].field(i).name.c_str();
        }
    }
}

// Changes two of the three tags ffmpeg wrote and leaves the lyrics alone. The expected dump is the
// old one with just the two values replaced, so a reordered, duplicated or dropped item shows up
// as a difference.
TEST(RoundTrip, EditedFieldsChangeOnlyTheirOwnItems) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    if (run({python(), "-c", "import mutagen"}).status != 0) GTEST_SKIP() << "mutagen not found";
    test_support::temp_dir dir;
    std::string path = dir.file("a.m4a");
    auto r = run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac",
                  "-metadata", "title=Old", "-metadata", "date=2005", "-metadata", "lyrics=words", path});
    ASSERT_EQ(r.status, 0) << r.err;
    auto dump = [&](const std::string& p) {
        auto m = run({python(), "-c", mutagen_dump, p});
        EXPECT_EQ(m.status, 0) << m.err;
        return m.out;
    };
    std::string before = dump(path);
    memory_file f(test_support::read_file(path));
    file_model m;
    parse_bytes(f.data, m);
    // The file was tagged with "date", while the model offers the same value under the name
    // "year"; setting that field has to update the existing item instead of adding a second one.
    m.rows[0].set_value("title", shared_string("New"), true);
    m.rows[0].set_value("year", shared_string("2010"), true);
    commit(m, f);
    test_support::write_file(path, f.data);
    // The same items in the same order; the edited ones hold the new values,
    // and the year is still the date item it was read from.
    std::string expected = before;
    // The quotes are part of the search, hence the lengths 5 and 6. If ffmpeg had not written the
    // value, find would give npos and replace would throw, which fails the test instead of
    // comparing against an unedited dump.
    expected.replace(expected.find("'Old'"), 5, "'New'");
    expected.replace(expected.find("'2005'"), 6, "'2010'");
    EXPECT_EQ(dump(path), expected);
}

// Number and total share one item in the file but are separate fields in the model. The cases add
// a total to a bare number, change one, and remove one; the number must survive each time, and a
// removed total reads back as 0.
TEST(RoundTrip, TotalsJoinTheirNumbersItem) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    if (run({python(), "-c", "import mutagen"}).status != 0) GTEST_SKIP() << "mutagen not found";
    test_support::temp_dir dir;
    // `track` and `disc` are what ffmpeg writes, the totals are edits made through the model, and
    // `expected` holds the two matching lines of the mutagen dump. In the second case 3/12 loses
    // its total and gives (3, 0), while 1/2 is set to the total it already has.
    struct edit { const char* track; const char* disc; const char* total_tracks; const char* total_discs; const char* expected; };
    // A null total is removed; the numbers are never edited.
    const edit cases[] = {
        {"3", "1", "12", "2", "'trkn' ['(3, 12)']\n'disk' ['(1, 2)']\n"},
        {"3/12", "1/2", nullptr, "2", "'trkn' ['(3, 0)']\n'disk' ['(1, 2)']\n"},
        {"3/12", "1/2", "20", nullptr, "'trkn' ['(3, 20)']\n'disk' ['(1, 0)']\n"},
    };
    for (const edit& c : cases) {
        SCOPED_TRACE(std::string(c.track) + " " + c.disc);
        std::string path = dir.file("a.m4a");
        // The cases share one path, so -y is needed from the second one on.
        auto r = run({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac",
                      "-metadata", std::string("track=") + c.track, "-metadata", std::string("disc=") + c.disc, path});
        ASSERT_EQ(r.status, 0) << r.err;
        memory_file f(test_support::read_file(path));
        file_model m;
        parse_bytes(f.data, m);
        for (auto [name, value] : {std::pair{"totaltracks", c.total_tracks}, std::pair{"totaldiscs", c.total_discs}}) {
            // A negative index from find_field means the field is absent, and then there is
            // nothing to remove.
            if (value) m.rows[0].set_value(name, shared_string(value), true);
            else if (int i = m.rows[0].find_field(name); i >= 0) m.rows[0].remove_field(static_cast<uint32_t>(i));
        }
        commit(m, f);
        test_support::write_file(path, f.data);
        auto d = run({python(), "-c", mutagen_dump, path});
        ASSERT_EQ(d.status, 0) << d.err;
        std::string pairs;
        // Splits the dump into lines. Without a final newline `end` becomes the size, and the next
        // `at` lies one past it, which ends the loop.
        for (size_t at = 0, end; at < d.out.size(); at = end + 1) {
            end = d.out.find('\n', at);
            if (end == std::string::npos) end = d.out.size();
            std::string line = d.out.substr(at, end - at);
            // rfind with position 0 can match only at the start, so this is a prefix test. Lines
            // of other tags, such as the encoder's, are left out.
            if (line.rfind("'trkn'", 0) == 0 || line.rfind("'disk'", 0) == 0) pairs += line + "\n";
        }
        EXPECT_EQ(pairs, c.expected);
    }
}

// With use_metadata_tags ffmpeg stores its tags in a list indexed by key names instead of the
// usual item list. The test adds an item list beside it and follows both through ffprobe, which
// reads the two, and mutagen, which shows only the item list.
TEST(RoundTrip, KeyIndexedTagsOfAnotherWriterStayBesideOurs) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    if (run({python(), "-c", "import mutagen"}).status != 0) GTEST_SKIP() << "mutagen not found";
    test_support::temp_dir dir;
    std::string path = dir.file("a.m4a");
    auto r = run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", "-movflags",
                  "use_metadata_tags", "-metadata", "title=Keyed", "-metadata", "mycustom=abc", path});
    ASSERT_EQ(r.status, 0) << r.err;
    auto probe = [&] {
        auto p = run({"ffprobe", "-v", "error", "-show_entries", "format_tags=title,mycustom,artist", "-of",
                      "default=nw=1", path});
        EXPECT_EQ(p.status, 0) << p.err;
        return p.out;
    };
    // Each call reads the file, parses it into a new model and writes it back, so nothing but the
    // file carries over from one commit to the next.
    auto set_and_commit = [&](const char* field, const char* value) {
        memory_file f(test_support::read_file(path));
        file_model m;
        parse_bytes(f.data, m);
        m.rows[0].set_value(field, shared_string(value), true);
        commit(m, f);
        test_support::write_file(path, f.data);
    };
    // Confirms the starting point: if this ffmpeg ignored the flag's custom key, the later
    // expectations would mean nothing.
    ASSERT_EQ(probe(), "TAG:title=Keyed\nTAG:mycustom=abc\n");
    // The second commit starts from a file that already has both lists. One that added another
    // list or dropped the foreign one on a repeat would pass after a single round.
    for (int commits = 0; commits < 2; ++commits) set_and_commit("artist", "Ar");
    // The other writer's tags as it wrote them, ours as every reader reads them.
    EXPECT_EQ(probe(), "TAG:artist=Ar\nTAG:title=Keyed\nTAG:mycustom=abc\n");
    auto d = run({python(), "-c", mutagen_dump, path});
    EXPECT_EQ(d.status, 0) << d.err;
    // Cuts the dump before its chapters line, leaving the tags. The value is in double quotes
    // because the inner repr already put single quotes around it.
    EXPECT_EQ(d.out.substr(0, d.out.find("chapters")), "'\u00a9ART' [\"'Ar'\"]\n");
    file_model again;
    parse_bytes(test_support::read_file(path), again);
    // The model reads the artist alone: the keyed title and custom tag are kept in the file but
    // are not fields of the row.
    EXPECT_EQ(again.rows[0].field_count(), 1u);
    // A field written now wins over the same field of the other writer,
    // for readers that take both lists, and the rest of its list stays.
    set_and_commit("title", "Ours");
    EXPECT_EQ(probe(), "TAG:artist=Ar\nTAG:title=Ours\nTAG:mycustom=abc\n");
}

// Tries values on both sides of the limits, such as 65535 and 65536 for a 16-bit number. Refused
// ones must leave the file untouched, and accepted ones must read back whole.
TEST(RoundTrip, ValuesTheBoxesCannotHoldAreRefusedBeforeAnyWrite) {
    const bytes original = aac_file();
    // `fields` fields named field0, field1, ... when more than one, each with
    // `values` copies of the value.
    struct row { const char* field; std::string value; const char* error; uint32_t fields = 1, values = 1; };
    // An empty error text marks a row that must be accepted. The long comment is 5 << 20 = 5242880
    // bytes against a limit of 65536, and the count limits are tested with 257 and 256.
    const row rows[] = {
        {"track", "99999999999", "track number out of range (0 to 65535)"},
        {"totaltracks", "70000", "total tracks out of range (0 to 65535)"},
        {"disc", "65536", "disc number out of range (0 to 65535)"},
        {"tempo", "70000", "tempo out of range (0 to 65535)"},
        {"tempo", "-1", "tempo out of range (0 to 65535)"},
        {"itunescompilation", "256", "compilation flag out of range (-128 to 255)"},
        {"comment", std::string(5 << 20, 'c'), "value too long (65536 bytes at most)"},
        {"f", "x", "too many fields (256 at most)", 257, 1},
        {"f", "x", "too many values (256 at most)", 1, 257},
        {"track", "65535", ""},
        {"itunescompilation", "-1", ""},
        {"comment", std::string(65536, 'c'), ""},
        {"f", "x", "", 256, 1},
        {"f", "x", "", 1, 256},
    };
    for (const row& c : rows) {
        memory_file f(original);
        file_model m;
        parse_bytes(f.data, m);
        // Gives the total a track number to go with, so that the range of the total is what this
        // row tests.
        if (std::string(c.field) == "totaltracks") m.rows[0].set_value("track", shared_string("1"), true);
        // With several fields the index makes the names distinct, f0 to f256 for 257 of them; the
        // same name again would set one field over and over.
        auto name = [&](uint32_t i) { return c.fields > 1 ? c.field + std::to_string(i) : std::string(c.field); };
        for (uint32_t i = 0; i < c.fields; ++i) {
            // set_value stores the first value and returns the field's index, so the inner loop
            // starts at 1 and adds the remaining copies to that field.
            uint32_t at = m.rows[0].set_value(name(i).c_str(), shared_string(c.value.c_str()), true);
            for (uint32_t v = 1; v < c.values; ++v) m.rows[0].add_value(at, shared_string(c.value.c_str()));
        }
        EXPECT_EQ(error_of([&] { commit(m, f); }), c.error) << c.field << " " << c.value.size();
        if (*c.error) {
            // Equal bytes alone would not reveal a write that put back the same content, so the
            // write counter is checked too: validation has to finish before the first write.
            EXPECT_EQ(f.data, original) << c.field;
            EXPECT_EQ(f.writes, 0) << c.field;
        } else {
            file_model again;
            parse_bytes(f.data, again);
            // Looks up the last field written. In the row with 256 fields that is f255, the first
            // to go missing if the list were cut short.
            int i = again.rows[0].find_field(name(c.fields - 1).c_str());
            ASSERT_GE(i, 0) << c.field;
            EXPECT_EQ(again.rows[0].field(i).values[0].c_str(), c.value) << c.field;
            EXPECT_EQ(again.rows[0].field(i).values.size(), c.values) << c.field;
            // The file-level item list must hold as many fields as the first row, so no field is
            // left out of it or stored there twice.
            EXPECT_EQ(again.ilst_meta.field_count(), again.rows[0].field_count()) << c.field;
        }
    }
}

// A chapter title and a field name are limited to 255 bytes, and a cut inside a UTF-8 character
// would leave text that readers reject. mutagen and the model must both read back the same
// shortened title.
TEST(RoundTrip, LongTitlesAndNamesAreCutWhereACharacterEnds) {
    if (run({python(), "-c", "import mutagen"}).status != 0) GTEST_SKIP() << "mutagen not found";
    test_support::temp_dir dir;
    // Appends n copies of one character to the list it is given. Nested calls build mixed texts,
    // such as 251 letters, one 4-byte character and nine more letters.
    auto repeat = [](std::vector<std::string> head, const std::string& c, int n) {
        head.insert(head.end(), size_t(n), c);
        return head;
    };
    // Each text as its characters; what is kept is the longest run of whole
    // ones within 255 bytes.
    const std::vector<std::vector<std::string>> titles = {
        repeat({"1", " "}, "\u9577\u3044\u66f2\u540d", 22),                        // 3-byte characters
        repeat({}, "\u00e9", 200),                                                    // 2-byte
        repeat(repeat({}, "a", 253), "\U0001F600", 3),                                // 4-byte across the limit
        repeat(repeat({}, "a", 252), "\U0001F600", 1),                                // 4-byte ending at byte 256
        repeat(repeat(repeat({}, "a", 251), "\U0001F600", 1), "z", 9),                // 4-byte ending at byte 255
        repeat({}, "t", 300),                                                          // ASCII, cut at 255
    };
    // Joins characters while they fit, and stops at the first that does not; skipping it instead
    // would let a shorter one behind it slip in. For limit 255, 253 letters before a 4-byte
    // character keep 253 bytes, as 257 is too many, while 251 letters keep the character and end
    // at 255.
    auto joined = [](const std::vector<std::string>& chars, size_t limit) {
        std::string out;
        for (const std::string& c : chars)
            if (out.size() + c.size() <= limit) out += c;
            else break;
        return out;
    };
    // 150 characters of two bytes make 300 bytes, so this limit cuts nothing. The lookup at the
    // end uses 255 and gets 127 characters, or 254 bytes.
    std::string name = joined(repeat({}, "\u00e9", 150), 300);
    for (const auto& chars : titles) {
        const std::string title = joined(chars, ~size_t(0)), kept = joined(chars, 255);
        SCOPED_TRACE(kept.size());
        memory_file f(aac_file());
        file_model m;
        parse_bytes(f.data, m);
        // The title belongs to the first row and the long name to the second, which is given its
        // own start. The title is then read back as that of the first chapter.
        m.resize_rows(2);
        m.rows[1].start = 10000;
        m.rows[0].set_value("title", shared_string(title.c_str()), true);
        m.rows[1].set_value(name.c_str(), shared_string("v"), true);
        commit(m, f);
        const std::string path = dir.file("cut.m4a");
        test_support::write_file(path, f.data);
        // Writes the encoded title to the binary stream, so neither the locale nor a trailing
        // newline can alter the bytes compared below.
        auto r = run({python(), "-c",
                      "import sys\nfrom mutagen.mp4 import MP4\n"
                      "sys.stdout.buffer.write(MP4(sys.argv[1]).chapters[0].title.encode())",
                      path});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, kept);
        file_model again;
        parse_bytes(f.data, again);
        EXPECT_EQ(again.chapters[0].title.c_str(), kept);
        EXPECT_GE(again.rows[1].find_field(joined(repeat({}, "\u00e9", 150), 255).c_str()), 0);
    }
}

// An item of a code the model does not read, whatever its payload, hides
// none of the items around it, and every item outlives a commit of another
// field; a "meta" box that the reader gives up on stays as it was.
TEST(RoundTrip, ItemsTheModelDoesNotReadHideNoOtherTags) {
    VELA_REQUIRE_PROGRAM("ffprobe");
    test_support::temp_dir dir;
    const std::string path = dir.file("items.m4a");
    auto item = [](const std::string& code, const std::string& value) {
        return box(code, {box("data", {u32s({1, 0}), text(value)})});
    };
    // Wraps items in a complete "meta" box with its handler, so that ffprobe and the model take
    // the list for ordinary tags.
    auto meta = [](const bytes& items) {
        return box("meta", {u32s({0}), box("hdlr", {u32s({0, 0}), text("mdirappl"), u32s({0, 0}), bytes(2, 0)}),
                            box("ilst", {items})});
    };
    // Builds a file around the given boxes, commits a single edit and returns the new bytes. It
    // also writes them to `path`, which `probe` reads, so a probe shows the latest call.
    auto commit_one = [&](const bytes& udta, const char* field, const char* value) {
        aac_file_options o;
        o.udta_children = udta;
        memory_file f(aac_file(o));
        file_model m;
        parse_bytes(f.data, m);
        m.rows[0].set_value(field, shared_string(value), true);
        commit(m, f);
        test_support::write_file(path, f.data);
        return f.data;
    };
    // Whether the movie box (not the free box an old one became) holds `part`.
    auto in_movie = [](const bytes& file, const bytes& part) {
        for (const top_box& t : top_level(file))
            if (t.type == "moov") {
                // The range covers the whole box and `part` includes its own header, so a match
                // means the box survived byte for byte.
                auto from = file.begin() + long(t.offset), to = from + long(t.size);
                return std::search(from, to, part.begin(), part.end()) != to;
            }
        return false;
    };
    auto probe = [&] {
        auto p = run({"ffprobe", "-v", "error", "-show_entries", "format_tags=title,artist,album,comment", "-of",
                      "default=nw=1", path});
        EXPECT_EQ(p.status, 0) << p.err;
        return p.out;
    };
    // One payload that is no box at all and one item of free space. Both sit between the artist
    // and the album, so a reader that stopped at the odd item would lose the album.
    for (const bytes& odd : {box("xid ", {text("raw non-box payload")}), box("free", {bytes(24, 0)})}) {
        bytes items = item("\xA9nam", "T7");
        put(items, item("\xA9" "ART", "A7"));
        put(items, odd);
        put(items, item("\xA9" "alb", "Alb7"));
        aac_file_options o;
        o.udta_children = meta(items);
        file_model m;
        parse_bytes(aac_file(o), m);
        // The odd item is passed over without becoming a field, which leaves title, artist and
        // album.
        EXPECT_EQ(m.rows[0].field_count(), 3u);
        const bytes after = commit_one(meta(items), "comment", "new");
        EXPECT_EQ(probe(), "TAG:title=T7\nTAG:artist=A7\nTAG:album=Alb7\nTAG:comment=new\n");
        EXPECT_TRUE(in_movie(after, odd));
    }
    // The title's "data" box holds 4 bytes, where `item` puts 8 before the text. A sound artist
    // comes first, to show that the list is given up as a whole and not read up to the damage.
    bytes damaged_items = item("\xA9" "ART", "Old artist");
    put(damaged_items, box("\xA9nam", {box("data", {bytes(4, 0)})}));
    const bytes damaged = meta(damaged_items);
    const bytes after = commit_one(damaged, "title", "New");
    // The damaged box must still be in the movie unchanged, with the new title stored apart from
    // it. The model then finds that title alone; the old artist stays in the bytes but is not a
    // field.
    EXPECT_TRUE(in_movie(after, damaged));
    file_model again;
    parse_bytes(after, again);
    ASSERT_EQ(again.rows[0].field_count(), 1u);
    EXPECT_STREQ(again.rows[0].field(0).values[0].c_str(), "New");
}

// Movie fragments rely on a movie box that comes before them, so a commit may not move it to the
// end of the file. Without room in front the commit must refuse; with free space after the movie
// box it must rewrite in place and leave the decoded audio the same.
TEST(RoundTrip, FragmentedFilesKeepTheMovieBoxBeforeTheFragmentsOrAreRefused) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    test_support::temp_dir dir;
    // The fragment duration is in microseconds: 500000 is half a second, so three seconds of audio
    // give several fragments.
    auto make = [&](const std::string& name, const std::string& flags) {
        auto r = run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=3", "-c:a", "aac",
                      "-metadata", "title=Old", "-movflags", flags, "-frag_duration", "500000", dir.file(name)});
        EXPECT_EQ(r.status, 0) << r.err;
        return test_support::read_file(dir.file(name));
    };
    // Hashes the decoded audio instead of the file, so tags may change freely while shifted or
    // overwritten media shows up.
    auto decoded = [&](const std::string& path) {
        auto r = run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "md5", "-"});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    // No room before the fragments: refused, the file stays as it was.
    for (const char* flags : {"frag_keyframe", "frag_keyframe+default_base_moof"}) {
        bytes original = make("refused.mp4", flags);
        memory_file f(original);
        file_model m;
        ASSERT_EQ(error_of([&] { parse_bytes(f.data, m); }), "") << flags;
        // Without this check a file that ffmpeg had not fragmented would make the refusal below
        // look like a different failure.
        ASSERT_TRUE(m.fragmented) << flags;
        m.rows[0].set_value("title", shared_string("New"), true);
        EXPECT_EQ(error_of([&] { commit(m, f); }), "no room for the tags before the movie fragments") << flags;
        EXPECT_EQ(f.data, original) << flags;
    }
    // Free space after the movie box takes the new one in place.
    bytes original = make("roomy.mp4", "frag_keyframe+default_base_moof+skip_trailer");
    auto boxes = top_level(original);
    ASSERT_EQ(boxes[1].type, "moov");
    // `room` counts the whole free box, so its payload is 8 bytes less, for the header. Everything
    // after the movie box moves by exactly 4096 bytes.
    const uint64_t moov_end = boxes[1].offset + boxes[1].size, room = 4096;
    bytes padded(original.begin(), original.begin() + long(moov_end));
    put(padded, box("free", {bytes(room - 8, 0)}));
    put(padded, bytes(original.begin() + long(moov_end), original.end()));
    // The first samples' chunk offsets move with the media; the fragments
    // count from their own start.
    for (size_t at = boxes[1].offset; at + 16 <= moov_end; ++at) {
        if (std::memcmp(&padded[at], "stco", 4) != 0) continue;
        uint32_t count = uint32_t(padded[at + 8]) << 24 | padded[at + 9] << 16 | padded[at + 10] << 8 | padded[at + 11];
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t* e = &padded[at + 12 + 4 * i];
            // Entries are big-endian: read, raised by `room` and written back from the highest
            // byte down. An offset of 1000 becomes 5096.
            uint32_t v = (uint32_t(e[0]) << 24 | e[1] << 16 | e[2] << 8 | e[3]) + uint32_t(room);
            for (int k = 0; k < 4; ++k) e[k] = uint8_t(v >> (24 - 8 * k));
        }
    }
    test_support::write_file(dir.file("padded.mp4"), padded);
    // Decoding the padded file first also proves that the offsets were adjusted correctly, before
    // the commit is tested.
    std::string before = decoded(dir.file("padded.mp4"));
    memory_file f(padded);
    file_model m;
    parse_bytes(f.data, m);
    m.rows[0].set_value("title", shared_string("New"), true);
    ASSERT_EQ(error_of([&] { commit(m, f); }), "");
    // An unchanged size shows that the new movie box came out of the free space and nothing was
    // appended.
    EXPECT_EQ(f.data.size(), padded.size());
    auto now = top_level(f.data);
    // Keeps the last "moov" and the first "moof", so the comparison demands that no movie box
    // follows a fragment. Index 0 can mean "not found yet" because the file opens with another
    // box; if neither were found, 0 < 0 would fail.
    size_t moov = 0, moof = 0;
    for (size_t i = 0; i < now.size(); ++i) {
        if (now[i].type == "moov") moov = i;
        if (now[i].type == "moof" && !moof) moof = i;
    }
    EXPECT_LT(moov, moof);
    test_support::write_file(dir.file("committed.mp4"), f.data);
    EXPECT_EQ(decoded(dir.file("committed.mp4")), before);
    if (test_support::have_program("mediainfo")) {
        // A second opinion on the length, from a reader that takes it from the boxes without
        // decoding; the test does without it where it is not installed.
        auto duration = [&](const std::string& p) { return run({"mediainfo", "--Inform=General;%Duration%", p}).out; };
        EXPECT_EQ(duration(dir.file("committed.mp4")), duration(dir.file("padded.mp4")));
    }
    auto title = run({"ffprobe", "-v", "error", "-show_entries", "format_tags=title", "-of", "csv=p=0",
                      dir.file("committed.mp4")});
    EXPECT_EQ(title.status, 0) << title.err;
    // This output format prints the bare value and a newline, so the comparison also rules out a
    // second title.
    EXPECT_EQ(title.out, "New\n");
}
