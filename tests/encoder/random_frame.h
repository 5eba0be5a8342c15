// Test helper: random but valid channel elements, counted with the section
// coder and ready for the raw data block writer.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "aac_tables/aac_tables.h"
#include "bitstream_writer.h"
#include "psy_output.h"
#include "section_coding.h"

// Holds the buffers of one channel: 1024 spectral lines and 120 band slots, enough for eight short
// groups of fifteen bands. Everything starts at zero, so bands the generator does not visit read
// as silent and carry no noise or intensity flag.
struct random_channel {
    std::vector<int16_t> quant = std::vector<int16_t>(1024);
    std::vector<uint16_t> max_values = std::vector<uint16_t>(120);
    std::vector<int16_t> scalefactors = std::vector<int16_t>(120);
    int noise_flags[120] = {};
    int intensity_flags[120] = {};
    int intensity_signs[120] = {};
};

// Owns all data of one frame. The pointers in qc refer to the vectors in ch, so a copied frame
// would still point into the source's buffers. Fill and write the same object, and keep it alive
// until the writer has returned.
struct random_frame {
    int channels = 1;
    random_channel ch[2];
    aac_core_qc_channel qc[2] = {};
    aac_core_psy_out_block psy = {};
    aac_core_qc_frame_bits bits = {};
    std::vector<uint8_t> payload;
    int static_bits = 0;
    int dynamic_bits = 0;
};

// The 44100 Hz band table (sampling-frequency index 4).
inline const aac_tables::swb_table& swb_44100() { return aac_tables::swb_tables[4]; }

// Picks from an uneven list of limits, so that silent bands, small values and the largest value,
// 8191, all turn up often. The result is an upper limit for a band, not its actual peak.
inline int random_magnitude(std::mt19937& rng) {
    static const int classes[] = {0, 1, 2, 4, 7, 12, 15, 16, 40, 300, 8191};
    return classes[rng() % (sizeof classes / sizeof classes[0])];
}

// Rounds the wanted fill bits up to full elements of 2167 bits plus a last one of 7 bits and whole
// bytes. A request for 10 gives r = 10 and then 7 + (10 / 8) * 8 = 15; zero or less gives 0.
inline void fill_fill_bits(random_frame& f, int fill_bits) {
    // the fill-bit rounding of quantisation and coding control
    int element_bits = 0;
    if (fill_bits > 0) {
        // Subtracting one keeps an exact multiple within its last element: 2167 gives n = 0 and r
        // = 2167. A request for 2168 gives n = 1 and r = 1, which is raised to 7 for a total of
        // 2174.
        const int n = (fill_bits - 1) / 2167;
        int r = fill_bits - 2167 * n;
        if (r > 0) {
            r = std::max(r, 7);
            r = 7 + ((r - 7 + 7) / 8) * 8;
        }
        element_bits = r + 2167 * n;
    }
    f.bits.fill_element_bits = element_bits;
}

