// Threshold adjustment and bit demand. The perceptual entropy of a band counts
// its relevant lines and the log ratio of energy to threshold; raising the
// thresholds lowers it, and the bits a frame may spend decide how far.
#include "threshold.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include "vmath/vmath.h"

namespace {

// Smallest normal float, used to keep a zero energy or threshold from turning a division into 0 /
// 0.
constexpr float kTiny = 1.1754944e-38f;
constexpr float kPeLog = 1.3219281f;   // log2(2.5)
// Makes both branches of aac_core_calc_pe meet at a log ratio of 3: 1.3219 + 3 * 0.5594 = 3.0.
// Changing one constant alone makes the PE jump there.
constexpr float kPeSlope = 0.5593573f;
constexpr float kBitsToPe = 1.18f;
constexpr int kEightShort = 2;
// Holes: none, may become one, made.
constexpr int kNoHole = 0, kHoleCandidate = 1, kHoleActive = 2;

int group_stride(const aac_core_psy_output* p) {
    return p->bands_per_group > 0 ? p->bands_per_group : p->band_count;
}

// Calls f with the flat band index and the index inside its window group. With 45 bands, 15 per
// group and max_band 12 it visits 0-11, 15-26 and 30-41. A return inside f ends that band, not the
// walk, so an early stop needs a flag.
template <class F>
void for_each_coded_band(const aac_core_psy_output* p, F&& f) {
    const int bpg = group_stride(p);
    if (bpg <= 0) return;
    for (int o = 0; o < p->band_count; o += bpg)
        for (int b = 0; b < p->max_band && b < bpg; ++b) f(o + b, b);
}

bool short_window(const aac_core_psy_output* p) { return p->window_sequence == kEightShort; }

// A finite, non-negative threshold whatever the arithmetic before produced.
float sane(float thr, float fallback) {
    // Negated so that NaN takes the fallback as well; a plain thr < 0 would let it through.
    if (!(thr >= 0.0f) || std::isinf(thr)) return fallback;
    return thr;
}

// State shared by the steps of one aac_core_adjust_thresholds call. psy points at the caller's
// records, so band changes land there directly. thr_exp keeps the thresholds from before the
// adaptation, raised to the exponent of the channel's window kind. After a threshold change, pe is
// stale until recompute_pe runs or the step moves the sums itself.
struct adjust_context {
    aac_core_psy_output* psy;
    int channels;
    const aac_core_form_factors* ff;
    aac_core_pe_data pe;
    float pe_offset;
    float thr_exp[2][aac_core_max_bands];
    int hole[2][aac_core_max_bands];
    float exponent[2];
    float inverse[2];
};

void recompute_pe(adjust_context& c) { aac_core_calc_pe(c.psy, c.channels, c.ff, c.pe_offset, &c.pe); }

void min_snr_adaptation(const aac_core_adj_thr_state* st, aac_core_psy_output* p, float limit) {
    float sum = 0.0f;
    int count = 0;
    for_each_coded_band(p, [&](int i, int) {
        sum += p->energies[i];
        ++count;
    });
    if (count == 0) return;
    const float avg = sum / static_cast<float>(count);
    for_each_coded_band(p, [&](int i, int) {
        const float e = p->energies[i];
        if (e * st->min_snr_start_ratio < avg) {
            float reduction = st->min_snr_offset +
                              st->min_snr_ratio_factor * 10.0f * vmath::log10((avg + kTiny) / (e + kTiny));
            // Stops the power from falling below 0.25, which is reached when the average is 1000
            // times the band's energy.
            reduction = std::max(reduction, st->min_snr_max_reduction);
            p->min_snr[i] = std::min(limit, vmath::pow(p->min_snr[i], reduction));
        }
    });
}

// Adjusts min_snr and spread_energies, then decides which bands are protected. It has to run after
// min_snr_adaptation and before the first reduce_thresholds, because the marks depend on the
// adapted min_snr.
void init_holes(const aac_core_adj_thr_state* st, adjust_context& c, const aac_core_ms_info* ms) {
    for (int ch = 0; ch < c.channels; ++ch) {
        aac_core_psy_output* p = c.psy + ch;
        const float scale = short_window(p) ? 0.63f : 0.5f;
        for_each_coded_band(p, [&](int i, int) { p->spread_energies[i] *= scale; });
        if (st->gap_control == 1) {
            const int bpg = group_stride(p);
            for_each_coded_band(p, [&](int i, int b) {
                const float e = p->energies[i];
                const float lo = b > 0 ? p->energies[i - 1] : e;
                const float hi = b + 1 < p->max_band && b + 1 < bpg ? p->energies[i + 1] : e;
                // An edge band stands in for its missing neighbour, so a lone band gives en = e
                // and neither case below applies.
                const float en = 0.5f * (lo + hi);
                if (en < e) {
                    // A peak gets a stricter limit: neighbours at half its energy give 0.4. This
                    // step asks for no less than 0.316, or 0.5 in short windows.
                    float h = std::max(0.8f * en / e, 0.316f);
                    if (short_window(p)) h = std::max(h, 0.5f);
                    p->min_snr[i] = std::min(p->min_snr[i], h);
                }
                // A dip gets a looser limit: en = 4e with min_snr 0.2 gives 0.4. The test on e
                // keeps zero energy out of the division.
                if (en > 2.0f * e && e > 0.0f)
                    p->min_snr[i] = std::min(std::min(en * p->min_snr[i] / (2.0f * e), 0.8f), 3.16f * p->min_snr[i]);
            });
        }
    }
    if (c.channels == 2 && ms) {
        aac_core_psy_output* l = c.psy;
        aac_core_psy_output* r = c.psy + 1;
        for_each_coded_band(l, [&](int i, int) {
            if (!(ms->ms_flags[i] & 1)) return;
            const float m = std::max(l->energies[i], r->energies[i]);
            // Both limits start from the first channel's min_snr and a quarter of the stronger
            // energy. This loosens the weaker channel: 0.1 with a band 20 times weaker gives 0.5.
            // A result over 1 skips the 0.8 cap and leaves the band unprotected below.
            float sl = std::min(l->min_snr[i] * m * 0.25f / (l->energies[i] + kTiny), FLT_MAX);
            float sr = std::min(l->min_snr[i] * m * 0.25f / (r->energies[i] + kTiny), FLT_MAX);
            sl = std::max(sl, l->min_snr[i]);
            sr = std::max(sr, r->min_snr[i]);
            if (sl <= 1.0f) sl = std::min(sl, 0.8f);
            if (sr <= 1.0f) sr = std::min(sr, 0.8f);
            l->min_snr[i] = sl;
            r->min_snr[i] = sr;
            // When one channel stands above its spread energy, the other's spread energy drops
            // under its band energy, so the energy test below cannot unprotect that band on its
            // own.
            if (l->energies[i] > l->spread_energies[i]) r->spread_energies[i] = 0.9f * r->energies[i];
            if (r->energies[i] > r->spread_energies[i]) l->spread_energies[i] = 0.9f * l->energies[i];
        });
    }
    for (int ch = 0; ch < c.channels; ++ch) {
        aac_core_psy_output* p = c.psy + ch;
        std::fill(c.hole[ch], c.hole[ch] + aac_core_max_bands, kNoHole);
        for_each_coded_band(p, [&](int i, int) {
            // kNoHole means no limit: the threshold may later rise past the energy, and the band
            // drops out. A kHoleCandidate is held at energies * min_snr and becomes kHoleActive
            // once that limit has stopped it.
            c.hole[ch][i] = (p->energies[i] < p->spread_energies[i] || p->min_snr[i] > 1.0f) ? kNoHole : kHoleCandidate;
        });
    }
}

// Turns a PE gap into the amount to add to thr_exp, modelling PE as const_part - active *
// log2(threshold). const_part 2000, active 100, inverse 4, PE 1200 and target 800 give 2^3 - 2^2 =
// 4. Without active lines, or when the powers overflow, the answer is 0.
float reduction_value(float const_part, float active, float inverse, float target, float pe) {
    if (!(active > 0.0f)) return 0.0f;
    const float d = active * inverse;
    const float r = vmath::exp2((const_part - target) / d) - vmath::exp2((const_part - pe) / d);
    return std::isfinite(r) ? std::max(r, 0.0f) : 0.0f;
}

// red is a total, not an increment: new thresholds are built from thr_exp, so repeated calls with
// an updated red do not pile up. Bands whose energy is not above their threshold stay as they are.
void reduce_thresholds(adjust_context& c, float red) {
    for (int ch = 0; ch < c.channels; ++ch) {
        aac_core_psy_output* p = c.psy + ch;
        const int k = short_window(p) ? 1 : 0;
        for_each_coded_band(p, [&](int i, int) {
            const float e = p->energies[i];
            const float thr = p->thresholds[i];
            if (!(e > thr)) return;
            float t = vmath::pow(c.thr_exp[ch][i] + red, c.inverse[k]);
            const float floor_thr = e * p->min_snr[i];
            // With energy 1000, min_snr 0.1 and an old threshold of 30, a t of 150 is held at 100.
            // The mark stays when red shrinks again, so adapt_to_target leaves such a band out of
            // its later estimates.
            if (t > floor_thr && c.hole[ch][i] != kNoHole) {
                c.hole[ch][i] = kHoleActive;
                t = std::max(thr, floor_thr);
            }
            p->thresholds[i] = sane(t, thr);
        });
    }
}

// Spreads a small PE change over the bands by weight. Raising a threshold by 2^f lowers the band's
// PE by about lines * f, so delta -40, half the weight and 20 lines give f = 1: the threshold
// doubles and PE drops by 20. red must be the value last used on the thresholds, and the caller
// has to recompute the PE afterwards.
void correct_thresholds(adjust_context& c, float red, float delta) {
    float weight[2][aac_core_max_bands] = {};
    float sum = 0.0f;
    for (int ch = 0; ch < c.channels; ++ch)
        for_each_coded_band(c.psy + ch, [&](int i, int) {
            // When PE must fall, bands already stopped by min_snr get weight 0 and thus keep their
            // threshold, leaving the change to the others.
            if (delta > 0.0f || c.hole[ch][i] < kHoleActive) {
                const float denom = c.thr_exp[ch][i] + red;
                if (denom > 0.0f && c.pe.channel[ch].active_lines[i] > 0.0f) {
                    weight[ch][i] = c.pe.channel[ch].active_lines[i] / denom;
                    sum += weight[ch][i];
                }
            }
        });
    if (!(sum > 0.0f) || !std::isfinite(sum)) return;
    for (int ch = 0; ch < c.channels; ++ch) {
        aac_core_psy_output* p = c.psy + ch;
        for_each_coded_band(p, [&](int i, int) {
            const float lines = c.pe.channel[ch].active_lines[i];
            // Very few lines would blow up the division below. Such a band keeps its threshold,
            // and its share goes unused.
            if (!(lines > 0.5f)) return;
            const float factor = std::min(-delta * weight[ch][i] / sum / lines, 20.0f);
            const float old = p->thresholds[i];
            float t = old * vmath::exp2(factor);
            const float floor_thr = p->energies[i] * p->min_snr[i];
            if (t > floor_thr && c.hole[ch][i] == kHoleCandidate) {
                c.hole[ch][i] = kHoleActive;
                t = std::max(old, floor_thr);
            }
            p->thresholds[i] = sane(t, old);
        });
    }
}

// Gives up precision from the top band downwards until PE is within 5 percent of the target. The
// stop test runs once per band index, after the channels and their window groups, so PE can end
// lower than needed.
void reduce_min_snr(adjust_context& c, float target, float long_limit) {
    const aac_core_psy_output* first = c.psy;
    const int bpg = group_stride(first);
    if (bpg <= 0) return;
    for (int b = first->max_band - 1; b >= 0; --b) {
        for (int ch = 0; ch < c.channels; ++ch) {
            aac_core_psy_output* p = c.psy + ch;
            const float limit = short_window(p) ? 0.8f : long_limit;
            const int pbpg = group_stride(p);
            for (int o = 0; pbpg > 0 && o < p->band_count; o += pbpg) {
                const int i = o + b;
                // The walk follows the first channel's max_band, so the second channel's own range
                // has to be checked here.
                if (b >= p->max_band || i >= aac_core_max_bands) continue;
                if (c.hole[ch][i] == kNoHole || !(p->min_snr[i] < limit)) continue;
                p->min_snr[i] = limit;
                const float floor_thr = p->energies[i] * limit;
                if (floor_thr > p->thresholds[i]) {
                    p->thresholds[i] = floor_thr;
                    aac_core_pe_channel& pc = c.pe.channel[ch];
                    // An estimate replaces the band's PE: 20 lines at limit 0.8 give 31.25. No
                    // recompute follows, so the band, channel and element values must move
                    // together; allow_more_holes and the channel weights read them.
                    const float new_pe = pc.lines[i] / (limit * limit);
                    const float d = new_pe - pc.pe[i];
                    pc.pe[i] = new_pe;
                    pc.pe_sum += d;
                    c.pe.pe += d;
                }
            }
        }
        if (c.pe.pe <= 1.05f * target) break;
    }
}

// Silences a band and takes its PE out of the sums, since nothing recomputes them later. Zero
// energy and threshold also keep it out of any new PE sum, which needs energy above threshold.
void make_hole(adjust_context& c, int ch, int i) {
    aac_core_psy_output* p = c.psy + ch;
    c.hole[ch][i] = kNoHole;
    aac_core_pe_channel& pc = c.pe.channel[ch];
    c.pe.pe -= pc.pe[i];
    pc.pe_sum -= pc.pe[i];
    pc.pe[i] = 0.0f;
    p->energies[i] = 0.0f;
    p->thresholds[i] = 0.0f;
    const int o = p->band_offsets[i], e = p->band_offsets[i + 1];
    for (int k = std::max(o, 0); k < e && k < 1024; ++k) p->spectrum[k] = 0.0f;
}

void allow_more_holes(const aac_core_adj_thr_state* st, adjust_context& c, const aac_core_ms_info* ms,
                      float target) {
    // Band indices from the first channel's layout address the second one here, so the window
    // sequences have to match.
    if (c.channels == 2 && ms && c.psy[0].window_sequence == c.psy[1].window_sequence) {
        aac_core_psy_output* l = c.psy;
        aac_core_psy_output* r = c.psy + 1;
        bool done = false;
        for_each_coded_band(l, [&](int i, int) {
            if (done || !(ms->ms_flags[i] & 1)) return;
            // A band under 0.4 of the noise the other channel tolerates is given up: energy 1000
            // and min_snr 0.1 there put the bar at 40. A threshold of twice the energy means no
            // PE, while the spectrum is left in place.
            if (c.hole[1][i] != kNoHole && r->energies[i] < 0.4f * l->energies[i] * l->min_snr[i]) {
                c.hole[1][i] = kNoHole;
                r->thresholds[i] = 2.0f * r->energies[i];
                c.pe.pe -= c.pe.channel[1].pe[i];
                c.pe.channel[1].pe_sum -= c.pe.channel[1].pe[i];
                c.pe.channel[1].pe[i] = 0.0f;
            } else if (c.hole[0][i] != kNoHole && l->energies[i] < 0.4f * r->energies[i] * r->min_snr[i]) {
                c.hole[0][i] = kNoHole;
                l->thresholds[i] = 2.0f * l->energies[i];
                c.pe.pe -= c.pe.channel[0].pe[i];
                c.pe.channel[0].pe_sum -= c.pe.channel[0].pe[i];
                c.pe.channel[0].pe[i] = 0.0f;
            }
            if (c.pe.pe < target) done = true;
        });
    }
    if (!(c.pe.pe > target)) return;

    // Rank the remaining candidates by energy per line against the thresholds
    // the psychoacoustic model handed over (saved before any adjustment).
    float w[2][aac_core_max_bands];
    // w is filled for candidates alone, so this flag must be tested before w is read.
    bool candidate[2][aac_core_max_bands] = {};
    int start[2];
    float wmin = FLT_MAX, wsum = 0.0f;
    int count = 0;
    for (int ch = 0; ch < c.channels; ++ch) {
        aac_core_psy_output* p = c.psy + ch;
        start[ch] = short_window(p) ? st->gap_start_short : st->gap_start_long;
        for_each_coded_band(p, [&](int i, int b) {
            // Bands below the start index are exempt from removal here, as are unprotected bands
            // and those already under their threshold.
            if (b < start[ch] || c.hole[ch][i] == kNoHole || !(p->energies[i] > p->thresholds[i])) return;
            const float width = static_cast<float>(p->band_offsets[i + 1] - p->band_offsets[i]);
            const float saved = std::max(p->saved_thresholds[i], kTiny);
            w[ch][i] = width > 0.0f ? p->energies[i] / (saved * width) : 0.0f;
            // Overflow and NaN become FLT_MAX, which ranks the band among the last to be dropped.
            if (!std::isfinite(w[ch][i])) w[ch][i] = FLT_MAX;
            candidate[ch][i] = true;
            wmin = std::min(wmin, w[ch][i]);
            wsum += w[ch][i];
            ++count;
        });
    }
    if (count == 0) return;
    const float mean = std::min(wsum / static_cast<float>(count), FLT_MAX);
    const float ratio = mean / (wmin + kTiny);
    for (int k = 0; k < 8; ++k) {
        // The bar climbs geometrically from near the smallest w to a little above the mean: wmin 1
        // and mean 16384 give 2, 8, 32 and so on up to 32768. Weak bands go first, and within a
        // round the highest index. If the candidates are equal, the ratio is 1 and none lies below
        // the bar.
        const float level = vmath::pow(ratio, (2.0f * k + 1.0f) / 14.0f) * wmin;
        for (int i = aac_core_max_bands - 1; i >= 0; --i) {
            for (int ch = 0; ch < c.channels; ++ch) {
                if (!candidate[ch][i] || c.hole[ch][i] == kNoHole) continue;
                if (w[ch][i] < level) {
                    candidate[ch][i] = false;
                    make_hole(c, ch, i);
                }
                if (c.pe.pe < target) return;
            }
        }
    }
}

// Raises thresholds in stages that cost more and more: a common reduction, then either a small
// correction or looser min_snr and dropped bands. PE can still miss the target when the stages run
// out.
void adapt_to_target(const aac_core_adj_thr_state* st, adjust_context& c, const aac_core_ms_info* ms,
                     float target, const aac_core_adj_thr_tuning& tuning) {
    for (int ch = 0; ch < c.channels; ++ch) {
        aac_core_psy_output* p = c.psy + ch;
        const int k = short_window(p) ? 1 : 0;
        // Saved before anything moves the thresholds, since the reductions start from these
        // powers. exponent and inverse must be reciprocal, or a reduction of 0 would already
        // change thresholds.
        for_each_coded_band(p, [&](int i, int) { c.thr_exp[ch][i] = vmath::pow(p->thresholds[i], c.exponent[k]); });
        min_snr_adaptation(st, p, short_window(p) ? 0.8f : tuning.min_snr_limit);
    }
    init_holes(st, c, ms);
    // The first channel's exponent serves the estimate for both channels; the passes below work on
    // the remaining error.
    const float inv0 = c.inverse[short_window(c.psy) ? 1 : 0];
    float red = reduction_value(c.pe.const_part, c.pe.active_lines, inv0, target, c.pe.pe);
    reduce_thresholds(c, red);
    recompute_pe(c);
    for (int pass = 0; pass < 8; ++pass) {
        float p = 0.0f, cp = 0.0f, a = 0.0f;
        for (int ch = 0; ch < c.channels; ++ch)
            for_each_coded_band(c.psy + ch, [&](int i, int) {
                if (c.hole[ch][i] < kHoleActive) {
                    p += c.pe.channel[ch].pe[i];
                    cp += c.pe.channel[ch].const_part[i];
                    a += c.pe.channel[ch].active_lines[i];
                }
            });
        if (a > 0.0f) {
            // Bands held by min_snr no longer react, so the others must close the gap: target
            // 1000, PE 1200 and 900 of it in free bands leave those 700. The PE offset counts as
            // fixed too.
            const float goal = std::max(target - (c.pe.pe - p), 0.0f);
            const float d = a * inv0;
            // Unlike reduction_value this keeps the sign, so an overshoot lowers red again, though
            // not under 0.
            const float inc = vmath::exp2((cp - goal) / d) - vmath::exp2((cp - p) / d);
            if (std::isfinite(inc)) red = std::max(red + inc, 0.0f);
            reduce_thresholds(c, red);
            recompute_pe(c);
        }
        // Stops within 2.5 percent of the target; the negated form also ends the loop on NaN.
        if (!(std::fabs(c.pe.pe - target) > 0.025f * target)) break;
    }
    // For a target of 1000, a PE of 1100 gets a correction of -100, 1200 takes the harsher branch,
    // and 990 is left as it is.
    if (c.pe.pe < 1.15f * target && target < c.pe.pe) {
        correct_thresholds(c, red, target - c.pe.pe);
        recompute_pe(c);
    } else if (c.pe.pe >= 1.15f * target) {
        reduce_min_snr(c, target, tuning.min_snr_limit);
        if (c.pe.pe > target) allow_more_holes(st, c, ms, target);
    }
}

}  // namespace

