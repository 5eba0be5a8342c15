#include "velaplug/import_session.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "fragment_samples.h"
#include "os/files.h"

namespace velaplug {
namespace {

// Size of the sliding input window for raw streams: RefillFrom loads this much and FillBuffer tops
// it up after each frame. input_ must have this size before either runs.
constexpr uint32_t kInputBytes = 4608;
// One frame of 2048 samples for 8 channels.
constexpr size_t kPcmBufferBytes = 8 * 2048 * 2;

// Accepts MPEG-4 audio and the three MPEG-2 AAC profiles, 0x66 to 0x68.
bool IsAacObjectType(uint8_t t) { return t == MP4_MPEG4_AUDIO_TYPE || (t >= 0x66 && t <= 0x68); }

// The length is compared first, so a buffer shorter than the text is never read past its end.
bool BeginsWith(const uint8_t* b, size_t n, const char* text) {
    size_t len = std::strlen(text);
    return n >= len && std::memcmp(b, text, len) == 0;
}

// Takes ownership of a malloc'ed string: the text is copied, then the original freed. Null gives
// an empty string.
std::string TakeText(char* p) {
    std::string s = p ? p : "";
    std::free(p);
    return s;
}

// AAC element order (C, L, R, Ls, Rs, LFE) to the host's (L, R, C, LFE, Ls, Rs).
void ReorderSixChannels(int16_t* pcm, size_t frames) {
    // from[k] is the input slot that feeds output slot k. A frame 10, 20, 30, 40, 50, 60 comes out
    // as 20, 30, 10, 60, 40, 50.
    static const int from[6] = {1, 2, 0, 5, 3, 4};
    for (size_t f = 0; f < frames; ++f) {
        // The frame is copied out first, because writing the new order in place would overwrite
        // values still to be read.
        int16_t in[6];
        std::memcpy(in, pcm + f * 6, sizeof in);
        for (int k = 0; k < 6; ++k) pcm[f * 6 + k] = in[from[k]];
    }
}

// A count from a file's durations times the rate ratio. A corrupt time scale
// can make the ratio negative (a scale past 2^31 read as a sample rate) or
// the product pass 64 bits: the count then stops at 0 or at the largest value.
uint64_t scaledCount(double x) {
    // Written as a negated comparison so that NaN, which compares false with everything, also
    // gives 0.
    if (!(x > 0.0)) return 0;
    // Converting a double of 2^64 or more to uint64_t is undefined, hence the test before the
    // cast. Fractions are dropped: 1023.9 gives 1023.
    return x >= 0x1p64 ? UINT64_MAX : uint64_t(x);
}

}  // namespace

ImportSession::ImportSession(std::string path, int* systemError) : pcm_(kPcmBufferBytes), path_(std::move(path)) {
    format_.bitsPerSample = 16;
    format_.sampleRate = 0;
    format_.channels = 0;
    std::FILE* f = os::open_file(path_, "rb");
    if (!f) {
        if (systemError) *systemError = errno ? errno : ENOENT;
        return;
    }
    uint8_t head[8] = {};
    size_t n = std::fread(head, 1, 8, f);
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    fileSize_ = size > 0 ? uint64_t(size) : 0;
    struct stat st {};
    if (fstat(fileno(f), &st) == 0) lastWrite_ = int64_t(st.st_mtime);
    std::fclose(f);
    raw_ = !(n == 8 && std::memcmp(head + 4, "ftyp", 4) == 0);
    bool probed = raw_ ? ProbeRaw() : ProbeMp4();
    if (!probed || format_.channels <= 0 || format_.sampleRate <= 0) return;
    blockAlign_ = uint32_t(format_.bitsPerSample / 8 * format_.channels);
    durationMs_ = totalBytes_ * 1000 / (uint64_t(format_.channels) * 16 * uint64_t(format_.sampleRate) / 8);
    opened_ = true;
}

// Releases what a session without Finish still holds. Changed tags are not written here; that
// happens in Finish or WriteTags.
ImportSession::~ImportSession() {
    CloseRawStream();
    aacdlib_close(decoder_);
    if (mp4_) MP4Close(mp4_);
}

// The text is built on the first call and kept, so the returned pointer belongs to the session and
// must not be freed.
const char* ImportSession::Description() {
    if (description_.empty()) {
        char text[160];
        std::snprintf(text, sizeof text, "MPEG-4 AAC file, Sample rate: %d Hz, Channels: %d, Average Bit Rate: %d bps",
                      format_.sampleRate, format_.channels, averageBitRate_);
        description_ = text;
    }
    return description_.c_str();
}

// The decoder honours the no-upsampling flag only in its live record (the set
// call does not copy it), so the record is edited where it lies. A raw stream
// is announced at its headers' rate: without the flag a core of 24 kHz or less
// would decode at twice the announced rate and length. An MP4 track keeps the
// rate that its configuration implies, which the probe announced.
aacdlib_decoder* ImportSession::NewDecoder(bool rawStream) {
    // The caller owns the decoder and must close it.
    aacdlib_decoder* d = aacdlib_open();
    if (!d) return nullptr;
    aacdlib_configuration* c = aacdlib_get_configuration(d);
    c->output_format = AACDLIB_FMT_16BIT;
    if (rawStream) c->no_upsampling = 1;
    aacdlib_set_configuration(d, c);
    return d;
}

// ---- MP4 sources ----------------------------------------------------------

bool ImportSession::OpenMp4Track(MP4FileHandle f, MP4TrackId* track, uint8_t* objectType, int* index) {
    // The first audio track decides: if it is not AAC the search ends with false, even when
    // another audio track follows. The index counts tracks of all types in file order, which is
    // how FragmentSamples addresses them.
    uint32_t n = MP4GetNumberOfTracks(f);
    for (uint32_t i = 0; i < n; ++i) {
        MP4TrackId id = MP4FindTrackId(f, uint16_t(i));
        const char* type = MP4GetTrackType(f, id);
        if (type && std::strcmp(type, MP4_AUDIO_TRACK_TYPE) == 0) {
            *track = id;
            *index = int(i);
            *objectType = MP4GetTrackEsdsObjectTypeId(f, id);
            return IsAacObjectType(*objectType);
        }
    }
    return false;
}

// The movie box's reader lists no sample of a fragment; when the file has
// more samples than it lists, all of them come from the fragments' reader.
bool ImportSession::OpenFragments(MP4FileHandle f, MP4TrackId track, int index) {
    // The object is kept between the probe and Start; its Open closes whatever it held before.
    if (!fragments_) fragments_ = std::make_unique<FragmentSamples>();
    uint8_t* config = nullptr;
    uint32_t size = 0;
    MP4GetTrackESConfiguration(f, track, &config, &size);
    // Without a configuration the size is taken as 0, so the range is empty and the null pointer
    // is not read.
    std::vector<uint8_t> bytes(config, config + (config ? size : 0));
    std::free(config);
    return fragments_->Open(path_, index, bytes, MP4GetTrackNumberOfSamples(f, track));
}

// The sample's bytes into sample_; its rendering offset only the movie box gives.
bool ImportSession::ReadSample(MP4FileHandle f, MP4TrackId track, MP4SampleId id, MP4Duration* duration,
                               MP4Duration* offset) {
    // When fragmented_ is set, OpenFragments must have succeeded and fragments_ must still be
    // open. Duration and offset may be null if the caller has no use for them.
    if (fragmented_) {
        if (duration) *duration = fragments_->Duration(id);
        if (offset) {
            MP4Duration o = MP4GetSampleRenderingOffset(f, track, id);
            *offset = o == MP4_INVALID_DURATION ? 0 : o;
        }
        return fragments_->Read(id, sample_);
    }
    uint8_t* b = nullptr;
    uint32_t size = 0;
    // A reported success without a buffer counts as a failure. On failure sample_ keeps its former
    // bytes in this branch, so callers must look at the result before using it.
    bool ok = MP4ReadSample(f, track, id, &b, &size, nullptr, duration, offset) && b;
    if (ok) sample_.assign(b, b + size);
    std::free(b);
    return ok;
}

// Reads through mp4_ and track_, which StartMp4 sets; the probe works on its own handle and cannot
// use this.
uint64_t ImportSession::SampleDuration(MP4SampleId id) {
    if (fragmented_) return fragments_->Duration(id);
    return MP4GetSampleDuration(mp4_, track_, id);
}

// Configurations 1 to 6 name their channel count; 7 is 7.1.
static int32_t ChannelsOfConfiguration(uint8_t configuration) { return configuration == 7 ? 8 : configuration; }

// Works on a local handle that is closed on each path out. What stays behind for StartMp4 and the
// decoding is fragmented_, sampleCount_, rateRatio_, the format and the totals.
bool ImportSession::ProbeMp4() {
    MP4FileHandle f = MP4Read(path_.c_str());
    if (!f) return false;
    MP4TrackId track = 0;
    uint8_t objectType = 0;
    int index = 0;
    if (!OpenMp4Track(f, &track, &objectType, &index)) {
        MP4Close(f);
        return false;
    }
    // Remembered because StartMp4 must open the same source: sampleCount_ below may then number
    // samples that the movie box does not list.
    fragmented_ = OpenFragments(f, track, index);
    uint32_t samples = fragmented_ ? fragments_->Count() : MP4GetTrackNumberOfSamples(f, track);
    uint8_t* config = nullptr;
    uint32_t configSize = 0;
    MP4GetTrackESConfiguration(f, track, &config, &configSize);
    aacdlib_audio_specific_config asc{};
    bool ok = true;
    uint32_t scale = MP4GetTrackTimeScale(f, track);
    if (objectType == MP4_MPEG4_AUDIO_TYPE && configSize >= 1) {
        // A configuration that does not parse gives no format to announce.
        ok = config && aacdlib_parse_asc(config, configSize, &asc) == 0;
        format_.sampleRate = int32_t(asc.sample_rate);
        format_.channels = ChannelsOfConfiguration(asc.channels_configuration);
    } else {
        // Without a usable MPEG-4 configuration the format starts as stereo at the time scale,
        // doubled up to 24000: 22050 becomes 44100, while 44100 stays. A configuration that parses
        // replaces both values, and one that does not leaves them, unlike in the branch above.
        format_.channels = 2;
        format_.sampleRate = int32_t(scale <= 24000 ? scale * 2 : scale);
        if (!(configSize >= 4 && BeginsWith(config, configSize, "ADIF")) && config &&
            aacdlib_parse_asc(config, configSize, &asc) == 0) {
            format_.sampleRate = int32_t(asc.sample_rate);
            format_.channels = ChannelsOfConfiguration(asc.channels_configuration);
        }
    }
    // Configuration 0: the program config element counts the channels.
    if (ok && format_.channels == 0 && config) {
        // This decoder serves the question alone and is closed right after; the one that plays is
        // made in StartMp4.
        aacdlib_decoder* d = NewDecoder(false);
        uint32_t rate = 0;
        uint8_t channels = 0;
        if (d && aacdlib_init_from_asc(d, config, configSize, &rate, &channels) >= 0) format_.channels = channels;
        aacdlib_close(d);
    }
    // One channel with SBR may carry parametric stereo, which decodes to
    // two: the first samples tell.
    if (ok && format_.channels == 1 && config) {
        aacdlib_decoder* d = NewDecoder(false);
        uint32_t rate = 0;
        uint8_t channels = 0;
        if (d && aacdlib_init_from_asc(d, config, configSize, &rate, &channels) >= 0) {
            // Up to three samples are tried, as one may fail to read or decode. A single frame
            // that decodes to two channels is enough to announce stereo.
            for (MP4SampleId id = 1; id <= std::min<uint32_t>(samples, 3); ++id) {
                if (ReadSample(f, track, id, nullptr, nullptr)) {
                    aacdlib_frame_info info{};
                    if (aacdlib_decode(d, &info, sample_.data(), uint32_t(sample_.size())) && info.error == 0 &&
                        info.channels == 2)
                        format_.channels = 2;
                }
            }
        }
        aacdlib_close(d);
    }
    std::free(config);
    format_.bitsPerSample = 16;
    timeScale_ = scale;
    // Converts time scale units to output frames. With a scale of 22050 and output at 44100 the
    // ratio is 2, so a duration of 1024 means 2048 frames. A scale of 0 gives ratio 0, and all
    // counts derived from it become 0.
    rateRatio_ = scale ? double(format_.sampleRate) / double(scale) : 0.0;
    MP4Duration duration = fragmented_ ? fragments_->TotalDuration() : MP4GetTrackDuration(f, track);
    MP4Duration offset = MP4GetSampleRenderingOffset(f, track, 1);
    if (offset == MP4_INVALID_DURATION) offset = 0;
    // The first sample's rendering offset is not heard and comes off the length. A duration of
    // 45100 with offset 1000 at ratio 1 gives 44100 frames, which in stereo is 176400 bytes. The
    // comparison keeps the unsigned subtraction from wrapping.
    double frames = duration > offset ? double(duration - offset) * rateRatio_ : 0.0;
    totalBytes_ = scaledCount(frames * format_.channels * 16 / 8);
    averageBitRate_ = int32_t(MP4GetTrackBitRate(f, track));
    sampleCount_ = samples;
    // Closing resets the count and total duration of fragments_, so both had to be taken above.
    // StartMp4 opens it again.
    if (fragments_) fragments_->Close();
    // The pointer is cleared before each query, and TakeText frees what the query hands over.
    char* text = nullptr;
    if (MP4GetMetadataName(f, &text)) tags_.title = TakeText(text);
    text = nullptr;
    if (MP4GetMetadataArtist(f, &text)) tags_.artist = TakeText(text);
    text = nullptr;
    if (MP4GetMetadataAlbum(f, &text)) tags_.album = TakeText(text);
    text = nullptr;
    if (MP4GetMetadataYear(f, &text)) tags_.year = TakeText(text);
    text = nullptr;
    if (MP4GetMetadataGenre(f, &text)) tags_.genre = TakeText(text);
    uint16_t number = 0, total = 0;
    // The low 8 bits are kept, so track 300 would be stored as 44.
    tags_.trackNumber = MP4GetMetadataTrack(f, &number, &total) ? uint8_t(number & 0xFF) : 0;
    MP4Close(f);
    return ok;
}

// A new decoder for the open track, initialised from its configuration;
// *surround tells whether it describes more than two channels.
bool ImportSession::NewMp4Decoder(bool* surround) {
    aacdlib_close(decoder_);
    decoder_ = NewDecoder(false);
    if (!decoder_) return false;
    uint8_t* config = nullptr;
    uint32_t size = 0;
    MP4GetTrackESConfiguration(mp4_, track_, &config, &size);
    uint32_t rate = 0;
    uint8_t channels = 0;
    aacdlib_audio_specific_config asc{};
    bool ok;
    if (objectType_ != MP4_MPEG4_AUDIO_TYPE && size >= 4 && BeginsWith(config, size, "ADIF")) {
        ok = aacdlib_init(decoder_, config, size, &rate, &channels) >= 0;
        asc.channels_configuration = channels;
    } else {
        ok = config && size > 0 && aacdlib_parse_asc(config, size, &asc) == 0 &&
             aacdlib_init_from_asc(decoder_, config, size, &rate, &channels) >= 0;
    }
    std::free(config);
    // A program config element (configuration 0) may describe surround too.
    if (surround) *surround = asc.channels_configuration > 2 || channels > 2;
    return ok;
}

// Sample `id` goes through the decoder and its output is dropped: the
// overlap that the next sample's output needs, as a continuous decode has it.
void ImportSession::PrerollMp4(MP4SampleId id) {
    if (ReadSample(mp4_, track_, id, nullptr, nullptr)) {
        aacdlib_frame_info info{};
        aacdlib_decode(decoder_, &info, sample_.data(), uint32_t(sample_.size()));
    }
}

bool ImportSession::StartMp4(const std::function<bool()>& allowMultichannel) {
    mp4_ = MP4Read(path_.c_str());
    int index = 0;
    if (!mp4_ || !OpenMp4Track(mp4_, &track_, &objectType_, &index) ||
        (fragmented_ && !OpenFragments(mp4_, track_, index))) {
        // An unusable file starts and yields no audio.
        if (mp4_) MP4Close(mp4_);
        mp4_ = MP4_INVALID_FILE_HANDLE;
        return true;
    }
    bool surround = false;
    bool ok = NewMp4Decoder(&surround);
    if (ok && surround) ok = allowMultichannel && allowMultichannel();
    if (ok && sampleCount_ >= 1) {
        PrerollMp4(1);
        nextSample_ = 2;
    }
    if (!ok) {
        MP4Close(mp4_);
        mp4_ = MP4_INVALID_FILE_HANDLE;
        if (fragments_) fragments_->Close();
    }
    return ok;
}

// Fits a decoded frame of `have` channels to the announced channel count
// (parametric stereo, which appears or not within a stream) in place.
static size_t FitChannels(int16_t* pcm, size_t samples, int have, int want) {
    // Returns how many 16-bit values at the front of pcm are valid afterwards, counted over all
    // channels.
    if (have == want || have <= 0) return samples;
    size_t frames = samples / size_t(have);
    if (have == 2 && want == 1) {
        // Each pair is averaged, so 100 and 50 give 75. Working in place is possible because index
        // f never runs ahead of the pair at 2f that is being read. The sum is made in int, as it
        // can exceed 16 bits.
        for (size_t f = 0; f < frames; ++f) pcm[f] = int16_t((int(pcm[2 * f]) + int(pcm[2 * f + 1])) / 2);
        return frames;
    }
    return 0;  // other mismatches yield nothing rather than misread samples
}

// Replaces whatever waits in pcm_, so callers decode more only once it is empty or no longer
// wanted. The size is cut to the buffer and then to whole frames: 4099 bytes of stereo become
// 4096. blockAlign_ must not be zero.
void ImportSession::KeepPcm(const uint8_t* pcm, size_t bytes) {
    bytes = std::min(bytes, pcm_.size());
    bytes -= bytes % blockAlign_;
    std::memcpy(pcm_.data(), pcm, bytes);
    pcmStart_ = 0;
    pcmBytes_ = bytes;
}

// False means there is no source or no sample left. An unreadable or undecodable sample returns
// true without PCM, and Read simply asks for the next one.
bool ImportSession::DecodeMp4Sample() {
    if (!mp4_ || nextSample_ > sampleCount_) return false;
    MP4SampleId id = nextSample_++;
    MP4Duration duration = 0, offset = 0;
    if (!ReadSample(mp4_, track_, id, &duration, &offset)) return true;  // this sample is left out
    aacdlib_frame_info info{};
    auto* out = static_cast<int16_t*>(aacdlib_decode(decoder_, &info, sample_.data(), uint32_t(sample_.size())));
    uint64_t frames = scaledCount(double(duration) * rateRatio_);
    uint64_t offsetFrames = scaledCount(double(offset) * rateRatio_);
    uint64_t channels = uint64_t(format_.channels);
    // The skip left by a seek applies to one sample, so it is taken and cleared before any of the
    // returns below.
    uint64_t seekSkip = skipBytes_;
    skipBytes_ = 0;
    // The position advances by the duration the file states, not by what the decoder produced. A
    // sample that fails to decode therefore still moves deliveredBytes_ on, and the comparison
    // with totalBytes_ in Read holds.
    uint64_t counted = frames * channels * 2;
    deliveredBytes_ += counted > seekSkip ? counted - seekSkip : 0;
    if (!out || info.error || info.samples == 0) return true;
    size_t samples = FitChannels(out, info.samples, info.channels, format_.channels);
    if (format_.channels == 6) ReorderSixChannels(out, samples / 6);
    uint64_t produced = uint64_t(samples) * 2;
    uint64_t skip = 0;
    if (offsetFrames) {
        // An offset that covers the whole duration leaves nothing of this sample to hear.
        if (frames <= offsetFrames) return true;
        skip = offsetFrames * channels * 2;
    }
    skip += seekSkip;
    // For 1024 stereo frames counted is 4096 bytes; with 400 bytes to skip, 3696 remain. If the
    // decoder produced 8192 bytes, the result is still 3696, since the stated duration is the
    // limit. The test on produced that follows keeps its subtraction from wrapping.
    uint64_t yield = counted > skip ? counted - skip : 0;
    if (skip >= produced) return true;
    // Never more than the decoder produced, nor more than the buffer holds.
    yield = std::min(yield, produced - skip);
    KeepPcm(reinterpret_cast<const uint8_t*>(out) + skip, size_t(yield));
    return true;
}

bool ImportSession::SeekMp4(uint64_t frame) {
    if (!mp4_) return false;
    pcmBytes_ = 0;
    // The sample whose output holds the frame, by the same accounting as
    // decoding: sample 1 primes the decoder, each later one yields its
    // duration less its rendering offset.
    uint64_t position = 0;
    MP4SampleId id = 2;
    for (; id <= sampleCount_; ++id) {
        uint64_t d = scaledCount(double(SampleDuration(id)) * rateRatio_);
        MP4Duration o = MP4GetSampleRenderingOffset(mp4_, track_, id);
        uint64_t off = o == MP4_INVALID_DURATION ? 0 : scaledCount(double(o) * rateRatio_);
        uint64_t y = d <= off ? 0 : d - off;
        if (position + y > frame) break;
        position += y;
    }
    uint64_t target = frame * blockAlign_;
    deliveredBytes_ = totalBytes_ ? std::min(target, totalBytes_ - 1) : 0;
    skipBytes_ = 0;
    if (id > sampleCount_ || frame >= LengthFrames()) {
        // Past what the samples yield: nothing more is decoded, and a read
        // gives the silence up to the announced total (none from its end on).
        nextSample_ = sampleCount_ + 1;
        return true;
    }
    skipBytes_ = (frame - position) * blockAlign_;
    nextSample_ = id;
    // Decoding starts afresh: the sample before the one sought primes a new
    // decoder, so the output is that of a continuous decode whatever the
    // decoder held before. Within the first sample that yields, every sample
    // before it goes through the decoder as after Start.
    if (!NewMp4Decoder(nullptr)) {
        nextSample_ = sampleCount_ + 1;
        return false;
    }
    for (MP4SampleId p = position == 0 ? 1 : id - 1; p < id; ++p) PrerollMp4(p);
    return true;
}

// ---- raw ADTS / ADIF streams ---------------------------------------------

uint64_t ImportSession::SkipId3v2Tag() {
    // Returns where the audio starts, with the file positioned there, or all ones when fewer than
    // 10 bytes can be read. A header with reserved flags or an invalid size byte counts as no tag
    // and gives 0.
    uint8_t h[10];
    std::fseek(file_, 0, SEEK_SET);
    if (std::fread(h, 1, 10, file_) != 10) return ~uint64_t{0};
    uint64_t start = 0;
    if (std::memcmp(h, "ID3", 3) == 0 && (h[5] & 0x0F) == 0 && h[6] < 0x80 && h[7] < 0x80 && h[8] < 0x80 &&
        h[9] < 0x80) {
        // Each size byte carries 7 bits. Size bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257, and with
        // the 10-byte header the audio starts at 267. A footer, marked by flag 0x10, adds 10 more.
        start = 10 + (uint64_t(h[6]) << 21 | uint64_t(h[7]) << 14 | uint64_t(h[8]) << 7 | h[9]);
        if (h[5] & 0x10) start += 10;
    }
    std::fseek(file_, long(start), SEEK_SET);
    return start;
}

// Loads the window from an absolute offset. From here on bufferEnd_ is the file offset just behind
// the window, so while data remain bufferEnd_ - inputBytes_ is the offset of the first unread
// byte; the seek list relies on this.
void ImportSession::RefillFrom(uint64_t position) {
    std::fseek(file_, long(position), SEEK_SET);
    size_t n = std::fread(input_.data(), 1, kInputBytes, file_);
    inputBytes_ = uint32_t(n);
    eof_ = n < kInputBytes;
    bufferEnd_ = position + n;
    // Consumes nothing; the call is made for the check for trailing tags.
    FillBuffer(0);
}

// Drops consumed bytes from the front and reads as many at the back. After 400 of 4608 bytes, 4208
// move to the front and 400 are read. At the end of the file the window only shrinks.
void ImportSession::FillBuffer(uint32_t consumed) {
    consumed = std::min(consumed, inputBytes_);
    if (consumed) {
        // Source and target overlap, which memcpy does not allow.
        std::memmove(input_.data(), input_.data() + consumed, inputBytes_ - consumed);
        inputBytes_ -= consumed;
        if (!eof_) {
            size_t n = std::fread(input_.data() + inputBytes_, 1, consumed, file_);
            inputBytes_ += uint32_t(n);
            bufferEnd_ += n;
            eof_ = n < consumed;
        }
    }
    // Tags at the end of the stream end the audio.
    const uint8_t* b = input_.data();
    // Tags are recognised at the very start of the window, that is at a frame boundary. An empty
    // window is what the decoding loops take for the end of the stream.
    if ((inputBytes_ > 3 && BeginsWith(b, inputBytes_, "TAG")) ||
        (inputBytes_ > 11 && BeginsWith(b, inputBytes_, "LYRICSBEGIN")) ||
        (inputBytes_ > 8 && BeginsWith(b, inputBytes_, "APETAGEX")))
        inputBytes_ = 0;
}

void ImportSession::ScanAdtsFrames(uint32_t frameLength) {
    static const uint32_t rates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    uint64_t total = 0, frames = 0;
    uint32_t rate = 0;
    bool first = true;
    while (inputBytes_ > 7 && input_[0] == 0xFF && (input_[1] & 0xF6) == 0xF0) {
        // The first frame is the list's first node, the data start.
        uint64_t position = bufferEnd_ - inputBytes_;
        if (seekList_.empty() || seekList_.back() != position) seekList_.push_back(position);
        if (first) {
            uint32_t index = (input_[2] >> 2) & 15;
            rate = index < 12 ? rates[index] : 0;
            first = false;
        }
        uint32_t length = (input_[3] & 3u) << 11 | uint32_t(input_[4]) << 3 | input_[5] >> 5;
        total += length;
        if (length > inputBytes_ || length < 7) break;
        ++frames;
        FillBuffer(length);
    }
    // A frame lasts 1024 samples at its header's rate whatever the decoder
    // makes of it: with spectral band replication the header gives the
    // core's rate and the output has twice as many samples at twice the rate.
    double headerFps = double(rate) / 1024.0;
    rawBitRate_ = frames ? int32_t(8000.0 * (double(total) / (double(frames) * 1000.0)) * headerFps + 0.5) : 0;
    double fps = double(rate) / double(frameLength);
    lengthSeconds_ = fps > 0 ? double(frames) / fps : 1.0;
}

void ImportSession::CloseRawStream() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    input_.clear();
    seekList_.clear();
}

