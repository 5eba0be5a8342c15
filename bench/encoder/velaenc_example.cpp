// velaenc_example: encodes a 44.1 kHz stereo WAV file to an ADTS stream
// through the aacenc_ exports of velacodec.
//   velaenc_example [-b kbit/s | -s kbit/s | -q quality] input.wav output.aac
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "adts_frame.h"
#include "velacodec.h"

namespace {

// The top byte is widened to unsigned before its shift, since 0x80 or more moved up 24 bits would
// not fit a signed int. Bytes 44 AC 00 00 (hex) give 44100.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// 16-bit PCM or 32-bit float WAV, read a block at a time so that a long input
// never sits in memory whole.
struct wav_reader {
    // Owned: the destructor closes it, also after open() has returned false.
    FILE* file = nullptr;
    // All four stay 0 until a "fmt " chunk of at least 16 bytes has been read.
    unsigned rate = 0, channels = 0, format = 0, bits = 0;
    uint64_t remaining = 0;   // bytes of the data chunk not yet read
    std::vector<uint8_t> block;
    ~wav_reader() {
        if (file) std::fclose(file);
    }

    // false with a message when the file is not a WAV file this reads.
    bool open(const char* path, std::string& error) {
        file = std::fopen(path, "rb");
        if (!file) {
            error = "cannot open input";
            return false;
        }
        if (std::fseek(file, 0, SEEK_END) != 0) {
            error = "cannot open input";
            return false;
        }
        const long length = std::ftell(file);
        std::rewind(file);
        uint8_t h[12];
        if (length < 12 || std::fread(h, 1, 12, file) != 12 || std::memcmp(h, "RIFF", 4) || std::memcmp(h + 8, "WAVE", 4)) {
            error = "not a WAV file";
            return false;
        }
        // Walks the chunks by their 8-byte headers. Positions are 64-bit, so adding a 32-bit chunk
        // size cannot wrap.
        for (uint64_t at = 12; at + 8 <= static_cast<uint64_t>(length);) {
            uint8_t c[8];
            if (std::fseek(file, static_cast<long>(at), SEEK_SET) != 0 || std::fread(c, 1, 8, file) != 8) break;
            const uint32_t size = le32(c + 4);
            const uint64_t body = at + 8;
            // The loop condition keeps body within length, so the subtraction cannot go below
            // zero. In a 100-byte file, a chunk at 36 has its body at 44 and may hold up to 56
            // bytes.
            if (size > static_cast<uint64_t>(length) - body) {
                error = "truncated chunk";
                return false;
            }
            if (!std::memcmp(c, "fmt ", 4) && size >= 16) {
                uint8_t f[26] = {};
                if (std::fread(f, 1, size >= 26 ? 26 : 16, file) < 16) break;
                format = le16(f);
                channels = le16(f + 2);
                rate = le32(f + 4);
                bits = le16(f + 14);
                // 0xFFFE marks the extensible layout, whose real format code is the first two
                // bytes of the sub-format at offset 24; hence the 26-byte read above.
                if (format == 0xFFFE && size >= 26) format = le16(f + 24);
            } else if (!std::memcmp(c, "data", 4)) {
                // Also refuses a data chunk that comes before any usable "fmt ", and ensures that
                // bits / 8 below is 2 or 4, never zero.
                if (!((format == 1 && bits == 16) || (format == 3 && bits == 32))) {
                    error = "only 16-bit PCM and 32-bit float WAV are read";
                    return false;
                }
                // Drops a partial last sample: 1001 bytes of 16-bit data count as 1000. The file
                // is left at the first sample, where read() carries on.
                remaining = size - size % (bits / 8);
                return true;
            }
            // Chunks are padded to an even length: a 5-byte body at 20 puts the next header at 26.
            at = body + size + (size & 1);
        }
        error = "no data chunk";
        return false;
    }

