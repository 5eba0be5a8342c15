// Quantiser and scalefactor estimation. In this file s is the estimation
// scalefactor: the quantiser gain is 2^(-3s/16), so a larger s is coarser; the
// stream scalefactor of a band is the channel's global gain minus s.
#include "quantiser.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "aac_tables/aac_tables.h"
#include "x86/quantiser_sse2.h"
#include "vmath/vmath.h"

namespace {

// Added inside logarithms and sums so that their arguments stay above zero. In ld_cache it also
// marks a value that has not been computed yet.
constexpr float kTiny = 1.1754944e-38f;    // smallest normal float
constexpr float kRounding = 0.4054f;       // quantiser rounding offset
constexpr int kTableLow = -128;            // quantiser tables cover s in -128..255
constexpr int kTableHigh = 255;
// A search value s outside this range is still valid: it is quantised directly each time instead
// of being remembered.
constexpr int kCacheLow = -32;             // distortion cache covers s in -32..223
constexpr int kCacheSlots = 256;
constexpr int kCacheMaxWidth = 128;
// Limits each walk of the band search on its own, so one search may walk down, back up and then
// towards coarser values, with up to eight steps in each.
constexpr int kSearchSteps = 8;
constexpr float kCostLimit = 10.0f;        // bits worth trading for less distortion

// Both gains are powers of two in s, so s is split into its low four bits and the rest: 16
// fractional and 24 whole-step entries cover all 384 values with one multiplication. pow43 holds
// i^(4/3) for magnitudes up to 8191.
struct quant_tables {
    std::array<float, 16> gain_frac;       // 2^(-3k/16)
    std::array<float, 24> gain_int;        // 2^(-3j), j = -8..15
    std::array<float, 16> dequant_frac;    // 2^(k/4)
    std::array<float, 24> dequant_int;     // 16^j, j = -8..15
    std::array<float, 8192> pow43;
};

// The tables are built on the first call and only read afterwards; the language makes that first
// construction safe across threads.
const quant_tables& tables() {
    static const quant_tables t = [] {
        quant_tables q{};
        for (int k = 0; k < 16; ++k) {
            q.gain_frac[k] = static_cast<float>(vmath::pow(2.0, -3.0 * k / 16.0));
            q.dequant_frac[k] = static_cast<float>(vmath::pow(2.0, k / 4.0));
        }
        for (int j = -8; j < 16; ++j) {
            q.gain_int[j + 8] = static_cast<float>(vmath::pow(2.0, -3.0 * j));
            q.dequant_int[j + 8] = static_cast<float>(vmath::pow(16.0, j));
        }
        for (int i = 0; i < 8192; ++i) q.pow43[i] = static_cast<float>(vmath::pow(i, 4.0 / 3.0));
        return q;
    }();
    return t;
}

int clamp_table(int s) { return std::clamp(s, kTableLow, kTableHigh); }

// Codewords exist for differences of -60..60 alone. The 1000 returned beyond that is a penalty,
// not a length: it is far above kCostLimit, so a change that introduces such a difference normally
// loses the cost comparison.
int scf_code_length(int d) {
    if (d < -60 || d > 60) return 1000;
    return aac_tables::scalefactor_codebook.codewords[d + 60].length;
}

// Band layout of one channel, walked group by group below the max band.
template <class F>
void for_each_coded_band(const aac_core_psy_output* psy, F&& f) {
    // Without a group size the whole channel counts as one group, which also keeps the step of the
    // loop below from being zero.
    const int bpg = psy->bands_per_group > 0 ? psy->bands_per_group : psy->band_count;
    if (bpg <= 0) return;
    // max_band limits each group separately. With 30 bands, 10 per group and max_band 7, f
    // receives 0..6, 10..16 and 20..26; the bands between are never visited, so callers must give
    // them their defaults beforehand.
    for (int o = 0; o < psy->band_count; o += bpg)
        for (int b = 0; b < psy->max_band && b < bpg; ++b) f(o + b);
}

// Borrowed pointers that the helpers of one channel's estimation share; nothing here is owned.
// form_factor and lines are indexed by band, q by spectral line.
struct channel_context {
    aac_core_quantiser_work* work;
    aac_core_psy_output* psy;
    const float* form_factor;
    const float* lines;
    int16_t* q;            // channel's quantised spectrum (magnitudes during estimation)
    int band_count;
};

// Offsets are spectral line numbers, and the width of band b reads entry b + 1, so band_offsets
// needs one entry more than there are bands.
int band_start(const aac_core_psy_output* psy, int b) { return psy->band_offsets[b]; }
int band_width(const aac_core_psy_output* psy, int b) {
    return psy->band_offsets[b + 1] - psy->band_offsets[b];
}

// log2 of the band's energy over its form factor, computed on first use.
float band_ld(channel_context& c, int b) {
    // The reference writes the result back into the cache. The entry stays valid while the band's
    // energy and form factor do, which is why aac_core_estimate_channel resets all entries before
    // it starts.
    float& ld = c.work->band.ld_cache[b];
    if (ld == kTiny) {
        const float e = c.psy->energies[b];
        ld = vmath::log2(6.75f * e / c.form_factor[b] + kTiny);
    }
    return ld;
}

// Estimates the bits of a band at scalefactor s. Above y = 3 each line costs y; below, a flatter
// slope takes over, and the two meet at 3. With ld = 12 and 10 lines, s = 16 gives y = 6 and 42
// bits, s = 24 gives y = 3 and 21 bits.
inline float cost_at(float ld, float lines, int s) {
    const float y = ld - 0.375f * static_cast<float>(s);
    const float pe = y >= 3.0f ? y : 0.5593573f * y + 1.3219281f;
    return 0.7f * lines * pe;
}

// src holds magnitudes and x supplies the signs. dst and src may be the same array, as at the end
// of the band search, because each element depends on its own index alone.
void copy_signed(int16_t* dst, const int16_t* src, const float* x, int width) {
    int i = 0;
#if defined(__SSE2__)
    i = width & ~3;
    aac_core_x86::apply_signs_x4(dst, src, x, i / 4);
#endif
    for (; i < width; ++i) dst[i] = x[i] < 0.0f ? static_cast<int16_t>(-src[i]) : src[i];
}

// |x|^(3/4) of magnitudes as sqrt(a) * sqrt(sqrt(a)); the vector square root
// rounds exactly as the scalar one, four lines at a time.
void pow34_lines(const float* a, float* out, int n) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) {
        const __m128 r = _mm_sqrt_ps(_mm_loadu_ps(a + i));
        _mm_storeu_ps(out + i, _mm_mul_ps(r, _mm_sqrt_ps(r)));
    }
