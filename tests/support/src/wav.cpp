/*
 * Reads and writes WAV files held whole in memory, with the samples as interleaved floats.
 * write_wav builds header and data in one byte vector for write_file; read_wav walks the chunks of
 * what read_file returns and stops at the first data chunk. Header numbers go through the put and
 * get helpers, low byte first whatever the host. Files that cannot be opened or parsed raise
 * exceptions.
 */
#include "test_support/wav.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace test_support {
namespace {
void put16(std::vector<uint8_t>& b, uint32_t v) { b.push_back(v & 0xff); b.push_back((v >> 8) & 0xff); }
void put32(std::vector<uint8_t>& b, uint32_t v) { put16(b, v & 0xffff); put16(b, v >> 16); }
uint32_t get16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t get32(const uint8_t* p) { return get16(p) | (get16(p + 2) << 16); }
}  // namespace

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot open " + path);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::vector<float> f32le_to_floats(const std::vector<uint8_t>& bytes) {
    // One to three trailing bytes are dropped, and the copy assumes a little-endian host.
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

void write_wav(const std::string& path, const pcm& audio, unsigned bits) {
    if (bits != 16 && bits != 32) throw std::invalid_argument("write_wav: bits must be 16 or 32");
    // The header's sizes are 32-bit fields, so the sample data has to stay below 4 GiB.
    uint32_t data_bytes = static_cast<uint32_t>(audio.samples.size() * (bits / 8));
    std::vector<uint8_t> b;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // 36 counts what follows this field before the samples: 4 for WAVE, 24 for the fmt chunk and 8
    // for the data header.
    put32(b, 36 + data_bytes);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(b, 16);
    put16(b, bits == 32 ? 3 : 1);
    put16(b, audio.channels);
    put32(b, audio.rate);
    put32(b, audio.rate * audio.channels * bits / 8);
    put16(b, audio.channels * bits / 8);
    put16(b, bits);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, data_bytes);
    for (float s : audio.samples) {
        if (bits == 16) {
            // Scaling by 32767 keeps 1.0 in range, and -32768 is never written. read_wav divides
            // by 32768, so full scale returns as about 0.99997. A NaN comes out of fmin as 1.0.
            long v = std::lround(std::fmax(-1.0, std::fmin(1.0, s)) * 32767.0);
            put16(b, static_cast<uint16_t>(static_cast<int16_t>(v)));
        } else {
            uint32_t u;
            // The bits are kept as they are, so values beyond 1.0 survive a round trip.
            std::memcpy(&u, &s, 4);
            put32(b, u);
        }
    }
    write_file(path, b);
}

pcm read_wav(const std::string& path) {
    std::vector<uint8_t> b = read_file(path);
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4))
        throw std::runtime_error(path + ": not a RIFF/WAVE file");
    pcm out;
    unsigned format = 0, bits = 0;
    size_t pos = 12;
    while (pos + 8 <= b.size()) {
        uint32_t size = get32(&b[pos + 4]);
        const uint8_t* body = &b[pos + 8];
        size_t avail = b.size() - pos - 8;
        if (!std::memcmp(&b[pos], "fmt ", 4)) {
            if (size < 16 || avail < 16) throw std::runtime_error(path + ": short fmt chunk");
            format = get16(body);
            out.channels = get16(body + 2);
            out.rate = get32(body + 4);
            bits = get16(body + 14);
            // The real tag sits at offset 24, and 40 bytes cover the whole 16-byte GUID there.
            if (format == 0xFFFE) {
                if (size < 40 || avail < 40) throw std::runtime_error(path + ": short extensible fmt");
                format = get16(body + 24);  // first two bytes of the sub-format GUID
            }
        } else if (!std::memcmp(&b[pos], "data", 4)) {
            if (!out.channels || !bits) throw std::runtime_error(path + ": data before fmt");
            // The size in the header may exceed what the file holds, so the bytes present are the
            // bound.
            size_t bytes = std::min<size_t>(size, avail);
            unsigned width = bits / 8;
            size_t n = bytes / width;
            out.samples.resize(n);
            // The format is checked per sample: an unsupported one with no samples gives an empty
            // result, not an exception.
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* p = body + i * width;
                float v = 0;
                // Eight-bit samples are unsigned, so 128 is zero. The bytes of a 24-bit sample
                // fill the top of a 32-bit word, which puts their sign in its sign bit: 00 00 40
                // becomes 0x40000000, or 0.5, and 00 00 80 becomes -1.
                if (format == 3 && bits == 32) { std::memcpy(&v, p, 4); }
                else if (format == 3 && bits == 64) { double d; std::memcpy(&d, p, 8); v = static_cast<float>(d); }
                else if (format == 1 && bits == 8) v = (p[0] - 128) / 128.0f;
                else if (format == 1 && bits == 16) v = static_cast<int16_t>(get16(p)) / 32768.0f;
                else if (format == 1 && bits == 24) v = static_cast<float>(static_cast<int32_t>((p[0] << 8) | (p[1] << 16) | (static_cast<uint32_t>(p[2]) << 24)) / 2147483648.0);
                else if (format == 1 && bits == 32) v = static_cast<float>(static_cast<int32_t>(get32(p)) / 2147483648.0);
                else throw std::runtime_error(path + ": unsupported sample format");
                out.samples[i] = v;
            }
            return out;
        }
        // Chunks are padded to an even length: a size of 5 advances 14 bytes.
        pos += 8 + size + (size & 1);
    }
    throw std::runtime_error(path + ": no data chunk");
}

}  // namespace test_support
