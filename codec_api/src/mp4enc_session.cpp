/*
 * Encodes float samples to AAC and stores each access unit as one sample of an MP4 file's audio
 * track. Opening starts the encoder before the file, because the track's frame duration and
 * configuration bytes come from the encoder. Added samples go to the encoder, and the frames it
 * has ready are drained to the file at once. The end of input flushes the rest, closes the file,
 * then reopens it by path to store the collected chapter marks.
 */
#include "mp4enc_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "boxkit/commit.h"
#include "boxkit/file_model.h"
#include "boxkit_file_adapter.h"
#include "mp4enc_chapters.h"

namespace velacodec {

namespace {

constexpr char kBuildDate[] = "Feb 16 2006";
constexpr char kToolFormat[] = "Talvia AAC codec / %s";

// After on_eof the encoder session is gone; the handle only closes.
constexpr char kFinished[] = "MP4 encoder already finished";

}  // namespace

mp4_encoder_impl::~mp4_encoder_impl() {
    if (file_) MP4Close(file_);
}

CAACEncoderImpl& mp4_encoder_impl::encoder() {
    if (!encoder_) throw std::logic_error(kFinished);
    return *encoder_;
}

template <class Setup>
void mp4_encoder_impl::open_with(const Setup* setup, uint32_t channels, uint32_t rate, const char16_t* path) {
    channels_ = channels;
    sample_rate_ = rate;
    path_ = path ? path : u"";

    encoder_.reset();
    auto session = std::make_unique<CAACEncoderImpl>();
    if constexpr (std::is_same_v<Setup, aacenc_setup_ex>) session->open_ex(setup);
    else session->open(setup);
    // Stored only once its open has succeeded, so a setup that throws leaves no session and later
    // calls throw kFinished.
    encoder_ = std::move(session);

    file_ = MP4Create(path_.c_str());
    if (!file_) throw std::runtime_error("could not open output MP4 file");

    char tool[64];
    std::snprintf(tool, sizeof tool, kToolFormat, kBuildDate);
    if (!MP4SetMetadataTool(file_, tool)) throw std::runtime_error("could not set MP4 tool name");

    track_ = MP4AddAudioTrack(file_, sample_rate_, encoder_->get_frame_duration());
    if (track_ == MP4_INVALID_TRACK_ID) throw std::runtime_error("could not add audio track to output MP4 file");

    uint8_t config[64];
    uint32_t n = encoder_->get_mp4_configuration(config, sizeof config);
    if (n == 0) throw std::runtime_error("could not retrieve MP4 configuration");
    MP4SetTrackESConfiguration(file_, track_, config, n);

    frame_.assign(encoder_->get_maximum_frame_bytes(), 0);
    delay_ = encoder_->get_combined_delay();
    samples_written_ = 0;
    samples_added_ = 0;
    // Needs the delay and the zeroed count set above: with a delay of 1024 at 48000 Hz the mark
    // falls at about 0.0213 s, not 0.
    insert_chaptermark();
}

void mp4_encoder_impl::open_ex(const aacenc_setup_ex* setup, const char16_t* path) {
    if (!setup) throw std::invalid_argument("invalid argument");
    open_with(setup, setup->setup.channels, setup->setup.sample_rate, path);
}

void mp4_encoder_impl::open(const aacenc_setup* setup, const char16_t* path) {
    if (!setup) throw std::invalid_argument("invalid argument");
    open_with(setup, setup->channels, setup->sample_rate, path);
}

// Clearing both members makes a second call harmless and keeps the destructor from closing the
// file again.
void mp4_encoder_impl::close_file() {
    if (file_) {
        MP4Close(file_);
        file_ = MP4_INVALID_FILE_HANDLE;
    }
    encoder_.reset();
}

void mp4_encoder_impl::add_samples(const float* samples, uint32_t count) {
    encoder().add_samples(samples, count);
    // `count` covers all channels: 2048 stereo values add 1024.
    if (channels_) samples_added_ += count / channels_;
    write_ready_frames(false);
}

void mp4_encoder_impl::write_ready_frames(bool flush) {
    CAACEncoderImpl& e = encoder();
    uint32_t length = 0;
    while (e.get_frame(frame_.data(), &length)) {
        uint32_t d = e.get_frame_duration();
        if (flush) {
            // The track ends exactly at the input plus the encoder delay.
            const uint64_t limit = samples_added_ - samples_written_ + delay_;
            // With 5000 samples added, a delay of 1024 and 5120 already written, 904 remain, so a
            // 1024-sample frame is stored as 904. Later frames get 0 and are fetched but not
            // written.
            d = uint32_t(std::min<uint64_t>(d, limit));
        }
        if (d > 0) {
            samples_written_ += d;
            if (!MP4WriteSample(file_, track_, frame_.data(), length, d)) throw std::runtime_error("could not write MP4 sample");
        }
    }
}

void mp4_encoder_impl::insert_chaptermark() {
    if (!encoder_) throw std::logic_error(kFinished);
    add_chapter_mark(chapter_marks_, samples_added_, delay_, sample_rate_);
}

void mp4_encoder_impl::on_eof() {
    encoder().on_eof();
    write_ready_frames(true);
    // Must precede write_chapters, which opens and parses the same path.
    close_file();
    if (chapter_marks_.empty()) return;
    write_chapters();
}

void mp4_encoder_impl::write_chapters() {
    boxkit::file_model model;
    std::FILE* file = open_for_update(path_.c_str());
    if (!file) throw std::runtime_error("could not open file");
    boxkit_callback_impl callbacks(&file);
    try {
        boxkit::parse(boxkit::parse_all, model, callbacks);
        model.resize_rows(uint32_t(chapter_marks_.size()));
        model.index_map.clear();
        // Seconds become 100-ns units, rounded to nearest: 2.5 s gives 25000000.
        for (uint32_t i = 0; i < chapter_marks_.size(); ++i)
            model.rows[i].start = uint64_t(std::floor(chapter_marks_[i] * 1e7 + 0.5));
        boxkit::commit(model, callbacks);
    } catch (...) {
        // The raw FILE pointer has no owner to close it when parsing or committing throws.
        std::fclose(file);
        throw;
    }
    std::fclose(file);
}

// The cast yields null for a session of another kind, which is then refused like a null handle.
CMP4Encoder* mp4_encoder_of(::CMP4Encoder* handle) {
    CMP4Encoder* s = handle ? dynamic_cast<CMP4Encoder*>(session_of(handle)) : nullptr;
    if (!s) throw std::invalid_argument("invalid encoder handle");
    return s;
}

}  // namespace velacodec
