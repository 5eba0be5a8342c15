// What both decode paths write to: the ADTS copy or the PCM writer.
#include <algorithm>

#include "aacdlib_wav_order.h"
#include "decode.h"
#include "os/files.h"
#include "status.h"
#include "veladec/audio_writer.h"

namespace veladec {

bool decode_outputs::open_adts() {
    // Created exclusively, the file is known to be ours (a new regular file)
    // and may be removed again; anything that was there before is only written to.
    adts_ = os::create_new_file(o_.adts_name.c_str());
    adts_created_ = adts_ != nullptr;
    if (!adts_) adts_ = std::fopen(o_.adts_name.c_str(), "wb");
    if (!adts_) status_printf(stderr, "Error opening file: %s\n", o_.adts_name.c_str());
    return adts_ != nullptr;
}

decode_outputs::~decode_outputs() {
    close();
    // A failed decode leaves no empty copy behind; the frames copied before
    // the failure stay, as the PCM written before it does.
    if (adts_created_ && !keep_ && !adts_written_) std::remove(o_.adts_name.c_str());
}

void decode_outputs::write_adts(const uint8_t header[7], const uint8_t* payload, size_t length,
                                const std::vector<uint8_t>& lead) {
    if (!adts_) {
        failed_ = true;
        return;
    }
    adts_written_ = true;
    if (std::fwrite(header, 1, 7, adts_) != 7 ||
        (!lead.empty() && std::fwrite(lead.data(), 1, lead.size(), adts_) != lead.size()) ||
        std::fwrite(payload, 1, length, adts_) != length)
        failed_ = true;
}

bool decode_outputs::open_writer(const aacdlib_frame_info& frame, aacdlib_decoder* decoder) {
    const std::string& name = o_.to_stdout ? std::string("-") : o_.output_name;
    writer_ = audio_writer_open(name.c_str(), frame.sample_rate, frame.channels, o_.output_format, o_.file_format,
                                wav_channel_mask(frame));
    if (writer_) {
        // One pass over each frame instead of a conversion and a reorder.
        if (writer_->channels == 6 && writer_->channel_mask != 0) {
            aacdlib_wav_order_set(decoder, true);
            decoder_wav_order_ = true;
        }
        return true;
    }
    if (o_.output_format < 1 || o_.output_format > 4)
        status_printf(stderr, "Error: output sample format %d cannot be written to a file.\n", o_.output_format);
    else if (name[0] == '-')
        status_printf(stderr, o_.file_format == 1 ? "Error: a WAV file cannot be written to standard output.\n"
                                                  : "Error opening standard output.\n");
    else
        status_printf(stderr, "Error opening file: %s\n", name.c_str());
    reported_ = true;
    return false;
}

void* decode_outputs::decode(aacdlib_decoder* decoder, aacdlib_frame_info& frame, const uint8_t* bytes,
                             uint32_t count) {
    // The most any frame gives: 2048 samples (1024 doubled by SBR) of 64 channels, 16 bits each.
    constexpr uint32_t room_bytes = 2048 * 64 * 2;
    room_ = writer_ && !o_.adts_output ? audio_writer_room(writer_, room_bytes) : nullptr;
    void* into = room_;
    void* samples = room_ ? aacdlib_decode_frame(decoder, &frame, bytes, count, &into, room_bytes)
                          : aacdlib_decode(decoder, &frame, bytes, count);
    if (samples != room_) room_ = nullptr;
    return samples;
}

void decode_outputs::write_pcm(const aacdlib_frame_info& frame, const void* samples, uint32_t count, uint32_t skip,
                               bool wav_ordered) {
    if (!writer_) return;
    // One file holds one format: its header was written for the first frame.
    if (frame.channels != writer_->channels || frame.sample_rate != writer_->sample_rate) {
        if (frame.channels != writer_->channels)
            status_printf(stderr, "Error: the stream changes from %d to %d channels.\n", writer_->channels,
                          int(frame.channels));
        else
            status_printf(stderr, "Error: the stream changes its sample rate from %u to %u Hz.\n",
                          unsigned(writer_->sample_rate), unsigned(frame.sample_rate));
        format_changed_ = true;
        return;
    }
    if (room_ && samples == room_)
        audio_writer_commit(writer_, count, skip, wav_ordered);
    else
        audio_writer_write(writer_, samples, count, skip, wav_ordered);
}

bool decode_outputs::failed() const { return failed_ || format_changed_ || (writer_ && writer_->failed); }

bool decode_outputs::close() {
    if (writer_ && !audio_writer_close(writer_)) failed_ = true;
    writer_ = nullptr;
    if (adts_ && std::fclose(adts_) != 0) failed_ = true;
    adts_ = nullptr;
    if (failed_ && !reported_) {
        status_printf(stderr, "Error writing file: %s\n",
                      o_.adts_output ? o_.adts_name.c_str() : (o_.to_stdout ? "-" : o_.output_name.c_str()));
        reported_ = true;
    }
    return !failed_;
}

void show_progress(uint64_t done, uint64_t total, int& last_percent) {
    if (total == 0) return;
    int percent = int(std::min<uint64_t>(done / total * 100 + done % total * 100 / total, 100));
    if (percent <= last_percent) return;
    char title[64];
    std::snprintf(title, sizeof title, "%d%% decoding %s", percent, "veladec");
    set_console_title(title);
    last_percent = percent;
}

}  // namespace veladec
