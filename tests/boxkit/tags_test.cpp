// The tag model, item-list tags and the own boxes, read from synthesised
// user-data boxes and written back.
#include <gtest/gtest.h>

#include "boxes.h"
#include "boxkit/id3v1_genres.h"
#include "test_files.h"

using namespace boxkit;
using namespace boxkit_test;

namespace {

// Builds user-data boxes byte by byte, lets the library read them and compares the resulting rows,
// covers and maps; the writers are checked against the same kind of bytes or by reading their
// output back. Small builders nest into each other, and `parsed` puts the result into a generated
// AAC file and parses it. Tags can come from an item list, from the library's own `tags` box or
// from a chapter list, and several tests combine them to see which source a row ends up with.
// Damage in the first two drops that source, while a bad chapter count or index map fails the
// whole parse.
bytes data_box(uint32_t type, const bytes& payload) { return box("data", {u32s({type, 0}), payload}); }
bytes text_item(const std::string& code, const std::string& value) { return box(code, {data_box(1, text(value))}); }
// The mean and name boxes each start with a zero 32-bit word before their text, and the value
// follows in an ordinary data box.
bytes freeform(const std::string& name, const std::string& value) {
    return box("----", {box("mean", {u32s({0}), text("com.apple.iTunes")}), box("name", {u32s({0}), text(name)}),
                        data_box(1, text(value))});
}
// The meta box starts with a 32-bit word of its own, followed by a handler box and then the item
// list. td_meta below builds a box of the same name without that word or the handler.
bytes udta_meta(std::initializer_list<bytes> items) {
    bytes ilst_payload;
    for (const bytes& i : items) put(ilst_payload, i);
    return box("meta", {u32s({0}), box("hdlr", {u32s({0, 0}), text("mdirappl"), u32s({0, 0}), bytes(2, 0)}),
                        box("ilst", {ilst_payload})});
}
// Parses a file whose udta holds `children` and returns its one row.
struct parsed {
    file_model m;
    // Parse errors leave the constructor, so the tests that expect an error text call parse_bytes
    // themselves.
    explicit parsed(const bytes& udta_children) {
        aac_file_options o;
        o.udta_children = udta_children;
        parse_bytes(aac_file(o), m);
    }
    // Gives an empty list when the row has no such field, so a missing field and one without
    // values look the same here. `row` must exist.
    std::vector<std::string> values(uint32_t row, const char* name) {
        std::vector<std::string> out;
        int f = m.rows[row].find_field(name);
        if (f >= 0)
            for (const auto& v : m.rows[row].field(f).values) out.push_back(v.c_str());
        return out;
    }
};
using strings = std::vector<std::string>;

}  // namespace

TEST(MetaList, Operations) {
    meta_row r;
    // The second set_value finds "title" although it is spelled "Title". It replaces both values
    // with one, keeps the first spelling and takes over the new editable flag, so the field is no
    // longer editable.
    r.set_value("title", shared_string("a"), true);
    r.add_value(0, shared_string("b"));
    EXPECT_EQ(r.set_value("Title", shared_string("c"), false), 0u);
    EXPECT_EQ(r.field_count(), 1u);
    EXPECT_STREQ(r.field_name(0).c_str(), "title");
    EXPECT_EQ(r.value_count(0), 1u);
    EXPECT_FALSE(r.is_user_editable(0));
    EXPECT_EQ(error_of([&] { r.value(0, 1); }), "array access out of range");
    EXPECT_EQ(error_of([&] { r.add_value(1, shared_string("x")); }), "array access out of range");

    struct row { uint32_t index; const char* left; };
    // Removal closes the gap and keeps the order of the rest. Two fields are left each time, so
    // index 2 is then out of range.
    for (row c : {row{0, "BC"}, row{1, "AC"}, row{2, "AB"}}) {
        meta_row l;
        for (const char* n : {"A", "B", "C"}) l.set_value(n, shared_string("v"), true);
        l.remove_field(c.index);
        std::string names;
        for (uint32_t i = 0; i < l.field_count(); ++i) names += l.field_name(i).c_str();
        EXPECT_EQ(names, c.left);
        EXPECT_EQ(error_of([&] { l.remove_field(2); }), "invalid meta index");
    }

    meta_field a, b;
    a.name.assign("Artist");
    b.name.assign("artist");
    a.values.push_back(shared_string("X"));
    b.values.push_back(shared_string("X"));
    EXPECT_TRUE(meta_field::equals(a, b));
    // Names are compared without regard to case, values with it.
    b.values[0].assign("x");
    EXPECT_FALSE(meta_field::equals(a, b));

    // Copies do not share fields.
    meta_row copy;
    copy.assign(r);
    copy.set_value("title", shared_string("changed"), true);
    EXPECT_STREQ(r.value(0, 0).c_str(), "c");
}

