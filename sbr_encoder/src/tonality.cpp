/*
 * Measures how well each QMF channel can be predicted from its past and derives from it the
 * inverse-filtering levels, the extra sinusoids and the noise floor of the copied-up high band.
 * Initialisation lays out the patches and a map from each high channel to its source, which the
 * three decisions consult. For every frame the quotas must be computed first: rows 0 and 1 then
 * hold the two halves of the older frame, which is being coded, and rows 2 and 3 the newest one as
 * look-ahead. The correction call runs the harmonics detector before the noise estimate, which
 * depends on its flag.
 */
#include "tonality.h"

#include <cmath>
#include <cstring>

#include "freq_tables.h"
#include "vmath/vmath.h"
#include "x86/tonality_sse2.h"

namespace {

// Rounds towards minus infinity to an even number: 5 gives 4 and -3 gives -4.
int32_t floor_even(int32_t v) { return v >= 0 ? (v & ~1) : -((-v + 1) & ~1); }

float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// Inverse-filtering levels by [low-rate set][source region][original region].
const int8_t steady_levels[2][5][5] = {
    {{2, 1, 0, 0, 0}, {2, 1, 0, 0, 0}, {3, 2, 1, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}},
    {{2, 2, 1, 0, 0}, {2, 2, 1, 0, 0}, {3, 2, 2, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}},
};
// Differs from the steady table only in set 0; the low-rate sets are equal. In both tables an
// original in region 3 or 4 gets level 0.
const int8_t transient_levels[2][5][5] = {
    {{1, 1, 1, 0, 0}, {1, 1, 1, 0, 0}, {3, 2, 2, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}},
    {{2, 2, 1, 0, 0}, {2, 2, 1, 0, 0}, {3, 2, 2, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}},
};
// These and the regeneration thresholds are on a scale of 3 per doubling of the quota; the energy
// thresholds use 1.5 per doubling. All must ascend, since region() stops at the first one missed.
const float input_thresholds[4] = {1, 10, 14, 19};
const float regen_thresholds[4] = {0, 3, 7, 10};
const float energy_thresholds[4] = {25, 30, 35, 40};
const int32_t energy_offsets[5] = {-4, -3, -2, -1, 0};
// Oldest to newest, adding up to 1, so a steady quota passes through unchanged.
const float quota_weights[3] = {0.125f, 0.375f, 0.5f};
// Also oldest to newest with a sum of 1, but applied per noise envelope rather than per frame.
const float noise_weights[4] = {0.05857864f, 0.2f, 0.34142136f, 0.4f};
// A source channel below this share of its band's strongest channel (60 dB)
// counts as silent: the filter bank's leakage of a line into channels two or
// more away lies 80 dB down or further, a low band with content of its own far
// closer.
const float silent_source_ratio = 1e-6f;
// Energy, in one channel over the 14 slots of a quota, of a line about one
// step of 16-bit samples high: below it a band holds nothing worth a sinusoid.
const float audible_line_energy = 1e4f;
// A source channel holding under half the energy of a neighbour carries no
// line of its own, only that neighbour's, leaked through the filter bank and
// as predictable as the line itself. The patch moves the line with its source
// channel, so it sounds below or above the band it is copied into, not in it.
const float own_line_share = 0.5f;

// Reads c + 1, so c must be at most 62 in a row of 64. With energies of 40 beside 100 the answer
// is no, as 40 is under 50; a silent channel between silent neighbours passes.
bool holds_own_line(const float* energy, int32_t c) {
    const float below = c > 0 ? energy[c - 1] : 0.0f;
    const float above = energy[c + 1];
    return !(energy[c] < own_line_share * (below > above ? below : above));
}

// Returns 0 to 4, the number of thresholds reached; a value equal to a threshold counts as
// reached.
int32_t region(float x, const float* t) {
    int32_t r = 0;
    while (r < 4 && x >= t[r]) ++r;
    return r;
}

}  // namespace

