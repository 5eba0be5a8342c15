/*
 * Splits a quantised spectrum into sections of neighbouring bands that share one Huffman codebook,
 * and counts the bits this takes. Each band with spectral values first gets its cost in every
 * codebook; neighbours with the same choice are joined, then further merges are made while they
 * save bits. The scalefactor count walks the finished sections, so it has to come after them.
 * Results go into the caller's aac_core_section_data, and section header costs come from tables
 * the caller must fill beforehand. TNS and static element bits are counted separately, without the
 * sections.
 */
#include "section_coding.h"

#include <algorithm>
#include <cstdlib>

#include "aac_tables/aac_tables.h"
#include "huffman_lengths.h"
#include "psy_output.h"
#include "x86/section_coding_sse2.h"

namespace {

// Runs of such bands add these entries up; even 120 of them give 120000000, still below
// aac_core_invalid_bits.
constexpr int32_t kBlocked = 1000000;   // table entry of noise and intensity bands: never worth a merge

// Bit counts are never negative and never above aac_core_invalid_bits (2^29 - 1),
// so their sum fits 32 bits.
inline int32_t sat_add(int32_t a, int32_t b) {
    const uint32_t s = static_cast<uint32_t>(a) + static_cast<uint32_t>(b);
    // An invalid entry plus anything stays invalid, so a codebook that cannot code one band stays
    // unusable for the whole merged section.
    return static_cast<int32_t>(std::min<uint32_t>(s, aac_core_invalid_bits));
}

// Length of one escape sequence, for magnitudes from 16 up. For v = 100 the halvings run 50, 25,
// 12, so n is 2 and the result 9 bits; 16 to 31 take 5 bits.
inline int escape_bits(int v) {
    // 5 + 2N, N the halvings of v/2 that bring it below 16
    int n = 0;
    for (int x = v >> 1; x >= 16; x >>= 1) ++n;
    return 5 + 2 * n;
}

// Four-value books 1 to 4; returns packed (odd << 16 | even) sums.
void count_quads(const int16_t* v, int count, bool signed_books, bool unsigned_books, int32_t* bits) {
    const auto& t = aac_core_huffman_length_tables();
    uint32_t s12 = 0, s34 = 0;
    int signs = 0;
    for (int i = 0; i < count; i += 4) {
        int q[4];
        // A count that is no multiple of four is filled up with zeros, so nothing past the band is
        // read.
        for (int j = 0; j < 4; ++j) q[j] = i + j < count ? v[i + j] : 0;
        // Values -1..1 become base-3 digits: (1, 0, -1, 0) gives 54 + 9 + 0 + 1 = 64. An entry
        // holds the lengths of both books in its two halves, so one addition sums both.
        if (signed_books) s12 += t.pair_1_2[27 * (q[0] + 1) + 9 * (q[1] + 1) + 3 * (q[2] + 1) + (q[3] + 1)];
        if (unsigned_books) {
            const int a0 = std::abs(q[0]), a1 = std::abs(q[1]), a2 = std::abs(q[2]), a3 = std::abs(q[3]);
            s34 += t.pair_3_4[27 * a0 + 9 * a1 + 3 * a2 + a3];
            // Books 3 and 4 are indexed by magnitude, so each nonzero value costs a sign bit on
            // top; in books 1 and 2 the sign is part of the index.
            signs += (a0 != 0) + (a1 != 0) + (a2 != 0) + (a3 != 0);
        }
    }
    if (signed_books) {
        // The halves separate correctly only while the even book's sum stays below 65536; a carry
        // would spill into the odd book's count.
        bits[1] = static_cast<int32_t>(s12 >> 16);
        bits[2] = static_cast<int32_t>(s12 & 0xffff);
    }
    if (unsigned_books) {
        bits[3] = static_cast<int32_t>(s34 >> 16) + signs;
        bits[4] = static_cast<int32_t>(s34 & 0xffff) + signs;
    }
}

// Two-value books from `first` (5, 7, 9 or 11) up to 11.
void count_pairs(const int16_t* v, int count, int first, bool escapes, int32_t* bits) {
    const auto& t = aac_core_huffman_length_tables();
    uint32_t s56 = 0, s78 = 0, s910 = 0, s11 = 0;
    int signs = 0, esc = 0;
    for (int i = 0; i + 1 < count; i += 2) {
        const int y = v[i], z = v[i + 1];
        const int ay = std::abs(y), az = std::abs(z);
        // The index bases 9, 8 and 13 fit the ranges -4..4, 0..7 and 0..12, so the caller must
        // choose first by the band's largest magnitude. Here (-3, 2) gives 9 * 1 + 6 = 15.
        if (first <= 5) s56 += t.pair_5_6[9 * (y + 4) + (z + 4)];
        if (first <= 7) s78 += t.pair_7_8[8 * ay + az];
        if (first <= 9) s910 += t.pair_9_10[13 * ay + az];
        // In book 11 the index 16 stands for every magnitude from 16 up; the exact value is paid
        // for by the escape sequence.
        const int ey = ay < 16 ? ay : 16, ez = az < 16 ? az : 16;
        s11 += t.book_11[17 * ey + ez];
        signs += (ay != 0) + (az != 0);
        if (escapes) {
            if (ay >= 16) esc += escape_bits(ay);
            if (az >= 16) esc += escape_bits(az);
        }
    }
    if (first <= 5) {
        bits[5] = static_cast<int32_t>(s56 >> 16);
        bits[6] = static_cast<int32_t>(s56 & 0xffff);
    }
    if (first <= 7) {
        bits[7] = static_cast<int32_t>(s78 >> 16) + signs;
        bits[8] = static_cast<int32_t>(s78 & 0xffff) + signs;
    }
    if (first <= 9) {
        bits[9] = static_cast<int32_t>(s910 >> 16) + signs;
        bits[10] = static_cast<int32_t>(s910 & 0xffff) + signs;
    }
    bits[11] = static_cast<int32_t>(s11) + signs + esc;
}

// A section under construction. table holds the summed cost in codebooks 0 to 11, so a merge needs
// no new look at the spectrum. gain is what merging with the next array entry would save, and has
// no meaning in the last entry. bits excludes the section header until the runs are joined and
// includes it from then on.
struct work_section {
    int32_t codebook;
    int32_t start;
    int32_t length;
    int32_t bits;
    int32_t gain;
    int32_t table[12];
};

// Lengths beyond the table are charged as its last entry, which keeps the lookup in bounds.
inline int side_bits(int length, const int32_t* side_table, int entries) {
    return side_table[std::min(length, entries - 1)];
}

// Ties go to the lower codebook number. bits may be null when only the choice is wanted.
int cheapest(const int32_t* table, int32_t* bits) {
    int best = 0;
    for (int cb = 1; cb < 12; ++cb)
        if (table[cb] < table[best]) best = cb;
    if (bits) *bits = table[best];
    return best;
}

// Bits saved by coding a and b as one section; both must already include their headers. With costs
// 40 and 30, a joint header of 9 and a best common codebook of 58 bits, the gain is 3.
int merge_gain(const work_section& a, const work_section& b, const int32_t* side_table, int entries) {
    // This test keeps noise sections apart. Intensity sections are kept apart by their kBlocked
    // entries, which push best to at least 1000000 and the gain far below zero.
    if (a.codebook == 13 || b.codebook == 13) return -32767;
    int32_t best = aac_core_invalid_bits;
    for (int cb = 0; cb < 12; ++cb) best = std::min(best, sat_add(a.table[cb], b.table[cb]));
    return a.bits + b.bits - side_bits(a.length + b.length, side_table, entries) - best;
}

// Each group is sectioned on its own, so no section crosses a group border. The merging is greedy:
// it takes the best single step each time and does not compare whole partitions.
void build_sections(const int16_t* quant, const uint16_t* max_values, const int32_t* noise_flags,
                    const int32_t* intensity_flags, const int32_t* intensity_sign_flags, const int32_t* offsets,
                    aac_core_section_data* sd, const int32_t* side_table, int entries) {
    sd->section_count = 0;
    sd->side_info_bits = 0;
    sd->spectral_bits = 0;
    if (sd->max_sfb <= 0 || sd->sfb_per_group <= 0) return;
    const int max_sfb = std::min(sd->max_sfb, sd->sfb_per_group);
    work_section w[64];
    for (int o = 0; o < sd->sfb_count; o += sd->sfb_per_group) {
        int n = 0;
        for (int b = 0; b < max_sfb && o + b < 120; ++b) {
            work_section& s = w[n++];
            s.start = b;
            s.length = 1;
            s.bits = 0;
            const int noise = noise_flags ? noise_flags[b] : 0;
            const int is = intensity_flags ? intensity_flags[b] : 0;
            if (noise == 1 || noise != 0 || is != 0) {
                if (noise == 1)
                    s.codebook = 13;
                else  // 14 tells the decoder to invert the copy, 15 to keep its sign
                    s.codebook = (intensity_sign_flags && intensity_sign_flags[b]) ? 14 : 15;
                for (int cb = 0; cb < 12; ++cb) s.table[cb] = kBlocked;
            } else {
                aac_core_band_bit_table t;
                const int lo = offsets[o + b], hi = offsets[o + b + 1];
                aac_core_huff_bit_count(quant + lo, hi - lo, max_values[o + b], &t);
                for (int cb = 0; cb < 12; ++cb) s.table[cb] = t.bits[cb];
                s.codebook = cheapest(s.table, &s.bits);
            }
        }
        // runs of one codebook become one section
        int m = 0;
        for (int i = 0; i < n; ++i) {
            // Joining equal codebooks needs no gain test: the spectral bits just add up and a
            // header is saved.
            if (m > 0 && w[m - 1].codebook == w[i].codebook) {
                work_section& s = w[m - 1];
                s.length += 1;
                s.bits += w[i].bits;
                for (int cb = 0; cb < 12; ++cb) s.table[cb] = sat_add(s.table[cb], w[i].table[cb]);
            } else {
                w[m++] = w[i];
            }
        }
        // Header cost depends on the joined length, so it can only be added now, and merge_gain
        // below relies on it being there.
        for (int i = 0; i < m; ++i) w[i].bits += side_bits(w[i].length, side_table, entries);
        for (int i = 0; i + 1 < m; ++i) w[i].gain = merge_gain(w[i], w[i + 1], side_table, entries);
        // greedy merging: always the largest gain, the first of equal gains
        while (m > 1) {
            int best = -1;
            int32_t best_gain = 0;
            for (int i = 0; i + 1 < m; ++i) {
                if (best < 0 || w[i].gain > best_gain) {
                    best = i;
                    best_gain = w[i].gain;
                }
            }
            // A merge that saves nothing is not made.
            if (best_gain <= 0) break;
            work_section& s = w[best];
            const work_section& next = w[best + 1];
            // Subtracting the gain leaves the merged cost with its one header: 40 + 30 - 3 = 67,
            // which is 58 + 9. next refers into w, so it must be read before the entries move
            // down.
            s.bits = s.bits + next.bits - best_gain;
            s.length += next.length;
            for (int cb = 0; cb < 12; ++cb) s.table[cb] = sat_add(s.table[cb], next.table[cb]);
            // Later entries carry their gains along; these stay valid because their pairs are
            // unchanged.
            for (int i = best + 1; i + 1 < m; ++i) w[i] = w[i + 1];
            --m;
            // Only the two pairs touching the merged section need a new gain.
            if (best > 0) w[best - 1].gain = merge_gain(w[best - 1], w[best], side_table, entries);
            if (best + 1 < m) w[best].gain = merge_gain(w[best], w[best + 1], side_table, entries);
        }
        for (int i = 0; i < m && sd->section_count < 120; ++i) {
            work_section& s = w[i];
            // Merging leaves the first section's codebook in place, so the choice is made again
            // from the summed costs. Codebooks 13 to 15 must be left out: their equal kBlocked
            // entries would turn into codebook 0.
            if (s.codebook < 13) s.codebook = cheapest(s.table, nullptr);
            const int side = side_bits(s.length, side_table, entries);
            sd->spectral_bits += s.bits - side;
            sd->side_info_bits += side;
            aac_core_section& out = sd->sections[sd->section_count++];
            out.codebook = s.codebook;
            out.start = s.start + o;
            out.length = s.length;
            out.bits = s.bits;
        }
    }
}

int sf_bits(int d) {
    // Keeps the table index in 0..120; a difference outside the range is charged as -60 or 60.
    d = std::clamp(d, -60, 60);
    return aac_tables::scalefactor_codebook.codewords[d + 60].length;
}

// Spectral, noise and intensity bands each have their own running predictor, which continues
// across sections and groups.
void scalefactor_bits(const uint16_t* max_values, const int16_t* scalefactors, aac_core_section_data* sd) {
    sd->scalefactor_bits = 0;
    sd->first_scf_band = 0;
    int first = -1;
    for (int i = 0; i < sd->section_count; ++i) {
        const int cb = sd->sections[i].codebook;
        if (cb >= 1 && cb <= 12) {
            first = i;
            sd->first_scf_band = sd->sections[i].start;
            break;
        }
    }
    if (!scalefactors) return;
    // Starting from the first coded band's own value makes that band's difference 0.
    int p = first >= 0 ? scalefactors[sd->first_scf_band] : 0;
    int noise = 0, intensity = 0, pending = 0;
    bool first_noise = true;
    int bits = 0;
    for (int i = 0; i < sd->section_count; ++i) {
        const aac_core_section& sec = sd->sections[i];
        const int end = sec.start + sec.length;
        if (sec.codebook == 0) continue;
        if (sec.codebook <= 12) {
            for (int b = sec.start; b < end; ++b) {
                const int s = scalefactors[b];
                int d = 0;
                if (max_values[b] != 0) {
                    // Since s = global gain - scalefactor, a larger stored value means a smaller
                    // s, hence previous minus current: going from 10 to 14 codes -4. Noise and
                    // intensity below use current minus previous.
                    d = p - s;
                    p = s;
                } else if (pending > 0) {
                    --pending;
                } else {
                    // A band of zeros does not need its scalefactor, so it repeats the last one
                    // with difference 0, unless that leaves too large a jump to the next nonzero
                    // band. This search finds that band and counts the zero bands on the way.
                    int found = -1;
                    int zeros = 0;
                    for (int k = b + 1; k < end && found < 0; ++k) {
                        if (max_values[k] != 0) found = k; else ++zeros;
                    }
                    for (int j = i + 1; j < sd->section_count && found < 0; ++j) {
                        const aac_core_section& nx = sd->sections[j];
                        // Bands in these sections take no part in the spectral scalefactor chain,
                        // so they are not counted in zeros.
                        if (nx.codebook < 1 || nx.codebook > 12) continue;
                        for (int k = nx.start; k < nx.start + nx.length && found < 0; ++k) {
                            if (max_values[k] != 0) found = k; else ++zeros;
                        }
                    }
                    if (found < 0) {
                        pending = 0;
                    } else if (std::abs(scalefactors[found] - p) < 60) {
                        // The zero bands passed on the way can repeat p as well, so they skip the
                        // search.
                        pending = zeros;
                    } else {
                        // Uses this band's own scalefactor as a stepping stone. With p = 0 and the
                        // next nonzero band at 80, a zero band holding 40 splits the jump into two
                        // steps of 40.
                        d = p - s;
                        p = s;
                        pending = 0;
                    }
                }
                bits += sf_bits(d);
            }
        } else if (sec.codebook == 13) {
            for (int b = sec.start; b < end; ++b) {
                const int s = scalefactors[b];
                if (first_noise) {
                    // The first noise band costs a fixed 9 bits in place of a codeword, as it has
                    // no predecessor.
                    bits += 9;
                    first_noise = false;
                } else {
                    bits += sf_bits(s - noise);
                }
                noise = s;
            }
        } else {
            for (int b = sec.start; b < end; ++b) {
                const int s = scalefactors[b];
                // The first intensity band is coded as a difference from 0.
                bits += sf_bits(s - intensity);
                intensity = s;
            }
        }
    }
    sd->scalefactor_bits = bits;
}

}  // namespace

