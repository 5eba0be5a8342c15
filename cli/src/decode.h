// What the two decode paths share: their options, results and the ADTS and
// channel-table helpers.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "aacdlib.h"
#include "veladec/adts_header.h"

namespace veladec {

struct decode_options {
    std::string input_name;
    std::string output_name;  // "-" for standard output
    std::string adts_name;
    bool to_stdout = false;
    int default_sample_rate = 0;  // 0 keeps the decoder's default
    int default_object_type = 2;
    int output_format = 1;  // aacdlib_output_format
    int file_format = 1;    // 1 WAV, 2 raw PCM
    bool down_matrix = false;
    bool info_only = false;
    bool adts_output = false;
    bool old_adts = false;
    bool no_gapless = false;
};

// How a decode ended; anything but ok makes the program's exit status 1. A
// decoding error still leaves whatever PCM was written closed properly.
enum class decode_status {
    ok,            // decoded (or informed) cleanly
    failed,        // the input could not be decoded; its message is printed
    output_failed  // the output could not be created or written; its message is printed
};

decode_status decode_aac_file(const decode_options& options, float& song_length);
decode_status decode_mp4_file(const decode_options& options, float& song_length);

// The channel configuration of raw and ADIF input (which carry none of their
// own) as ADTS states it: from the channels the last frame decoded, before any
// up-mix of mono or fold to stereo. The frame's positions cannot serve: a raw
// stream keeps the mono layout whatever it holds.
int channel_configuration_of(const aacdlib_decoder& decoder);

const char* channel_position_name(uint8_t position);
uint32_t wav_channel_mask(const aacdlib_frame_info& frame);
void print_channel_info(const aacdlib_frame_info& frame);

// The outputs of one decode: the ADTS copy (-a) or the PCM writer, which
// opens on the first clean frame. Every failure prints its message; the
// destructor closes whatever is still open, so WAV sizes are always rewritten,
// and removes an ADTS file that it created itself unless the decode kept it.
class decode_outputs {
public:
    explicit decode_outputs(const decode_options& options) : o_(options) {}
    ~decode_outputs();
    decode_outputs(const decode_outputs&) = delete;
    decode_outputs& operator=(const decode_outputs&) = delete;

    // Creates the ADTS file; false when it cannot be.
    bool open_adts();
    // `lead` goes between the header and the payload: elements the raw data
    // block must carry ahead of the access unit's own.
    void write_adts(const uint8_t header[7], const uint8_t* payload, size_t length,
                    const std::vector<uint8_t>& lead = {});
    // Opens the PCM writer for the stream's first clean frame; false when it
    // cannot be. A writer that puts 5.1 in WAV order has the decoder convert
    // the frames after this one into that order.
    bool open_writer(const aacdlib_frame_info& frame, aacdlib_decoder* decoder);
    // Whether the frame just decoded came out in WAV order; asked before open_writer.
    bool wav_ordered(const aacdlib_frame_info& frame) const { return decoder_wav_order_ && frame.channels == 6; }
    // Decodes one access unit: straight into the PCM writer's buffer where
    // the writer is open and takes the samples as they are, else into the
    // decoder's own.
    void* decode(aacdlib_decoder* decoder, aacdlib_frame_info& frame, const uint8_t* bytes, uint32_t count);
    // Writes `count` values starting `skip` values into what decode returned.
    // A frame whose channel count or rate differs from the first one's is
    // not written: it ends the decode as a failure (see format_changed).
    void write_pcm(const aacdlib_frame_info& frame, const void* samples, uint32_t count, uint32_t skip,
                   bool wav_ordered);
    bool failed() const;
    bool format_changed() const { return format_changed_; }
    // The decode succeeded: what was written stays.
    void keep() { keep_ = true; }
    // Closes both; false when anything written went wrong.
    bool close();

private:
    const decode_options& o_;
    std::FILE* adts_ = nullptr;
    struct audio_writer* writer_ = nullptr;
    bool failed_ = false;
    bool reported_ = false;
    bool adts_created_ = false;  // the ADTS file did not exist before this decode
    bool adts_written_ = false;  // it holds at least one frame
    bool format_changed_ = false;
    bool keep_ = false;
    bool decoder_wav_order_ = false;  // the decoder converts six channels into WAV order
    void* room_ = nullptr;            // where decode put the last frame in the writer's buffer
};

// The console title shows how far the decode has come.
void show_progress(uint64_t done, uint64_t total, int& last_percent);

struct file_closer {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
struct decoder_closer {
    void operator()(aacdlib_decoder* d) const { aacdlib_close(d); }
};

}  // namespace veladec
