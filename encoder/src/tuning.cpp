// Built-in tuning record and the calibration rows by profile and bit rate.
#include "aac_core_tuning.h"

#include <array>
#include <cstddef>

namespace {

// Builds the base record at compile time. The value-initialised start means a field not assigned
// here is zero, and calibration rows inherit whatever they do not replace.
constexpr aac_core_tuning make_default() {
    aac_core_tuning t{};
    t.min_bit_rate = 96000;
    t.max_bit_rate = 256000;
    t.bandwidth = 17000;
    t.rate_control = 1;
    t.max_reservoir_bits = 500000;
    t.reservoir_growth = 1;
    t.reservoir_growth_factor = 0.025f;
    t.vbr_quality = 1.0f;
    // The calibration rows keep these three at -1 as well, except the one for 42000 to 56000 in
    // sbr_rows, which supplies positive values.
    t.demand_pe_low = -1.0f;
    t.demand_pe_mid = -1.0f;
    t.demand_pe_high = -1.0f;
    t.long_quiet_offset_db = 35.0f;
    t.short_quiet_offset_db = 40.0f;
    t.long_tonality_method = 6;
    t.short_tonality_method = 6;
    t.masking_index_by_bark = 0;
    for (int i = 0; i < 5; ++i) {
        t.long_tone_masking_db[i] = 24.5f;
        t.long_noise_masking_db[i] = 9.0f;
        t.long_band_curve[i] = 15.0f;
        t.short_tone_masking_db[i] = 18.0f;
        t.short_noise_masking_db[i] = 6.0f;
        t.short_band_curve[i] = 15.0f;
        t.long_spread_low[i] = 3.0f;
        t.long_spread_high[i] = 1.5f;
        t.short_spread_low[i] = 2.0f;
        t.short_spread_high[i] = 1.5f;
        t.long_threshold_offset_db[i] = 0.0f;
        t.short_threshold_offset_db[i] = 0.0f;
        // The second curves have ten entries in two halves: indices 0 to 4 get the first value and
        // 5 to 9 the second.
        t.long_band_curve_2[i] = 2.0f;
        t.long_band_curve_2[5 + i] = 8.0f;
        t.short_band_curve_2[i] = 4.0f;
        t.short_band_curve_2[5 + i] = 32.0f;
    }
    const float floors[5] = {30, 30, 40, 30, 30};
    for (int i = 0; i < 5; ++i) {
        t.long_band_floor_db[i] = floors[i];
        t.short_band_floor_db[i] = floors[i];
    }
    // Must follow the loop, which has just written 30 to this entry; the long table keeps 30.
    t.short_band_floor_db[4] = 30.5f;
    t.long_band_factor = 0.33f;
    t.short_band_factor = 0.15f;
    t.long_partition_switch = 1;
    t.long_partition_factor = 0.8f;
    t.long_level_db = -10.0f;
    t.short_level_db = -10.0f;
    t.long_band_spread[0] = 4.25f;
    t.long_band_spread[1] = 3.0f;
    t.short_band_spread[0] = 2.0f;
    t.short_band_spread[1] = 1.5f;
    t.long_gain_db = 0.0f;
    t.short_gain_db = 0.0f;
    t.long_limit_hz = 1000;
    t.short_limit_hz = 3750;
    t.block_switching = 1;
    t.block_switch_param_1 = 10.0f;
    t.block_switch_param_2 = 8.0f;
    t.pns = 1;
    t.pns_factor = 0.8f;
    t.pns_start_hz = 5000;
    t.intensity = 0;
    t.long_intensity_start_hz = 8000;
    t.short_intensity_start_hz = 8000;
    // Eight values in two groups of four, the same layout the SS_LONG and SS_SHORT macros produce
    // for the rows.
    const float long_ss[8] = {0.2f, 0.95f, -0.07f, 0.225f, 0.2f, 0.95f, -0.05f, 0.25f};
    const float short_ss[8] = {0.2f, 0.75f, -0.03f, 0.2f, 0.2f, 0.75f, -0.05f, 0.425f};
    for (int i = 0; i < 8; ++i) {
        t.long_bit_save_spend[i] = long_ss[i];
        t.short_bit_save_spend[i] = short_ss[i];
    }
    // Rows replace only lag_window in this record and the next, so the detection threshold and
    // analysis range set here hold for every bit rate.
    t.tns_long = {1.41f, 200, 2500, 16000, 0.5f};
    t.tns_short = {1.41f, 200, 3750, 16000, 0.3f};
    t.long_min_snr_factor = 0.017f;
    t.short_min_snr_factor = 0.03f;
    t.min_snr_limit_db = 3.0f;
    t.long_scf_tolerance = 1.0f;
    t.short_scf_tolerance = 1.0f;
    t.long_reduction_exponent = 0.02f;
    t.short_reduction_exponent = 0.18f;
    t.long_option = 1;
    t.scf_limit_hz = 2500;
    t.stereo_preproc = 0;
    // The same numbers as STEREO_STD. Each row writes its own eight, so this list counts only
    // where the default record is used.
    const float sp[8] = {10, 400, 200, 0, 12, 1200, 700, 100};
    for (int i = 0; i < 8; ++i) t.stereo_preproc_params[i] = sp[i];
    return t;
}

// Source of both the public default and the starting point of each row, so an edit in make_default
// reaches the rows too.
constexpr aac_core_tuning default_tuning = make_default();

// The values in which a calibration row differs from the default record.
struct row_values {
    // Rows are initialised by position, so these members must stay in the order of the lists
    // below; inserting one in the middle shifts the values after it. lowest and highest decide
    // when a row is chosen, while reference is only carried along.
    int32_t reference, lowest, highest;
    // These two bit rates go into the tuning and play no part in choosing the row.
    int32_t min_bit_rate, max_bit_rate, bandwidth, max_reservoir_bits, reservoir_growth;
    float growth_factor, pe_low, pe_mid, pe_high;
    int32_t block_switching, stereo_preproc;
    // Long and short values alternate within each pair from here on, so 1.25f, 1.3f in the first
    // row are the long and the short tolerance.
    float min_snr_limit_db, reduction_long, reduction_short, scf_tol_long, scf_tol_short;
    int32_t scf_limit_hz;
    float long_ss[8], short_ss[8];
    float tns_long_lag, tns_short_lag;
    float stereo[8];
    // gain_long has no short partner; the short gain stays at the default of 0.
    float quiet_long, quiet_short, level_long, level_short, factor_long, factor_short, gain_long;
    int32_t limit_long, limit_short;
    float snr_factor_long, snr_factor_short, switch_1, switch_2;
    int32_t long_intensity_start_hz;
};

// Copies the default record and overwrites the fields that vary with bit rate. A new varying field
// needs a member above, an assignment here and a value in every row.
constexpr aac_core_calibration_row make_row(const row_values& v) {
    aac_core_calibration_row r{};
    r.reference = v.reference;
    // The same for all rows, and row selection does not look at it.
    r.channels = 2;
    r.lowest_bit_rate = v.lowest;
    r.highest_bit_rate = v.highest;
    // Fields without an assignment below, such as the tonality methods and the pns settings, keep
    // their default values.
    aac_core_tuning t = default_tuning;
    t.min_bit_rate = v.min_bit_rate;
    t.max_bit_rate = v.max_bit_rate;
    t.bandwidth = v.bandwidth;
    t.max_reservoir_bits = v.max_reservoir_bits;
    t.reservoir_growth = v.reservoir_growth;
    t.reservoir_growth_factor = v.growth_factor;
    t.demand_pe_low = v.pe_low;
    t.demand_pe_mid = v.pe_mid;
    t.demand_pe_high = v.pe_high;
    t.block_switching = v.block_switching;
    t.stereo_preproc = v.stereo_preproc;
    t.min_snr_limit_db = v.min_snr_limit_db;
    t.long_reduction_exponent = v.reduction_long;
    t.short_reduction_exponent = v.reduction_short;
    t.long_scf_tolerance = v.scf_tol_long;
    t.short_scf_tolerance = v.scf_tol_short;
    t.scf_limit_hz = v.scf_limit_hz;
    for (int i = 0; i < 8; ++i) {
        t.long_bit_save_spend[i] = v.long_ss[i];
        t.short_bit_save_spend[i] = v.short_ss[i];
        t.stereo_preproc_params[i] = v.stereo[i];
    }
    // Assigning the one member keeps the remaining noise shaping values from the default.
    t.tns_long.lag_window = v.tns_long_lag;
    t.tns_short.lag_window = v.tns_short_lag;
    t.long_quiet_offset_db = v.quiet_long;
    t.short_quiet_offset_db = v.quiet_short;
    t.long_level_db = v.level_long;
    t.short_level_db = v.level_short;
    t.long_band_factor = v.factor_long;
    t.short_band_factor = v.factor_short;
    t.long_gain_db = v.gain_long;
    t.long_limit_hz = v.limit_long;
    t.short_limit_hz = v.limit_short;
    t.long_min_snr_factor = v.snr_factor_long;
    t.short_min_snr_factor = v.snr_factor_short;
    t.block_switch_param_1 = v.switch_1;
    t.block_switch_param_2 = v.switch_2;
    // Only the long start varies; the short one remains 8000.
    t.long_intensity_start_hz = v.long_intensity_start_hz;
    r.tuning = t;
    return r;
}

// Expands to eight values with the first two of each group fixed: a and b land at indices 2 and 3,
// c and d at 6 and 7.
#define SS_LONG(a, b, c, d) {0.2f, 0.95f, a, b, 0.2f, 0.95f, c, d}
// Differs from SS_LONG in the second value of each group, 0.75 instead of 0.95.
#define SS_SHORT(a, b, c, d) {0.2f, 0.75f, a, b, 0.2f, 0.75f, c, d}
// Shared by the rows without stereo parameters of their own; the first two in sbr_rows spell
// theirs out.
#define STEREO_STD {10, 400, 200, 0, 12, 1200, 700, 100}

// The ranges join without gaps from 48000 to 512000, each sharing its end with the next row's
// start. Because the first match wins, 88000 takes the third row and 88001 the fourth, which is
// also where block_switching goes from 0 to 1. For 128000 the fifth row applies, with a bandwidth
// of 17000.
constexpr std::array<aac_core_calibration_row, 7> lc_rows = {
    make_row({48000, 48000, 56000, 32000, 96000, 10000, 240000, 1, 0.025f, -1, -1, -1, 0, 1, 1, 0.02f, 0.18f,
              1.25f, 1.3f, 1000, SS_LONG(-0.05f, 0.3f, -0.05f, 0.375f), SS_SHORT(-0.09f, 0.1f, -0.03f, 0.55f),
              0.5f, 0.3f, STEREO_STD, 0, 0, -24, -14, 0.2f, 0.55f, 0, 800, 2800, 0.024f, 0.024f, 10, 10, 8000}),
    make_row({64000, 56000, 72000, 48000, 128000, 12500, 320000, 1, 0.025f, -1, -1, -1, 0, 1, 1, 0.02f, 0.18f,
              1.3f, 1.25f, 1000, SS_LONG(-0.05f, 0.35f, -0.1f, 0.175f), SS_SHORT(-0.12f, 0.15f, -0.05f, 0.275f),
              0.5f, 0.3f, STEREO_STD, 20, 0, -2, -10, 0.2f, 0.55f, -2.5f, 1750, 5000, 0.024f, 0.033f, 10, 10,
              8000}),
    make_row({44100, 72000, 88000, 54000, 160000, 15000, 400000, 1, 0.025f, -1, -1, -1, 0, 0, 1, 0.02f, 0.18f,
              1.25f, 1.3f, 1500, SS_LONG(-0.05f, 0.3f, -0.1f, 0.1f), SS_SHORT(-0.01f, 0.2f, -0.05f, 0.375f), 0.5f,
              0.3f, STEREO_STD, 20, 0, -10, -8, 0.2f, 0.55f, -1, 2000, 1000, 0.033f, 0.024f, 10, 10, 8000}),
    make_row({44100, 88000, 104000, 64000, 192000, 15250, 448000, 1, 0.025f, -1, -1, -1, 1, 0, 1, 0.02f, 0.18f,
              1.15f, 1.15f, 1500, SS_LONG(-0.05f, 0.3f, -0.275f, 0.2f), SS_SHORT(0, 0.1f, -0.08f, 0.275f), 0.5f,
              0.2f, STEREO_STD, 20, 0, -4, -8, 0.65f, 0.2f, 0, 400, 14000, 0.016f, 0.03f, 10, 8, 10250}),
    make_row({44100, 104000, 144000, 96000, 256000, 17000, 500000, 1, 0.025f, -1, -1, -1, 1, 0, 3, 0.02f, 0.18f,
              1.3f, 1.3f, 2500, SS_LONG(-0.05f, 0.3f, -0.1f, 0.4f), SS_SHORT(0, 0.2f, -0.05f, 0.5f), 0.5f, 0.3f,
              STEREO_STD, 35, 20, -2, -4, 0.65f, 0.2f, 0, 1000, 1750, 0.017f, 0.03f, 10, 8, 8000}),
    make_row({44100, 144000, 176000, 107000, 320000, 18000, 500000, 1, 0.025f, -1, -1, -1, 1, 0, 3.5f, 0.02f,
              0.18f, 1.15f, 1.25f, 1000, SS_LONG(-0.07f, 0.275f, -0.1f, 0.375f), SS_SHORT(-0.03f, 0.2f, -0.04f, 0.5f),
              0.5f, 0.3f, STEREO_STD, 30, 10, -4, -18, 0.3f, 0.55f, 2.5f, 1000, 3750, 0.024f, 0.024f, 10, 8, 8000}),
    make_row({44100, 176000, 512000, 128000, 384000, 20000, 500000, 1, 0.025f, -1, -1, -1, 1, 0, 3.5f, 0.02f,
              0.18f, 0.7f, 1.1f, 1000, SS_LONG(-0.04f, 0.225f, -0.1f, 0.4f), SS_SHORT(0, 0.1f, -0.08f, 0.5f), 0.5f,
              0.3f, STEREO_STD, 35, 20, -6, -10, 0.2f, 0.6f, 1, 1000, 3750, 0.024f, 0.024f, 8, 8, 8000}),
};

// Covers 24000 to 128000 without gaps. Every row has a bandwidth of 11025, so a rate outside the
// range changes that to the default 17000. The first row alone sets both max_reservoir_bits and
// reservoir_growth to 0.
constexpr std::array<aac_core_calibration_row, 4> sbr_rows = {
    make_row({32000, 24000, 42000, 24000, 40000, 11025, 0, 0, 0.025f, -1, -1, -1, 1, 0, 1, 0.14f, 0.34f, 1, 1,
              2500, SS_LONG(-0.06f, 0.225f, -0.05f, 0.25f), SS_SHORT(-0.01f, 0.275f, -0.05f, 0.425f), 0.5f, 0.3f,
              {9, 400, 210, 0, 6, 1100, 700, 100}, 55, 15, -22, -10, 0.33f, 0.15f, 0, 500, 3750, 0.017f, 0.03f, 12,
              8, 8000}),
    make_row({48000, 42000, 56000, 42000, 54000, 11025, 240000, 1, 0.05f, 2358.8f, 6010.7f, 9283.55f, 1, 0, 1,
              0.14f, 0.34f, 1.15f, 1.15f, 1500, SS_LONG(-0.06f, 0.3f, -0.1f, 0.4f),
              SS_SHORT(-0.01f, 0.275f, -0.05f, 0.5f), 0.5f, 0.3f, {5, 260, 110, 0, 6, 1100, 650, 100}, 50, 15, -22,
              -20, 0.2f, 0.55f, 0, 500, 2800, 0.022f, 0.034f, 13, 8, 8000}),
    make_row({64000, 56000, 72000, 32000, 96000, 11025, 320000, 1, 0.05f, -1, -1, -1, 1, 0, 1, 0.02f, 0.18f, 1, 1,
              2500, SS_LONG(-0.07f, 0.225f, -0.05f, 0.25f), SS_SHORT(-0.03f, 0.2f, -0.05f, 0.425f), 0.5f, 0.3f,
              STEREO_STD, 35, 40, -10, -10, 0.33f, 0.15f, 0, 1000, 3750, 0.017f, 0.03f, 10, 8, 8000}),
    make_row({80000, 72000, 128000, 32000, 96000, 11025, 400000, 1, 0.025f, -1, -1, -1, 1, 0, 1, 0.02f, 0.18f, 1,
              1, 2500, SS_LONG(-0.07f, 0.225f, -0.05f, 0.25f), SS_SHORT(-0.03f, 0.2f, -0.05f, 0.425f), 0.5f, 0.3f,
              STEREO_STD, 35, 40, -10, -10, 0.33f, 0.15f, 0, 1000, 3750, 0.017f, 0.03f, 10, 8, 8000}),
};

// A single range, 42000 to 56000; any other rate for this table falls back to the default record.
// The row sets block_switching to 0, and the fallback repeats that setting.
constexpr std::array<aac_core_calibration_row, 1> sbr_ps_rows = {
    make_row({48000, 42000, 56000, 32000, 96000, 11025, 240000, 1, 0.05f, -1, -1, -1, 0, 1, 1, 0.05f, 0.16f, 1.15f,
              1.05f, 1000, SS_LONG(-0.05f, 0.3f, -0.1f, 0.475f), SS_SHORT(0, 0.2f, -0.1f, 0.7f), 0.3f, 0.25f,
              STEREO_STD, 0, 10, -2, -4, 0.2f, 0.55f, 0, 1250, 3250, 0.022f, 0.028f, 10, 10, 8000}),
};

// Both ends of a range are inclusive and rows are tried in order, so a rate on a shared boundary
// gets the earlier row; order is therefore part of the table's meaning. Returns false without
// touching tuning if no row fits.
template <std::size_t N>
bool select_row(const std::array<aac_core_calibration_row, N>& rows, int bit_rate, aac_core_tuning* tuning) {
    for (const auto& row : rows) {
        if (bit_rate >= row.lowest_bit_rate && bit_rate <= row.highest_bit_rate) {
            *tuning = row.tuning;
            return true;
        }
    }
    return false;
}

}  // namespace

// Overwrites the whole record, so a caller's own settings have to be applied afterwards.
void aac_core_default_tuning(aac_core_tuning* tuning) { *tuning = default_tuning; }

// The second and fourth arguments are ignored: profile picks the table and bit_rate the row.
// Profiles other than 3 and 4 use lc_rows. tuning is filled on every path, so there is no failure
// to report.
void aac_core_select_tuning(int profile, int, int bit_rate, int, aac_core_tuning* tuning) {
    bool found;
    if (profile == 3)
        found = select_row(sbr_rows, bit_rate, tuning);
    else if (profile == 4)
        found = select_row(sbr_ps_rows, bit_rate, tuning);
    else
        found = select_row(lc_rows, bit_rate, tuning);
    // Rates outside the table get the default record, for example 40000 with lc_rows. Its
    // block_switching is 1, which has to be cleared again for profile 4 after the copy.
    if (!found) {
        *tuning = default_tuning;
        if (profile == 4) tuning->block_switching = 0;
    }
}