TEST(MetaList, EditabilityOfReadValues) {
    meta_row l;
    // A repeated comment collects its values, while a repeated tool keeps just the last one. The
    // tool and the ReplayGain field also come out as not editable, although nothing here asks for
    // that.
    l.add_read_value("comment", shared_string("x"));
    l.add_read_value("comment", shared_string("y"));
    l.add_read_value("tool", shared_string("a"));
    l.add_read_value("tool", shared_string("b"));
    l.add_read_value("ReplayGain_Track_Gain", shared_string("-1 dB"));
    ASSERT_EQ(l.field_count(), 3u);
    EXPECT_EQ(l.value_count(0), 2u);
    EXPECT_TRUE(l.is_user_editable(0));
    EXPECT_EQ(l.value_count(1), 1u);
    EXPECT_STREQ(l.value(1, 0).c_str(), "b");
    EXPECT_FALSE(l.is_user_editable(1));
    EXPECT_FALSE(l.is_user_editable(2));
}

TEST(ItemList, ReadsItemsIntoFields) {
    // The number is in bytes 2 and 3 and the total in bytes 4 and 5, so this reads as 3 of 12. The
    // disk payload below has total 0, which gives no totaldiscs field.
    bytes trkn = {0, 0, 0, 3, 0, 12, 0, 0};
    bytes disk_no_total = {0, 0, 0, 1, 0, 0, 0, 0};
    // "\xA9" stands apart from "day", "cmt" and "ART" because a hex escape takes in all the hex
    // digits that follow, and d, c and A are such digits. "\xA9nam" needs no split, since n is not
    // one.
    parsed p(udta_meta({
        text_item("\xA9nam", "Song"),
        text_item("\xA9" "day", "2005"),
        text_item("\xA9" "cmt", "one"),
        text_item("\xA9" "cmt", "two"),
        box("\xA9" "ART", {data_box(1, text("A1")), data_box(1, text("A2"))}),
        box("trkn", {data_box(0, trkn)}),
        box("disk", {data_box(0, disk_no_total)}),
        box("tmpo", {data_box(21, {0, 120})}),
        box("gnre", {data_box(0, {0, 148})}),
        box("cpil", {data_box(21, {1})}),
        freeform("tracknumber", "7"),
        freeform("MOOD", "calm"),
        text_item("zzzz", "ignored"),
    }));
    EXPECT_TRUE(p.m.ilst_present);
    EXPECT_EQ(p.values(0, "title"), strings{"Song"});
    EXPECT_EQ(p.values(0, "year"), strings{"2005"});
    EXPECT_EQ(p.values(0, "comment"), (strings{"one", "two"}));
    EXPECT_EQ(p.values(0, "artist"), (strings{"A1", "A2"}));
    // The free-form tracknumber maps to the same field as the trkn item, so its value is added as
    // a second one.
    EXPECT_EQ(p.values(0, "track"), (strings{"3", "7"}));
    EXPECT_EQ(p.values(0, "totaltracks"), strings{"12"});
    EXPECT_EQ(p.values(0, "disc"), strings{"1"});
    EXPECT_TRUE(p.values(0, "totaldiscs").empty());
    EXPECT_EQ(p.values(0, "tempo"), strings{"00120 BPM"});
    EXPECT_EQ(p.values(0, "genre"), strings{"SynthPop"});
    EXPECT_EQ(p.values(0, "itunescompilation"), strings{"1"});
    EXPECT_EQ(p.values(0, "mood"), strings{"calm"});
    // The count shows that the unknown item zzzz and the zero disc total left no field behind.
    EXPECT_EQ(p.m.rows[0].field_count(), 11u);
}

TEST(ItemList, NumbersOutsideTheirRangesGiveNoField) {
    // Genre numbers count from 1. The test above reads 148, so 0 and 149 are the nearest values
    // outside.
    for (uint32_t genre : {0u, 149u}) {
        parsed p(udta_meta({box("gnre", {data_box(0, {uint8_t(genre >> 8), uint8_t(genre)})})}));
        EXPECT_TRUE(p.values(0, "genre").empty());
    }
    // Four bytes of payload are too short for a trkn value, so even the number in them is not
    // used.
    parsed short_trkn(udta_meta({box("trkn", {data_box(0, {0, 0, 0, 3})})}));
    EXPECT_TRUE(short_trkn.values(0, "track").empty());
}

