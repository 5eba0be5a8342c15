// veladec on files laid out as real-world writers lay them out (fragments,
// 64-bit chunk offsets, the movie box first), on tables that claim more than
// the file holds, and the exit status of every kind of failure.
#include <filesystem>

#include "mp4_builder.h"
#include "veladec_fixture.h"

using namespace veladec_test;

namespace {

std::string write(const test_support::temp_dir& dir, const std::string& name, const bytes& data) {
    std::string path = dir.file(name);
    test_support::write_file(path, data);
    return path;
}

// The file with its "stco" turned into a "co64" holding the same offsets. The
// movie box of an ffmpeg file follows the media data, so no offset moves.
bytes with_co64(const bytes& f) {
    auto path = box_path(f, {"moov", "trak", "mdia", "minf", "stbl", "stco"});
    size_t at = path.back();
    uint32_t old_size = be32_at(f, at), count = be32_at(f, at + 12);
    bytes co64 = mp4_builder::be32(16 + 8 * count);
    co64.insert(co64.end(), {'c', 'o', '6', '4', 0, 0, 0, 0});
    mp4_builder::put(co64, count, 4);
    for (uint32_t i = 0; i < count; ++i) mp4_builder::put(co64, be32_at(f, at + 16 + 4 * i), 8);
    bytes out(f.begin(), f.begin() + long(at));
    out.insert(out.end(), co64.begin(), co64.end());
    out.insert(out.end(), f.begin() + long(at + old_size), f.end());
    path.pop_back();
    for (size_t parent : path) set_be32(out, parent, be32_at(out, parent) + uint32_t(co64.size() - old_size));
    return out;
}

std::string remux(const test_support::temp_dir& dir, const std::string& in, const std::string& name,
                  std::vector<std::string> options) {
    std::string out = dir.file(name);
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in, "-c", "copy"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-f", "mp4", out});
    auto r = test_support::run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
}

// Interleaved sample values ffmpeg decodes from the file.
size_t ffmpeg_sample_count(const std::string& in) {
    auto r = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-i", in, "-f", "s16le", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.size() / 2;
}

TEST(VeladecLayouts, EveryLayoutDecodesAsTheClassicFile) {
    VELADEC_FIXTURES(in);
    test_support::temp_dir dir;
    const std::string& plain = in->stereo_m4a;
    struct layout {
        const char* name;
        std::string file;
    };
    std::vector<layout> layouts = {
        {"fragmented, empty movie box", remux(dir, plain, "frag.m4a", {"-movflags", "frag_keyframe+empty_moov"})},
        {"fragmented, base at the fragment",
         remux(dir, plain, "fragb.m4a", {"-movflags", "frag_keyframe+empty_moov+default_base_moof"})},
        // The movie's own tables hold the first samples; fragments follow the first media data.
        {"fragments after the first media data",
         remux(dir, plain, "part.m4a", {"-movflags", "frag_keyframe", "-frag_duration", "300000"})},
        {"movie box first", remux(dir, plain, "fast.m4a", {"-movflags", "+faststart"})},
        {"64-bit chunk offsets", write(dir, "co64.m4a", with_co64(file_bytes(plain)))},
    };
    // Trimmed and untrimmed, the classic file's PCM is the reference.
    std::string ref = dir.file("ref.raw"), ref_all = dir.file("ref_all.raw");
    ASSERT_EQ(veladec_test::veladec({"-q", "-f", "2", "-o", ref, plain}).status, 0);
    ASSERT_EQ(veladec_test::veladec({"-q", "-g", "-f", "2", "-o", ref_all, plain}).status, 0);
    const bytes expected = file_bytes(ref), expected_all = file_bytes(ref_all);
    ASSERT_GT(expected.size(), 150000u);
    for (const auto& l : layouts) {
        std::string out = dir.file("out.raw"), out_all = dir.file("out_all.raw");
        auto r = veladec_test::veladec({"-f", "2", "-o", out, l.file});
        ASSERT_EQ(r.status, 0) << l.name << "\n" << r.err;
        EXPECT_EQ(r.err.find("Warning"), std::string::npos) << l.name;
        ASSERT_EQ(veladec_test::veladec({"-q", "-g", "-f", "2", "-o", out_all, l.file}).status, 0) << l.name;
        EXPECT_TRUE(file_bytes(out) == expected) << l.name;
        EXPECT_TRUE(file_bytes(out_all) == expected_all) << l.name;
        // ffmpeg keeps or drops the priming frame by the file's edit list;
        // veladec drops it by design: one stereo frame of difference at most.
        size_t theirs = ffmpeg_sample_count(l.file), ours = file_bytes(out_all).size() / 2;
        EXPECT_LE(ours, theirs) << l.name;
        EXPECT_LE(theirs - ours, 2u * 1024u) << l.name;
    }
}

// A file of 33 KB whose time-to-sample table claims 2^31 samples of a fixed
// size: without a chunk table there are no samples; with one, no more than
// the file holds. Either way the decode ends at once with a failure.
TEST(VeladecLayouts, ForgedSampleCountsEndQuickly) {
    using namespace mp4_builder;
    test_support::temp_dir dir;
    bytes head = cat({ftyp(), box("mdat", bytes(32768, 0x21))});
    uint32_t media = uint32_t(head.size() - 32768);
    struct forged {
        const char* name;
        bytes tables;
    };
    std::vector<forged> cases = {
        {"no chunk table", stsz(256, {}, 0x80000000u)},
        {"one chunk listed", cat({stsz(256, {}, 0x80000000u), stsc({{1, 1, 1}}), stco({media})})},
        {"one open-ended chunk", cat({stsz(256, {}, 0x80000000u), stsc({{1, 0x80000000u, 1}}), stco({media})})},
    };
    for (const auto& c : cases) {
        bytes stbl = cat({stsd_mp4a({0x12, 0x10}), stts({{0x80000000u, 1024}}), c.tables});
        std::string file = write(dir, "forged.m4a", cat({head, box("moov", trak(stbl))}));
        ASSERT_LT(file_bytes(file).size(), 34000u);
        std::string out = dir.file("forged.wav");
        auto r = veladec_test::veladec({"-o", out, file});
        EXPECT_FALSE(crashed(r)) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find("Reading from MP4 file failed.\n"), std::string::npos) << c.name;
        // Never more PCM than the samples the file holds could decode to.
        uint64_t wav = std::filesystem::exists(out) ? std::filesystem::file_size(out) : 0;
        EXPECT_LE(wav, 44u + 130u * 2048u * 2u) << c.name;
        std::filesystem::remove(out);
    }
}

