/* AAC encoding through velacodec: setup records, the single-pass encoder and the
 * two-pass classes. Samples are interleaved floats with full scale 1.0; one call
 * of aacenc_get_frame hands out one raw AAC access unit. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The 20-byte setup record (layout fixed: callers build it directly). */
typedef struct aacenc_setup {
    uint32_t sample_rate; /* Hz; the encoder accepts 44100 only */
    uint32_t channels;    /* interleaved input channels; the encoder accepts 2 only */
    uint32_t mode;        /* 0 quality (VBR), 1 bit rate, 2 streaming bit rate */
    union {
        float quality;    /* mode 0, nominally 0.0 to 1.0 */
        uint32_t bitrate; /* modes 1 and 2, bit/s */
    } value;
    uint32_t reserved;
} aacenc_setup;

/* Audio object type choice of an extended setup (version 1 and later). */
typedef enum aacenc_aot {
    AACENC_AOT_AUTOMATIC = 0,
    AACENC_AOT_LC = 1,
    AACENC_AOT_LC_SBR = 2,
    AACENC_AOT_LC_SBR_PS = 3
} aacenc_aot;

/* The extended setup record; `size` is the size of the whole record. */
typedef struct aacenc_setup_ex {
    uint32_t size;    /* 28 for version 0, 32 for version 1 */
    uint32_t version; /* 0: no aot field; 1 or more: aot is read */
    aacenc_setup setup;
    uint32_t aot;     /* an aacenc_aot value */
} aacenc_setup_ex;

typedef struct CAACEncoder CAACEncoder;
typedef struct CAACEncoderFirstPass CAACEncoderFirstPass;
typedef struct CAACEncoderFirstPassResult CAACEncoderFirstPassResult;

/* Setup records: each returns its argument. */
aacenc_setup* aacenc_setup_get_defaults(aacenc_setup* setup); /* 44100 Hz, 2 ch, quality 0.5 */
aacenc_setup* aacenc_setup_set_bitrate(aacenc_setup* setup, uint32_t bits_per_second);
aacenc_setup* aacenc_setup_set_bitrate_streaming(aacenc_setup* setup, uint32_t bits_per_second);
aacenc_setup* aacenc_setup_set_quality(aacenc_setup* setup, float quality);
/* Shows the (empty) settings dialog; 1 when it was closed with OK, else 0. */
int aacenc_setup_popup_dialog(intptr_t caller_value, void* parent_window);

/* Single pass: 0 on success, 2 on failure with the text in error_text (64 bytes). */
int aacenc_open(const aacenc_setup* setup, CAACEncoder** encoder, char* error_text);
int aacenc_open_ex(const aacenc_setup_ex* setup, CAACEncoder** encoder, char* error_text);
int aacenc_add_samples(CAACEncoder* encoder, const float* samples, uint32_t count, char* error_text);
int aacenc_on_eof(CAACEncoder* encoder, char* error_text);
/* 0 with a frame and an empty text, or 0 with "send more samples" and *length unwritten. */
int aacenc_get_frame(CAACEncoder* encoder, uint8_t* frame, uint32_t* length, char* error_text);
uint32_t aacenc_get_frame_duration(CAACEncoder* encoder);      /* samples per channel */
uint32_t aacenc_get_maximum_frame_bytes(CAACEncoder* encoder); /* 1536 */
/* Writes the AudioSpecificConfig when `length` suffices; returns its size either way. */
uint32_t aacenc_get_mp4_configuration(CAACEncoder* encoder, uint8_t* config, uint32_t length);
uint32_t aacenc_get_combined_delay(CAACEncoder* encoder);      /* samples per channel */

/* Two passes: 0 on success, 2 on failure; the text is left untouched on success.
 * A result is freed with aacenc_close and may open any number of second passes. */
int aacenc_firstpass_open(const aacenc_setup* setup, CAACEncoderFirstPass** pass, char* error_text);
int aacenc_firstpass_add_samples(CAACEncoderFirstPass* pass, const float* samples, uint32_t count,
                                 char* error_text);
int aacenc_firstpass_finish(CAACEncoderFirstPass* pass, CAACEncoderFirstPassResult** result,
                            char* error_text);
void aacenc_firstpass_close(CAACEncoderFirstPass* pass);
int aacenc_secondpass_open(const CAACEncoderFirstPassResult* result, CAACEncoder** encoder,
                           char* error_text);

#ifdef __cplusplus
}
#endif