TEST(ItemList, DamageDropsOnlyTheItemList) {
    // The data box holds 4 bytes, fewer than the two 32-bit words that data_box puts before a
    // value. The intact artist item ahead of it is dropped as well, but the audio track stays.
    bytes bad_data = box("\xA9nam", {box("data", {bytes(4, 0)})});
    parsed p(udta_meta({text_item("\xA9" "ART", "x"), bad_data}));
    EXPECT_FALSE(p.m.ilst_present);
    EXPECT_EQ(p.m.rows[0].field_count(), 0u);
    EXPECT_EQ(p.m.tracks.size(), 1u);

    // Only the first meta box counts.
    bytes two;
    put(two, udta_meta({text_item("\xA9nam", "first")}));
    put(two, udta_meta({text_item("\xA9nam", "second")}));
    parsed q(two);
    EXPECT_EQ(q.values(0, "title"), strings{"first"});
}

TEST(ItemList, OversizedCoverIsSkippedAloneAndCoversAreRead) {
    // One byte more than 8 MiB. Unlike a damaged item, a cover that is too large does not cost the
    // other items of the list.
    bytes big(8388609, 0xFF);
    parsed p(udta_meta({text_item("\xA9nam", "kept"), box("covr", {data_box(13, big)})}));
    EXPECT_TRUE(p.m.ilst_present);
    EXPECT_EQ(p.values(0, "title"), strings{"kept"});
    EXPECT_TRUE(p.m.covers.empty());

    parsed q(udta_meta({box("covr", {data_box(13, {0xFF, 0xD8, 0xFF, 0xE0})})}));
    ASSERT_EQ(q.m.covers.size(), 1u);
    EXPECT_EQ((*q.m.covers.begin()).bytes, (bytes{0xFF, 0xD8, 0xFF, 0xE0}));
}

TEST(ItemList, WritesItemBytes) {
    struct row { std::vector<std::pair<std::string, std::string>> fields; bytes expect; };
    bytes trkn_payload = {0, 0, 0, 3, 0, 12, 0, 0};
    // "date" goes into the date item but "year" into a free-form one, and so does a track that is
    // not a number. A lone total writes nothing, and a total set before its number still ends up
    // in the one trkn item. A genre is looked up without regard to case and written as a number if
    // known, otherwise as text. "00120 BPM" goes back to 120.
    const row rows[] = {
        {{{"title", "Hi"}}, text_item("\xA9nam", "Hi")},
        {{{"date", "2005"}}, text_item("\xA9" "day", "2005")},
        {{{"year", "2005"}}, freeform("year", "2005")},
        {{{"track", "3a"}}, freeform("track", "3a")},
        {{{"totaltracks", "12"}}, {}},
        {{{"totaltracks", "12"}, {"track", "3"}}, box("trkn", {data_box(0, trkn_payload)})},
        {{{"genre", "blues"}}, box("gnre", {data_box(0, {0, 1})})},
        {{{"genre", "Nope"}}, text_item("\xA9gen", "Nope")},
        {{{"tempo", "00120 BPM"}}, box("tmpo", {data_box(0, {0, 120})})},
        {{{"itunescompilation", "1"}}, box("cpil", {data_box(21, {1})})},
        {{{"tempo", ""}}, {}},
    };
    for (const row& r : rows) {
        meta_row l;
        for (const auto& [n, v] : r.fields) l.set_value(n.c_str(), shared_string(v.c_str()), true);
        box_buffer out;
        write_ilst_items(l, {}, out);
        EXPECT_EQ(bytes(out.data(), out.data() + out.size()), r.expect) << r.fields[0].first;
    }
    bytes cpil = box("cpil", {data_box(21, {1})});
    // Two 8-byte headers, two 32-bit words and one byte of value: 8 + 8 + 8 + 1 = 25.
    EXPECT_EQ(cpil.size(), 25u);
}

