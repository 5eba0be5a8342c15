/* A plain C caller of velacodec: encodes raw 16-bit stereo at 44.1 kHz
 * either into MP4 at a quality with an audio object type (mp4enc; 1 LC,
 * 2 HE-AAC, 3 HE-AAC v2) or into ADTS at a bit rate (aacenc: its raw access
 * units, each behind its ADTS header), optionally with the x87 unit set to
 * round toward zero first, as some hosts leave it. The comparison of the
 * Windows build with the Linux one runs it: the encoders' bits must not
 * follow the caller's x87 mode.
 *   velacodec_host_example [-x87-truncate] mp4 QUALITY AOT in.raw out.m4a
 *   velacodec_host_example [-x87-truncate] adts KBPS in.raw out.aac */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "adts_frame.h"
#include "velacodec.h"

static void x87_round_toward_zero(void) {
#if defined(__i386__) || defined(__x86_64__)
    unsigned short cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    cw |= 0x0c00;
    __asm__ volatile("fldcw %0" : : "m"(cw));
#endif
}

static float* read_raw(const char* path, long* count) {
    FILE* f = fopen(path, "rb");
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    const long n = ftell(f) / 2;
    fseek(f, 0, SEEK_SET);
    short* s = malloc(2 * (size_t)n + 2);
    float* p = malloc(4 * (size_t)n + 4);
    const int ok = s && p && n >= 0 && fread(s, 2, (size_t)n, f) == (size_t)n;
    fclose(f);
    if (!ok) {
        free(s);
        free(p);
        return NULL;
    }
    for (long i = 0; i < n; ++i) p[i] = s[i] / 32768.0f;
    free(s);
    *count = n;
    return p;
}

int main(int argc, char** argv) {
    int a = 1;
    if (argc > 1 && !strcmp(argv[1], "-x87-truncate")) {
        x87_round_toward_zero();
        ++a;
    }
    const int mp4 = argc > a && !strcmp(argv[a], "mp4");
    if (argc - a != (mp4 ? 5 : 4)) {
        fprintf(stderr, "usage: %s [-x87-truncate] mp4 QUALITY AOT|adts KBPS in.raw out\n", argv[0]);
        return 2;
    }
    const char* in = argv[argc - 2];
    const char* out = argv[argc - 1];
    long n = 0;
    float* p = read_raw(in, &n);
    if (!p) return 1;
    char e[256] = "";
    aacenc_setup st;
    aacenc_setup_get_defaults(&st);
    if (mp4) {
        aacenc_setup_set_quality(&st, (float)atof(argv[a + 1]));
        aacenc_setup_ex sx;
        memset(&sx, 0, sizeof sx);
        sx.size = sizeof sx;
        sx.version = 1;
        sx.setup = st;
        sx.aot = (uint32_t)atoi(argv[a + 2]);
        CMP4Encoder* m;
        if (mp4enc_open_ex_a(&sx, out, &m, e)) return fprintf(stderr, "%s\n", e), 1;
        for (long i = 0; i < n; i += 2048)
            if (mp4enc_add_samples(m, p + i, (uint32_t)(n - i < 2048 ? n - i : 2048), e)) break;
        int r = mp4enc_on_eof(m, e);
        mp4enc_close(m);
        free(p);
        return r ? 1 : 0;
    }
    aacenc_setup_set_bitrate(&st, atoi(argv[a + 1]) * 1000);
    CAACEncoder* enc;
    if (aacenc_open(&st, &enc, e)) return fprintf(stderr, "%s\n", e), 1;
    FILE* o = fopen(out, "wb");
    if (!o) return 1;
    uint8_t asc[8] = {0};
    aacenc_get_mp4_configuration(enc, asc, sizeof asc);
    static uint8_t b[1 << 16];
    for (long i = 0; i < n; i += 2048) {
        aacenc_add_samples(enc, p + i, (uint32_t)(n - i < 2048 ? n - i : 2048), e);
        for (;;) {
            uint32_t len = 0;
            aacenc_get_frame(enc, b, &len, e);
            if (!len) break;
            adts_write_frame(o, b, len, asc);
        }
    }
    aacenc_on_eof(enc, e);
    for (;;) {
        uint32_t len = 0;
        aacenc_get_frame(enc, b, &len, e);
        if (!len) break;
        adts_write_frame(o, b, len, asc);
    }
    aacenc_close(enc);
    fclose(o);
    free(p);
    return 0;
}