// Covers the channels from kx up to the last master edge with patches copied from below msb.
// Returns 1 when more than six patches would be needed or the target stops advancing, and the map
// is then not built.
int32_t sbr_enc_patch_init(sbr_enc_tonality_state* t, int32_t fs, int32_t patch_start_mode, int32_t kx,
                           const uint8_t* master, int32_t num_master) {
    const int32_t k0 = master[0], k2 = master[num_master];
    const int32_t msb = patch_start_mode != 1 ? k0 : kx;
    // The channel at 16 kHz, rounded: a rate of 44100 gives 46. It is then limited to the master
    // range and moved up to a master edge, so that a patch can end there.
    int32_t goal = static_cast<int32_t>(2.0 * 64 * 16000 / fs + 0.5);
    if (goal <= k0) goal = k0;
    else if (goal >= k2) goal = k2;
    else {
        int32_t i = 0;
        while (i < num_master && master[i] < goal) ++i;
        goal = master[i];
    }
    const int32_t source_guard = 1, patch_guard = 0;
    int32_t target = kx;
    // Only the first patch allows for the gap between k0 and the crossover; later rounds use the
    // plain guard of one channel.
    int32_t guard = source_guard + (patch_start_mode != 1 ? kx - k0 : 0);
    t->num_patches = 0;
    for (int32_t iterations = 0; target < k2; ++iterations) {
        // The iteration limit ends rounds in which w is not positive, since target would stay put
        // for ever.
        if (t->num_patches == 6 || iterations > 32) return 1;
        sbr_enc_patch p{};
        p.target_start = target;
        target += patch_guard;
        p.target_start_guarded = target;
        int32_t w = goal - target;
        // The stretch up to the goal is wider than the source range, so the patch is cut at the
        // highest master edge within reach. With k0 = kx = 20 the limit is 20 + 18 = 38.
        if (w >= msb - guard) {
            const int32_t limit = msb + floor_even(target - guard);
            int32_t e;
            if (limit <= master[0]) e = master[0];
            else if (master[num_master] <= limit) e = master[num_master];
            else {
                int32_t i = num_master;
                while (i > 0 && master[i] > limit) --i;
                e = master[i];
            }
            w = e - target;
        }
        // The offset is kept even, which lets the source end at msb or one channel below it, never
        // above. For target 20, w 18 and msb 20 it is 18, so channels 2 to 19 are copied to 20 to
        // 37.
        const int32_t offset = floor_even(target + w - msb + 1);
        if (w > 0) {
            p.source_start = target - offset;
            p.source_end = target - offset + w;
            p.offset = offset;
            p.width = w;
            t->patches[t->num_patches++] = p;
            target += w;
        }
        guard = source_guard;
        // Once the goal is nearly met, the remaining patches aim for the top of the range.
        if (std::abs(target - goal) < 3) goal = k2;
    }
    // A last patch of one or two channels is dropped unless it is the only one; its channels keep
    // -1 in the map.
    if (t->num_patches > 1 && t->patches[t->num_patches - 1].width < 3) --t->num_patches;
    // -1 stands for a channel without a source, and readers must test for it before using the
    // value as an index. Channels below the first patch map to themselves.
    for (int32_t i = 0; i < 64; ++i) t->source_map[i] = -1;
    const int32_t first = t->num_patches ? t->patches[0].target_start : 64;
    for (int32_t i = 0; i < first && i < 64; ++i) t->source_map[i] = static_cast<int8_t>(i);
    for (int32_t p = 0; p < t->num_patches; ++p)
        for (int32_t j = 0; j < t->patches[p].width; ++j) {
            const int32_t ch = t->patches[p].target_start_guarded + j;
            const int32_t src = t->patches[p].source_start + j;
            if (ch >= 0 && ch < 64) t->source_map[ch] = static_cast<int8_t>(src >= 0 && src < 64 ? src : -1);
        }
    return 0;
}

// Sets the noise bands on edges of the low-resolution table and clears the smoothing history.
// low[0] must not be 0, because it is the divisor of the frequency ratio.
int32_t sbr_enc_noise_floor_init(sbr_enc_noise_floor* nf, int32_t noise_max_level, const uint8_t* low, int32_t num_low,
                                 int32_t noise_bands, int32_t noise_floor_offset, int32_t low_rate_tonality) {
    std::memset(nf, 0, sizeof *nf);
    int32_t n = 1;
    if (noise_bands != 0) {
        const float ratio = static_cast<float>(low[num_low]) / static_cast<float>(low[0]);
        // noise_bands counts bands per octave: 2 over channels 16 to 48 gives 2 * 1.585 + 0.5, cut
        // to 3.
        n = static_cast<int32_t>(noise_bands * vmath::log2(static_cast<double>(ratio)) + 0.5);
        if (n < 1) n = 1;
    }
    // The syntax carries at most five noise bands; a decoder caps its count the same way.
    if (n > 5) n = 5;
    nf->num_bands = n;
    nf->band_parameter = noise_bands;
    int32_t i = 0;
    nf->band_edges[0] = low[0];
    for (int32_t k = 1; k <= n; ++k) {
        // Shares the remaining low-resolution bands out evenly, the later noise bands taking the
        // remainder: 7 bands over 3 give edges at low[2], low[4] and low[7]. With fewer bands than
        // n some noise bands are empty, which the estimate allows for.
        i = i + (num_low - i) / (n + 1 - k);
        nf->band_edges[k] = low[i];
    }
    // The setting is in thirds of a power of two: 3 gives a limit of 2, 6 a limit of 4.
    nf->max_level = static_cast<float>(vmath::exp2(noise_max_level / 3.0));
    nf->weight = low_rate_tonality ? 1.0f : 0.25f;
    const float offset = static_cast<float>(vmath::exp2(noise_floor_offset / 3.0));
    for (int32_t b = 0; b < 32; ++b) nf->offset[b] = offset;
    return 0;
}

// Clears the whole state, including invf_on, so that switch has to be set after this call. Returns
// 1 when the patches cannot be laid out, and the noise, inverse-filtering and harmonics parts are
// then not set up.
int32_t sbr_enc_tonality_correction_init(sbr_enc_tonality_state* t, int32_t sbr_rate, int32_t patch_start_mode,
                                         int32_t kx, const uint8_t* master, int32_t num_master,
                                         int32_t noise_max_level, const sbr_enc_band_tables* bands,
                                         int32_t noise_bands, int32_t noise_floor_offset, int32_t low_rate_tonality) {
    std::memset(t, 0, sizeof *t);
    if (sbr_enc_patch_init(t, sbr_rate, patch_start_mode, kx, master, num_master)) return 1;
    sbr_enc_noise_floor_init(&t->noise, noise_max_level, bands->low_table, bands->num_low_bands, noise_bands,
                             noise_floor_offset, low_rate_tonality);
    // Inverse filtering uses the same bands as the noise floor. The noise estimate relies on this
    // when it looks up the previous level by its own band number.
    t->invf.num_bands = t->noise.num_bands;
    for (int32_t k = 0; k <= t->noise.num_bands; ++k) t->invf.band_edges[k] = t->noise.band_edges[k];
    // Reduced to 0 or 1 because it indexes the level tables.
    t->invf.low_rate = low_rate_tonality ? 1 : 0;
    t->harmonics.num_bands = bands->num_high_bands;
    t->harmonics.sample_rate = sbr_rate;
    return 0;
}

