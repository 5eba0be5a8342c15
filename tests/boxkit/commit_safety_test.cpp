// Commits interrupted at every write: the file always opens, with the old
// tags when the commit failed and the new ones when it succeeded, and its
// media bytes never move.
#include <gtest/gtest.h>

#ifndef _WIN32
// The kill test forks a child per kill point.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "test_files.h"
#include "test_support/id3v1.h"
#include "test_support/process.h"

using namespace boxkit;
using namespace boxkit_test;

namespace {

std::string title_of(const file_model& m) {
    int i = m.rows[0].find_field("title");
    return i < 0 ? "" : m.rows[0].field(i).values[0].c_str();
}

bytes ilst_title(const std::string& title) {
    bytes hdlr = u32s({0, 0});
    put(hdlr, text("mdirappl"));
    put(hdlr, u32s({0, 0}));
    hdlr.push_back(0);
    return box("meta", {u32s({0}), box("hdlr", {hdlr}), box("ilst", {box("\xA9nam", {box("data", {u32s({1, 0}), text(title)})})})});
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

// The title mutagen reads from each file ("error: ..." where it fails).
std::vector<std::string> mutagen_titles(const std::vector<std::string>& paths, const test_support::temp_dir& dir) {
    std::string list;
    for (const std::string& p : paths) list += p + "\n";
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
    if (r.status != 0) throw std::runtime_error(r.err);
    std::vector<std::string> titles;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) titles.push_back(line);
    titles.resize(paths.size(), "error: no line");
    return titles;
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
    std::vector<std::string> paths;
    for (size_t i = 0; i < files.size(); ++i) {
        paths.push_back(dir.file(std::to_string(i) + ".m4a"));
        std::ofstream(paths.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(files[i].file.data()), std::streamsize(files[i].file.size()));
    }
    const std::vector<std::string> titles = mutagen_titles(paths, dir);
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(titles[i], files[i].title) << files[i].trace;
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

namespace {

void write_file(const std::string& path, const bytes& b) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

#ifndef _WIN32
std::string atomicparsley_title(const std::string& path) {
    auto r = test_support::run({"AtomicParsley", path, "-t"});
    if (r.status != 0) return "error: " + std::to_string(r.status) + r.out + r.err;
    const std::string key = "nam\" contains: ";
    size_t at = r.out.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    return r.out.substr(at, r.out.find('\n', at) - at);
}

// A file reached through the caller-callback layer the commit writes with,
// whose process dies by SIGKILL at write or truncation number `kill_at`
// (counted from 0): what is on disk then is all a reader ever gets.
class killed_file final : public file_callback_readwrite {
public:
    killed_file(const std::string& path, int kill_at) : fd_(::open(path.c_str(), O_RDWR)), kill_at_(kill_at) {
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    }
    ~killed_file() { ::close(fd_); }
    uint32_t read(void* buffer, uint32_t count) override {
        ssize_t n = ::pread(fd_, buffer, count, off_t(pos_));
        n = n < 0 ? 0 : n;
        pos_ += uint64_t(n);
        return uint32_t(n);
    }
    uint64_t skip(uint64_t count) override {
        const uint64_t size = uint64_t(::lseek(fd_, 0, SEEK_END));
        const uint64_t n = pos_ < size ? std::min(count, size - pos_) : 0;
        pos_ += n;
        return n;
    }
    uint64_t tell() override { return pos_; }
    void seek(uint64_t p) override { pos_ = p; }
    uint32_t write(const void* buffer, uint32_t count) override {
        step();
        if (::pwrite(fd_, buffer, count, off_t(pos_)) != ssize_t(count)) throw exception("write error");
        pos_ += count;
        return count;
    }
    void truncate() override {
        step();
        if (::ftruncate(fd_, off_t(pos_)) != 0) throw exception("truncation error");
    }
    int steps = 0;

private:
    void step() {
        if (steps++ == kill_at_) ::raise(SIGKILL);
    }
    int fd_;
    uint64_t pos_ = 0;
    int kill_at_;
};

// Parses the file, applies the edit (none: a commit that changes nothing)
// and commits; returns the number of writes and truncations.
int commit_file(const std::string& path, const edit* e, int kill_at) {
    killed_file f(path, kill_at);
    file_model m;
    parse(parse_all, m, f);
    if (e) apply(m, *e);
    commit(m, f);
    return f.steps;
}
#endif

// The title and the number of audio tracks as ffprobe sees them.
std::string ffprobe_view(const std::string& path) {
    auto r = test_support::run({"ffprobe", "-v", "error", "-show_entries", "format_tags=title:stream=codec_type",
                                "-of", "default=noprint_wrappers=1", path});
    if (r.status != 0) return "error: " + r.err;
    int audio = 0;
    std::string title;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line == "codec_type=audio") ++audio;
        if (line.rfind("TAG:title=", 0) == 0) title = line.substr(10);
    }
    return std::to_string(audio) + " audio, title " + title;
}

// Half a second of AAC titled "old" as ffmpeg writes it, with the movie
// box first when `flags` is "+faststart"; empty when ffmpeg fails.
bytes ffmpeg_made(const test_support::temp_dir& dir, const char* flags) {
    const std::string out = dir.file(std::string("ffmpeg") + flags + ".m4a");
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "sine=frequency=440:duration=0.5", "-c:a", "aac", "-b:a", "64k",
                                     "-metadata", "title=old"};
    if (*flags) args.insert(args.end(), {"-movflags", flags});
    args.push_back(out);
    return test_support::run(args).status == 0 ? test_support::read_file(out) : bytes{};
}

}  // namespace