// Starts the PE range at 80 to 120 percent of mean_pe. With dynamic_bits_last at 0,
// aac_core_pe_correction answers 1 until used bits are known.
void aac_core_adj_thr_init(aac_core_adj_thr_state* st, float mean_pe, int channel_bit_rate,
                           const aac_core_tuning* tuning) {
    std::memset(st, 0, sizeof *st);
    std::memcpy(st->bit_save_spend_long, tuning->long_bit_save_spend, sizeof st->bit_save_spend_long);
    std::memcpy(st->bit_save_spend_short, tuning->short_bit_save_spend, sizeof st->bit_save_spend_short);
    st->pe_min = 0.8f * mean_pe;
    st->pe_max = 1.2f * mean_pe;
    // A rate of 8000 gives 75, rates from 16000 to just below 32000 give 50.
    st->pe_offset = channel_bit_rate >= 32000
                        ? 0.0f
                        : std::max(50.0f, 100.0f - static_cast<float>(channel_bit_rate) * 0.003125f);
    st->gap_control = channel_bit_rate > 20000 ? 1 : 0;
    st->gap_start_long = st->gap_control ? 15 : 0;
    st->gap_start_short = st->gap_control ? 3 : 0;
    st->min_snr_max_reduction = 0.25f;
    st->min_snr_start_ratio = 10.0f;
    st->min_snr_ratio_factor = static_cast<float>(0.75 / (10.0 * vmath::log10(0.01)));
    // Gives a power of exactly 1 at an energy ratio of 10: factor -0.0375 leads to offset 1.375.
    // min_snr_start_ratio has to match that 10, or min_snr jumps where the adaptation sets in.
    st->min_snr_offset = 1.0f - st->min_snr_ratio_factor * 10.0f * vmath::log10(10.0f);
    st->pe_last = 0.0f;
    st->dynamic_bits_last = 0;
    st->pe_correction = 1.0f;
}

