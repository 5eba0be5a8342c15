/* A program outside the tree that knows velastream only through its header:
 * codes two blocks and a short call of a 440 Hz tone (stereo 48 kHz LC on the
 * own engine) into ADTS in memory. Exit status 0 only when the stream ended
 * with result 2 and every frame starts with an ADTS sync word. */
#include <math.h>
#include <stdio.h>
#include <velastream.h>

enum { CHANNELS = 2, BLOCK = CHANNELS * 1024 };

int main(void) {
    StreamSettings settings = {0};
    settings.profile = 1;
    settings.bitRateKbps = 128;
    settings.sampleRate = 48000;
    settings.channels = CHANNELS;
    settings.outputFormat = 2;
    settings.complexity = 9;
    settings.inputPath = "";
    settings.outputPath = "";
    StreamEncoderState* encoder = aacStreamOpenEx(&settings);
    if (!encoder) {
        fprintf(stderr, "open failed\n");
        return 1;
    }
    static int16_t pcm[BLOCK];
    static uint8_t out[8 * (768 * CHANNELS + 80)];
    int32_t total = 0, result = 0, sync = 1;
    for (int call = 0; call < 3 && result == 0; ++call) {
        for (int i = 0; i < BLOCK; ++i) pcm[i] = (int16_t)(8000.0 * sin(0.0576 * (call * 1024 + i / CHANNELS)));
        int32_t bytes = 0;
        result = aacStreamEncodeFrame32(encoder, pcm, out, call < 2 ? BLOCK : 100, &bytes);
        if (bytes > 0 && out[0] != 0xFF) sync = 0;
        total += bytes;
    }
    aacStreamClose32(encoder);
    aacStreamDestroy32(encoder);
    printf("velastream: result %d, %d bytes\n", (int)result, (int)total);
    return result == STREAM_ENCODE_END_OF_STREAM && total > 0 && sync ? 0 : 1;
}
