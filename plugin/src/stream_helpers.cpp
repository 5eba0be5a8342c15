/*
 * Builds AAC decoder configurations bit by bit, turns MP4 audio samples into ADTS frames for a raw
 * file, and adds RTP hint tracks to an MP4 file. The ADTS path runs from ExportTrackToRawFile
 * through Mp4SampleToAdts to WriteAdtsHeader and takes the track's header values from a
 * thread-local cache, which has to be reset when a file handle may stand for another file. The
 * hinting path runs through HintIsmaAudio to a consecutive or an interleaved packetiser. Buffers
 * handed out through uint8_t** are malloc'ed, and the caller releases them with free.
 */
#include "velaplug/stream_helpers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "os/files.h"
#include "veladec/adts_header.h"

namespace velaplug {
namespace {

// The position in the table is the sampling-frequency index of the MPEG-4 headers, so the order is
// fixed. Indices 13 and 14 are reserved and 15 announces an explicit 24-bit rate.
constexpr uint32_t kSamplingRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                         16000, 12000, 11025, 8000,  7350,  0,     0,     0};

// MSB-first writer into a fixed zero-filled buffer.
class AdtsBitWriter {
public:
    // The buffer has to start as zeros because Put only ORs one bits in. size is in bytes,
    // capacity_ in bits.
    AdtsBitWriter(uint8_t* bytes, size_t size) : bytes_(bytes), capacity_(size * 8) { std::memset(bytes, 0, size); }
    bool Put(uint32_t value, unsigned bits) {
        // A value that doesn't fit whole is refused before a bit is written, so calls can be
        // chained with && and stop at the first failure.
        if (bits > 32 || position_ + bits > capacity_) return false;
        for (unsigned i = bits; i-- > 0;) {
            // position_ >> 3 picks the byte and position_ & 7 the bit from the top: position 10 is
            // byte 1, mask 0x80 >> 2 = 0x20.
            if ((value >> i) & 1) bytes_[position_ >> 3] |= uint8_t(0x80 >> (position_ & 7));
            ++position_;
        }
        return true;
    }

private:
    uint8_t* bytes_;
    size_t position_ = 0;
    size_t capacity_;
};

// MSB-first reader of a few header bits.
struct BitReader {
    const uint8_t* bytes;
    // length counts bytes, position counts bits.
    uint32_t length;
    uint32_t position = 0;
    bool Get(unsigned bits, uint32_t& value) {
        // The 64-bit product keeps length * 8 from wrapping. When too few bits remain, value and
        // position are left as they were.
        if (uint64_t(position) + bits > uint64_t(length) * 8) return false;
        value = 0;
        for (unsigned i = 0; i < bits; ++i, ++position)
            value = value << 1 | ((bytes[position >> 3] >> (7 - (position & 7))) & 1);
        return true;
    }
};

// Reads the sampling frequency (index, or explicit after index 15) and the
// channel configuration after the 5-bit object type.
bool ReadAscRateAndChannels(const uint8_t* config, uint32_t length, uint32_t& rate, uint32_t& channels) {
    if (!config) return false;
    BitReader r{config, length};
    uint32_t objectType, index;
    // index has four bits, so it can't run past the sixteen table entries. The bytes 0x12 0x10
    // read as object type 2, index 4 (44100 Hz) and channel configuration 2.
    if (!r.Get(5, objectType) || !r.Get(4, index)) return false;
    if (index == 15) {
        if (!r.Get(24, rate)) return false;
    } else {
        // Indices 13 and 14 give a rate of 0 and the read still succeeds, so success alone doesn't
        // prove a usable rate.
        rate = kSamplingRates[index];
    }
    return r.Get(4, channels);
}

// Writes a two-byte AudioSpecificConfig, plus three bytes of SBR extension when asked. With
// objectTypeMinusOne 1 and two channels, 44100 Hz gives 0x12 0x10, and a 22050 Hz core with SBR
// gives 0x13 0x90 0x56 0xE5 0xA0.
bool MakeConfig(uint8_t** out, uint32_t* length, int objectTypeMinusOne, int rate, int channels, bool sbr) {
    if (!out || !length) return false;
    *out = nullptr;
    *length = 0;
    uint8_t index = AdtsSamplingIndex(rate);
    uint8_t extIndex = AdtsSamplingIndex(2 * rate);
    // The shifts below don't mask, so the ranges must be checked here: 16 channels, for example,
    // would spill into the index bit at the top of b[1].
    if (index == 15 || (sbr && extIndex == 15) || objectTypeMinusOne < 0 || objectTypeMinusOne > 30 ||
        channels < 0 || channels > 15)
        return false;
    uint32_t n = sbr ? 5 : 2;
    auto* b = static_cast<uint8_t*>(std::malloc(n));
    if (!b) return false;
    // The four-bit index straddles two bytes: its three high bits end b[0], its lowest bit starts
    // b[1].
    b[0] = uint8_t((objectTypeMinusOne + 1) << 3 | index >> 1);
    b[1] = uint8_t((index & 1) << 7 | channels << 3);
    if (sbr) {
        // 0x56 0xE5 is the 11-bit sync extension 0x2B7 followed by the 5-bit object type 5. The
        // top bit of b[4] says that SBR is present.
        b[2] = 0x56;
        b[3] = 0xE5;
        b[4] = uint8_t(0x80 | extIndex << 3);
    }
    *out = b;
    *length = n;
    return true;
}

// The ADTS view of the last track converted.
struct AdtsTrackCache {
    // A null file marks the cache as empty. The handle is compared, not owned.
    MP4FileHandle file = nullptr;
    MP4TrackId track = MP4_INVALID_TRACK_ID;
    bool mpeg2 = false;
    // Object type less one, as the two-bit ADTS profile field holds it.
    int profile = 0;
    uint32_t samplingFrequency = 0;
    int channels = 0;
    std::vector<uint8_t> programConfig;  // configuration 0: put before each payload
};
// One cache for each thread: a reset clears the calling thread's copy and leaves the others.
thread_local AdtsTrackCache adtsCache;

bool RefillAdtsCache(MP4FileHandle file, MP4TrackId track) {
    // Cleared first, so a refill that fails leaves a null file and the next sample tries again
    // instead of using another track's values.
    adtsCache = {};
    if (MP4GetTrackEsdsObjectTypeId(file, track) != MP4_MPEG4_AUDIO_TYPE) return false;
    uint8_t aot = MP4GetTrackAudioMpeg4Type(file, track);
    // The ADTS profile has two bits and holds the type less one, hence types 1 to 4.
    if (aot < 1 || aot > 4) return false;
    uint8_t* config = nullptr;
    uint32_t size = 0;
    if (!MP4GetTrackESConfiguration(file, track, &config, &size) || size < 2) {
        std::free(config);
        return false;
    }
    uint32_t rate = 0, channels = 0;
    bool ok = ReadAscRateAndChannels(config, size, rate, channels);
    std::vector<uint8_t> programConfig;
    // Configuration 0 means the speakers are described by a program config element. The ADTS
    // header has no room for one, so it is kept for the payload, and a track without a readable
    // one is refused.
    if (ok && channels == 0) {
        programConfig = veladec::program_config_element_from_asc(config, size);
        ok = !programConfig.empty();
    }
    std::free(config);
    if (!ok) return false;
    // Filled in one go after the last check, so file is set only for a complete entry. The values
    // follow the order of the struct's fields.
    adtsCache = {file, track, true, aot - 1, rate, int(channels), std::move(programConfig)};
    return true;
}

// ---- hinting -------------------------------------------------------------

constexpr uint32_t kAuHeaderBytes = 2;
constexpr uint32_t kPacketHeaderBytes = 2;  // AU-headers-length

// What the packet writers share during one HintIsmaAudio call. maxPayload has to exceed the four
// header bytes: WriteFragmented subtracts them without a check.
struct HintContext {
    MP4FileHandle file;
    MP4TrackId media;
    MP4TrackId hint;
    uint16_t maxPayload;
    MP4Duration sampleDuration;
};

// Appends a 16-bit AU header, high byte first: 13 bits of size and 3 of index or index delta, as
// the SDP announces them. Size 300 with delta 2 gives 300 * 8 + 2 = 2402, the bytes 0x09 0x62.
void PutAuHeader(std::vector<uint8_t>& b, uint32_t size, uint32_t indexDelta) {
    uint32_t h = (size & 0x1FFF) << 3 | (indexDelta & 7);
    b.push_back(uint8_t(h >> 8));
    b.push_back(uint8_t(h));
}

// One packet with the marker bit carrying whole access units.
bool WritePacket(const HintContext& c, const std::vector<MP4SampleId>& ids, MP4Duration duration) {
    // Success on an empty list lets HintConsecutive flush at its end without asking whether
    // anything is left.
    if (ids.empty()) return true;
    std::vector<uint8_t> header;
    // AU-headers-length counts bits, 16 for each header: three units give 48, the bytes 0x00 0x30.
    uint32_t bits = uint32_t(ids.size()) * 16;
    header.push_back(uint8_t(bits >> 8));
    header.push_back(uint8_t(bits));
    // The first header holds index 0, later ones the gap in sample numbers less one: samples 1, 5,
    // 9 give 0, 3, 3. The ids must therefore rise.
    for (size_t i = 0; i < ids.size(); ++i)
        PutAuHeader(header, MP4GetSampleSize(c.file, c.media, ids[i]), i == 0 ? 0 : ids[i] - ids[i - 1] - 1);
    if (!MP4AddRtpHint(c.file, c.hint) || !MP4AddRtpPacket(c.file, c.hint, true) ||
        !MP4AddRtpImmediateData(c.file, c.hint, header.data(), uint32_t(header.size())))
        return false;
    for (MP4SampleId id : ids)
        if (!MP4AddRtpSampleData(c.file, c.hint, id, 0, MP4GetSampleSize(c.file, c.media, id))) return false;
    return MP4WriteRtpHint(c.file, c.hint, duration, true);
}

// One access unit larger than a packet, spread over several packets of one
// hint. Every fragment carries the AU-headers section with the size of the
// whole unit, so a receiver can rebuild it.
bool WriteFragmented(const HintContext& c, MP4SampleId id, uint32_t size) {
    std::vector<uint8_t> header{0x00, 0x10};
    PutAuHeader(header, size, 0);
    // With maxPayload 1460 the chunk is 1456 bytes, and a unit of 3000 goes out as 1456, 1456 and
    // 88 bytes. The marker bit is set on the one that ends the unit.
    uint32_t chunk = c.maxPayload - kPacketHeaderBytes - kAuHeaderBytes;
    if (!MP4AddRtpHint(c.file, c.hint)) return false;
    for (uint32_t offset = 0; offset < size; offset += chunk) {
        uint32_t n = std::min(chunk, size - offset);
        bool last = offset + n == size;
        if (!MP4AddRtpPacket(c.file, c.hint, last) ||
            !MP4AddRtpImmediateData(c.file, c.hint, header.data(), uint32_t(header.size())) ||
            !MP4AddRtpSampleData(c.file, c.hint, id, offset, n))
            return false;
    }
    return MP4WriteRtpHint(c.file, c.hint, c.sampleDuration, true);
}

// Adds samples in order until the next would break the size or the count limit, then starts a new
// packet. With maxPayload 1460 and units of 400, bytes goes 2, 404, 806, 1208; a fourth unit would
// make 1610, so the packet closes with three.
bool HintConsecutive(const HintContext& c, uint32_t samples, uint32_t maxPerPacket) {
    // Zero arises when one sample lasts longer than half a second; a packet then still carries
    // one.
    if (maxPerPacket == 0) maxPerPacket = 1;
    std::vector<MP4SampleId> packet;
    uint32_t bytes = kPacketHeaderBytes;
    auto flush = [&] {
        bool ok = WritePacket(c, packet, packet.size() * c.sampleDuration);
        packet.clear();
        bytes = kPacketHeaderBytes;
        return ok;
    };
    for (MP4SampleId id = 1; id <= samples; ++id) {
        uint32_t size = MP4GetSampleSize(c.file, c.media, id);
        if (!packet.empty() && (bytes + size + kAuHeaderBytes > c.maxPayload || packet.size() >= maxPerPacket))
            if (!flush()) return false;
        // Samples gathered so far were flushed by the test above, because bytes is at least the
        // two header bytes. The fragments thus keep their place in the sequence.
        if (kPacketHeaderBytes + size + kAuHeaderBytes > c.maxPayload) {
            if (!WriteFragmented(c, id, size)) return false;
            continue;
        }
        packet.push_back(id);
        bytes += size + kAuHeaderBytes;
    }
    return flush();
}

// Spreads neighbouring samples over different packets, so that a lost packet leaves short gaps. A
// group covers stride * bundle samples: stride 3 and bundle 2 give {1, 4}, {2, 5}, {3, 6}, then
// {7, 10} and so on. No size is checked here, so the caller must choose a bundle that fits a
// packet even with the largest samples.
bool HintInterleaved(const HintContext& c, uint32_t samples, uint32_t stride, uint32_t bundle) {
    for (uint64_t i = 1; i <= samples; i += uint64_t(stride) * bundle) {
        for (uint32_t j = 0; j < stride; ++j) {
            std::vector<MP4SampleId> packet;
            for (uint32_t k = 0; k < bundle; ++k) {
                uint64_t id = i + j + uint64_t(k) * stride;
                if (id <= samples) packet.push_back(MP4SampleId(id));
            }
            // k = 0 gives the lowest id, so an empty packet means that the later offsets are past
            // the end as well.
            if (packet.empty()) break;
            uint64_t durations = 1;
            // In a full group the last packet makes up the group's time: with stride 3 and bundle
            // 2 the durations are 1, 1 and 6 - 2 = 4, six samples in all.
            if (j == stride - 1) {
                if (i + uint64_t(stride) * bundle - 1 > samples)
                    durations = samples > i + j ? samples - i - j : 1;
                else
                    durations = uint64_t(stride) * bundle - j;
            }
            if (!WritePacket(c, packet, durations * c.sampleDuration)) return false;
        }
    }
    return true;
}

}  // namespace