// Splits PE into const_part - active_lines * log2(threshold), the form reduction_value inverts;
// the offset enters pe alone. energy_of_ld and ld_energy survive the clearing as a cache keyed by
// the exact energy, so the struct has to be zeroed before its first use.
void aac_core_calc_pe(const aac_core_psy_output* psy, int channels, const aac_core_form_factors* ff,
                      float pe_offset, aac_core_pe_data* pe) {
    pe->pe = pe_offset;
    pe->const_part = 0.0f;
    pe->active_lines = 0.0f;
    for (int ch = 0; ch < channels; ++ch) {
        const aac_core_psy_output* p = psy + ch;
        aac_core_pe_channel& c = pe->channel[ch];
        std::memset(c.lines, 0, sizeof c.lines);
        std::memset(c.pe, 0, sizeof c.pe);
        std::memset(c.const_part, 0, sizeof c.const_part);
        std::memset(c.active_lines, 0, sizeof c.active_lines);
        c.pe_sum = c.const_sum = c.active_sum = 0.0f;
        for_each_coded_band(p, [&](int i, int) {
            const float e = p->energies[i];
            const float thr = p->thresholds[i];
            if (!(e > thr)) return;
            const float n = ff->relevant_lines[ch][i];
            // Energies rarely change between the calls of one frame.
            if (c.energy_of_ld[i] != e) {
                c.energy_of_ld[i] = e;
                c.ld_energy[i] = vmath::log2(e);
            }
            const float L = c.ld_energy[i];
            c.lines[i] = n;
            // lines is stored before this exit, so reduce_min_snr can still price a band that adds
            // no PE here.
            if (!(e > 16384.0f) || !(thr > 0.0f)) return;
            const float r = L - vmath::log2(thr);
            // From 8 times the threshold upwards PE grows by one per line and log2 step: 10 lines
            // at r = 4 give 40. Below that the slope is flatter, and r = 1 gives about 18.8.
            // active_lines carries the slope, so both cases fit the same formula.
            if (r >= 3.0f) {
                c.pe[i] = n * r;
                c.const_part[i] = n * L;
                c.active_lines[i] = n;
            } else {
                c.pe[i] = n * (kPeLog + kPeSlope * r);
                c.const_part[i] = n * (kPeLog + kPeSlope * L);
                c.active_lines[i] = kPeSlope * n;
            }
            c.pe_sum += c.pe[i];
            c.const_sum += c.const_part[i];
            c.active_sum += c.active_lines[i];
        });
        pe->pe += c.pe_sum;
        pe->const_part += c.const_sum;
        pe->active_lines += c.active_sum;
    }
}