namespace {
// One field as stored: flags, a reserved byte, the name with a one-byte length, a 16-bit value
// count, then each value with a 32-bit length. The name length is cast to a byte, so names must
// stay within 255 bytes.
bytes td_field(uint8_t flags, uint8_t reserved, const std::string& name, std::initializer_list<std::string> values) {
    bytes b = {flags, reserved, uint8_t(name.size())};
    put_text(b, name);
    put_u16(b, uint32_t(values.size()));
    for (const auto& v : values) {
        put_u32(b, uint32_t(v.size()));
        put_text(b, v);
    }
    return b;
}
bytes td_meta(std::initializer_list<bytes> fields) {
    bytes b = u32s({uint32_t(fields.size())});
    for (const bytes& f : fields) put(b, f);
    return box("meta", {b});
}
bytes tseg(uint32_t chapter, const bytes& meta) { return box("tseg", {box("tshd", {u32s({chapter})}), meta}); }
// The start times take 64 bits in version 1 and 32 bits otherwise. Titles have a one-byte length,
// so they must not exceed 255 bytes.
bytes chpl(uint8_t version, std::initializer_list<std::pair<uint64_t, std::string>> chapters) {
    bytes b = {version, 0, 0, 0, 0};
    put_u32(b, uint32_t(chapters.size()));
    for (const auto& [start, title] : chapters) {
        if (version == 1) put_u64(b, start); else put_u32(b, uint32_t(start));
        put_u8(b, uint32_t(title.size()));
        put_text(b, title);
    }
    return box("chpl", {b});
}
}  // namespace

TEST(OwnTags, FieldFlagsDecideEditabilityOrSkip) {
    // Flags 0x80 and 0x01 give an editable field and 0x00 a read-only one. 0x81, 0x02 or a nonzero
    // reserved byte skip the field. "g" comes after the skipped ones and still reads correctly, so
    // their bytes have to be consumed too.
    parsed p(box("tags", {td_meta({td_field(0x80, 0, "a", {"1"}), td_field(0x00, 0, "b", {"2"}),
                                   td_field(0x01, 0, "c", {"3"}), td_field(0x81, 0, "d", {"4"}),
                                   td_field(0x02, 0, "e", {"5"}), td_field(0x80, 1, "f", {"6"}),
                                   td_field(0x80, 0, "g", {"x", "y"})})}));
    ASSERT_TRUE(p.m.td_present);
    const meta_row& r = p.m.rows[0];
    std::string names;
    for (uint32_t i = 0; i < r.field_count(); ++i) names += r.field_name(i).c_str();
    EXPECT_EQ(names, "abcg");
    EXPECT_TRUE(r.is_user_editable(0));
    EXPECT_FALSE(r.is_user_editable(1));
    EXPECT_TRUE(r.is_user_editable(2));
    EXPECT_EQ(r.value_count(3), 2u);
}

TEST(OwnTags, DamageDropsTheSectionOnly) {
    // Each of these three declares one more than the limit: 257 fields, 257 values (0x01 0x01) and
    // a value of 65537 bytes. The data itself is absent, so the count alone has to cause the
    // refusal.
    bytes over_fields = box("meta", {u32s({257})});
    bytes over_values = box("meta", {u32s({1}), {0x80, 0, 1, 'a', 0x01, 0x01}});
    bytes long_value = box("meta", {u32s({1}), {0x80, 0, 1, 'a', 0, 1}, u32s({65537})});
    struct row { const char* name; bytes tags_children; bool present; };
    const row rows[] = {
        {"chapter 1000", tseg(1000, td_meta({td_field(0x80, 0, "a", {"1"})})), true},
        {"chapter 1001", tseg(1001, td_meta({})), false},
        {"257 fields", over_fields, false},
        {"257 values", over_values, false},
        {"long value", long_value, false},
        {"tshd in tags", box("tshd", {u32s({0})}), false},
        {"two tshd", box("tseg", {box("tshd", {u32s({0})}), box("tshd", {u32s({1})})}), false},
        {"short tshd", box("tseg", {box("tshd", {bytes(3, 0)})}), false},
        {"tseg without tshd", box("tseg", {td_meta({})}), false},
    };
    for (const row& r : rows) {
        bytes udta = udta_meta({text_item("\xA9nam", "from ilst")});
        // The good title comes first in the box, so it has been read by the time the damage is
        // met. It must then be withdrawn, and the item list's title is used instead.
        put(udta, box("tags", {td_meta({td_field(0x80, 0, "title", {"own"})}), r.tags_children}));
        parsed p(udta);
        EXPECT_EQ(p.m.td_present, r.present) << r.name;
        EXPECT_EQ(p.values(0, "title"), strings{r.present ? "own" : "from ilst"}) << r.name;
    }
    // Two `tags` boxes are refused together; neither the first nor the second one wins.
    bytes twice = box("tags", {td_meta({td_field(0x80, 0, "title", {"one"})})});
    put(twice, box("tags", {td_meta({td_field(0x80, 0, "title", {"two"})})}));
    EXPECT_FALSE(parsed(twice).m.td_present);
}

