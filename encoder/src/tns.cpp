/*
 * Decides for a window whether prediction across frequency pays off and, if so, replaces part of
 * its spectrum with the filtered residual. A config for long or short windows fixes the line
 * ranges and order; detection then weights the lines, autocorrelates them and leaves reflection
 * coefficients and a gain in the analysis record. Synchronisation may copy one channel's result to
 * the other, and has to come before encoding, which overwrites the coefficients with their
 * quantised values. Encoding filters a copy of the lines, keeps it only if the energy drop is
 * large enough, and reports energy ratios by band.
 */
#include "tns.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "band_functions.h"
#include "talvia_ipp.h"
#include "x86/autocorr_sse2.h"
#include "vmath/vmath.h"

namespace {

// Decision thresholds between neighbouring inverse-quantised coefficients, so that
// index = -2^(res-1) + number of thresholds below k, within -2^(res-1) .. 2^(res-1) - 1.
constexpr float kThresholds3[7] = {-0.9396926f, -0.76604444f, -0.5f, -0.17364818f, 0.22252093f, 0.6234898f,
                                   0.9009689f};
// Both tables hold sines of the angles halfway between neighbouring indices. The angular step
// depends on the sign: with 4 bits it is 12 degrees above zero, so the first positive threshold is
// sin(6°) = 0.1045, and about 10.59 degrees below, giving -sin(5.29°) = -0.0923.
constexpr float kThresholds4[15] = {-0.982973f, -0.932472f, -0.850217f, -0.739009f, -0.602635f,
                                    -0.445738f, -0.273663f, -0.092268f, 0.104528f,  0.309017f,
                                    0.5f,       0.669131f,  0.809017f,  0.913545f,  0.978148f};

// Block type 2 picks one of eight short records, the window number wrapped to 0..7; for other
// types the number is ignored.
aac_core_tns_window& window_record(aac_core_tns_analysis* a, int window, int block_type) {
    return block_type == 2 ? a->short_windows[window & 7] : a->long_window;
}

// The analysis range steers detection while filter_start to top bounds what encoding filters, so
// the two may differ. offsets needs band_count + 1 entries, because top_band can equal band_count.
int init_config(aac_core_tns_config* cfg, int sample_rate, int band_count, const int32_t* offsets, int coded,
                const aac_core_tns_params& params, int active, bool is_long) {
    std::memset(cfg, 0, sizeof *cfg);
    cfg->active = static_cast<uint8_t>(active ? 1 : 0);
    int32_t max_band = 0;
    aac_core_tns_max_band(sample_rate, is_long ? 0 : 2, &max_band);
    // A limit of 0 puts top_line at the first offset, which leaves encoding no lines to filter.
    if (max_band < 0) max_band = 0;
    cfg->max_band = max_band;
    cfg->max_order = is_long ? aac_core_tns_max_order_long : aac_core_tns_max_order_short;
    cfg->filter_start_hz = is_long ? 1275 : 2750;
    cfg->coef_res = is_long ? 4 : 3;
    cfg->threshold = params.threshold;
    cfg->unused = params.unused;
    cfg->analysis_start_hz = params.analysis_start_hz;
    cfg->analysis_end_hz = params.analysis_end_hz;
    cfg->lag_window_param = params.lag_window;
    aac_core_tns_lag_window(cfg->lag_window, cfg->max_order, params.lag_window, sample_rate, is_long ? 1024 : 128);
    cfg->filter_start_band = aac_core_nearest_band_edge(cfg->filter_start_hz, sample_rate, band_count, offsets);
    cfg->filter_start_line = offsets[cfg->filter_start_band];
    cfg->top_band = std::min(max_band, band_count);
    cfg->top_line = offsets[cfg->top_band];
    cfg->analysis_start_band = aac_core_nearest_band_edge(cfg->analysis_start_hz, sample_rate, band_count, offsets);
    cfg->analysis_start_line = offsets[cfg->analysis_start_band];
    // With few coded bands the end can fall at or below the start; detection then counts zero
    // lines.
    cfg->analysis_end_band =
        std::min(aac_core_nearest_band_edge(cfg->analysis_end_hz, sample_rate, band_count, offsets), coded);
    cfg->analysis_end_line = offsets[cfg->analysis_end_band];
    return 0;
}

}  // namespace

