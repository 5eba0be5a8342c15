// Writing the tags back: where the movie box goes, what the new user data
// holds, and that refusals and failures leave the file readable.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "test_files.h"

using namespace boxkit;
using namespace boxkit_test;

namespace {

// Each type is followed by a space, the last one too, so the expected strings in the tests end in
// a space, as in "ftyp mdat moov ".
std::string types(const std::vector<top_box>& boxes) {
    std::string s;
    for (const auto& b : boxes) s += b.type + " ";
    return s;
}

// The child types of the box at `path` (e.g. {"moov", "udta"}), in order.
std::string child_types(const bytes& data, std::vector<std::string> path) {
    memory_file f(data);
    file_stream fs(f);
    std::string out;
    // The walk is held in a std::function because it calls itself. It goes down one level per path
    // entry and prints names once the path is used up. Boxes of the same name are each entered, so
    // two "tseg" boxes with the path ending in "tseg" give their children one after the other:
    // "tshd meta tshd meta ".
    std::function<void(byte_stream&, uint64_t, size_t)> walk = [&](byte_stream& s, uint64_t size, size_t depth) {
        walk_children(s, size, [&](atom_stream& c, fourcc t, uint64_t csize) {
            // A fourcc packs its first character into the top byte, so the shifts run from 24 down
            // to 0 to give the name in reading order.
            std::string name = {char(t >> 24), char(t >> 16), char(t >> 8), char(t)};
            if (depth == path.size()) out += name + " ";
            else if (name == path[depth]) walk(c, csize, depth + 1);
        });
    };
    // The walk starts at the file level, so the first path entry names a top-level box.
    walk(fs, data.size(), 0);
    return out;
}

aac_file_options with_mdat_first() {
    aac_file_options o;
    o.mdat_first = true;
    return o;
}
aac_file_options with_stbl(const bytes& extra) {
    aac_file_options o;
    o.extra_stbl = extra;
    return o;
}

void commit_bytes(file_model& m, memory_file& f) {
    // Several tests commit the same file twice. Rewinding here starts each commit from the same
    // position, wherever the last one stopped.
    f.pos = 0;
    commit(m, f);
}

// Returns the first title value of the row. A row with no title gives "", the same result as a
// title that is empty, so a test that must tell them apart has to call find_field itself.
std::string title_of(const file_model& m, uint32_t row = 0) {
    int i = m.rows[row].find_field("title");
    return i < 0 ? "" : m.rows[row].field(i).values[0].c_str();
}

}  // namespace

// With nothing after the movie box, it can grow or shrink at its own offset without moving any
// media data. Both directions are tried on one model.
TEST(Commit, MovieBoxLastIsRewrittenInPlace) {
    memory_file f(aac_file(with_mdat_first()));
    size_t before = f.data.size();
    file_model m;
    parse_bytes(f.data, m);
    m.rows[0].set_value("title", shared_string("A fairly long title to grow the box"), true);
    commit_bytes(m, f);
    EXPECT_GT(f.data.size(), before);
    EXPECT_EQ(types(top_level(f.data)), "ftyp mdat moov ");
    // The "udta" box is new here. It has no "chpl", because the row start was not changed from
    // what was parsed.
    EXPECT_EQ(child_types(f.data, {"moov", "udta"}), "meta tags ");
    file_model again;
    parse_bytes(f.data, again);
    EXPECT_EQ(title_of(again), "A fairly long title to grow the box");
    size_t grown = f.data.size();
    // Dropping a field makes the movie box smaller. The file must then get shorter as well, so no
    // leftover bytes of the longer box stay at the end.
    m.rows[0].remove_field(0);
    commit_bytes(m, f);
    EXPECT_LT(f.data.size(), grown);
    // The model follows the new end of the file, so it can be committed again without being parsed
    // again.
    EXPECT_EQ(m.end_of_last_box, f.data.size());
}