// Matches exactly; 15 means that the rate has no index. The loop ends at 13 to leave out the
// table's zero entries.
uint8_t AdtsSamplingIndex(int rate) {
    for (uint8_t i = 0; i < 13; ++i)
        if (kSamplingRates[i] == uint32_t(rate) && rate > 0) return i;
    return 15;
}

// 0 covers an unreadable configuration as well as a reserved index.
uint32_t AscGetSamplingRate(const uint8_t* config, uint32_t length) {
    uint32_t rate = 0, channels = 0;
    return ReadAscRateAndChannels(config, length, rate, channels) ? rate : 0;
}

// Gives the channel configuration, not a count: 7 stands for eight channels, and 0 for a layout
// described elsewhere or an unreadable configuration.
uint8_t AscGetChannels(const uint8_t* config, uint32_t length) {
    uint32_t rate = 0, channels = 0;
    return ReadAscRateAndChannels(config, length, rate, channels) ? uint8_t(channels) : 0;
}

bool MakeAudioSpecificConfig(uint8_t** out, uint32_t* length, int objectTypeMinusOne, int rate, int channels) {
    return MakeConfig(out, length, objectTypeMinusOne, rate, channels, false);
}

// coreRate is the rate of the AAC core; twice that goes into the extension as the output rate.
bool MakeSbrAudioSpecificConfig(uint8_t** out, uint32_t* length, int objectTypeMinusOne, int coreRate,
                                int channels) {
    return MakeConfig(out, length, objectTypeMinusOne, coreRate, channels, true);
}

