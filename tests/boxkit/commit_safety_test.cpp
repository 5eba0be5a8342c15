// Commits interrupted at every write: the file always opens, with the old
// tags when the commit failed and the new ones when it succeeded, and its
// media bytes never move.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "test_files.h"
#include "test_support/process.h"

using namespace boxkit;
using namespace boxkit_test;

namespace {

std::string title_of(const file_model& m) {
    int i = m.rows[0].find_field("title");
    return i < 0 ? "" : m.rows[0].field(i).values[0].c_str();
}

bytes ilst_title(const std::string& title) {
    return box("meta", {u32s({0}), box("ilst", {box("\xA9nam", {box("data", {u32s({1, 0}), text(title)})})})});
}

struct layout {
    const char* name;
    aac_file_options options;
    bool open_last = false;  // the last box's size field says "to the end of the file"
};

bytes file_of(const layout& l) {
    bytes b = aac_file(l.options);
    if (l.open_last) {
        uint64_t at = top_level(b).back().offset;
        for (int i = 0; i < 4; ++i) b[at + i] = 0;
    }
    return b;
}

std::vector<layout> layouts() {
    auto with = [](auto edit) {
        aac_file_options o;
        o.udta_children = ilst_title("old");
        edit(o);
        return o;
    };
    bytes frag = box("moof", {box("mfhd", {u32s({0, 1})}),
                              box("traf", {box("tfhd", {u32s({0x020000, 1})}),
                                           box("trun", {u32s({0x000201, 1, 16, 100})})})});
    put(frag, box("mdat", {bytes(100, 0x33)}));
    return {
        {"movie box last", with([](aac_file_options& o) { o.mdat_first = true; })},
        {"movie box last after free space",
         with([](aac_file_options& o) { o.mdat_first = true; o.free_before_moov = 64; })},
        {"movie box first", with([](aac_file_options&) {})},
        {"movie box first with room after it", with([](aac_file_options& o) { o.free_after_moov = 2048; })},
        {"fragmented with room after the movie box",
         with([&](aac_file_options& o) { o.free_after_moov = 2048; o.tail = frag; })},
        {"media data to the end of the file", with([](aac_file_options&) {}), true},
        {"movie box last to the end of the file", with([](aac_file_options& o) { o.mdat_first = true; }), true},
    };
}

struct edit { const char* name; std::string title; };
const edit edits[] = {{"grow", std::string(300, 'n')}, {"shrink", ""}};

void apply(file_model& m, const edit& e) {
    if (e.title.empty()) m.rows[0].remove_field(m.rows[0].find_field("title"));
    else m.rows[0].set_value("title", shared_string(e.title.c_str()), true);
}

// Every top-level box of the original other than the movie box and free
// space still holds the same bytes at the same place.
void expect_media_kept(const bytes& original, const bytes& now, const std::string& trace) {
    for (const top_box& b : top_level(original)) {
        if (b.type == "moov" || b.type == "free") continue;
        ASSERT_LE(b.offset + b.size, now.size()) << trace;
        EXPECT_TRUE(std::equal(original.begin() + b.offset, original.begin() + b.offset + b.size,
                               now.begin() + b.offset))
            << trace << ": " << b.type;
    }
}

struct outcome { bytes file; std::string title; std::string trace; };

// Commits with the fault that `arm` sets, checks the file and keeps it.
void interrupted_commit(const bytes& original, const edit& e, const std::function<void(memory_file&)>& arm,
                        const std::string& trace, std::vector<outcome>& out, memory_file* result = nullptr) {
    memory_file f(original);
    file_model m;
    parse_bytes(f.data, m);
    ASSERT_EQ(title_of(m), "old");
    apply(m, e);
    arm(f);
    std::string error = error_of([&] { commit(m, f); });
    file_model after;
    ASSERT_EQ(error_of([&] { parse_bytes(f.data, after); }), "") << trace;
    std::string expected = error.empty() ? e.title : "old";
    EXPECT_EQ(title_of(after), expected) << trace << " (" << error << ")";
    EXPECT_EQ(after.tracks[0]->chunk_offsets[0], m.tracks[0]->chunk_offsets[0]) << trace;
    EXPECT_EQ(after.tracks[0]->sample_count, 10u) << trace;
    expect_media_kept(original, f.data, trace);
    for (const top_box& b : top_level(original)) {
        if (b.type == "moof") {
            EXPECT_LT(after.moov_offset, b.offset) << trace << ": movie box behind the fragments";
        }
    }
    if (error.empty()) {
        // The model describes the file again: a second commit works too.
        m.rows[0].set_value("title", shared_string("again"), true);
        f.fail_writes_after = f.fail_write = -1;
        f.size_limit = ~uint64_t(0);
        EXPECT_EQ(error_of([&] { commit(m, f); }), "") << trace;
        file_model third;
        parse_bytes(f.data, third);
        EXPECT_EQ(title_of(third), "again") << trace;
        apply(m, e);
        commit(m, f);
    }
    out.push_back({f.data, expected, trace});
    if (result) *result = f;
}

}  // namespace