namespace {

// r00, r11, r22, r01re, r01im, r02re, r02im, r12re, r12im of band k over
// slots first + 2 .. first + 15.
void correlate(float* const* real, float* const* imag, int32_t first, int32_t k, double* r) {
    double r00 = 0, r11 = 0, r22 = 0, r01re = 0, r01im = 0, r02re = 0, r02im = 0, r12re = 0, r12im = 0;
    // Starting two slots in keeps both lags inside the same 16 slots, so a half never reads rows
    // before its own start; 14 slots contribute.
    for (int32_t n = first + 2; n < first + 16; ++n) {
        const double x0r = real[n][k], x0i = imag[n][k];
        const double x1r = real[n - 1][k], x1i = imag[n - 1][k];
        const double x2r = real[n - 2][k], x2i = imag[n - 2][k];
        r00 += x0r * x0r + x0i * x0i;
        r11 += x1r * x1r + x1i * x1i;
        r22 += x2r * x2r + x2i * x2i;
        r01re += x0r * x1r + x0i * x1i;
        r01im += x0i * x1r - x0r * x1i;
        r02re += x0r * x2r + x0i * x2i;
        r02im += x0i * x2r - x0r * x2i;
        r12re += x1r * x2r + x1i * x2i;
        r12im += x1i * x2r - x1r * x2i;
    }
    const double all[9] = {r00, r11, r22, r01re, r01im, r02re, r02im, r12re, r12im};
    for (int32_t i = 0; i < 9; ++i) r[i] = all[i];
}

// The prediction gain of the second-order predictor the sums give, as a quota.
float quota_of(const double* r) {
    const double r00 = r[0], r11 = r[1], r22 = r[2], r01re = r[3], r01im = r[4], r02re = r[5], r02im = r[6],
                 r12re = r[7], r12im = r[8];
    // For a pure tone both products are equal and the determinant would vanish; the factor just
    // below 1 keeps it above zero there.
    const double det = r11 * r22 - 0.999999 * (r12re * r12re + r12im * r12im);
    // With a zero determinant the second coefficient stays 0 and the predictor falls back to first
    // order; without energy at lag one it predicts nothing.
    double a1re = 0, a1im = 0, a0re = 0, a0im = 0;
    if (det != 0) {
        a1re = (r01re * r12re - r01im * r12im - r02re * r11) / det;
        a1im = (r01im * r12re + r01re * r12im - r02im * r11) / det;
    }
    if (r11 != 0) {
        a0re = -(r01re + r12re * a1re + r12im * a1im) / r11;
        a0im = -(r01im + r12re * a1im - r12im * a1re) / r11;
    }
    float quota = 0;
    if (r00 != 0) {
        // e is the predictable share of the energy and the quota its ratio to the rest: 0.5 gives
        // about 1, 0.99 about 99. The small constant limits a perfect tone to about a million
        // instead of dividing by zero.
        const double e = -(a1re * r02re + a1im * r02im + a0re * r01re + a0im * r01im) / r00;
        quota = static_cast<float>(e / (1.0 - e + 0.000001));
    }
    // Keeps a NaN or infinity out of the histories, where it would spread to later frames.
    return std::isfinite(quota) ? quota : 0;
}

}  // namespace

// Needs 32 slots per call and must run once per frame before the correction, as it also moves the
// previous measurements to rows 0 and 1.
void sbr_enc_tonality_quotas(sbr_enc_tonality_state* t, float* const* real, float* const* imag, int32_t channels) {
    std::memcpy(t->quota[0], t->quota[2], sizeof t->quota[0]);
    std::memcpy(t->quota[1], t->quota[3], sizeof t->quota[1]);
    // Channels from the given count upwards are not computed below and must read as 0, not as old
    // values.
    std::memset(t->quota[2], 0, sizeof t->quota[2]);
    std::memset(t->quota[3], 0, sizeof t->quota[3]);
    t->row_energy[0] = t->row_energy[2];
    t->row_energy[1] = t->row_energy[3];
    t->row_energy[2] = t->row_energy[3] = 0;
    // Rows 2 and 3 move together, which relies on the rows lying next to each other in memory.
    std::memcpy(t->channel_energy[0], t->channel_energy[2], sizeof t->channel_energy[0] * 2);
    std::memset(t->channel_energy[2], 0, sizeof t->channel_energy[0] * 2);
    if (channels > 64) channels = 64;
    for (int32_t k = 0; k < channels;) {
        // r[h][band][sum] for this band (and, in pairs, the next).
        double r[2][2][9];
        int32_t bands = 1;
#if defined(__SSE2__)
        // Channels are handled in pairs where SSE2 is present; a last odd channel goes through the
        // scalar routine.
        if (k + 1 < channels) {
            double pair[9][2];
            for (int32_t h = 0; h < 2; ++h) {
                sbr_enc_x86::correlate_pair(real, imag, 16 * h, k, pair);
                for (int32_t i = 0; i < 9; ++i) {
                    r[h][0][i] = pair[i][0];
                    r[h][1][i] = pair[i][1];
                }
            }
            bands = 2;
        }
#endif
        if (bands == 1)
            for (int32_t h = 0; h < 2; ++h) correlate(real, imag, 16 * h, k, r[h][0]);
        // This loop also advances k for the outer loop, by one or two channels.
        for (int32_t b = 0; b < bands; ++b, ++k)
            for (int32_t h = 0; h < 2; ++h) {
                t->quota[2 + h][k] = quota_of(r[h][b]);
                t->row_energy[2 + h] += static_cast<float>(r[h][b][0]);
                // r00 is the channel's energy over the same 14 slots as the quota, so the two
                // measures belong together.
                t->channel_energy[2 + h][k] = static_cast<float>(r[h][b][0]);
            }
    }
}

