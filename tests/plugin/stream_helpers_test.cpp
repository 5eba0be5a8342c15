// AudioSpecificConfig and ADTS bytes, the ADTS export and the RTP hint track,
// checked against a depacketiser written from RFC 3640.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cmath>
#include <fstream>
#include <map>
#include <tuple>

#include "plugin_test_util.h"
#include "test_support/process.h"
#include "test_support/wav.h"
#include "aacdlib.h"
#include "velaplug/stream_helpers.h"

using namespace velaplug;
using test_support::temp_dir;

namespace {

// Takes ownership of a buffer the helpers returned, copies it and releases it with free. The
// caller's pointer keeps its old value afterwards and must not be used again.
std::vector<uint8_t> take(uint8_t* p, size_t n) {
    std::vector<uint8_t> v(p, p + n);
    std::free(p);
    return v;
}

}  // namespace

TEST(AudioSpecificConfig, Bytes) {
    struct Case {
        bool sbr;
        int rate, channels;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {false, 44100, 2, {0x12, 0x10}},
        {true, 22050, 2, {0x13, 0x90, 0x56, 0xE5, 0xA0}},
        {false, 48000, 6, {0x11, 0xB0}},
        {false, 8000, 1, {0x15, 0x88}},
        {true, 24000, 1, {0x13, 0x08, 0x56, 0xE5, 0x98}},
        {true, 16000, 2, {0x14, 0x10, 0x56, 0xE5, 0xA8}},
    };
    for (const auto& c : cases) {
        uint8_t* out = nullptr;
        uint32_t length = 0;
        ASSERT_TRUE(c.sbr ? MakeSbrAudioSpecificConfig(&out, &length, 1, c.rate, c.channels)
                          : MakeAudioSpecificConfig(&out, &length, 1, c.rate, c.channels));
        auto bytes = take(out, length);
        EXPECT_EQ(bytes, c.bytes) << c.rate;
        // For the SBR cases the reader returns the core rate that was passed in, such as 22050,
        // not the doubled output rate.
        EXPECT_EQ(AscGetSamplingRate(bytes.data(), length), uint32_t(c.rate));
        EXPECT_EQ(AscGetChannels(bytes.data(), length), c.channels);
    }
    // Rates outside the table have no index to write.
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    uint32_t length = 7;
    // The pointer starts as a non-null dummy, so the null check that follows proves that a failed
    // call clears it. A caller that frees the result regardless then does no harm.
    EXPECT_FALSE(MakeAudioSpecificConfig(&out, &length, 1, 44000, 2));
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(MakeSbrAudioSpecificConfig(&out, &length, 1, 64000, 2));  // no 128 kHz entry
}

// Seven channels: configuration 0 and a program config element of front C
// (SCE 0) and L/R (CPE 0), side pair CPE 2, back pair CPE 1; our decoder
// takes its channel count from it.
TEST(AudioSpecificConfig, SevenChannelsCarryAProgramConfigElement) {
    uint8_t* out = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(MakeSevenChannelAudioSpecificConfig(&out, &length, 1, 48000));
    auto bytes = take(out, length);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x11, 0x80, 0x04, 0xC8, 0x44, 0x00, 0x01, 0x09, 0x44, 0x00}));
    // The reader reports the configuration field as it stands. Zero means that the layout is in
    // the program config element, so a caller needs the decoder for the real count, as the next
    // lines do.
    EXPECT_EQ(AscGetChannels(bytes.data(), length), 0);
    aacdlib_decoder* d = aacdlib_open();
    uint32_t rate = 0;
    uint8_t channels = 0;
    EXPECT_EQ(aacdlib_init_from_asc(d, bytes.data(), length, &rate, &channels), 0);
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(channels, 7);
    aacdlib_close(d);
    // With SBR (a 24 kHz core): the sync extension after the element.
    ASSERT_TRUE(MakeSevenChannelAudioSpecificConfig(&out, &length, 1, 24000, true));
    auto sbr = take(out, length);
    EXPECT_EQ(sbr, (std::vector<uint8_t>{0x13, 0x00, 0x05, 0x88, 0x44, 0x00, 0x01, 0x09, 0x44, 0x00, 0x56, 0xE5,
                                         0x98}));
    d = aacdlib_open();
    EXPECT_EQ(aacdlib_init_from_asc(d, sbr.data(), length, &rate, &channels), 0);
    // The core runs at 24000, but the decoder reports the rate after SBR, twice that.
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(channels, 7);
    aacdlib_close(d);
    // By now the pointer holds the address of a buffer that take has freed, so the refusal has to
    // reset it to null.
    EXPECT_FALSE(MakeSevenChannelAudioSpecificConfig(&out, &length, 1, 44000));
    EXPECT_EQ(out, nullptr);
}

