// Records and stage entry points shared inside the decoder library.
#pragma once
#include <cstdint>

#include "decoder_state.h"
#include "bitreader.h"

enum : uint8_t {
    ONLY_LONG_SEQUENCE = 0,
    LONG_START_SEQUENCE = 1,
    EIGHT_SHORT_SEQUENCE = 2,
    LONG_STOP_SEQUENCE = 3,
};

enum : uint8_t { ID_SCE = 0, ID_CPE = 1, ID_CCE = 2, ID_LFE = 3, ID_DSE = 4, ID_PCE = 5, ID_FIL = 6, ID_END = 7 };

enum : uint8_t { ZERO_HCB = 0, ESC_HCB = 11, NOISE_HCB = 13, INTENSITY_HCB2 = 14, INTENSITY_HCB = 15 };

struct aacdlib_pulse_info {
    uint8_t number_pulse;
    uint8_t pulse_start_sfb;
    uint8_t pulse_offset[4];
    uint8_t pulse_amp[4];
};

struct aacdlib_tns_info {
    uint8_t n_filt[8];
    uint8_t coef_res[8];
    uint8_t length[8][4];
    uint8_t order[8][4];
    uint8_t direction[8][4];
    uint8_t coef_compress[8][4];
    uint8_t coef[8][4][32];
};

struct aacdlib_pred_info {
    uint8_t limit;
    uint8_t predictor_reset;
    uint8_t predictor_reset_group_number;
    uint8_t prediction_used[51];
};

struct aacdlib_ltp_info {
    uint8_t last_band;
    uint8_t data_present;
    uint16_t lag;
    uint8_t coef;
    uint8_t long_used[51];
    uint8_t short_used[8];
    uint8_t short_lag_present[8];
    uint8_t short_lag[8];
};

struct aacdlib_ics {
    uint8_t max_sfb;
    uint8_t num_swb;
    uint8_t num_window_groups;
    uint8_t num_windows;
    uint8_t window_sequence;
    uint8_t window_group_length[8];
    uint8_t window_shape;
    uint8_t scale_factor_grouping;
    const uint16_t* swb_offset;
    uint16_t swb_offset_max;
    uint8_t sect_cb[8][120];
    uint16_t sect_start[8][120];
    uint16_t sect_end[8][120];
    uint8_t sfb_cb[8][120];
    uint8_t num_sec[8];
    uint8_t global_gain;
    int16_t scale_factors[8][51];
    uint8_t ms_mask_present;
    uint8_t ms_used[8][51];
    uint8_t noise_used;
    uint8_t is_used;
    uint8_t pulse_data_present;
    uint8_t tns_data_present;
    uint8_t gain_control_data_present;
    uint8_t predictor_data_present;
    aacdlib_pulse_info pulse;
    aacdlib_tns_info tns;
    aacdlib_pred_info pred;
    aacdlib_ltp_info ltp, ltp2;
    uint16_t length_of_reordered_spectral_data;
    uint8_t length_of_longest_codeword;
    uint8_t sf_concealment;
    uint8_t rev_global_gain;
    uint16_t length_of_rvlc_sf;
    uint16_t dpcm_noise_nrg;
    uint8_t sf_escapes_present;
    uint8_t length_of_rvlc_escapes;
    uint16_t dpcm_noise_last_position;
    // The spectral data went straight to floats (inverse quantisation done
    // but for the bands without values); too_large: a magnitude above 8191.
    uint8_t dequantised;
    uint8_t too_large;
};

struct aacdlib_element {
    uint8_t channel;
    int16_t paired_channel;
    uint8_t element_instance_tag;
    uint8_t common_window;
};

struct aacdlib_drc {
    uint8_t present;
    uint8_t num_bands;
    uint8_t pce_instance_tag;
    uint8_t excluded_chns_present;
    uint8_t band_top[17];
    uint8_t prog_ref_level;
    uint8_t dyn_rng_sgn[17];
    uint8_t dyn_rng_ctl[17];
    uint8_t exclude_mask[64];
    uint8_t additional_excluded_chns[64];
    float cut_factor;
    float boost_factor;
    // A reference level has been transmitted; without one no level correction applies.
    uint8_t prog_ref_level_present;
};

struct aacdlib_pred_state {
    uint16_t r0, r1, correlation0, correlation1, variance0, variance1;
};

