// MP4Modify on ffmpeg-made video files, MP4SetTimeScale, MP4DeleteTrack and
// MP4Optimize: the video stays frame for frame the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "mp4_test_util.h"

using namespace mp4test;
using test_support::run;
using test_support::temp_dir;
using test_support::read_file;
using test_support::write_file;

namespace {

// Renders two seconds at 25 frames per second, so 50 frames, the count that the stream summary
// check expects. A failing ffmpeg is recorded without stopping the test and the path is returned
// all the same, so the steps after it may fail as well.
std::string make_video(const temp_dir& dir, const std::string& name, bool with_edit_list) {
    std::string path = dir.file(name);
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                     "testsrc=size=96x64:rate=25:duration=2", "-c:v", "mpeg4", "-g", "10"};
    // B-frames are decoded in another order than they are shown, so presentation times run ahead
    // of decode times. An edit list takes up that offset at the start of the track.
    if (with_edit_list) argv.insert(argv.end(), {"-bf", "2"});
    argv.push_back(path);
    auto r = run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

// Gives one line per decoded frame with its timestamps and hash, so comparing two results catches
// a lost, reordered or retimed frame as well as changed pixels. Mapping only the video keeps the
// text comparable after an audio track has been added.
std::string video_md5(const std::string& path) {
    auto r = run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v", "-f", "framemd5", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Gives one CSV line per stream. ffprobe prints the fields in its own order, not in the order
// asked for, so the codec name comes before the codec type in the strings the tests look for.
std::string stream_summary(const std::string& path) {
    auto r = run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,duration,nb_frames", "-of",
                  "csv=p=0", path});
    return r.out;
}

// Boxes of the video track as stored: its trak bytes.
std::vector<uint8_t> find_box(const std::vector<uint8_t>& file, const char* type) {
    // Scans the bytes for the four-letter type instead of walking the tree, so a box is found at
    // any depth and the first plausible match wins. The scan starts at 4 because the box's size
    // stands in the four bytes before its type.
    for (size_t i = 4; i + 4 <= file.size(); ++i)
        if (std::memcmp(&file[i], type, 4) == 0) {
            size_t size = size_t(file[i - 4]) << 24 | size_t(file[i - 3]) << 16 | size_t(file[i - 2]) << 8 | file[i - 1];
            // The stored size counts the 8 header bytes, so a smaller value or one that runs past
            // the end means the letters turned up inside other data, and the scan goes on. The
            // result starts at the size field, so offsets into it include the header.
            if (size >= 8 && i - 4 + size <= file.size()) return {file.begin() + long(i - 4), file.begin() + long(i - 4 + size)};
        }
    // An empty result means the box is absent, which the track deletion test uses to show that no
    // reference box is left.
    return {};
}

}  // namespace