#ifndef _WIN32
// The seven layouts, and two files as ffmpeg writes them (movie box last,
// and first), which every outside reader can read.
std::vector<std::pair<std::string, bytes>> kill_test_files(const test_support::temp_dir& dir) {
    std::vector<std::pair<std::string, bytes>> files;
    for (const layout& l : layouts()) files.emplace_back(l.name, file_of(l));
    if (!test_support::have_program("ffmpeg")) return files;
    for (const char* flags : {"", "+faststart"}) {
        const bytes made = ffmpeg_made(dir, flags);
        if (!made.empty()) files.emplace_back(std::string("ffmpeg-made, movie box ") + (*flags ? "first" : "last"), made);
    }
    return files;
}

// The commit runs in a child process that is killed at each of its writes
// and truncations in turn, on every layout, for edits and for a commit that
// changes nothing. Whatever the kill leaves, our reader, ffprobe, mutagen
// and AtomicParsley all see the same tags (the old or the new), one audio
// track, and the media where it was. An outside reader is asked about a
// layout only when it reads that layout's original as it is.
TEST(CommitSafety, KilledAtAnyWriteEveryReaderSeesTheSameTags) {
    struct killed { std::string path, title, trace; size_t original; };
    std::vector<killed> files;
    test_support::temp_dir dir;
    const auto originals = kill_test_files(dir);
    const edit no_change{"no change", "old"};
    for (size_t o = 0; o < originals.size(); ++o) {
        const bytes& original = originals[o].second;
        for (const edit* e : {&edits[0], &edits[1], &no_change}) {
            const std::string name = originals[o].first + ", " + e->name;
            const std::string clean = dir.file(std::to_string(files.size()) + ".m4a");
            write_file(clean, original);
            const int steps = commit_file(clean, e == &no_change ? nullptr : e, -1);
            ASSERT_GT(steps, 0) << name;
            files.push_back({clean, e->title, name + ", not killed", o});
            for (int k = 0; k < steps; ++k) {
                const std::string path = dir.file(std::to_string(files.size()) + ".m4a");
                write_file(path, original);
                const pid_t child = ::fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    try {
                        commit_file(path, e == &no_change ? nullptr : e, k);
                    } catch (...) {
                        ::_exit(2);
                    }
                    ::_exit(3);
                }
                int status = 0;
                ASSERT_EQ(::waitpid(child, &status, 0), child);
                const std::string trace = name + ", killed at write " + std::to_string(k);
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << trace << ": " << status;
                files.push_back({path, "", trace, o});
            }
        }
    }
    std::set<std::string> titles_seen;
    for (killed& k : files) {
        const bytes now = test_support::read_file(k.path);
        const bytes& original = originals[k.original].second;
        file_model m, before;
        parse_bytes(original, before);
        ASSERT_EQ(error_of([&] { parse_bytes(now, m); }), "") << k.trace;
        const std::string title = title_of(m);
        if (k.trace.find("not killed") != std::string::npos) {
            EXPECT_EQ(title, k.title) << k.trace;
        }
        EXPECT_TRUE(title == "old" || title == std::string(300, 'n') || title.empty()) << k.trace;
        k.title = title;
        titles_seen.insert(title);
        ASSERT_EQ(m.tracks.size(), 1u) << k.trace;
        EXPECT_EQ(m.tracks[0]->sample_count, before.tracks[0]->sample_count) << k.trace;
        ASSERT_EQ(m.tracks[0]->chunk_offsets.size(), before.tracks[0]->chunk_offsets.size()) << k.trace;
        for (size_t i = 0; i < before.tracks[0]->chunk_offsets.size(); ++i)
            EXPECT_EQ(m.tracks[0]->chunk_offsets[i], before.tracks[0]->chunk_offsets[i]) << k.trace;
        expect_media_kept(original, now, k.trace);
    }
    EXPECT_EQ(titles_seen.size(), 3u) << "kills before and after each flip";

    // The outside readers, on the layouts whose originals they read.
    std::vector<std::string> original_paths;
    for (size_t o = 0; o < originals.size(); ++o) {
        original_paths.push_back(dir.file("original" + std::to_string(o) + ".m4a"));
        write_file(original_paths.back(), originals[o].second);
    }
    size_t compared = 0;
    for (const auto& [reader, view] :
         std::vector<std::pair<std::string, std::function<std::string(const std::string&)>>>{
             {"ffprobe", ffprobe_view}, {"AtomicParsley", atomicparsley_title}}) {
        if (!test_support::have_program(reader)) continue;
        const std::string old_view = reader == "ffprobe" ? "1 audio, title old" : "old";
        std::vector<bool> readable;
        for (const std::string& p : original_paths) readable.push_back(view(p) == old_view);
        for (const killed& k : files) {
            if (!readable[k.original]) continue;
            ++compared;
            EXPECT_EQ(view(k.path), reader == "ffprobe" ? "1 audio, title " + k.title : k.title)
                << reader << ": " << k.trace;
        }
    }
    if (test_support::run({python(), "-c", "import mutagen"}).status == 0) {
        std::vector<std::string> paths = original_paths;
        for (const killed& k : files) paths.push_back(k.path);
        const std::vector<std::string> titles = mutagen_titles(paths, dir);
        for (size_t i = 0; i < files.size(); ++i) {
            if (titles[files[i].original] != "old") continue;
            ++compared;
            EXPECT_EQ(titles[originals.size() + i], files[i].title) << "mutagen: " << files[i].trace;
        }
    }
    std::printf("%zu files from %zu layouts, commits killed at every write; %zu outside readings\n", files.size(),
                originals.size(), compared);
}
#endif

