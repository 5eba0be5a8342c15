/*
 * Turns decoded samples into the bytes of a WAV or raw PCM file, putting six-channel output with a
 * speaker mask into WAV order on the way. Samples arrive either through audio_writer_write, which
 * converts the caller's values, or through audio_writer_room followed by audio_writer_commit,
 * where they are placed in the file's buffer beforehand. Both paths advance the same pending byte
 * count and samples_written, so file order and header sizes hold when they are mixed. Write errors
 * stick in the failed flag until audio_writer_close, which flushes, rewrites the WAV header with
 * the final sizes and frees the writer.
 */
#include "veladec/audio_writer.h"

#include <bit>
#include <cstring>
#include <new>

#include "aacdlib_wav_order.h"
#include "os/files.h"
#include "x86/reorder_sse2.h"

namespace veladec {
namespace {

// What gathers in the file's buffer between writes, and on top of it room
// for the largest frame the decoder gives (2048 samples of 64 channels at 16
// bits) to be decoded into.
constexpr size_t file_gather_bytes = size_t(1) << 16;
constexpr size_t file_buffer_bytes = file_gather_bytes + 2048 * 64 * 2;

// Larger sizes do not fit the 32-bit RIFF fields; they are pinned here.
constexpr uint64_t riff_size_limit = 0xFFFFFF00u;

// Rounds up to whole bytes: 24 bits give (24 + 7) / 8 = 3.
int bytes_per_sample(const audio_writer* w) { return (w->bits_per_sample + 7) / 8; }

uint32_t clamp_size(uint64_t size) { return size >= riff_size_limit ? uint32_t(riff_size_limit) : uint32_t(size); }

void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// put16 keeps just the low 16 bits of its argument, so v can be passed whole for the lower half.
void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

// samples_written counts single values across all channels, so the channel count does not enter
// here: 88200 values of 16 bits are 176400 bytes.
uint64_t data_size(const audio_writer* w) { return w->samples_written * uint64_t(bytes_per_sample(w)); }

// Bytes 0..35, alike in both headers but for the sizes and the format tag:
// RIFF size, "fmt " chunk size, then the format fields.
void put_riff_and_format(uint8_t* h, const audio_writer* w, uint32_t header_size, uint32_t fmt_size,
                         uint16_t format_tag) {
    // One value for every channel: six channels of 24 bits make 18 bytes, and at 48000 Hz a byte
    // rate of 864000.
    uint32_t block_align = uint32_t(w->channels) * uint32_t(bytes_per_sample(w));
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own eight bytes, the tag and the size field. With a 44-byte
    // header it is the data size plus 36. The sum is made in 64 bits, so the clamp sees it before
    // any wrap.
    put32(h + 4, clamp_size(data_size(w) + header_size - 8));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, fmt_size);
    put16(h + 20, format_tag);
    put16(h + 22, uint32_t(w->channels));
    put32(h + 24, w->sample_rate);
    put32(h + 28, w->sample_rate * block_align);
    put16(h + 32, block_align);
    put16(h + 34, uint32_t(w->bits_per_sample));
}

void put_data_chunk(uint8_t* p, const audio_writer* w) {
    std::memcpy(p, "data", 4);
    put32(p + 4, clamp_size(data_size(w)));
}

// Empties the gathered bytes into the file. The count is cleared before the write, so bytes that
// fail to go out are dropped and not tried again; the failed flag keeps the error for
// audio_writer_close.
bool flush_pending(audio_writer* w) {
    const size_t n = w->pending;
    w->pending = 0;
    if (n && std::fwrite(w->file_buffer.get(), 1, n, w->file) != n) {
        w->failed = true;
        return false;
    }
    return true;
}

// Writes past the buffer, so whatever is pending has to go out first or the bytes would land ahead
// of older samples.
bool put_bytes(audio_writer* w, const void* bytes, size_t n) {
    if (!flush_pending(w)) return false;
    if (std::fwrite(bytes, 1, n, w->file) != n) {
        w->failed = true;
        return false;
    }
    return true;
}


// Converts count values one at a time, with put storing each as bps bytes. When reordering, output
// slot c of each group of six takes the input value at aacdlib_wav_from_aac[c]. Values after the
// last whole group keep their order: of 14 values, 12 are reordered and 2 copied straight.
template <typename T, typename Put>
void convert(const audio_writer* w, bool reorder, const T* in, uint32_t count, uint8_t* out, Put put) {
    int bps = bytes_per_sample(w);
    if (!reorder) {
        for (uint32_t i = 0; i < count; ++i) put(in[i], out + size_t(i) * bps);
        return;
    }
    uint32_t whole = count - count % 6;
    for (uint32_t g = 0; g < whole; g += 6)
        for (int c = 0; c < 6; ++c) put(in[g + aacdlib_wav_from_aac[c]], out + size_t(g + c) * bps);
    for (uint32_t i = whole; i < count; ++i) put(in[i], out + size_t(i) * bps);
}

// The same reorder for values whose bytes already are the file's (16 and 32
// bits on a little-endian machine): whole values moved, no byte assembly.
template <typename T>
void reorder_six(const T* in, uint32_t count, uint8_t* out) {
    uint32_t whole = count - count % 6;
    for (uint32_t g = 0; g < whole; g += 6) {
        T frame[6];
#pragma GCC unroll 6
        for (int c = 0; c < 6; ++c) frame[c] = in[g + aacdlib_wav_from_aac[c]];
        std::memcpy(out + size_t(g) * sizeof(T), frame, sizeof frame);
    }
    std::memcpy(out + size_t(whole) * sizeof(T), in + whole, size_t(count - whole) * sizeof(T));
}

// 16 bits, the common case: a frame is one 64-bit and one 32-bit word, so the
// moves are shifts within them (on a little-endian machine, value 0 lowest).
void reorder_six(const int16_t* in, uint32_t count, uint8_t* out) {
    uint32_t whole = count - count % 6, g = 0;
#if defined(__SSE2__)
    // The result counts frames of six values, so g becomes the index of the first value left for
    // the scalar loop below.
    g = 6 * veladec_x86::reorder_six16_x4(in, whole / 6, reinterpret_cast<int16_t*>(out));
#endif
    for (; g < whole; g += 6) {
        // The names list the values from the lowest bits up. Input 10 11 12 13 14 15 (C L R Ls Rs
        // LFE) leaves as 11 12 10 15 13 14 (L R C LFE Ls Rs).
        uint64_t c_l_r_ls;
        uint32_t rs_lfe;
        std::memcpy(&c_l_r_ls, in + g, 8);
        std::memcpy(&rs_lfe, in + g + 4, 4);
        uint64_t l_r_c_lfe = (c_l_r_ls >> 16 & 0xFFFFFFFFu) | (c_l_r_ls & 0xFFFFu) << 32 | uint64_t(rs_lfe >> 16) << 48;
        uint32_t ls_rs = uint32_t(c_l_r_ls >> 48) | (rs_lfe & 0xFFFFu) << 16;
        std::memcpy(out + size_t(g) * 2, &l_r_c_lfe, 8);
        std::memcpy(out + size_t(g) * 2 + 8, &ls_rs, 4);
    }
    std::memcpy(out + size_t(whole) * 2, in + whole, size_t(count - whole) * 2);
}

}  // namespace