TEST(Mp4Modify, AddingAudioToAVideoKeepsTheVideo) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    adts_stream s = make_adts(dir, "a.aac", 2.0);
    for (bool edits : {false, true}) {
        SCOPED_TRACE(edits ? "with edit list" : "plain");
        std::string path = make_video(dir, edits ? "e.mp4" : "v.mp4", edits);
        std::string before = video_md5(path);
        std::string writer = run({"ffprobe", "-v", "error", "-show_entries", "format_tags=encoder", "-of", "csv=p=0", path}).out;
        // Makes sure there is a tag to keep. Without this, the comparison with the tag after the
        // modification could pass with two empty strings.
        ASSERT_NE(writer.find("Lavf"), std::string::npos);
        auto original = test_support::read_file(path);
        auto video_trak = find_box(original, "trak");
        ASSERT_FALSE(video_trak.empty());

        MP4FileHandle f = MP4Modify(path.c_str());
        ASSERT_NE(f, nullptr);
        // Durations counted in movie units must be rescaled along with this value: two seconds are
        // 180000 units at 90000. The summary check below would show another length if the old
        // count were kept.
        ASSERT_TRUE(MP4SetTimeScale(f, 90000));
        MP4TrackId t = remux(f, s);
        EXPECT_EQ(MP4GetNumberOfTracks(f, MP4_AUDIO_TRACK_TYPE), 1u);
        ASSERT_TRUE(MP4SetAudioProfileLevel(f, 15));
        ASSERT_TRUE(MP4SetMetadataName(f, "muxed"));
        // The change takes effect on closing, so its result has to be checked and the outside
        // tools may look at the file only after this.
        ASSERT_TRUE(MP4Close(f));

        EXPECT_EQ(video_md5(path), before);
        EXPECT_EQ(run({"ffprobe", "-v", "error", path}).err, "");
        // The item list that ffmpeg wrote keeps its items beside the new one.
        EXPECT_EQ(run({"ffprobe", "-v", "error", "-show_entries", "format_tags=encoder", "-of", "csv=p=0", path}).out, writer);
        EXPECT_NE(run({"ffprobe", "-v", "error", "-show_entries", "format_tags=title", "-of", "csv=p=0", path}).out.find("muxed"),
                  std::string::npos);
        std::string summary = stream_summary(path);
        EXPECT_NE(summary.find("mpeg4,video,2.000000,50"), std::string::npos) << summary;
        EXPECT_NE(summary.find("aac,audio"), std::string::npos) << summary;

        f = MP4Read(path.c_str());
        ASSERT_NE(f, nullptr);
        // Track ids are stored in the file, so the id given out while modifying also names the
        // track in a newly opened handle.
        EXPECT_EQ(MP4GetTrackNumberOfSamples(f, t), s.frames.size());
        MP4Close(f);
        // Without a time-scale change the video track's boxes stay byte for byte.
        if (!edits) {
            // Needs a fresh file, because the one above already had its time scale changed and its
            // video track rewritten for it.
            std::string again = make_video(dir, "k.mp4", false);
            auto kept_before = find_box(test_support::read_file(again), "trak");
            f = MP4Modify(again.c_str());
            remux(f, s);
            ASSERT_TRUE(MP4Close(f));
            // The first track found is still the video, as the new one comes after it. Its boxes
            // include the chunk offsets, which are absolute file positions, so equal bytes also
            // show that the video data was not moved.
            EXPECT_EQ(find_box(test_support::read_file(again), "trak"), kept_before);
        }
    }
}

TEST(Mp4Modify, TimeScaleRescalesDurationsAndEditLists) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    std::string path = make_video(dir, "e.mp4", true);
    // The start time depends on the edit list, which mixes two units: segment durations count in
    // the movie's time scale, media times in the track's. Rescaling the wrong one, or neither,
    // would change the start or the duration printed here.
    auto start = run({"ffprobe", "-v", "error", "-show_entries", "stream=start_time,duration", "-of", "csv=p=0", path}).out;
    MP4FileHandle f = MP4Modify(path.c_str());
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(MP4SetTimeScale(f, 90000));
    ASSERT_TRUE(MP4Close(f));
    EXPECT_EQ(run({"ffprobe", "-v", "error", "-show_entries", "stream=start_time,duration", "-of", "csv=p=0", path}).out, start);
    auto file = test_support::read_file(path);
    auto mvhd = find_box(file, "mvhd");
    ASSERT_GE(mvhd.size(), 28u);
    // In a version 0 box the time scale follows 8 header bytes, 4 of version and flags and two
    // 4-byte dates, hence offset 20. 90000 is stored as 00 01 5F 90.
    EXPECT_EQ(uint32_t(mvhd[20]) << 24 | uint32_t(mvhd[21]) << 16 | uint32_t(mvhd[22]) << 8 | mvhd[23], 90000u);
}