#endif
    // Takes the last one to three lines, or all of them without SSE2. As an example, 16 gives 4 *
    // 2 = 8.
    for (; i < n; ++i) out[i] = std::sqrt(a[i]) * std::sqrt(std::sqrt(a[i]));
}


}  // namespace

float aac_core_quant_gain(int s) {
    // Clamping comes first because s indexes the tables directly. The arithmetic shift and the
    // mask also work for negative s: -5 splits into -16 + 11, giving 2^(-33/16) * 2^3 = 2^(15/16).
    s = clamp_table(s);
    return tables().gain_frac[s & 15] * tables().gain_int[(s >> 4) + 8];
}

float aac_core_dequant_gain(int s) {
    s = clamp_table(s);
    // This is the quantiser gain raised to -4/3, that is 2^(s/4), so it undoes the scaling after
    // pow43. For s = 20 the parts are 2^(4/4) and 16, together 32.
    return tables().dequant_frac[s & 15] * tables().dequant_int[(s >> 4) + 8];
}

float aac_core_pow43(int q) { return tables().pow43[std::clamp(q, 0, 8191)]; }

// Sums the square roots of each band's magnitudes and derives from that how many lines effectively
// carry the energy. aac_core_estimate_channel needs both results, computed from the same spectrum,
// energies and thresholds.
void aac_core_form_factor(const aac_core_psy_output* psy, int channels, aac_core_form_factors* ff) {
    for (int ch = 0; ch < channels; ++ch) {
        const aac_core_psy_output* p = psy + ch;
        // Bands that are skipped below keep these defaults: a form factor that can still be
        // divided by, and zero lines, which makes their estimated bit cost zero.
        std::fill(ff->form_factor[ch], ff->form_factor[ch] + aac_core_max_bands, kTiny);
        std::fill(ff->relevant_lines[ch], ff->relevant_lines[ch] + aac_core_max_bands, 0.0f);
        for_each_coded_band(p, [&](int b) {
            const float e = p->energies[b];
            // Written as a negation so that a band whose energy is not a number is skipped as
            // well.
            if (!(e > p->thresholds[b])) return;
            const int o = band_start(p, b), w = band_width(p, b);
            float sum = 0.0f;
            for (int i = 0; i < w; ++i) sum += std::sqrt(std::fabs(p->spectrum[o + i]));
            const float f = kTiny + sum;
            ff->form_factor[ch][b] = f;
            // The quotient measures how evenly the band is filled. With energies being sums of
            // squares, four lines of magnitude 16 give 16 / 256^(1/4) = 4 lines; a single 16 among
            // three zeros gives 4 / 64^(1/4), about 1.4.
            ff->relevant_lines[ch][b] = w > 0 ? f / vmath::pow(e / static_cast<float>(w), 0.25f) : 0.0f;
        });
    }
}

namespace {

// Inline where the searches call it: most bands are a few groups of four
// lines, and a call would cost as much as the work.
__attribute__((always_inline)) inline float band_distortion(const float* abs_x, const float* pow34, int width, int s,
                                                            int16_t* q) {
    // Quantises the magnitudes, reconstructs them and returns the summed squared error; q receives
    // unsigned values, so a caller that keeps them must apply the signs. At s = 0 a magnitude of
    // 10 scales to 5.62, quantises to 6 and reconstructs to 10.90, an error of about 0.82 after
    // squaring.
    const float g = aac_core_quant_gain(s);
    const float r = aac_core_dequant_gain(s);
    const float* p43 = tables().pow43.data();
    auto line = [&](int i) {
        // The argument is never negative, so truncation is the floor; a value
        // beyond the table (or not a number) takes its last entry.
        const float x = g * pow34[i] + kRounding;
        const int v = x < 8191.0f ? static_cast<int>(x) : 8191;
        q[i] = static_cast<int16_t>(v);
        const float e = abs_x[i] - r * p43[v];
        return e * e;
    };
    // Four running sums (bands are multiples of four lines wide) keep the
    // additions off one long dependency chain; sum k takes lines 4n + k.
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    int i = 0;
#if defined(__SSE2__)
    {
        const int m = width / 4;
        const __m128 acc = aac_core_x86::band_distortion_x4(abs_x, pow34, m, g, r, kRounding, p43, q);
        // The vector lanes feed the same four sums as the scalar loop, which then finds no full
        // group left.
        i = 4 * m;
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, acc);
        s0 = lanes[0];
        s1 = lanes[1];
        s2 = lanes[2];
        s3 = lanes[3];
    }
#endif
    for (; i + 4 <= width; i += 4) {
        s0 += line(i);
        s1 += line(i + 1);
        s2 += line(i + 2);
        s3 += line(i + 3);
    }
    // Lines left over from an incomplete group all go to the first sum.
    for (; i < width; ++i) s0 += line(i);
    return (s0 + s1) + (s2 + s3);
}

