// Frequency band tables derived from the SBR header, and the time borders of
// the envelopes and noise floors.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "sbr_internal.h"
#include "sbr_tables.h"

// Returns 12 when the rate has no exact match, which table_index takes as the signal to fall back
// on ranges.
uint8_t aacdlib_sbr_rate_index(uint32_t sample_rate) {
    static const uint32_t rates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                       24000, 22050, 16000, 12000, 11025, 8000};
    for (uint8_t i = 0; i < 12; ++i)
        if (rates[i] == sample_rate) return i;
    return 12;
}

namespace {

// Nearest-table fallback keeps unusual rates from indexing out of range.
uint8_t table_index(uint32_t sample_rate) {
    const uint8_t i = aacdlib_sbr_rate_index(sample_rate);
    if (i < 12) return i;
    // The limits fall, so the first one at or below the rate wins: 50000 misses 55426 but passes
    // 46009 and gets index 3, the entry for 48000.
    static const uint32_t limits[11] = {92017, 75132, 55426, 46009, 37566, 27713,
                                        23004, 18783, 13856, 11502, 9391};
    for (uint8_t j = 0; j < 11; ++j)
        if (sample_rate >= limits[j]) return j;
    return 11;
}

// The cast truncates, so this rounds correctly only for values that are not negative;
// geometric_widths passes positive channel positions.
int round_half_up(float x) { return int(x + 0.5f); }

// Splits the span from stop_min to channel 64 into 13 geometric steps and returns their running
// sum. out[0] is 0 and out[13] is 64 - stop_min.
void stop_offsets(uint8_t index, int out[14]) {
    const int stop_min = sbr_tables::stop_min[index];
    int diff[13];
    for (int i = 0; i < 13; ++i) {
        // Both edges are rounded before subtracting, so rounding errors cancel between neighbours
        // and the widths still add up to the full span.
        const double a = stop_min * std::pow(64.0 / stop_min, (i + 1) / 13.0);
        const double b = stop_min * std::pow(64.0 / stop_min, i / 13.0);
        diff[i] = int(std::lround(a)) - int(std::lround(b));
    }
    // Rounding can leave a step narrower than the one before it; sorting makes the offsets grow by
    // steps that never shrink.
    std::sort(diff, diff + 13);
    out[0] = 0;
    for (int i = 0; i < 13; ++i) out[i + 1] = out[i] + diff[i];
}

// Widths of b bands spaced geometrically from a0 towards a1.
void geometric_widths(int a0, int a1, int b, int* widths) {
    const float q = std::pow(float(a1) / float(a0), 1.0f / float(b));
    float x = float(a0);
    int previous = a0;
    for (int i = 0; i < b; ++i) {
        // x keeps its fraction from step to step and only the border is rounded, so errors do not
        // pile up. From 8 to 16 in two bands, x becomes 11.3 and 16, giving widths 3 and 5.
        x *= q;
        const int r = round_half_up(x);
        widths[i] = r - previous;
        previous = r;
    }
}

// Builds an even number of bands of one or two channels, as long as the cap below does not bite,
// then bends some widths so the last border lands on k2. Failure is a return of 1 with N_master at
// 0.
uint8_t master_table_linear(aacdlib_sbr_decoder* sbr, int k0, int k2, int alter_scale) {
    if (k0 >= k2) {
        sbr->N_master = 0;
        return 1;
    }
    const int dk = alter_scale ? 2 : 1;
    // With k0 = 10, k2 = 21 and alter_scale set, b is 6 and the bands would span 12 channels, one
    // too many. diff is then -1 and the first width shrinks to 1.
    int b = alter_scale ? 2 * ((k2 - k0 + 2) / 4) : ((k2 - k0) / 2) * 2;
    // b bands need b + 1 borders, and f_master has 64 entries.
    b = std::min(b, 63);
    if (b <= 0) {
        sbr->N_master = 0;
        return 1;
    }
    int widths[64];
    for (int i = 0; i < b; ++i) widths[i] = dk;
    int diff = k2 - (k0 + b * dk);
    // Spare channels widen bands from the top down, while a shortage narrows them from the bottom
    // up, so widths never decrease with frequency.
    for (int i = b - 1; diff > 0 && i >= 0; --i, --diff) widths[i] += 1;
    for (int i = 0; diff < 0 && i < b; ++i, ++diff) widths[i] -= 1;
    sbr->f_master[0] = uint8_t(k0);
    for (int i = 1; i <= b; ++i) sbr->f_master[i] = uint8_t(sbr->f_master[i - 1] + widths[i - 1]);
    sbr->N_master = uint8_t(std::min(b, 64));
    return 0;
}

// Spaces bands geometrically. When k2 is more than about 2.24 times k0, the range is split at 2 *
// k0 and each region gets its own band count and widths. Widths are sorted in each region so that
// narrow bands lie at the low end.
uint8_t master_table_log(aacdlib_sbr_decoder* sbr, int k0, int k2, int freq_scale, int alter_scale) {
    if (k0 >= k2) {
        sbr->N_master = 0;
        return 1;
    }
    static const int bands_per_half_octave[4] = {0, 6, 5, 4};
    // Entry 0 yields no bands and so ends in failure; aacdlib_sbr_calc_tables sends freq_scale 0
    // to the linear builder instead.
    const int bands = bands_per_half_octave[freq_scale & 3];
    const bool two_regions = float(k2) / float(k0) > 2.2449f;
    const int k1 = two_regions ? 2 * k0 : k2;
    // Doubling keeps the count even. With k0 = 16, k2 = 40 and freq_scale 2, k1 is 32 and b0 is 2
    // * 5 = 10.
    const int b0 = std::min(2 * aacdlib_sbr_band_count(0, bands, k0, k1), 63);
    if (b0 <= 0) {
        sbr->N_master = 0;
        return 1;
    }
    int widths0[64];
    geometric_widths(k0, k1, b0, widths0);
    std::sort(widths0, widths0 + b0);
    int vk0[65];
    vk0[0] = k0;
    for (int i = 1; i <= b0; ++i) {
        // Rounding can collapse a band at low channels: twelve bands between channels 5 and 10
        // cannot all be one channel wide. An empty band makes the whole table invalid.
        if (widths0[i - 1] <= 0) {
            sbr->N_master = 0;
            return 1;
        }
        vk0[i] = vk0[i - 1] + widths0[i - 1];
    }
    if (!two_regions) {
        for (int i = 0; i <= b0; ++i) sbr->f_master[i] = uint8_t(vk0[i]);
        sbr->N_master = uint8_t(b0);
        return 0;
    }
    // bs_alter_scale selects the warped (wider) bands of the upper region
    const int b1 = std::min(2 * aacdlib_sbr_band_count(alter_scale, bands, k1, k2), 63);
    if (b1 <= 0) {
        sbr->N_master = 0;
        return 1;
    }
    int widths1[64];
    geometric_widths(k1, k2, b1, widths1);
    // The upper region must not open with a band narrower than the widest lower one. The narrowest
    // width is raised to match and the widest pays for it, keeping the sum: lower maximum 3 with
    // upper widths 2, 3, 4, 5 gives 3, 3, 4, 4.
    if (widths1[0] < widths0[b0 - 1]) {
        std::sort(widths1, widths1 + b1);
        const int c = widths0[b0 - 1] - widths1[0];
        widths1[0] = widths0[b0 - 1];
        widths1[b1 - 1] -= c;
    }
    // The reduced last width may now be smaller than its neighbours, so the order is restored. If
    // it fell to zero or below, the loop that follows rejects the table.
    std::sort(widths1, widths1 + b1);
    int vk1[65];
    vk1[0] = k1;
    for (int i = 1; i <= b1; ++i) {
        if (widths1[i - 1] <= 0) {
            sbr->N_master = 0;
            return 1;
        }
        vk1[i] = vk1[i - 1] + widths1[i - 1];
    }
    const int n_master = std::min(b0 + b1, 64);
    for (int i = 0; i <= b0; ++i) sbr->f_master[i] = uint8_t(vk0[i]);
    // Starts at vk1[1], because the border shared by the regions is already stored as vk0[b0].
    for (int i = b0 + 1; i <= n_master; ++i) sbr->f_master[i] = uint8_t(vk1[i - b0]);
    sbr->N_master = uint8_t(n_master);
    return 0;
}

// Derives the high, low and noise band borders from the master table, which must be built first.
// Fields of sbr are written only after the last check, so a return of 1 leaves the earlier derived
// tables untouched.
uint8_t derived_tables(aacdlib_sbr_decoder* sbr, int xover_band, int k2) {
    if (xover_band >= sbr->N_master) return 1;
    const int n_high = sbr->N_master - xover_band;
    const int n_low = n_high - n_high / 2;
    uint8_t high[64], low[64];
    for (int k = 0; k <= n_high; ++k) high[k] = sbr->f_master[k + xover_band];
    const int kx = high[0];
    const int m = high[n_high] - high[0];
    // the QMF matrix and the gain arrays are sized for these limits
    if (kx > 32 || kx + m > 64 || m > 49 || m <= 0) return 1;
    low[0] = high[0];
    // Low bands join pairs of high bands. An odd count leaves the first high band alone: five
    // bands use high borders 0, 1, 3, 5, four use 0, 2, 4. Either way the last border is shared,
    // and sinusoid_mapped relies on this pairing.
    for (int k = 1; k <= n_low; ++k) low[k] = high[2 * k - (n_high & 1)];
    int n_q = sbr->bs_noise_bands == 0 ? 1 : aacdlib_sbr_band_count(0, sbr->bs_noise_bands, kx, k2);
    // The rounded count can be 0 for a narrow range, yet at least one noise band is needed.
    n_q = std::clamp(n_q, 1, 5);

    sbr->N_high = uint8_t(n_high);
    sbr->N_low = uint8_t(n_low);
    sbr->n[0] = uint8_t(n_low);
    sbr->n[1] = uint8_t(n_high);
    std::memcpy(sbr->f_table_res[1], high, size_t(n_high) + 1);
    std::memcpy(sbr->f_table_res[0], low, size_t(n_low) + 1);
    sbr->kx = uint8_t(kx);
    sbr->M = uint8_t(m);
    sbr->N_Q = uint8_t(n_q);
    int i = 0;
    sbr->f_table_noise[0] = low[0];
    for (int k = 1; k <= n_q; ++k) {
        // Shares the low bands out among the noise bands, with the remainder going to later ones:
        // 7 low bands over 3 noise bands end at i = 2, 4 and 7. The last divisor is 1, so the
        // final border is the top of the range.
        i += (n_low - i) / (n_q + 1 - k);
        sbr->f_table_noise[k] = low[i];
    }
    // The index is the absolute QMF channel. Channels outside the noise range keep their old
    // entry.
    for (int k = 0; k < 64; ++k)
        for (int g = 0; g < n_q; ++g)
            if (sbr->f_table_noise[g] <= k && k < sbr->f_table_noise[g + 1]) {
                sbr->noise_band_of_k[k] = uint8_t(g);
                break;
            }
    return 0;
}

}  // namespace

