/* MP4 file encoding through velacodec: interleaved float PCM in, an MP4 file
 * with one AAC track and chapter marks out. Exports return 0 on success (the
 * error buffer emptied) or 1 with the text in the 64-byte buffer. Paths: _a
 * takes bytes in the system's narrow code page (the ANSI code page on Windows,
 * UTF-8 on Linux), _w UTF-16 for any name, also one that code page cannot
 * spell. Free a handle with mp4enc_close
 * (velacodec.h); closing before mp4enc_on_eof leaves the file untrimmed and
 * without chapters. */
#pragma once
#include <stdint.h>
#include <uchar.h> /* char16_t for C callers */

#include "velacodec/aacenc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CMP4Encoder CMP4Encoder;

int mp4enc_open_a(const aacenc_setup* setup, const char* path, CMP4Encoder** encoder, char* error_text);
int mp4enc_open_w(const aacenc_setup* setup, const char16_t* path, CMP4Encoder** encoder, char* error_text);
int mp4enc_open_ex_a(const aacenc_setup_ex* setup, const char* path, CMP4Encoder** encoder, char* error_text);
int mp4enc_open_ex_w(const aacenc_setup_ex* setup, const char16_t* path, CMP4Encoder** encoder, char* error_text);
/* count: floats over all channels. */
int mp4enc_add_samples(CMP4Encoder* encoder, const float* samples, uint32_t count, char* error_text);
/* A chapter starts with the next sample added. */
int mp4enc_insert_chaptermark(CMP4Encoder* encoder, char* error_text);
/* Flushes, trims the last sample, closes the file and writes the chapter list;
 * afterwards the handle accepts only mp4enc_close. */
int mp4enc_on_eof(CMP4Encoder* encoder, char* error_text);

#ifdef __cplusplus
}
#endif