int aac_core_tns_init_long(aac_core_tns_config* cfg, int sample_rate, int band_count, const int32_t* offsets,
                           int coded_band_count, const aac_core_tuning* tuning, int active) {
    return init_config(cfg, sample_rate, band_count, offsets, coded_band_count, tuning->tns_long, active, true);
}

int aac_core_tns_init_short(aac_core_tns_config* cfg, int sample_rate, int band_count, const int32_t* offsets,
                            int coded_band_count, const aac_core_tuning* tuning, int active) {
    return init_config(cfg, sample_rate, band_count, offsets, coded_band_count, tuning->tns_short, active, false);
}

// Writes order + 1 Gaussian weights that shrink the higher lags, faster for a larger x or wider
// line spacing. With x = 0.5, 48000 Hz and 1024 lines, step is 0.0736, so weight 0 is 0.9993 and
// weight 12 is 0.655.
void aac_core_tns_lag_window(float* window, int order, float x, int sample_rate, int lines) {
    const double step = x * (static_cast<double>(sample_rate) / lines) * (3.14159265358979323846 / 1000.0);
    for (int i = 0; i <= order; ++i) {
        const double a = step * (i + 0.5);
        window[i] = static_cast<float>(vmath::exp(-0.5 * a * a));
    }
}

// Schur recursion from autocorrelation to reflection coefficients, without forming the predictor
// itself. For r = {1, 0.5} and order 1, k[0] = -0.5, the residual energy b[0] falls to 0.75 and
// the gain is 1.33. order must not exceed 12, the work arrays being sized for that.
float aac_core_tns_schur(const float* r, int order, float* k) {
    for (int i = 0; i < order; ++i) k[i] = 0.0f;
    if (r[0] == 0.0f) return 1.0f;
    float b[aac_core_tns_max_order_long + 1], f[aac_core_tns_max_order_long + 1];
    b[0] = r[0];   // order 0: no prediction, a gain of one
    for (int i = 0; i < order; ++i) {
        b[i] = r[i];
        f[i] = r[i + 1];
    }
    for (int i = 0; i < order; ++i) {
        // A reflection beyond magnitude one has no stable predictor, so the recursion stops; the
        // remaining k stay at the zeros set above and the gain covers the stages done so far.
        if (std::fabs(f[i]) > b[0]) break;
        const float ki = b[0] != 0.0f ? -f[i] / b[0] : 0.0f;
        k[i] = ki;
        for (int j = i; j < order; ++j) {
            const float fj = f[j];
            // fj keeps the old value because the b update below needs it too. At j = i this turns
            // b[0] into b[0] * (1 - ki * ki), the energy left after this stage.
            f[j] = fj + ki * b[j - i];
            b[j - i] = b[j - i] + ki * fj;
        }
    }
    // The small terms avoid a division by zero when the prediction is perfect and b[0] reaches
    // zero.
    return (r[0] + 1e-30f) / (b[0] + 1e-30f);
}

namespace {

// Lags 0 .. lags - 1 of the autocorrelation, each summed in double in
// ascending order of the lines.
void autocorrelation(const float* lines, int count, float* r, int lags) {
#if defined(__SSE2__)
    // Seven pairs give 14 sums, enough for the 13 lags of order 12.
    constexpr int kMaxPairs = (aac_core_tns_max_order_long + 2) / 2;
    if (count <= 1024) {
        double d[1024 + 2 * kMaxPairs], sums[2 * kMaxPairs];
        for (int n = 0; n < count; ++n) d[n] = lines[n];
        // The zero tail lets products that reach past the last line add nothing, so the kernel
        // needs no special case at the end.
        for (int n = count; n < count + 2 * kMaxPairs; ++n) d[n] = 0.0;
        // Short windows of order 5 need just six lags, which three pairs cover.
        if (lags <= 6)
            aac_core_x86::autocorr_pairs<3>(d, count, sums);
        else
            aac_core_x86::autocorr_pairs<kMaxPairs>(d, count, sums);
        for (int i = 0; i < lags; ++i) r[i] = static_cast<float>(sums[i]);
        return;
    }
#endif
    ippsAutoCorr_32f(lines, count, r, lags);
}

}  // namespace