namespace {

// Compares the tonality of the original band with that of the channels patched into it and looks
// up a level for each noise band. It reads only rows 0 and 1, the frame being coded.
void invf_detect(sbr_enc_tonality_state* t, int32_t* invf_mode, bool transient) {
    sbr_enc_invf_detector& d = t->invf;
    const float mean_energy = 0.5f * (t->row_energy[0] + t->row_energy[1]);
    for (int32_t b = 0; b < d.num_bands && b < 32; ++b) {
        const int32_t lo = d.band_edges[b], hi = d.band_edges[b + 1];
        double in_sum = 0, regen_sum = 0;
        int32_t in_n = 0, regen_n = 0;
        for (int32_t c = lo; c < hi && c < 64; ++c) {
            in_sum += 0.5 * (t->quota[0][c] + t->quota[1][c]);
            ++in_n;
            // Channels without a source are left out of the mean instead of pulling it towards
            // zero.
            const int32_t src = t->source_map[c];
            if (src >= 0) {
                regen_sum += 0.5 * (t->quota[0][src] + t->quota[1][src]);
                ++regen_n;
            }
        }
        const float in_mean = in_n ? static_cast<float>(in_sum / in_n) : 0.0f;
        const float regen_mean = regen_n ? static_cast<float>(regen_sum / regen_n) : 0.0f;
        // Shifts the three-frame history, so this must run once per frame.
        for (int j = 0; j < 2; ++j) {
            d.input_history[b][j] = d.input_history[b][j + 1];
            d.regen_history[b][j] = d.regen_history[b][j + 1];
        }
        d.input_history[b][2] = in_mean;
        d.regen_history[b][2] = regen_mean;
        float si = 0, sr = 0;
        for (int j = 0; j < 3; ++j) {
            si += quota_weights[j] * d.input_history[b][j];
            sr += quota_weights[j] * d.regen_history[b][j];
        }
        d.smoothed_input[b] = si;
        d.smoothed_regen[b] = sr;
        d.mean_energy[b] = mean_energy;
        // Three times log2: a smoothed quota of 8 gives 9, which is input region 1. The tiny
        // addend turns silence into a large negative number, region 0, instead of minus infinity.
        const float di = static_cast<float>(4.3280850648880005 * vmath::log(si + 1e-18));
        const float dr = static_cast<float>(4.3280850648880005 * vmath::log(sr + 1e-18));
        const float de = static_cast<float>(2.1640425324440002 * vmath::log(mean_energy + 1e-18));
        float ti[4], tr[4];
        std::memcpy(ti, input_thresholds, sizeof ti);
        std::memcpy(tr, regen_thresholds, sizeof tr);
        const int32_t pi = d.prev_input_region[b], pr = d.prev_regen_region[b];
        // Widens the previous region by 1 on both sides, so that small changes do not flip the
        // level from frame to frame. From input region 2, normally 10 to 14, a band leaves only
        // below 9 or at 15 and above.
        if (pi < 4) ti[pi] += 1;
        if (pi >= 1) ti[pi - 1] -= 1;
        if (pr < 4) tr[pr] += 1;
        if (pr >= 1) tr[pr - 1] -= 1;
        const int32_t ri = region(di, ti), rr = region(dr, tr), re = region(de, energy_thresholds);
        d.prev_input_region[b] = ri;
        d.prev_regen_region[b] = rr;
        // Rows by the source's region, columns by the original's: the decoder
        // whitens the patched source toward the original's flatness, so the
        // level must rise as the source gets more tonal than the original.
        const int32_t level = (transient ? transient_levels : steady_levels)[d.low_rate][rr][ri] + energy_offsets[re];
        // The energy offset lowers the level for quiet frames: a mean energy of 2^20 gives 30,
        // region 2 and an offset of -2, so level 3 becomes 1. In the lowest energy region the
        // result is always 0.
        invf_mode[b] = level < 0 ? 0 : level;
    }
}

}  // namespace

