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

#include "velacodec.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The usual float to 16-bit step: scale, saturate, round to nearest (adding
// and removing 1.5 x 2^23); eight at a time where SSE2 is there.
void to_pcm16(const float* in, int16_t* out, uint32_t n) {
    uint32_t k = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(32768.0f), lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
    for (; k + 8 <= n; k += 8) {
        __m128 a = _mm_mul_ps(_mm_loadu_ps(in + k), scale), b = _mm_mul_ps(_mm_loadu_ps(in + k + 4), scale);
        a = _mm_min_ps(_mm_max_ps(_mm_and_ps(a, _mm_cmpord_ps(a, a)), lo), hi);
        b = _mm_min_ps(_mm_max_ps(_mm_and_ps(b, _mm_cmpord_ps(b, b)), lo), hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b)));
    }
#endif
    for (; k < n; ++k) {
        float s = in[k] * 32768.0f;
        s = s == s ? s : 0.0f;
        s = s < -32768.0f ? -32768.0f : s;
        s = s > 32767.0f ? 32767.0f : s;
        out[k] = static_cast<int16_t>(static_cast<int32_t>((s + 12582912.0f) - 12582912.0f));
    }
}

}  // namespace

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
        to_pcm16(f.samples, pcm.data(), f.sample_count);
        std::fwrite(pcm.data(), sizeof(int16_t), f.sample_count, out);
    }
    if (std::fclose(out) != 0) status = 1;
    mp4dec_close(d);
    return status;
}