// Header cost by section length in bands: 4 bits plus length fields of 5 bits (long) or 3 bits
// (short). A further field is needed at each multiple of 31 or 7, so long lengths 30 and 31 cost 9
// and 14 bits, short lengths 6 and 7 cost 7 and 10.
void aac_core_side_info_tables(int32_t* long_table, int32_t* short_table) {
    for (int l = 0; l < aac_core_side_info_long_entries; ++l) long_table[l] = 4 + 5 * (l / 31 + 1);
    for (int l = 0; l < aac_core_side_info_short_entries; ++l) short_table[l] = 4 + 3 * (l / 7 + 1);
}

void aac_core_huff_bit_count(const int16_t* values, int count, int max_abs, aac_core_band_bit_table* table) {
    int32_t* bits = table->bits;
    // the codebook tables are indexed by the values: never trust a largest value below the real one
    int real = 0;
#if defined(__SSE2__)
    real = aac_core_x86::largest_magnitude(values, std::max(count, 0));
#else
    for (int i = 0; i < count; ++i) real = std::max(real, std::abs(static_cast<int>(values[i])));
#endif
    max_abs = std::max(max_abs, real);
    // Book 0 sends no values, so it fits only a band of zeros.
    bits[0] = max_abs == 0 ? 0 : aac_core_invalid_bits;
    for (int cb = 1; cb < 16; ++cb) bits[cb] = aac_core_invalid_bits;
    // Each step up in magnitude drops the books whose range is exceeded, and their entries stay
    // invalid. A largest value of 3 leaves books 5 to 11; entries 12 to 15 are never filled.
    if (max_abs <= 1) {
        count_quads(values, count, true, true, bits);
        count_pairs(values, count, 5, false, bits);
    } else if (max_abs == 2) {
        count_quads(values, count, false, true, bits);
        count_pairs(values, count, 5, false, bits);
    } else if (max_abs <= 4) {
        count_pairs(values, count, 5, false, bits);
    } else if (max_abs <= 7) {
        count_pairs(values, count, 7, false, bits);
    } else if (max_abs <= 12) {
        count_pairs(values, count, 9, false, bits);
    } else if (max_abs <= 15) {
        count_pairs(values, count, 11, false, bits);
    } else {
        count_pairs(values, count, 11, true, bits);
    }
}