TEST(OwnTags, WriterCutsToTheFormatsLimits) {
    meta_row l;
    std::string long_name(300, 'n');
    l.set_value(long_name.c_str(), shared_string("v"), true);
    // Adds 299 values to the first one, which makes 300, and the next line brings the row to 301
    // fields. The writer has to cut both to 256 and the name to 255 bytes.
    for (int i = 1; i < 300; ++i) l.add_value(0, shared_string("w"));
    for (int i = 0; i < 300; ++i) l.set_value(("f" + std::to_string(i)).c_str(), shared_string("x"), false);
    box_buffer out;
    write_td_fields(l, out);
    memory_file f(bytes(out.data(), out.data() + out.size()));
    file_stream fs(f);
    box_header h;
    ASSERT_TRUE(read_box_header(fs, h));
    atom_stream s(fs, h.payload_size);
    meta_row back;
    read_td_fields(s, back);
    ASSERT_EQ(back.field_count(), 256u);
    EXPECT_EQ(back.field_name(0).length(), 255u);
    EXPECT_EQ(back.value_count(0), 256u);
    EXPECT_TRUE(back.is_user_editable(0));
    EXPECT_FALSE(back.is_user_editable(1));
    // Nothing is left over, so the counts that were written agree with the data after they were
    // cut.
    EXPECT_EQ(s.remaining(), 0u);

    meta_row empty_field;
    // Pushing the field in directly is how it gets to have no value at all, a state that set_value
    // does not produce. The writer reports it as an error.
    empty_field.fields.push_back(make_shared_ref<meta_field>());
    box_buffer none;
    EXPECT_EQ(error_of([&] { write_td_fields(empty_field, none); }), "metadata value count is null");
}

TEST(OwnTags, CoversInBothFormsAreRead) {
    bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
    // The simple form: the covr box holds the image bytes themselves, without a data box around
    // them.
    parsed plain(box("tags", {box("covr", {jpeg})}));
    ASSERT_EQ(plain.m.covers.size(), 1u);
    EXPECT_EQ((*plain.m.covers.begin()).bytes, jpeg);

    file_model m;
    m.td_covers.push_back(cover_node{{0x89, 'P', 'N', 'G'}, 0, 0});
    m.td_covers.push_back(cover_node{jpeg, 1, 0});
    // This cover has type 2 and is left out of the output, which holds the two covers of types 1
    // and 0.
    m.td_covers.push_back(cover_node{{1}, 2, 7});
    box_buffer tags;
    write_td_tags(m, tags);
    // The first 8 bytes are the header of the written box, so the comparison below starts after
    // them. Its last word, 7, is the length of the JPEG bytes.
    bytes payload(tags.data(), tags.data() + tags.size());
    // flags 6, two covers, the type-1 image first
    EXPECT_EQ(bytes(payload.begin() + 8, payload.begin() + 20), (bytes{0, 0, 0, 6, 0, 0, 0, 2, 0, 0, 0, 7}));
    parsed back(box("tags", {payload}));
    std::vector<std::pair<uint32_t, bytes>> got;
    for (const cover_node& c : back.m.covers) got.push_back({c.type, c.bytes});
    EXPECT_EQ(got, (std::vector<std::pair<uint32_t, bytes>>{{1, jpeg}, {0, {0x89, 'P', 'N', 'G'}}}));
}

TEST(ChapterList, VersionsCountsAndRows) {
    parsed v0(chpl(0, {{0, "Intro"}, {50000000, "Main"}}));
    ASSERT_EQ(v0.m.rows.size(), 2u);
    EXPECT_EQ(v0.m.rows[1].start, 50000000u);
    EXPECT_EQ(v0.values(0, "title"), strings{"Intro"});
    // Without a `tags` box the rows get track numbers from their position, counted from 1.
    EXPECT_EQ(v0.values(1, "track"), strings{"2"});

    // An unknown version leaves the list unused and the file keeps its single row.
    parsed v2(chpl(2, {{0, "a"}, {1, "b"}}));
    EXPECT_EQ(v2.m.rows.size(), 1u);

    bytes over = {1, 0, 0, 0, 0};
    // No chapter entries follow, so the error comes from the count itself and not from running out
    // of data.
    put_u32(over, 1025);
    aac_file_options o;
    o.udta_children = box("chpl", {over});
    file_model m;
    EXPECT_EQ(error_of([&] { parse_bytes(aac_file(o), m); }), "invalid chapter count");

    bytes with_artist = udta_meta({text_item("\xA9" "ART", "Band")});
    put(with_artist, chpl(1, {{0, "Intro"}, {10, "Main"}}));
    parsed p(with_artist);
    EXPECT_EQ(p.values(0, "artist"), strings{"Band"});
    EXPECT_EQ(p.values(1, "title"), strings{"Main"});
    EXPECT_EQ(p.values(0, "track"), strings{"1"});
}

