// Layer III: the records shared by the stages of one frame's reconstruction.
#pragma once
#include <cstdint>

#include "bit_reader.h"
#include "frame_header.h"
#include "state.h"

struct granule_channel_info {
    uint16_t part2_3_length;
    uint16_t big_values;
    uint16_t global_gain;
    uint16_t scalefac_compress;
    uint8_t window_switching_flag;
    uint8_t block_type;
    uint8_t mixed_block_flag;
    uint8_t table_select[3];
    uint8_t subblock_gain[3];
    uint8_t region0_count;
    uint8_t region1_count;
    uint8_t preflag;
    uint8_t scalefac_scale;
    uint8_t count1table_select;
};

struct layer3_side_info {
    uint16_t main_data_begin;
    uint8_t scfsi[2][4];
    granule_channel_info gr[2][2];
    unsigned size;  // bytes
};

// Scale factors of one granule and channel. For short bands [band][window];
// mixed blocks keep their long part in `l`.
struct layer3_scalefactors {
    uint8_t l[22];
    uint8_t s[13][3];
    // Lower sampling frequencies: the largest value of the band's group, which
    // marks an illegal intensity position; 255 when not used.
    uint8_t l_illegal[22];
    uint8_t s_illegal[13];
};

// The band layout a granule uses.
struct band_layout {
    const uint16_t* long_lines;   // 23 boundaries
    const uint16_t* short_lines;  // 14 boundaries per window
    bool short_blocks;            // block type 2
    bool mixed;
    unsigned long_end;    // long bands in use (22, or the long part of a mixed block)
    unsigned short_start;  // first short band (0, or 3 for mixed blocks)
};
band_layout make_band_layout(const frame_header& h, const granule_channel_info& g);

// Reads the side information following the header; false on inconsistent data.
bool read_layer3_side_info(const uint8_t* data, uint32_t length, const frame_header& h, layer3_side_info& si);

void read_scalefactors(reservoir_reader& r, const frame_header& h, const layer3_side_info& si, unsigned gr,
                       unsigned ch, layer3_scalefactors& sf, const layer3_scalefactors* granule0);

// Decodes the spectrum up to `end_bit` (reader position); fills xr[576] with
// sign x |value|^(4/3) and returns the number of lines that may be non-zero.
unsigned decode_huffman(reservoir_reader& r, uint32_t end_bit, const frame_header& h, const granule_channel_info& g,
                        const float* power_table, float* xr);

void requantize(const band_layout& b, const granule_channel_info& g, const layer3_scalefactors& sf,
                const float* gain_table, float* xr, unsigned nonzero);

// `lines_in_use`: lines past which both channels hold only zeros.
void joint_stereo(const frame_header& h, const band_layout& b, const granule_channel_info& right,
                  const layer3_scalefactors& right_sf, float* left, float* right_xr, unsigned lines_in_use);

// Reorder, alias reduction, IMDCT with overlap-add and frequency inversion:
// leaves 18 time slots of 32 subband samples in `slots` ([slot][subband]);
// the overlaps are 18 x 32 in the same order.
void hybrid_synthesis(const band_layout& b, const granule_channel_info& g, float* xr, const float* overlap_in,
                      float* overlap_out, float slots[18][32]);

bool decode_layer3(mpeg_audio_state& st, const uint8_t* frame, uint32_t length, const frame_header& h, float* out,
                   uint8_t& result);