TEST(AudioSpecificConfig, Readers) {
    const uint8_t explicitRate[] = {0x17, 0x80, 0x56, 0x22, 0x10};  // index 15, 44100, 2 channels
    EXPECT_EQ(AscGetSamplingRate(explicitRate, 5), 44100u);
    EXPECT_EQ(AscGetChannels(explicitRate, 5), 2);
    // An explicit rate needs 5 + 4 + 24 bits, but two bytes hold only 16. The reader has to give 0
    // here and not read past the length.
    EXPECT_EQ(AscGetSamplingRate(explicitRate, 2), 0u);  // too short for the 24 bits
    EXPECT_EQ(AscGetChannels(nullptr, 2), 0);
    EXPECT_EQ(AdtsSamplingIndex(7350), 12);
    // 15 is the answer for a rate without an entry. 44000 gets it too, so there is no rounding to
    // the nearest rate.
    EXPECT_EQ(AdtsSamplingIndex(0), 15);
    EXPECT_EQ(AdtsSamplingIndex(44000), 15);
}

TEST(Adts, HeaderBytes) {
    std::vector<uint8_t> payload(300, 0xAB);
    uint8_t* out = nullptr;
    int length = 0;
    ASSERT_TRUE(WriteAdtsHeader(payload.data(), 300, true, 1, 44100, 2, &out, &length));
    auto frame = take(out, size_t(length));
    // The seven header bytes come in front of the 300 of payload, and the frame length counts
    // both. Bytes 3 to 5 hold it: 0x26 << 3 is 304, plus 0x7F >> 5, which is 3, makes 307.
    ASSERT_EQ(frame.size(), 307u);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 7),
              (std::vector<uint8_t>{0xFF, 0xF9, 0x50, 0x80, 0x26, 0x7F, 0xFC}));
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 7, frame.end()), payload);
    // frame_length has 13 bits.
    std::vector<uint8_t> big(8200);
    // The largest value of 13 bits is 8191, which 8200 exceeds even before the header is added.
    EXPECT_FALSE(WriteAdtsHeader(big.data(), uint16_t(big.size()), true, 1, 44100, 2, &out, &length));
}