// With no lines r stays zero, so the result is a gain of 1 and zero coefficients. k must have room
// for the clamped order.
float aac_core_tns_autocorr(const float* lines, const float* lag_window, int count, int order, float* k) {
    float r[aac_core_tns_max_order_long + 1] = {};
    order = std::clamp(order, 0, aac_core_tns_max_order_long);
    if (count > 0) autocorrelation(lines, count, r, order + 1);
    if (lag_window)
        for (int i = 0; i <= order; ++i) r[i] *= lag_window[i];
    return aac_core_tns_schur(r, order, k);
}

// For k = 0.3 at 4 bits, the eight negative thresholds and 0.1045 lie below it, so the index is 9
// - 8 = 1. A value equal to a threshold takes the lower index.
int aac_core_tns_quantize(float k, int coef_res) {
    const float* t = coef_res == 4 ? kThresholds4 : kThresholds3;
    const int n = coef_res == 4 ? 15 : 7;
    int below = 0;
    for (int i = 0; i < n; ++i) below += t[i] < k ? 1 : 0;
    return below - (coef_res == 4 ? 8 : 4);
}

// Separate steps for each sign match the uneven index range and keep the result inside -1..1: at 4
// bits index 7 gives sin(84°) = 0.9945 and index -8 gives -0.9957.
float aac_core_tns_dequantize(int index, int coef_res) {
    const double half_pi = 1.5707963267948966;
    const double levels = coef_res == 4 ? 8.0 : 4.0;
    const double iqfac = (levels - 0.5) / half_pi, iqfac_m = (levels + 0.5) / half_pi;
    return static_cast<float>(vmath::sin(index / (index >= 0 ? iqfac : iqfac_m)));
}

// Runs in place from a zero state and uses the sign convention of the Schur step. With k = {-0.5},
// the lines {1, 0.5} become {1, 0}: the second is predicted exactly from the first.
void aac_core_tns_filter(float* lines, int count, const float* k, int order) {
    float s[aac_core_tns_max_order_long] = {};
    for (int n = 0; n < count; ++n) {
        float f = lines[n], b = lines[n];
        for (int m = 0; m < order; ++m) {
            // s[m] delays the backward signal of stage m by one line, so the old value has to be
            // taken before the new one is stored.
            const float t = s[m];
            s[m] = b;
            b = t + k[m] * f;
            f = f + k[m] * t;
        }
        lines[n] = f;
    }
}

namespace {

// The detection of `channels` (1 or 2) windows at once: each channel's
// weighted lines as alone, the smoothing recursions of a pair side by side so
// that the waits of one fill with the work of the other.
template <int channels>
void detect(aac_core_tns_window* const* rec, const aac_core_tns_config* cfg, int window, int block_type,
            const float* const* spectrum, const int32_t* offsets, const float* const* energies, float* const* v) {
    const int lo = cfg->analysis_start_line, hi = cfg->analysis_end_line;
    const int count = std::max(0, hi - lo);
    for (int c = 0; c < channels; ++c)
        for (int b = cfg->analysis_start_band; b < cfg->analysis_end_band; ++b) {
            // Dividing by the band's amplitude evens out the bands, so that loud ones do not
            // dominate the autocorrelation. A band with zero energy gets a finite weight near
            // 1e15.
            const float g = 1.0f / std::sqrt(energies[c][b] + 1e-30f);
            for (int i = offsets[b]; i < offsets[b + 1]; ++i) v[c][i - lo] = g;
        }
    // Smoothing downwards and then upwards rounds the steps between bands. Weights {1, 1, 4}
    // become {1.75, 2.5, 4} here and {1.75, 2.125, 3.0625} after the next pass. Each pass uses
    // values it has just written, so the loop directions matter.
    for (int j = count - 2; j >= 0; --j)
        for (int c = 0; c < channels; ++c) v[c][j] = (v[c][j] + v[c][j + 1]) * 0.5f;
    for (int i = 1; i < count; ++i)
        for (int c = 0; c < channels; ++c) v[c][i] = (v[c][i] + v[c][i - 1]) * 0.5f;
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < count; ++i) v[c][i] *= spectrum[c][lo + i];
        // The coefficients stored here are still unquantised.
        rec[c]->prediction_gain = aac_core_tns_autocorr(v[c], cfg->lag_window, count, cfg->max_order, rec[c]->coefs);
        rec[c]->active = rec[c]->prediction_gain > cfg->threshold ? 1 : 0;
    }
}

}  // namespace

