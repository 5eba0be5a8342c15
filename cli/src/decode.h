// What the two decode paths share: their options, results and the ADTS and
// channel-table helpers.
#pragma once
#include <cstdint>
#include <string>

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

// How a decode ended. A decoding error still leaves whatever was written
// closed properly; output failures are the program's failure.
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

// Message for a PCM writer that could not be opened.
void report_writer_open_failure(const decode_options& options);

}  // namespace veladec