int aac_core_dyn_bit_count(const int16_t* quant_spectrum, const uint16_t* max_values, const int16_t* scalefactors,
                           const int32_t* noise_flags, const int32_t* intensity_flags,
                           const int32_t* intensity_sign_flags, int block_type, int sfb_count, int max_sfb,
                           int sfb_per_group, const int32_t* band_offsets, aac_core_section_data* sd,
                           const int32_t* side_info_long, const int32_t* side_info_short) {
    sd->block_type = block_type;
    // 120 is the size of the sections array and the limit on bands in build_sections.
    sd->sfb_count = std::clamp(sfb_count, 0, 120);
    sd->max_sfb = max_sfb;
    sd->sfb_per_group = sfb_per_group;
    sd->group_count = sfb_per_group > 0 ? sd->sfb_count / sfb_per_group : 0;
    const bool short_frame = block_type == 2;
    build_sections(quant_spectrum, max_values, noise_flags, intensity_flags, intensity_sign_flags, band_offsets, sd,
                   short_frame ? side_info_short : side_info_long,
                   short_frame ? aac_core_side_info_short_entries : aac_core_side_info_long_entries);
    scalefactor_bits(max_values, scalefactors, sd);
    return sd->scalefactor_bits + sd->spectral_bits + sd->side_info_bits;
}