// Compares the last frame's desired PE with the PE its bits stand for. If no bits are recorded, or
// the PE values lie too far apart to compare, the answer is a neutral 1. The main step stores the
// result, so that case also resets the history.
float aac_core_pe_correction(const aac_core_adj_thr_state* st, float target_pe) {
    const float last = st->pe_last;
    const float b = static_cast<float>(st->dynamic_bits_last) * kBitsToPe;
    if (st->dynamic_bits_last > 0 && target_pe > 0.7f * last && target_pe < 1.5f * last && last > 0.65f * b &&
        last < 1.2f * b) {
        const float ratio = last / b;
        // Ratios from about 0.91 to 1.11 give 1, so small deviations are ignored; 0.8 gives 0.88
        // and 1.15 gives 1.035.
        const float g = ratio < 1.0f ? std::max(std::min(1.1f * ratio, 1.0f), 0.85f)
                                     : std::min(std::max(0.9f * ratio, 1.0f), 1.15f);
        float c = st->pe_correction;
        // A swing to the other side of 1 drops the old value: c 0.9 and g 1.1 give 1.03. Moving
        // further from 1 takes in 15 percent of g, the remaining cases 30, so a correction builds
        // up slowly and fades faster.
        if ((g > 1.0f && c < 1.0f) || (g < 1.0f && c > 1.0f))
            c = 0.7f + 0.3f * g;
        else if ((c < 1.0f && g < c) || (c > 1.0f && g > c))
            c = 0.85f * c + 0.15f * g;
        else
            c = 0.7f * c + 0.3f * g;
        return std::clamp(c, 0.85f, 1.15f);
    }
    return 1.0f;
}