bool ImportSession::OpenRawStream() {
    CloseRawStream();
    aacdlib_close(decoder_);
    decoder_ = nullptr;
    rawBitRate_ = 128000;
    lengthSeconds_ = 1.0;
    frameLength_ = 1024;
    lastRecorded_ = ~uint64_t{0};
    decodedSamples_ = 0;
    skipSamples_ = 0;
    end_ = false;
    headerType_ = 0;
    file_ = os::open_file(path_, "rb");
    if (!file_) return false;
    dataStart_ = SkipId3v2Tag();
    if (dataStart_ == ~uint64_t{0}) return false;
    input_.assign(kInputBytes, 0);

    // First pass: the rate, frame length and SBR mode of the first frame.
    aacdlib_decoder* probe = NewDecoder(true);
    if (!probe) return false;
    RefillFrom(dataStart_);
    uint32_t initRate = 0;
    uint8_t initChannels = 0;
    int32_t header = aacdlib_init(probe, input_.data(), inputBytes_, &initRate, &initChannels);
    aacdlib_frame_info info{};
    bool found = header >= 0;
    if (found) FillBuffer(uint32_t(header));
    uint32_t firstFrameBytes = 0;
    while (found) {
        if (inputBytes_ == 0) {
            found = false;
            break;
        }
        void* out = aacdlib_decode(probe, &info, input_.data(), inputBytes_);
        if (info.error) {
            found = false;
            break;
        }
        FillBuffer(info.bytes_consumed);
        if (out && info.samples > 0) {
            firstFrameBytes = info.bytes_consumed;
            break;
        }
        if (info.bytes_consumed == 0) found = false;
    }
    aacdlib_close(probe);
    if (!found || info.channels == 0) return false;
    firstRate_ = info.sample_rate;
    lastFrameSamples_ = info.samples / info.channels;
    if (info.sbr == AACDLIB_SBR_UPSAMPLED || info.sbr == AACDLIB_NO_SBR_UPSAMPLED) frameLength_ = 2048;

    RefillFrom(dataStart_);
    seekList_.push_back(dataStart_);
    if (inputBytes_ >= 2 && input_[0] == 0xFF && (input_[1] & 0xF6) == 0xF0) {
        ScanAdtsFrames(frameLength_);
        headerType_ = 1;
    } else if (inputBytes_ >= 4 && BeginsWith(input_.data(), inputBytes_, "ADIF")) {
        // bitrate: 23 bits after the copyright fields and three flags.
        uint32_t bit = 32;
        auto get = [&](unsigned n) {
            uint32_t v = 0;
            for (unsigned i = 0; i < n; ++i, ++bit)
                v = v << 1 | (bit / 8 < inputBytes_ ? (input_[bit / 8] >> (7 - bit % 8)) & 1 : 0);
            return v;
        };
        if (get(1)) bit += 72;
        bit += 3;
        rawBitRate_ = int32_t(get(23));
        if (rawBitRate_ == 0 && firstFrameBytes)
            // Bit rate not given: estimated from the first frame's size.
            rawBitRate_ = int32_t(double(firstFrameBytes) * 8.0 * firstRate_ / double(lastFrameSamples_));
        lengthSeconds_ = fileSize_ && rawBitRate_ > 0 ? double(fileSize_) * 8.0 / rawBitRate_ + 0.5 : 1.0;
        headerType_ = 2;
    } else {
        return false;
    }
    // The decoded frame's channels: a mono stream with parametric stereo decodes to two.
    rawChannels_ = info.channels;
    rawTotalBytes_ = uint64_t(lengthSeconds_ * rawChannels_ * initRate * 2 + 0.5);
    rawSampleRate_ = firstRate_;
    if (!RestartRawDecoder()) return false;
    if (headerType_ == 2) lastRecorded_ = seekList_[0] = bufferEnd_ - inputBytes_;
    return true;
}

