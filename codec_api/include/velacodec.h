/* velacodec: encoding, decoding, MP4 muxing and MP4 tag editing through a flat C interface.
 * Each family has its own header; this one includes them all. Every export that can fail
 * takes a 64-byte error-text buffer as its last argument. */
#pragma once
#include "velacodec/aacenc.h"
#include "velacodec/aacdec.h"
#include "velacodec/mp4dec.h"
#include "velacodec/mp4enc.h"
#include "velacodec/mp4tag.h"

#ifdef __cplusplus
extern "C" {
#endif
/* Frees any session object of the library (encoder, MP4 decoder, MP4 encoder,
 * first-pass result); null is ignored. The three names are one function. */
void aacenc_close(void* handle);
void mp4dec_close(void* handle);
void mp4enc_close(void* handle);
#ifdef __cplusplus
}
#endif
