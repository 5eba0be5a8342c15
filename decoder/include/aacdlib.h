/* AAC decoder library: ADTS, ADIF and raw AAC access units to interleaved PCM. */
#ifndef AACDLIB_H
#define AACDLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum aacdlib_output_format {
    AACDLIB_FMT_16BIT = 1,  /* int16 */
    AACDLIB_FMT_24BIT = 2,  /* 24-bit values in int32 words */
    AACDLIB_FMT_32BIT = 3,  /* int32 */
    AACDLIB_FMT_FLOAT = 4,  /* float, full scale 1.0 */
    AACDLIB_FMT_DOUBLE = 5  /* double, full scale 1.0 */
};

enum aacdlib_header_type { AACDLIB_HEADER_RAW = 0, AACDLIB_HEADER_ADIF = 1, AACDLIB_HEADER_ADTS = 2 };

enum aacdlib_sbr_mode {
    AACDLIB_NO_SBR = 0,
    AACDLIB_SBR_UPSAMPLED = 1,
    AACDLIB_SBR_DOWNSAMPLED = 2,
    AACDLIB_NO_SBR_UPSAMPLED = 3
};

enum aacdlib_channel_position {
    AACDLIB_POS_UNKNOWN = 0,
    AACDLIB_POS_FRONT_CENTER = 1,
    AACDLIB_POS_FRONT_LEFT = 2,
    AACDLIB_POS_FRONT_RIGHT = 3,
    AACDLIB_POS_SIDE_LEFT = 4,
    AACDLIB_POS_SIDE_RIGHT = 5,
    AACDLIB_POS_BACK_LEFT = 6,
    AACDLIB_POS_BACK_RIGHT = 7,
    AACDLIB_POS_BACK_CENTER = 8,
    AACDLIB_POS_LFE = 9
};

/* Error numbers 0..33; aacdlib_get_error_message gives their texts. */
typedef uint8_t aacdlib_error;
enum aacdlib_error_number {
    AACDLIB_ERR_NONE = 0,
    AACDLIB_ERR_GAIN_CONTROL = 1,            /* gain control not implemented */
    AACDLIB_ERR_PULSE_IN_SHORT_BLOCK = 2,
    AACDLIB_ERR_INVALID_CODEBOOK = 3,
    AACDLIB_ERR_SCALEFACTOR_RANGE = 4,
    AACDLIB_ERR_NO_ADTS_SYNC = 5,
    AACDLIB_ERR_COUPLING = 6,                /* channel coupling not implemented */
    AACDLIB_ERR_ER_CHANNEL_CONFIG = 7,
    AACDLIB_ERR_ER_SCALEFACTOR = 8,
    AACDLIB_ERR_SCALEFACTOR_CODE = 9,
    AACDLIB_ERR_SPECTRAL_CODE = 10,
    AACDLIB_ERR_CODEBOOK_NUMBER = 11,
    AACDLIB_ERR_CHANNEL_COUNT = 12,
    AACDLIB_ERR_TOO_MANY_ELEMENTS = 13,
    AACDLIB_ERR_INPUT_TOO_SMALL = 14,
    AACDLIB_ERR_INDEX_RANGE = 15,
    AACDLIB_ERR_TOO_MANY_BANDS = 16,
    AACDLIB_ERR_QUANTISED_RANGE = 17,
    AACDLIB_ERR_LTP_LAG = 18,
    AACDLIB_ERR_SBR_PARAMETER = 19,
    AACDLIB_ERR_SBR_NOT_INITIALISED = 20,
    AACDLIB_ERR_CHANNEL_CONFIG_CHANGE = 21,
    AACDLIB_ERR_PCE = 22,
    AACDLIB_ERR_SBR_FIRST_FRAME = 23,
    AACDLIB_ERR_UNEXPECTED_SBR_FILL = 24,
    AACDLIB_ERR_SBR_MISSING = 25,
    AACDLIB_ERR_LTP_UNAVAILABLE = 26,
    AACDLIB_ERR_OUTPUT_TOO_SMALL = 27,
    AACDLIB_ERR_DRM_CRC = 28,
    AACDLIB_ERR_DRM_PNS = 29,
    AACDLIB_ERR_DRM_EXTENSION = 30,
    AACDLIB_ERR_PCE_NOT_FIRST = 31,
    AACDLIB_ERR_VALUE_NOT_ALLOWED = 32,
    AACDLIB_ERR_TIME_LIMIT = 33
};

enum { AACDLIB_MAX_CHANNELS = 64, AACDLIB_MAX_ELEMENTS = 48 };

/* Decoder configuration; read and edited in place through aacdlib_get_configuration. */
typedef struct aacdlib_configuration {
    uint8_t default_object_type;  /* object type of a raw stream (default 1) */
    uint32_t default_sample_rate; /* sample rate of a raw stream (default 44100) */
    uint8_t output_format;        /* aacdlib_output_format (default 1) */
    uint8_t down_matrix;          /* 1: fold 5/6-channel frames to stereo */
    uint8_t old_adts_format;      /* 1: ID-0 ADTS headers carry the emphasis field */
    uint8_t no_upsampling;        /* 1: a low rate does not imply SBR up-sampling */
} aacdlib_configuration;