// A new decoder at the data start, past the stream's header: the state of a
// fresh start, whose first frame yields no samples.
bool ImportSession::RestartRawDecoder() {
    aacdlib_close(decoder_);
    decoder_ = NewDecoder(true);
    if (!decoder_) return false;
    RefillFrom(dataStart_);
    uint32_t rate = 0;
    uint8_t channels = 0;
    int32_t header = aacdlib_init(decoder_, input_.data(), inputBytes_, &rate, &channels);
    if (header < 0) return false;
    FillBuffer(uint32_t(header));
    return true;
}

// Copies the stream's figures into the announced format and closes everything; Start opens the
// stream anew.
bool ImportSession::ProbeRaw() {
    bool ok = OpenRawStream();
    if (ok) {
        format_.sampleRate = int32_t(rawSampleRate_);
        format_.channels = int32_t(rawChannels_);
        format_.bitsPerSample = 16;
        totalBytes_ = rawTotalBytes_;
        averageBitRate_ = rawBitRate_;
    }
    CloseRawStream();
    aacdlib_close(decoder_);
    decoder_ = nullptr;
    return ok;
}

// Decodes the next frame; with `keep` the part after the samples still to
// skip waits in the PCM buffer. False at the end or on a decoding failure.
bool ImportSession::DecodeRawFrame(bool keep) {
    aacdlib_frame_info info{};
    int16_t* out = nullptr;
    for (;;) {
        if (end_ || inputBytes_ == 0 || !decoder_) return false;
        uint64_t position = bufferEnd_ - inputBytes_;
        // ADIF frames have no header to scan, so their offsets are learned while decoding.
        // Recording just those beyond the last one keeps the list ascending and free of duplicates
        // when frames are decoded again after a seek back.
        if (headerType_ == 2 && (lastRecorded_ == ~uint64_t{0} || position > lastRecorded_)) {
            seekList_.push_back(position);
            lastRecorded_ = position;
        }
        out = static_cast<int16_t*>(aacdlib_decode(decoder_, &info, input_.data(), inputBytes_));
        FillBuffer(info.bytes_consumed);
        if (info.error) return false;
        if (info.samples > 0) break;
        // Without output, going on makes sense only if input was consumed and some is left;
        // otherwise the loop would not end.
        if (info.bytes_consumed == 0 || inputBytes_ == 0) return false;
    }
    if (!out || info.channels == 0) return false;
    size_t samples = FitChannels(out, info.samples, info.channels, format_.channels);
    uint32_t perChannel = info.samples / info.channels;
    lastFrameSamples_ = perChannel;
    decodedSamples_ += perChannel;
    // The position follows the decoded samples, including those that are skipped or cannot be
    // fitted to the announced channels.
    deliveredBytes_ = decodedSamples_ * blockAlign_;
    if (!keep) return true;
    if (samples == 0) return true;
    if (format_.channels == 6) ReorderSixChannels(out, samples / 6);
    // A skip may span several frames. With 1500 to skip and frames of 1024, the first is dropped
    // whole and leaves 476; the next is kept from sample 476, which is byte 1904 in stereo.
    if (skipSamples_ >= int64_t(perChannel)) {
        skipSamples_ -= perChannel;
        return true;
    }
    size_t skip = size_t(skipSamples_) * blockAlign_;
    skipSamples_ = 0;
    size_t bytes = samples * 2;
    if (skip < bytes) KeepPcm(reinterpret_cast<const uint8_t*>(out) + skip, bytes - skip);
    return true;
}