// Reads the magnitudes and their 3/4 powers from the work area, so the band must already have had
// its pow34 filled. That happens in aac_core_estimate_channel for bands that receive a
// scalefactor.
float distortion_at(channel_context& c, int b, int s, int16_t* out) {
    const int o = band_start(c.psy, b);
    return band_distortion(c.work->abs_spectrum + o, c.work->pow34 + o, band_width(c.psy, b), s, out);
}

}  // namespace

float aac_core_band_distortion(const float* abs_x, const float* pow34, int width, int s, int16_t* q) {
    return band_distortion(abs_x, pow34, width, s, q);
}

// Finds a scalefactor for one band, starting at s0. A start that is too noisy is first repaired by
// trying finer and then coarser values; once the distortion is low enough, coarser values are
// tried to save bits. q, distortion and the returned s describe the same quantisation, and
// lowest_tried tells the later assimilation where its own trials may begin.
int aac_core_search_band_scalefactor(aac_core_quantiser_work* work, const float* abs_x,
                                     const float* pow34, const float* x, int width, float threshold,
                                     int s0, int smin, float tolerance, int16_t* q,
                                     float* distortion, int* lowest_tried) {
    // Slots are shared by all bands and hold results for the current one alone. Wider bands are
    // quantised anew on each trial and do not advance the stamp.
    const bool cached = width <= kCacheMaxWidth;
    // A new stamp empties every slot at once.
    if (cached && ++work->search_stamp == 0) {
        // When the counter wraps to zero, stamps from long ago could match again. All are cleared
        // and counting resumes at 1, so zero never denotes a filled slot.
        for (auto& slot : work->cache) slot.stamp = 0;
        work->search_stamp = 1;
    }
    const uint32_t stamp = work->search_stamp;
    int16_t* scratch = work->scratch;
    auto dist = [&](int s, int16_t* out) __attribute__((always_inline)) {
        const int k = s - kCacheLow;
        // Slot 0 stands for s = -32. For s = -40, k is -8 and the band is quantised straight into
        // out.
        if (cached && k >= 0 && k < kCacheSlots) {
            aac_core_distortion_slot& slot = work->cache[k];
            if (slot.stamp == stamp) {
                // The quantised values are stored along with the distortion because a caller may
                // keep them; a hit must leave out exactly as a fresh quantisation would.
                std::memcpy(out, slot.values, sizeof(int16_t) * width);
                return slot.distortion;
            }
            slot.distortion = band_distortion(abs_x, pow34, width, s, slot.values);
            slot.stamp = stamp;
            std::memcpy(out, slot.values, sizeof(int16_t) * width);
            return slot.distortion;
        }
        return band_distortion(abs_x, pow34, width, s, out);
    };
    // Copies from scratch, so it has to follow the dist call that filled scratch for the same s,
    // before another trial overwrites it.
    auto keep = [&](float d, int s, float& best, int& best_s) {
        if (d < best) {
            best = d;
            best_s = s;
            std::memcpy(q, scratch, sizeof(int16_t) * width);
        }
    };
    const int s_high = aac_core_scf_highest;
    // The first trial goes directly into q, so q matches best_s even if no later trial improves on
    // it.
    const float d0 = dist(s0, q);
    float best = d0;
    int best_s = s0;
    int lowest = s0;
    float z = d0;
    int s = s0;
    if (d0 > threshold * tolerance) {
        float last = d0;
        if (d0 > threshold) {
            // Finer values usually lower the distortion, so they come first, down to smin and no
            // further.
            for (int i = 0; i < kSearchSteps && s > smin; ++i) {
                --s;
                last = dist(s, scratch);
                keep(last, s, best, best_s);
                lowest = std::min(lowest, s);
                if (last <= threshold) break;
            }
        }
        if (last > threshold) {
            // The climb starts where the descent stopped, not at s0. With s0 = 40 and smin = 37
            // the descent tries 39 to 37 and the climb 38 to 45; values already measured come from
            // the cache.
            for (int i = 0; i < kSearchSteps && s < s_high; ++i) {
                ++s;
                last = dist(s, scratch);
                keep(last, s, best, best_s);
                if (last <= threshold) break;
            }
        }
        // The last stage walks up from s0 again, whichever value the repair found best. If nothing
        // met the threshold, one step below s0 is taken as the base instead.
        s = s0;
        z = best;
        if (best > threshold && s0 > smin) {
            --s;
            z = dist(s, scratch);
            keep(z, s, best, best_s);
            lowest = std::min(lowest, s);
        }
    }
    if (threshold * tolerance > z) {
        best = z;
        // The limit is set once from the distortion at the base, so accepting several coarser
        // steps cannot loosen it bit by bit.
        const float limit = std::min(z * tolerance, threshold);
        // A failed step does not end the walk, because distortion does not rise evenly with s; the
        // coarsest value under the limit wins.
        for (int i = 0; i < kSearchSteps && s < s_high; ++i) {
            ++s;
            const float d = dist(s, scratch);
            if (d < limit) {
                best = d;
                // Steps between the previous best and the new one failed the limit and need no
                // second trial. If 21 passes, 22 fails and 23 passes, this becomes 22, and
                // assimilation starts at 21.
                lowest = best_s + 1;
                best_s = s;
                std::memcpy(q, scratch, sizeof(int16_t) * width);
            }
        }
    }
    // Magnitudes were enough for the whole search; the signs are applied once, in place, to the
    // values kept.
    copy_signed(q, q, x, width);
    *distortion = best;
    *lowest_tried = lowest;
    return best_s;
}