bool write_wav_header(audio_writer* w) {
    uint8_t h[44];
    // Format tag 3 marks float samples and 1 integer PCM. The 16-byte format chunk ends at byte
    // 36, where the data chunk begins.
    put_riff_and_format(h, w, sizeof h, 16, w->output_format == 4 ? 3 : 1);
    put_data_chunk(h + 36, w);
    return put_bytes(w, h, sizeof h);
}

bool write_wav_extensible_header(audio_writer* w, uint32_t channel_mask) {
    // The rest of {0000000x-0000-0010-8000-00AA00389B71} after its first byte.
    static const uint8_t guid_tail[15] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    uint8_t h[68];
    put_riff_and_format(h, w, sizeof h, 40, 0xFFFE);
    // 22 bytes of extension follow this field: 2 for the valid bits, 4 for the mask and 16 for the
    // GUID. They end at byte 60, and the 8-byte data chunk header brings the total to 68.
    put16(h + 36, 22);
    put16(h + 38, uint32_t(w->bits_per_sample));
    put32(h + 40, channel_mask);
    // The first GUID byte carries the real format tag, as the field at byte 20 holds 0xFFFE.
    h[44] = w->output_format == 4 ? 3 : 1;
    std::memcpy(h + 45, guid_tail, 15);
    put_data_chunk(h + 60, w);
    return put_bytes(w, h, sizeof h);
}