// A movie box in front of the media cannot grow where it is, as that would shift the media and
// break the chunk offsets. The new one is appended and the old one's place turns into a free box.
TEST(Commit, MovieBoxBeforeMediaDataBecomesFree) {
    memory_file f(aac_file());
    file_model m;
    parse_bytes(f.data, m);
    auto old = top_level(f.data);
    ASSERT_EQ(types(old), "ftyp moov mdat ");
    m.rows[0].set_value("title", shared_string("x"), true);
    commit_bytes(m, f);
    auto now = top_level(f.data);
    ASSERT_EQ(types(now), "ftyp free mdat moov ");
    // The free box must cover exactly the bytes of the old movie box. Any other size would make
    // readers miss the start of "mdat".
    EXPECT_EQ(now[1].size, old[1].size);
    EXPECT_EQ(now[3].offset + now[3].size, f.data.size());
    // The model has to point at the appended box, as the second commit below starts from this
    // offset.
    EXPECT_EQ(m.moov_offset, now[3].offset);
    // Chunk offsets still point at the media data.
    file_model again;
    parse_bytes(f.data, again);
    // Samples start right after the 8-byte "mdat" header, and "mdat" has not moved, so the offset
    // is worked out from the old layout.
    EXPECT_EQ(again.tracks[0]->chunk_offsets[0], old[2].offset + 8);
    EXPECT_EQ(title_of(again), "x");
    // A second commit on the same model rewrites the new movie box in place.
    m.rows[0].set_value("title", shared_string("second"), true);
    // The movie box is now the last one, so this commit takes the in-place path. A second free box
    // in the result would mean that the model still held the old layout.
    commit_bytes(m, f);
    EXPECT_EQ(types(top_level(f.data)), "ftyp free mdat moov ");
    file_model third;
    parse_bytes(f.data, third);
    EXPECT_EQ(title_of(third), "second");
}

TEST(Commit, SixtyFourBitMovieHeaderIsRebuiltFromItsPayload) {
    bytes plain = aac_file();
    auto boxes = top_level(plain);
    // Re-encode the movie box with a 64-bit size; chunk offsets move by 8.
    bytes moov(plain.begin() + boxes[1].offset + 8, plain.begin() + boxes[1].offset + boxes[1].size);
    bytes data(plain.begin(), plain.begin() + boxes[1].offset);
    // A 32-bit size of 1 says that the real size is in the 8 bytes after the type. The header is
    // then 4 + 4 + 8 = 16 bytes, and the size counts the header too.
    put_u32(data, 1);
    put_text(data, "moov");
    put_u64(data, moov.size() + 16);
    put(data, moov);
    put(data, bytes(plain.begin() + boxes[2].offset, plain.end()));
    memory_file f(data);
    file_model m;
    parse_bytes(f.data, m);
    // The commit needs this length to find the first child. With 8 instead of 16 it would take the
    // 64-bit size field for a child box.
    EXPECT_EQ(m.moov_header_size, 16u);
    m.rows[0].set_value("title", shared_string("wide"), true);
    commit_bytes(m, f);
    EXPECT_EQ(types(top_level(f.data)), "ftyp free mdat moov ");
    file_model again;
    parse_bytes(f.data, again);
    EXPECT_EQ(title_of(again), "wide");
    // The ten samples show that the track came through the rebuild along with the new title.
    EXPECT_EQ(again.tracks[0]->sample_count, 10u);
}

// Runs once with no "udta" box in the source and once with one that holds a child this library
// does not write.
TEST(Commit, UserDataKeepsForeignChildrenAndGainsOurs) {
    for (bool with_udta : {false, true}) {
        aac_file_options o;
        if (with_udta) o.udta_children = box("name", {text("keep")});
        memory_file f(aac_file(o));
        file_model m;
        parse_bytes(f.data, m);
        // Moving the start of the first row is what calls for a chapter list, so "chpl" is
        // expected below.
        m.rows[0].start = 478912;
        commit_bytes(m, f);
        // "mvhd " and "trak " are five characters each, so the first ten hold just these two
        // names. The boxes after them are left open here.
        EXPECT_EQ(child_types(f.data, {"moov"}).substr(0, 10), "mvhd trak ");
        // The foreign "name" box keeps its place at the front, and the written boxes follow it in
        // a fixed order.
        EXPECT_EQ(child_types(f.data, {"moov", "udta"}), with_udta ? "name meta chpl tags " : "meta chpl tags ");
        file_model again;
        parse_bytes(f.data, again);
        EXPECT_EQ(again.rows[0].start, 478912u);
    }
}