bool MakeSevenChannelAudioSpecificConfig(uint8_t** out, uint32_t* length, int objectTypeMinusOne, int rate,
                                         bool sbr) {
    if (!out || !length) return false;
    *out = nullptr;
    *length = 0;
    uint8_t index = AdtsSamplingIndex(rate);
    uint8_t extIndex = AdtsSamplingIndex(2 * rate);
    // The program config element has two bits for the object type less one, so the bound is 3
    // here, against 30 in MakeConfig.
    if (index == 15 || (sbr && extIndex == 15) || objectTypeMinusOne < 0 || objectTypeMinusOne > 3) return false;
    // The base form takes 16 + 34 + 20 + 2 + 8 = 80 bits, ten bytes; SBR adds 24 bits, three
    // bytes. A changed field needs a changed size here, or Put runs out of room.
    const uint32_t n = sbr ? 13 : 10;
    auto* b = static_cast<uint8_t*>(std::malloc(n));
    if (!b) return false;
    AdtsBitWriter w(b, n);
    // Channel configuration 0, frame length 1024, no core coder, no extension.
    bool ok = w.Put(uint32_t(objectTypeMinusOne + 1), 5) && w.Put(index, 4) && w.Put(0, 4) && w.Put(0, 3);
    // The program config element: tag 0, profile, rate; two front elements,
    // one side and one back pair, no LFE, no associated data, no coupling,
    // no mix-downs.
    ok = ok && w.Put(0, 4) && w.Put(uint32_t(objectTypeMinusOne), 2) && w.Put(index, 4) && w.Put(2, 4) &&
         w.Put(1, 4) && w.Put(1, 4) && w.Put(0, 2) && w.Put(0, 3) && w.Put(0, 4) && w.Put(0, 3);
    // The engine codes SCE 0 (C), CPE 0 (L, R), CPE 1 (the fourth and fifth
    // input channels: Ls, Rs) and CPE 2 (Lsd, Rsd): CPE 2 is the side pair,
    // CPE 1 the back pair.
    ok = ok && w.Put(0, 1) && w.Put(0, 4) && w.Put(1, 1) && w.Put(0, 4);  // front
    // The first bit tells a pair (1) from a single channel (0), and the next four give the
    // element's tag.
    ok = ok && w.Put(1, 1) && w.Put(2, 4);                                // side
    ok = ok && w.Put(1, 1) && w.Put(1, 4);                                // back
    // 70 bits so far: two bits of alignment, then no comment.
    ok = ok && w.Put(0, 2) && w.Put(0, 8);
    // SBR as in the five-byte form: sync extension 0x2B7, object type 5, present, its rate.
    if (sbr) ok = ok && w.Put(0x2B7, 11) && w.Put(5, 5) && w.Put(1, 1) && w.Put(extIndex, 4) && w.Put(0, 3);
    if (!ok) {
        std::free(b);
        return false;
    }
    *out = b;
    *length = n;
    return true;
}