// Returns null for a missing name, a format outside 1 to 4, WAV on standard output, lack of memory
// or a file that cannot be opened. The format is checked before it indexes bits_by_format. The
// caller owns the result and releases it through audio_writer_close.
audio_writer* audio_writer_open(const char* name, uint32_t sample_rate, int channels, int output_format,
                                int file_type, uint32_t channel_mask) {
    static const int bits_by_format[5] = {0, 16, 24, 32, 32};
    if (!name || output_format < 1 || output_format > 4) return nullptr;
    bool to_stdout = name[0] == '-';
    // The WAV sizes are known only at the end, and closing seeks back to write them, which
    // standard output cannot be relied on to allow.
    if (to_stdout && file_type == audio_file_wav) return nullptr;
    auto* w = new (std::nothrow) audio_writer;
    if (!w) return nullptr;
    w->to_stdout = to_stdout;
    w->output_format = output_format;
    w->file_type = file_type;
    w->sample_rate = sample_rate;
    w->bits_per_sample = bits_by_format[output_format];
    w->channels = channels;
    w->channel_mask = channel_mask;
    if (to_stdout) os::set_binary(stdout);
    w->file = to_stdout ? stdout : std::fopen(name, "wb");
    if (!w->file) {
        delete w;
        return nullptr;
    }
    // Fewer, larger writes, the samples converted straight into the buffer
    // the file is written from; without memory for it the C library's
    // buffering stays.
    if (!to_stdout) {
        w->file_buffer.reset(new (std::nothrow) uint8_t[file_buffer_bytes]);
        if (w->file_buffer) {
            w->file_buffer_size = file_buffer_bytes;
            // The writer gathers samples itself, so a second buffer in the C library would just
            // add a copy. setvbuf has to come before any other operation on the stream, hence
            // before the header.
            std::setvbuf(w->file, nullptr, _IONBF, 0);
        }
    }
    // This header reserves the space at the front; audio_writer_close writes one of the same
    // length over it, choosing by the same channel_mask.
    if (file_type == audio_file_wav) {
        if (channel_mask)
            write_wav_extensible_header(w, channel_mask);
        else
            write_wav_header(w);
    }
    return w;
}

// Both count and skip are in single values over all channels, not in sample frames.
uint32_t audio_writer_write(audio_writer* w, const void* samples, uint32_t count, uint32_t skip, bool wav_ordered) {
    if (!w || !samples || count == 0) return 0;
    int bps = bytes_per_sample(w);
    const size_t bytes = size_t(count) * bps;
    // Into the file's buffer when they fit there, else through the scratch
    // buffer straight to the file.
    const bool buffered = w->file_buffer && bytes <= file_gather_bytes;
    // With 64000 bytes pending, 4096 more would pass 65536, so the buffer is emptied first. A
    // buffered block is at most 65536 bytes and therefore fits afterwards.
    if (buffered && w->pending + bytes > file_gather_bytes) flush_pending(w);
    if (!buffered) {
        // Older samples must reach the file before this block, which bypasses the buffer.
        if (!flush_pending(w)) return 0;
        try {
            if (w->scratch.size() < bytes) w->scratch.resize(bytes);
        } catch (const std::bad_alloc&) {
            w->failed = true;
            return 0;
        }
    }
    uint8_t* scratch = buffered ? w->file_buffer.get() + w->pending : w->scratch.data();
    const uint8_t* out = scratch;
    const bool reorder = w->channels == 6 && w->channel_mask != 0 && !wav_ordered;
    switch (w->output_format) {
        case 1:
            // Little-endian 16-bit samples already are the file's bytes; only
            // the 5.1 speaker reorder needs a copy (or the file's buffer).
            if (std::endian::native == std::endian::little && !reorder) {
                // Unbuffered, out points into the caller's samples and they are written without a
                // copy.
                out = reinterpret_cast<const uint8_t*>(static_cast<const int16_t*>(samples) + skip);
                if (buffered) std::memcpy(scratch, out, bytes);
            } else if (std::endian::native == std::endian::little)
                reorder_six(static_cast<const int16_t*>(samples) + skip, count, scratch);
            else
                convert(w, reorder, static_cast<const int16_t*>(samples) + skip, count, scratch,
                        [](int16_t v, uint8_t* p) { put16(p, uint16_t(v)); });
            break;
        case 2:
            // The low three bytes of each 32-bit value are kept, so -2 becomes FE FF FF.
            convert(w, reorder, static_cast<const int32_t*>(samples) + skip, count, scratch, [](int32_t v, uint8_t* p) {
                uint32_t u = uint32_t(v);
                p[0] = uint8_t(u);
                p[1] = uint8_t(u >> 8);
                p[2] = uint8_t(u >> 16);
            });
            break;
        case 3:
            if (std::endian::native == std::endian::little && reorder)
                reorder_six(static_cast<const int32_t*>(samples) + skip, count, scratch);
            else
                convert(w, reorder, static_cast<const int32_t*>(samples) + skip, count, scratch,
                        [](int32_t v, uint8_t* p) { put32(p, uint32_t(v)); });
            break;
        case 4:
            convert(w, reorder, static_cast<const float*>(samples) + skip, count, scratch, [](float v, uint8_t* p) {
                uint32_t u = 0;
                // Negative zero compares equal to zero and is written as four zero bytes; other
                // values keep their exact bits.
                if (v != 0.0f) std::memcpy(&u, &v, 4);
                put32(p, u);
            });
            break;
        default: return 0;
    }
    w->samples_written += count;
    if (buffered) {
        w->pending += bytes;
        return count;
    }
    size_t written = std::fwrite(out, size_t(bps), count, w->file);
    if (written != count) w->failed = true;
    return uint32_t(written);
}