// What follows the last readable box (an ID3v1 tag, a few stray bytes) is
// no box to any reader; a commit keeps it, byte for byte, at the file's end.
TEST(CommitSafety, BytesAfterTheLastBoxAreKept) {
    bytes id3v1 = text("TAG");  // no title, no artist: read as no box at all
    id3v1.resize(128, 0);
    id3v1[125] = 0;
    id3v1[126] = 7;  // track 7
    id3v1[127] = 12;
    const bytes trailers[] = {id3v1, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, bytes(5000, 0x00)};
    for (const layout& l : layouts()) {
        if (l.open_last) continue;  // a box that runs to the end leaves nothing behind it
        for (const bytes& trailer : trailers)
            for (const edit& e : edits) {
                const std::string trace = std::string(l.name) + ", " + e.name + ", " +
                                          std::to_string(trailer.size()) + " trailing bytes";
                SCOPED_TRACE(trace);
                bytes original = file_of(l);
                put(original, trailer);
                memory_file f(original);
                file_model m;
                parse_bytes(f.data, m);
                apply(m, e);
                std::string error = error_of([&] { commit(m, f); });
                ASSERT_EQ(error, "") << trace;
                EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(), f.data.end() - trailer.size())) << trace;
                file_model after;
                parse_bytes(f.data, after);
                EXPECT_EQ(title_of(after), e.title) << trace;
                // And again, with the model the commit left.
                m.rows[0].set_value("title", shared_string("again"), true);
                ASSERT_EQ(error_of([&] { commit(m, f); }), "") << trace;
                EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(), f.data.end() - trailer.size())) << trace;
                file_model again;
                parse_bytes(f.data, again);
                EXPECT_EQ(title_of(again), "again") << trace;
            }
    }
}