int aac_core_scalefactor_codeword_bits(int difference) { return sf_bits(difference); }

int aac_core_tns_bits(const aac_core_tns_info* info, int block_type) {
    const int windows = block_type == 2 ? 8 : 1;
    bool present = false;
    for (int w = 0; w < windows; ++w) present |= info->n_filt[w] == 1;
    // Without a filter in any window the per-window fields are not charged either.
    if (!present) return 0;
    const bool is_long = windows == 1;
    int bits = 0;
    for (int w = 0; w < windows; ++w) {
        if (info->n_filt[w] == 0) {
            bits += is_long ? 2 : 1;
            continue;
        }
        bits += is_long ? 14 : 9;
        const int order = info->order[w];
        if (order > 0) {
            // Short windows store their coefficients 5 entries apart.
            const int* coef = &info->coef[is_long ? 0 : 5 * w];
            bool compressible = true;
            for (int i = 0; i < order; ++i) {
                if (info->coef_res[w] == 4)
                    compressible &= coef[i] >= -4 && coef[i] <= 3;
                else
                    compressible &= coef[i] >= -2 && coef[i] <= 1;
            }
            // One bit per coefficient is dropped when all of them fit the narrower signed range. A
            // long window of order 8 at 4 bits costs 14 + 2 + 8 * 3 = 40 bits; a single
            // coefficient of 4 makes it 48.
            const int width = (info->coef_res[w] == 4 ? 4 : 3) - (compressible ? 1 : 0);
            bits += 2 + order * width;
        }
    }
    return bits;
}

int aac_core_static_bits(const aac_core_psy_output* first, int ms_mode, int channel_count) {
    auto info_bits = [](const aac_core_psy_output& c) { return c.window_sequence == 2 ? 15 : 11; };
    if (channel_count == 1) return 18 + info_bits(first[0]) + aac_core_tns_bits(&first[0].tns, first[0].window_sequence);
    if (channel_count != 2) return 0;
    // The window information is charged once for the pair, from the first channel, whereas TNS is
    // charged for each channel.
    int bits = 32 + info_bits(first[0]);
    if (ms_mode == 1 && first[0].bands_per_group > 0) {
        // One flag per band and group, with the group count rounded up: 45 bands at 15 per group
        // make 3 groups, and a max_band of 12 then costs 36 bits.
        const int groups = (first[0].band_count + first[0].bands_per_group - 1) / first[0].bands_per_group;
        bits += groups * first[0].max_band;
    }
    bits += aac_core_tns_bits(&first[0].tns, first[0].window_sequence);
    bits += aac_core_tns_bits(&first[1].tns, first[1].window_sequence);
    return bits;
}
