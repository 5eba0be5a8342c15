/*
 * Turns SBR header values into tables of QMF band borders. Start and stop channels come from the
 * rate, the range between them is split into widths that are cumulated into the master table, the
 * high-resolution table is cut from that, and the low-resolution table merges pairs of high bands.
 * Each step reads the one before, so sbr_enc_freq_tables_init fixes the order. A table of n bands
 * holds n + 1 borders. A decoder derives the same tables from the header, so rounding and sorting
 * must not change.
 */
#include "freq_tables.h"

#include <cmath>

#include "aac_tables/sbr_start_offsets.h"
#include "vmath/vmath.h"

namespace {

// nint: truncation toward zero of v + 0.5, the only rounding used here.
int32_t nint(double v) { return static_cast<int32_t>(v + 0.5); }

int offset_row(int32_t rate) {
    switch (rate) {
        case 16000: return 0;
        case 22050: return 1;
        case 24000: return 2;
        case 32000: return 3;
        case 44100: case 48000: case 64000: return 4;
        case 88200: case 96000: return 5;
        default: return 6;
    }
}

// 3000, 4000 or 5000 Hz (times 128) by rate class.
int32_t rate_class_scale(int32_t rate, int32_t base) {
    // Both bases passed in divide by 3, so the scaling is exact: 384000 becomes 512000 or 640000.
    return rate < 32000 ? base : rate < 64000 ? base * 4 / 3 : base * 5 / 3;
}

int32_t min_width(const int32_t* w, int32_t n) {
    int32_t m = w[0];
    for (int32_t i = 1; i < n; ++i) m = w[i] < m ? w[i] : m;
    return m;
}

}  // namespace

int32_t sbr_enc_start_channel(int32_t start_freq, int32_t sbr_rate) {
    // At 44100 this is 512000 / 44100 = 11.6, rounded to 12.
    const int32_t startmin = nint(static_cast<double>(rate_class_scale(sbr_rate, 384000)) / sbr_rate);
    return startmin + aac_tables::sbr_start_offsets[offset_row(sbr_rate)][start_freq & 15];
}

// Splits the range from stopmin to 64 into 13 geometric steps and adds the stop_freq narrowest
// ones to stopmin. At 44100 stopmin is 23, so stop_freq 0 gives 23, and 13 adds up the whole range
// and gives 64.
int32_t sbr_enc_stop_channel(int32_t stop_freq, int32_t sbr_rate) {
    const int32_t stopmin = nint(static_cast<double>(rate_class_scale(sbr_rate, 768000)) / sbr_rate);
    int32_t v[14];
    for (int i = 0; i < 14; ++i)
        v[i] = nint(stopmin * vmath::pow(64.0 / stopmin, i * 0.07692307692307693));
    int32_t diff[13];
    for (int i = 0; i < 13; ++i) diff[i] = v[i + 1] - v[i];
    sbr_enc_sort_int(diff, 13);
    int32_t k2 = stopmin;
    for (int i = 0; i < stop_freq && i < 13; ++i) k2 += diff[i];
    return k2;
}

int32_t sbr_enc_start_stop(int32_t sbr_rate, int32_t start_freq, int32_t stop_freq, int32_t* k0, int32_t* k2) {
    *k0 = sbr_enc_start_channel(start_freq, sbr_rate);
    if (stop_freq <= 13)
        *k2 = sbr_enc_stop_channel(stop_freq < 0 ? 0 : stop_freq, sbr_rate);
    else if (stop_freq == 14)
        *k2 = 2 * *k0;
    else
        *k2 = 3 * *k0;
    // The filter bank has 64 channels: a start of 24 tripled would give 72 and is cut to 64.
    if (*k2 > 64) *k2 = 64;
    return 0;
}

void sbr_enc_sort_int(int32_t* values, int32_t count) {
    for (int32_t i = 1; i < count; ++i) {
        int32_t v = values[i], j = i;
        for (; j > 0 && values[j - 1] > v; --j) values[j] = values[j - 1];
        values[j] = v;
    }
}

