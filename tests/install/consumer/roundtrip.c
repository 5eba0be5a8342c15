/* A program outside the tree: encodes one second of a 1 kHz tone with velacodec,
 * decodes the access units again (through velacodec's frame decoder, or through
 * the static decoder library when built with USE_AACDLIB) and prints what came
 * back. Exit status 0 only when the decoded level is close to the input's. */
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <velacodec.h>
#ifdef USE_AACDLIB
#include <aacdlib.h>
#endif

enum { RATE = 44100, CHANNELS = 2 };

int main(void) {
    char error[64];
    aacenc_setup setup;
    aacenc_setup_set_bitrate(aacenc_setup_get_defaults(&setup), 128000);
    CAACEncoder* encoder = NULL;
    if (aacenc_open(&setup, &encoder, error) != 0) {
        fprintf(stderr, "aacenc_open: %s\n", error);
        return 1;
    }
    static float pcm[RATE * CHANNELS];
    for (int i = 0; i < RATE; ++i)
        pcm[2 * i] = pcm[2 * i + 1] = (float)(0.5 * sin(2.0 * M_PI * 1000.0 * i / RATE));

    uint8_t asc[16];
    uint32_t asc_length = aacenc_get_mp4_configuration(encoder, asc, sizeof asc);
#ifdef USE_AACDLIB
    aacdlib_decoder* decoder = aacdlib_open();
    uint32_t rate = 0;
    uint8_t channels = 0;
    if (!decoder || aacdlib_init_from_asc(decoder, asc, asc_length, &rate, &channels) != 0) return 1;
    aacdlib_get_configuration(decoder)->output_format = AACDLIB_FMT_FLOAT;
#else
    audio_decoder* decoder = NULL;
    if (aacdec_open(&decoder, 0x40, asc, asc_length, error) != 0) {
        fprintf(stderr, "aacdec_open: %s\n", error);
        return 1;
    }
#endif

    double energy = 0;
    unsigned long decoded = 0, frames = 0;
    int fed = 0, eof = 0;
    for (;;) {
        uint8_t au[2048];
        uint32_t length = sizeof au;
        if (aacenc_get_frame(encoder, au, &length, error) != 0) return 1;
        if (strcmp(error, "send more samples") == 0) {
            if (eof) break;
            if (fed < RATE) {
                int chunk = RATE - fed < 4096 ? RATE - fed : 4096;
                if (aacenc_add_samples(encoder, pcm + fed * CHANNELS, (uint32_t)(chunk * CHANNELS), error) != 0)
                    return 1;
                fed += chunk;
            } else {
                aacenc_on_eof(encoder, error);
                eof = 1;
            }
            continue;
        }
        ++frames;
#ifdef USE_AACDLIB
        aacdlib_frame_info info;
        const float* samples = (const float*)aacdlib_decode(decoder, &info, au, length);
        uint32_t count = samples ? info.samples : 0;
#else
        decoded_frame frame;
        int r = aacdec_decode_frame(decoder, au, length, &frame, error);
        const float* samples = r == 0 ? frame.samples : NULL;
        uint32_t count = r == 0 ? frame.sample_count : 0;
#endif
        for (uint32_t i = 0; i < count; ++i) energy += (double)samples[i] * samples[i];
        decoded += count;
    }
    aacenc_close(encoder);
#ifdef USE_AACDLIB
    aacdlib_close(decoder);
#else
    aacdec_close(decoder);
#endif
    double rms = decoded ? sqrt(energy / decoded) : 0;
    printf("%lu access units, %lu samples, rms %.3f\n", frames, decoded, rms);
    /* A 0.5 sine has rms 0.354; leading and trailing silence lowers it a little. */
    return decoded >= RATE * CHANNELS && rms > 0.30 && rms < 0.37 ? 0 : 1;
}
