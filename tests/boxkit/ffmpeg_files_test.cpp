// Files made by ffmpeg: every sample the box library locates is the packet
// ffprobe reports at the same place, size and time.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "test_files.h"
#include "test_support/process.h"

using namespace boxkit;
using namespace boxkit_test;
using test_support::run;

namespace {

// Reads the bytes unformatted, so whitespace and zeros survive. A file that cannot be opened gives
// an empty result rather than an error.
bytes read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

// `dts` is signed because ffprobe can report negative times for the first packets, where an
// encoder adds delay.
struct packet { uint64_t pos, size; int64_t dts; };

// Turns ffprobe's CSV output, one line per packet of the first audio stream, into the list that
// the parsed samples are compared with.
std::vector<packet> ffprobe_packets(const std::string& file) {
    auto r = run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=dts,size,pos", "-of",
                  "csv=p=0", file});
    // A fatal assertion cannot be used in a function that returns a value, so a failed run is
    // recorded and parsing goes on with whatever was printed.
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<packet> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        packet p{};
        char comma;
        std::istringstream fields(line);
        // The order read here must follow the columns printed: time, size, position. A line
        // "1024,371,415" gives dts 1024, size 371 and pos 415.
        fields >> p.dts >> comma >> p.size >> comma >> p.pos;
        out.push_back(p);
    }
    return out;
}

}  // namespace

TEST(FfmpegFiles, SamplesAreThePacketsFfprobeReports) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    test_support::temp_dir dir;
    std::string wav = dir.file("in.wav");
    // Three seconds are longer than the one-second fragment duration used below, so the fragmented
    // rows hold more than one fragment's worth of audio.
    auto r = run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-ac",
                  "2", "-ar", "44100", wav});
    ASSERT_EQ(r.status, 0) << r.err;
    struct row { const char* name; std::vector<std::string> options; uint32_t object_type; uint32_t type; };
    const row rows[] = {
        {"aac.m4a", {"-c:a", "aac"}, 0x40, track_mp4a},
        {"fast.m4a", {"-c:a", "aac", "-movflags", "+faststart"}, 0x40, track_mp4a},
        {"frag.mp4", {"-c:a", "aac", "-frag_duration", "1000000", "-movflags", "+empty_moov"}, 0x40, track_mp4a},
        {"fragb.mp4", {"-c:a", "aac", "-frag_duration", "1000000", "-movflags", "+empty_moov+default_base_moof"}, 0x40,
         track_mp4a},
        // The movie box holds the first second; fragments follow its media data.
        {"part.mp4", {"-c:a", "aac", "-frag_duration", "1000000", "-movflags", "frag_keyframe"}, 0x40, track_mp4a},
        {"mp3.mp4", {"-c:a", "libmp3lame", "-b:a", "128k"}, 0x6B, track_mp4a},
        {"alac.m4a", {"-c:a", "alac"}, 0, track_alac},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", wav};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(dir.file(c.name));
        r = run(argv);
        // A conversion that fails is reported and skipped, so the remaining formats are still
        // tried.
        if (r.status != 0) {
            ADD_FAILURE() << r.err;
            continue;
        }
        file_model m;
        parse_bytes(read_all(dir.file(c.name)), m, 0x13);
        ASSERT_GE(m.tracks.size(), 1u);
        const track& t = *m.tracks[0];
        EXPECT_EQ(t.type, c.type);
        EXPECT_EQ(t.object_type, c.object_type);
        EXPECT_EQ(t.channels, 2u);
        auto packets = ffprobe_packets(dir.file(c.name));
        // Fatal, because the loop below steps the track's iterator once per packet and relies on
        // equal counts.
        ASSERT_EQ(t.sample_count, packets.size());
        sample_iterator it;
        sample_iterator::init(t, it, 0);
        for (uint32_t n = 0; n < packets.size(); ++n) {
            sample_location loc;
            sample_iterator::location(t, loc, it);
            ASSERT_EQ(loc.file_offset, packets[n].pos) << n;
            ASSERT_EQ(loc.size, packets[n].size) << n;
            // The iterator's decode time starts at 0, while ffprobe's may not. With a first dts of
            // -1024, a packet at 0 is compared as 1024.
            ASSERT_EQ(int64_t(it.decode_time), packets[n].dts - packets[0].dts) << n;
            if (n + 1 < packets.size()) {
                ASSERT_TRUE(sample_iterator::advance(t, it));
            }
        }
        uint32_t remainder = 0;
        // The iterator rests on the last sample here. Looking up that sample's exact start time
        // must give its index back with nothing left over.
        EXPECT_EQ(t.sample_from_time(it.decode_time, &remainder), it.sample);
        EXPECT_EQ(remainder, 0u);
    }
}
