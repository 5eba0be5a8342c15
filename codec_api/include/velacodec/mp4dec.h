/* MP4 file decoding through velacodec: the first AAC or MPEG audio track of a
 * file decodes to float PCM chapter by chapter, with seeking inside a chapter.
 * Paths: _a takes bytes in the system's narrow code page (the ANSI code page
 * on Windows, UTF-8 on Linux), _w UTF-16 for any name, also one that code
 * page cannot spell. Exports return 0 on
 * success (buffer emptied) or 2 with the text in the 64-byte buffer;
 * mp4dec_decode_frame returns 1 at the end of the decode range.
 * Free the handle with mp4dec_close (velacodec.h). */
#pragma once
#include <stdint.h>
#include <uchar.h> /* char16_t for C callers */

#include "velacodec/aacdec.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mp4_decoder mp4_decoder;

int mp4dec_open_a(mp4_decoder** out, const char* path, char* error_text);
int mp4dec_open_w(mp4_decoder** out, const char16_t* path, char* error_text);
/* Chapters: at least one; a file without chapters has one spanning it. */
int mp4dec_query_chapter_count(mp4_decoder* decoder, uint32_t* count, char* error_text);
int mp4dec_query_chapter_length(mp4_decoder* decoder, uint32_t chapter, double* seconds, char* error_text);
/* Selects the chapter to decode and starts at its beginning. */
int mp4dec_initialize_decoding(mp4_decoder* decoder, uint32_t chapter, char* error_text);
/* Seconds from the start of the chapter. */
int mp4dec_seek(mp4_decoder* decoder, double seconds, char* error_text);
/* The next frame of the range, cut to the range; 1 once the range is exhausted. */
int mp4dec_decode_frame(mp4_decoder* decoder, decoded_frame* frame, char* error_text);

#ifdef __cplusplus
}
#endif