void aac_core_tns_detect(aac_core_tns_analysis* analysis, const aac_core_tns_config* cfg, int window, int block_type,
                         const float* spectrum, const int32_t* offsets, const float* energies, float* scratch) {
    aac_core_tns_window& rec = window_record(analysis, window, block_type);
    // The old coefficients stay in the record, but encoding does not read them while active is 0.
    if (!cfg->active) {
        rec.active = 0;
        rec.prediction_gain = 0.0f;
        return;
    }
    aac_core_tns_window* recs[1] = {&rec};
    // Each short window has its own 128-line slot, so scratch must hold 1024 floats for a full set
    // of them.
    float* v[1] = {scratch + (block_type == 2 ? 128 * (window & 7) : 0)};
    detect<1>(recs, cfg, window, block_type, &spectrum, offsets, &energies, v);
}

void aac_core_tns_detect_long_pair(aac_core_tns_analysis* first, aac_core_tns_analysis* second,
                                   const aac_core_tns_config* cfg, int block_type, const float* first_spectrum,
                                   const float* second_spectrum, const int32_t* offsets, const float* first_energies,
                                   const float* second_energies, float* scratch) {
    // The second channel's weights sit in a fixed array of 1024, so longer ranges go through one
    // channel at a time and reuse scratch.
    if (!cfg->active || std::max(0, cfg->analysis_end_line - cfg->analysis_start_line) > 1024) {
        aac_core_tns_detect(first, cfg, 0, block_type, first_spectrum, offsets, first_energies, scratch);
        aac_core_tns_detect(second, cfg, 0, block_type, second_spectrum, offsets, second_energies, scratch);
        return;
    }
    aac_core_tns_window* recs[2] = {&window_record(first, 0, block_type), &window_record(second, 0, block_type)};
    const float* spectra[2] = {first_spectrum, second_spectrum};
    const float* energies[2] = {first_energies, second_energies};
    float second_weights[1024];
    float* v[2] = {scratch, second_weights};
    detect<2>(recs, cfg, 0, block_type, spectra, offsets, energies, v);
}

// Gives the second channel the first one's decision and filter when their gains nearly agree. Both
// detections must have run already; the second keeps its own gain.
void aac_core_tns_sync(aac_core_tns_analysis* second, const aac_core_tns_analysis* first, int max_order, int window,
                       int block_type) {
    aac_core_tns_window& b = window_record(second, window, block_type);
    const aac_core_tns_window& a = window_record(const_cast<aac_core_tns_analysis*>(first), window, block_type);
    const float g1 = a.prediction_gain, g2 = b.prediction_gain;
    // The gap must be under 3 % of the second gain: 1.50 and 1.53 pass, as 0.0459 > 0.03. Two zero
    // gains fail, so nothing is copied.
    if (0.03f * g2 > std::fabs(g2 - g1)) {
        b.active = a.active;
        const int n = std::clamp(max_order, 0, aac_core_tns_max_order_long);
        std::memcpy(b.coefs, a.coefs, sizeof(float) * n);
    }
}