TEST(Commit, CommonFieldsGoToTheItemListTheRestToSegments) {
    memory_file f(aac_file());
    file_model m;
    parse_bytes(f.data, m);
    m.resize_rows(2);
    m.rows[1].start = 20000000;
    for (uint32_t r = 0; r < 2; ++r) {
        // Both rows get the same artist but different titles. That difference decides where each
        // field is stored.
        m.rows[r].set_value("artist", shared_string("Band"), true);
        m.rows[r].set_value("title", shared_string(r ? "Main" : "Intro"), true);
    }
    commit_bytes(m, f);
    // Only the artist has the same value in both rows, so it alone goes to the shared item list.
    EXPECT_EQ(m.ilst_meta.field_count(), 1u);
    EXPECT_STREQ(m.ilst_meta.field_name(0).c_str(), "artist");
    EXPECT_EQ(child_types(f.data, {"moov", "udta", "tags"}), "meta tseg tseg ");
    // The path matches both segments, so this lists the children of the two in one string: a
    // header and a "meta" for each.
    EXPECT_EQ(child_types(f.data, {"moov", "udta", "tags", "tseg"}), "tshd meta tshd meta ");
    file_model again;
    parse_bytes(f.data, again);
    ASSERT_EQ(again.rows.size(), 2u);
    EXPECT_EQ(title_of(again, 0), "Intro");
    EXPECT_EQ(title_of(again, 1), "Main");
    EXPECT_EQ(again.rows[1].start, 20000000u);
    // Reading merges the shared artist back into the row, ahead of the title from its own segment,
    // hence index 0.
    EXPECT_EQ(again.rows[1].find_field("artist"), 0);
    // Splitting the file into rows must not bring in a track field that nobody set.
    EXPECT_EQ(again.rows[1].find_field("track"), -1);
}

// A field counts as common only if all rows share it. The tool is set before the resize and must
// end up in the first segment, not in the item list, where it would apply to all three rows.
TEST(Commit, ResizedRowsWithOnlyAToolHaveNoCommonField) {
    memory_file f(aac_file());
    file_model m;
    parse_bytes(f.data, m);
    m.rows[0].set_value("tool", shared_string("enc"), false);
    m.resize_rows(3);
    commit_bytes(m, f);
    EXPECT_EQ(m.ilst_meta.field_count(), 0u);
    ASSERT_EQ(m.td_segments.size(), 3u);
    EXPECT_EQ((*m.td_segments.begin()).fields.field_count(), 1u);
}

TEST(Commit, AudioTracksLoseCompositionOffsetsOnlyToTheChapterList) {
    // Without edits the lead stays where it was, in the composition
    // offsets, and no chapter list appears; a first row moved elsewhere
    // goes to the chapter list, which then carries the start alone.
    for (uint64_t moved_to : {uint64_t(0), uint64_t(1000000)}) {
        // One "ctts" entry gives all ten samples an offset of 2112. The parser turns that lead
        // into a first row start of 478912.
        memory_file f(aac_file(with_stbl(table("ctts", {1, 10, 2112}))));
        file_model m;
        parse_bytes(f.data, m);
        ASSERT_EQ(m.rows[0].start, 478912u);
        // Zero stands for "no edit" in this loop, so the parsed start is kept in the first pass.
        if (moved_to) m.rows[0].start = moved_to;
        commit_bytes(m, f);
        // The "ctts" box goes away only when the start is written to "chpl". The start is thus
        // stored in one place or the other, not in both.
        EXPECT_EQ(child_types(f.data, {"moov", "trak", "mdia", "minf", "stbl"}),
                  moved_to ? "stsd stts stsz stsc stco " : "stsd stts stsz stsc stco ctts ");
        EXPECT_EQ(child_types(f.data, {"moov", "udta"}), moved_to ? "meta chpl tags " : "meta tags ");
        file_model again;
        parse_bytes(f.data, again);
        // Whichever box carries the start, a reader must get back the value that the model held.
        EXPECT_EQ(again.rows[0].start, m.rows[0].start);
    }
}

