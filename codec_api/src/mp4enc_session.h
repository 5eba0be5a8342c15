// The MP4 file encoder behind the mp4enc_ exports: an AAC encoder session
// whose access units go into an MP4 file, with chapter marks written at the end.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "aacenc_session.h"
#include "mp4file/mp4file.h"
#include "velacodec/mp4enc.h"

namespace velacodec {

// The interface, in the slot order callers rely on.
class CMP4Encoder : public codec_session {
public:
    virtual void open_ex(const aacenc_setup_ex* setup, const char16_t* path) = 0;
    virtual void open(const aacenc_setup* setup, const char16_t* path) = 0;
    virtual void close_file() = 0;
    virtual void add_samples(const float* samples, uint32_t count) = 0;
    virtual void insert_chaptermark() = 0;
    virtual void on_eof() = 0;
};

class mp4_encoder_impl final : public CMP4Encoder {
public:
    mp4_encoder_impl() = default;
    ~mp4_encoder_impl() override;
    mp4_encoder_impl(const mp4_encoder_impl&) = delete;
    mp4_encoder_impl& operator=(const mp4_encoder_impl&) = delete;

    void open_ex(const aacenc_setup_ex* setup, const char16_t* path) override;
    void open(const aacenc_setup* setup, const char16_t* path) override;
    void close_file() override;
    void add_samples(const float* samples, uint32_t count) override;
    void insert_chaptermark() override;
    void on_eof() override;

private:
    template <class Setup>
    void open_with(const Setup* setup, uint32_t channels, uint32_t rate, const char16_t* path);
    void write_ready_frames(bool flush);
    void write_chapters();
    CAACEncoderImpl& encoder();

    std::vector<uint8_t> frame_;
    MP4FileHandle file_ = MP4_INVALID_FILE_HANDLE;
    MP4TrackId track_ = MP4_INVALID_TRACK_ID;
    std::unique_ptr<CAACEncoderImpl> encoder_;
    uint32_t delay_ = 0;
    uint64_t samples_added_ = 0;    // per channel
    uint64_t samples_written_ = 0;  // per channel: the durations of the samples written
    uint32_t channels_ = 0;
    uint32_t sample_rate_ = 0;
    std::vector<double> chapter_marks_;
    std::u16string path_;
};

// The session behind an exported handle.
CMP4Encoder* mp4_encoder_of(::CMP4Encoder* handle);

}  // namespace velacodec