float aac_core_bit_factor(aac_core_adj_thr_state* st, bool short_window, float pe, int side_bits,
                          int reservoir_level, int cap, int available_bits, float max_bit_factor) {
    const float* v = short_window ? st->bit_save_spend_short : st->bit_save_spend_long;
    // A reservoir of size 0 is an empty reservoir.
    const float fill = cap > 0 ? static_cast<float>(reservoir_level) / static_cast<float>(cap) : 0.0f;
    const float p = pe + 5.0f * static_cast<float>(side_bits);
    const float pc = std::clamp(p, st->pe_min, std::max(st->pe_min, st->pe_max));
    auto ramp = [](float x, float lo, float hi) { return std::clamp(x, lo, std::max(lo, hi)) - lo; };
    const float save_span = v[1] - v[0];
    const float spend_span = v[5] - v[4];
    // As the reservoir fills, save moves from v[3] to v[2] and spend from v[6] to v[7], flat
    // outside the fill limits. With limits 0.2 and 0.95, v[2] -0.05 and v[3] 0.3, a fill of 0.575
    // is halfway and save is 0.125.
    const float save = v[3] - (save_span != 0.0f ? (v[3] - v[2]) / save_span * ramp(fill, v[0], v[1]) : 0.0f);
    const float spend = v[6] + (spend_span != 0.0f ? (v[7] - v[6]) / spend_span * ramp(fill, v[4], v[5]) : 0.0f);
    const float range = st->pe_max - st->pe_min;
    float factor = 1.0f - save;
    if (range > 0.0f) factor += (spend + save) / range * (pc - st->pe_min);
    float result = std::min(factor, max_bit_factor);
    // Ties spending to what the reservoir holds: 500 bits against 1000 available allow a factor of
    // at most 1.2.
    if (available_bits > 0)
        result = std::min(result, static_cast<float>(reservoir_level) / static_cast<float>(available_bits) + 0.7f);

    // Adapt the PE range towards this frame.
    if (p > st->pe_max) {
        // Uses the old pe_max, so it has to come before the next line. From a range of 800 to
        // 1200, a p of 1300 gives 830 to 1300, and 700 gives 786 to 1193.
        st->pe_min += 0.3f * (p - st->pe_max);
        st->pe_max = p;
    } else if (p < st->pe_min) {
        const float d = st->pe_min - p;
        st->pe_min -= 0.14f * d;
        st->pe_max -= 0.07f * d;
    } else {
        st->pe_min += 0.3f * (p - st->pe_min);
        st->pe_max -= 0.07f * (st->pe_max - p);
    }
    // Keeps the range from collapsing, which would make the slope of the factor extreme. Around p
    // = 1200, a range of 1150 to 1250 is reopened to 1100 to 1300, divided in proportion to the
    // old distances.
    if (st->pe_max - st->pe_min < p / 6.0f) {
        const float lo = std::max(p - st->pe_min, 0.0f);
        const float hi = std::max(st->pe_max - p, 0.0f);
        // With p on both bounds the range opens evenly around it.
        const float lo_share = lo + hi > 0.0f ? lo / (lo + hi) : 0.5f;
        const float hi_share = lo + hi > 0.0f ? hi / (lo + hi) : 0.5f;
        st->pe_max = p + p / 6.0f * hi_share;
        st->pe_min = std::max(p - p / 6.0f * lo_share, 0.0f);
    }
    return std::isfinite(result) ? result : 1.0f;
}