TEST(Commit, VideoTrackKeepsItsFirstCompositionOffsetsAtTheEnd) {
    // The 78 zero bytes are the fixed part of a video sample entry. "ctts" is put before "stts"
    // here so that the test can see it move to the end of the sample table.
    bytes avc1_stbl = box("stbl", {box("stsd", {u32s({0, 1}), box("avc1", {bytes(78, 0)})}),
                                   table("ctts", {1, 1, 5}), table("stts", {1, 1, 512})});
    bytes video = box("trak", {box("mdia", {mdhd(90000, 512), box("minf", {avc1_stbl})})});
    // The movie box is the whole file, with no "ftyp" and no media data. It is therefore also the
    // last box.
    bytes data = box("moov", {mvhd(1000, 100), video});
    memory_file f(data);
    file_model m;
    parse_bytes(f.data, m);
    commit_bytes(m, f);
    EXPECT_EQ(child_types(f.data, {"moov", "trak", "mdia", "minf", "stbl"}), "stsd stts ctts ");
    file_model again;
    parse_bytes(f.data, again);
    ASSERT_EQ(again.tracks[0]->composition_offsets.size(), 1u);
    EXPECT_EQ(again.tracks[0]->composition_offsets[0].offset, 5u);
}

TEST(Commit, RefusalsLeaveTheFileUntouched) {
    bytes original = aac_file();
    struct row { const char* name; std::function<void(file_model&)> edit; const char* error; };
    // Each entry breaks one rule. The two row counts hit different checks: 1025 is refused for the
    // count itself, while 1002 passes that check and fails on a chapter number in "tshd". The
    // index map is limited both in its entries and in the values of one entry.
    const row rows[] = {
        {"field without values",
         [](file_model& m) {
             auto f = make_shared_ref<meta_field>();
             f->name.assign("empty");
             // The field is pushed straight into the row because set_value would give it a value,
             // and the case needs a field with none.
             m.rows[0].fields.push_back(f);
         },
         "array access out of range"},
        {"1025 rows", [](file_model& m) { m.resize_rows(1025); }, "invalid chapter count"},
        {"1002 rows", [](file_model& m) { m.resize_rows(1002); }, "invalid chapter number in tshd"},
        {"101 index entries",
         [](file_model& m) { m.index_map.resize_discard(101); }, "invalid index map"},
        {"101 index values",
         [](file_model& m) {
             m.index_map.resize_discard(1);
             m.index_map[0].values.resize_discard(101);
         },
         "invalid index map"},
    };
    for (const row& r : rows) {
        memory_file f(original);
        file_model m;
        parse_bytes(f.data, m);
        r.edit(m);
        EXPECT_EQ(error_of([&] { commit_bytes(m, f); }), r.error) << r.name;
        // Comparing all bytes shows that the refusal comes before anything is written, not halfway
        // through.
        EXPECT_EQ(f.data, original) << r.name;
    }
}