TEST(Adts, ExportOfAnMp4TrackDecodesLikeTheMp4) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    temp_dir dir;
    // An ffmpeg-made ADTS stream remuxed into MP4, then exported back.
    std::string src = dir.file("src.aac");
    auto pcm = test_support::pcm{44100, 2, std::vector<float>(44100 * 2, 0.0f)};
    for (size_t i = 0; i < pcm.samples.size(); ++i) pcm.samples[i] = 0.3f * float(std::sin(double(i) * 0.01));
    test_support::ffmpeg_encode(pcm, src, {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}, dir);
    auto adts = test_support::read_file(src);
    // Split the stream into units by its headers.
    std::vector<std::vector<uint8_t>> units;
    for (size_t at = 0; at + 7 <= adts.size();) {
        // The length is spread over three bytes, with 2, 8 and 3 bits, and includes the header. It
        // therefore serves both as the end of this unit and as the step to the next header.
        size_t len = (adts[at + 3] & 3u) << 11 | unsigned(adts[at + 4]) << 3 | adts[at + 5] >> 5;
        // The low bit of the second byte is set when there is no checksum; otherwise two more
        // bytes follow the seven of the header.
        size_t header = (adts[at + 1] & 1) ? 7 : 9;
        units.emplace_back(adts.begin() + long(at + header), adts.begin() + long(at + len));
        at += len;
    }
    ASSERT_GT(units.size(), 10u);
    std::string mp4 = dir.file("x.mp4");
    {
        MP4FileHandle f = MP4Create(mp4.c_str());
        MP4TrackId t = MP4AddAudioTrack(f, 44100, 1024);
        const uint8_t asc[] = {0x12, 0x10};
        MP4SetTrackESConfiguration(f, t, asc, 2);
        // Only the bare units go into the MP4. The export has to build new headers from the
        // track's configuration.
        for (auto& u : units) MP4WriteSample(f, t, u.data(), uint32_t(u.size()));
        MP4Close(f);
    }
    // Two exports in a row from two files: the second must not take the
    // first file's cached format.
    std::string mono = dir.file("mono.mp4");
    plugtest::make_track_file(mono, 8000, {10, 10, 10}, {0x15, 0x88});
    MP4FileHandle m = MP4Read(mono.c_str());
    ASSERT_TRUE(ExportTrackToRawFile(m, MP4FindTrackId(m, 0), dir.file("mono.aac").c_str()));
    MP4Close(m);
    auto monoFrames = test_support::read_file(dir.file("mono.aac"));
    // Three frames of 7 header bytes and 10 of payload make 51 bytes.
    ASSERT_EQ(monoFrames.size(), 3u * 17);
    EXPECT_EQ(monoFrames[2], 0x40 | 11 << 2);  // LC, 8000 Hz, mono

    // Configuration 0: every frame's payload begins with the configuration's
    // program config element (ID 5; aligned from the payload's start).
    std::string seven = dir.file("seven.mp4");
    plugtest::make_track_file(seven, 48000, {10, 12},
                              {0x11, 0x80, 0x04, 0xC8, 0x44, 0x00, 0x01, 0x09, 0x44, 0x00});
    m = MP4Read(seven.c_str());
    ASSERT_TRUE(ExportTrackToRawFile(m, MP4FindTrackId(m, 0), dir.file("seven.aac").c_str()));
    MP4Close(m);
    auto sevenFrames = test_support::read_file(dir.file("seven.aac"));
    const std::vector<uint8_t> pce{0xA0, 0x99, 0x08, 0x80, 0x00, 0x21, 0x28, 0x80, 0x00};
    // Each frame is 7 bytes of header, 9 of config element and then the sample, so the total is 2
    // * 16 + 10 + 12 = 54 and the second frame starts at 26.
    ASSERT_EQ(sevenFrames.size(), 2u * (7 + 9) + 10 + 12);
    for (auto [at, sample, size] : {std::tuple{size_t(0), 1u, 10u}, {size_t(7 + 9 + 10), 2u, 12u}}) {
        EXPECT_EQ(sevenFrames[at + 3] >> 6, 0);  // channel configuration 0 (its low two bits)
        // The three bits of the channel configuration straddle two bytes; this is the highest one,
        // and all three must be 0.
        EXPECT_EQ(sevenFrames[at + 2] & 1, 0);
        // These are not the bytes of the configuration copied over: the 3-bit ID in front shifts
        // the element, so it has to be written again bit by bit.
        EXPECT_EQ(std::vector<uint8_t>(sevenFrames.begin() + long(at + 7), sevenFrames.begin() + long(at + 16)), pce);
        EXPECT_EQ(std::vector<uint8_t>(sevenFrames.begin() + long(at + 16), sevenFrames.begin() + long(at + 16 + size)),
                  plugtest::sample_bytes(sample, size));
    }

    MP4FileHandle f = MP4Read(mp4.c_str());
    std::string out = dir.file("out.aac");
    ASSERT_TRUE(ExportTrackToRawFile(f, MP4FindTrackId(f, 0), out.c_str()));
    MP4Close(f);
    auto exported = test_support::read_file(out);
    size_t at = 0;
    // Walks the export with the original units as the guide. Each frame must be exactly 7 bytes
    // longer than its unit, so one wrong length would throw off all the checks after it.
    for (const auto& u : units) {
        ASSERT_LE(at + 7 + u.size(), exported.size());
        EXPECT_EQ(exported[at], 0xFF);
        EXPECT_EQ(exported[at + 2], 0x50);
        EXPECT_EQ(std::vector<uint8_t>(exported.begin() + long(at + 7), exported.begin() + long(at + 7 + u.size())), u);
        at += 7 + u.size();
    }
    // Nothing may follow the last frame.
    EXPECT_EQ(at, exported.size());
    auto a = test_support::ffmpeg_decode_f32(src);
    auto b = test_support::ffmpeg_decode_f32(out);
    // The compressed units are identical, so the decoded samples must match exactly and no
    // tolerance is needed.
    EXPECT_EQ(a.samples, b.samples);
    // An unwritable path fails.
    f = MP4Read(mp4.c_str());
    EXPECT_FALSE(ExportTrackToRawFile(f, MP4FindTrackId(f, 0), dir.file("no/such/dir.aac").c_str()));
    MP4Close(f);
}