// block_type -1 picks one at random. with_tools adds TNS, M/S, noise and intensity bands.
inline void make_random_frame(random_frame& f, std::mt19937& rng, int channels, int block_type = -1,
                              bool with_tools = true) {
    // Clears what an earlier call left behind, because dynamic_bits is summed over the channels
    // and unvisited bands must be zero.
    f = random_frame{};
    f.channels = channels;
    const auto& swb = swb_44100();
    if (block_type < 0) block_type = static_cast<int>(rng() % 4);
    const bool is_short = block_type == 2;
    int groups = 1, group_len[8] = {1};
    uint32_t grouping = 0;
    if (is_short) {
        // random grouping over eight windows
        groups = 0;
        int w = 0;
        while (w < 8) {
            // Capping the length at the windows left makes the groups add up to exactly eight.
            const int len = std::min(8 - w, 1 + static_cast<int>(rng() % 4));
            group_len[groups++] = len;
            w += len;
        }
        for (int g = 0; g < groups; ++g) {
            // Window 0 has no bit; each later window adds a 0 if it opens a group and a 1 if it
            // continues one. Lengths 3, 1, 4 give 1100111.
            if (g > 0) grouping <<= 1;
            for (int k = 1; k < group_len[g]; ++k) grouping = (grouping << 1) | 1u;
        }
    }
    const int per_group = is_short ? swb.num_swb_short : swb.num_swb_long;
    const int sfb_count = groups * per_group;
    int offsets[121];
    if (is_short) {
        int base = 0, k = 0;
        for (int g = 0; g < groups; ++g) {
            // The windows of a group lie together, so each band is as many times wider as the
            // group has windows. A group of three windows moves the base by 384, and all groups
            // together end at 1024.
            for (int b = 0; b < per_group; ++b) offsets[k++] = base + swb.short_offsets[b] * group_len[g];
            base += 128 * group_len[g];
        }
        offsets[k] = 1024;
    } else {
        for (int b = 0; b <= per_group; ++b) offsets[b] = swb.long_offsets[b];
    }
    // May be 0, which leaves the channel without coded bands. Block type, grouping and this limit
    // are drawn once, so both channels of a pair share them.
    const int max_sfb = static_cast<int>(rng() % (per_group + 1));
    const int ms_mode = channels == 2 && with_tools ? static_cast<int>(rng() % 3) : 0;
    f.psy.ms.mask_mode = ms_mode;
    for (int i = 0; i < 120; ++i) f.psy.ms.ms_flags[i] = static_cast<int>(rng() & 1);

    int32_t side_long[52], side_short[16];
    aac_core_side_info_tables(side_long, side_short);

    for (int c = 0; c < channels; ++c) {
        random_channel& rc = f.ch[c];
        aac_core_psy_output& po = f.psy.channel[c];
        po.band_count = sfb_count;
        po.bands_per_group = per_group;
        po.max_band = max_sfb;
        po.window_sequence = block_type;
        po.window_shape = (block_type == 0 || block_type == 3) ? 1 : 0;
        po.grouping = static_cast<int32_t>(grouping);
        for (int b = 0; b <= sfb_count; ++b) po.band_offsets[b] = offsets[b];
        int sf = 20 + static_cast<int>(rng() % 20);
        for (int g = 0; g < groups; ++g) {
            for (int b = 0; b < max_sfb; ++b) {
                const int band = g * per_group + b;
                const int mag = random_magnitude(rng);
                int peak = 0;
                for (int i = offsets[band]; i < offsets[band + 1]; ++i) {
                    int v = mag == 0 ? 0 : static_cast<int>(rng() % (mag + 1));
                    if (rng() & 1) v = -v;
                    rc.quant[i] = static_cast<int16_t>(v);
                    // The peak comes from the values really drawn, which may all be below mag,
                    // because the bit counter needs the true maximum to choose codebooks.
                    peak = std::max(peak, std::abs(v));
                }
                rc.max_values[band] = static_cast<uint16_t>(peak);
                // A walk of at most 5 per band, held in 0..59, keeps the difference between any
                // two of these scalefactors within 59.
                sf = std::clamp(sf + static_cast<int>(rng() % 11) - 5, 0, 59);
                rc.scalefactors[band] = static_cast<int16_t>(sf);
            }
        }
        if (with_tools && !is_short) {
            // noise bands (both channels) and intensity bands (second channel of a pair)
            for (int b = 0; b < max_sfb; ++b) {
                const unsigned pick = rng() % 16;
                // With M/S on, the second channel may only have a noise band where the first
                // channel has one too.
                if (pick == 0 && !(c == 1 && f.ch[0].noise_flags[b] == 0 && ms_mode != 0)) {
                    rc.noise_flags[b] = 1;
                    rc.scalefactors[b] = static_cast<int16_t>(100 + rng() % 40);
                } else if (pick == 1 && c == 1) {
                    rc.intensity_flags[b] = 1;
                    rc.intensity_signs[b] = static_cast<int>(rng() & 1);
                    // Noise and intensity bands reuse the scalefactor slot for their own value,
                    // here -30..30 for intensity and 100..139 for noise.
                    rc.scalefactors[b] = static_cast<int16_t>(static_cast<int>(rng() % 61) - 30);
                }
                // These bands send no spectral lines, so the values drawn earlier must go, and the
                // maximum with them.
                if (rc.noise_flags[b] || rc.intensity_flags[b]) {
                    for (int i = offsets[b]; i < offsets[b + 1]; ++i) rc.quant[i] = 0;
                    rc.max_values[b] = 0;
                }
            }
        }
        if (with_tools && (rng() & 1)) {
            aac_core_tns_info& t = po.tns;
            const int windows = is_short ? 8 : 1;
            for (int w = 0; w < windows; ++w) {
                t.n_filt[w] = static_cast<uint8_t>(rng() % 2);
                t.coef_res[w] = static_cast<uint8_t>(rng() & 1 ? 4 : 3);
                const int max_order = is_short ? 5 : 12;
                t.order[w] = static_cast<int32_t>(rng() % (max_order + 1));
                t.length[w] = static_cast<int32_t>(rng() % (is_short ? 15 : 40));
                const int lo = t.coef_res[w] == 4 ? -8 : -4;
                const int span = t.coef_res[w] == 4 ? 16 : 8;
                // Half of the filters use only the middle half of the coefficient range, -4..3
                // instead of -8..7 at resolution 4, so their values would fit in one bit less.
                const bool small = rng() & 1;
                for (int i = 0; i < t.order[w]; ++i)
                    t.coef[(is_short ? 5 * w : 0) + i] =
                        small ? static_cast<int>(rng() % (span / 2)) - span / 4 : lo + static_cast<int>(rng() % span);
            }
        }
        aac_core_qc_channel& q = f.qc[c];
        q.quant_spectrum = rc.quant.data();
        q.max_values = rc.max_values.data();
        q.scalefactors = rc.scalefactors.data();
        q.grouping = grouping;
        q.window_shape = po.window_shape;
        // Must run before global_gain is set, because it also fills section_data, whose
        // first_scf_band is read there. With a scalefactor of 30 in that band the gain is 26, and
        // 26 - 30 + 104 = 100.
        f.dynamic_bits += aac_core_dyn_bit_count(rc.quant.data(), rc.max_values.data(), rc.scalefactors.data(),
                                                 rc.noise_flags, rc.intensity_flags, rc.intensity_signs,
                                                 block_type, sfb_count, max_sfb, per_group, po.band_offsets,
                                                 &q.section_data, side_long, side_short);
        // written global_gain = G - sf[first] + 104 = 100
        q.global_gain = rc.scalefactors[q.section_data.first_scf_band] - 4;
    }
    // Takes the address of the first channel and reaches the second as the next array element.
    f.static_bits = aac_core_static_bits(&f.psy.channel[0], ms_mode, channels);
    const int payload_bytes = with_tools && (rng() % 3 == 0) ? static_cast<int>(rng() % 270) : 0;
    f.payload.resize(payload_bytes);
    for (auto& b : f.payload) b = static_cast<uint8_t>(rng());
    if (!f.payload.empty() && payload_bytes > 0) f.payload[0] = static_cast<uint8_t>(f.payload[0] & 0x0f);   // fill type 0
    // From 15 bytes on, the length needs one more byte: 14 bytes take 119 bits and 15 take 135.
    f.bits.ancillary_bits_copy = payload_bytes == 0 ? 0 : payload_bytes >= 15 ? 8 * (payload_bytes + 1) + 7
                                                                              : 8 * payload_bytes + 7;
    fill_fill_bits(f, with_tools ? static_cast<int>(rng() % 3000) * static_cast<int>(rng() % 2) : 0);
    f.bits.side_bits = f.static_bits + 3;
    f.bits.dynamic_bits_copy = f.dynamic_bits;
    // Pads the sum of all parts to a whole byte, so every part must be set first. A sum of 33
    // gives 7 and a sum of 32 gives 0.
    f.bits.alignment_bits = 7 - ((f.bits.side_bits + f.bits.ancillary_bits_copy + f.bits.dynamic_bits_copy +
                                  f.bits.fill_element_bits - 1) % 8 + 8) % 8;
}

// Writes a frame filled by make_random_frame into the caller's buffer and returns the number of
// bits, or -1 if the writer reports an error. When after is given, it receives the writer's tail
// value in both cases.
inline int write_random_frame(random_frame& f, uint8_t* out, int capacity, int32_t* after = nullptr) {
    aac_core_bit_buffer buf;
    aac_core_bitbuf_init(&buf, out, capacity);
    int32_t tail = 0;
    const int r = aac_core_write_raw_data_block(&buf, f.channels == 2 ? 1 : 0, 0, f.channels, 0, 1, f.qc, &f.bits,
                                                &f.psy, &tail, f.payload.empty() ? nullptr : f.payload.data());
    if (after) *after = tail;
    return r == 0 ? aac_core_bitbuf_bit_count(&buf) : -1;
}
