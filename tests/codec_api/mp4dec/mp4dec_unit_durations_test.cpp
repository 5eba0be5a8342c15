// Access units whose durations in the file are a few samples off their
// frames, as remuxes from streams with coarser timestamps write them: each
// unit inside the range delivers its whole frame, the range still ends where
// the file's timing ends it, and a seek lands in the whole decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "test_support/compare.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"
#include "velacodec.h"

namespace {

using namespace test_support;
using bytes = std::vector<uint8_t>;

uint32_t get32(const bytes& b, size_t at) {
    return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 | b.at(at + 3);
}
void put32(bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + size_t(i)) = uint8_t(v >> (24 - 8 * i));
}

// Offsets of the boxes along `path` from the top of the file; empty when
// one is missing. Only plain containers are stepped into.
std::vector<size_t> box_path(const bytes& b, std::initializer_list<const char*> path) {
    std::vector<size_t> found;
    size_t at = 0, end = b.size();
    for (const char* type : path) {
        for (;;) {
            if (at + 8 > end) return {};
            const size_t size = get32(b, at);
            if (size < 8 || size > end - at) return {};
            if (std::memcmp(&b[at + 4], type, 4) == 0) {
                found.push_back(at);
                end = at + size;
                at += 8;
                break;
            }
            at += size;
        }
    }
    return found;
}

using runs = std::vector<std::pair<uint32_t, uint32_t>>;  // count, delta

runs time_to_sample(const bytes& b) {
    const std::vector<size_t> p = box_path(b, {"moov", "trak", "mdia", "minf", "stbl", "stts"});
    EXPECT_FALSE(p.empty());
    runs r;
    if (p.empty()) return r;
    for (uint32_t i = 0, n = get32(b, p.back() + 12); i < n; ++i)
        r.push_back({get32(b, p.back() + 16 + 8 * i), get32(b, p.back() + 20 + 8 * i)});
    return r;
}

// The file with its audio track's timing restated in milliseconds, as some
// writers store it: each unit lasts from its rounded start to its rounded
// end. The movie box follows the media, so no chunk offset moves.
bytes in_milliseconds(const bytes& src) {
    bytes b = src;
    const std::vector<size_t> stts = box_path(b, {"moov", "trak", "mdia", "minf", "stbl", "stts"});
    const std::vector<size_t> mdhd = box_path(b, {"moov", "trak", "mdia", "mdhd"});
    const std::vector<size_t> mdat = box_path(b, {"mdat"});
    EXPECT_FALSE(stts.empty() || mdhd.empty() || mdat.empty());
    if (stts.empty() || mdhd.empty() || mdat.empty()) return {};
    EXPECT_LT(mdat[0], stts[0]);
    EXPECT_EQ(b[mdhd.back() + 8], 0);  // version 0: 32-bit times
    const uint64_t scale = get32(b, mdhd.back() + 20);
    runs ms;
    uint64_t time = 0, previous = 0;
    for (auto [count, delta] : time_to_sample(b)) {
        for (uint32_t i = 0; i < count; ++i) {
            time += delta;
            const uint64_t now = (time * 1000 + scale / 2) / scale;
            const uint32_t d = uint32_t(now - previous);
            previous = now;
            if (!ms.empty() && ms.back().second == d)
                ++ms.back().first;
            else
                ms.push_back({1, d});
        }
    }
    put32(b, mdhd.back() + 20, 1000);
    put32(b, mdhd.back() + 24, uint32_t(previous));
    bytes box(16, 0);
    for (auto [count, delta] : ms) {
        box.resize(box.size() + 8);
        put32(box, box.size() - 8, count);
        put32(box, box.size() - 4, delta);
    }
    put32(box, 0, uint32_t(box.size()));
    std::memcpy(&box[4], "stts", 4);
    put32(box, 12, uint32_t(ms.size()));
    const size_t old_size = get32(b, stts.back());
    const long grown = long(box.size()) - long(old_size);
    for (size_t i = 0; i + 1 < stts.size(); ++i) put32(b, stts[i], uint32_t(long(get32(b, stts[i])) + grown));
    b.erase(b.begin() + long(stts.back()), b.begin() + long(stts.back() + old_size));
    b.insert(b.begin() + long(stts.back()), box.begin(), box.end());
    return b;
}

struct session {
    mp4_decoder* d = nullptr;
    ~session() { mp4dec_close(d); }
};