namespace {
// Desired PE and the PE the frame aims at, from the bits available.
void desired_pe(aac_core_adj_thr_state* st, const aac_core_psy_output* psy, int channels, float pe,
                const aac_core_adj_thr_budget& b, float* desired, float* aim) {
    const float t0 = static_cast<float>(b.available_bits) * kBitsToPe;
    if (b.vbr) {
        *desired = *aim = t0;
        // Leaves before the bit factor, so the PE range of st is not adapted for variable bit
        // rate.
        return;
    }
    bool any_short = false;
    // One short channel is enough to select the short table for the element.
    for (int ch = 0; ch < channels; ++ch) any_short |= short_window(psy + ch);
    const float f = aac_core_bit_factor(st, any_short, pe, b.side_bits, b.reservoir_level, b.cap,
                                        b.available_bits, b.max_bit_factor);
    *desired = f * t0;
    *aim = std::min(*desired, pe);
}
}  // namespace

int aac_core_pre_adjust_thresholds(aac_core_adj_thr_state* st, aac_core_psy_output* psy, int channels,
                                   const aac_core_form_factors* ff, const aac_core_adj_thr_budget& budget) {
    aac_core_pe_data pe{};
    aac_core_calc_pe(psy, channels, ff, st->pe_offset, &pe);
    // The bit factor's range adaptation belongs to the main step; work on a copy.
    aac_core_adj_thr_state scratch = *st;
    float desired, aim;
    desired_pe(&scratch, psy, channels, pe.pe, budget, &desired, &aim);
    const float correction = aac_core_pe_correction(st, aim);
    const float h = desired * correction * 0.97f;
    if (!(pe.pe < h && pe.pe / static_cast<float>(channels) > 10.0f)) return 0;
    const float target = std::min(h, 5800.0f * static_cast<float>(channels));
    for (int ch = 0; ch < channels; ++ch) min_snr_adaptation(st, psy + ch, 3.0f);
    const bool s0 = short_window(psy);
    const float inverse = s0 ? 11.111f : 50.0f;
    // Returns 1 although the thresholds are untouched, because min_snr has already been changed.
    if (!(pe.active_lines > 0.0f)) return 1;
    const float d = pe.active_lines * inverse;
    // Same formula as reduction_value, but the result has to be negative here, and that function
    // would cut it to 0.
    const float red = vmath::exp2((pe.const_part - target) / d) - vmath::exp2((pe.const_part - pe.pe) / d);
    // If the cap of 5800 per channel puts the target below the PE, red is positive and the
    // thresholds are left alone; NaN ends here too.
    if (!(red <= 0.0f)) return 1;
    for (int ch = 0; ch < channels; ++ch) {
        aac_core_psy_output* p = psy + ch;
        const float e = short_window(p) ? 0.09f : 0.02f;
        const float inv = short_window(p) ? 11.111f : 50.0f;
        for_each_coded_band(p, [&](int i, int) {
            const float thr = p->thresholds[i];
            const float floor_thr = p->energies[i] * 1e-7f;
            if (!(thr > floor_thr)) return;
            // The bound of 1.001 keeps a strongly negative red from producing a negative base. In
            // a long window, a threshold of 1048576 with red -0.05 falls to about 152000.
            float t = vmath::pow(std::max(vmath::pow(thr, e) + red, 1.001f), inv);
            t = std::max(std::max(t, floor_thr), 1024.0f);
            p->thresholds[i] = sane(t, thr);
        });
    }
    return 1;
}