bool ImportSession::SeekRaw(uint64_t frame) {
    if (!file_ || rawSampleRate_ == 0) return false;
    double s = double(frame) / double(rawSampleRate_);
    if (s >= lengthSeconds_) {
        end_ = true;
        return true;
    }
    uint32_t length = lastFrameSamples_ ? lastFrameSamples_ : frameLength_;
    double rate = double(firstRate_);
    double decodedSeconds = double(decodedSamples_) / rate;
    pcmBytes_ = 0;
    if (headerType_ == 1 || s < decodedSeconds) {
        uint64_t k = uint64_t(s * rate / length);
        if (k == 0) {
            // Within the first frame's output. Re-decoding from the first
            // node would yield one frame of the decoder's start-up first (the
            // frame a fresh start drops), so decoding starts afresh instead.
            end_ = false;
            decodedSamples_ = 0;
            skipSamples_ = int64_t(std::llround(s * rate));
            deliveredBytes_ = 0;
            return RestartRawDecoder();
        }
        if (k > 1) --k;
        if (k >= seekList_.size() || (k > 0 && seekList_[k] < dataStart_)) return false;
        RefillFrom(seekList_[k]);
        end_ = false;
        decodedSamples_ = k < 2 ? 0 : (k - 1) * length;
        int64_t skip = int64_t(std::llround(s * rate)) - int64_t(decodedSamples_);
        if (skip < 0) return false;
        skipSamples_ = skip;
        aacdlib_post_seek_reset(decoder_, -1);
        aacdlib_frame_info info{};
        aacdlib_decode(decoder_, &info, input_.data(), inputBytes_);  // primes the decoder, consumes nothing
        deliveredBytes_ = decodedSamples_ * blockAlign_;
        return true;
    }
    if (s > decodedSeconds) {
        uint64_t frames = uint64_t(rate / length * (s - decodedSeconds));
        for (uint64_t i = 0; i < frames; ++i)
            if (!DecodeRawFrame(false)) return false;
        int64_t skip = int64_t(std::llround(s * rate)) - int64_t(decodedSamples_);
        skipSamples_ = std::max<int64_t>(skip, 0);
        aacdlib_post_seek_reset(decoder_, -1);
    }
    return true;
}