namespace {

// Pulls each scalefactor down towards its neighbours when the finer
// quantisation costs few bits and lowers the distortion.
void assimilate_single(channel_context& c) {
    // Each accepted change alters the neighbours' difference codes, so the scan restarts at the
    // first band after every improvement and ends when a full pass changes nothing.
    aac_core_band_estimate& be = c.work->band;
    const int n = c.band_count;
    float remembered_cost[aac_core_max_bands];
    int remembered_prev[aac_core_max_bands], remembered_next[aac_core_max_bands];
    // These starting values match no real neighbours, so each band with a neighbour gets evaluated
    // at least once if it lies in range.
    std::fill(remembered_cost, remembered_cost + n, FLT_MAX);
    std::fill(remembered_prev, remembered_prev + n, 32767);
    std::fill(remembered_next, remembered_next + n, 32767);
    // Running balance of the bits traded, where savings count as credit. With 4 bits already
    // spent, a change costing 5 brings it to 9 and may pass; a further one costing 2 would reach
    // 11 and is refused.
    float accumulated = 0.0f;
    int16_t* scratch = c.work->scratch;
    // Which bands carry a scalefactor never changes here, so neither do the
    // neighbours of a band.
    int prev_of[aac_core_max_bands], next_of[aac_core_max_bands];
    for (int b = 0, last = -1; b < n; ++b) {
        prev_of[b] = last;
        if (be.s[b] != aac_core_no_scalefactor) last = b;
    }
    for (int b = n - 1, last = -1; b >= 0; --b) {
        next_of[b] = last;
        if (be.s[b] != aac_core_no_scalefactor) last = b;
    }
    // The count is a backstop against endless restarts; the normal exit is the break at the
    // bottom.
    for (int restarts = 0; restarts < 4 * aac_core_max_bands * 64; ++restarts) {
        bool improved = false;
        for (int b = 0; b < n && !improved; ++b) {
            const int s = be.s[b];
            if (s == aac_core_no_scalefactor) continue;
            const int prev = prev_of[b], next = next_of[b];
            // A lone scalefactor has no neighbour to move towards.
            if (prev < 0 && next < 0) continue;
            int sp, sn, low, high;
            if (prev >= 0 && next >= 0) {
                sp = be.s[prev];
                sn = be.s[next];
                low = std::min(sp, sn);
                high = std::max(sp, sn);
            } else if (next >= 0) {
                sp = s;
                sn = be.s[next];
                low = high = sn;
            } else {
                sp = be.s[prev];
                sn = s;
                low = high = sp;
            }
            // The band is lowered no further than its lower neighbour or its own minimum. With
            // neighbours at 30 and 36, s = 40 and smin = 20, the trials run from 39 down to 30.
            low = std::max(low, be.smin[b]);
            if (!(s > low && s <= low + 60 && s >= high - 60)) continue;
            // With the same neighbours and no more credit than at the last visit, the outcome
            // would be the same, so the band is passed over.
            if (sp == remembered_prev[b] && sn == remembered_next[b] && !(accumulated < remembered_cost[b]))
                continue;
            const float ld = band_ld(c, b), lines = c.lines[b];
            // Stays the cost of the scalefactor the band had on entry. Later trials in the loop
            // are measured against it too, so a second accepted trial replaces the first one's
            // cost instead of adding to it.
            const float current = cost_at(ld, lines, s) + scf_code_length(s - sn) + scf_code_length(sp - s);
            float remembered = accumulated;
            bool update_lowest = true;
            const int o = band_start(c.psy, b), w = band_width(c.psy, b);
            // Trials at or above the lowest already tried, or more than 60
            // below the higher neighbour, are never made: the range starts and
            // ends past them (the lowest tried only falls to the trial just made).
            const int top = std::min(s - 1, be.lowest_tried[b] == INT32_MAX ? s - 1 : be.lowest_tried[b] - 1);
            const int bottom = std::max(low, high - 60);
            for (int trial = top; trial >= bottom; --trial) {
                const float delta = cost_at(ld, lines, trial) + scf_code_length(trial - sn) +
                                    scf_code_length(sp - trial) + accumulated - current;
                // Skips rather than stops, since a lower trial may have shorter difference codes.
                // From here on lowest_tried is left alone, so the untested values remain open to a
                // later pass with more credit.
                if (delta >= kCostLimit) {
                    update_lowest = false;
                    continue;
                }
                // scratch is addressed by spectral line, like q, so the band's values sit at the
                // same offset in both.
                const float d = distortion_at(c, b, trial, scratch + o);
                if (d < be.best_distortion[b]) {
                    be.s[b] = trial;
                    be.best_distortion[b] = d;
                    copy_signed(c.q + o, scratch + o, c.psy->spectrum + o, w);
                    improved = true;
                    remembered = delta;
                }
                if (update_lowest) be.lowest_tried[b] = trial;
            }
            accumulated = remembered;
            // Recorded even if nothing was accepted; this is what lets the next pass skip the
            // band.
            remembered_cost[b] = remembered;
            remembered_prev[b] = sp;
            remembered_next[b] = sn;
        }
        if (!improved) break;
    }
}

// Scalefactor bits of changing bands a..e-1 from `old_s` to `new_s`.
int scf_bits_delta(const int32_t* old_s, const int32_t* new_s, int a, int e, int n) {
    auto bits = [&](const int32_t* s) {
        int total = 0, last = -1;
        for (int k = a - 1; k >= 0; --k)
            if (old_s[k] != aac_core_no_scalefactor) { last = k; break; }
        // Without a scalefactor before the run, its first one has no predecessor and is not
        // charged.
        int prev_value = last >= 0 ? old_s[last] : 0;
        bool have_prev = last >= 0;
        for (int k = a; k < e; ++k) {
            if (s[k] == aac_core_no_scalefactor) continue;
            if (have_prev) total += scf_code_length(prev_value - s[k]);
            prev_value = s[k];
            have_prev = true;
        }
        // Just the first scalefactor after the run matters; the differences beyond it do not
        // change.
        for (int k = e; k < n; ++k)
            if (old_s[k] != aac_core_no_scalefactor) {
                if (have_prev) total += scf_code_length(prev_value - old_s[k]);
                break;
            }
        return total;
    };
    return bits(new_s) - bits(old_s);
}

// Lowers runs of large scalefactors to a common level when that saves bits
// without raising any band's distortion above its threshold.
void assimilate_multiple(channel_context& c) {
    aac_core_band_estimate& be = c.work->band;
    const int n = c.band_count;
    int smin_all = INT32_MAX, smax = INT32_MIN;
    for (int b = 0; b < n; ++b)
        if (be.s[b] != aac_core_no_scalefactor) {
            smin_all = std::min(smin_all, be.s[b]);
            smax = std::max(smax, be.s[b]);
        }
    // Returns when no band has a scalefactor or the values lie too far apart. The first test must
    // come first, as the subtraction would overflow on the initial extremes.
    if (smax == INT32_MIN || smax - smin_all > aac_core_scf_spread) return;
    int32_t copy[aac_core_max_bands];
    float new_distortion[aac_core_max_bands];
    // every level asks the same bands' costs: their logarithms once
    float ld[aac_core_max_bands], cost_now[aac_core_max_bands];
    for (int b = 0; b < n; ++b)
        if (be.s[b] != aac_core_no_scalefactor) {
            ld[b] = band_ld(c, b);
            cost_now[b] = cost_at(ld[b], c.lines[b], be.s[b]);
        }
    int16_t* scratch = c.work->scratch;
    // A fresh balance, separate from the one of assimilate_single.
    float accumulated = 0.0f;
    int level = smax;
    // every run leaves copy equal to the scalefactors again, accepted or not
    std::memcpy(copy, be.s, sizeof(int32_t) * n);
    do {
        --level;
        // Finds runs of bands above the level; bands without a scalefactor do not end a run. With
        // 30, 34, none, 33, 28 and level 31, the run is bands 1 to 3, and 34 and 33 become
        // candidates for 31.
        int b = 0;
        while (b < n) {
            while (b < n && !(be.s[b] != aac_core_no_scalefactor && be.s[b] > level)) ++b;
            if (b >= n) break;
            const int a = b;
            while (b < n && !(be.s[b] != aac_core_no_scalefactor && be.s[b] <= level)) ++b;
            const int e = b;
            // One band whose minimum lies above the level rules out the whole run, since it could
            // not be quantised that finely. copy has not been touched yet, so nothing needs
            // undoing.
            bool skip = false;
            for (int k = a; k < e; ++k)
                if (be.s[k] != aac_core_no_scalefactor && be.smin[k] > level) skip = true;
            if (skip) continue;
            float pe_change = 0.0f;
            for (int k = a; k < e; ++k)
                if (be.s[k] != aac_core_no_scalefactor) {
                    copy[k] = level;
                    pe_change += cost_at(ld[k], c.lines[k], level) - cost_now[k];
                }
            const float cost = static_cast<float>(scf_bits_delta(be.s, copy, a, e, n)) + pe_change + accumulated;
            bool accepted = false;
            if (cost < kCostLimit) {
                bool refused = false;
                float sum_new = 0.0f, sum_old = 0.0f;
                for (int k = a; k < e && !refused; ++k) {
                    if (be.s[k] == aac_core_no_scalefactor) continue;
                    // Each band's values stay in scratch at their own offset, so an accepted run
                    // can be copied from there without quantising again.
                    const float d = distortion_at(c, k, level, scratch + band_start(c.psy, k));
                    if (d > c.psy->thresholds[k]) refused = true;
                    new_distortion[k] = d;
                    sum_new += d;
                    sum_old += be.best_distortion[k];
                }
                // Two conditions have to hold: no band above its threshold, and a lower total
                // distortion. A single band may get worse as long as the run as a whole improves.
                if (!refused && sum_new < sum_old) {
                    accepted = true;
                    accumulated = cost;
                    for (int k = a; k < e; ++k) {
                        if (be.s[k] == aac_core_no_scalefactor) continue;
                        be.s[k] = level;
                        cost_now[k] = cost_at(ld[k], c.lines[k], level);
                        be.best_distortion[k] = new_distortion[k];
                        const int o = band_start(c.psy, k);
                        copy_signed(c.q + o, scratch + o, c.psy->spectrum + o, band_width(c.psy, k));
                    }
                }
            }
            if (!accepted)
                for (int k = a; k < e; ++k) copy[k] = be.s[k];
        }
    } while (level > smin_all);
}

// Quiet high bands: choose the rounding offset that best preserves the band's
// energy instead of the least-squares rounding.

// The offset search of one band: sixteen halving steps from 0.5, keeping the
// offset whose reconstructed energy E = r^2 (n1 + n2 (2^(8/3) - 1)) ranks best
// by the larger of E / W and W / E. n1 and n2 count the values that quantise
// to at least 1 and 2: base1 and base2 of them for every offset, and of near1
// and near2 those at or above the offset's thresholds.
float quiet_band_offset(float W, float r, float base1, float base2, float* near1, int k1, float* near2, int k2,
                        float two43sq) {
#if defined(__SSE2__)
    // zeros fill the last group of four: every threshold is above 0.49
    for (int i = k1; i < ((k1 + 3) & ~3); ++i) near1[i] = 0.0f;
    for (int i = k2; i < ((k2 + 3) & ~3); ++i) near2[i] = 0.0f;
    // The group count is rounded up, so the comparison also reads the zero padding written above,
    // which never reaches a threshold.
    auto at_least = [](const float* xs, int n, float t) {
        return static_cast<float>(aac_core_x86::count_at_least_x4(xs, (n + 3) / 4, t));
    };
#else
    auto at_least = [](const float* xs, int n, float t) {
        float c = 0.0f;
        for (int i = 0; i < n; ++i) c += xs[i] >= t ? 1.0f : 0.0f;
        return c;
    };
#endif
    // The step is halved before its first use, so the moves are 0.05, 0.025 and so on. They add up
    // to less than 0.1, which holds the offset within 0.4..0.6. The starting 0.5 less 0.0946
    // equals kRounding, the ordinary rounding.
    float offset = 0.5f, step = 0.1f, best = 1e32f, best_offset = offset;
    // Without values near a step every offset gives the same energy, and
    // the first one stays the best.
    const int passes = k1 + k2 > 0 ? 16 : 0;
    float last_n1 = -1.0f, last_n2 = -1.0f, E = 0.0f;
    for (int pass = 0; pass < passes; ++pass) {
        // A value x becomes at least 1 when x + offset - 0.0946 reaches 1. At offset 0.5 the
        // thresholds are 0.5946 for this count and 1.5946 for the next.
        const float n1 = base1 + at_least(near1, k1, 1.0f - (offset - 0.0946f));
        const float n2 = base2 + at_least(near2, k2, 2.0f - (offset - 0.0946f));
        // the same counts give the same ratio, which cannot beat itself
        if (n1 != last_n1 || n2 != last_n2) {
            last_n1 = n1;
            last_n2 = n2;
            // n1 includes the values that become 2, hence the subtraction. With r = 1, n1 = 5 and
            // n2 = 2, three ones and two twos give 3 + 2 * 6.35 = 15.7.
            E = r * r * ((n1 - n2) + n2 * two43sq);
            // An empty reconstruction gets 1e31, just under the initial best, so it loses to any
            // offset that yields energy of a comparable size.
            const float m = E > 0.0f ? std::max(E / W, W / E) : 1e31f;
            if (m < best) {
                best = m;
                best_offset = offset;
            }
        }
        step *= 0.5f;
        // Too much energy lowers the offset so that fewer values round up; otherwise it is raised.
        offset += W < E ? -step : step;
    }
    return best_offset;
}

// Overwrites the band in the channel's spectrum, signs included, while its scalefactor and
// recorded distortion stay as they were.
void quantise_quiet_band(channel_context& c, int o, int w, float g, float offset) {
    const float* v = c.work->pow34 + o;
    int i = 0;
#if defined(__SSE2__)
    i = w & ~3;
    aac_core_x86::quantise_offset_x4(v, c.psy->spectrum + o, i / 4, g, offset, c.q + o);
#endif
    for (; i < w; ++i) {
        const int q = static_cast<int>(g * v[i] + offset - 0.0946f);
        c.q[o + i] = static_cast<int16_t>(c.psy->spectrum[o + i] < 0.0f ? -q : q);
    }
}

void refine_quiet_bands(channel_context& c, int limit_line) {
    aac_core_band_estimate& be = c.work->band;
    const float two43sq = aac_core_pow43(2) * aac_core_pow43(2);
#if defined(__SSE2__)
    // Bands whose search depends on few values wait in fours and search side
    // by side; each band's lines are its own, so the order does not matter.
    struct waiting {
        int o, w;
        float g;
    };
    aac_core_x86::quiet_band_lane lanes[4];
    waiting queued[4];
    int queue = 0;
    auto flush = [&] {
        // Unused lanes repeat the first one so that the vector search gets valid input; their
        // results are ignored.
        for (int j = queue; j < 4; ++j) lanes[j] = lanes[0];
        float offsets[4];
        aac_core_x86::best_offsets_x4(lanes, two43sq, offsets);
        for (int j = 0; j < queue; ++j) quantise_quiet_band(c, queued[j].o, queued[j].w, queued[j].g, offsets[j]);
        queue = 0;
    };
#endif
    for (int b = 0; b < c.band_count; ++b) {
        const int s = be.s[b];
        if (s == aac_core_no_scalefactor) continue;
        const int o = band_start(c.psy, b), w = band_width(c.psy, b);
        // Bands that start at or below limit_line keep the rounding that minimises distortion.
        if (o <= limit_line || w <= 0) continue;
        const float g = aac_core_quant_gain(s);
        const float* p34 = c.work->pow34 + o;
        int vector_lines = 0;
#if defined(__SSE2__)
        vector_lines = w & ~3;
        // g x rounds monotonically in x: the band is loud exactly when its
        // largest value is
        if (vector_lines > 0 && g * aac_core_x86::largest_x4(p34, vector_lines / 4) > 1.8713714f) continue;
#endif
        {
            // Checks the lines the vector test did not cover; one loud value excludes the band.
            int loud = vector_lines;
            while (loud < w && !(g * p34[loud] > 1.8713714f)) ++loud;
            if (loud < w) continue;
        }
        const float W = c.psy->energies[b];
        const float r = aac_core_dequant_gain(s);
        // With every scaled value below 1.8713714 and the offset within
        // 0.4..0.6, each value quantises to 0, 1 or 2, so the reconstructed
        // energy is r^2 (n1 + n2 2^(8/3)); |ln(E / W)| is ranked by the
        // larger of E / W and W / E.
        const float* v = p34;
        // The offset stays within 0.4..0.6, so a value counts towards 1 (or 2)
        // for every offset when it is at least 0.7 (1.7), never below 0.49
        // (1.49); only the few values between depend on the offset.
        float near1[1024], near2[1024];
        int k1 = 0, k2 = 0;
        float base1 = 0.0f, base2 = 0.0f;
#if defined(__SSE2__)
        {
            int b1 = 0, b2 = 0;
            aac_core_x86::quiet_band_counts_x4(v, vector_lines / 4, g, &b1, &b2, near1, &k1, near2, &k2);
            base1 = static_cast<float>(b1);
            base2 = static_cast<float>(b2);
        }
#endif
        // Without branches: the values fall on either side at random.
        for (int i = vector_lines; i < w; ++i) {
            const float x = g * v[i];
            base1 += x >= 0.7f ? 1.0f : 0.0f;
            // The value is written every time but kept only if k1 then advances. Scaled values
            // 0.8, 0.6 and 0.3 give base1 = 1 and a single near value, 0.6; 0.3 is too small for
            // any offset.
            near1[k1] = x;
            k1 += (x >= 0.49f) & (x < 0.7f);
            base2 += x >= 1.7f ? 1.0f : 0.0f;
            near2[k2] = x;
            k2 += (x >= 1.49f) & (x < 1.7f);
        }
#if defined(__SSE2__)
        constexpr int kMaxNear = aac_core_x86::quiet_band_lane::kMaxNear;
        // Bands with no near values skip the queue and get the starting offset at once. Those with
        // more than a lane can hold are searched singly.
        if (k1 + k2 > 0 && k1 <= kMaxNear && k2 <= kMaxNear) {
            aac_core_x86::quiet_band_lane& l = lanes[queue];
            l.W = W;
            l.r = r;
            l.base1 = base1;
            l.base2 = base2;
            l.k1 = k1;
            l.k2 = k2;
            // Copied because near1 and near2 belong to this iteration, while the lane waits for
            // later bands.
            std::copy(near1, near1 + k1, l.near1);
            std::fill(l.near1 + k1, l.near1 + kMaxNear, 0.0f);
            std::copy(near2, near2 + k2, l.near2);
            std::fill(l.near2 + k2, l.near2 + kMaxNear, 0.0f);
            queued[queue++] = {o, w, g};
            if (queue == 4) flush();
            continue;
        }
#endif
        quantise_quiet_band(c, o, w, g, quiet_band_offset(W, r, base1, base2, near1, k1, near2, k2, two43sq));
    }
#if defined(__SSE2__)
    // Bands still waiting have not had their new rounding applied, so a partly filled queue must
    // be searched too.
    if (queue > 0) flush();
#endif
}

// Quantises one band again with the ordinary rounding, signs included. Used when the spread limit
// lowers a scalefactor, since the stored values belong to the old one; any offset chosen for a
// quiet band is replaced.
void requantise_band(channel_context& c, int b, int s) {
    const int o = band_start(c.psy, b), w = band_width(c.psy, b);
    const float g = aac_core_quant_gain(s);
    for (int i = 0; i < w; ++i) {
        const int v = std::min(8191, static_cast<int>(std::floor(g * c.work->pow34[o + i] + kRounding)));
        c.q[o + i] = static_cast<int16_t>(c.psy->spectrum[o + i] < 0.0f ? -v : v);
    }
}

}  // namespace