// Writes one value per noise band for each noise envelope, the second envelope's values following
// the first's. History moves on per envelope, so a frame with two of them advances it twice.
void sbr_enc_noise_floor_estimate(sbr_enc_noise_floor* nf, const sbr_enc_frame_info* frame, float* out,
                                  const float (*quota)[64], const int8_t* source_map, int32_t add_harmonic_flag,
                                  const int32_t* prev_invf_level) {
    const int32_t envelopes = frame->num_env > 1 ? 2 : 1;
    for (int32_t env = 0; env < envelopes; ++env) {
        // A single noise envelope averages both halves of the frame; with two, each takes its own
        // half.
        const int32_t row0 = envelopes == 1 ? 0 : env;
        const int32_t rows = envelopes == 1 ? 2 : 1;
        float raw[32];
        for (int32_t b = 0; b < nf->num_bands; ++b) {
            const int32_t lo = nf->band_edges[b], hi = nf->band_edges[b + 1];
            auto row_mean = [&](int32_t c) {
                double s = 0;
                for (int32_t r = row0; r < row0 + rows; ++r) s += quota[r][c];
                return s / rows;
            };
            double ti = 0, tr = 0;
            // Without sinusoids the band's average tonality counts. When any sinusoid is sent the
            // strongest channel counts instead, so that a single line is enough to keep the noise
            // down.
            if (add_harmonic_flag != 1) {
                int32_t n = 0, nr = 0;
                for (int32_t c = lo; c < hi; ++c) {
                    ti += row_mean(c);
                    ++n;
                    if (source_map[c] >= 0) {
                        tr += row_mean(source_map[c]);
                        ++nr;
                    }
                }
                ti = n ? ti / n : 0;
                // A band without source channels takes the original's value, which makes the ratio
                // below 1 : 1.
                tr = nr ? tr / nr : ti;
            } else if (lo < hi) {
                for (int32_t c = lo; c < hi; ++c) {
                    const double v = row_mean(c);
                    ti = v > ti ? v : ti;
                    if (source_map[c] >= 0) {
                        const double w = row_mean(source_map[c]);
                        tr = w > tr ? w : tr;
                    }
                }
            }
            // An empty band, or one with practically no predictable part on either side, gets a
            // fixed high tonality and so a very low noise level.
            if ((add_harmonic_flag == 1 && lo >= hi) || (ti < 0.000976562 && tr < 0.000976562)) {
                ti = tr = 101.593666;
            } else {
                // Quotas below 1 count as 1, so the level cannot rise above the offset through
                // noisiness alone.
                if (ti < 1) ti = 1;
                if (tr < 1) tr = 1;
            }
            // Raises the noise where the previous frame used the strongest inverse filtering and
            // the source is much more tonal than the original: ti = 2, tr = 16 and weight 0.25
            // give a = 2.
            double a = 1;
            if (prev_invf_level[b] == 3 && add_harmonic_flag != 1 && (tr / ti) * nf->weight >= 1)
                a = (tr / ti) * nf->weight;
            double level = nf->offset[b] * a / ti;
            if (level > nf->max_level) level = nf->max_level;
            raw[b] = static_cast<float>(level);
        }
        std::memmove(nf->history[0], nf->history[1], 3 * sizeof nf->history[0]);
        std::memcpy(nf->history[3], raw, sizeof raw);
        for (int32_t b = 0; b < nf->num_bands; ++b) {
            float v = 0;
            for (int j = 0; j < 4; ++j) v += noise_weights[j] * nf->history[j][b];
            // A higher output means less noise: a smoothed level of 1 gives 6 and 0.25 gives 8.
            // The history starts at zero, so a first level of 1 counts as 0.4 and gives 7.32.
            out[env * nf->num_bands + b] = static_cast<float>(6.0 - vmath::log2(v > 0 ? v : 1e-18));
        }
    }
}

