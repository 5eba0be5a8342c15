// The MP4 decoding session and its mp4dec_ exports: the first AAC or MPEG
// audio track of a file, decoded chapter by chapter with pre-roll after a
// seek and the first and last frames cut to the range.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "audio_decoder.h"
#include "boxkit/boxkit.h"
#include "boxkit_file_adapter.h"
#include "os/uint128.h"
#include "velacodec/mp4dec.h"

namespace velacodec {
namespace {

class mp4_decoder_impl final : public codec_session {
public:
    ~mp4_decoder_impl() override {
        decoder_.reset();
        if (file_) std::fclose(file_);
    }

    void open(const std::u16string& path) {
        model_.clear();
        decoder_.reset();
        file_ = open_wide_path(path.c_str(), "rb");
        position_ = unknown_position;
        if (!file_) throw codec_error("could not open file");
        boxkit_callback_impl callbacks(&file_);
        boxkit::parse(boxkit::parse_chunk_tables | boxkit::parse_tags | boxkit::parse_audio, model_, callbacks);

        bool found = false;
        for (uint32_t i = 0; i < model_.tracks.size(); ++i) {
            if (model_.tracks[i]->type == boxkit::track_mp4a) {
                track_index_ = i;
                found = true;
                break;
            }
        }
        if (!found) throw codec_error("cannot find audio track to decode");
        const boxkit::track& t = track();
        boxkit::track_info info;
        t.get_info(info);
        // A rate above 65535 Hz does not fit the sample entry's 16 bits, which
        // writers then leave 0; the media's time scale carries it.
        if (info.sample_rate == 0 && info.time_scale > 65535) info.sample_rate = info.time_scale;
        if (info.sample_rate == 0) throw codec_error("invalid sample rate");
        if (info.channels == 0) throw codec_error("invalid channel count");
        if (info.time_scale == 0) throw codec_error("invalid timescale");
        time_scale_ = info.time_scale;
        end_sample_ = info.sample_count;
        track_end_ = 0;
        for (const auto& run : t.time_to_sample) track_end_ += uint64_t(run.count) * run.delta;
        iterator_.track_index = track_index_;

        track_channels_ = info.channels;
        track_rate_ = info.sample_rate;
        create_decoder();
        if (sample_rate_ == 0) throw codec_error("invalid sample rate");
        if (channels_ == 0) throw codec_error("invalid channel count");
    }

    uint32_t query_chapter_count() const { return model_.rows.size(); }

    double query_chapter_length(uint32_t chapter) const {
        if (chapter >= model_.rows.size()) throw codec_error("array access out of range");
        return (chapter_end(chapter) - static_cast<double>(model_.rows[chapter].start)) * 1e-7;
    }

    void initialize_decoding(uint32_t chapter) {
        // A refused call leaves the running decode as it was: nothing changes
        // before the chapter and its range are known to be good.
        if (chapter >= model_.rows.size()) throw codec_error("array access out of range");
        const double start = static_cast<double>(model_.rows[chapter].start) * 1e-7;
        const double end = chapter_end(chapter) * 1e-7;
        if (!(end > start)) throw codec_error("invalid decode range");
        leading_cut_ = 0;
        drop_count_ = 0;
        range_start_ = start;
        range_end_ = end;
        boxkit::sample_iterator::init(track(), iterator_, 0);
        initialized_ = true;
        seek(0.0);
    }