// Chooses the scalefactors, global gain and quantised spectrum of one channel. It also changes
// psy: bands that end up uncoded lose their spectrum, and noise and intensity bands their energies
// and thresholds. form_factor and relevant_lines must come from aac_core_form_factor for this same
// channel.
void aac_core_estimate_channel(aac_core_quantiser_work* work, aac_core_psy_output* psy,
                               const float* form_factor, const float* relevant_lines,
                               float tolerance, int limit_line, aac_core_quant_channel* out) {
    const int n = std::clamp(psy->band_count, 0, aac_core_max_bands);
    const int end_line = std::clamp(psy->band_offsets[n], 0, 1024);
    std::fill(work->pow34, work->pow34 + 1024, 0.0f);
    // Bands that are never visited or not coded rely on this for their zeros.
    std::fill(out->quant_spectrum, out->quant_spectrum + 1024, int16_t{0});
    {
        const float* __restrict x = psy->spectrum;
        float* __restrict a = work->abs_spectrum;
        int i = 0;
#if defined(__SSE2__)
        i = end_line & ~3;
        aac_core_x86::magnitudes_x4(x, a, i);
#endif
        for (; i < end_line; ++i) a[i] = std::fabs(x[i]);
        std::fill(a + end_line, a + 1024, 0.0f);
    }

    aac_core_band_estimate& be = work->band;
    // The work area carries over from the previous channel, so each entry is reset, including
    // bands this channel does not use.
    for (int b = 0; b < aac_core_max_bands; ++b) {
        be.s[b] = aac_core_no_scalefactor;
        be.ld_cache[b] = kTiny;
        be.best_distortion[b] = FLT_MAX;
        be.lowest_tried[b] = INT32_MAX;
        be.smin[b] = aac_core_scf_lowest;
    }
    channel_context c{work, psy, form_factor, relevant_lines, out->quant_spectrum, n};

    for_each_coded_band(psy, [&](int b) {
        const int o = band_start(psy, b), w = band_width(psy, b);
        if (psy->noise_flags[b]) {
            // The band is sent as a noise energy, so its lines must not be quantised; leaving
            // early also keeps it without a scalefactor.
            std::fill(psy->spectrum + o, psy->spectrum + o + w, 0.0f);
            psy->energies[b] = psy->thresholds[b] = 0.0f;
            return;
        }
        if (psy->intensity_flags[b]) {
            psy->energies[b] = psy->thresholds[b] = 0.0f;
            return;
        }
        float mx = 0.0f;
        const float* band_abs = work->abs_spectrum + o;
        int scanned = 0;
#if defined(__SSE2__)
        if (w >= 4) {
            scanned = w & ~3;
            mx = aac_core_x86::largest_x4(band_abs, scanned / 4);
        }
#endif
        for (int i = scanned; i < w; ++i)
            if (band_abs[i] > mx) mx = band_abs[i];
        be.max_abs[b] = mx;
        const float thr = psy->thresholds[b];
        // Silent bands, empty ones and those not above their threshold stop here without a
        // scalefactor; comparisons with a value that is not a number fail and end here too.
        if (!(mx > 0.0f && psy->energies[b] > thr) || w <= 0) return;
        // Solves 0.375 s = log2(6.75 thr / form factor), the relation used by the bit estimate
        // with the threshold in place of the energy. A ratio of 10 gives 8.86, rounded down to 8.
        int s = static_cast<int>(std::floor(8.8585f * (vmath::log10(6.75f * thr + kTiny) - vmath::log10(form_factor[b]))));
        // The finest s at which the largest magnitude still fits the 8191 limit of the tables. For
        // 32768 the formula gives -9.33, rounded up to -9, where the scaled value is about 7845.
        const int smin = static_cast<int>(std::ceil(vmath::log(mx) * 5.77078f - 69.33295f));
        be.smin[b] = std::max(smin, aac_core_scf_lowest);
        s = std::clamp(std::max(s, be.smin[b]), aac_core_scf_lowest, aac_core_scf_highest);
        // Must precede the search, which reads these powers, as do all later steps that quantise
        // the band.
        pow34_lines(work->abs_spectrum + o, work->pow34 + o, w);
        float d;
        int lowest;
        be.s[b] = aac_core_search_band_scalefactor(work, work->abs_spectrum + o, work->pow34 + o,
                                                   psy->spectrum + o, w, thr, s, be.smin[b],
                                                   tolerance, out->quant_spectrum + o, &d, &lowest);
        be.best_distortion[b] = d;
        be.lowest_tried[b] = lowest;
    });

    // The order matters: both passes compare distortions recorded by the search. The quiet-band
    // rounding comes last because it leaves those records alone, and a later assimilation would
    // overwrite it.
    assimilate_single(c);
    assimilate_multiple(c);
    if (psy->window_sequence != 2) refine_quiet_bands(c, limit_line);

    int smin_all = INT32_MAX, smax = INT32_MIN;
    for (int b = 0; b < n; ++b)
        if (be.s[b] != aac_core_no_scalefactor && !psy->noise_flags[b]) {
            smin_all = std::min(smin_all, be.s[b]);
            smax = std::max(smax, be.s[b]);
        }
    if (smax != INT32_MIN) {
        // Bands coarser than this are lowered to it, which limits the range of scalefactors in the
        // stream, and then quantised again to match.
        const int top = smin_all + aac_core_scf_spread;
        for (int b = 0; b < n; ++b)
            if (be.s[b] != aac_core_no_scalefactor && be.s[b] > top) {
                be.s[b] = top;
                requantise_band(c, b, top);
            }
        smax = std::min(smax, top);
        // The coarsest band sets the gain, so no stream scalefactor is negative. Estimates of 40,
        // 52 and 46 give a gain of 52 and scalefactors 12, 0 and 6.
        out->global_gain = smax;
        for (int b = 0; b < n; ++b) {
            if (psy->noise_flags[b] || psy->intensity_flags[b]) continue;
            if (be.s[b] == aac_core_no_scalefactor) {
                out->scalefactors[b] = 0;
                const int o = band_start(psy, b), w = band_width(psy, b);
                if (w > 0 && o >= 0 && o + w <= 1024) {
                    // Clearing the input as well means that aac_core_quantize_spectrum, run later
                    // on the same psy data, gives zeros here despite the placeholder scalefactor
                    // 0.
                    std::fill(psy->spectrum + o, psy->spectrum + o + w, 0.0f);
                    std::fill(out->quant_spectrum + o, out->quant_spectrum + o + w, int16_t{0});
                }
            } else {
                out->scalefactors[b] = static_cast<int16_t>(smax - be.s[b]);
            }
        }
    } else {
        out->global_gain = 0;
        for (int b = 0; b < n; ++b) out->scalefactors[b] = 0;
        std::fill(psy->spectrum, psy->spectrum + 1024, 0.0f);
        std::fill(out->quant_spectrum, out->quant_spectrum + 1024, int16_t{0});
    }
    // Runs after both branches because the empty case has just set every scalefactor to zero. A
    // band flagged as both counts as noise.
    for (int b = 0; b < n; ++b) {
        if (psy->noise_flags[b]) out->scalefactors[b] = static_cast<int16_t>(psy->noise_energies[b] + 90);
        else if (psy->intensity_flags[b]) out->scalefactors[b] = static_cast<int16_t>(psy->intensity_positions[b]);
    }
}

