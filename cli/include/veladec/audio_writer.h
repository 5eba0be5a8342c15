// veladec's PCM output: WAV (44-byte canonical or 68-byte
// WAVE_FORMAT_EXTENSIBLE header) or raw PCM, to a file or standard output.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace veladec {

enum audio_file_type { audio_file_wav = 1, audio_file_raw = 2 };

struct audio_writer {
    bool to_stdout = false;
    int output_format = 1;  // aacdlib_output_format 1..4
    std::FILE* file = nullptr;
    int file_type = audio_file_wav;
    uint32_t sample_rate = 0;
    int bits_per_sample = 16;
    int channels = 0;
    uint64_t samples_written = 0;  // values of all channels
    uint32_t channel_mask = 0;     // non-zero: extensible header, 5.1 reordered to WAV order
    bool failed = false;           // a write or seek went wrong
    std::vector<uint8_t> scratch;  // conversion buffer, kept across frames
    // A file's samples gather here (standard output keeps its own buffering);
    // the file itself is unbuffered, so bytes are copied once, not twice, or
    // not at all where the decoder writes them here (audio_writer_room). Its
    // pages are touched only as far as it fills.
    std::unique_ptr<uint8_t[]> file_buffer;
    size_t file_buffer_size = 0;
    size_t pending = 0;  // bytes of file_buffer not yet written
};

// A name starting with '-' writes to standard output. Null for an output
// format outside 1..4, a WAV to standard output (its sizes could never be
// rewritten) or a file that cannot be created.
audio_writer* audio_writer_open(const char* name, uint32_t sample_rate, int channels, int output_format,
                                int file_type, uint32_t channel_mask);
// Writes `count` values starting `skip` values into `samples` (in the output
// format); returns the number of values written. `wav_ordered`: the 5.1
// frames already are in WAV order (the decoder put them so), nothing to move.
uint32_t audio_writer_write(audio_writer* writer, const void* samples, uint32_t count, uint32_t skip,
                            bool wav_ordered = false);
// Where `bytes` of samples may be put straight into the file's buffer and
// then taken with audio_writer_commit: null when the writer has no buffer of
// its own, or its values are not yet the file's bytes (a sample format
// other than 16 bits, or a 5.1 reorder that a frame in WAV order avoids).
uint8_t* audio_writer_room(audio_writer* writer, size_t bytes);
// Takes `count` values starting `skip` values into what was put at the
// room's start, as audio_writer_write would take them from elsewhere.
uint32_t audio_writer_commit(audio_writer* writer, uint32_t count, uint32_t skip = 0, bool wav_ordered = false);
// Rewrites the WAV sizes, closes the file and frees the writer; false when any
// write, the rewrite or the close failed.
bool audio_writer_close(audio_writer* writer);

// The headers at the file's current position (the data size so far).
bool write_wav_header(audio_writer* writer);
bool write_wav_extensible_header(audio_writer* writer, uint32_t channel_mask);

}  // namespace veladec