bool WriteAdtsHeader(const uint8_t* payload, uint16_t length, bool isMpeg2, int profile, uint32_t samplingFrequency,
                     int channelConfiguration, uint8_t** out, int* outLength) {
    // A null payload is accepted with length 0 and gives a bare header.
    if (!out || !outLength || (length && !payload)) return false;
    *out = nullptr;
    // The frame length counts the header too, so the longest payload is 8191 - 7 = 8184 bytes.
    uint32_t total = uint32_t(length) + 7;
    if (total > 0x1FFF) return false;  // frame_length has 13 bits
    auto* b = static_cast<uint8_t*>(std::malloc(total));
    if (!b) return false;
    AdtsBitWriter w(b, 7);
    // The fields add up to 56 bits, the seven bytes given to the writer. The lone 1 after the
    // layer says that no checksum follows, and 0x7FF marks a variable bit rate.
    bool ok = w.Put(0xFFF, 12) && w.Put(isMpeg2 ? 1 : 0, 1) && w.Put(0, 2) && w.Put(1, 1) &&
              w.Put(uint32_t(profile) & 3, 2) && w.Put(AdtsSamplingIndex(int(samplingFrequency)), 4) &&
              w.Put(0, 1) && w.Put(uint32_t(channelConfiguration) & 7, 3) && w.Put(0, 4) && w.Put(total, 13) &&
              w.Put(0x7FF, 11) && w.Put(0, 2);
    if (!ok) {
        std::free(b);
        return false;
    }
    if (length) std::memcpy(b + 7, payload, length);
    *out = b;
    *outLength = int(total);
    return true;
}