TEST(ChapterList, OwnSegmentsMergeIntoTheirRows) {
    bytes udta = chpl(1, {{0, "Intro"}, {10, "Main"}});
    // The outer meta fills row 0, and segment number 1 fills the row with index 1. With own tags
    // present, the rows get no track numbers made from their position.
    put(udta, box("tags", {td_meta({td_field(0x80, 0, "artist", {"Common"})}),
                           tseg(1, td_meta({td_field(0x80, 0, "artist", {"Guest"})}))}));
    parsed p(udta);
    EXPECT_EQ(p.values(0, "artist"), strings{"Common"});
    EXPECT_EQ(p.values(1, "artist"), strings{"Guest"});
    EXPECT_TRUE(p.values(0, "track").empty());
    EXPECT_TRUE(p.values(1, "track").empty());
}

TEST(ChapterList, WriterBytes) {
    file_model m;
    m.rows.resize_keep(2);
    // 300 characters do not fit a one-byte length, so the title is expected to be cut to 255.
    m.rows[0].set_value("title", shared_string(std::string(300, 't').c_str()), true);
    m.rows[1].start = 478912;
    box_buffer out;
    write_chapter_list(m, out);
    bytes expect = {1, 0, 0, 0, 0, 0, 0, 0, 2};
    put_u64(expect, 0);
    put_u8(expect, 255);
    put_text(expect, std::string(255, 't'));
    put_u64(expect, 478912);
    // A row without a title is still written, with length 0, so the count and the rows stay in
    // step.
    put_u8(expect, 0);
    EXPECT_EQ(bytes(out.data(), out.data() + out.size()), expect);
}

TEST(IndexMap, ReadBackExactlyAndLimits) {
    // The layout is a 32-bit entry count, then for each entry a 64-bit time, a 32-bit value count
    // and the 64-bit values. Entry 1 has time 1001 and the values 10, 11 and 12.
    bytes indx = u32s({2});
    for (uint64_t e = 0; e < 2; ++e) {
        put_u64(indx, 1000 + e);
        put_u32(indx, 3);
        for (uint64_t v = 0; v < 3; ++v) put_u64(indx, e * 10 + v);
    }
    bytes udta = chpl(1, {{0, "a"}, {5, "b"}});
    put(udta, box("indx", {indx}));
    parsed p(udta);
    ASSERT_EQ(p.m.index_map.size(), 2u);
    EXPECT_EQ(p.m.index_map[1].time, 1001u);
    EXPECT_EQ(p.m.index_map[1].values.storage(), (std::vector<uint64_t>{10, 11, 12}));
    box_buffer out;
    write_index_map(p.m, out);
    // The writer produces the payload without a box header, so it is compared with `indx` and not
    // with the finished box.
    EXPECT_EQ(bytes(out.data(), out.data() + out.size()), indx);

    // Three entries on a file with two chapters: emptied.
    bytes three = u32s({3});
    // The entries are well formed but empty, so it is their number, three against two rows, that
    // clears the map. This gives no error.
    for (int e = 0; e < 3; ++e) { put_u64(three, 0); put_u32(three, 0); }
    bytes udta3 = chpl(1, {{0, "a"}, {5, "b"}});
    put(udta3, box("indx", {three}));
    EXPECT_TRUE(parsed(udta3).m.index_map.empty());

    bytes too_many = u32s({1});
    put_u64(too_many, 0);
    // 101 values in one entry make the whole parse fail, unlike the surplus entries above.
    put_u32(too_many, 101);
    aac_file_options o;
    o.udta_children = box("indx", {too_many});
    file_model m;
    EXPECT_EQ(error_of([&] { parse_bytes(aac_file(o), m); }), "invalid index map");
}
