/* velastream: frame-by-frame AAC stream encoding. Open an encoder from a
 * StreamSettings record (or the positional open), feed blocks of interleaved
 * 16-bit PCM, then close and destroy the handle.
 *
 * Two paths, chosen at the open for the life of the handle. Stereo 44100 Hz
 * jobs with profile 4, 5 or 6 are coded by the AAC encoder of velacodec
 * (libvelacodec.so); every other job by this library's own engine. Both keep
 * the same call contract, but they do not take the same settings:
 *   own engine: every field of StreamSettings (the positional open has no
 *     reservoirOverride, maxReservoirBits or reorderChannels). bandwidthHz
 *     counts in rate modes below 3 only (the presets bring their own), and
 *     not for stereo at a constant 80, 96, 128, 160 or 192 kbit/s, which has
 *     a fixed bandwidth, nor with SBR, whose crossover sets it;
 *   codec library: the input and output fields (inputMode and inputPath, a
 *     stereo 44100 Hz WAV file; outputMode, outputPath, outputFormat),
 *     profile and the rate: rateMode below 2 (VBR mode 1 too) codes at
 *     bitRateKbps, 3 to 10 at the preset's own rate, 2 and above 10 at the
 *     library's default quality. It ignores bandwidthHz, pns, complexity,
 *     reservoirOverride and maxReservoirBits: two jobs that differ only in
 *     those give the same bytes. (lfeFlag and reorderChannels concern more
 *     channels than it takes.)
 *
 * Loading the library appends its shared folder (or its own folder) to PATH
 * and binds libTalviaIPP.so from there or, when that folder lacks it, the copy
 * the process already has or the system's search finds (beside the program,
 * on PATH); only when neither gives it does every open fail.
 *
 * Handles are independent: one handle per thread needs no locking.
 *
 * Block size (samples over all channels, as sampleCount counts them):
 *   channels x 1024, or channels x 2048 with SBR (profiles 5 and 6);
 *   when the own engine converts the sample rate (a WAV file whose rate
 *   differs from sampleRate), the converter's block instead.
 * Call with full blocks, then once with fewer (0 is fine): that call codes
 * what it carries, drains the encoder so that every input sample comes out,
 * and returns 2. A call with more than a block is refused (result 1) and
 * nothing is read. With WAV input sampleCount is ignored: each call reads a
 * block from the file and the file's end ends the stream.
 *
 * One call writes whole access units of at most 768 x channels + 80 bytes
 * each: one for a full block, at most eight for the short call (the encoder's
 * delay drains); with sample-rate conversion up to U = 16384 / (channels x
 * 1024) for a full block and 2 x U + 3 for the short call. */
#pragma once
#include <stdint.h>

#if defined(_WIN32)
#define VELASTREAM_API __declspec(dllexport)
#else
#define VELASTREAM_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StreamEncoderState StreamEncoderState;

/* The settings of aacStreamOpenEx; the open may write `profile` back. A value
 * outside a field's list (inputMode, outputMode, outputFormat), parametric
 * stereo on other than two channels, or WAV input whose channel count is not
 * `channels` makes the open fail with an "ERROR[...]" line on standard error. */
typedef struct StreamSettings {
    int32_t inputMode;         /* 0 samples through aacStreamEncodeFrame32, 1 read from the WAV file inputPath */
    int32_t outputMode;        /* 0 bytes into the caller's buffer, 1 appended to the file outputPath */
    int32_t profile;           /* 1 LC (own engine), 4 LC, 5 HE-AAC, 6 HE-AAC with parametric stereo (2 channels) */
    int32_t bitRateKbps;       /* target bit rate in kbit/s, of the stream as written (ADTS headers included) */
    int32_t rateMode;          /* 0 CBR, 1 and 2 VBR, 3 to 10 quality presets, negative: CBR without tuning */
    int32_t sampleRate;        /* input rate in Hz; with WAV input the rate to code at (0: the file's) */
    int32_t channels;          /* 1 to 8 */
    int32_t lfeFlag;           /* with 8 channels the last single channel is an LFE element */
    int32_t bandwidthHz;       /* own engine (see above): 2000 or less lets it choose */
    int32_t pns;               /* own engine: 1 perceptual noise substitution (aacStreamOpenEx: on for profile 6) */
    int32_t outputFormat;      /* 0 raw access units, 1 ADIF (file output; raw units in memory), 2 ADTS */
    int32_t complexity;        /* own engine: 0 to 9, effort of the scalefactor search */
    int32_t reservoirOverride; /* own engine: 1, maxReservoirBits sets the bit-reservoir size */
    int32_t maxReservoirBits;  /* in bits */
    const char* inputPath;     /* in the system's narrow code page (Windows: ANSI, Linux: UTF-8) */
    const char* outputPath;    /* the same; the input file itself is refused */
    int32_t reorderChannels;   /* 1: 3 to 8 channels arrive in WAV speaker order */
} StreamSettings;

/* Results of aacStreamEncodeFrame32: 0 the block was taken (a call may
 * write no bytes while the encoder fills its look-ahead); 1 the call was
 * refused (more samples than a block) or the codec library failed on its
 * path; 2 the stream has ended (this call was short, or it had ended before):
 * only the close and the destroy may follow. */
enum { STREAM_ENCODE_OK = 0, STREAM_ENCODE_CODEC_FAILED = 1, STREAM_ENCODE_END_OF_STREAM = 2 };

VELASTREAM_API StreamEncoderState* aacStreamOpenEx(StreamSettings* settings);
VELASTREAM_API StreamEncoderState* aacStreamOpen32(int32_t inputMode, int32_t outputMode, int32_t sampleRate,
                                                   int32_t bitRateKbps, int32_t channels, int32_t lfeFlag,
                                                   int32_t rateMode, int32_t profile, int32_t outputFormat,
                                                   int32_t bandwidthHz, int32_t pns, int32_t complexity,
                                                   const char* inputPath, const char* outputPath, int32_t reserved1,
                                                   int32_t reserved2, int32_t reserved3, int32_t reserved4);
/* Encodes one block of sampleCount interleaved samples (over all channels); fewer
 * than a block ends the stream (result 2). *outBytes is an output only: it
 * receives the bytes this call produced (written to `out` with memory output,
 * appended to the file with file output), 0 when none. */
VELASTREAM_API int32_t aacStreamEncodeFrame32(StreamEncoderState* handle, const int16_t* pcm, uint8_t* out,
                                              int32_t sampleCount, int32_t* outBytes);
/* The next frame of every SBR channel carries an SBR header. */
VELASTREAM_API void ResetSbrHeaders(StreamEncoderState* handle);
/* 0, or nonzero when closing a file fails or when anything written to the
 * output file (a frame, the ADIF header) did not reach it. The handle stays
 * allocated. */
VELASTREAM_API int32_t aacStreamClose32(StreamEncoderState* handle);
VELASTREAM_API void aacStreamDestroy32(StreamEncoderState* handle);

#ifdef __cplusplus
}
#endif