uint8_t aacdlib_sbr_start_channel(uint8_t start_freq, uint8_t, uint32_t sample_rate) {
    const uint8_t index = table_index(sample_rate);
    return uint8_t(sbr_tables::start_min[index] +
                   sbr_tables::start_offsets[sbr_tables::start_offset_row[index]][start_freq & 15]);
}

// Codes 14 and 15 are multiples of the start channel, so k0 must be known first: k0 = 20 gives 40
// and 60. Other codes add a tabulated offset to the minimum for the rate, and the result never
// exceeds 64.
uint8_t aacdlib_sbr_stop_channel(uint8_t stop_freq, uint32_t sample_rate, uint8_t k0) {
    if (stop_freq == 15) return uint8_t(std::min(64, 3 * k0));
    if (stop_freq == 14) return uint8_t(std::min(64, 2 * k0));
    const uint8_t index = table_index(sample_rate);
    int offsets[14];
    stop_offsets(index, offsets);
    const int k2 = sbr_tables::stop_min[index] + offsets[std::min<int>(stop_freq, 13)];
    return uint8_t(std::clamp(k2, 0, 64));
}

// Gives bands per octave times the octaves between a0 and a1, rounded to nearest; warp divides the
// result by 1.3. Six bands from 16 to 32 give 6, or 5 when warped. Borders at or below zero return
// 0, which the log builder treats as failure.
int aacdlib_sbr_band_count(int warp, int bands, int a0, int a1) {
    if (a0 <= 0 || a1 <= 0) return 0;
    double d = std::log(2.0);
    if (warp) d *= 1.3;
    const float ratio = float(a1) / float(a0);
    return int(bands * std::log(double(ratio)) / d + 0.5);
}