namespace {

// Hints a fresh file and checks the depacketised units against its samples.
std::vector<plugtest::hint_sample> hint_and_check(const temp_dir& dir, uint32_t rate, const std::vector<uint32_t>& sizes,
                                                  bool interleave = true, uint16_t payload = 1500) {
    // Cases with the same rate and number of samples share a name. That works because
    // make_track_file creates the file anew, so no earlier hint track remains.
    std::string path = dir.file("h" + std::to_string(rate) + "_" + std::to_string(sizes.size()) + ".mp4");
    // The default configuration is used whatever the rate, and the check for config=1210 below
    // depends on that.
    plugtest::make_track_file(path, rate, sizes);
    MP4FileHandle f = MP4Modify(path.c_str());
    // Track 1 is the audio track, the only one in the new file.
    EXPECT_TRUE(AddHintTrack(f, 1, "", interleave, payload));
    MP4Close(f);
    std::string fmtp;
    auto hints = plugtest::read_hints(path, &fmtp);
    EXPECT_NE(fmtp.find("mode=AAC-hbr; config=1210; SizeLength=13; IndexLength=3; IndexDeltaLength=3;"),
              std::string::npos)
        << fmtp;
    auto units = plugtest::depacketise(hints, 1024);
    // An interleaved track sends units out of order, so they are looked up by time. A failed
    // insertion means that two units claim the same time.
    std::map<uint64_t, std::vector<uint8_t>> byTime;
    for (auto& u : units) EXPECT_TRUE(byTime.emplace(u.timestamp, u.bytes).second) << "unit sent twice";
    // The count has to be checked before the loop, because the lookup there adds an empty entry
    // for a time that is missing.
    EXPECT_EQ(byTime.size(), sizes.size());
    for (uint32_t i = 0; i < sizes.size(); ++i)
        EXPECT_EQ(byTime[uint64_t(i) * 1024], plugtest::sample_bytes(i + 1, sizes[i])) << "sample " << i + 1;
    // Each packet stays within the payload limit.
    for (auto& h : hints)
        for (auto& p : h.packets) EXPECT_LE(p.payload.size(), payload);
    return hints;
}

// The sample numbers of a packet, from its timestamp and index deltas.
std::vector<uint32_t> packet_samples(const plugtest::rtp_packet& p) {
    std::vector<uint32_t> ids;
    uint32_t count = (uint32_t(p.payload[0]) << 8 | p.payload[1]) / 16;
    // The packet's timestamp is that of its first unit, and sample numbers start at 1: time 7168
    // is sample 8.
    uint32_t id = uint32_t(p.timestamp / 1024) + 1;
    for (uint32_t i = 0; i < count; ++i) {
        // Takes the low byte of the i-th header, which ends in the 3 index bits. With deltas of 6,
        // a packet at time 0 gives 1, 8 and 15.
        uint32_t index = p.payload[3 + 2 * i] & 7;
        if (i > 0) id += index + 1;
        ids.push_back(id);
    }
    return ids;
}

}  // namespace

TEST(HintTrack, InterleavedGroupsOfThreeWithStrideSeven) {
    temp_dir dir;
    std::vector<uint32_t> sizes(50, 300);
    // One larger unit sets the group size. Four units of 300 would fit in 1500 bytes (2 + 4 * 302
    // = 1210), but four of 400 would not (2 + 4 * 402 = 1610), so the packets checked below carry
    // three.
    sizes[4] = 400;
    auto hints = hint_and_check(dir, 44100, sizes);
    ASSERT_GE(hints.size(), 7u);
    EXPECT_EQ(packet_samples(hints[0].packets[0]), (std::vector<uint32_t>{1, 8, 15}));
    EXPECT_EQ(packet_samples(hints[1].packets[0]), (std::vector<uint32_t>{2, 9, 16}));
    EXPECT_EQ(packet_samples(hints[6].packets[0]), (std::vector<uint32_t>{7, 14, 21}));
    EXPECT_EQ(hints[0].duration, 1024u);
    // A hint sample lasts until the next one starts. The seventh starts at unit 7, and the next
    // group starts at unit 22, which is 15 units later; the six before it are one unit apart.
    EXPECT_EQ(hints[6].duration, 15u * 1024);
    EXPECT_EQ(packet_samples(hints[7].packets[0]), (std::vector<uint32_t>{22, 29, 36}));
}