TEST(Mp4Optimize, PutsTheMoovFirstWithTheSameMedia) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    adts_stream s = make_adts(dir, "a.aac", 2.0);
    std::string path = make_video(dir, "v.mp4", true);
    MP4FileHandle f = MP4Modify(path.c_str());
    ASSERT_NE(f, nullptr);
    remux(f, s);
    ASSERT_TRUE(MP4Close(f));
    // Both reference hashes are taken after the audio was added, so the comparisons further down
    // measure the effect of MP4Optimize alone.
    std::string video_before = video_md5(path);
    // Copying instead of decoding hashes the audio packets as they are stored.
    auto audio_before = run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a", "-c", "copy", "-f", "framemd5", "-"}).out;
    auto top = top_level_types(path);
    // The movie box must not be in second place already, or the check for it after the rewrite
    // would prove nothing.
    ASSERT_NE(std::find(top.begin(), top.end(), "moov") - top.begin(), 1);

    ASSERT_TRUE(MP4Optimize(path.c_str()));
    top = top_level_types(path);
    ASSERT_GE(top.size(), 3u);
    EXPECT_EQ(top[0], "ftyp");
    EXPECT_EQ(top[1], "moov");
    EXPECT_EQ(std::count(top.begin(), top.end(), "mdat"), 1);
    EXPECT_EQ(video_md5(path), video_before);
    EXPECT_EQ(run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a", "-c", "copy", "-f", "framemd5", "-"}).out,
              audio_before);
    // The chunks alternate between the tracks rather than one track after the other.
    auto probe = run({"ffprobe", "-v", "error", "-show_entries", "packet=stream_index,pos", "-of", "csv=p=0", path}).out;
    // The first character of a line is the stream index, and a single digit is enough for two
    // tracks. As last starts at 0, the first line counts as a switch too: streams 0, 0, 1, 0 give
    // 3.
    int switches = 0;
    char last = 0;
    for (size_t i = 0; i < probe.size(); i = probe.find('\n', i) + 1) {
        if (probe[i] != last) ++switches;
        last = probe[i];
        // Without this a last line lacking its newline would set i to npos + 1, which is 0, and
        // the loop would start over for ever.
        if (probe.find('\n', i) == std::string::npos) break;
    }
    // One whole track followed by the other gives exactly 2, so only a higher count shows
    // interleaving.
    EXPECT_GT(switches, 2);

    // A damaged file is refused and left as it was.
    auto bytes = test_support::read_file(path);
    // The box sizes and sample tables still describe the full length, while half of the bytes are
    // gone.
    bytes.resize(bytes.size() / 2);
    std::string broken = dir.file("broken.mp4");
    test_support::write_file(broken, bytes);
    EXPECT_FALSE(MP4Optimize(broken.c_str()));
    EXPECT_EQ(test_support::read_file(broken), bytes);
}

TEST(Mp4Modify, DeleteTrackRemovesItAndItsReferences) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    adts_stream s = make_adts(dir, "a.aac", 0.5);
    std::string path = dir.file("d.m4a");
    MP4FileHandle f = MP4Create(path.c_str());
    MP4TrackId audio = remux(f, s);
    // The same stream goes in twice, so the two audio tracks can be told apart only by their ids
    // and their order.
    MP4TrackId second = remux(f, s);
    // A hint track names the track it belongs to in a tref box, the one reference that deleting
    // the second track has to clean up.
    MP4TrackId hint = MP4AddHintTrack(f, second);
    ASSERT_NE(hint, MP4_INVALID_TRACK_ID);
    ASSERT_TRUE(MP4Close(f));

    f = MP4Modify(path.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(MP4GetNumberOfTracks(f), 3u);
    ASSERT_TRUE(MP4DeleteTrack(f, second));
    // The id is gone after the first call, so deleting it again must report failure.
    EXPECT_FALSE(MP4DeleteTrack(f, second));
    ASSERT_TRUE(MP4Close(f));
    auto file = test_support::read_file(path);
    // The reference named only the deleted track, so the whole box goes rather than staying behind
    // empty.
    EXPECT_TRUE(find_box(file, "tref").empty());

    f = MP4Read(path.c_str());
    ASSERT_NE(f, nullptr);
    // The hint track survives the loss of the track it referred to, so two of the three remain, in
    // their old order and with their old ids.
    EXPECT_EQ(MP4GetNumberOfTracks(f), 2u);
    EXPECT_EQ(MP4FindTrackId(f, 0), audio);
    EXPECT_EQ(MP4FindTrackId(f, 1), hint);
    EXPECT_EQ(MP4GetTrackNumberOfSamples(f, audio), s.frames.size());
    MP4Close(f);
    EXPECT_EQ(run({"ffprobe", "-v", "error", path}).err, "");

    // The rewrites leave no temporary file behind and keep the file's permissions.
    std::filesystem::permissions(path, std::filesystem::perms(0640));
    // 0640 differs from the 0644 or 0600 that a new file commonly gets, so a replacement file that
    // kept its default mode would show up below.
    ASSERT_TRUE(MP4Optimize(path.c_str()));
    // Opening and closing with no edit in between has to keep the mode as well.
    f = MP4Modify(path.c_str());
    ASSERT_TRUE(MP4Close(f));
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));
    size_t entries = 0;
    // Adds one for each name that begins with "d.m4a", so a leftover whose name extends the
    // original's is counted, while the ADTS input in the same folder is not.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        entries += e.path().filename().string().rfind("d.m4a", 0) == 0;
    EXPECT_EQ(entries, 1u);
}