// Runs start channel, stop channel, master table and derived tables in that order, each needing
// the one before. Returns 1 on failure, and k0 is stored only on success.
uint8_t aacdlib_sbr_calc_tables(aacdlib_sbr_decoder* sbr, uint8_t start_freq, uint8_t stop_freq,
                                uint8_t samplerate_mode, uint8_t freq_scale, uint8_t alter_scale,
                                uint8_t xover_band) {
    const int k0 = aacdlib_sbr_start_channel(start_freq, samplerate_mode, sbr->sample_rate);
    const int k2 = aacdlib_sbr_stop_channel(stop_freq, sbr->sample_rate, uint8_t(k0));
    // The widest allowed range depends on the rate: 44100 lies between the two limits and gets 45
    // channels.
    const int max_span = sbr->sample_rate >= 48000 ? 32 : sbr->sample_rate <= 32000 ? 48 : 45;
    uint8_t failed = (k2 - k0 > max_span) ? 1 : 0;
    // work on a copy so that a failed calculation leaves the last good tables
    aacdlib_sbr_decoder* work = sbr;
    static_assert(sizeof(sbr->f_master) == 64);
    uint8_t saved_master[64];
    const uint8_t saved_n_master = sbr->N_master;
    std::memcpy(saved_master, sbr->f_master, 64);
    // The master table is built even if the span check has already failed, so the restore below is
    // needed in that case too.
    failed |= freq_scale == 0 ? master_table_linear(work, k0, k2, alter_scale)
                              : master_table_log(work, k0, k2, freq_scale, alter_scale);
    if (!failed) failed |= derived_tables(work, xover_band, k2);
    if (failed) {
        std::memcpy(sbr->f_master, saved_master, 64);
        sbr->N_master = saved_n_master;
        return 1;
    }
    sbr->k0 = uint8_t(k0);
    return 0;
}