// Lends space behind the pending bytes for up to 262144 bytes of 16-bit samples, or returns null
// when the caller must use its own buffer. The pointer holds until pending changes, so
// audio_writer_commit has to follow before any other write.
uint8_t* audio_writer_room(audio_writer* w, size_t bytes) {
    if (!w || !w->file_buffer || w->output_format != 1 || std::endian::native != std::endian::little ||
        bytes > w->file_buffer_size - file_gather_bytes)
        return nullptr;
    if (w->pending + bytes > w->file_buffer_size && !flush_pending(w)) return nullptr;
    return w->file_buffer.get() + w->pending;
}

uint32_t audio_writer_commit(audio_writer* w, uint32_t count, uint32_t skip, bool wav_ordered) {
    if (!w || !w->file_buffer || w->failed) return 0;
    const size_t bytes = size_t(count) * 2;
    uint8_t* placed = w->file_buffer.get() + w->pending;
    // Drops the first skip values by sliding the rest down; source and target can overlap, which
    // memcpy does not permit.
    if (skip) std::memmove(placed, placed + size_t(skip) * 2, bytes);
    if (w->channels == 6 && w->channel_mask != 0 && !wav_ordered) {
        try {
            if (w->scratch.size() < bytes) w->scratch.resize(bytes);
        } catch (const std::bad_alloc&) {
            w->failed = true;
            return 0;
        }
        // The reorder reads from this copy, since its destination is the place where the samples
        // lie now.
        std::memcpy(w->scratch.data(), placed, bytes);
        reorder_six(reinterpret_cast<const int16_t*>(w->scratch.data()), count, placed);
    }
    w->samples_written += count;
    w->pending += bytes;
    return count;
}

bool audio_writer_close(audio_writer* w) {
    if (!w) return false;
    // Pending samples belong at the end of the file, so they go out before the seek to the header.
    flush_pending(w);
    bool ok = !w->failed;
    if (w->file_type == audio_file_wav && !w->to_stdout) {
        if (std::fseek(w->file, 0, SEEK_SET) != 0)
            ok = false;
        else if (!(w->channel_mask ? write_wav_extensible_header(w, w->channel_mask) : write_wav_header(w)))
            ok = false;
    }
    if (w->to_stdout) {
        // Standard output belongs to the process, so it is flushed and left open.
        if (std::fflush(w->file) != 0) ok = false;
    } else if (std::fclose(w->file) != 0) {
        ok = false;
    }
    delete w;
    return ok;
}

}  // namespace veladec