// Free space after the movie box takes the new one whatever is left over:
// none, less than a free box needs (it then goes to the end of the space),
// or enough for a free box of its own. The file keeps its size and media.
TEST(CommitSafety, RoomAfterTheMovieBoxIsUsedWhateverIsLeftOver) {
    const edit& grow = edits[0];
    auto file_with_room = [](uint32_t room) {
        aac_file_options o;
        o.udta_children = ilst_title("old");
        o.free_after_moov = room;
        return aac_file(o);
    };
    uint64_t movie_size = 0;
    {
        memory_file f(file_with_room(4096));
        file_model m;
        parse_bytes(f.data, m);
        apply(m, grow);
        commit(m, f);
        movie_size = m.moov_size;
    }
    for (uint64_t left = 0; left <= 9; ++left) {
        const bytes original = file_with_room(uint32_t(movie_size + 8 + left));
        memory_file f(original);
        file_model m;
        parse_bytes(f.data, m);
        const uint64_t room_start = m.moov_offset + m.moov_size;
        apply(m, grow);
        ASSERT_EQ(error_of([&] { commit(m, f); }), "") << left;
        EXPECT_EQ(f.data.size(), original.size()) << left;
        EXPECT_EQ(m.moov_size, movie_size) << left;
        EXPECT_GE(m.moov_offset, room_start + 8) << left;
        EXPECT_LE(m.moov_offset + m.moov_size, room_start + movie_size + 8 + left) << left;
        expect_media_kept(original, f.data, std::to_string(left));
        file_model after;
        parse_bytes(f.data, after);
        EXPECT_EQ(title_of(after), grow.title) << left;
    }
}

// A movie box before media data too big to write back in one go (with an
// 8-byte free box between them, or none): the media data's box takes the
// flip. Stopped at any write, the file reads with the old tags or the new
// ones, to us, ffprobe and mutagen, with every media byte in place.
TEST(CommitSafety, BigMediaDataAfterTheMovieBoxTakesTheFlip) {
    test_support::temp_dir dir;
    std::vector<std::string> paths, expected;
    for (uint32_t free_between : {0u, 8u}) {
        aac_file_options o;
        o.udta_children = ilst_title("old");
        o.samples = 180000;  // 18 MB of media data
        o.free_after_moov = free_between;
        const bytes original = aac_file(o);
        const top_box mdat = top_level(original).back();
        ASSERT_EQ(mdat.type, "mdat");
        for (const edit& e : edits) {
            const std::string name = std::to_string(free_between) + " free bytes, " + e.name;
            memory_file clean(original);
            {
                file_model m;
                parse_bytes(clean.data, m);
                apply(m, e);
                ASSERT_EQ(error_of([&] { commit(m, clean); }), "") << name;
            }
            for (int k = 0; k <= clean.writes; ++k) {
                memory_file f(original);
                file_model m;
                parse_bytes(f.data, m);
                apply(m, e);
                f.fail_writes_after = k;
                const std::string error = error_of([&] { commit(m, f); });
                const std::string trace = name + ", writes stop at " + std::to_string(k);
                file_model after;
                ASSERT_EQ(error_of([&] { parse_bytes(f.data, after); }), "") << trace;
                const std::string title = title_of(after);
                EXPECT_TRUE(title == "old" || title == e.title) << trace;
                if (k == clean.writes) {
                    EXPECT_EQ(error, "") << trace;
                    EXPECT_EQ(title, e.title) << trace;
                    // The media data's box has its own size back.
                    EXPECT_TRUE(std::equal(original.begin() + mdat.offset, original.begin() + mdat.offset + 8,
                                           f.data.begin() + mdat.offset))
                        << trace;
                }
                EXPECT_EQ(after.tracks[0]->chunk_offsets[0], m.tracks[0]->chunk_offsets[0]) << trace;
                EXPECT_TRUE(std::equal(original.begin() + mdat.offset + 8, original.begin() + mdat.offset + mdat.size,
                                       f.data.begin() + mdat.offset + 8))
                    << trace << ": media bytes";
                paths.push_back(dir.file(std::to_string(paths.size()) + ".m4a"));
                std::ofstream(paths.back(), std::ios::binary)
                    .write(reinterpret_cast<const char*>(f.data.data()), std::streamsize(f.data.size()));
                expected.push_back(title);
            }
        }
    }
    if (test_support::have_program("ffprobe")) {
        for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(ffprobe_view(paths[i]), "1 audio, title " + expected[i]) << i;
    }
    if (test_support::run({python(), "-c", "import mutagen"}).status != 0) GTEST_SKIP() << "mutagen not found";
    const std::vector<std::string> titles = mutagen_titles(paths, dir);
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(titles[i], expected[i]) << i;
}