// Builds four sets of limiter borders, stored relative to kx. Set 0 is one band over the whole
// range; sets 1 to 3 merge the low band borders with the patch borders and thin them out. The
// patches must therefore be known before this runs.
void aacdlib_sbr_limiter_tables(aacdlib_sbr_decoder* sbr) {
    const uint8_t* low = sbr->f_table_res[0];
    const int n_low = sbr->N_low;
    sbr->f_table_lim[0][0] = uint8_t(low[0] - sbr->kx);
    sbr->f_table_lim[0][1] = uint8_t(low[n_low] - sbr->kx);
    sbr->N_L[0] = 1;
    const int np = sbr->num_patches;
    int p[6];
    p[0] = sbr->kx;
    // p holds absolute patch borders as a running sum from kx; six entries allow for at most five
    // patches.
    for (int i = 1; i <= np; ++i) p[i] = p[i - 1] + sbr->patch_num_subbands[i - 1];
    auto is_patch_border = [&](int v) {
        for (int i = 0; i <= np; ++i)
            if (p[i] == v) return true;
        return false;
    };
    for (int s = 1; s <= 3; ++s) {
        int list[64 + 6];
        int count = 0;
        for (int k = 0; k <= n_low; ++k) list[count++] = low[k];
        for (int i = 1; i < np; ++i) list[count++] = p[i];
        std::sort(list, list + count);
        // Index of the last border still in use. It shrinks with each removal while count stays
        // put.
        int last = np + n_low - 1;
        if (last < 0) return;
        int k = 1;
        while (k <= last) {
            const float ratio = list[k - 1] == 0 ? 0.0f : float(list[k]) / float(list[k - 1]);
            if (ratio >= sbr_tables::limiter_thresholds[s]) {
                ++k;
                continue;
            }
            // Of two borders that lie too close, a patch border is kept in preference to an
            // ordinary one, and two distinct patch borders both stay. Otherwise the upper one
            // goes, which also removes duplicates.
            if (list[k] != list[k - 1] && is_patch_border(list[k])) {
                if (is_patch_border(list[k - 1])) {
                    ++k;
                } else {
                    // A border is removed by overwriting it with the top border and sorting, which
                    // moves the spare copy beyond last. k does not advance, so the newly formed
                    // pair is tested as well.
                    list[k - 1] = low[n_low];
                    std::sort(list, list + count);
                    --last;
                }
            } else {
                list[k] = low[n_low];
                std::sort(list, list + count);
                --last;
            }
        }
        sbr->N_L[s] = uint8_t(last);
        for (int j = 0; j <= last; ++j) sbr->f_table_lim[s][j] = uint8_t(list[j] - sbr->kx);
    }
}