TEST(Commit, FailedWritesLeaveTheOldMovieBoxReadable) {
    aac_file_options o;
    // The item holds a "data" box of type 1, which is UTF-8 text, so the file starts out with a
    // title that can be told from the new one.
    o.udta_children = box("meta", {u32s({0}), box("ilst", {box("\xA9nam", {box("data", {u32s({1, 0}), text("old")})})})});
    bytes original = aac_file(o);
    // The value is the number of writes that succeed, so the first, second and third write fail in
    // turn. The expected error in all three passes also means that a commit makes at least three
    // writes.
    for (int ok_writes : {0, 1, 2}) {
        memory_file f(original);
        file_model m;
        parse_bytes(f.data, m);
        ASSERT_EQ(title_of(m), "old");
        m.rows[0].set_value("title", shared_string("new"), true);
        f.fail_writes_after = ok_writes;
        EXPECT_EQ(error_of([&] { commit_bytes(m, f); }), "write error");
        file_model after;
        parse_bytes(f.data, after);
        // The old movie box must stay valid through these first writes. A reader that opens the
        // file after the failure sees the old title, neither the new one nor a broken box.
        EXPECT_EQ(title_of(after), "old") << ok_writes;
    }
}

TEST(Commit, ANewCoverIsTheOnlyImageOfItsItem) {
    auto data = [](const std::string& image) { return box("data", {u32s({13, 0}), text(image)}); };
    aac_file_options o;
    o.udta_children = box("meta", {u32s({0}), box("ilst", {box("covr", {data("\xFF\xD8one"), data("\xFF\xD8two")}),
                                                          box("xyzw", {data("unknown item")})})});
    for (bool edit : {false, true}) {
        memory_file f(aac_file(o));
        file_model m;
        parse_bytes(f.data, m);
        // The item has two images but the model holds one cover, and the next check shows that it
        // is the last image.
        ASSERT_EQ(m.covers.size(), 1u);
        EXPECT_EQ(std::string((*m.covers.begin()).bytes.begin(), (*m.covers.begin()).bytes.end()), "\xFF\xD8two");
        // Changing the bytes in place is enough to mark the cover as new. The commit has to notice
        // the change by itself.
        if (edit) (*m.covers.begin()).bytes = {0x89, 'P', 'N', 'G'};
        commit_bytes(m, f);
        // Unchanged, the item stays as it was; a new cover leaves no older
        // image before it for other readers to take as the front cover.
        bytes expected = edit ? box("covr", {box("data", {u32s({0, 0}), text("\x89PNG")})})
                              : box("covr", {data("\xFF\xD8one"), data("\xFF\xD8two")});
        // The unknown item must follow the cover directly, in its old order, so it is joined to
        // the expected bytes before the search.
        put(expected, box("xyzw", {data("unknown item")}));
        // The search covers the box headers as well. The size of "covr" is among the bytes
        // compared, so a leftover older image would make the match fail.
        auto at = std::search(f.data.begin(), f.data.end(), expected.begin(), expected.end());
        EXPECT_NE(at, f.data.end()) << edit;
    }
}