void ResetAdtsTrackCache() { adtsCache = {}; }

bool Mp4SampleToAdts(MP4FileHandle file, MP4TrackId track, MP4SampleId sample, uint8_t** out, uint32_t* outLength) {
    if (!out || !outLength) return false;
    *out = nullptr;
    // The last test forces a refill on an empty cache, whose null file would otherwise match a
    // null argument.
    if (file != adtsCache.file || track != adtsCache.track || !adtsCache.file)
        if (!RefillAdtsCache(file, track)) return false;
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    if (!MP4ReadSample(file, track, sample, &bytes, &size)) {
        std::free(bytes);
        return false;
    }
    const std::vector<uint8_t>& pce = adtsCache.programConfig;
    std::vector<uint8_t> payload;
    // The program config element goes in front of the sample's data, so both are joined in
    // payload. Setting bytes to null makes the call below take payload and turns the later free
    // into a no-op.
    if (!pce.empty()) {
        payload.reserve(pce.size() + size);
        payload.assign(pce.begin(), pce.end());
        payload.insert(payload.end(), bytes, bytes + size);
        std::free(bytes);
        bytes = nullptr;
        size = uint32_t(payload.size());
    }
    int frameLength = 0;
    // The size test has to precede the cast to 16 bits, which would cut 65546 down to 10.
    bool ok = size <= 0xFFFF && WriteAdtsHeader(bytes ? bytes : payload.data(), uint16_t(size), adtsCache.mpeg2,
                                                adtsCache.profile, adtsCache.samplingFrequency, adtsCache.channels,
                                                out, &frameLength);
    std::free(bytes);
    if (ok) *outLength = uint32_t(frameLength);
    return ok;
}