    void seek(double seconds) {
        if (!decoder_) throw codec_error("attempting to seek while not open.");
        if (!initialized_) throw codec_error("trying to decode without initialization");
        const double t = range_start_ + seconds;
        if (!(t < range_end_)) {
            current_sample_ = end_sample_;
            return;
        }
        const uint32_t dependency = static_cast<uint32_t>(decoder_->get_max_frame_dependency());
        uint64_t media_time = static_cast<uint64_t>(std::floor(t * time_scale_ + 0.5));
        // A range that starts in the first access unit, whose output the
        // decoder withholds, delivers its first sample from the second one:
        // a seek inside the range lands where a decode from its start has
        // come to, that much later in the media.
        media_time += t > range_start_ ? withheld_lead() : 0;
        // Decided on the media's time line: in seconds the withheld lead
        // rounds away, and a seek to the range's last sample would pass as
        // inside it.
        const uint64_t end = deliverable_end();
        if (samples_at(media_time) >= end) {
            current_sample_ = end_sample_;
            return;
        }
        uint32_t offset = 0;
        const uint32_t n = track().sample_from_time(media_time, &offset);
        if (n < dependency) {
            drop_count_ = n;
            current_sample_ = 0;
            // From the first unit on, a decoder as new as the one a decode
            // from the start had gives that decode's samples exactly.
            if (!decoder_fresh_) create_decoder();
        } else {
            drop_count_ = dependency;
            current_sample_ = n - dependency;
        }
        leading_cut_ = static_cast<uint32_t>(samples_at(media_time) - samples_at(media_time - offset));
        end_position_ = end;
        range_done_ = false;
        decoder_->reset_after_seek();
    }