TEST(VeladecExitStatus, FailuresEndWithOneAndRemoveAnEmptyAdtsCopy) {
    VELADEC_FIXTURES(in);
    test_support::temp_dir dir;
    bytes good = file_bytes(in->stereo_m4a);
    auto stbl_child = [&](const char* type) {
        return box_path(good, {"moov", "trak", "mdia", "minf", "stbl", type}).back();
    };
    bytes unreadable = good;
    set_be32(unreadable, stbl_child("stco") + 16, 0xFFFFFF00u);
    // Every access unit replaced by bytes that no AAC frame parses from.
    bytes garbage = good;
    size_t mdat = box_path(good, {"mdat"}).back();
    for (size_t i = mdat + 8; i < mdat + be32_at(good, mdat); ++i) garbage[i] = 0xFF;
    bytes no_aac = good;
    size_t stsd = box_path(good, {"moov", "trak", "mdia", "minf", "stbl", "stsd"}).back();
    std::copy_n("xxxx", 4, no_aac.begin() + long(stsd + 16 + 4));  // the sample entry's type
    bytes adts = file_bytes(in->stereo_adts);
    bytes broken_adts = adts;
    for (size_t i = adts.size() / 2; i < adts.size() / 2 + 64; ++i) broken_adts[i] = 0;
    struct run_case {
        const char* name;
        bytes input;
        const char* extension;
        int status;
        const char* message;
        bool copied;  // frames were copied before the failure, and they stay
    };
    std::vector<run_case> cases = {
        {"a clean MP4 file", good, ".m4a", 0, nullptr, true},
        {"a clean ADTS file", adts, ".aac", 0, nullptr, true},
        {"no AAC track", no_aac, ".m4a", 1, "Unable to find correct AAC sound track in the MP4 file.\n", false},
        {"a sample that cannot be read", unreadable, ".m4a", 1, "Reading from MP4 file failed.\n", false},
        {"every frame fails", garbage, ".m4a", 1, "Warning: ", false},
        {"an ADTS decode stopped by an error", broken_adts, ".aac", 1, "Error: ", true},
    };
    for (const auto& c : cases) {
        std::string file = write(dir, std::string("input") + c.extension, c.input);
        std::string wav = dir.file("out.wav"), copy = dir.file("copy.aac");
        auto r = veladec_test::veladec({"-o", wav, file});
        EXPECT_FALSE(crashed(r)) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        if (c.message) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
        }
        // Quiet, the exit status is all there is to tell.
        auto quiet = veladec_test::veladec({"-q", "-o", wav, file});
        EXPECT_EQ(quiet.status, c.status) << c.name;
        EXPECT_EQ(quiet.err, "") << c.name;
        auto a = veladec_test::veladec({"-q", "-a", copy, file});
        EXPECT_EQ(a.status, c.status) << c.name;
        EXPECT_EQ(std::filesystem::exists(copy), c.copied) << c.name;
        if (c.copied && c.status != 0) {
            // The frames before the error, as the input holds them.
            bytes kept = file_bytes(copy);
            EXPECT_GT(kept.size(), adts.size() / 4) << c.name;
            EXPECT_LT(kept.size(), adts.size() / 2 + 64) << c.name;
            EXPECT_TRUE(std::equal(kept.begin(), kept.end(), adts.begin())) << c.name;
        }
        std::filesystem::remove(copy);
        // Information only is a success whenever the file has an AAC track to describe.
        auto i = veladec_test::veladec({"-q", "-i", "-a", copy, file});
        EXPECT_EQ(i.status, c.input == no_aac ? 1 : 0) << c.name;
        EXPECT_EQ(std::filesystem::exists(copy), i.status == 0) << c.name;
        std::filesystem::remove(copy);
        std::filesystem::remove(wav);
        // A file that was there before the run is written to, but it is not
        // veladec's to remove.
        test_support::write_file(copy, {});
        EXPECT_EQ(veladec_test::veladec({"-q", "-a", copy, file}).status, c.status) << c.name;
        EXPECT_TRUE(std::filesystem::is_regular_file(copy)) << c.name;
        std::filesystem::remove(copy);
    }
}

TEST(VeladecExitStatus, AChangeOfChannelsEndsTheDecodeWithTheFileAsItWas) {
    VELADEC_FIXTURES(in);
    test_support::temp_dir dir;
    std::string six = dir.file("six.aac");
    auto r = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in->six_m4a, "-c", "copy", "-f", "adts", six});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string joined = write(dir, "joined.aac", concat(file_bytes(in->stereo_adts), file_bytes(six)));
    std::string alone = dir.file("alone.wav"), out = dir.file("joined.wav");
    ASSERT_EQ(veladec_test::veladec({"-q", "-o", alone, in->stereo_adts}).status, 0);
    auto j = veladec_test::veladec({"-o", out, joined});
    EXPECT_FALSE(crashed(j));
    EXPECT_EQ(j.status, 1);
    EXPECT_NE(j.err.find("Error: the stream changes from 2 to 6 channels.\n"), std::string::npos) << j.err;
    // A stereo file with the stereo part, and nothing of the six channels.
    EXPECT_EQ(file_bytes(out), file_bytes(alone));
}

}  // namespace