struct aacdlib_fft;
struct aacdlib_mdct {
    uint16_t length;
    aacdlib_fft* plan;
    float* twiddle;        // N/4 complex points
    float* twiddle_split;  // the same in the FFT's split form (aacdlib_fft_split_twiddles)
    float* work;           // N/4 complex points of scratch
    float* planar;         // the rotation's and the FFT's twiddles as planes, and scratch, on a 16-byte boundary
                           // within planar_block; null where the lengths have no planar form
    void* planar_block;
};

struct aacdlib_filterbank {
    const float* long_window[2];
    const float* short_window[2];
    aacdlib_mdct* short_mdct;
    aacdlib_mdct* long_mdct;
    float* windows;  // storage of the four rising halves above
    float* scratch;  // 4 x frame length floats
};

struct aacdlib_adts_header {
    int16_t syncword;
    uint8_t id, layer, protection_absent, profile, sf_index, private_bit, channel_configuration,
        original_copy, home, emphasis, copyright_id_bit, copyright_id_start;
    int16_t frame_length;
    int16_t buffer_fullness;
    uint8_t raw_blocks;
    int16_t crc_check;
    uint8_t old_format;
};

struct aacdlib_adif_header {
    uint8_t copyright_id_present;
    uint8_t copyright_id[10];
    uint8_t original_copy, home, bitstream_type;
    uint32_t bitrate;
    uint8_t num_program_config_elements;
    uint32_t buffer_fullness;
    aacdlib_program_config pce[16];
};

// The decoder as allocated by aacdlib_open: the public record followed by the
// library's own bookkeeping and per-frame scratch (so no frame allocates).
struct aacdlib_decoder_impl : aacdlib_decoder {
    uint32_t sample_buffer_bytes;  // so a larger output format mid-stream reallocates
    uint16_t time_out_length[64];  // floats held by each time_out buffer
    // channelConfiguration as transmitted: the AudioSpecificConfig record reports
    // mono as 2, but the error-resilient element sequence needs the real value.
    uint8_t er_channel_configuration;
    aacdlib_ics ics[2];
    int16_t quantised[2][1024];
    alignas(16) float spectrum[2][1024];  // on a boundary for the transform's vector reads
    float ltp_time[2048];
    float ltp_spectrum[1024];
};
inline aacdlib_decoder_impl* impl(aacdlib_decoder* d) { return static_cast<aacdlib_decoder_impl*>(d); }

// Rate tables (by sampling-frequency index 0..11).
uint32_t aacdlib_index_to_rate(uint8_t index);
uint8_t aacdlib_rate_to_index(uint32_t rate);
uint8_t aacdlib_max_pred_sfb(uint8_t index);
uint8_t aacdlib_tns_max_bands(uint8_t index, uint8_t object_type, bool short_window);
int8_t aacdlib_object_type_supported(uint8_t type);
int8_t aacdlib_parse_asc_with_pce(const uint8_t* bytes, uint32_t count, aacdlib_audio_specific_config* asc,
                                  aacdlib_program_config* pce, uint8_t* core_type);
uint8_t aacdlib_program_config_element(aacdlib_program_config* pce, aacdlib_bitreader* r);

// Transport headers.
uint8_t aacdlib_adts_frame(aacdlib_adts_header* h, aacdlib_bitreader* r);
void aacdlib_adif_header_read(aacdlib_adif_header* h, aacdlib_bitreader* r);

// Raw data block and elements.
void aacdlib_raw_data_block(aacdlib_decoder* d, aacdlib_frame_info* info, aacdlib_bitreader* r);
uint8_t aacdlib_fill_element(aacdlib_decoder* d, aacdlib_bitreader* r, aacdlib_drc* drc, uint8_t position);

// Channel stream syntax.
uint8_t aacdlib_ics_info(aacdlib_decoder* d, aacdlib_ics* ics, aacdlib_bitreader* r, uint8_t common_window);
uint8_t aacdlib_ltp_data(aacdlib_decoder* d, aacdlib_ics* ics, aacdlib_ltp_info* ltp, aacdlib_bitreader* r);
// With `dequantised`, a block without pulses may go straight to floats
// there (ics->dequantised) rather than to `spectrum`; `spectrum` (1024 lines)
// is cleared here before it is written, and is left as it was otherwise.
uint8_t aacdlib_channel_stream(aacdlib_decoder* d, aacdlib_element* e, aacdlib_bitreader* r, aacdlib_ics* ics,
                               int16_t* spectrum, float* dequantised = nullptr);
