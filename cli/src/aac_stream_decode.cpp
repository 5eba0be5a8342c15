// ADTS, ADIF and raw AAC files: a sliding window over the file feeds the
// decoder one access unit at a time.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "decode.h"
#include "status.h"

namespace veladec {
namespace {

// The decoder is always offered at least this much (while the file lasts), so
// that every access unit reaches it whole wherever it sits in the store: the
// largest raw data block the decoder takes (64 channels of 6144 bits each).
// That also covers the longest ADTS frame its 13-bit frame_length can state,
// with the bytes the decoder may skip in front of it looking for the sync word.
constexpr int input_window = 64 * 768;
static_assert(input_window >= 768 + 8191);
// The window slides through a larger store, so the bytes left over are moved
// to its front only once in a while rather than after every frame.
constexpr int input_capacity = 4 * input_window;

struct input_buffer {
    int bytes_in_buffer = 0;
    int bytes_consumed = 0;
    uint64_t file_position = 0;  // file offset of data()[0]
    bool at_eof = false;
    // File offset where a tag found by its footer at the file's end begins;
    // the audio ends there.
    uint64_t trailing_tag = UINT64_MAX;
    std::FILE* file = nullptr;
    int start = 0;
    uint8_t store[input_capacity] = {};
    const uint8_t* data() const { return store + start; }
};

void input_buffer_read(input_buffer& b) {
    size_t want = size_t(input_capacity - b.start - b.bytes_in_buffer);
    size_t n = std::fread(b.store + b.start + b.bytes_in_buffer, 1, want, b.file);
    if (n < want) b.at_eof = true;
    b.bytes_in_buffer += int(n);
}

// Refills from the file position `position` (after a seek).
void input_buffer_reload(input_buffer& b, uint64_t position) {
    b.bytes_in_buffer = 0;
    b.bytes_consumed = 0;
    b.start = 0;
    b.file_position = position;
    b.at_eof = false;
    if (fseeko(b.file, off_t(position), SEEK_SET) != 0) {
        b.at_eof = true;
        return;
    }
    input_buffer_read(b);
}

void input_buffer_fill(input_buffer& b) {
    if (b.bytes_consumed > 0) {
        if (!b.at_eof && b.bytes_in_buffer < input_window) {
            if (b.bytes_in_buffer > 0) std::memmove(b.store, b.data(), size_t(b.bytes_in_buffer));
            b.start = 0;
            input_buffer_read(b);
        }
        b.bytes_consumed = 0;
    }
    // Trailing tag blocks end the audio.
    const char* d = reinterpret_cast<const char*>(b.data());
    int n = b.bytes_in_buffer;
    if (b.file_position == b.trailing_tag ||
        (n > 3 && std::memcmp(d, "TAG", 3) == 0) || (n > 11 && std::memcmp(d, "LYRICSBEGIN", 11) == 0) ||
        (n > 8 && std::memcmp(d, "APETAGEX", 8) == 0))
        b.bytes_in_buffer = 0;
}

void input_buffer_advance(input_buffer& b, int n) {
    b.bytes_consumed = n;
    b.start += n;
    b.file_position += uint64_t(n);
    b.bytes_in_buffer -= n;
}

// Skips n bytes, seeking in the file when they reach past the window.
void input_buffer_skip(input_buffer& b, uint64_t n) {
    if (n <= uint64_t(b.bytes_in_buffer)) {
        input_buffer_advance(b, int(n));
        input_buffer_fill(b);
    } else {
        input_buffer_reload(b, b.file_position + n);
        input_buffer_fill(b);
    }
}

uint32_t le32_at(const uint8_t* d) { return uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24; }

// Where an APE tag that may lack its header (APEv1 never has one) begins:
// only its footer, last in the file or in front of an ID3v1 block, states its
// size, so it cannot be known from its first bytes. UINT64_MAX when the file
// ends in no such tag.
uint64_t ape_tag_start(std::FILE* file, uint64_t file_size) {
    constexpr uint64_t footer = 32, id3v1 = 128;
    uint8_t tail[footer + id3v1] = {};
    const uint64_t tail_size = std::min<uint64_t>(file_size, sizeof tail);
    if (tail_size < footer || fseeko(file, off_t(file_size - tail_size), SEEK_SET) != 0 ||
        std::fread(tail, 1, size_t(tail_size), file) != tail_size)
        return UINT64_MAX;
    for (uint64_t after : {uint64_t(0), id3v1}) {
        if (tail_size < footer + after) break;
        if (after && std::memcmp(tail + tail_size - id3v1, "TAG", 3) != 0) break;
        const uint8_t* f = tail + tail_size - after - footer;
        if (std::memcmp(f, "APETAGEX", 8) != 0) continue;
        // The size counts the items and the footer, not the header.
        uint64_t size = le32_at(f + 12);
        if (le32_at(f + 20) & 0x80000000u) size += footer;
        const uint64_t end = file_size - after;
        if (size >= footer && size <= end) return end - size;
    }
    return UINT64_MAX;
}

bool is_adts_sync(const uint8_t* d) { return d[0] == 0xFF && (d[1] & 0xF6) == 0xF0; }

void adts_scan_frames(input_buffer& b, int& kbps, float& length) {
    uint64_t frames = 0, total_bytes = 0;
    uint32_t rate = 0;
    for (;;) {
        input_buffer_fill(b);
        if (b.bytes_in_buffer < 8 || !is_adts_sync(b.data())) break;
        if (frames == 0) rate = adts_sample_rate((b.data()[2] & 0x3C) >> 2);
        int frame_length = ((b.data()[3] & 3) << 11) | (b.data()[4] << 3) | (b.data()[5] >> 5);
        total_bytes += uint64_t(frame_length);
        // A frame shorter than its own header would never move the scan on.
        if (frame_length > b.bytes_in_buffer || frame_length < 7) break;
        input_buffer_advance(b, frame_length);
        ++frames;
    }
    double frames_per_second = rate * 0.0009765625;
    double kbytes_per_frame = frames ? double(total_bytes) / (double(frames) * 1000.0) : 0.0;
    kbps = int(kbytes_per_frame * 8.0 * frames_per_second + 0.5);
    length = frames_per_second != 0.0 ? float(double(frames) / frames_per_second) : 1.0f;
}

struct stream_info {
    int kind = 0;  // 0 raw, 1 ADTS, 2 ADIF
    int kbps = 0;
    float length = 0;
};

stream_info measure_stream(input_buffer& b, uint64_t tag_size, uint64_t file_size) {
    stream_info info;
    const uint8_t* d = b.data();
    if (b.bytes_in_buffer >= 2 && is_adts_sync(d)) {
        info.kind = 1;
        adts_scan_frames(b, info.kbps, info.length);
        input_buffer_reload(b, tag_size);
    } else if (b.bytes_in_buffer >= 4 && std::memcmp(d, "ADIF", 4) == 0) {
        info.kind = 2;
        int skip = (b.bytes_in_buffer > 4 && (d[4] & 0x80)) ? 9 : 0;
        uint32_t bitrate = 0;
        if (b.bytes_in_buffer >= 8 + skip)
            bitrate = (uint32_t(d[4 + skip] & 0x0F) << 19) | (uint32_t(d[5 + skip]) << 11) |
                      (uint32_t(d[6 + skip]) << 3) | (uint32_t(d[7 + skip]) >> 5);
        // A stated bit rate of 0 gives no length rather than a division by zero.
        info.length = file_size && bitrate ? float(double(file_size) * 8.0 / bitrate + 0.5) : 0.0f;
        info.kbps = int(bitrate * 0.001 + 0.5);
    }
    return info;
}

using file_ptr = std::unique_ptr<std::FILE, file_closer>;
using decoder_ptr = std::unique_ptr<aacdlib_decoder, decoder_closer>;

// Bytes of the input ADTS header in front of the payload: 7 (8 in the old
// format), plus the CRC word when the frame has one, since the new header
// declares none.
int adts_input_header_length(const uint8_t* frame, int available, bool old_adts) {
    int length = old_adts ? 8 : 7;
    if (available >= 2 && is_adts_sync(frame) && !(frame[1] & 1)) length += 2;
    return length;
}

int adts_input_channel_configuration(const uint8_t* frame) { return ((frame[2] & 1) << 2) | (frame[3] >> 6); }

uint32_t bits_at(const uint8_t* d, int position, int count) {
    uint32_t v = 0;
    for (int i = position; i < position + count; ++i) v = v << 1 | ((d[i / 8] >> (7 - i % 8)) & 1);
    return v;
}

// The ADTS frame that the decoder took from the front of `consumed` bytes.
// Looking for the sync word it may have skipped stray bytes (a tag between
// joined files, damage), which belong to no frame; the frame runs to its own
// frame_length, or as far as the decoder read should that be further.
struct adts_span {
    int start = 0, end = 0;
};

adts_span adts_frame_taken(const uint8_t* d, int consumed, int available, bool old_adts) {
    adts_span f;
    // The decoder's own search: twelve set bits at a byte boundary.
    while (f.start + 1 < consumed && !(d[f.start] == 0xFF && (d[f.start + 1] & 0xF0) == 0xF0)) ++f.start;
    if (f.start + 1 >= consumed) f.start = 0;
    f.end = consumed;
    const uint8_t* h = d + f.start;
    if (available - f.start >= 8) {
        // The old header has two more bits in front of the length when its ID bit is clear.
        const int length = int(bits_at(h, old_adts && !(h[1] & 0x08) ? 32 : 30, 13));
        f.end = std::min(std::max(f.start + length, consumed), available);
    }
    return f;
}

}  // namespace

decode_status decode_aac_file(const decode_options& o, float& song_length) {
    decode_outputs out(o);
    if (o.adts_output && !out.open_adts()) return decode_status::output_failed;
    file_ptr input(std::fopen(o.input_name.c_str(), "rb"));
    if (!input) {
        status_printf(stderr, "Error opening file: %s\n", o.input_name.c_str());
        return decode_status::failed;
    }
    uint64_t file_size = 0;
    if (fseeko(input.get(), 0, SEEK_END) == 0) {
        off_t end = ftello(input.get());
        file_size = end > 0 ? uint64_t(end) : 0;
    }
    auto buffer = std::make_unique<input_buffer>();
    input_buffer& b = *buffer;
    b.file = input.get();
    b.trailing_tag = ape_tag_start(b.file, file_size);
    input_buffer_reload(b, 0);

    uint64_t tag_size = 0;
    if (b.bytes_in_buffer >= 10 && std::memcmp(b.data(), "ID3", 3) == 0) {
        tag_size = ((uint64_t(b.data()[6]) << 21) | (uint64_t(b.data()[7]) << 14) | (uint64_t(b.data()[8]) << 7) |
                    uint64_t(b.data()[9])) + 10;
        // A version 4 tag may repeat its 10-byte header as a footer.
        if (b.data()[3] == 4 && (b.data()[5] & 0x10)) tag_size += 10;
        input_buffer_skip(b, tag_size);
    }

    decoder_ptr decoder(aacdlib_open());
    if (!decoder) {
        status_printf(stderr, "Memory allocation error\n");
        return decode_status::failed;
    }
    aacdlib_configuration* config = aacdlib_get_configuration(decoder.get());
    if (o.default_sample_rate) config->default_sample_rate = uint32_t(o.default_sample_rate);
    config->default_object_type = uint8_t(o.default_object_type);
    config->output_format = uint8_t(o.output_format);
    config->down_matrix = o.down_matrix;
    config->old_adts_format = o.old_adts;
    aacdlib_set_configuration(decoder.get(), config);

    stream_info info = measure_stream(b, tag_size, file_size);
    song_length = info.length;

    input_buffer_fill(b);
    uint32_t sample_rate = 0;
    uint8_t channels = 0;
    int32_t skip = aacdlib_init(decoder.get(), b.data(), uint32_t(b.bytes_in_buffer), &sample_rate, &channels);
    if (skip < 0) {
        status_printf(stderr, "Error initializing decoder library.\n");
        return decode_status::failed;
    }
    input_buffer_skip(b, uint64_t(skip));

    status_printf(stderr, "%s file info:\n", o.input_name.c_str());
    if (info.kind == 1)
        status_printf(stderr, "ADTS, %.3f sec, %d kbps, %d Hz\n\n", info.length, info.kbps, int(sample_rate));
    else if (info.kind == 2)
        status_printf(stderr, "ADIF, %.3f sec, %d kbps, %d Hz\n\n", info.length, info.kbps, int(sample_rate));
    else
        status_printf(stderr, "RAW\n\n");
    if (o.info_only) {
        out.keep();
        return decode_status::ok;
    }

    bool first_frame = true;
    int last_percent = -1;
    uint8_t last_error = 0;
    aacdlib_frame_info frame{};
    while (b.bytes_in_buffer > 0) {
        void* samples = out.decode(decoder.get(), frame, b.data(), uint32_t(b.bytes_in_buffer));
        last_error = frame.error;
        const bool wav_ordered = out.wav_ordered(frame);
        int consumed = int(std::min<uint32_t>(frame.bytes_consumed, uint32_t(b.bytes_in_buffer)));
        if (o.adts_output && frame.error == 0 && samples) {
            bool adts_in = frame.header_type == AACDLIB_HEADER_ADTS;
            adts_span unit{0, consumed};
            if (adts_in) unit = adts_frame_taken(b.data(), consumed, b.bytes_in_buffer, o.old_adts);
            const uint8_t* at = b.data() + unit.start;
            const int length = unit.end - unit.start;
            int header = adts_in ? adts_input_header_length(at, length, o.old_adts) : 0;
            // A frame that holds nothing behind its header is not copied.
            if (length > header) {
                int channel_config = adts_in ? adts_input_channel_configuration(at) : channel_configuration_of(*decoder);
                uint8_t h[7];
                make_adts_header(h, frame, channel_config, uint32_t(length - header));
                out.write_adts(h, at + header, size_t(length - header));
            }
        }
        input_buffer_advance(b, consumed);
        if (frame.error) status_printf(stderr, "Error: %s\n", aacdlib_get_error_message(frame.error));
        if (first_frame && frame.error == 0 && samples) {
            print_channel_info(frame);
            if (o.adts_output)
                status_printf(stderr, "Writing output MPEG-4 AAC ADTS file.\n\n");
            else if (!out.open_writer(frame, decoder.get()))
                return decode_status::output_failed;
            first_frame = false;
        }
        show_progress(b.file_position, file_size, last_percent);
        if (frame.error == 0 && frame.samples > 0) out.write_pcm(frame, samples, frame.samples, 0, wav_ordered);
        // A call that used no input would be repeated without end.
        if (out.failed() || consumed == 0) break;
        input_buffer_fill(b);
        if (!samples) break;
    }
    if (!out.close()) return decode_status::output_failed;
    if (last_error || out.format_changed()) return decode_status::failed;
    out.keep();
    return decode_status::ok;
}

}  // namespace veladec