// Quantises the spectrum again for a given global gain, with signs. Bands outside the coded range
// are not written, so the caller must have set them.
void aac_core_quantize_spectrum(const aac_core_psy_output* psy, const int16_t* scalefactors,
                                int global_gain, int16_t* quant_spectrum) {
    for_each_coded_band(psy, [&](int b) {
        const int o = band_start(psy, b), w = band_width(psy, b);
        // Recovers the estimation scalefactor from the stream values: a gain of 52 and a
        // scalefactor of 12 give 40. Raising the gain alone makes all bands coarser by the same
        // amount.
        const float g = aac_core_quant_gain(global_gain - scalefactors[b]);
        for (int i = 0; i < w; ++i) {
            const float x = psy->spectrum[o + i];
            const float a = std::fabs(x);
            if (a == 0.0f) {
                quant_spectrum[o + i] = 0;
                continue;
            }
            const float p = std::sqrt(a) * std::sqrt(std::sqrt(a));
            // The cap here is the largest int16_t, not the 8191 of the estimation, so greater
            // magnitudes can appear in the result. At s = 16 the gain is 1/8: -256 has the power
            // 64, scales to 8 and is stored as -8.
            const int v = std::min(32767, static_cast<int>(std::floor(g * p + kRounding)));
            quant_spectrum[o + i] = static_cast<int16_t>(x < 0.0f ? -v : v);
        }
    });
}