    // Up to `count` samples into `out`; the number read, 0 at the end.
    size_t read(float* out, size_t count) {
        const size_t width = bits / 8;
        const size_t bytes = static_cast<size_t>(std::min<uint64_t>(remaining, count * width));
        block.resize(bytes);
        const size_t got = std::fread(block.data(), 1, bytes, file) / width;
        // A short read ends the input: remaining becomes 0, so the next call returns 0.
        remaining = got * width < bytes ? 0 : remaining - bytes;
        const uint8_t* p = block.data();
        if (width == 2) {
            // The cast to int16_t restores the sign: bytes 00 80 (hex) become -32768, then -1.0.
            for (size_t i = 0; i < got; ++i) out[i] = static_cast<int16_t>(le16(p + 2 * i)) / 32768.0f;
        } else {
            for (size_t i = 0; i < got; ++i) {
                const uint32_t u = le32(p + 4 * i);
                std::memcpy(&out[i], &u, 4);
            }
        }
        return got;
    }
};

int usage() {
    std::fprintf(stderr,
                 "usage: velaenc_example [-b kbit/s | -s kbit/s | -q quality] [-a aot] input.wav output.aac\n"
                 "  aot: 1 LC (default), 2 LC with SBR, 3 LC with SBR and parametric stereo, 0 automatic\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    aacenc_setup setup;
    uint32_t aot = AACENC_AOT_LC;
    aacenc_setup_get_defaults(&setup);
    int i = 1;
    // Options are taken in pairs, so argv[i + 1] exists for each; exactly two paths must be left
    // over.
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        const std::string opt = argv[i];
        if (opt == "-b") aacenc_setup_set_bitrate(&setup, static_cast<uint32_t>(std::atof(argv[i + 1]) * 1000));
        else if (opt == "-s") aacenc_setup_set_bitrate_streaming(&setup, static_cast<uint32_t>(std::atof(argv[i + 1]) * 1000));
        else if (opt == "-q") aacenc_setup_set_quality(&setup, static_cast<float>(std::atof(argv[i + 1])));
        else if (opt == "-a") aot = static_cast<uint32_t>(std::atoi(argv[i + 1]));
        else return usage();
    }
    if (argc - i != 2) return usage();
    wav_reader in;
    std::string error;
    if (!in.open(argv[i], error)) {
        std::fprintf(stderr, "velaenc_example: %s\n", error.c_str());
        return 1;
    }
    setup.sample_rate = in.rate;
    setup.channels = in.channels;
    aacenc_setup_ex ex{};
    ex.size = sizeof ex;
    ex.version = 1;
    // Copies setup by value, so the options, rate and channels must all be in it by now.
    ex.setup = setup;
    ex.aot = aot;
    char err[64];
    CAACEncoder* enc = nullptr;
    if (aacenc_open_ex(&ex, &enc, err) != 0) {
        std::fprintf(stderr, "velaenc_example: %s\n", err);
        return 1;
    }
    uint8_t asc[8] = {};
    aacenc_get_mp4_configuration(enc, asc, sizeof asc);
    FILE* out = std::fopen(argv[i + 1], "wb");
    if (!out) {
        std::fprintf(stderr, "velaenc_example: cannot create output\n");
        aacenc_close(enc);
        return 1;
    }
    std::vector<uint8_t> frame(aacenc_get_maximum_frame_bytes(enc));
    // Writes out the frames that are ready. It ends on the text in err, not on len: true when the
    // encoder wants more input, false when a call failed.
    auto drain = [&] {
        for (;;) {
            uint32_t len = 0;
            if (aacenc_get_frame(enc, frame.data(), &len, err) != 0) return false;
            if (err[0]) return true;  // "send more samples"
            adts_write_frame(out, frame.data(), len, asc);
        }
    };
    bool ok = true;
    std::vector<float> samples(2 * 4096);
    for (size_t n; ok && (n = in.read(samples.data(), samples.size())) > 0;)
        ok = aacenc_add_samples(enc, samples.data(), static_cast<uint32_t>(n), err) == 0 && drain();
    // Ending the input lets the last frames be drained. After an earlier failure this is skipped,
    // so err still holds that failure's message.
    ok = ok && aacenc_on_eof(enc, err) == 0 && drain();
    if (!ok) std::fprintf(stderr, "velaenc_example: %s\n", err);
    std::fclose(out);
    aacenc_close(enc);
    return ok ? 0 : 1;
}