TEST(HintTrack, ConsecutiveWhenOneUnitFitsOrTheStrideCannotBeSignalled) {
    temp_dir dir;
    // A delta of 3 bits reaches 7, so a stride of 8 is the widest that can be signalled. Strides
    // of 10 and 11 would need 9 and 10, and the units then go out in order.
    struct Case {
        uint32_t rate, largest, expectFirstPacketUnits;
    } cases[] = {
        {44100, 800, 1},   // one unit per packet: consecutive, but 800 + 2 fills it
        {44100, 600, 2},   // two per packet: stride 10 does not fit 3 bits
        {48000, 600, 2},   // stride 11
        {8000, 40, 3},     // stride 0: latency of 3 units at 8 kHz
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> sizes(40, c.largest);
        auto hints = hint_and_check(dir, c.rate, sizes);
        ASSERT_FALSE(hints.empty());
        auto first = packet_samples(hints[0].packets[0]);
        EXPECT_EQ(first.size(), c.expectFirstPacketUnits) << c.rate << " " << c.largest;
        for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i], i + 1);
    }
    // Small units at 44.1 kHz fill a packet up to the latency of 21 units.
    std::vector<uint32_t> sizes(50, 20);
    // Even with this unit, 21 units take 2 + 21 * 2 + 800 + 20 * 20 = 1244 bytes, and a further
    // one of 20 would still fit. The latency limit ends the packet, not the payload size.
    sizes[0] = 800;
    auto hints = hint_and_check(dir, 44100, sizes);
    EXPECT_EQ(packet_samples(hints[0].packets[0]).size(), 21u);
    EXPECT_EQ(hints[0].duration, 21u * 1024);
    EXPECT_EQ(packet_samples(hints[1].packets[0]).front(), 22u);
}

TEST(HintTrack, LargeUnitsAreFragmentedWithAuHeadersInEveryPacket) {
    temp_dir dir;
    // A packet spends 2 bytes on the header length and 2 on one AU header, which leaves 1496 for
    // audio. 1497 is thus the smallest size that must be split, and 4000 needs at least three
    // packets.
    std::vector<uint32_t> sizes{100, 4000, 100, 1497, 100};
    auto hints = hint_and_check(dir, 44100, sizes, false);
    // Without this flag the test would pass if no unit had been split, since the loop skips hint
    // samples with a single packet.
    bool fragmented = false;
    for (auto& h : hints) {
        if (h.packets.size() < 2) continue;
        fragmented = true;
        for (size_t i = 0; i < h.packets.size(); ++i) {
            const auto& p = h.packets[i];
            // The marker belongs on the last fragment alone; depacketise relies on it to close the
            // unit.
            EXPECT_EQ(p.marker, i + 1 == h.packets.size());
            EXPECT_EQ(p.payload[0], 0x00);
            // The two bytes together say 16 bits, one AU header, and this holds for the later
            // fragments as well as the first.
            EXPECT_EQ(p.payload[1], 0x10);
        }
        // All fragments of a unit sit in one hint sample, so its duration is that of a single
        // unit.
        EXPECT_EQ(h.duration, 1024u);
    }
    EXPECT_TRUE(fragmented);
}

TEST(HintTrack, RefusesTracksItCannotHint) {
    temp_dir dir;
    std::string path = dir.file("empty.mp4");
    MP4FileHandle f = MP4Create(path.c_str());
    MP4TrackId t = MP4AddAudioTrack(f, 44100, 1024);
    EXPECT_FALSE(AddHintTrack(f, t, "", true, 1500));  // no samples
    // No track has this number, which must give a refusal too.
    EXPECT_FALSE(AddHintTrack(f, 99, "", true, 1500));
    MP4Close(f);
    // Replaces the empty file at the same path, so the next refusal is due to the payload limit
    // and not to missing samples.
    plugtest::make_track_file(path, 44100, {100, 100});
    f = MP4Modify(path.c_str());
    // The header length and one AU header already take all 4 bytes.
    EXPECT_FALSE(AddHintTrack(f, 1, "", true, 4));  // no room for a byte of audio
    // A refusal must leave the file as it was, without a hint track that has no samples.
    EXPECT_EQ(MP4GetNumberOfTracks(f, MP4_HINT_TRACK_TYPE), 0u);
    MP4Close(f);
}