namespace {

struct band_range {
    int32_t lo, hi;
};

// Looks for bands whose line the patch does not reproduce, by three tests in turn. g carries what
// an earlier row found and lowers the thresholds; what this row finds is stored in out.
void detect_row(sbr_enc_missing_harmonics* h, int32_t e, const float* q, const int8_t* source_map,
                const uint8_t* high, int32_t n, sbr_enc_harmonics_guide& g, sbr_enc_harmonics_guide& out) {
    (void)source_map;
    const float* d = h->difference[e];
    for (int32_t b = 0; b < n; ++b) {
        // A new band must exceed 25, while a known one needs half its former value: 30 lowers the
        // threshold to 15, 60 leaves it at 25, and it never falls below 1.26.
        const float thr = g.difference[b] == 0 ? 25.0f : clampf(0.5f * g.difference[b], 1.26f, 25.0f);
        if (d[b] > thr) {
            h->detection[e][b] = 1;
            out.difference[b] = d[b];
        } else if (g.difference[b] != 0) {
            // A known band that fails this test gets a second chance: the non-zero value makes the
            // next loop examine the original's tonality alone.
            g.input[b] = 1.26f;
        }
    }
    for (int32_t b = 0; b < n; ++b) {
        if (g.input[b] == 0) continue;
        // The same idea for the original's quota, with 0.3 of the former value as the threshold
        // and a range of 1.26 to 15.
        const float thr = clampf(0.3f * g.input[b], 1.26f, 15.0f);
        for (int32_t c = high[b]; c < high[b + 1]; ++c)
            if (q[c] > thr) {
                h->detection[e][b] = 1;
                out.input[b] = q[c];
            }
    }
    for (int32_t b = 0; b < n; ++b) {
        const int32_t lo = high[b], hi = high[b + 1];
        if (hi - lo > 1) {
            // Catches a strongly tonal channel where the original's quotas are peaky but those of
            // the source are spread evenly, even when the ratio of the maxima is unremarkable.
            for (int32_t c = lo; c < hi; ++c)
                if (q[c] > 15 && h->flatness_regen[e][b] > 0.3f && h->flatness_input[e][b] < 0.1f) {
                    h->detection[e][b] = 1;
                    out.input[b] = q[c];
                }
        } else if (hi - lo == 1 && b < n - 1) {
            // Flatness says nothing about a single channel, so a neighbour whose source is over 15
            // times as tonal as the original is required instead. The last band is excluded
            // because b + 1 is read.
            const float limit = 1.0f / 15.0f;
            const bool neighbour = b == 0 ? d[b + 1] < limit : (d[b + 1] < limit || d[b - 1] < limit);
            if (q[lo] > 15 && neighbour) {
                h->detection[e][b] = 1;
                out.input[b] = q[lo];
            }
        }
    }
}

// Clears the guide as well as the rows from s on; otherwise the band would come back next frame
// through a lowered threshold.
void remove_band(sbr_enc_missing_harmonics* h, sbr_enc_harmonics_guide& g, int32_t b, int32_t s) {
    g.detected[b] = 0;
    g.difference[b] = 0;
    g.input[b] = 0;
    for (int32_t r = s; r < 4; ++r) h->detection[r][b] = 0;
}

// Two adjacent flagged bands whose peaks lie in neighbouring channels share one line across the
// band edge, and the one with the lower quota is dropped. On a tie the lower band goes. Flags are
// read afresh for each pair, so a band already removed does not count against the next one.
void duplicate_cleanup(sbr_enc_missing_harmonics* h, const float (*quota)[64], const uint8_t* high, int32_t n,
                       int32_t s, sbr_enc_harmonics_guide& g) {
    auto flagged = [&](int32_t b) {
        for (int32_t r = s; r < 4; ++r)
            if (h->detection[r][b]) return true;
        return false;
    };
    auto peak = [&](int32_t b, int32_t& channel) {
        float best = quota[s][high[b]];
        channel = high[b];
        for (int32_t r = s; r < 4; ++r)
            for (int32_t c = high[b]; c < high[b + 1]; ++c)
                if (quota[r][c] > best) {
                    best = quota[r][c];
                    channel = c;
                }
        return best;
    };
    for (int32_t b = 0; b + 1 < n; ++b) {
        if (!flagged(b) || !flagged(b + 1)) continue;
        int32_t m1, m2;
        const float v1 = peak(b, m1), v2 = peak(b + 1, m2);
        if (m2 - m1 < 2) {
            if (v1 > v2) remove_band(h, g, b + 1, s);
            else remove_band(h, g, b, s);
        }
    }
}

// Uses rows 0 and 1, the frame being coded, and leaves out the look-ahead.
float line_energy(const sbr_enc_missing_harmonics* h, int32_t b) { return h->peak_energy[0][b] + h->peak_energy[1][b]; }

// Takes the channel from the half in which the band's peak was stronger.
int32_t line_channel(const sbr_enc_missing_harmonics* h, int32_t b) {
    return h->peak_energy[0][b] >= h->peak_energy[1][b] ? h->peak_channel[0][b] : h->peak_channel[1][b];
}

// A line that has moved over the edge of a band whose sinusoid it had: its
// band now is this one, which holds it twice as strongly as the band it left.
bool line_moved_in(const sbr_enc_missing_harmonics* h, int32_t b, int32_t m) {
    return h->prev_flags[m] && std::abs(line_channel(h, m) - line_channel(h, b)) < 2 &&
           line_energy(h, b) > 2.0f * line_energy(h, m);
}

bool line_moved_in_from_a_neighbour(const sbr_enc_missing_harmonics* h, int32_t b, int32_t n) {
    return (b > 0 && line_moved_in(h, b, b - 1)) || (b + 1 < n && line_moved_in(h, b, b + 1));
}

// A sinusoid started outside a transient frame (over a silent patch) next to
// a flagged band whose strongest channel lies beside its own is the same line
// spilling over the band edge. The weaker of the two goes, judged by energy:
// the quotas of a pure line run to the same ceiling in both channels.
void drop_spill_into_neighbours(const sbr_enc_missing_harmonics* h, uint8_t* flags, int32_t n) {
    for (int32_t b = 0; b < n; ++b) {
        // Only a sinusoid starting in this frame is tested; an established one can be dropped only
        // when its line has moved into the band under test.
        if (!flags[b] || h->prev_flags[b]) continue;
        for (int32_t m = b - 1; m <= b + 1; m += 2) {
            if (m < 0 || m >= n || !flags[m] || std::abs(line_channel(h, m) - line_channel(h, b)) >= 2) continue;
            if (line_moved_in(h, b, m)) {
                flags[m] = 0;  // the line has moved on: its sinusoid goes with it
            } else if (h->prev_flags[m] || line_energy(h, m) >= line_energy(h, b)) {
                flags[b] = 0;
                break;
            }
        }
    }
}

int8_t compensation_steps(float x) {
    // Rounds the absolute log2 and stops at 2: a ratio of 1 gives 0 steps, 0.7 gives 1, and 3 or a
    // ratio of 0 gives 2.
    const int32_t v = static_cast<int32_t>(std::fabs(vmath::log2(x + 1e-18)) + 0.5);
    return static_cast<int8_t>(v > 2 ? 2 : v);
}

}  // namespace

