/*
 * Derives a complete psychoacoustic parameter set for long or short windows from a tuning record,
 * sample rate, bit rate and bandwidth. One routine serves both: it fixes the scale factor bands,
 * splits the lines into Bark partitions, then computes curves, spreading matrices and limits on
 * top of those tables. Tuning curves have five nodes, which are placed by frequency and
 * interpolated over bands or partitions. Steps lean on fields filled earlier in the same record,
 * so their order has to be kept.
 */
#include "psy_config.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "aac_tables/aac_tables.h"
#include "band_functions.h"
#include "harmonic_analysis.h"
#include "vmath/vmath.h"

namespace {

int swb_index(int sample_rate) {
    switch (sample_rate) {
        case 48000: return 3;
        case 44100: return 4;
        case 32000: return 5;
        case 24000: return 6;
        case 22050: return 7;
        case 16000:
        case 12000:
        case 11025: return 8;   // the 16 kHz tables
        default: return -1;
    }
}

// Rational approximation of arctan for x >= 0. From 1 on it uses atan(x) = pi/2 - atan(1/x), which
// keeps the argument of the fraction within 0 to 1.
float fast_atan(float x) { return x < 1.0f ? x / (1.0f + 0.280872f * x * x) : 1.5707964f - x / (x * x + 0.280872f); }

float line_to_bark(float line, int sample_rate, int N) {
    const float f = sample_rate * 0.5f * line / N;
    const float a = fast_atan(f / 7500.0f);
    return 13.3f * fast_atan(0.00076f * f) + 3.5f * a * a;
}

double quiet_curve(double f, bool is_long) {
    f = std::clamp(f, 0.01, 18.0);
    const double p = vmath::pow(f, -0.8);
    double a = 3.64 * p - 6.5 * vmath::exp(-0.6 * (f - 3.3) * (f - 3.3)) + 0.001 * vmath::pow(f, 4.0);
    a = std::max(a, std::max(0.1456 * p, 0.0));
    if (!is_long) return a;
    double b = 3.64 * p - 6.8 * vmath::exp(-0.6 * (f - 3.4) * (f - 3.4)) +
               6.0 * (vmath::exp(-0.15 * (f - 8.7) * (f - 8.7)) + 1.0) + 0.00055 * vmath::pow(f, 4.0);
    b = std::max(b, std::max(0.1456 * p, 0.0));
    return std::min(a, b);
}

// The lowest curve value over the lines is turned into power and multiplied by the number of
// lines, so the most audible line decides. A positive offset lowers the result, and the cap at
// 1e30 keeps the cast to float in range.
float quiet_threshold(int lo, int hi, int sample_rate, int N, bool is_long, float offset_db) {
    if (hi <= lo) return 1e30f;   // no lines: nothing is audible there
    double q = 1e33;
    for (int k = lo; k < hi; ++k) q = std::min(q, quiet_curve(static_cast<double>(sample_rate) * k / N * 0.5 / 1000.0, is_long));
    const double v = vmath::pow(10.0, (q - offset_db) / 10.0) * (hi - lo) * 16887.8;
    return static_cast<float>(std::min(v, 1e30));
}

const int kNodeTable[9][4] = {{8000, 400, 1200, 2800},   {11025, 600, 1800, 2800}, {12000, 800, 2200, 3800},
                              {16000, 800, 2800, 4000},  {22050, 800, 2800, 6000}, {24000, 800, 2800, 6500},
                              {32000, 800, 3200, 8000},  {44100, 800, 4000, 10000}, {48000, 800, 4000, 10000}};

// z holds the node positions in Bark and gives the interpolation weights; i holds the nearest band
// or partition edges and decides which entries a segment covers.
struct curve_nodes {
    float z[5];
    int i[5];
};

curve_nodes make_nodes(int sample_rate, int count, const int32_t* offsets) {
    int f[5] = {0, 800, 4000, 10000, static_cast<int>(sample_rate * 0.5 + 1)};
    for (const auto& row : kNodeTable)
        if (row[0] == sample_rate) {
            f[1] = row[1];
            f[2] = row[2];
            f[3] = row[3];
        }
    curve_nodes n{};
    for (int k = 0; k < 5; ++k) {
        n.z[k] = aac_core_hz_to_bark(static_cast<float>(f[k]));
        n.i[k] = aac_core_nearest_band_edge(f[k], sample_rate, count, offsets);
    }
    return n;
}

// Spreads a five-node curve over bands or partitions by their Bark values.
void interpolate(const curve_nodes& n, const float* nodes, const float* bark, int count, float* out) {
    for (int s = 0; s < 4; ++s) {
        for (int b = std::max(n.i[s], 0); b < std::min(n.i[s + 1], count); ++b) {
            // Segment edges are rounded to whole bands, so a centre can lie outside its segment;
            // the clamp prevents extrapolation. Between nodes 10 and 20 at 2 and 6 Bark, a centre
            // at 3 Bark gets weight 0.25 and value 12.5. Coinciding nodes give the left value
            // instead of a division by zero.
            const float span = n.z[s + 1] - n.z[s];
            const float w = span > 0.0f ? (std::clamp(bark[b], n.z[s], n.z[s + 1]) - n.z[s]) / span : 0.0f;
            out[b] = nodes[s] + w * (nodes[s + 1] - nodes[s]);
        }
    }
}

// The Bark distance is scaled by the upward slope when the maskee zj lies above the masker zk,
// else by the downward one. At equal Bark the value is about 1. The extra term only acts for dz
// between 0.5 and 2.5, lowering the level by up to 8 dB at 1.5. Levels L under -100 dB become
// exactly 0, which bounds the nonzero columns of a row.
float spreading_value(float zj, float zk, float upward, float downward) {
    const float dz = (zj - zk) * (zj >= zk ? upward : downward);
    const float h = dz - 0.5f, m = dz + 0.474f;
    const float L = 15.811389f + 7.5f * m - 17.5f * std::sqrt(1.0f + m * m);
    if (L < -100.0f) return 0.0f;
    return vmath::pow(10.0f, (L + 8.0f * std::min(0.0f, h * h - 2.0f * h)) / 10.0f);
}

// One row (maskee j) of a spreading matrix, its normaliser and its first and last nonzero column.
void spreading_row(const float* bark, int count, int j, float upward, float downward, bool cube_root, float* row,
                   float* norm, int32_t* first_column, int32_t* last_column) {
    double sum = 0.0;
    int first = -1, last = -1;
    for (int k = 0; k < count; ++k) {
        const float s = spreading_value(bark[j], bark[k], upward, downward);
        const float v = (cube_root && s > 0.0f) ? vmath::pow(s, 0.3333333432674408f) : s;
        row[k] = v;
        sum += v;
        if (s > 0.0f) {
            if (first < 0) first = k;
            last = k;
        }
    }
    *first_column = first < 0 ? 0 : first;
    *last_column = last;
    // The normaliser matches the form of the row: a sum of 2 gives 1/2 for linear rows and 1/8 for
    // cube-root rows. An all-zero row gets 0, with first 0 and last -1 as an empty range.
    if (sum <= 0.0)
        *norm = 0.0f;
    else
        *norm = static_cast<float>(cube_root ? 1.0 / (sum * sum * sum) : 1.0 / sum);
}

// Returns 1 when the sample rate has no band table, leaving cfg mostly cleared, and 0 otherwise. A
// null tuning is replaced by a local record; a caller's record is modified below.
int build(int profile, int channel_bit_rate, int sample_rate, int bandwidth, aac_core_tuning* tuning,
          aac_core_psy_config* cfg, bool is_long) {
    aac_core_tuning local;
    if (!tuning) {
        aac_core_select_tuning(profile, sample_rate, channel_bit_rate, 2, &local);
        tuning = &local;
    }
    const aac_core_tuning& t = *tuning;
    aacdlib_fft* const plan = cfg->mdct_plan;   // made with the kernel, kept across set-up
    std::memset(cfg, 0, sizeof *cfg);
    cfg->mdct_plan = plan;
    const int N = is_long ? 1024 : 128;
    cfg->lines = N;
    cfg->sample_rate = sample_rate;
    cfg->rate_control = t.rate_control;
    cfg->reservoir_growth = t.reservoir_growth;
    cfg->reservoir_growth_factor = t.reservoir_growth_factor;
    cfg->vbr_quality = t.vbr_quality;

    if (aac_core_sfb_offsets(is_long ? 0 : 2, cfg, cfg->band_offsets, sample_rate) != 0) return 1;
    const int bands = cfg->band_count;
    const int32_t* bo = cfg->band_offsets;

    // partitions of 1/3 Bark (long) or 1 Bark (short)
    const int res = is_long ? 3 : 1;
    const int steps = static_cast<int>(aac_core_hz_to_bark(sample_rate / 2.0f) * res) + 1;
    int parts = 0, prev = 0;
    cfg->partition_offsets[0] = 0;
    for (int k = 1; k <= steps && prev < N && parts < aac_core_max_partitions; ++k) {
        int edge = static_cast<int>(std::lround(2.0 * N * aac_core_bark_to_hz(static_cast<float>(k) / res) / sample_rate));
        if (edge <= prev) continue;
        edge = std::min(edge, N);
        cfg->partition_offsets[++parts] = edge;
        prev = edge;
    }
    // Remaining lines form one more partition or, once the array is full, extend the last one, so
    // the partitions end exactly at N.
    if (prev < N) {
        if (parts < aac_core_max_partitions) ++parts;
        cfg->partition_offsets[parts] = N;
    }
    cfg->partition_count = parts;
    const int32_t* po = cfg->partition_offsets;
    for (int line = 0; line < N; ++line)
        cfg->line_partition[line] = static_cast<int16_t>(aac_core_band_of_line(line, parts, po));

    const int limit_hz = is_long ? t.long_limit_hz : t.short_limit_hz;
    cfg->limit_line = static_cast<int>(static_cast<int64_t>(limit_hz) * 2 * N / sample_rate);

    for (int b = 0; b < bands; ++b)
        cfg->band_bark[b] = 0.5f * (line_to_bark(bo[b], sample_rate, N) + line_to_bark(bo[b + 1], sample_rate, N));
    for (int j = 0; j < parts; ++j)
        cfg->partition_bark[j] = 0.5f * (line_to_bark(po[j], sample_rate, N) + line_to_bark(po[j + 1], sample_rate, N));

    const double pi = 3.14159265358979323846;
    for (int b = 0; b < bands; ++b) {
        const float fc = sample_rate * (bo[b] + bo[b + 1]) / 2.0f / N * 0.5f;
        // The cap lets the weight rise from 0.001 at 0 Bark to 1 at 15.5 Bark and stay there.
        const float z = std::min(aac_core_hz_to_bark(fc), 15.5f);
        cfg->band_weight[b] = static_cast<float>(vmath::pow(10.0, -1.5 * (vmath::cos(z * pi / 15.5) + 1.0)));
    }
    cfg->ms_factor = vmath::pow(10.0f, t.long_gain_db / 10.0f);

    const float quiet_offset = is_long ? t.long_quiet_offset_db : t.short_quiet_offset_db;
    for (int b = 0; b < bands; ++b) cfg->band_quiet[b] = quiet_threshold(bo[b], bo[b + 1], sample_rate, N, is_long, quiet_offset);
    for (int j = 0; j < parts; ++j)
        cfg->partition_quiet[j] = quiet_threshold(po[j], po[j + 1], sample_rate, N, is_long, quiet_offset);

    for (int j = 0; j < parts; ++j) {
        const double f = sample_rate * (po[j] + po[j + 1]) / 2.0 / N * 0.5 / 1000.0;
        cfg->internal_noise[j] = static_cast<float>(vmath::pow(10.0, 0.1456 * vmath::pow(f, -0.8)));
    }

    const int limit_line = static_cast<int>((is_long ? 29696000LL : 4096000LL) / sample_rate);
    const int limit_partition = cfg->line_partition[std::min(limit_line, N - 1)];
    cfg->partition_limit = std::min(limit_partition + 1, parts);
    cfg->band_limit = std::min(limit_partition + 1, bands);

    for (int j = 0; j < parts; ++j) {
        const double f = sample_rate * (po[j] + po[j + 1]) / 2.0 / N * 0.5 / 1000.0;
        double w = 6.5 * vmath::exp(-0.6 * (f - 3.3) * (f - 3.3)) - 2.184 * vmath::pow(f, -0.8) - 0.001 * vmath::pow(f, 3.6);
        w = std::clamp(w, -10.0, 10.0);
        cfg->outer_ear_weight[j] = static_cast<float>(vmath::pow(10.0, w / 10.0));
    }
    for (int b = 0; b < bands; ++b) {
        const double fc = sample_rate * (bo[b] + bo[b + 1]) / 2.0 / N * 0.5;
        // The time constant falls from 30 ms at 100 Hz towards 8 ms at high frequencies. The
        // stored factor is the decay over N samples: 30 ms at 48000 Hz gives about 0.49 for 1024
        // and 0.91 for 128.
        const double tau = 0.008 + 0.022 * 100.0 / fc;
        cfg->time_constant[b] = static_cast<float>(vmath::exp(-N / (sample_rate * tau)));
    }

    // floors become linear factors in the record itself
    float* floor_db = is_long ? tuning->long_band_floor_db : tuning->short_band_floor_db;
    // A record must not go through the same window kind twice, or its factors would be converted
    // again. Long and short use separate arrays, so one record can serve one set-up of each.
    for (int i = 0; i < 5; ++i) floor_db[i] = vmath::pow(10.0f, -floor_db[i] / 10.0f);

    const curve_nodes pn = make_nodes(sample_rate, parts, po);
    const curve_nodes bn = make_nodes(sample_rate, bands, bo);
    interpolate(pn, is_long ? t.long_tone_masking_db : t.short_tone_masking_db, cfg->partition_bark, parts,
                cfg->tone_masking_db);
    interpolate(pn, is_long ? t.long_noise_masking_db : t.short_noise_masking_db, cfg->partition_bark, parts,
                cfg->noise_masking_db);
    interpolate(pn, is_long ? t.long_threshold_offset_db : t.short_threshold_offset_db, cfg->partition_bark, parts,
                cfg->threshold_weight);
    interpolate(pn, is_long ? t.long_spread_low : t.short_spread_low, cfg->partition_bark, parts, cfg->spread_low);
    interpolate(pn, is_long ? t.long_spread_high : t.short_spread_high, cfg->partition_bark, parts, cfg->spread_high);
    if (is_long) interpolate(bn, t.long_band_curve, cfg->band_bark, bands, cfg->pns_limit_db);
    interpolate(bn, floor_db, cfg->band_bark, bands, cfg->snr_floor);
    const float* curve2 = is_long ? t.long_band_curve_2 : t.short_band_curve_2;
    interpolate(bn, curve2, cfg->band_bark, bands, cfg->temporal_curve_1);
    interpolate(bn, curve2 + 5, cfg->band_bark, bands, cfg->temporal_curve_2);

    // Replaces the interpolated indices by straight lines in Bark. At 10 Bark tone gets 26.4 dB
    // and noise 5.4 dB; tone stops rising near 14.4 Bark and noise stops falling near 13.3.
    if (t.masking_index_by_bark == 1) {
        for (int j = 0; j < parts; ++j) {
            const float z = cfg->partition_bark[j];
            cfg->tone_masking_db[j] = std::min(0.6923077f * z + 19.5f, 29.5f);
            cfg->noise_masking_db[j] = std::max(6.56f - 0.11769231f * z, 5.0f);
        }
    }

    // partitions in cube-root form, bands in linear form
    for (int j = 0; j < parts; ++j)
        spreading_row(cfg->partition_bark, parts, j, cfg->spread_high[j], cfg->spread_low[j], true,
                      cfg->partition_spread[j], &cfg->partition_spread_norm[j], &cfg->partition_spread_first[j],
                      &cfg->partition_spread_last[j]);
    const float* band_slopes = is_long ? t.long_band_spread : t.short_band_spread;
    for (int j = 0; j < bands; ++j)
        spreading_row(cfg->band_bark, bands, j, band_slopes[0], band_slopes[1], false, cfg->band_spread[j],
                      &cfg->band_spread_norm[j], &cfg->band_spread_first[j], &cfg->band_spread_last[j]);

    cfg->tonality_method = is_long ? t.long_tonality_method : t.short_tonality_method;
    cfg->tonality_factor = is_long ? t.long_band_factor : t.short_band_factor;

    // Counts bits per 1024 samples for short windows too, since eight of them fill a frame: 64000
    // bit/s at 48000 Hz gives 1365. The product is formed in 64 bits to avoid overflow.
    cfg->bits_per_frame = static_cast<int32_t>(static_cast<int64_t>(channel_bit_rate) * 1024 / sample_rate);
    cfg->lowest_demand_bits = static_cast<int32_t>(static_cast<int64_t>(t.min_bit_rate) * 1024 / sample_rate);
    cfg->highest_demand_bits = static_cast<int32_t>(static_cast<int64_t>(t.max_bit_rate) * 1024 / sample_rate);
    cfg->demand_pe_low = t.demand_pe_low;
    cfg->demand_pe_mid = t.demand_pe_mid;
    cfg->demand_pe_high = t.demand_pe_high;
    cfg->scf_tolerance = is_long ? t.long_scf_tolerance : t.short_scf_tolerance;
    cfg->min_snr_limit = vmath::pow(10.0f, -t.min_snr_limit_db / 10.0f);
    cfg->reduction_exponent = is_long ? t.long_reduction_exponent : t.short_reduction_exponent;
    cfg->reduction_exponent_inverse = cfg->reduction_exponent != 0.0f ? 1.0f / cfg->reduction_exponent : 0.0f;
    cfg->scf_limit_line = static_cast<int32_t>(static_cast<int64_t>(t.scf_limit_hz) * 2048 / sample_rate);
    cfg->long_option = t.long_option;

    if (is_long) {
        cfg->harmonic_switch = t.long_partition_switch;
        cfg->harmonic_factor = t.long_partition_factor;
        cfg->frame_line_count = 1024000 / sample_rate;
        // Without the switch the pointer stays null from the memset, which the long analysis
        // checks before use.
        if (cfg->harmonic_switch) cfg->harmonic = aac_core_fft_analysis_create(sample_rate, 1024, parts, po);
        cfg->pns_switch = t.pns;
        cfg->pns_start_band = aac_core_nearest_band_edge(t.pns_start_hz, sample_rate, bands, bo);
        cfg->pns_tonality_limit = t.pns_factor;
        cfg->noise_state_a = 1;
        cfg->noise_state_b = 1;
        cfg->intensity_switch = t.intensity;
        cfg->intensity_start_band = aac_core_nearest_band_edge(t.long_intensity_start_hz, sample_rate, bands, bo);
    } else {
        cfg->intensity_switch = t.intensity;
        cfg->intensity_start_band = aac_core_nearest_band_edge(t.short_intensity_start_hz, sample_rate, bands, bo);
        // Capped at 128, the lines of one short window; at 11025 Hz the upper value would
        // otherwise be 301.
        cfg->grouping_line_low = std::min(512000 / sample_rate, 128);
        cfg->grouping_line_high = std::min(3328000 / sample_rate, 128);
    }

    // Until here the weights are dB offsets; 3 dB becomes a factor of about 2. Zero maps to
    // exactly 1, which also makes entries that interpolate did not reach neutral.
    for (int j = 0; j < parts; ++j) {
        const float x = cfg->threshold_weight[j];
        cfg->threshold_weight[j] = x == 0.0f ? 1.0f : vmath::pow(10.0f, x / 10.0f);
    }
    cfg->threshold_ceiling = is_long ? 1000000000.0f : 15625000.0f;
    cfg->temporal_level = vmath::pow(10.0f, (is_long ? t.long_level_db : t.short_level_db) / 10.0f);

    cfg->bandwidth_line = static_cast<int32_t>(static_cast<int64_t>(bandwidth) * 2 * N / sample_rate);
    int coded = bands;
    for (int b = 0; b < bands; ++b)
        if (bo[b] >= cfg->bandwidth_line) {
            coded = b;
            break;
        }
    cfg->coded_band_count = coded;
    cfg->coded_partition_count = cfg->line_partition[std::min(bo[coded], N - 1)];

    // minimum SNR per band from the bits a band may expect
    const double pe = 1.18 * channel_bit_rate * N / sample_rate;
    const float z_last = coded > 0 ? cfg->band_bark[coded - 1] : 0.0f;
    // Scales the demand to the Bark range actually coded, with 24 Bark as the full range. Without
    // coded bands K becomes 0 instead of dividing by zero.
    const double denom = std::min(z_last / 24.0, 1.0);
    const double K = denom > 0.0 ? pe * (is_long ? t.long_min_snr_factor : t.short_min_snr_factor) / denom : 0.0;
    const float low_limit = is_long ? 0.003f : 0.003548f;
    double upper_prev = 0.0;
    for (int b = 0; b < bands; ++b) {
        // Rebuilds band edges from the centres, starting at 0 Bark: centres 0.5 and 1.5 give upper
        // edges 1 and 2, so both bands are 1 Bark wide.
        const double upper = 2.0 * cfg->band_bark[b] - upper_prev;
        const double dz = upper - upper_prev;
        upper_prev = upper;
        const int w = bo[b + 1] - bo[b];
        double snr = 1.0;
        // K * dz / w is the share per line; a value of 2 gives 1 / (4 - 1.5) = 0.4. The max with 1
        // keeps the divisor from reaching zero or below, and bands without lines or with K 0 end
        // at the upper clamp of 0.8.
        if (w > 0) snr = 1.0 / std::max(vmath::pow(2.0, K * dz / w) - 1.5, 1.0);
        cfg->min_snr[b] = static_cast<float>(std::clamp(snr, static_cast<double>(low_limit), 0.8));
    }
    return 0;
}

}  // namespace