// Changes spectrum only when the filter is accepted. ratios is written from filter_start_band to
// top_band even if the filter is then rejected, but stays untouched when the record is inactive.
int aac_core_tns_encode(aac_core_tns_info* info, aac_core_tns_analysis* analysis, float* scratch, int band_count,
                        const aac_core_tns_config* cfg, int bandwidth_line, float* spectrum, const int32_t* offsets,
                        const float* energies, float* ratios, int window, int block_type) {
    const bool is_long = block_type != 2;
    const int w = is_long ? 0 : (window & 7);
    aac_core_tns_window& rec = window_record(analysis, window, block_type);
    if (is_long)
        for (int i = 1; i < 8; ++i) info->n_filt[i] = 0;
    if (!rec.active) {
        info->n_filt[w] = 0;
        return 0;
    }
    // A long window may fill coef[0..11]; short window w has the five entries from 5 * w.
    int32_t* index = &info->coef[is_long ? 0 : 5 * w];
    int order = 0;
    for (int i = 0; i < cfg->max_order; ++i) {
        index[i] = aac_core_tns_quantize(rec.coefs[i], cfg->coef_res);
        rec.coefs[i] = aac_core_tns_dequantize(index[i], cfg->coef_res);
        // The smallest nonzero dequantised magnitude is about 0.18, so this finds the last nonzero
        // index and drops the zeros after it.
        if (std::fabs(rec.coefs[i]) > 0.1f) order = i + 1;
    }
    info->n_filt[w] = 1;
    info->coef_res[w] = static_cast<uint8_t>(cfg->coef_res);
    info->order[w] = order;
    // Length is counted in bands down from the top of the window, as AAC signals it, not in lines.
    info->length[w] = band_count - cfg->filter_start_band;

    const int lo = cfg->filter_start_line;
    int hi = cfg->top_line;
    if (is_long) hi = std::min(hi, bandwidth_line);
    // Keeps the copy size from going negative when the bandwidth ends below the filter start.
    hi = std::max(hi, lo);
    // The copy leaves the original lines available in case the filter is rejected.
    float* filtered = scratch;
    std::memcpy(filtered, spectrum + lo, sizeof(float) * (hi - lo));
    aac_core_tns_filter(filtered, hi - lo, rec.coefs, order);

    double s = 0.0;
    for (int b = cfg->filter_start_band; b < cfg->top_band; ++b) {
        double e = 0.0;
        for (int i = std::max(offsets[b], lo); i < std::min(offsets[b + 1], hi); ++i)
            e += static_cast<double>(filtered[i - lo]) * filtered[i - lo];
        const double c = energies[b];
        if (c > 0.0 && e > 0.0) {
            // Sums the log energy reduction weighted by band width: halving the energy of 80 lines
            // adds 80 * 0.693 = 55.5. Bands where the energy grew count against it.
            s += (offsets[b + 1] - offsets[b]) * vmath::log(c / e);
            ratios[b] = static_cast<float>(std::min(1.0, e / c));
        } else {
            ratios[b] = 0.25f;
        }
    }
    // A negative sum would have no square root and means a net loss, so it maps to a value that
    // fails the test below.
    const double value = s >= 0.0 ? 0.6 * s + 24.0 * std::sqrt(s) : -1.0;
    // The limit is passed once s exceeds about 50.1: s = 55.5 gives 33.3 + 178.7 = 212 and is
    // accepted.
    if (value > 200.0)
        std::memcpy(spectrum + lo, filtered, sizeof(float) * (hi - lo));
    else
        info->n_filt[w] = 0;
    return 0;
}

void aac_core_tns_scale_values(int first_band, int end_band, const float* ratios, float* values) {
    for (int b = first_band; b < end_band; ++b) {
        const float r = ratios[b];
        // Ratios outside 0.0001..1, NaN included, are replaced by 0.25, the value encoding also
        // uses for bands without energy.
        values[b] *= (r >= 0.0001f && r <= 1.0f) ? r : 0.25f;
    }
}