TEST(Commit, AnItemListWithoutTheVersionWordIsReadAndKept) {
    // The QuickTime form of "meta": children straight after the header.
    auto item = [](const std::string& code, const std::string& value) {
        return box(code, {box("data", {u32s({1, 0}), text(value)})});
    };
    auto hdlr = [](const char* handler) { return box("hdlr", {u32s({0, 0}), text(handler), u32s({0, 0, 0}), text("\0")}); };
    aac_file_options o;
    // The literal "\xA9" "ART" is split because the A would otherwise be read as another digit of
    // the hex escape. In "\xA9nam" the n ends the escape by itself.
    o.udta_children = box("meta", {hdlr("mdir"), box("ilst", {item("\xA9nam", "Old title"), item("\xA9" "ART", "Old artist")})});
    memory_file f(aac_file(o));
    file_model m;
    parse_bytes(f.data, m);
    ASSERT_EQ(m.rows.size(), 1u);
    // Both items are found although no version word comes before "hdlr". Skipping four bytes
    // regardless would put the parser in the middle of a box header.
    EXPECT_EQ(m.rows[0].field_count(), 2u);
    m.rows[0].set_value("album", shared_string("New album"), true);
    commit_bytes(m, f);
    file_model again;
    parse_bytes(f.data, again);
    // The two old items must survive a commit that only adds an album, which shows that they were
    // carried over and not replaced.
    for (auto [field, value] : {std::pair{"title", "Old title"}, {"artist", "Old artist"}, {"album", "New album"}}) {
        int i = again.rows[0].find_field(field);
        ASSERT_GE(i, 0) << field;
        EXPECT_STREQ(again.rows[0].field(static_cast<uint32_t>(i)).values[0].c_str(), value);
    }
    // A key-indexed list in that form is still another writer's, and kept.
    bytes keyed = box("meta", {hdlr("mdta"), box("keys", {u32s({0, 1}), box("mdta", {text("title")})}),
                               box("ilst", {box(std::string("\0\0\0\1", 4), {box("data", {u32s({1, 0}), text("K")})})})});
    // In this list the item type is a number that points into "keys", here 1. Its name has zero
    // bytes, so the string above is built with an explicit length of 4.
    o.udta_children = keyed;
    memory_file g(aac_file(o));
    file_model k;
    parse_bytes(g.data, k);
    // The "mdta" handler marks the list as key-indexed, and its title must not show up as a field
    // of the row.
    EXPECT_EQ(k.rows[0].field_count(), 0u);
    k.rows[0].set_value("artist", shared_string("Ar"), true);
    commit_bytes(k, g);
    // The whole foreign "meta" box has to be found byte for byte, next to whatever the commit
    // added for the artist.
    EXPECT_NE(std::search(g.data.begin(), g.data.end(), keyed.begin(), keyed.end()), g.data.end());
}