/* Result of one decode call. */
typedef struct aacdlib_frame_info {
    uint32_t bytes_consumed;
    uint32_t samples; /* over all channels */
    uint8_t channels;
    uint8_t error; /* aacdlib_error */
    uint32_t sample_rate;
    uint8_t sbr;         /* aacdlib_sbr_mode */
    uint8_t object_type; /* 5 once SBR data has been seen */
    uint8_t header_type; /* aacdlib_header_type */
    uint8_t num_front_channels;
    uint8_t num_side_channels;
    uint8_t num_back_channels;
    uint8_t num_lfe_channels;
    uint8_t channel_position[64]; /* aacdlib_channel_position per output channel */
    uint8_t ps;                   /* 1 once parametric stereo has been seen */
} aacdlib_frame_info;

/* program_config_element with the decoder's derived channel counts. */
typedef struct aacdlib_program_config {
    uint8_t element_instance_tag;
    uint8_t object_type;
    uint8_t sf_index;
    uint8_t num_front_channel_elements;
    uint8_t num_side_channel_elements;
    uint8_t num_back_channel_elements;
    uint8_t num_lfe_channel_elements;
    uint8_t num_assoc_data_elements;
    uint8_t num_valid_cc_elements;
    uint8_t mono_mixdown_present;
    uint8_t mono_mixdown_element_number;
    uint8_t stereo_mixdown_present;
    uint8_t stereo_mixdown_element_number;
    uint8_t matrix_mixdown_idx_present;
    uint8_t pseudo_surround_enable;
    uint8_t matrix_mixdown_idx;
    uint8_t front_element_is_cpe[16];
    uint8_t front_element_tag_select[16];
    uint8_t side_element_is_cpe[16];
    uint8_t side_element_tag_select[16];
    uint8_t back_element_is_cpe[16];
    uint8_t back_element_tag_select[16];
    uint8_t lfe_element_tag_select[16];
    uint8_t assoc_data_element_tag_select[16];
    uint8_t cc_element_is_ind_sw[16];
    uint8_t valid_cc_element_tag_select[16];
    uint8_t channels;
    uint8_t comment_field_bytes;
    uint8_t comment_field_data[257];
    uint8_t num_front_channels;
    uint8_t num_side_channels;
    uint8_t num_back_channels;
    uint8_t num_lfe_channels;
    uint8_t sce_channel[16];
    uint8_t cpe_channel[16];
} aacdlib_program_config;

/* Parsed AudioSpecificConfig. */
typedef struct aacdlib_audio_specific_config {
    uint8_t object_type;
    uint8_t sf_index;
    uint32_t sample_rate; /* output rate when SBR is signalled or implied */
    uint8_t channels_configuration;
    uint8_t frame_length_flag;
    uint8_t depends_on_core_coder;
    uint16_t core_coder_delay;
    uint8_t extension_flag;
    uint8_t section_resilience;
    uint8_t scalefactor_resilience;
    uint8_t spectral_resilience;
    uint8_t ep_config;
    int8_t sbr_present; /* 1 signalled, 0 explicitly absent, -1 not signalled */
    uint8_t force_upsampling;
    uint8_t downsampled_sbr;
} aacdlib_audio_specific_config;

/* The decoder's state; its layout is private to the library. */
typedef struct aacdlib_decoder aacdlib_decoder;

/* New decoder with the default configuration, or null when memory runs out. */
aacdlib_decoder* aacdlib_open(void);
/* The decoder's live configuration (null for a null decoder). */
aacdlib_configuration* aacdlib_get_configuration(aacdlib_decoder* decoder);
/* Checks and copies a configuration; 1 accepted, 0 rejected. */
uint8_t aacdlib_set_configuration(aacdlib_decoder* decoder, const aacdlib_configuration* configuration);
/* Initialises from the first bytes of an ADTS, ADIF or raw stream; ADIF header length, 0, or -1. */
int32_t aacdlib_init(aacdlib_decoder* decoder, const uint8_t* bytes, uint32_t count, uint32_t* sample_rate,
                     uint8_t* channels);
/* Initialises from AudioSpecificConfig bytes; 0 or a negative parser code. */
int8_t aacdlib_init_from_asc(aacdlib_decoder* decoder, const uint8_t* bytes, uint32_t count,
                             uint32_t* sample_rate, uint8_t* channels);
/* Parses AudioSpecificConfig bytes; 0, or -1 object type, -2 rate index, -3 channels/PCE,
   -4 core object type, -5 epConfig, -7 no data, -8 no record. */
int8_t aacdlib_parse_asc(const uint8_t* bytes, uint32_t count, aacdlib_audio_specific_config* config);
/* Decodes one access unit into a caller buffer (buffer_size > 0) or the decoder's own buffer. */
void* aacdlib_decode_frame(aacdlib_decoder* decoder, aacdlib_frame_info* info, const uint8_t* bytes,
                           uint32_t count, void** buffer, uint32_t buffer_size);
/* Decodes one access unit into the decoder's own buffer; null when no frame was produced. */
void* aacdlib_decode(aacdlib_decoder* decoder, aacdlib_frame_info* info, const uint8_t* bytes, uint32_t count);
/* After a seek: sets post_seek and, unless frame is -1, frame_counter. */
void aacdlib_post_seek_reset(aacdlib_decoder* decoder, int32_t frame);
/* Channels that the last frame's elements carried, before any down-matrix. */
uint8_t aacdlib_get_frame_channels(const aacdlib_decoder* decoder);
/* Capability word (0x17). */
uint32_t aacdlib_get_capabilities(void);
/* Fixed English text of an error number, null for 34 and above. */
const char* aacdlib_get_error_message(uint8_t error);
/* Frees the decoder and everything it owns; null is ignored. */
void aacdlib_close(aacdlib_decoder* decoder);

#ifdef __cplusplus
}
#endif

#endif