bool ExportTrackToRawFile(MP4FileHandle file, MP4TrackId track, const char* path) {
    // Every export starts from the file it is given: a handle of an earlier,
    // closed file may come back with the same address.
    ResetAdtsTrackCache();
    if (!path) return false;
    const char* type = MP4GetTrackType(file, track);
    if (!type || std::strcmp(type, MP4_AUDIO_TRACK_TYPE) != 0 ||
        MP4GetTrackEsdsObjectTypeId(file, track) != MP4_MPEG4_AUDIO_TYPE)
        return false;
    std::FILE* out = os::open_file(path, "wb");
    if (!out) return false;
    bool ok = true;
    uint32_t written = 0;
    uint32_t samples = MP4GetTrackNumberOfSamples(file, track);
    for (MP4SampleId id = 1; id <= samples && ok; ++id) {
        uint8_t* frame = nullptr;
        uint32_t length = 0;
        // A sample that can't be converted is left out and the loop goes on, while a short write
        // ends it.
        if (!Mp4SampleToAdts(file, track, id, &frame, &length)) continue;
        ok = std::fwrite(frame, 1, length, out) == length;
        written += ok;
        std::free(frame);
    }
    // fclose stands first so that the file is closed even after a failed write. Its result counts
    // because buffered data may reach the disk only now.
    ok = std::fclose(out) == 0 && ok;
    ResetAdtsTrackCache();
    return ok && written > 0;
}

bool AddHintTrack(MP4FileHandle file, MP4TrackId track, const char* payloadName, bool interleave,
                  uint16_t maxPayloadSize) {
    const char* type = MP4GetTrackType(file, track);
    if (!type || std::strcmp(type, MP4_AUDIO_TRACK_TYPE) != 0) return false;
    if (MP4GetTrackAudioType(file, track) != MP4_MPEG4_AUDIO_TYPE) return false;
    return HintIsmaAudio(file, track, interleave, maxPayloadSize);
}