// Media data under the name of a free box (a renamed "mdat", a free box whose
// size is 0 or runs into the media) is never written over: the commit finds
// room elsewhere or refuses, and the samples stay where the tables say.
TEST(Commit, FreeBoxesThatHoldMediaAreNotRoomForTheMovieBox) {
    // Box sizes are big-endian, so the top byte of the value goes to the lowest address.
    auto put32 = [](bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    // Gives the offset of the first top-level box of this type, or the file size if there is none.
    auto at_type = [](const bytes& b, const char* type) {
        for (const top_box& t : top_level(b))
            if (t.type == type) return size_t(t.offset);
        return b.size();
    };
    struct damage { const char* name; bytes file; };
    std::vector<damage> cases;
    {
        aac_file_options o = with_mdat_first();
        o.free_before_moov = 64;
        bytes b = aac_file(o);
        // The type sits 4 bytes into the header, after the size. Renamed, the media box looks like
        // one more free box in front of the movie box, next to the real one of the 64-byte option.
        std::copy_n("free", 4, b.begin() + long(at_type(b, "mdat") + 4));
        cases.push_back({"renamed media data", b});
    }
    aac_file_options fast;
    fast.free_after_moov = 8;
    {
        bytes b = aac_file(fast);
        // A size of 0 means that the box runs to the end of the file, so the free box now takes in
        // the "mdat" that follows it.
        put32(b, at_type(b, "free"), 0);
        cases.push_back({"free box to the end of the file", b});
    }
    {
        bytes b = aac_file(fast);
        // The new size is 8 + 16 + 64 = 88 bytes, which carries the free box past its own end and
        // into the media box.
        put32(b, at_type(b, "free"), 8 + 16 + 64);
        cases.push_back({"free box running into the media", b});
    }
    for (const damage& c : cases) {
        memory_file f(c.file);
        file_model m;
        parse_bytes(f.data, m);
        ASSERT_EQ(m.tracks.size(), 1u) << c.name;
        const uint64_t chunk = m.tracks[0]->chunk_offsets[0];
        // Checks the setup: the damaged file must still lead to real sample bytes, which are all
        // 0x5A, or the checks after the commit would prove nothing.
        ASSERT_EQ(f.data[chunk], 0x5A) << c.name;
        m.rows[0].set_value("title", shared_string("A title long enough to need some room in the file"), true);
        // An empty string means that the commit went through. Both outcomes are allowed, and the
        // checks common to both come first.
        const std::string error = error_of([&] { commit_bytes(m, f); });
        file_model again;
        parse_bytes(f.data, again);
        ASSERT_EQ(again.tracks.size(), 1u) << c.name;
        EXPECT_EQ(again.tracks[0]->chunk_offsets[0], chunk) << c.name;
        // Makes sure that the 1000 bytes counted next are inside the file, as the iterators would
        // otherwise run past its end.
        ASSERT_GE(f.data.size(), chunk + 1000) << c.name;
        EXPECT_EQ(std::count(f.data.begin() + long(chunk), f.data.begin() + long(chunk + 1000), 0x5A), 1000) << c.name;
        // A commit that succeeds must have stored the title, and one that refuses must have left
        // the file as it was.
        if (error.empty()) EXPECT_EQ(title_of(again), "A title long enough to need some room in the file") << c.name;
        else EXPECT_EQ(f.data, c.file) << c.name << ": " << error;
    }
}

// Tracks whose tables claim 2^32 - 1 samples in one chunk that takes them
// all, with no sample sizes and only a few bytes of media: the work of a
// commit goes by the tables' bytes, not by their claims, so two thousand
// such tracks commit at once (walked sample by sample, each took seconds).
// The file commits as any other, with its tables and media unchanged.
TEST(Commit, TablesClaimingBillionsOfSamplesCommitAtOnce) {
    constexpr uint32_t tracks = 2048, claimed = 0xFFFFFFFFu;
    const bytes ftyp = box("ftyp", {text("M4A "), u32s({0})});
    const bytes mdat = box("mdat", {bytes(64, 0x21)});
    // The length of the result does not depend on media_at, which is stored in a fixed 32-bit
    // field. The caller can therefore measure movie(0) first and then build the box with the real
    // offset.
    auto movie = [&](uint32_t media_at) {
        bytes stbl = stsd({mp4a_entry(2, 44100, {0x12, 0x10})});
        put(stbl, table("stts", {1, claimed, 1024}));
        put(stbl, table("stsz", {0, 0}));
        // One entry says that from chunk 1 on, each chunk holds 4294967295 samples. With the
        // single chunk in "stco", that is the whole claim in a few bytes.
        put(stbl, table("stsc", {1, 1, claimed, 1}));
        put(stbl, table("stco", {1, media_at}));
        const bytes trak = box("trak", {box("tkhd", {u32s({0, 0, 0, 1, 0, 0})}),
                                        box("mdia", {mdhd(44100, 4096),
                                                     box("hdlr", {u32s({0, 0}), text("soun"), u32s({0, 0, 0}), bytes(1, 0)}),
                                                     box("minf", {box("stbl", {stbl})})})});
        bytes payload = mvhd(1000, 93);
        for (uint32_t i = 0; i < tracks; ++i) put(payload, trak);
        bytes out;
        put_u32(out, uint32_t(payload.size() + 8));
        put_text(out, "moov");
        put(out, payload);
        return out;
    };
    for (bool movie_first : {false, true}) {
        bytes file = ftyp;
        // The media starts 8 bytes into "mdat". With a 16-byte "ftyp" that is offset 24, and a
        // movie box placed in between adds its own size.
        uint64_t media_at = file.size() + 8;
        if (movie_first) {
            media_at += movie(0).size();
            put(file, movie(uint32_t(media_at)));
            put(file, mdat);
        } else {
            put(file, mdat);
            put(file, movie(uint32_t(media_at)));
        }
        memory_file f(file);
        file_model m;
        parse_bytes(f.data, m);
        ASSERT_EQ(m.tracks.size(), tracks);
        m.rows[0].set_value("title", shared_string("claims"), true);
        ASSERT_EQ(error_of([&] { commit_bytes(m, f); }), "") << movie_first;
        EXPECT_EQ(types(top_level(f.data)), movie_first ? "ftyp free mdat moov " : "ftyp mdat moov ");
        // Starts 8 bytes before the samples so that the "mdat" header is compared along with its
        // 64 bytes of content.
        EXPECT_TRUE(std::equal(mdat.begin(), mdat.end(), f.data.begin() + long(media_at - 8))) << movie_first;
        file_model again;
        parse_bytes(f.data, again);
        EXPECT_EQ(title_of(again), "claims");
        ASSERT_EQ(again.tracks.size(), tracks);
        for (const auto& t : again.tracks) {
            ASSERT_EQ(t->sample_count, claimed);
            ASSERT_EQ(t->chunk_offsets.size(), 1u);
            EXPECT_EQ(t->chunk_offsets[0], media_at);
            ASSERT_EQ(t->sample_to_chunk.size(), 1u);
            EXPECT_EQ(t->sample_to_chunk[0].samples_per_chunk, claimed);
        }
    }
}

// A million free boxes in front of the movie box and four million chunks:
// whether each free box holds media is one search among the chunks, not a
// pass over them (which took about an hour). The free run takes the
// new movie box, and the media stays where it was.
TEST(Commit, ManyFreeBoxesAndChunksCommitAtOnce) {
    constexpr uint32_t free_boxes = 1u << 20, chunks = 1u << 22;
    const bytes ftyp = box("ftyp", {text("M4A "), u32s({0})});
    const bytes mdat = box("mdat", {bytes(64, 0x21)});
    const uint32_t media_at = uint32_t(ftyp.size() + 8);
    bytes stco = u32s({0, chunks});
    // All chunks point at the same media byte, so four million chunks need only a 64-byte "mdat".
    // The offsets alone make the movie box larger than 16 MiB.
    for (uint32_t i = 0; i < chunks; ++i) put_u32(stco, media_at);
    bytes stbl = stsd({mp4a_entry(2, 44100, {0x12, 0x10})});
    put(stbl, table("stts", {1, chunks, 1024}));
    // A common sample size of 1 replaces the table of sizes, and "stsc" below puts one sample in
    // each chunk.
    put(stbl, table("stsz", {1, chunks}));
    put(stbl, table("stsc", {1, 1, 1, 1}));
    put(stbl, box("stco", {stco}));
    bytes file = ftyp;
    put(file, mdat);
    // Each empty free box is an 8-byte header, so the run is 8 MiB long. It ends where the old
    // movie box begins.
    for (uint32_t i = 0; i < free_boxes; ++i) put(file, box("free"));
    put(file, box("moov", {mvhd(1000, 93), box("trak", {box("tkhd", {u32s({0, 0, 0, 1, 0, 0})}),
                                                         box("mdia", {mdhd(44100, 4096),
                                                                      box("hdlr", {u32s({0, 0}), text("soun"), u32s({0, 0, 0}), bytes(1, 0)}),
                                                                      box("minf", {box("stbl", {stbl})})})})}));
    memory_file f(file);
    file_model m;
    parse_bytes(f.data, m);
    m.rows[0].set_value("title", shared_string("room"), true);
    ASSERT_EQ(error_of([&] { commit_bytes(m, f); }), "");
    const auto boxes = top_level(f.data);
    // Only the first three boxes are checked, as what follows the movie box depends on how much
    // room is left over.
    ASSERT_GE(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].type, "moov");
    // The movie box must start at the first free box, right after the media, and not at its old
    // place behind the run.
    EXPECT_EQ(boxes[2].offset, ftyp.size() + mdat.size());
    EXPECT_TRUE(std::equal(mdat.begin(), mdat.end(), f.data.begin() + long(ftyp.size())));
    file_model again;
    parse_bytes(f.data, again);
    EXPECT_EQ(title_of(again), "room");
    ASSERT_EQ(again.tracks.size(), 1u);
    EXPECT_EQ(again.tracks[0]->chunk_offsets.size(), chunks);
}