    bool decode_frame(decoded_frame* out) {
        if (!decoder_ || !initialized_) throw codec_error("trying to decode without initialization");
        if (current_sample_ >= end_sample_ || range_done_) return false;
        const boxkit::track& t = track();
        for (;;) {
            boxkit::sample_iterator::seek(current_sample_, iterator_, model_);
            boxkit::sample_location loc;
            boxkit::sample_iterator::location(t, loc, iterator_);
            if (loc.size == 0) throw codec_error("invalid mp4 file");
            // A unit that the file cannot hold is refused before its buffer
            // is made: a table entry alone must not claim the memory.
            if (!within_file(loc.file_offset, loc.size)) throw codec_error("read error");
            if (buffer_.size() < loc.size) buffer_.resize(loc.size);
            // Units one after the other need no seek: each one would cost a
            // system call and the stream's buffer.
            if (loc.file_offset != position_) {
                position_ = unknown_position;
                if (fseeko(file_, static_cast<off_t>(loc.file_offset), SEEK_SET) != 0) throw codec_error("seek error");
            }
            if (std::fread(buffer_.data(), 1, loc.size, file_) != loc.size) {
                position_ = unknown_position;
                throw codec_error("read error");
            }
            position_ = loc.file_offset + loc.size;

            decoder_fresh_ = false;
            *out = decoded_frame{};
            bool decoded = false;
            try {
                decoded = decoder_->decode_frame(buffer_.data(), loc.size, out);
            } catch (const codec_error&) {
                // A damaged unit of the pre-roll only fails to warm the decoder
                // up, which sets itself right after a failure: the decode
                // after a seek past such a unit goes on.
                if (drop_count_ == 0) throw;
                *out = decoded_frame{};
            }
            bool produced = false;
            if (drop_count_ > 0) {
                --drop_count_;
            } else {
                // A frame that cannot be made for want of data before the
                // file's first unit (a cut from a longer stream starts so)
                // is delivered as the silence that stands in for it: the
                // range keeps its length and its timing.
                if (!decoded && out->sample_count == 0) throw codec_error("stream error");
                if (out->sample_rate != sample_rate_) throw codec_error("received sample rate different than expected");
                // Where the file's timing places this access unit, in samples
                // per channel at the output rate. Each unit's span is taken
                // between rounded ends, so spans of durations that are no
                // whole number of samples add up without drifting.
                const uint64_t start = samples_at(iterator_.decode_time);
                const uint64_t stop = samples_at(iterator_.decode_time + loc.duration);
                const uint64_t span = stop - std::min(start, stop);
                const uint64_t k = std::min<uint64_t>(leading_cut_, span);
                leading_cut_ -= static_cast<uint32_t>(k);
                // A unit inside the range delivers all that it decodes, as a
                // writer may give a unit a duration a few samples off its
                // frame; only the unit that reaches the range's end, or the
                // track's last, is cut to the time left to it.
                const bool last = current_sample_ + 1 >= end_sample_ || stop >= end_position_;
                const uint64_t left = std::min(stop, end_position_);
                const uint64_t n = last ? left - std::min(left, start + k) : ~uint64_t(0);
                if (last) range_done_ = true;
                const uint32_t c = out->channels;
                const uint64_t cut = std::min<uint64_t>(k * c, out->sample_count);
                out->samples += cut;
                out->sample_count -= static_cast<uint32_t>(cut);
                if (n < out->sample_count / std::max(c, 1u)) out->sample_count = static_cast<uint32_t>(n * c);
                // A unit that stands for no time and decodes to nothing is no frame.
                produced = last ? n > 0 : span > k || out->sample_count > 0;
            }
            ++current_sample_;
            if (produced) return true;
            if (current_sample_ >= end_sample_ || range_done_) throw codec_error("unespected error");
        }
    }

private:
    const boxkit::track& track() const { return *model_.tracks[track_index_]; }
    void create_decoder() {
        const boxkit::track& t = track();
        uint32_t channels = track_channels_, rate = track_rate_;
        decoder_ = audio_decoder_create(static_cast<int>(t.object_type),
                                        t.decoder_config.empty() ? nullptr : t.decoder_config.data(),
                                        static_cast<uint32_t>(t.decoder_config.size()), channels, rate);
        decoder_fresh_ = true;
        channels_ = channels;
        sample_rate_ = rate;
    }
    // Media units from the range start to the end of the first access unit,
    // when the range starts inside that unit and the decoder withholds it.
    uint64_t withheld_lead() {
        if (!decoder_->withholds_first_unit()) return 0;
        const uint64_t start = static_cast<uint64_t>(std::floor(range_start_ * time_scale_ + 0.5));
        uint32_t offset = 0;
        if (track().sample_from_time(start, &offset) != 0) return 0;
        boxkit::sample_iterator::seek(0, iterator_, model_);
        boxkit::sample_location first;
        boxkit::sample_iterator::location(track(), first, iterator_);
        return first.duration > offset ? first.duration - offset : 0;
    }
    // Samples per channel at the output rate from media time 0 to `media`,
    // rounded to the nearest; times no file can reach stay at the top.
    uint64_t samples_at(uint64_t media) const {
        const os::uint128 n = os::divide(os::multiply(media, sample_rate_) + time_scale_ / 2, time_scale_);
        return n.hi ? ~uint64_t(0) : n.lo;
    }
    // Where the range stops delivering, in samples at the output rate: its
    // end, or the end of the track's timing where that comes first, since
    // no sample plays there.
    uint64_t deliverable_end() const {
        const double samples = std::floor(range_end_ * sample_rate_ + 0.5);
        const uint64_t range_end = samples < 0x1p64 ? static_cast<uint64_t>(samples) : ~uint64_t(0);
        // A track without timing, or whose units all last no time, keeps
        // failing where it looks its sample up: no time lies in it.
        if (track_end_ == 0) return range_end;
        return std::min(range_end, samples_at(track_end_));
    }
    double chapter_end(uint32_t chapter) const {
        return chapter + 1 < model_.rows.size() ? static_cast<double>(model_.rows[chapter + 1].start)
                                                : static_cast<double>(model_.duration);
    }

    uint32_t track_index_ = 0;
    boxkit::file_model model_;
    uint32_t current_sample_ = 0;
    uint32_t end_sample_ = 0;
    uint64_t track_end_ = 0;  // media units the time-to-sample table spans
    boxkit::sample_iterator iterator_;
    double range_start_ = 0;
    double range_end_ = 0;
    uint32_t time_scale_ = 0;
    uint32_t leading_cut_ = 0;
    uint32_t drop_count_ = 0;
    uint32_t sample_rate_ = 0;
    uint32_t channels_ = 0;
    uint64_t end_position_ = 0;  // samples per channel at the output rate where the range ends
    bool range_done_ = true;     // the unit that reaches the range's end has been delivered
    uint32_t track_channels_ = 0, track_rate_ = 0;  // as the track states them
    bool decoder_fresh_ = false;                    // nothing decoded since it was made
    bool initialized_ = false;
    // The file's size is looked up again when a unit seems to lie past it,
    // for a file that has grown since.
    bool within_file(uint64_t offset, uint64_t size) {
        for (int look = 0; look < 2; ++look) {
            if (offset <= file_size_ && size <= file_size_ - offset) return true;
            position_ = unknown_position;
            if (look || fseeko(file_, 0, SEEK_END) != 0) break;
            const off_t end = ftello(file_);
            if (end < 0) break;
            file_size_ = static_cast<uint64_t>(end);
        }
        return false;
    }

