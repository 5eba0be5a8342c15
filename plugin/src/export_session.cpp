#include "velaplug/export_session.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/files.h"
#include "os/modules.h"
#include "velaplug/stream_helpers.h"
#include "velastream.h"

namespace velaplug {
namespace {

constexpr size_t kOutputBytes = 49152;
constexpr int32_t kMaxLookAheadFrames = 16;
constexpr uint8_t kSilence[kMaxFrameBytes] = {};

bool HasVideoTrack(MP4FileHandle f) {
    uint32_t n = MP4GetNumberOfTracks(f);
    for (uint32_t i = 0; i < n; ++i) {
        const char* type = MP4GetTrackType(f, MP4FindTrackId(f, uint16_t(i)));
        if (type && std::strcmp(type, MP4_VIDEO_TRACK_TYPE) == 0) return true;
    }
    return false;
}

// The stream encoder is bound at its first call (on Windows it is
// delay-loaded from the shared folder that the plug-in added to PATH); a
// library that cannot be found there, or lacks a function the session calls,
// would take the host down at that call. It is looked for first, the way the
// binding looks for it, and kept once found.
bool StreamEncoderReachable() {
    static std::atomic<bool> found{false};
    if (found) return true;
    std::string error;
    void* module = os::load_module_by_name(os::shared_library_file("velastream").c_str(), &error);
    if (!module) return false;
    for (const char* name :
         {"aacStreamOpenEx", "ResetSbrHeaders", "aacStreamEncodeFrame32", "aacStreamClose32", "aacStreamDestroy32"})
        if (!os::module_function(module, name)) return false;
    found = true;
    return true;
}

bool FileOpensForReading(const std::string& path) {
    std::FILE* f = os::open_file(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

}  // namespace

ExportSession::ExportSession() : output_(kOutputBytes) {}

ExportSession::ExportSession(const AudioFormatRecord& format, const EncoderSettingsBlock& defaults)
    : block_(defaults), output_(kOutputBytes) {
    format_.sampleRate = std::clamp(format.sampleRate, 8000, 96000);
    format_.bitsPerSample = 16;  // the only width the export takes
    format_.channels = std::min(format.channels, 8);
}

ExportSession::~ExportSession() { Abandon(); }

void ExportSession::SetLength(uint32_t samples) {
    expectedSamples_ = samples;
    expectedSeconds_ = format_.sampleRate > 0 ? float(samples) / float(format_.sampleRate) : 0.0f;
}

std::string ExportSession::AdtsPath(const std::string& path) {
    size_t name = path.find_last_of("/\\");
    name = name == std::string::npos ? 0 : name + 1;
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < name) return path + ".aac";
    return path.substr(0, dot) + ".aac";
}

void ExportSession::CloseEncoder() {
    if (!encoder_) return;
    aacStreamClose32(encoder_);
    aacStreamDestroy32(encoder_);
    encoder_ = nullptr;
}

// Releases what a session that was started and never finished still holds.
void ExportSession::Abandon() {
    CloseEncoder();
    if (file_) MP4Close(file_);
    file_ = MP4_INVALID_FILE_HANDLE;
    started_ = false;
}

ExportSession::StartResult ExportSession::Start(int* systemError) {
    if (file_ || started_) return StartResult::AlreadyStarted;
    savedChannels_ = format_.channels;
    savedRate_ = format_.sampleRate;
    if (block_[Downmix] == 1) format_.channels = 1;
    if (block_[TargetSampleRate] == 0) block_[TargetSampleRate] = format_.sampleRate;
    format_.sampleRate = block_[TargetSampleRate];
    if (format_.sampleRate < 24000) block_[AacProfile] = kProfileLc;
    if (format_.bitsPerSample < 16) format_.bitsPerSample = 16;
    pcm_.clear();
    started_ = false;
    bytesPerChannelFrame_ = block_[AacProfile] == kProfileHe ? 4096 : 2048;
    int complexity = ComplexityForQuality(block_[CodecQuality]);

    createNew_ = true;
    if (FileOpensForReading(path_)) {
        MP4FileHandle existing = MP4Read(path_.c_str());
        bool video = existing && HasVideoTrack(existing);
        if (existing) MP4Close(existing);
        if (video)
            createNew_ = false;
        else
            os::remove_file(path_);
    }
    errno = 0;
    file_ = createNew_ ? MP4Create(path_.c_str(), 0, false, false) : MP4Modify(path_.c_str(), 0, false);
    if (!file_) {
        if (systemError) *systemError = errno ? errno : EIO;
        format_.channels = savedChannels_;
        format_.sampleRate = savedRate_;
        return StartResult::FileError;
    }
    MP4SetTimeScale(file_, 90000);
    // The dialog offers rates up to 448 kbit/s for any source; one the encoder
    // cannot carry would fail every export of these settings, so it is coded
    // at the most the encoder carries and the block keeps that rate. The
    // quality presets code at their own rates.
    const bool preset = block_[VbrMode] >= 3 && block_[VbrMode] <= 10;
    if (!preset)
        block_[BitRate] = std::min(block_[BitRate],
                                   MostCarriedKbps(format_.channels, format_.sampleRate, block_[AacProfile]));
    LookupRateAndBandwidth(format_.channels, block_[BitRate], block_[SuggestedSampleRate], block_[Bandwidth]);
    track_ = MP4AddAudioTrack(file_, uint32_t(format_.sampleRate), MP4_INVALID_DURATION, MP4_MPEG4_AUDIO_TYPE);
    if (MP4GetNumberOfTracks(file_, MP4_AUDIO_TRACK_TYPE) == 1) MP4SetAudioProfileLevel(file_, 15);
    configPending_ = true;
    frameCounter_ = 0;
    samplesWritten_ = 0;
    emptyUnits_ = 0;

    StreamSettings s{};
    s.profile = block_[AacProfile];
    s.bitRateKbps = block_[BitRate];
    s.rateMode = block_[VbrMode];
    s.sampleRate = format_.sampleRate;
    s.channels = format_.channels;
    // Eight channels come as L, R, C, LFE, Ls, Rs, Lsd, Rsd; the engine puts
    // the fourth last, and only as an LFE element do its elements make up
    // channel configuration 7 (without it the last is a full-band single
    // channel, which no configuration describes).
    s.lfeFlag = format_.channels == 8 ? 1 : 0;
    s.bandwidthHz = block_[Bandwidth];
    s.pns = block_[UsePNS];
    s.complexity = complexity;
    s.reorderChannels = 1;
    parametricStereo_ = s.profile == kProfileHe &&
                        UsesParametricStereo(s.channels, s.sampleRate, s.rateMode, s.bitRateKbps);
    if (parametricStereo_) s.profile = kProfileHePs;
    encoder_ = track_ != MP4_INVALID_TRACK_ID && StreamEncoderReachable() ? aacStreamOpenEx(&s) : nullptr;
    if (!encoder_) {
        // Nothing of a failed start stays open; a file made here goes again.
        MP4Close(file_);
        file_ = MP4_INVALID_FILE_HANDLE;
        if (createNew_) os::remove_file(path_);
        format_.channels = savedChannels_;
        format_.sampleRate = savedRate_;
        return StartResult::EncoderError;
    }
    // The open may code HE as LC (the quality presets above 6 on the codec
    // library's path) and says so in the record: the frames, offsets and
    // configuration follow what it codes.
    if (s.profile == kProfileLc && block_[AacProfile] != kProfileLc) {
        block_[AacProfile] = kProfileLc;
        parametricStereo_ = false;
        bytesPerChannelFrame_ = 2048;
    }
    frameBytes_ = uint32_t(format_.channels) * bytesPerChannelFrame_;
    started_ = true;
    return StartResult::Ok;
}

bool ExportSession::MakeConfigIfPending() {
    if (!configPending_) return true;
    configPending_ = false;
    uint8_t* config = nullptr;
    uint32_t length = 0;
    // Eight channels are coded as 7.1 (an LFE last, see Start): configuration 7.
    // Seven fit no configuration: a program config element describes them.
    int channels = parametricStereo_ ? 1 : format_.channels == 8 ? 7 : format_.channels;
    bool he = block_[AacProfile] == kProfileHe;
    int rate = he ? format_.sampleRate / 2 : format_.sampleRate;
    bool ok = format_.channels == 7 ? MakeSevenChannelAudioSpecificConfig(&config, &length, 1, rate, he)
              : he                  ? MakeSbrAudioSpecificConfig(&config, &length, 1, rate, channels)
                                    : MakeAudioSpecificConfig(&config, &length, 1, rate, channels);
    ok = ok && MP4SetTrackESConfiguration(file_, track_, config, length);
    std::free(config);
    return ok;
}

bool ExportSession::EncodeFrame(const uint8_t* pcm, uint32_t samplesPerChannel, uint32_t duration) {
    if (frameCounter_ == 1) ResetSbrHeaders(encoder_);
    int32_t produced = 0;
    if (frameCounter_ > 0) {
        if (aacStreamEncodeFrame32(encoder_, reinterpret_cast<const int16_t*>(pcm), output_.data(),
                                   int32_t(samplesPerChannel * uint32_t(format_.channels)), &produced) != 0)
            return false;
        if (produced < 0 || size_t(produced) > output_.size()) return false;
    }
    ++frameCounter_;
    if (duration == 0) duration = samplesPerChannel;
    if (frameCounter_ == 1) return true;
    // The stream engine writes nothing while it fills its look-ahead. An empty
    // sample would be an undecodable unit (and an ADTS frame without payload),
    // so none is written; Finish makes up the frames so that the track keeps
    // its length and the engine gives out all that it holds.
    if (produced == 0) {
        ++emptyUnits_;
        return true;
    }
    bool he = block_[AacProfile] == kProfileHe;
    MP4Duration offset = 0;
    switch (++samplesWritten_) {
    case 1: offset = he ? 4160 : 1600; break;
    case 2: offset = he ? 2112 : 0; break;
    default: break;
    }
    return MP4WriteSample(file_, track_, output_.data(), uint32_t(produced), duration, offset, true);
}

bool ExportSession::Write(const void* pcm, int bytes, bool* badArguments) {
    if (badArguments) *badArguments = false;
    if (!IsStarted()) return false;
    if (!pcm || bytes <= 0) {
        if (badArguments) *badArguments = true;
        return false;
    }
    const auto* in = static_cast<const uint8_t*>(pcm);
    pcm_.insert(pcm_.end(), in, in + bytes);
    bool ok = true;
    size_t at = 0;
    uint32_t samples = bytesPerChannelFrame_ / 2;
    while (pcm_.size() - at > frameBytes_) {
        if (!MakeConfigIfPending()) ok = false;
        // Every frame of the call is encoded; any sample that could not be
        // written fails the call.
        if (!EncodeFrame(pcm_.data() + at, samples, 0)) ok = false;
        at += frameBytes_;
    }
    pcm_.erase(pcm_.begin(), pcm_.begin() + long(at));
    return ok;
}

bool ExportSession::Finish(const std::string& tool) {
    if (!IsStarted()) return false;
    started_ = false;
    uint32_t samples = bytesPerChannelFrame_ / 2;
    size_t buffered = pcm_.size();
    bool ok = MakeConfigIfPending();
    if (buffered) {
        pcm_.resize(frameBytes_, 0);
        ok = EncodeFrame(pcm_.data(), samples, 0) && ok;
    }
    int64_t tail = std::min<int64_t>(int64_t(buffered / (size_t(format_.channels) * 2)), samples);
    bool he = block_[AacProfile] == kProfileHe;
    bool earlyEnd = false;
    if (he) {
        if (tail > 512 && !EncodeFrame(kSilence, samples, 0)) earlyEnd = true;
        tail -= 512;
        if (tail <= 0) tail += 2048;
    }
    if (!earlyEnd) {
        ok = EncodeFrame(kSilence, samples, 0) && ok;
        // One more frame for each unit the engine left empty; the engine's
        // look-ahead is a few frames, so a stream that stays empty ends here.
        for (int32_t made = 0; made < emptyUnits_ && made < kMaxLookAheadFrames; ++made)
            ok = EncodeFrame(kSilence, samples, 0) && ok;
        ok = EncodeFrame(kSilence, samples, uint32_t(tail)) && ok;
    } else {
        ok = false;
    }
    format_.channels = savedChannels_;
    format_.sampleRate = savedRate_;
    pcm_.clear();
    pcm_.shrink_to_fit();
    CloseEncoder();
    if (earlyEnd) {
        MP4Close(file_);
        file_ = MP4_INVALID_FILE_HANDLE;
        return false;
    }

    if (block_[HintForStreaming] == 1) AddHintTrack(file_, track_, "", true, 1500);
    tags_.WriteTo(file_);
    MP4SetMetadataTool(file_, tool.c_str());
    if (!MP4Close(file_)) ok = false;
    file_ = MP4_INVALID_FILE_HANDLE;
    MP4MakeIsmaCompliant(path_.c_str(), 0, true);
    MP4Optimize(path_.c_str(), nullptr, 0);

    if (block_[ExportAAC] == 1) {
        MP4FileHandle f = MP4Read(path_.c_str());
        bool exported = f && ExportTrackToRawFile(f, track_, AdtsPath(path_).c_str());
        if (f) MP4Close(f);
        // Only an MP4 file this export made goes, and only once its ADTS
        // copy is complete; a user's video file always stays.
        if (exported && createNew_) os::remove_file(path_);
        if (!exported) ok = false;
    }
    return ok;
}

}  // namespace velaplug