namespace {

// Collects 6 bits per character and emits a byte whenever 8 are there. "TWE=" gives 77 after two
// characters with 4 bits left over, then 97 after the third with 2 left, which are dropped: "Ma".
std::vector<uint8_t> unbase64(const std::string& s) {
    std::vector<uint8_t> out;
    uint32_t v = 0;
    int bits = 0;
    for (char c : s) {
        int d = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
              : c == '+' ? 62 : c == '/' ? 63 : -1;
        // Padding ends the data, as does any other character outside the alphabet.
        if (d < 0) break;
        v = v << 6 | uint32_t(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Bits already emitted stay in the upper part of v; the cast cuts them off, and they
            // are later shifted out at the top.
            out.push_back(uint8_t(v >> bits));
        }
    }
    return out;
}

// Gives the text after the first start mark up to the next end character, or up to the end of the
// text if there is none. A missing start mark gives an empty string, which the callers notice by
// the size of what they decode from it.
std::string between(const std::string& text, const std::string& start, char end) {
    size_t a = text.find(start);
    if (a == std::string::npos) return {};
    a += start.size();
    return text.substr(a, text.find(end, a) - a);
}

// An empty needle counts as found in any hay that is not empty, so a caller must pass real bytes
// for the result to mean something.
bool contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

}  // namespace