// The track is checked before MP4AddHintTrack is called, so an unsuitable one is refused without a
// hint track being added.
bool HintIsmaAudio(MP4FileHandle file, MP4TrackId track, bool interleave, uint16_t maxPayloadSize) {
    uint32_t samples = MP4GetTrackNumberOfSamples(file, track);
    uint32_t timeScale = MP4GetTrackTimeScale(file, track);
    if (samples == 0 || timeScale == 0) return false;
    // A packet must hold its two headers and at least one byte of a unit.
    if (maxPayloadSize <= kPacketHeaderBytes + kAuHeaderBytes) return false;
    if (MP4GetTrackEsdsObjectTypeId(file, track) != MP4_MPEG4_AUDIO_TYPE) return false;
    uint8_t aot = MP4GetTrackAudioMpeg4Type(file, track);
    if (!((aot >= 1 && aot <= 4) || aot == 6 || aot == 17)) return false;

    // Empty samples at the start are passed over, so that the duration comes from one with data.
    MP4SampleId first = 1;
    while (first <= samples && MP4GetSampleSize(file, track, first) == 0) ++first;
    if (first >= samples) return false;
    MP4Duration sampleDuration = MP4GetSampleDuration(file, track, first);
    if (sampleDuration == 0) return false;

    uint8_t* config = nullptr;
    uint32_t configSize = 0;
    if (!MP4GetTrackESConfiguration(file, track, &config, &configSize) || !config || configSize == 0) {
        std::free(config);
        return false;
    }
    uint8_t channels = AscGetChannels(config, configSize);
    char* hex = MP4BinaryToBase16(config, configSize);
    std::free(config);
    if (!hex) return false;
    std::string configText = hex;
    std::free(hex);

    MP4TrackId hint = MP4AddHintTrack(file, track);
    if (hint == MP4_INVALID_TRACK_ID) return false;
    HintContext c{file, track, hint, maxPayloadSize, sampleDuration};
    // The lambda gives the steps after the track's creation one exit, so a failure in them reaches
    // MP4DeleteTrack below.
    bool ok = [&] {
        uint8_t payload = MP4_SET_DYNAMIC_PAYLOAD;
        char channelText[8] = "";
        // For one channel the RTP parameter is left out, as mono is the default there.
        if (channels != 1) std::snprintf(channelText, sizeof channelText, "%u", unsigned(channels));
        if (!MP4SetHintTrackRtpPayload(file, hint, "mpeg4-generic", &payload, 0,
                                       channelText[0] ? channelText : nullptr, true, true))
            return false;
        char sdp[512];
        std::snprintf(sdp, sizeof sdp,
                      "a=fmtp:%u streamtype=5; profile-level-id=15; mode=AAC-hbr; config=%s; SizeLength=13; "
                      "IndexLength=3; IndexDeltaLength=3; Profile=1;\r\n",
                      unsigned(payload), configText.c_str());
        if (!MP4AppendHintTrackSdp(file, hint, sdp)) return false;
        // Half a second is the limit for what is held back: at 44100 Hz with 1024 ticks a sample,
        // 22050 / 1024 = 21 samples.
        uint32_t maxLatency = timeScale / 2;
        uint32_t latencySamples = uint32_t(maxLatency / sampleDuration);
        if (interleave) {
            // Reckoned from the largest sample, so that a full bundle fits. With a payload of 1460
            // and a largest sample of 300 it is 1458 / 302 = 4, and 21 / 4 gives stride 5.
            uint32_t perPacket =
                (uint32_t(maxPayloadSize) - kPacketHeaderBytes) / (MP4GetTrackMaxSampleSize(file, track) + 2);
            if (perPacket >= 2) {
                uint32_t stride = latencySamples / perPacket;
                // The AU-index delta has 3 bits: only strides 1 to 8 can be
                // signalled; other tracks are sent consecutively.
                if (stride >= 1 && stride <= 8 && perPacket <= 0xFF)
                    return HintInterleaved(c, samples, stride, perPacket);
            }
        }
        return HintConsecutive(c, samples, std::min<uint32_t>(latencySamples, 0xFF));
    }();
    if (!ok) MP4DeleteTrack(file, hint);
    return ok;
}

}  // namespace velaplug