void aac_core_adjust_thresholds(aac_core_adj_thr_state* st, aac_core_psy_output* psy, int channels,
                                const aac_core_ms_info* ms, const aac_core_form_factors* ff,
                                const aac_core_adj_thr_budget& budget,
                                const aac_core_adj_thr_tuning& tuning, float* weights, float* frame_pe) {
    // Zeroing matters, since aac_core_calc_pe compares band energies with the cached ones.
    adjust_context c{};
    c.psy = psy;
    c.channels = channels;
    c.ff = ff;
    c.pe_offset = st->pe_offset;
    for (int k = 0; k < 2; ++k) {
        c.exponent[k] = tuning.exponent[k];
        c.inverse[k] = tuning.inverse_exponent[k];
    }
    recompute_pe(c);
    const float pe0 = c.pe.pe;
    float desired, aim;
    desired_pe(st, psy, channels, pe0, budget, &desired, &aim);
    // Has to run before pe_last is overwritten at the end, as it needs the previous frame's value.
    st->pe_correction = aac_core_pe_correction(st, aim);
    // A budget below nothing asks for the fewest bits, never for a negative PE.
    const float target = std::max(desired * st->pe_correction, 0.0f);
    if (pe0 > target) adapt_to_target(st, c, ms, target, tuning);
    const float P = c.pe.pe;
    for (int ch = 0; ch < channels; ++ch) {
        // Two channels share 0.6 on top of 0.2 each, so three quarters of the PE gives 0.65; a
        // single channel has 0.8 to gain. An offset is part of P but of no channel, so the weights
        // then sum to less than 1.
        float w = 0.2f;
        if (P > 0.0f) w += (1.0f - 0.2f * static_cast<float>(channels)) * c.pe.channel[ch].pe_sum / P;
        weights[ch] = std::isfinite(w) ? std::clamp(w, 0.0f, 1.0f) : 0.2f;
    }
    st->pe_last = desired;
    *frame_pe = pe0;
}

