/* Single-frame decoding through velacodec: a frame decoder chosen by the MPEG-4
 * object type indication (0x40, 0x66-0x68 AAC; 0x69, 0x6B MPEG audio) turns one
 * access unit at a time into interleaved float PCM (full scale 1.0).
 * Exports with an error buffer return 0 on success (buffer emptied) or 2 with
 * the text in the 64-byte buffer. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct audio_decoder audio_decoder;

/* One decoded frame; the samples belong to the decoder and stay valid until its next call. */
typedef struct decoded_frame {
    const float* samples;  /* interleaved in the stream's element order (5.1 AAC: C L R Ls Rs LFE) */
    uint32_t sample_count; /* over all channels */
    uint32_t channels;
    uint32_t sample_rate;
} decoded_frame;

/* config: the track's decoder configuration (AudioSpecificConfig for AAC; none needed for MPEG audio). */
int aacdec_open(audio_decoder** out, int object_type_indication, const uint8_t* config, uint32_t config_length,
                char* error_text);
/* Null is ignored. */
void aacdec_close(audio_decoder* decoder);
/* 0 a frame was produced, 1 no frame (yet), 2 failure. With 1 for an MPEG audio frame that refers to data
   before the first frame given, `frame` holds the silence of the frame's length that stands in for it. */
int aacdec_decode_frame(audio_decoder* decoder, const uint8_t* data, uint32_t length, decoded_frame* frame,
                        char* error_text);
/* Access units to decode and drop before the wanted one after a seek; -1 on failure. */
int aacdec_get_max_frame_dependency(audio_decoder* decoder);
/* Call after a jump in the stream, before decoding the pre-roll. */
int aacdec_reset_after_seek(audio_decoder* decoder, char* error_text);

#ifdef __cplusplus
}
#endif