uint8_t aacdlib_pulse_apply(const aacdlib_ics* ics, int16_t* spectrum, uint16_t frame_length);

// Huffman decoding.
int aacdlib_huffman_scale_factor(aacdlib_bitreader* r);
// The same from a left-aligned window: the symbol and *length its codeword's
// length, or 60 and 0 where no codeword matches.
int aacdlib_huffman_scale_factor_window(uint32_t left_aligned_bits, unsigned* length);
// The scale-factor book's one-step entries by the top 10 bits (length in bits
// 0-3, 0 for a longer or no codeword; the symbol above them; 2 KB, so that
// they come back into the cache quickly after the filter bank), so that the
// common codewords decode in the caller with its reader in registers.
const uint16_t* aacdlib_scale_factor_entries();
inline int aacdlib_scale_factor_from(const uint16_t* entries, aacdlib_bitreader* r) {
    const uint32_t e = entries[aacdlib_bits_show32(r) >> 22];
    if (!(e & 15)) return aacdlib_huffman_scale_factor(r);
    aacdlib_bits_skip(r, e & 15);
    return int(e >> 4);
}
// Zero, noise and intensity bands (and the reserved book 12) carry no spectral values.
inline bool aacdlib_book_has_values(uint8_t cb) {
    return cb != ZERO_HCB && cb != NOISE_HCB && cb != INTENSITY_HCB && cb != INTENSITY_HCB2 && cb != 12;
}
uint8_t aacdlib_huffman_section(uint8_t book, uint32_t count, aacdlib_bitreader* r, int16_t* values);
// A window group's bands first..end-1 of one book dequantised as they are
// decoded: out[k] = gain sign(x) |x|^(4/3) for k in band b (between offsets b
// and b + 1, clamped to `lines`; each a multiple of four), its gain that of
// scale_factors[b] and the power that of the inverse quantisation's table.
// Each band's values come window after window, those of window w at
// out + w * window_stride. *too_large becomes nonzero for a magnitude above 8191.
struct aacdlib_band_run {
    float* out;
    const uint16_t* offsets;
    unsigned lines;
    const int16_t* scale_factors;
    unsigned windows = 1;
    unsigned window_stride = 0;
    // One window only: each four lines' band (below `lines`), or null.
    const uint8_t* band_of = nullptr;
};
uint8_t aacdlib_huffman_bands_dequantised(uint8_t book, unsigned first, unsigned end, aacdlib_bitreader* r,
                                          const aacdlib_band_run& run, unsigned* too_large);

// Inverse quantisation's tables: |x|^(4/3) for x < 8192, the gain of each scale factor.
struct aacdlib_iq_tables {
    float pow43[8192];
    float gain[256];
};
const aacdlib_iq_tables& aacdlib_iq();
// A scale factor outside 0..255 only arises in a frame that fails; its gain is
// a fixed one.
inline float aacdlib_band_gain(const aacdlib_iq_tables& t, int sf) {
    return sf >= 0 && sf <= 255 ? t.gain[sf] : 0x1p-25f;
}

// Reconstruction.
uint8_t aacdlib_reconstruct_single(aacdlib_decoder* d, aacdlib_ics* ics, aacdlib_element* e, const int16_t* spectrum);
uint8_t aacdlib_reconstruct_pair(aacdlib_decoder* d, aacdlib_ics* ics1, aacdlib_ics* ics2, aacdlib_element* e,
                                 const int16_t* spec1, const int16_t* spec2);
// The SBR object of an element position, made when missing or when it was
// made for another kind of element; null when it cannot be made.
aacdlib_sbr_decoder* aacdlib_position_sbr(aacdlib_decoder* d, uint8_t position);

// Spectral tools.
int32_t aacdlib_noise_random(uint32_t* r1, uint32_t* r2);
void aacdlib_pns(aacdlib_ics* ics1, aacdlib_ics* ics2, float* spec1, float* spec2, uint16_t frame_length,
                 bool pair, uint32_t* r1, uint32_t* r2);
void aacdlib_ms_stereo(const aacdlib_ics* ics1, const aacdlib_ics* ics2, float* spec1, float* spec2,
                       uint16_t frame_length);