// Yields rounded geometric steps whose sum is b - a. For a = 8, b = 16, n = 4 the borders 10, 11,
// 13, 16 give widths 2, 1, 2, 3, which is why callers sort them. The ratio is rounded to float
// before the power, and that precision can decide a border.
void sbr_enc_log_widths(int32_t* widths, int32_t a, int32_t b, int32_t n) {
    const float r = static_cast<float>(b) / static_cast<float>(a);
    int32_t previous = a;
    for (int32_t i = 1; i <= n; ++i) {
        const int32_t d = nint(a * vmath::pow(static_cast<double>(r), static_cast<double>(i) / n));
        widths[i - 1] = d - previous;
        previous = d;
    }
}

void sbr_enc_cumulate(uint8_t* table, const int32_t* widths, int32_t n, int32_t start) {
    table[0] = static_cast<uint8_t>(start);
    for (int32_t i = 1; i <= n; ++i) table[i] = static_cast<uint8_t>(table[i - 1] + widths[i - 1]);
}

int32_t sbr_enc_master_freq_table(uint8_t* table, int32_t* num_bands, int32_t k0, int32_t k2, int32_t freq_scale,
                                  int32_t alter_scale) {
    *num_bands = 0;
    int32_t widths0[64], widths1[64];
    if (freq_scale <= 0) {
        const int32_t d = k2 - k0;
        int32_t step, n;
        if (alter_scale) { step = 2; n = 2 * (((d / 2) + 1) / 2); }
        else { step = 1; n = 2 * (d / 2); }
        if (n < 1 || n > 64) return 1;
        for (int32_t i = 0; i < n; ++i) widths0[i] = step;
        // Evens out what the even band count leaves over. From 10 to 25, step 1 gives 14 bands
        // ending at 24, so the last band grows by 1; step 2 gives 8 bands ending at 26, so the
        // first shrinks by 1.
        int32_t diff = k2 - (k0 + n * step);
        for (int32_t i = 0; diff < 0 && i < n; ++i, ++diff) widths0[i] -= 1;
        for (int32_t i = n - 1; diff > 0 && i >= 0; --i, --diff) widths0[i] += 1;
        sbr_enc_cumulate(table, widths0, n, k0);
        *num_bands = n;
        return 0;
    }
    const int32_t bands = freq_scale == 1 ? 12 : freq_scale == 2 ? 10 : 8;
    const double warp = alter_scale ? static_cast<double>(1.3f) : 1.0;
    if (k0 <= 0 || k2 <= k0) return 1;
    // An integer test for k2 / k0 below 2.25. From k0 = 10, a k2 of 22 stays one region, while 23
    // is split at 20.
    if (4 * k2 < 9 * k0) {
        const int32_t n = 2 * nint(bands * vmath::log(static_cast<double>(k2) / k0) / (2 * vmath::log(2.0)));
        if (n < 1 || n > 64) return 1;
        sbr_enc_log_widths(widths0, k0, k2, n);
        sbr_enc_sort_int(widths0, n);
        // A zero width would put the same border into the table twice, giving an empty band.
        if (min_width(widths0, n) == 0) return 1;
        sbr_enc_cumulate(table, widths0, n, k0);
        *num_bands = n;
        return 0;
    }
    const int32_t k1 = 2 * k0;
    const int32_t b0 = 2 * nint(bands / 2.0);
    // Rounding half the count keeps it even. One octave at 12 bands gives 12, or with the warp 12
    // / 2.6 = 4.6, rounded to 5 and doubled to 10.
    const int32_t b1 = 2 * nint(bands * vmath::log(static_cast<double>(k2) / k1) / (2 * warp * vmath::log(2.0)));
    if (b0 + b1 < 1 || b0 + b1 > 64) return 1;
    sbr_enc_log_widths(widths0, k0, k1, b0);
    sbr_enc_sort_int(widths0, b0);
    if (min_width(widths0, b0) == 0) return 1;
    if (b1 > 0) {
        sbr_enc_log_widths(widths1, k1, k2, b1);
        sbr_enc_sort_int(widths1, b1);
        const int32_t largest0 = widths0[b0 - 1], smallest1 = widths1[0], largest1 = widths1[b1 - 1];
        // Upper bands should not be narrower than the widest lower one, so width moves from the
        // last upper band to the first, by at most half their difference. With 3 below and 2 to 6
        // above, 1 moves, giving 3 and 5; the sum and the end at k2 stay.
        if (largest0 > smallest1) {
            int32_t change = largest0 - smallest1;
            if ((largest1 - smallest1) / 2 < change) change = (largest1 - smallest1) / 2;
            widths1[0] += change;
            widths1[b1 - 1] -= change;
            sbr_enc_sort_int(widths1, b1);
        }
    }
    sbr_enc_cumulate(table, widths0, b0, k0);
    // Starts on the last border of the lower region and writes the same k1 there again, so the two
    // parts join without a gap.
    if (b1 > 0) sbr_enc_cumulate(table + b0, widths1, b1, k1);
    *num_bands = b0 + b1;
    return 0;
}

