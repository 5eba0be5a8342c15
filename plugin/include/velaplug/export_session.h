// One export of 16-bit interleaved PCM into an MP4 file (new, or added to an
// existing MP4 file with a video track), optionally written out as ADTS.
// Paths and tag texts are UTF-8; the Win32 session object, which wraps this
// class, turns the host's (in the ANSI code page) into UTF-8 once.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "mp4file/mp4file.h"
#include "velaplug/settings.h"
#include "velaplug/tags.h"

struct StreamEncoderState;

namespace velaplug {

// The host's audio format record: rate, bits, channels and six unused words.
struct AudioFormatRecord {
    int32_t sampleRate = 44100;
    int32_t bitsPerSample = 16;
    int32_t channels = 2;
    int32_t reserved[6] = {};
};
static_assert(sizeof(AudioFormatRecord) == 36);

// Largest PCM block of one frame: 8 channels of 2048 samples.
inline constexpr size_t kMaxFrameBytes = 8 * 4096;

class ExportSession {
public:
    enum class StartResult { Ok, FileError, EncoderError, AlreadyStarted };

    ExportSession();  // the defaults session
    // A session for the host's format, with a copy of the defaults' block.
    ExportSession(const AudioFormatRecord& format, const EncoderSettingsBlock& defaults);
    ~ExportSession();
    ExportSession(const ExportSession&) = delete;
    ExportSession& operator=(const ExportSession&) = delete;

    EncoderSettingsBlock& Settings() { return block_; }
    const AudioFormatRecord& Format() const { return format_; }
    // The settings dialog raises narrower sample formats to this width.
    void RaiseBitsPerSample(int32_t bits) { format_.bitsPerSample = std::max(format_.bitsPerSample, bits); }
    void SetPath(std::string path) { path_ = std::move(path); }
    const std::string& Path() const { return path_; }

    // Written into the file by Finish.
    TagSet& Tags() { return tags_; }
    void SetLength(uint32_t samples);
    uint32_t ExpectedSamples() const { return expectedSamples_; }
    float ExpectedSeconds() const { return expectedSeconds_; }

    // errno of a failed file open is left in *systemError.
    StartResult Start(int* systemError);
    // False when not started (*badArguments false) or for a null buffer or
    // zero length (*badArguments true), and when a sample could not be written.
    bool Write(const void* pcm, int bytes, bool* badArguments);
    // `tool` names the encoder in the file's tool tag.
    bool Finish(const std::string& tool);
    bool IsStarted() const { return file_ != MP4_INVALID_FILE_HANDLE && started_; }
    bool AddedToExistingFile() const { return !createNew_; }
    // The ADTS path of an output path: the file name's extension becomes ".aac".
    static std::string AdtsPath(const std::string& path);

private:
    bool EncodeFrame(const uint8_t* pcm, uint32_t samplesPerChannel, uint32_t duration);
    bool MakeConfigIfPending();
    void CloseEncoder();
    void Abandon();

    std::string path_;
    MP4FileHandle file_ = MP4_INVALID_FILE_HANDLE;
    MP4TrackId track_ = MP4_INVALID_TRACK_ID;
    EncoderSettingsBlock block_;
    bool started_ = false;
    bool createNew_ = true;
    bool parametricStereo_ = false;
    AudioFormatRecord format_;
    TagSet tags_;
    uint32_t frameBytes_ = 0;
    uint32_t bytesPerChannelFrame_ = 2048;
    std::vector<uint8_t> pcm_;
    bool configPending_ = false;
    int32_t frameCounter_ = 0;
    int32_t samplesWritten_ = 0;  // MP4 samples of this export
    int32_t emptyUnits_ = 0;      // encoder calls that produced no bytes
    uint32_t expectedSamples_ = 0;
    float expectedSeconds_ = 0;
    StreamEncoderState* encoder_ = nullptr;
    int32_t savedChannels_ = 0;
    int32_t savedRate_ = 0;
    std::vector<uint8_t> output_;
};

}  // namespace velaplug
