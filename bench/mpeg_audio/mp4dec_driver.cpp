// mp4dec_driver: decodes the first audio track of an MP4 file through the
// mp4dec_ exports, as a program would, and writes 16-bit (default) or float
// interleaved PCM to a file or /dev/null. Whole-process speed comparisons with
// ffmpeg run it; so do the build comparisons, which need exact output.
//   mp4dec_driver [-f] input.mp4 [output.raw]
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pcm16.h"
#include "velacodec.h"

int main(int argc, char** argv) {
    int i = 1;
    bool as_float = false;
    if (i < argc && std::strcmp(argv[i], "-f") == 0) {
        as_float = true;
        ++i;
    }
    if (i >= argc) {
        std::fprintf(stderr, "usage: mp4dec_driver [-f] input.mp4 [output.raw]\n");
        return 1;
    }
    const char* in = argv[i];
    const char* out_path = i + 1 < argc ? argv[i + 1] : "/dev/null";
    char text[64] = {0};
    mp4_decoder* d = nullptr;
    if (mp4dec_open_a(&d, in, text) != 0 || mp4dec_initialize_decoding(d, 0, text) != 0) {
        std::fprintf(stderr, "mp4dec_driver: %s\n", text);
        mp4dec_close(d);
        return 1;
    }
    FILE* out = std::fopen(out_path, "wb");
    if (!out) {
        std::fprintf(stderr, "mp4dec_driver: cannot open %s\n", out_path);
        mp4dec_close(d);
        return 1;
    }
    std::vector<int16_t> pcm;
    int status = 0;
    for (;;) {
        decoded_frame f{};
        const int r = mp4dec_decode_frame(d, &f, text);
        if (r == 1) break;
        if (r != 0) {
            std::fprintf(stderr, "mp4dec_driver: %s\n", text);
            status = 1;
            break;
        }
        if (as_float) {
            std::fwrite(f.samples, sizeof(float), f.sample_count, out);
            continue;
        }
        if (pcm.size() < f.sample_count) pcm.resize(f.sample_count);
        drivers::to_pcm16(f.samples, pcm.data(), f.sample_count);
        std::fwrite(pcm.data(), sizeof(int16_t), f.sample_count, out);
    }
    if (std::fclose(out) != 0) status = 1;
    mp4dec_close(d);
    return status;
}