int aac_core_demand_from_pe(float P, int channels, bool short_window, int rate_control, float vbr_quality,
                            const int* anchors, const float* demand_pe) {
    const float ch = static_cast<float>(channels);
    // A PE well below E passes nearly unchanged, one far above it flattens at E. Two channels at
    // quality 0.5 give E = 6000, so P = 6000 becomes about 4570.
    auto curve = [&](float q) {
        float E = ch * q * 5700.0f + 300.0f;
        if (short_window) E *= 1.2f;
        // The quality is taken unchecked: one too large for a float leaves E
        // infinite (and a NaN leaves it no number). E tanh(P / E) tends to P
        // as E grows, so P stands in for it.
        const float v = std::isfinite(E) ? E * vmath::tanh(P / E) : P;
        return std::min(std::max(v, 250.0f), ch * 5959.68f);
    };
    if (rate_control == 4) return static_cast<int>(curve(vbr_quality));
    const float pe_low = demand_pe[0] == -1.0f ? 2405.0f : demand_pe[0];
    const float pe_mid = demand_pe[1] == -1.0f ? 5689.0f : demand_pe[1];
    const float pe_high = demand_pe[2] == -1.0f ? 10000.0f : demand_pe[2];
    const float low = static_cast<float>(anchors[0]) * ch;
    const float avg = static_cast<float>(anchors[1]) * ch;
    const float high = static_cast<float>(anchors[2]) * ch;
    // Below the lowest PE anchor the bit anchors play no part: the curve at quality 1 sets the
    // demand, held to pe_low.
    if (P < pe_low) return static_cast<int>(std::min(pe_low, curve(1.0f)));
    const float p = std::min(P, pe_high);
    float d;
    // Interpolates between neighbouring anchors: with the built-in PE values, P = 4047 lies
    // halfway and gives the mean of low and avg. Coinciding PE anchors give a fraction of 0
    // instead of a division by zero.
    if (p < pe_mid)
        d = low + (pe_mid > pe_low ? (p - pe_low) / (pe_mid - pe_low) : 0.0f) * (avg - low);
    else
        d = avg + (pe_high > pe_mid ? (p - pe_mid) / (pe_high - pe_mid) : 0.0f) * (high - avg);
    return static_cast<int>(d);
}

int aac_core_bit_demand(const aac_core_adj_thr_state* st, const aac_core_psy_output* psy, int channels,
                        const aac_core_form_factors* ff, int rate_control, float vbr_quality,
                        const int* anchors, const float* demand_pe, float* element_pe) {
    aac_core_pe_data pe{};
    aac_core_calc_pe(psy, channels, ff, st->pe_offset, &pe);
    *element_pe = pe.pe;
    // The first channel's window kind stands for the whole element, and the PE passed on includes
    // pe_offset.
    return aac_core_demand_from_pe(pe.pe, channels, short_window(psy), rate_control, vbr_quality, anchors,
                                   demand_pe);
}