TEST(Mp4Isma, IodsCarriesProfilesAndInlineStreamsAndTheSdpAnnouncesIt) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    adts_stream s = make_adts(dir, "a.aac", 1.0);
    std::string path = dir.file("isma.mp4");
    MP4FileHandle f = MP4Create(path.c_str());
    MP4SetTimeScale(f, 90000);
    MP4TrackId audio = remux(f, s);
    ASSERT_TRUE(MP4SetAudioProfileLevel(f, 15));
    ASSERT_TRUE(MP4Close(f));
    auto media_before = run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-c", "copy", "-f", "framemd5", "-"}).out;

    // Twice: the second run replaces what the first one wrote.
    ASSERT_TRUE(MP4MakeIsmaCompliant(path.c_str(), 0, true));
    ASSERT_TRUE(MP4MakeIsmaCompliant(path.c_str(), 0, true));
    // The rewrite moves boxes and media, so the checks below also show that the descriptors and
    // the session description survive it and that the chunk offsets were adjusted.
    ASSERT_TRUE(MP4Optimize(path.c_str()));
    EXPECT_EQ(run({"ffprobe", "-v", "error", path}).err, "");
    EXPECT_EQ(run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-c", "copy", "-f", "framemd5", "-"}).out, media_before);

    auto file = test_support::read_file(path);
    // The string takes the whole file, zero bytes included, so find can search binary and text
    // parts alike.
    std::string text(file.begin(), file.end());
    size_t first = text.find("a=isma-compliance:1,1.0,1\r\n");
    ASSERT_NE(first, std::string::npos);
    // A second match would mean that the description from the first run is still there beside the
    // new one.
    EXPECT_EQ(text.find("a=isma-compliance", first + 1), std::string::npos);
    std::string iod_text = between(text, "a=mpeg4-iod: \"data:application/mpeg4-iod;base64,", '"');
    auto iod = unbase64(iod_text);
    ASSERT_GT(iod.size(), 12u);
    // The initial object descriptor has tag 0x02 in the session description but 0x10 inside an MP4
    // file, so only the bodies can be compared.
    EXPECT_EQ(iod[0], 0x02);

    auto iods = find_box(file, "iods");
    // 12 bytes are the box header with version and flags. The next 5 are the descriptor's tag and
    // a length written in four bytes, after which the body starts.
    ASSERT_GT(iods.size(), 12u + 5);
    ASSERT_EQ(iods[12], 0x10);
    // The same descriptor body in the box and in the SDP.
    std::vector<uint8_t> box_body(iods.begin() + 12 + 5, iods.end());
    std::vector<uint8_t> sdp_body(iod.begin() + 5, iod.end());
    EXPECT_EQ(box_body, sdp_body);
    EXPECT_EQ(box_body[0], 0x00);
    EXPECT_EQ(box_body[1], 0x4F);
    // The body begins with two bytes of id and flags, followed by the profile levels for object
    // descriptors, scene and audio, so index 4 is the value set before closing.
    EXPECT_EQ(box_body[4], 15);  // audio profile level

    // The OD stream's access unit lists the audio track with its configuration.
    std::string iods_text(iods.begin(), iods.end());
    // The data URL sits in the stream's descriptor without a terminator. The next byte is tag 4 of
    // the decoder configuration, which can't occur in base64 and so marks the end.
    auto od_au = unbase64(between(iods_text, "data:application/mpeg4-od-au;base64,", '\x04'));
    ASSERT_FALSE(od_au.empty());
    EXPECT_EQ(od_au[0], 0x01);
    EXPECT_TRUE(contains(od_au, {0x03}));
    // The stream id in two bytes, a zero flags byte and the tag of the decoder configuration;
    // track 1 reads 00 01 00 04. The pattern holds for ids below 256.
    EXPECT_TRUE(contains(od_au, {0x00, uint8_t(audio), 0x00, 0x04}));
    EXPECT_TRUE(contains(od_au, s.asc()));
    EXPECT_NE(iods_text.find("data:application/mpeg4-bifs-au;base64,"), std::string::npos);
}

TEST(Mp4Modify, MediaDataToTheEndOfTheFileIsReadAndKeptWhole) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    std::string path = dir.file("open.m4a");
    // With faststart the movie box comes first and the media data last, and only the last box of a
    // file may leave its size open.
    auto r = run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a",
                  "aac", "-movflags", "+faststart", path});
    ASSERT_EQ(r.status, 0) << r.err;
    // The last box, the media data, says "to the end of the file".
    std::vector<uint8_t> file = read_file(path);
    uint64_t at = 0, last = 0;
    while (at + 8 <= file.size()) {
        uint64_t size = uint64_t(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
        // The walk relies on plain 32-bit sizes, so the special values 0 and 1 stop the test here.
        ASSERT_GE(size, 8u);
        last = at;
        at += size;
    }
    ASSERT_EQ(std::string(file.begin() + long(last) + 4, file.begin() + long(last) + 8), "mdat");
    // A size of 0 means "to the end of the file". Only these four bytes change, so the chunk
    // offsets still point at the same media.
    std::fill(file.begin() + long(last), file.begin() + long(last) + 4, 0);
    write_file(path, file);
    std::string before = run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "md5", "-"}).out;

    // Reads every sample of the first sound track. The lambda returns a value, so a fatal
    // assertion can't be used in it; a file that does not open gives an empty list instead.
    auto samples = [&](const std::string& p) {
        MP4FileHandle f = MP4Read(p.c_str());
        EXPECT_NE(f, nullptr);
        std::vector<std::vector<uint8_t>> out;
        if (!f) return out;
        MP4TrackId t = MP4FindTrackId(f, 0, "soun");
        for (MP4SampleId s = 1; s <= MP4GetTrackNumberOfSamples(f, t); ++s) {
            uint8_t* bytes = nullptr;
            uint32_t size = 0;
            EXPECT_TRUE(MP4ReadSample(f, t, s, &bytes, &size));
            out.emplace_back(bytes, bytes + size);
            // MP4ReadSample hands over a buffer that the caller has to free, so the bytes are
            // copied into the list first.
            std::free(bytes);
        }
        MP4Close(f);
        return out;
    };
    auto original = samples(path);
    // Two seconds at 44100 Hz make about 86 frames of 1024 samples. The limit leaves room and
    // keeps the later comparison from passing on two empty lists.
    ASSERT_GT(original.size(), 50u);
    MP4FileHandle f = MP4Modify(path.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(MP4SetMetadataName(f, "named"));
    EXPECT_TRUE(MP4Close(f));
    // If the size stayed open while boxes were added behind the media data, a reader would take
    // them for media.
    EXPECT_EQ(samples(path), original);
    EXPECT_EQ(run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "md5", "-"}).out, before);
}

