// One import of an AAC file (MP4/M4A track, or a raw ADTS or ADIF stream)
// as 16-bit PCM in the host's channel order, with seeking and tag
// write-back. Paths and tag texts are UTF-8; the Win32 reader session, which
// wraps it, turns the host's (in the ANSI code page) into UTF-8 once, and the
// tags it hands to the host back into that code page.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aacdlib.h"
#include "mp4file/mp4file.h"
#include "velaplug/export_session.h"
#include "velaplug/tags.h"

namespace velaplug {

class FragmentSamples;

class ImportSession {
public:
    enum class ReadResult { Ok, NotStarted, BadArguments, End };

    // Probes the file; Opened() tells whether it can be imported. A file that
    // does not open leaves its errno in *systemError.
    ImportSession(std::string path, int* systemError);
    ~ImportSession();
    ImportSession(const ImportSession&) = delete;
    ImportSession& operator=(const ImportSession&) = delete;

    bool Opened() const { return opened_; }
    bool IsRaw() const { return raw_; }
    const std::string& Path() const { return path_; }
    const AudioFormatRecord& Format() const { return format_; }
    uint32_t BlockAlign() const { return blockAlign_; }
    uint64_t DurationMs() const { return durationMs_; }
    uint64_t FileSize() const { return fileSize_; }
    // Seconds since 1970 of the file's last write, as probed.
    int64_t LastWriteTime() const { return lastWrite_; }
    uint64_t TotalBytes() const { return totalBytes_; }
    int32_t AverageBitRate() const { return averageBitRate_; }
    uint64_t PositionFrames() const { return blockAlign_ ? deliveredBytes_ / blockAlign_ : 0; }
    uint64_t LengthFrames() const { return blockAlign_ ? totalBytes_ / blockAlign_ : 0; }
    const char* Description();

    // `allowMultichannel` answers whether a source of more than two channels
    // may be imported (asked only for such sources).
    bool Start(const std::function<bool()>& allowMultichannel);
    bool IsStarted() const { return started_; }
    ReadResult Read(void* buffer, int capacity, int* bytes, int* status);
    bool Seek(uint64_t frame);
    // False when not started, or when modified tags could not be written.
    bool Finish();

    // The file's tags; a replaced text marks them for writing back at
    // Finish (the track number alone does not).
    const TagSet& Tags() const { return tags_; }
    void SetTag(std::string TagSet::*tag, const char* text) { tagsModified_ |= TagSet::Replace(tags_.*tag, text); }
    bool SetTrackNumber(int n) { return tags_.SetTrackNumber(n); }
    bool TagsModified() const { return tagsModified_; }
    // Writes the tags into an MP4 source that is not open for decoding.
    bool WriteTags();

private:
    bool ProbeMp4();
    bool ProbeRaw();
    bool OpenMp4Track(MP4FileHandle f, MP4TrackId* track, uint8_t* objectType, int* index);
    bool OpenFragments(MP4FileHandle f, MP4TrackId track, int index);
    bool ReadSample(MP4FileHandle f, MP4TrackId track, MP4SampleId id, MP4Duration* duration, MP4Duration* offset);
    uint64_t SampleDuration(MP4SampleId id);
    bool StartMp4(const std::function<bool()>& allowMultichannel);
    bool NewMp4Decoder(bool* surround);
    void PrerollMp4(MP4SampleId id);
    bool OpenRawStream();
    void CloseRawStream();
    bool RestartRawDecoder();
    uint64_t SkipId3v2Tag();
    void FillBuffer(uint32_t consumed);
    void RefillFrom(uint64_t position);
    void ScanAdtsFrames(uint32_t frameLength);
    bool DecodeNextChunk();
    bool DecodeMp4Sample();
    bool DecodeRawFrame(bool keep);
    void KeepPcm(const uint8_t* pcm, size_t bytes);
    bool SeekRaw(uint64_t frame);
    bool SeekMp4(uint64_t frame);
    aacdlib_decoder* NewDecoder(bool rawStream);

    // Raw stream state.
    std::FILE* file_ = nullptr;
    std::vector<uint8_t> input_;
    uint32_t inputBytes_ = 0;
    uint64_t dataStart_ = 0;
    bool eof_ = false;
    uint32_t firstRate_ = 0;
    int headerType_ = 0;  // 0 none, 1 ADTS, 2 ADIF
    std::vector<uint64_t> seekList_;
    uint64_t lastRecorded_ = ~uint64_t{0};
    uint64_t bufferEnd_ = 0;
    uint32_t frameLength_ = 1024;
    uint32_t lastFrameSamples_ = 0;
    uint64_t decodedSamples_ = 0;
    int64_t skipSamples_ = 0;
    double lengthSeconds_ = 1.0;
    bool end_ = false;
    uint64_t rawTotalBytes_ = 0;
    int32_t rawBitRate_ = 0;
    uint32_t rawSampleRate_ = 0;
    uint32_t rawChannels_ = 0;

    bool raw_ = false;
    uint64_t fileSize_ = 0;
    int64_t lastWrite_ = 0;
    aacdlib_decoder* decoder_ = nullptr;
    MP4SampleId nextSample_ = 1;
    bool started_ = false;
    MP4FileHandle mp4_ = MP4_INVALID_FILE_HANDLE;
    MP4TrackId track_ = MP4_INVALID_TRACK_ID;
    uint8_t objectType_ = 0;
    uint32_t sampleCount_ = 0;
    // Set when the file has movie fragments: every sample comes from them.
    bool fragmented_ = false;
    std::unique_ptr<FragmentSamples> fragments_;
    std::vector<uint8_t> sample_;  // the last sample read
    uint64_t timeScale_ = 0;
    double rateRatio_ = 0;
    std::vector<uint8_t> pcm_;
    size_t pcmStart_ = 0, pcmBytes_ = 0;
    std::string path_, description_;
    bool opened_ = false;
    uint32_t blockAlign_ = 0;
    int32_t averageBitRate_ = 0;
    AudioFormatRecord format_;
    uint64_t durationMs_ = 0;
    uint64_t totalBytes_ = 0, deliveredBytes_ = 0;
    uint64_t skipBytes_ = 0;
    TagSet tags_;
    bool tagsModified_ = false;
};

}  // namespace velaplug
