// MPEG audio decoding speed, Layers III, II and I: whole process against
// whole process, each side decoding the same long and short input to 16-bit
// PCM on /dev/null, with the steady cost per second of audio from the two
// lengths (start-up set aside). Our side is mp4dec_driver (the mp4dec_
// exports) on MP4 files and mpa_frames_driver (the aacdec_ exports, frame by
// frame) on elementary streams. MP3 and MP2 are ffmpeg's encodings of the
// music-like test signal. ffmpeg writes Layer I into no MP4 file and has no
// Layer I encoder: that stream is written here, 384 kbit/s stereo with 20
// subbands of 5-bit samples and random codes, and compared as an elementary
// stream only.
//   bench_mpeg_audio_speed [long seconds (600)] [short seconds (30)] [runs (3)]
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "test_support/process.h"
#include "whole_process.h"

using namespace test_support;

namespace {

// MSB-first bits into bytes.
class bit_packer {
public:
    void put(uint32_t value, unsigned bits) {
        for (int i = static_cast<int>(bits) - 1; i >= 0; --i) {
            if (count_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
            ++count_;
        }
    }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t count_ = 0;
};

// MPEG-1 Layer I, 44.1 kHz stereo at 384 kbit/s, no CRC: 416-byte frames
// without padding. Subbands 0..19 of both channels carry 5-bit samples under
// random scale factors, lower for the higher subbands as in music.
bool write_layer1_stream(const std::string& path, double seconds) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::mt19937 rng(1);
    auto pick = [&](int lo, int hi) { return static_cast<uint32_t>(std::uniform_int_distribution<int>(lo, hi)(rng)); };
    constexpr unsigned frame_bytes = 416, coded = 20;
    const long frames = std::lround(seconds * 44100 / 384);
    bool ok = true;
    for (long n = 0; ok && n < frames; ++n) {
        bit_packer w;
        w.put(0xFFFF0000u | (12u << 12), 32);  // sync, MPEG-1, Layer I, no CRC, 384 kbit/s, 44.1 kHz, stereo
        for (unsigned sb = 0; sb < 32; ++sb) w.put(sb < coded ? 0x44 : 0, 8);  // allocation 4 in both channels
        for (unsigned sb = 0; sb < coded; ++sb)
            for (unsigned ch = 0; ch < 2; ++ch) w.put(pick(8 + sb / 2, 30 + sb), 6);
        for (unsigned s = 0; s < 12; ++s)
            for (unsigned i = 0; i < 2 * coded; ++i) w.put(pick(0, 30), 5);
        w.bytes().resize(frame_bytes, 0);
        ok = std::fwrite(w.bytes().data(), 1, frame_bytes, f) == frame_bytes;
    }
    return std::fclose(f) == 0 && ok;
}

// ffmpeg's encoding of the music-like signal into `format`.
auto ffmpeg_encoder(const std::string& codec, const std::string& format) {
    return [codec, format](const std::string& wav, const std::string& out) {
        return std::vector<std::string>{"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav, "-c:a", codec,
                                        "-b:a", "192k", "-f", format, out};
    };
}

}  // namespace

int main(int argc, char** argv) {
    const double long_s = argc > 1 ? std::atof(argv[1]) : 600.0, short_s = argc > 2 ? std::atof(argv[2]) : 30.0;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    if (!have_program("ffmpeg")) {
        std::fprintf(stderr, "ffmpeg not installed\n");
        return 1;
    }
    temp_dir dir;
    const std::string bin = VELA_BIN_DIR;
    const std::string mp4_driver = bin + "/mp4dec_driver", frames_driver = bin + "/mpa_frames_driver";
    struct stream {
        const char* name;
        const char* suffix;
        const char* codec;   // ffmpeg's encoder; null for the Layer I stream written here
        const char* format;  // ffmpeg's output format
        const std::string& driver;
    };
    const stream streams[] = {
        {"MP3 192k stereo in MP4", "mp4", "libmp3lame", "mp4", mp4_driver},
        {"MP2 192k stereo in MP4", "mp4", "mp2", "mp4", mp4_driver},
        {"MP2 192k stereo, frames", "mp2", "mp2", "mp2", frames_driver},
        {"MP1 384k stereo, frames", "mp1", nullptr, nullptr, frames_driver},
    };
    bench::print_header(long_s, short_s, runs);
    int failures = 0;
    for (unsigned i = 0; i < sizeof streams / sizeof streams[0]; ++i) {
        const stream& s = streams[i];
        const std::string a = dir.file("long" + std::to_string(i) + "." + s.suffix),
                          b = dir.file("short" + std::to_string(i) + "." + s.suffix);
        const bool made = s.codec ? bench::make_inputs(dir.path(), 44100, 2, long_s, short_s,
                                                       ffmpeg_encoder(s.codec, s.format), a, b)
                                  : write_layer1_stream(a, long_s) && write_layer1_stream(b, short_s);
        if (!made) {
            std::fprintf(stderr, "could not make the input of %s\n", s.name);
            ++failures;
            continue;
        }
        const bench::contest c{s.name, long_s, short_s, {s.driver, a}, {s.driver, b},
                               bench::ffmpeg_decode(a), bench::ffmpeg_decode(b)};
        const bench::outcome o = bench::measure(c, runs);
        bench::print_row(c, o);
        if (!o.ok()) ++failures;
        std::remove(a.c_str());
        std::remove(b.c_str());
    }
    return failures ? 1 : 0;
}
