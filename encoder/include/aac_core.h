// AAC LC encoder core: 1024 float samples per channel in, one raw_data_block
// out per call. The codec library's encoder session is its only caller.
#pragma once
#include <cstddef>
#include <cstdint>

#include "aac_core_tuning.h"

struct aac_core_instance;  // one encoder, opaque

// Seven int32 fields, passed to aac_core_open by value.
struct aac_core_config {
    int32_t sample_rate;      // Hz
    int32_t profile;          // 2 LC, 3 LC core under SBR, 4 LC core under SBR+PS
    int32_t pass_mode;        // 0 single pass, 1 first pass, 2 second pass
    int32_t bit_rate;         // bit/s; 0 skips the bit-rate checks
    int32_t input_channels;   // 1 or 2
    int32_t output_channels;  // 1 or 2, not above input_channels
    int32_t bandwidth;        // Hz
};

// One raw data block never exceeds 6144 bits per channel of a pair.
constexpr int aac_core_max_frame_bytes = 1536;
// Samples per channel aac_core_encode_frame reads: 1024 plus the ten that
// block switching looks ahead.
constexpr int aac_core_frame_length = 1024;
constexpr int aac_core_input_lookahead = 10;
// First-pass statistics travel as one flat block: an int32 record count
// followed by that many 28-byte records.
constexpr int aac_core_first_pass_record_bytes = 28;

// bit_rate 48000, everything else 0; returns cfg.
aac_core_config* aac_core_config_init(aac_core_config* cfg);

// Tuning records (aac_core_tuning.h): the session copies one, edits
// rate_control, vbr_quality, pns and block_switching, and reads bandwidth.
void aac_core_default_tuning(aac_core_tuning* tuning);
void aac_core_select_tuning(int profile, int sample_rate, int bit_rate, int channels,
                            aac_core_tuning* tuning);

// 0 with *handle set, or 1 with *handle null. `tuning` may be null (selected
// from profile and bit rate) and is edited in place otherwise. In pass mode 2
// `stats`/`stats_bytes` is a block from aac_core_get_first_pass_stats and
// `group_ms` the planning group length (0: one group).
int aac_core_open(aac_core_instance** handle, aac_core_config cfg, aac_core_tuning* tuning,
                  const void* stats, size_t stats_bytes, int group_ms);

// Encodes one frame; `input` must hold 1034 samples per channel at `stride`.
// `out` holds aac_core_max_frame_bytes; *out_bytes receives the block length.
// Always returns 0.
int aac_core_encode_frame(aac_core_instance* core, const float* input, int stride,
                          const uint8_t* payload, const int* payload_bytes, uint8_t* out,
                          int* out_bytes);

// Pass mode 1: the flat statistics block and its size (4 + 28 x records);
// other modes report no block and size 0. Returns 0.
int aac_core_get_first_pass_stats(aac_core_instance* core, const void** stats, int* bytes);

// Address of the psychoacoustic work buffers inside an instance; computed
// from the handle alone, never dereferenced.
void* aac_core_get_work_buffers(aac_core_instance* core);

// Frees an instance; null is ignored.
void aac_core_close(aac_core_instance* core);