    std::FILE* file_ = nullptr;
    uint64_t file_size_ = 0;
    static constexpr uint64_t unknown_position = ~uint64_t(0);
    uint64_t position_ = unknown_position;  // where the stream stands after the last unit read
    std::unique_ptr<audio_decoder> decoder_;
    std::vector<uint8_t> buffer_;
};

constexpr int failed = 2;

mp4_decoder_impl& session(mp4_decoder* h) {
    if (!h) throw codec_error("invalid parameters");
    return *static_cast<mp4_decoder_impl*>(session_of(h));
}

template <class Work>
int barrier(char* error_text, Work&& work) {
    return export_barrier(error_text, failed, on_success::clear_text, std::forward<Work>(work));
}

int open_decoder(mp4_decoder** out, const std::u16string& path, char* error_text) {
    return barrier(error_text, [&] {
        if (!out) throw codec_error("invalid parameters");
        create_session<mp4_decoder_impl>(out, [&](mp4_decoder_impl& s) { s.open(path); });
        return 0;
    });
}

}  // namespace
}  // namespace velacodec

using velacodec::barrier;
using velacodec::codec_error;
using velacodec::session;

VELACODEC_EXPORT int mp4dec_open_a(mp4_decoder** out, const char* path, char* error_text) {
    if (!path) return barrier(error_text, []() -> int { throw codec_error("could not open file"); });
    return velacodec::open_decoder(out, velacodec::ansi_path_to_wide(path), error_text);
}

VELACODEC_EXPORT int mp4dec_open_w(mp4_decoder** out, const char16_t* path, char* error_text) {
    if (!path) return barrier(error_text, []() -> int { throw codec_error("could not open file"); });
    return velacodec::open_decoder(out, std::u16string(path), error_text);
}

VELACODEC_EXPORT int mp4dec_query_chapter_count(mp4_decoder* h, uint32_t* count, char* error_text) {
    return barrier(error_text, [&] {
        uint32_t n = session(h).query_chapter_count();
        if (count) *count = n;
        return 0;
    });
}

VELACODEC_EXPORT int mp4dec_query_chapter_length(mp4_decoder* h, uint32_t chapter, double* seconds,
                                                 char* error_text) {
    return barrier(error_text, [&] {
        double s = session(h).query_chapter_length(chapter);
        if (seconds) *seconds = s;
        return 0;
    });
}

VELACODEC_EXPORT int mp4dec_initialize_decoding(mp4_decoder* h, uint32_t chapter, char* error_text) {
    return barrier(error_text, [&] {
        session(h).initialize_decoding(chapter);
        return 0;
    });
}

VELACODEC_EXPORT int mp4dec_seek(mp4_decoder* h, double seconds, char* error_text) {
    return barrier(error_text, [&] {
        // Seconds from the chapter start: a time before it, or no time at all,
        // names no place to decode from.
        if (!(seconds >= 0.0) || std::isinf(seconds)) throw codec_error("invalid parameters");
        session(h).seek(seconds);
        return 0;
    });
}

VELACODEC_EXPORT int mp4dec_decode_frame(mp4_decoder* h, decoded_frame* frame, char* error_text) {
    return barrier(error_text, [&] {
        if (!frame) throw codec_error("invalid parameters");
        return session(h).decode_frame(frame) ? 0 : 1;
    });
}
