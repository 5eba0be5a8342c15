/*
 * Reads the scale factors of one granule and channel from the bit reservoir into sf.
 * read_scalefactors clears the result, then picks the MPEG-1 or the lower sampling frequency
 * reader. Both derive field widths from scalefac_compress and take the long/short split from the
 * band layout. The second also records, per band, the all-ones value that joint_stereo treats as
 * an illegal intensity position.
 */
#include <cstring>

#include "layer3.h"

namespace {

// MPEG-1 slen1 and slen2 by scalefac_compress.
constexpr uint8_t slen_table[2][16] = {
    {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
    {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3},
};

// Lower sampling frequencies: scale factor values per slen group, by the
// scalefac_compress range and block kind (long, short, mixed).
constexpr uint8_t lsf_group_sizes[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
    {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
    {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},
    {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

void read_mpeg1(reservoir_reader& r, const band_layout& b, const layer3_side_info& si, unsigned gr, unsigned ch,
                layer3_scalefactors& sf, const layer3_scalefactors* granule0) {
    const granule_channel_info& g = si.gr[gr][ch];
    const unsigned slen1 = slen_table[0][g.scalefac_compress];
    const unsigned slen2 = slen_table[1][g.scalefac_compress];
    if (b.short_blocks) {
        unsigned band = 0;
        if (b.mixed) {
            for (; band < 8; ++band) sf.l[band] = static_cast<uint8_t>(r.read(slen1));
            // Eight long bands cover the range of short bands 0..2, so the short part resumes at
            // band 3.
            band = 3;
        }
        // Stops before band 12, whose factors stay at the zero set by the caller.
        for (; band < 12; ++band) {
            unsigned slen = band < 6 ? slen1 : slen2;
            for (unsigned w = 0; w < 3; ++w) sf.s[band][w] = static_cast<uint8_t>(r.read(slen));
        }
        return;
    }
    // Bands 0..5, 6..10, 11..15 and 16..20 share one scfsi flag per group; band 21 is not
    // transmitted and stays zero.
    static constexpr unsigned group_start[5] = {0, 6, 11, 16, 21};
    for (unsigned group = 0; group < 4; ++group) {
        unsigned slen = group < 2 ? slen1 : slen2;
        // A reused group consumes no bits, so a wrong decision here would shift the reads that
        // follow. Granule 1 without a granule0 reads its own values.
        bool reuse = gr == 1 && granule0 && si.scfsi[ch][group];
        for (unsigned band = group_start[group]; band < group_start[group + 1]; ++band)
            sf.l[band] = reuse ? granule0->l[band] : static_cast<uint8_t>(r.read(slen));
    }
}

void read_lsf(reservoir_reader& r, const frame_header& h, const band_layout& b, const granule_channel_info& g,
              unsigned ch, layer3_scalefactors& sf) {
    unsigned slen[4] = {0, 0, 0, 0};
    unsigned row;
    // The right channel of an intensity stereo frame carries positions instead of plain scale
    // factors and splits scalefac_compress differently.
    const bool intensity_right = ch == 1 && h.mode == 1 && (h.mode_extension & 1);
    unsigned sfc = g.scalefac_compress;
    if (!intensity_right) {
        if (sfc < 400) {
            // The widths are packed in mixed radix: 399 gives 24 / 5 = 4, 24 % 5 = 4, 15 >> 2 = 3
            // and 3.
            slen[0] = (sfc >> 4) / 5;
            slen[1] = (sfc >> 4) % 5;
            slen[2] = (sfc & 15) >> 2;
            slen[3] = sfc & 3;
            row = 0;
        } else if (sfc < 500) {
            sfc -= 400;
            slen[0] = (sfc >> 2) / 5;
            slen[1] = (sfc >> 2) % 5;
            slen[2] = sfc & 3;
            row = 1;
        } else {
            sfc -= 500;
            slen[0] = sfc / 3;
            slen[1] = sfc % 3;
            row = 2;
        }
    } else {
        // The dropped low bit is not lost: joint_stereo reads it from scalefac_compress to choose
        // the intensity scale.
        sfc >>= 1;
        if (sfc < 180) {
            // Radix 5 x 6 x 6: 179 gives widths 4, 5 and 5.
            slen[0] = sfc / 36;
            slen[1] = (sfc % 36) / 6;
            slen[2] = (sfc % 36) % 6;
            row = 3;
        } else if (sfc < 244) {
            sfc -= 180;
            slen[0] = (sfc & 63) >> 4;
            slen[1] = (sfc & 15) >> 2;
            slen[2] = sfc & 3;
            row = 4;
        } else {
            sfc -= 244;
            slen[0] = sfc / 3;
            slen[1] = sfc % 3;
            row = 5;
        }
    }
    const unsigned kind = !b.short_blocks ? 0 : b.mixed ? 2 : 1;
    // The long rows add up to 21 values, so band 21 receives none despite the limit of 22.
    const unsigned long_values = !b.short_blocks ? 22 : b.mixed ? b.long_end : 0;
    unsigned j = 0;
    for (unsigned group = 0; group < 4; ++group) {
        const unsigned n = lsf_group_sizes[row][kind][group];
        // slen above 4 is impossible for the non-intensity rows, but the
        // intensity rows reach 5: keep reads within 32 bits regardless.
        const unsigned bits = slen[group] > 15 ? 15 : slen[group];
        // The largest value the field can hold, 7 for three bits.
        const uint8_t illegal = static_cast<uint8_t>((1u << bits) - 1);
        for (unsigned i = 0; i < n; ++i, ++j) {
            uint8_t v = static_cast<uint8_t>(r.read(bits));
            if (j < long_values) {
                if (j < 22) {
                    sf.l[j] = v;
                    sf.l_illegal[j] = illegal;
                }
            } else {
                // Short values come window by window within a band. In a mixed block with 6 long
                // values and short_start 3, j = 10 gives k = 4: band 4, window 1.
                unsigned k = j - long_values;
                unsigned band = b.short_start + k / 3;
                if (band < 13) {
                    sf.s[band][k % 3] = v;
                    sf.s_illegal[band] = illegal;
                }
            }
        }
    }
}

}  // namespace

void read_scalefactors(reservoir_reader& r, const frame_header& h, const layer3_side_info& si, unsigned gr,
                       unsigned ch, layer3_scalefactors& sf, const layer3_scalefactors* granule0) {
    const granule_channel_info& g = si.gr[gr][ch];
    const band_layout b = make_band_layout(h, g);
    std::memset(&sf, 0, sizeof sf);
    // 255 exceeds what the fields of at most five bits can hold, so a band without a recorded
    // marker matches no position read.
    std::memset(sf.l_illegal, 255, sizeof sf.l_illegal);
    std::memset(sf.s_illegal, 255, sizeof sf.s_illegal);
    if (h.lower_sampling_frequency())
        read_lsf(r, h, b, g, ch, sf);
    else
        read_mpeg1(r, b, si, gr, ch, sf, granule0);
}