int32_t sbr_enc_high_res_table(uint8_t* table, int32_t* num_bands, const uint8_t* master, int32_t num_master,
                               int32_t* xover_band, int32_t halve, int32_t qmf_channels) {
    const int32_t limit = halve ? qmf_channels / 2 : qmf_channels;
    // The index is tested before master is read with it. A crossover outside the table or above
    // the limit is moved down to a border below the limit where there is one.
    if (*xover_band > num_master || master[*xover_band] > limit) {
        int32_t i = 0;
        while (i + 1 < num_master && master[i + 1] < limit) ++i;
        *xover_band = i;
    }
    *num_bands = num_master - *xover_band;
    for (int32_t k = 0; k <= *num_bands; ++k) table[k] = master[k + *xover_band];
    return 0;
}

// Both cases keep the first and last border. With an odd count the lowest high band stays alone:
// 10, 11, 12, 14, 16, 19 becomes 10, 11, 14, 19.
void sbr_enc_low_res_table(uint8_t* table, int32_t* num_bands, const uint8_t* high, int32_t num_high) {
    if ((num_high & 1) == 0) {
        *num_bands = num_high / 2;
        for (int32_t i = 0; i <= num_high / 2; ++i) table[i] = high[2 * i];
    } else {
        *num_bands = (num_high + 1) / 2;
        table[0] = high[0];
        for (int32_t i = 1; i <= *num_bands; ++i) table[i] = high[2 * i - 1];
    }
}

int32_t sbr_enc_start_freq_hz(uint32_t start_freq, int32_t qmf_channels, int32_t sbr_rate) {
    if (start_freq > 15) return -1;
    const int32_t k0 = sbr_enc_start_channel(static_cast<int32_t>(start_freq), sbr_rate);
    // The quotient is twice the frequency, so adding 1 and halving rounds it: channel 12 at 44100
    // with 64 channels gives 8268, then 4134 Hz.
    return (k0 * sbr_rate / qmf_channels + 1) / 2;
}

int32_t sbr_enc_freq_tables_init(sbr_enc_band_tables* t, int32_t start_freq, int32_t stop_freq, int32_t freq_scale,
                                 int32_t alter_scale, int32_t* xover_band, int32_t qmf_channels, int32_t sbr_rate) {
    int32_t k0, k2;
    sbr_enc_start_stop(sbr_rate, start_freq, stop_freq, &k0, &k2);
    // A decoder refuses a header whose range is empty, starts above band 32 or
    // spans more than its rate class allows, so such a header is never sent.
    const int32_t max_span = sbr_rate >= 48000 ? 32 : sbr_rate <= 32000 ? 48 : 45;
    // At 44100 the limit is 45 channels, so 20 to 64 passes with 44 and 18 to 64 fails with 46.
    if (k0 >= k2 || k0 > 32 || k2 - k0 > max_span) return 1;
    if (sbr_enc_master_freq_table(t->master_table, &t->num_master_bands, k0, k2, freq_scale, alter_scale)) return 1;
    *xover_band = 0;
    sbr_enc_high_res_table(t->high_table, &t->num_high_bands, t->master_table, t->num_master_bands, xover_band, 1,
                           qmf_channels);
    sbr_enc_low_res_table(t->low_table, &t->num_low_bands, t->high_table, t->num_high_bands);
    t->crossover_hz = (t->high_table[0] * sbr_rate / qmf_channels + 1) / 2;
    return 0;
}
