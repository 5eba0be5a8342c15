/*
 * Parses the Layer III side information into si and derives the band layout that the later stages
 * share. read_layer3_side_info walks granules and channels in bitstream order, so each read
 * depends on the widths of those before it. make_band_layout then turns the window switching
 * fields into loop limits for long and short bands.
 */
#include <mpa_tables/mpa_tables.h>

#include "layer3.h"

bool read_layer3_side_info(const uint8_t* data, uint32_t length, const frame_header& h, layer3_side_info& si) {
    const bool lsf = h.lower_sampling_frequency();
    const unsigned nch = h.channels;
    bounded_bit_reader r(data, length);
    // Fields that a branch below does not read, such as preflag at the lower sampling frequencies,
    // rely on this zero.
    si = {};
    if (!lsf) {
        si.main_data_begin = static_cast<uint16_t>(r.read(9));
        r.skip(nch == 1 ? 5 : 3);
        for (unsigned ch = 0; ch < nch; ++ch)
            for (unsigned band = 0; band < 4; ++band) si.scfsi[ch][band] = static_cast<uint8_t>(r.read(1));
        // For mono with two granules, 9 + 5 + 4 header bits and 2 x 59 granule bits make 136,
        // exactly 17 bytes.
        si.size = nch == 1 ? 17 : 32;
    } else {
        si.main_data_begin = static_cast<uint16_t>(r.read(8));
        r.skip(nch == 1 ? 1 : 2);
        si.size = nch == 1 ? 9 : 17;
    }
    for (unsigned gr = 0; gr < h.granules; ++gr) {
        for (unsigned ch = 0; ch < nch; ++ch) {
            granule_channel_info& g = si.gr[gr][ch];
            g.part2_3_length = static_cast<uint16_t>(r.read(12));
            g.big_values = static_cast<uint16_t>(r.read(9));
            g.global_gain = static_cast<uint16_t>(r.read(8));
            g.scalefac_compress = static_cast<uint16_t>(r.read(lsf ? 9 : 4));
            g.window_switching_flag = static_cast<uint8_t>(r.read(1));
            // Both branches take 22 bits (2 + 1 + 10 + 9 or 15 + 4 + 3), so the fields after them
            // stay aligned.
            if (g.window_switching_flag) {
                g.block_type = static_cast<uint8_t>(r.read(2));
                g.mixed_block_flag = static_cast<uint8_t>(r.read(1));
                // Only two tables are sent with window switching; the third entry stays zero.
                for (unsigned i = 0; i < 2; ++i) g.table_select[i] = static_cast<uint8_t>(r.read(5));
                for (unsigned i = 0; i < 3; ++i) g.subblock_gain[i] = static_cast<uint8_t>(r.read(3));
                // Block type 0 is forbidden with window switching; it is read
                // as a long block with the implied region counts.
                if (g.block_type == 2 && !g.mixed_block_flag) {
                    g.region0_count = 8;
                    g.region1_count = 12;
                } else {
                    g.region0_count = 7;
                    g.region1_count = 13;
                }
            } else {
                for (unsigned i = 0; i < 3; ++i) g.table_select[i] = static_cast<uint8_t>(r.read(5));
                g.region0_count = static_cast<uint8_t>(r.read(4));
                g.region1_count = static_cast<uint8_t>(r.read(3));
            }
            if (!lsf) g.preflag = static_cast<uint8_t>(r.read(1));
            g.scalefac_scale = static_cast<uint8_t>(r.read(1));
            g.count1table_select = static_cast<uint8_t>(r.read(1));
        }
    }
    return r.position() <= static_cast<uint64_t>(si.size) * 8;
}

band_layout make_band_layout(const frame_header& h, const granule_channel_info& g) {
    const auto& bounds = mpa_tables::mp3_sfb_boundaries[h.rate_table_index()];
    band_layout b{};
    b.long_lines = bounds.long_lines;
    b.short_lines = bounds.short_lines;
    b.short_blocks = g.window_switching_flag && g.block_type == 2;
    // A mixed flag on another block type is ignored, so mixed implies short_blocks.
    b.mixed = b.short_blocks && g.mixed_block_flag;
    if (!b.short_blocks) {
        b.long_end = 22;
        // Short-band loops run from short_start to 12, so 13 leaves them empty for long blocks.
        b.short_start = 13;
    } else if (b.mixed) {
        // The long part of a mixed block: 8 long bands for MPEG-1, 6 for the
        // lower sampling frequencies; the short part starts at short band 3.
        b.long_end = h.lower_sampling_frequency() ? 6 : 8;
        b.short_start = 3;
    } else {
        // No long bands: loops bounded by long_end do nothing, and short bands start at 0.
        b.long_end = 0;
        b.short_start = 0;
    }
    return b;
}