// Only kind 2 selects the short table; 0, 1 and 3 share the long one. offsets needs room for count
// + 1 entries, the last being the end of the final band. cfg may be null when just the offsets are
// wanted, but build relies on band_count being set here.
int aac_core_sfb_offsets(int window_kind, aac_core_psy_config* cfg, int32_t* offsets, int sample_rate) {
    if (window_kind < 0 || window_kind > 3) return 1;
    const int idx = swb_index(sample_rate);
    if (idx < 0) return 1;
    const auto& t = aac_tables::swb_tables[idx];
    const bool is_short = window_kind == 2;
    const int count = is_short ? t.num_swb_short : t.num_swb_long;
    const uint16_t* src = is_short ? t.short_offsets : t.long_offsets;
    for (int b = 0; b <= count; ++b) offsets[b] = src[b];
    if (cfg) cfg->band_count = count;
    return 0;
}

// Long set-up with 1024 lines; it alone fills the harmonic and noise substitution fields, which
// stay zero in a short record.
int aac_core_psy_config_long(int profile, int channel_bit_rate, int sample_rate, int bandwidth,
                             aac_core_tuning* tuning, aac_core_psy_config* cfg) {
    return build(profile, channel_bit_rate, sample_rate, bandwidth, tuning, cfg, true);
}

int aac_core_psy_config_short(int profile, int channel_bit_rate, int sample_rate, int bandwidth,
                              aac_core_tuning* tuning, aac_core_psy_config* cfg) {
    return build(profile, channel_bit_rate, sample_rate, bandwidth, tuning, cfg, false);
}