// Decides which high-resolution bands get a sinusoid and which neighbours get an energy
// correction. Rows 2 and 3 are measured afresh, while rows 0 and 1 are taken over from the
// previous call, so calls must follow the frames without gaps.
void sbr_enc_missing_harmonics_detect(sbr_enc_missing_harmonics* h, const float (*quota)[64],
                                      const float (*channel_energy)[64], const int8_t* source_map,
                                      const sbr_enc_frame_info* frame, const sbr_enc_transient_info* transient,
                                      int32_t* add_harmonic_flag, uint8_t* add_harmonic, const uint8_t* high,
                                      int32_t n, int8_t* compensation) {
    if (n > 64) n = 64;
    const int32_t last_border = frame->borders[frame->num_env];
    const int32_t p = transient->position, f = transient->flag;
    // A transient counts for this frame when its position plus 4 lies before the last border. One
    // that lay too late is counted in the following frame, provided that frame has no transient of
    // its own.
    const bool transient_frame = (f == 1 && p + 4 < last_border) ||
                                 (f == 0 && h->prev_transient_flag == 1 && !h->prev_transient_frame);
    // New sinusoids may also start in the frame after a transient frame if it begins within 8
    // slots of the old transient: position 14 becomes 2, so a first border of up to 10 qualifies.
    const bool new_allowed =
        transient_frame ||
        (h->prev_transient_frame && std::abs(frame->borders[0] - (h->prev_transient_position + 4 - 16)) <= 8);
    // Stored only after both decisions, which still need the previous frame's values.
    h->prev_transient_flag = f;
    h->prev_transient_frame = transient_frame ? 1 : 0;
    h->prev_transient_position = p;

    // Measures of the newest frame into rows 2 and 3.
    for (int r = 0; r < 2; ++r) {
        std::memcpy(h->difference[r], h->difference[r + 2], sizeof h->difference[r]);
        std::memcpy(h->flatness_input[r], h->flatness_input[r + 2], sizeof h->flatness_input[r]);
        std::memcpy(h->flatness_regen[r], h->flatness_regen[r + 2], sizeof h->flatness_regen[r]);
        std::memcpy(h->peak_energy[r], h->peak_energy[r + 2], sizeof h->peak_energy[r]);
        std::memcpy(h->peak_channel[r], h->peak_channel[r + 2], sizeof h->peak_channel[r]);
        std::memcpy(h->silent_patch[r], h->silent_patch[r + 2], sizeof h->silent_patch[r]);
    }
    for (int r = 2; r < 4; ++r)
        for (int32_t b = 0; b < n; ++b) {
            const int32_t lo = high[b], hi = high[b + 1];
            float peak_energy = 0;
            int32_t peak_channel = lo;
            for (int32_t c = lo; c < hi; ++c)
                if (channel_energy[r][c] > peak_energy) {
                    peak_energy = channel_energy[r][c];
                    peak_channel = c;
                }
            // A silent source holds no more than the filter bank's leakage of
            // the band's own line, which looks as predictable as the line.
            // The core, cut at the crossover, does not carry that leakage, so
            // the patch brings nothing there: without this, a line over a
            // silent low band is never found missing and is lost.
            const float silent_source = peak_energy * silent_source_ratio;
            float max_in = 0, max_src = 0;
            double log_in = 0, log_src = 0, sum_in = 0, sum_src = 0;
            // A quiet band cannot claim a silent patch; below the limit it holds nothing that
            // would justify a sinusoid.
            bool zero_in = false, zero_src = false, silent_patch = peak_energy >= audible_line_energy;
            for (int32_t c = lo; c < hi; ++c) {
                const float qi = quota[r][c];
                const int32_t src = source_map[c];
                const float qs = src >= 0 ? quota[r][src] : 0.0f;
                max_in = qi > max_in ? qi : max_in;
                const bool audible = src >= 0 && !(channel_energy[r][src] < silent_source);
                // A source tonality counts only where the channel is audible and holds a line of
                // its own. Otherwise leakage would hide a line that the patch does not deliver.
                if (audible && qs > max_src && holds_own_line(channel_energy[r], src)) max_src = qs;
                silent_patch = silent_patch && !audible;
                sum_in += qi;
                sum_src += qs;
                // A zero has no logarithm, so it is only noted, and the geometric mean is then
                // taken as 0.
                if (qi > 0) log_in += vmath::log(qi); else zero_in = true;
                if (qs > 0) log_src += vmath::log(qs); else zero_src = true;
            }
            // A source quota below 1 is not used as a divisor: 40 over 8 gives 5, but 40 over 0.2
            // stays 40 instead of becoming 200.
            h->difference[r][b] = max_src >= 1 ? max_in / max_src : max_in;
            h->peak_energy[r][b] = peak_energy;
            h->peak_channel[r][b] = static_cast<uint8_t>(peak_channel);
            h->silent_patch[r][b] = silent_patch ? 1 : 0;
            const int32_t width = hi - lo;
            if (width <= 1) {
                // A single channel has no shape, so both measures get the value of a perfectly
                // flat band.
                h->flatness_input[r][b] = h->flatness_regen[r][b] = 1.0f;
            } else {
                const double mi = sum_in / width, ms = sum_src / width;
                // Geometric over arithmetic mean: quotas of 1 and 4 give 2 / 2.5 = 0.8, and one
                // dominant channel brings it near 0. A band of zeros counts as flat.
                h->flatness_input[r][b] = mi == 0 ? 1.0f : zero_in ? 0.0f : static_cast<float>(vmath::exp(log_in / width) / mi);
                h->flatness_regen[r][b] = ms == 0 ? 1.0f : zero_src ? 0.0f : static_cast<float>(vmath::exp(log_src / width) / ms);
            }
        }

    // When new sinusoids are allowed only the newest two rows are searched, so what sounded before
    // the transient does not decide. Otherwise all four rows are gone through again.
    const int32_t s = new_allowed ? 2 : 0;
    if (new_allowed) {
        // The loop then starts at row 2, so the guide kept from the last call has to be moved
        // there.
        std::memcpy(h->guide[2].difference, h->guide[0].difference, sizeof h->guide[2].difference);
        std::memcpy(h->guide[2].input, h->guide[0].input, sizeof h->guide[2].input);
        std::memset(h->guide[1].detected, 0, sizeof h->guide[1].detected);
    }
    for (int32_t e = s; e < 4; ++e) {
        if (e > 0) std::memcpy(h->guide[e].detected, h->detection[e - 1], sizeof h->guide[e].detected);
        std::memset(h->detection[e], 0, sizeof h->detection[e]);
        sbr_enc_harmonics_guide& out = h->guide[e < 3 ? e + 1 : e];
        std::memset(&out, 0, sizeof out);
        detect_row(h, e, quota[e], source_map, high, n, h->guide[e], out);
    }
    // Must run before the rows are merged into flags, since it clears entries in them.
    if (new_allowed) duplicate_cleanup(h, quota, high, n, s, h->guide[2]);
    uint8_t flags[64] = {};
    for (int32_t b = 0; b < n; ++b) {
        for (int32_t r = s; r < 4; ++r) flags[b] |= h->detection[r][b];
        // A new sinusoid waits for a transient, except where the patch is
        // silent all through the coded frame: nothing of the line would sound
        // until a transient came, and a line that swells in brings none.
        const bool silent_patch = h->silent_patch[0][b] && h->silent_patch[1][b];
        if (!new_allowed && flags[b] && !h->prev_flags[b] && !silent_patch && !line_moved_in_from_a_neighbour(h, b, n))
            flags[b] = 0;
    }
    // Runs after the filter above so that a rejected band cannot push out its neighbour.
    if (!new_allowed) drop_spill_into_neighbours(h, flags, n);

    int8_t comp[64] = {};
    for (int32_t b = 0; b < n; ++b) {
        if (!flags[b]) continue;
        const int32_t lo = high[b], hi = high[b + 1];
        float best = 0;
        int32_t r = 0, m = lo;
        // Finds the line's channel over all four rows; its row then selects which differences are
        // compared.
        for (int32_t row = 0; row < 4; ++row)
            for (int32_t c = lo; c < hi; ++c)
                if (quota[row][c] > best) {
                    best = quota[row][c];
                    r = row;
                    m = c;
                }
        const float* diff = h->difference[r];
        // A line in the band's lowest channel spills into the band below if the channel there
        // reaches a tenth of its quota. The sign shows the side: negative for the band below the
        // sinusoid, positive for the one above.
        if (m == lo && b > 0 && !flags[b - 1] && m >= 1 && quota[r][m - 1] > 0.1f * quota[r][m])
            comp[b - 1] = static_cast<int8_t>(-compensation_steps(diff[b - 1]));
        if (m == hi - 1 && b + 1 < n && !flags[b + 1] && m + 1 < 64 && quota[r][m + 1] > 0.1f * quota[r][m])
            comp[b + 1] = compensation_steps(diff[b + 1]);
        if (b > 0 && b < n - 1) {
            // The inverse tells how much more tonal the source is than the original in the
            // neighbour: 0.25 there gives 4, which exceeds 0.75 * 5 for a difference of 5 here, so
            // the lower neighbour gets -2.
            const float inv_lo = diff[b - 1] > 0 ? 1.0f / diff[b - 1] : 3.0e38f;
            const float inv_hi = diff[b + 1] > 0 ? 1.0f / diff[b + 1] : 3.0e38f;
            if (inv_lo > 0.75f * diff[b]) comp[b - 1] = static_cast<int8_t>(-compensation_steps(diff[b - 1]));
            if (inv_hi > 0.75f * diff[b]) comp[b + 1] = compensation_steps(diff[b + 1]);
        }
    }
    // Like sinusoids, a correction may not start outside the permitted frames; one already running
    // goes on.
    if (!new_allowed)
        for (int32_t b = 0; b < n; ++b)
            if (comp[b] && !h->prev_compensation[b]) comp[b] = 0;

    int32_t any = 0;
    // Fills all 64 entries, with zeros from n on, so callers and the next frame never see old
    // values there.
    for (int32_t b = 0; b < 64; ++b) {
        const uint8_t fl = b < n ? flags[b] : 0;
        add_harmonic[b] = fl;
        compensation[b] = b < n ? comp[b] : 0;
        any |= fl;
        h->prev_flags[b] = fl;
        h->prev_compensation[b] = compensation[b];
    }
    *add_harmonic_flag = any ? 1 : 0;
    std::memcpy(h->guide[0].detected, flags, sizeof flags);
    // The next call's row 0 is this call's row 2, so the guide for row 2 is the one to start from.
    std::memcpy(h->guide[0].difference, h->guide[2].difference, sizeof h->guide[0].difference);
    std::memcpy(h->guide[0].input, h->guide[2].input, sizeof h->guide[0].input);
    // A band without a sinusoid loses its guide and must pass the full thresholds again.
    for (int32_t b = 0; b < 64; ++b)
        if (!flags[b]) h->guide[0].difference[b] = h->guide[0].input[b] = 0;
}