void aacdlib_intensity_stereo(aacdlib_ics* ics1, aacdlib_ics* ics2, const float* spec1, float* spec2,
                              uint16_t frame_length);
aacdlib_drc* aacdlib_drc_create(float cut, float boost);
void aacdlib_drc_destroy(aacdlib_drc* drc);
void aacdlib_drc_apply(const aacdlib_drc* drc, float* spectrum);
uint8_t aacdlib_dynamic_range_info(aacdlib_bitreader* r, aacdlib_drc* drc);
void aacdlib_tns_decode(const aacdlib_ics* ics, const aacdlib_tns_info* tns, uint8_t sf_index, uint8_t object_type,
                        float* spectrum, uint16_t frame_length);
void aacdlib_tns_encode(const aacdlib_ics* ics, const aacdlib_tns_info* tns, uint8_t sf_index, uint8_t object_type,
                        float* spectrum, uint16_t frame_length);
void aacdlib_tns_coefficients(uint8_t order, uint8_t res, uint8_t compress, const uint8_t* coded, float* lpc);
void aacdlib_tns_ar_filter(float* lines, int count, int step, const float* lpc, int order);
void aacdlib_tns_ma_filter(float* lines, int count, int step, const float* lpc, int order);

// Prediction.
void aacdlib_reset_all_predictors(aacdlib_pred_state* states, uint16_t count);
void aacdlib_reset_pred_bin(aacdlib_pred_state* state);
void aacdlib_main_prediction(const aacdlib_ics* ics, float* spectrum, aacdlib_pred_state* states, uint16_t frame_length,
                             uint8_t sf_index);
void aacdlib_reset_pred_noise(const aacdlib_ics* ics, aacdlib_pred_state* states);
void aacdlib_predict_bin(aacdlib_pred_state* state, float x, float* out, bool predict);
void aacdlib_round_pred(float* value);
void aacdlib_ltp_predict(const aacdlib_ics* ics, const aacdlib_ltp_info* ltp, float* spectrum, const int16_t* history,
                         aacdlib_filterbank* fb, uint8_t window_shape, uint8_t window_shape_prev, uint8_t sf_index,
                         uint8_t object_type, uint16_t frame_length);
void aacdlib_ltp_update(int16_t* history, const float* time, const float* overlap, uint16_t frame_length);
inline bool aacdlib_is_ltp_type(uint8_t object_type) { return object_type == 4 || object_type == 19; }

// Filter bank and MDCT.
aacdlib_mdct* aacdlib_mdct_create(uint16_t n);
void aacdlib_mdct_destroy(aacdlib_mdct* m);
// y (N/2 values, neither X nor in it) may serve as scratch before it is written.
void aacdlib_imdct(aacdlib_mdct* m, const float* X, float* y);
// A long block's inverse MDCT windowed and overlap-added as it leaves the
// transform, x being the N samples it unfolds to: out[n] = overlap[n] + w_prev[n] x[n]
// and then overlap[n] = w_cur[N/2-1-n] x[N/2+n], for n < N/2. False, touching
// nothing, where there is no such fused form; the caller then takes the steps.
// out, apart from X and overlap, may serve as scratch before it is written.
bool aacdlib_imdct_overlap_add(aacdlib_mdct* m, const float* X, const float* w_prev, const float* w_cur, float* out,
                               float* overlap);
void aacdlib_mdct_forward(aacdlib_mdct* m, const float* x, float* X);
aacdlib_filterbank* aacdlib_filterbank_create(uint16_t frame_length);
void aacdlib_filterbank_destroy(aacdlib_filterbank* fb);
void aacdlib_inverse_filterbank(aacdlib_filterbank* fb, uint8_t window_sequence, uint8_t window_shape,
                                uint8_t window_shape_prev, const float* spectrum, float* out, float* overlap,
                                uint16_t frame_length);
void aacdlib_forward_filterbank_ltp(aacdlib_filterbank* fb, uint8_t window_sequence, uint8_t window_shape,
                                    uint8_t window_shape_prev, const float* in, float* out, uint16_t frame_length);

// Output.
void* aacdlib_output_convert(aacdlib_decoder* d, void* buffer, uint8_t channels, uint32_t n, uint8_t format);
void aacdlib_fill_channel_positions(aacdlib_decoder* d, aacdlib_frame_info* info);