// ---- session -------------------------------------------------------------

bool ImportSession::Start(const std::function<bool()>& allowMultichannel) {
    // A session that is running must be finished before it can start again.
    if (started_ || !opened_) return false;
    // Must come before the source is opened, as StartMp4 moves nextSample_ on to 2.
    nextSample_ = 1;
    skipBytes_ = 0;
    if (raw_) {
        // A stream that no longer opens starts and ends at once.
        if (!OpenRawStream()) end_ = true;
    } else if (!StartMp4(allowMultichannel)) {
        aacdlib_close(decoder_);
        decoder_ = nullptr;
        return false;
    }
    started_ = true;
    deliveredBytes_ = 0;
    pcmBytes_ = 0;
    return true;
}

// For raw streams true means that PCM is waiting. For MP4 it means that one sample was dealt with,
// possibly without output, so Read has to check and call again.
bool ImportSession::DecodeNextChunk() {
    if (raw_) {
        while (pcmBytes_ == 0)
            if (!DecodeRawFrame(true)) return false;
        return true;
    }
    return DecodeMp4Sample();
}

// Hands out waiting PCM first and decodes only when there is none, so one call returns at most
// what a single sample or frame left in pcm_. status is 0 except at the end.
ImportSession::ReadResult ImportSession::Read(void* buffer, int capacity, int* bytes, int* status) {
    if (!started_) return ReadResult::NotStarted;
    if (!buffer || capacity <= 0 || !bytes) return ReadResult::BadArguments;
    if (status) *status = 0;
    *bytes = 0;
    for (;;) {
        if (pcmBytes_ > 0) {
            size_t n = std::min(pcmBytes_, size_t(capacity));
            // When the caller's buffer takes just a part, it gets whole frames: 1000 bytes with 12
            // per frame become 996. The rest waits for the next call.
            if (n < pcmBytes_) n -= n % blockAlign_;
            std::memcpy(buffer, pcm_.data() + pcmStart_, n);
            pcmStart_ += n;
            pcmBytes_ -= n;
            *bytes = int(n);
            return ReadResult::Ok;
        }
        if (!DecodeNextChunk()) break;
    }
    // If decoding ends less than a second short of the announced length, the gap is filled with
    // zeros over as many calls as needed. A larger gap is reported as the end right away.
    uint64_t oneSecond = uint64_t(format_.channels) * uint64_t(format_.sampleRate) * 2;
    if (totalBytes_ > deliveredBytes_ && totalBytes_ - deliveredBytes_ < oneSecond) {
        uint64_t n = std::min<uint64_t>(totalBytes_ - deliveredBytes_, uint64_t(capacity));
        n -= n % blockAlign_;
        if (n > 0) {
            std::memset(buffer, 0, size_t(n));
            deliveredBytes_ += n;
            *bytes = int(n);
            return ReadResult::Ok;
        }
    }
    if (status) *status = 2;
    return ReadResult::End;
}

bool ImportSession::Seek(uint64_t frame) {
    if (!started_) return false;
    return raw_ ? SeekRaw(frame) : SeekMp4(frame);
}

// The MP4 handle has to be closed before the tags are written, because WriteTags refuses while
// mp4_ is open. If writing fails, started_ stays true and tagsModified_ stays set, so a further
// call tries the writing again.
bool ImportSession::Finish() {
    if (!started_) return false;
    aacdlib_close(decoder_);
    decoder_ = nullptr;
    if (raw_) {
        CloseRawStream();
    } else {
        if (mp4_) MP4Close(mp4_);
        mp4_ = MP4_INVALID_FILE_HANDLE;
        if (fragments_) fragments_->Close();
        if (tagsModified_ && !WriteTags()) return false;
    }
    started_ = false;
    return true;
}

// Changes the file in place, MP4 sources only. The modified mark is cleared after MP4Close reports
// success, so a failed write is not forgotten.
bool ImportSession::WriteTags() {
    if (raw_ || mp4_) return false;
    MP4FileHandle f = MP4Modify(path_.c_str());
    if (!f) return false;
    tags_.WriteTo(f);
    bool ok = MP4Close(f);
    if (ok) tagsModified_ = false;
    return ok;
}

}  // namespace velaplug