TEST(CommitSafety, EveryInterruptedWriteLeavesOldOrNewTags) {
    std::vector<outcome> files;
    for (const layout& l : layouts()) {
        const bytes original = file_of(l);
        for (const edit& e : edits) {
            std::string name = std::string(l.name) + ", " + e.name;
            memory_file clean;
            interrupted_commit(original, e, [](memory_file&) {}, name, files, &clean);
            if (HasFatalFailure()) return;
            const int writes = clean.writes;
            ASSERT_GT(writes, 0) << name;
            for (int k = 0; k < writes; ++k) {
                interrupted_commit(original, e, [&](memory_file& f) { f.fail_writes_after = k; },
                                   name + ", writes stop at " + std::to_string(k), files);
                interrupted_commit(original, e, [&](memory_file& f) { f.fail_write = k; },
                                   name + ", write " + std::to_string(k) + " fails", files);
            }
            // A real size limit: every write past it lands only in part.
            const uint64_t from = original.size(), to = std::max<uint64_t>(clean.peak, from + 1);
            for (uint64_t limit = from; limit <= to; limit += std::max<uint64_t>(1, (to - from) / 40)) {
                interrupted_commit(original, e, [&](memory_file& f) { f.size_limit = limit; },
                                   name + ", size limit " + std::to_string(limit), files);
            }
        }
    }
    // mutagen reads the same tags from every one of these files.
    if (test_support::run({python(), "-c", "import mutagen"}).status != 0) GTEST_SKIP() << "mutagen not found";
    test_support::temp_dir dir;
    std::string list;
    for (size_t i = 0; i < files.size(); ++i) {
        std::string path = dir.file(std::to_string(i) + ".m4a");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(files[i].file.data()),
                                                     std::streamsize(files[i].file.size()));
        list += path + "\n";
    }
    std::ofstream(dir.file("list")) << list;
    auto r = test_support::run({python(), "-c",
                                "import sys\n"
                                "from mutagen.mp4 import MP4\n"
                                "for p in open(sys.argv[1]).read().split():\n"
                                "    try:\n"
                                "        t = MP4(p).tags\n"
                                "        print((t or {}).get('\\xa9nam', [''])[0])\n"
                                "    except Exception as e:\n"
                                "        print('error: %s' % e)\n",
                                dir.file("list")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    for (const outcome& o : files) {
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, o.title) << o.trace;
    }
}

TEST(CommitSafety, FragmentedFileWithoutRoomIsRefusedUntouched) {
    aac_file_options o;
    o.udta_children = ilst_title("old");
    o.tail = box("moof", {box("mfhd", {u32s({0, 1})})});
    put(o.tail, box("mdat", {bytes(100, 0x33)}));
    const bytes original = aac_file(o);
    memory_file f(original);
    file_model m;
    parse_bytes(f.data, m);
    EXPECT_TRUE(m.fragmented);
    m.rows[0].set_value("title", shared_string("new"), true);
    EXPECT_EQ(error_of([&] { commit(m, f); }), "no room for the tags before the movie fragments");
    EXPECT_EQ(f.data, original);
    EXPECT_EQ(f.writes, 0);
}