// An ID3v1 tag with a title behind an ffmpeg-made file reads as a box whose
// size runs far past the end of the file ("TAG" and the title's first byte),
// with the title's next four bytes for a type, even that of a movie box. It
// is read as trailing bytes: the file reads as it does without it, a commit
// keeps it byte for byte, and mutagen and ffprobe read the result. Headers
// that cannot be boxes behind the movie box are trailing bytes too, but a
// file cut off inside its movie box or its media data stays broken.
TEST(CommitSafety, AppendedId3v1TagWithATitleIsKept) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    test_support::temp_dir dir;
    using test_support::id3v1_tag;
    const bytes tags[] = {id3v1_tag("A Song Title", "An Artist"), id3v1_tag("Xmoov and more", "An Artist"),
                          id3v1_tag("Xtrak", "Someone")};
    const bytes others[] = {{0, 0, 0, 3, 'a', 'b', 'c', 'd', 'e'},                   // size below its header
                            {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 9},  // 64-bit size below 16
                            {0, 0, 0x10, 0, 'f', 'r', 'e', 'e', 1, 2, 3}};             // runs past the end
    const bool mutagen = test_support::run({python(), "-c", "import mutagen"}).status == 0;
    size_t outside = 0;  // outside readings compared
    for (const char* flags : {"", "+faststart"}) {
        const bytes plain = ffmpeg_made(dir, flags);
        ASSERT_FALSE(plain.empty()) << "ffmpeg failed";
        file_model reference;
        parse_bytes(plain, reference);
        std::vector<bytes> trailers(std::begin(tags), std::end(tags));
        trailers.insert(trailers.end(), std::begin(others), std::end(others));
        for (size_t i = 0; i < trailers.size(); ++i) {
            const bytes& trailer = trailers[i];
            const std::string trace = std::string("movie box ") + (*flags ? "first" : "last") + ", trailer " +
                                      std::to_string(i);
            bytes tagged = plain;
            put(tagged, trailer);
            memory_file f(tagged);
            file_model m;
            ASSERT_EQ(error_of([&] { parse_bytes(f.data, m); }), "") << trace;
            EXPECT_EQ(title_of(m), "old") << trace;
            EXPECT_EQ(m.end_of_last_box, plain.size()) << trace;
            ASSERT_EQ(m.tracks.size(), 1u) << trace;
            EXPECT_EQ(m.tracks[0]->sample_count, reference.tracks[0]->sample_count) << trace;
            EXPECT_EQ(m.tracks[0]->chunk_offsets.storage(), reference.tracks[0]->chunk_offsets.storage()) << trace;
            EXPECT_EQ(m.duration, reference.duration) << trace;

            m.rows[0].set_value("title", shared_string("new"), true);
            ASSERT_EQ(error_of([&] { commit(m, f); }), "") << trace;
            ASSERT_GE(f.data.size(), trailer.size());
            EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(), f.data.end() - trailer.size())) << trace;
            file_model after;
            ASSERT_EQ(error_of([&] { parse_bytes(f.data, after); }), "") << trace;
            EXPECT_EQ(title_of(after), "new") << trace;
            // The outside readers, where they read the tagged original (a
            // title that gives a box type fools some of them).
            if (i >= std::size(tags)) continue;
            const std::string before = dir.file("before" + std::to_string(i) + flags + ".m4a");
            const std::string path = dir.file("tagged" + std::to_string(i) + flags + ".m4a");
            write_file(before, tagged);
            write_file(path, f.data);
            if (test_support::have_program("ffprobe") && ffprobe_view(before) == "1 audio, title old") {
                ++outside;
                EXPECT_EQ(ffprobe_view(path), "1 audio, title new") << trace;
            }
            if (mutagen && mutagen_titles({before}, dir)[0] == "old") {
                ++outside;
                EXPECT_EQ(mutagen_titles({path}, dir)[0], "new") << trace;
            }
        }
        // Cut inside the movie box (behind the media data, or in front of
        // it), or inside the media data that the movie places: still broken.
        bytes broken(plain.begin(), plain.begin() + reference.moov_offset + reference.moov_size / 2);
        put(broken, tags[0]);
        file_model cut_movie;
        EXPECT_NE(error_of([&] { parse_bytes(broken, cut_movie); }), "") << flags;
        if (*flags) {
            bytes cut_media(plain.begin(), plain.end() - 1000);
            put(cut_media, tags[0]);
            file_model cut;
            EXPECT_EQ(error_of([&] { parse_bytes(cut_media, cut); }), "attempting to skip past end of file") << flags;
        }
    }
    EXPECT_GE(outside, 2 * std::size(tags));
}