// Chapter 0 from `seek` seconds on (none: from its start) until it ends.
std::vector<float> decode(const std::string& path, double seek = -1) {
    session s;
    char text[64];
    EXPECT_EQ(mp4dec_open_a(&s.d, path.c_str(), text), 0) << text;
    if (!s.d) return {};
    EXPECT_EQ(mp4dec_initialize_decoding(s.d, 0, text), 0) << text;
    if (seek >= 0) {
        EXPECT_EQ(mp4dec_seek(s.d, seek, text), 0) << text;
    }
    std::vector<float> out;
    decoded_frame f{};
    int r;
    while ((r = mp4dec_decode_frame(s.d, &f, text)) == 0) out.insert(out.end(), f.samples, f.samples + f.sample_count);
    EXPECT_EQ(r, 1) << text;
    return out;
}

class UnitDurations : public ::testing::Test {
protected:
    void SetUp() override { VELA_REQUIRE_PROGRAM("ffmpeg"); }
    temp_dir dir_;
};

TEST_F(UnitDurations, RemuxedUnitsDeliverTheirWholeFramesAsFfmpegDecodesThem) {
    const pcm source{44100, 2, music_like(44100, 2, 5.0)};
    ffmpeg_encode(source, dir_.file("src.ts"), {"-c:a", "aac", "-aac_pns", "0", "-b:a", "160k", "-f", "mpegts"}, dir_);
    ffmpeg_encode(source, dir_.file("plain.m4a"), {"-c:a", "aac", "-aac_pns", "0", "-b:a", "160k", "-f", "mp4"}, dir_);
    // Timestamps of 1/90000 s give units of 1023, 1024 and 1025 samples.
    run_result remux = run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", dir_.file("src.ts"), "-c", "copy", dir_.file("ts.m4a")});
    ASSERT_EQ(remux.status, 0) << remux.err;
    write_file(dir_.file("ms.m4a"), in_milliseconds(read_file(dir_.file("plain.m4a"))));

    struct row {
        const char* name;
        const char* reference;  // ffmpeg decodes the same access units from it
        long lag;               // where our first sample lies in ffmpeg's decode
    };
    // ffmpeg places the first unit's output, which the session withholds;
    // from the plain file it drops it after the file's edit list.
    for (const row& r : {row{"ts.m4a", "ts.m4a", 1024}, row{"ms.m4a", "plain.m4a", 0}}) {
        SCOPED_TRACE(r.name);
        const bytes file = read_file(dir_.file(r.name));
        const std::vector<size_t> mdhd = box_path(file, {"moov", "trak", "mdia", "mdhd"});
        ASSERT_FALSE(mdhd.empty());
        const uint64_t scale = get32(file, mdhd.back() + 20);
        const runs timing = time_to_sample(file);
        uint64_t units = 0, end = 0;
        bool off_frame = false;
        for (auto [count, delta] : timing) {
            units += count;
            end += uint64_t(count) * delta;
            off_frame |= uint64_t(delta) * 44100 != 1024 * scale;
        }
        ASSERT_TRUE(off_frame) << "every unit lasts its frame";
        ASSERT_GT(units, 200u);

        const std::vector<float> ours = decode(dir_.file(r.name));
        // The first unit gives nothing, the last is cut where the track's
        // time ends; every other one, whatever its duration (longer ones
        // too), delivers its 1024 samples.
        auto at_rate = [&](uint64_t media) { return (media * 44100 + scale / 2) / scale; };
        const uint64_t last = at_rate(end) - at_rate(end - timing.back().second);
        EXPECT_EQ(ours.size() / 2, (units - 2) * 1024 + last);
        const pcm ref = ffmpeg_decode_f32(dir_.file(r.reference));
        ASSERT_EQ(ref.channels, 2u);
        if (last == 1024) {
            EXPECT_EQ(ours.size() / 2, ref.frames() - 1024);
        }
        const comparison c = compare(ours, ref.samples, 2, r.lag);
        EXPECT_EQ(c.frames, ours.size() / 2);
        EXPECT_LT(c.max_abs_diff, 1e-3);
        EXPECT_GT(c.snr_db, 100);

        // A seek maps its time through the file's timing onto the unit that
        // holds it; from there on it delivers what the whole decode does.
        for (double at : {0.3, 1.0, 2.0 + 1.0 / 3.0, 3.77, 4.9}) {
            const std::vector<float> part = decode(dir_.file(r.name), at);
            ASSERT_LE(part.size(), ours.size()) << at;
            const size_t from = (ours.size() - part.size()) / 2;
            EXPECT_NEAR(double(from), at * 44100, 64) << at;
            EXPECT_TRUE(std::equal(part.begin(), part.end(), ours.begin() + long(2 * from))) << at;
        }
    }
}

}  // namespace