// Movie fragments follow the movie box and find their media by file offset:
// a new movie box behind them, or a rewrite that keeps only the media the
// movie box lists, leaves them unreadable. Such files are refused before
// anything is written, and still read as they did.
TEST(Mp4Modify, FilesWithMovieFragmentsAreRefusedUntouched) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    struct Case {
        const char* name;
        const char* source;
        // Encoder arguments placed between the input and the movflags.
        std::vector<std::string> codec;
        const char* flags;
        std::vector<std::string> boxes;  // the first top-level boxes
    };
    // Without empty_moov the moov lists the first samples, in an mdat before the fragments.
    const Case cases[] = {
        {"empty.m4a", "sine=f=440:d=0.5:r=22050", {"-ac", "1", "-c:a", "aac", "-b:a", "24k"}, "frag_keyframe+empty_moov",
         {"ftyp", "moov", "moof", "mdat"}},
        {"listed.m4a", "sine=f=440:d=1.5:r=22050", {"-ac", "1", "-c:a", "aac", "-b:a", "24k", "-frag_duration", "500000"},
         "frag_keyframe", {"ftyp", "moov", "mdat", "moof"}},
        {"video.mp4", "testsrc=size=32x32:rate=10:duration=2", {"-c:v", "mpeg4"}, "frag_keyframe+empty_moov",
         {"ftyp", "moov", "moof", "mdat"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that the entry count at the end can expect exactly one
        // file.
        temp_dir dir;
        std::string path = dir.file(c.name);
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", c.source};
        argv.insert(argv.end(), c.codec.begin(), c.codec.end());
        argv.insert(argv.end(), {"-movflags", c.flags, path});
        auto made = run(argv);
        ASSERT_EQ(made.status, 0) << made.err;
        auto boxes = top_level_types(path);
        // Shortens the list to four entries at most; the minimum keeps resize from padding a
        // shorter one with empty strings.
        boxes.resize(std::min<size_t>(boxes.size(), 4));
        // Confirms that ffmpeg really produced the layout this case is about before any refusal is
        // judged.
        ASSERT_EQ(boxes, c.boxes);
        const auto original = read_file(path);
        auto decoded = run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "md5", "-"});
        ASSERT_EQ(decoded.status, 0) << decoded.err;

        MP4FileHandle f = MP4Modify(path.c_str());
        EXPECT_EQ(f, nullptr);
        // Should a handle come back after all, it is used and closed, so that any harm done to the
        // file shows in the byte comparison below.
        if (f) {
            MP4SetMetadataName(f, "named");
            MP4Close(f);
        }
        EXPECT_FALSE(MP4MakeIsmaCompliant(path.c_str()));
        // Writing to another file must fail too and must not create it; the entry count below
        // would include a copy.
        EXPECT_FALSE(MP4Optimize(path.c_str(), dir.file("copy.mp4").c_str()));
        EXPECT_FALSE(MP4Optimize(path.c_str()));

        EXPECT_TRUE(read_file(path) == original);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no copy, no temporaries
        auto after = run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "md5", "-"});
        EXPECT_EQ(after.err, "");
        EXPECT_EQ(after.out, decoded.out);
        MP4FileHandle r = MP4Read(path.c_str());
        ASSERT_NE(r, nullptr);
        // Only changing such a file is refused; opening it for reading still finds its track.
        EXPECT_EQ(MP4GetNumberOfTracks(r), 1u);
        MP4Close(r);
    }
}