// Fixes the outer borders first, fills the inner ones according to the frame class, then
// validates. Values are doubled from time slots to matrix rows. On failure it returns 1 and leaves
// t_E as it was.
uint8_t aacdlib_sbr_envelope_borders(aacdlib_sbr_decoder* sbr, int ch) {
    const int L = sbr->L_E[ch];
    int t[6] = {0, 0, 0, 0, 0, 0};
    t[0] = 2 * sbr->abs_bord_lead[ch];
    t[L] = 2 * sbr->abs_bord_trail[ch];
    const int ts = sbr->num_time_slots;
    const int rows = sbr->num_time_slots_rate + sbr->t_HFGen;
    // Walks forward from the leading border: from 0 with steps 2 and 4 it writes t[1] = 4 and t[2]
    // = 12. It stops as soon as a border would pass the end of the matrix.
    auto lead = [&](const uint8_t* rel, int count) {
        int b = sbr->abs_bord_lead[ch];
        for (int i = 0; i < count; ++i) {
            b += rel[i];
            if (2 * b + sbr->t_HFAdj > rows) return false;
            t[i + 1] = 2 * b;
        }
        return true;
    };
    auto trail = [&](const uint8_t* rel, int count) {
        int b = sbr->abs_bord_trail[ch];
        for (int i = 0; i < count; ++i) {
            // Tested before subtracting, so a border never goes below zero.
            if (b < rel[i]) return false;
            b -= rel[i];
            t[L - 1 - i] = 2 * b;
        }
        return true;
    };
    bool ok = true;
    switch (sbr->frame_class[ch]) {
    case SBR_FIXFIX:
        if (L == 4) {
            // Integer division leaves any remainder to the last envelope: 15 slots give q = 3 and
            // inner borders 6, 12 and 18.
            const int q = ts / 4;
            t[1] = 2 * q;
            t[2] = 4 * q;
            t[3] = 6 * q;
        } else if (L == 2) {
            t[1] = 2 * (ts / 2);
        }
        break;
    case SBR_FIXVAR:
        ok = trail(sbr->rel_bord[ch], L - 1);
        break;
    case SBR_VARFIX:
        ok = lead(sbr->rel_bord[ch], L - 1);
        break;
    default:
        // lead fills from the front and trail from the back. An inner border reached by neither
        // stays 0 and fails the test for rising borders.
        ok = lead(sbr->rel_bord_0[ch], sbr->num_rel_0[ch]) &&
             trail(sbr->rel_bord_1[ch], sbr->num_rel_1[ch]);
        break;
    }
    // borders must rise strictly and stay inside the matrix
    for (int i = 0; ok && i < L; ++i)
        if (t[i + 1] <= t[i]) ok = false;
    if (ok && t[L] + sbr->t_HFAdj > rows) ok = false;
    if (!ok) return 1;
    std::memcpy(sbr->t_E[ch], t, 6);
    for (int i = 0; i < 6; ++i) sbr->t_E[ch][i] = uint8_t(t[i]);
    return 0;
}

// Picks the envelope border where the second noise floor begins. With L = 4 and pointer 3, both
// the VARFIX and the default rule give 2. The clamp keeps the result a valid index into t_E.
int aacdlib_sbr_middle_border(const aacdlib_sbr_decoder* sbr, int ch) {
    const int L = sbr->L_E[ch];
    const int p = sbr->pointer[ch];
    int r;
    switch (sbr->frame_class[ch]) {
    case SBR_FIXFIX: r = L / 2; break;
    case SBR_VARFIX: r = p == 0 ? 1 : p == 1 ? L - 1 : p - 1; break;
    default: r = p > 1 ? L + 1 - p : L - 1; break;
    }
    return std::clamp(r, 0, L);
}

// Must follow aacdlib_sbr_envelope_borders, since noise borders are copied from t_E. A single
// envelope has one noise floor; more envelopes have two, which meet at the middle border.
void aacdlib_sbr_noise_borders(aacdlib_sbr_decoder* sbr, int ch) {
    sbr->t_Q[ch][0] = sbr->t_E[ch][0];
    if (sbr->L_E[ch] == 1) {
        sbr->t_Q[ch][1] = sbr->t_E[ch][1];
        sbr->t_Q[ch][2] = 0;
    } else {
        sbr->t_Q[ch][1] = sbr->t_E[ch][aacdlib_sbr_middle_border(sbr, ch)];
        sbr->t_Q[ch][2] = sbr->t_E[ch][sbr->L_E[ch]];
    }
}
