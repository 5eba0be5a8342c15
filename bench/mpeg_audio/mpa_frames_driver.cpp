// mpa_frames_driver: decodes an MPEG audio elementary stream (Layer I, II or
// III frames back to back, as in an .mp1, .mp2 or .mp3 file) frame by frame
// through the aacdec_ exports, as a program holding the frames would, and
// writes 16-bit interleaved PCM to a file or /dev/null. It reads the file a
// block at a time, so that its memory does not grow with the input. The
// whole-process speed comparison runs it where ffmpeg puts a layer in no MP4
// file (Layer I).
//   mpa_frames_driver input [output.raw]
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frames.h"
#include "pcm16.h"
#include "velacodec.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: mpa_frames_driver input [output.raw]\n");
        return 1;
    }
    FILE* in = std::fopen(argv[1], "rb");
    if (!in) {
        std::fprintf(stderr, "mpa_frames_driver: cannot open %s\n", argv[1]);
        return 1;
    }
    FILE* out = std::fopen(argc > 2 ? argv[2] : "/dev/null", "wb");
    char text[64] = {0};
    audio_decoder* d = nullptr;
    if (!out || aacdec_open(&d, 0x6B, nullptr, 0, text) != 0) {
        std::fprintf(stderr, "mpa_frames_driver: %s\n", out ? text : "cannot open the output");
        if (out) std::fclose(out);
        std::fclose(in);
        return 1;
    }
    // No frame is longer than 8 KB; a block holds several.
    std::vector<uint8_t> block(1 << 16);
    size_t at = 0, held = 0;
    bool end = false;
    std::vector<int16_t> pcm;
    int status = 0;
    for (;;) {
        if (!end && held - at < 8192) {
            std::memmove(block.data(), block.data() + at, held - at);
            held -= at;
            at = 0;
            const size_t got = std::fread(block.data() + held, 1, block.size() - held, in);
            held += got;
            end = got == 0;
        }
        if (held - at < 4) break;
        const uint32_t n = mpa_test::frame_length(block.data() + at);
        if (n == 0) {
            ++at;  // not a header: look for the next sync
            continue;
        }
        if (n > held - at) break;  // a cut last frame
        decoded_frame f{};
        const int r = aacdec_decode_frame(d, block.data() + at, n, &f, text);
        at += n;
        if (r == 2) {
            std::fprintf(stderr, "mpa_frames_driver: %s\n", text);
            status = 1;
            break;
        }
        if (r != 0) continue;  // refers to data before the first frame
        if (pcm.size() < f.sample_count) pcm.resize(f.sample_count);
        drivers::to_pcm16(f.samples, pcm.data(), f.sample_count);
        std::fwrite(pcm.data(), sizeof(int16_t), f.sample_count, out);
    }
    if (std::fclose(out) != 0) status = 1;
    std::fclose(in);
    aacdec_close(d);
    return status;
}