void sbr_enc_tonality_correction(sbr_enc_tonality_state* t, int32_t* invf_mode, float* noise_levels,
                                 int32_t* add_harmonic_flag, uint8_t* add_harmonic, int8_t* compensation,
                                 const sbr_enc_frame_info* frame, const sbr_enc_transient_info* transient,
                                 const uint8_t* high_table, int32_t num_high, int32_t harmonics_mode) {
    const int32_t last_border = frame->borders[frame->num_env];
    // Both branches leave 1 only for a transient whose position plus 4 reaches the last border:
    // with a border at 16, position 13 sets it and position 5 does not. The inverse-filtering
    // detector uses it to select the transient table.
    if (t->transient_pending) {
        t->transient_pending = (transient->flag == 1 && transient->position + 4 >= last_border) ? 1 : 0;
    } else if (transient->flag == 1) {
        t->transient_pending = transient->position + 4 < last_border ? 0 : 1;
    }
    // With detection off, invf_mode is left as the caller passed it, and those values are still
    // stored as previous levels below, so they must be valid.
    if (t->invf_on) invf_detect(t, invf_mode, t->transient_pending != 0);
    if (harmonics_mode == 2) {
        sbr_enc_missing_harmonics_detect(&t->harmonics, t->quota, t->channel_energy, t->source_map, frame, transient,
                                         add_harmonic_flag, add_harmonic, high_table, num_high, compensation);
    } else {
        *add_harmonic_flag = 0;
        std::memset(add_harmonic, 0, 64);
        std::memset(compensation, 0, 64);
    }
    // Gets the levels of the preceding frame, which is why prev_level is updated only afterwards.
    sbr_enc_noise_floor_estimate(&t->noise, frame, noise_levels, t->quota, t->source_map, *add_harmonic_flag,
                                 t->invf.prev_level);
    for (int32_t b = 0; b < t->invf.num_bands && b < 32; ++b) t->invf.prev_level[b] = invf_mode[b];
}
