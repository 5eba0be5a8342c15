/*
 * Turns the QMF energies of a frame into quantised envelope levels and then into the deltas that
 * are Huffman coded. The estimator averages energy over the tiles set by the frame borders and
 * band tables, and packs levels, and balances when coupled, envelope after envelope. The coder
 * replaces those values in place with differences along time or frequency, whichever is cheaper.
 * Its state carries reference values from frame to frame, so frames must be coded in order. A
 * state has to be cleared by its own initialiser before the codebooks are attached, as clearing
 * wipes them.
 */
#include "envelope.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "freq_tables.h"
#include "vmath/vmath.h"

using aac_tables::sbr_codebook;

// The row pointers refer to storage inside the same structure, so a plain copy of it would still
// point into the original. Clearing must come first or it would erase them.
void sbr_enc_energy_buffer_init(sbr_enc_energy_buffer* b) {
    std::memset(b, 0, sizeof *b);
    for (int r = 0; r < 32; ++r) {
        b->real[r] = b->real_store[r];
        b->imag[r] = b->imag_store[r];
        b->energy[r] = b->energy_store[r];
    }
    b->write_offset = 16;
    b->slots_per_frame = 32;
    b->time_step = 2;
}

void sbr_enc_code_state_init(sbr_enc_code_state* s, int32_t low_bands, int32_t high_bands, int32_t time_across_frames,
                             float penalty_base, float penalty_increment) {
    std::memset(s, 0, sizeof *s);
    s->low_bands = low_bands;
    s->high_bands = high_bands;
    // Tells how low bands map onto high ones. With 7 low and 13 high bands it is 1: low band 0
    // covers one high band and the rest two each. With 5 and 12 it is -2: the first two cover
    // three each.
    s->resolution_offset = 2 * low_bands - high_bands;
    s->time_across_frames = time_across_frames;
    s->penalty_base = penalty_base;
    s->penalty_increment = penalty_increment;
}

int32_t sbr_enc_envelope_coding_init(sbr_enc_codebooks* books, sbr_enc_code_state* env, sbr_enc_code_state* noise,
                                     int32_t amp_res) {
    // Bad arguments return 1 before anything is written, so existing tables stay intact.
    if (!books || !env || !noise || (amp_res != 0 && amp_res != 1)) return 1;
    using namespace aac_tables;
    books->amp_res = amp_res;
    const sbr_codebook* t = amp_res ? &sbr_huffman_t_env_3_0dB : &sbr_huffman_t_env_1_5dB;
    const sbr_codebook* f = amp_res ? &sbr_huffman_f_env_3_0dB : &sbr_huffman_f_env_1_5dB;
    const sbr_codebook* tb = amp_res ? &sbr_huffman_t_env_bal_3_0dB : &sbr_huffman_t_env_bal_1_5dB;
    const sbr_codebook* fb = amp_res ? &sbr_huffman_f_env_bal_3_0dB : &sbr_huffman_f_env_bal_1_5dB;
    const sbr_codebook* env_tables[6] = {t, f, t, tb, f, fb};
    // Noise uses the 3 dB books whatever `amp_res` is, and borrows the envelope books for the
    // frequency direction.
    const sbr_codebook* noise_tables[6] = {&sbr_huffman_t_noise_3_0dB, &sbr_huffman_f_env_3_0dB,
                                           &sbr_huffman_t_noise_3_0dB, &sbr_huffman_t_noise_bal_3_0dB,
                                           &sbr_huffman_f_env_3_0dB, &sbr_huffman_f_env_bal_3_0dB};
    const int32_t lim = amp_res ? 31 : 60, bal = amp_res ? 12 : 24;
    // Limits are the largest delta magnitude each book can code. Their order differs from that of
    // the tables: the balance limits sit at 4 and 5, where the coder reads them, while the balance
    // books sit at 3 and 5.
    const int32_t env_limits[6] = {lim, lim, lim, lim, bal, bal};
    const int32_t noise_limits[6] = {31, 31, 31, 31, 12, 12};
    for (int i = 0; i < 6; ++i) {
        books->env[i] = env->tables[i] = env_tables[i];
        books->noise[i] = noise->tables[i] = noise_tables[i];
        books->env_limits[i] = env->limits[i] = env_limits[i];
        noise->limits[i] = noise_limits[i];
    }
    books->env_first_widths[0] = env->first_widths[0] = amp_res ? 6 : 7;
    books->env_first_widths[1] = env->first_widths[1] = amp_res ? 5 : 6;
    noise->first_widths[0] = noise->first_widths[1] = 5;
    env->update_flag = noise->update_flag = 0;
    return 0;
}

namespace {

// Sum over slots [start, stop) of channel k: each slot reads its energy row.
inline double slot_sum(float* const* energy, int32_t start, int32_t stop, int32_t k) {
    double s = 0;
    // One energy row serves two slots, so slots 4 to 7 read rows 2, 2, 3, 3. The caller divides by
    // the slot count, which makes up for the repeats.
    for (int32_t slot = start; slot < stop; ++slot) s += energy[slot / 2][k];
    return s;
}

// For a tonal band the strongest channel stands for the whole band, scaled by about -4 dB when
// there are more than two channels and halved for two. The result is then not a sum over channels,
// so the caller must divide by slots only.
double band_energy(float* const* energy, int32_t start, int32_t stop, int32_t lo, int32_t hi, bool tonal) {
    if (tonal) {
        double m = 0;
        for (int32_t k = lo; k < hi; ++k) {
            double s = slot_sum(energy, start, stop, k);
            m = s > m ? s : m;
        }
        if (hi - lo > 2) m *= 0.39810726;
        else if (hi - lo == 2) m *= 0.5;
        return m;
    }
    double s = 0;
    for (int32_t k = lo; k < hi; ++k) s += slot_sum(energy, start, stop, k);
    return s;
}

// Converts a channel edge into a high-band index, and gives `num_high_bands` when the edge lies at
// or past the last start.
int32_t first_high_band_at_or_above(const sbr_enc_band_tables* t, int32_t channel) {
    int32_t i = 0;
    while (i < t->num_high_bands && t->high_table[i] < channel) ++i;
    return i;
}

}  // namespace

// Snaps a signed balance to the nearest allowed step and shifts it so that the centre is 12
// (coarse) or 24 (fine). Coarse 5 snaps to 4 and gives 16, and -5 gives 8. Ties keep the smaller
// step, and magnitudes past the table end at its last entry.
int32_t sbr_enc_map_balance(int32_t value, int32_t amp_res, int32_t* error) {
    static const int32_t pan0[9] = {0, 2, 4, 6, 8, 12, 16, 20, 24};
    static const int32_t pan1[5] = {0, 2, 4, 8, 12};
    const int32_t* pan = amp_res ? pan1 : pan0;
    const int32_t n = amp_res ? 5 : 9;
    const int32_t sign = value > 0 ? 1 : -1;
    const int32_t mag = std::abs(value);
    int32_t best = 0, dist = std::abs(mag - pan[0]);
    for (int32_t i = 1; i < n; ++i) {
        const int32_t d = std::abs(mag - pan[i]);
        if (d < dist) { dist = d; best = i; }
    }
    if (error) *error = dist;
    return pan[n - 1] + sign * pan[best];
}

// Processes 32 entries, so both arrays need that length. The cap at 30 is applied before rounding:
// 3.6 becomes 4, and as a balance 4 is then mapped to 16.
void sbr_enc_quantise_noise(const float* levels, int32_t* out, int32_t as_balance) {
    for (int i = 0; i < 32; ++i) {
        const float v = levels[i];
        int32_t q = v > 30.0f ? 30 : static_cast<int32_t>(v + 0.5f);
        if (as_balance) {
            if (q < -30) q = -30;
            q = sbr_enc_map_balance(q, 1, nullptr);
        }
        out[i] = q;
    }
}

void sbr_enc_couple_noise(float* second, float* first) {
    for (int i = 0; i < 32; ++i) {
        // Levels are 6 minus a base-2 logarithm, so averaging is done on the linear values. First
        // 4 and second 6 give b = 4 and a = 1: the mean 2.5 makes the new first about 4.68, and
        // the new second is log2(4) = 2. Both inputs are read before either is overwritten.
        const double a = vmath::exp2(6.0 - second[i]);
        const double b = vmath::exp2(6.0 - first[i]);
        first[i] = static_cast<float>(6.0 - vmath::log2((a + b) / 2.0));
        second[i] = static_cast<float>(vmath::log2(b / a));
    }
}

void sbr_enc_envelope_estimate(const sbr_enc_envelope_input* in, int32_t* level, int32_t* balance, int32_t coupled) {
    const sbr_enc_frame_info* fi = in->frame;
    const sbr_enc_band_tables* t = in->bands;
    // Steps per doubling of energy: 2 at the fine resolution, 1 at the coarse one.
    const int32_t ca = 2 - in->amp_res;
    int32_t out = 0;
    for (int32_t i = 0; i < fi->num_env; ++i) {
        const int32_t start = 2 * fi->borders[i];
        int32_t stop = 2 * fi->borders[i + 1];
        // The envelope just before `short_env` gives up its last two slots. If that leaves
        // nothing, as with borders 3 and 4, one slot is kept so the divisor below cannot be zero.
        if (i == fi->short_env - 1) stop -= 2;
        if (stop <= start) stop = start + 1;
        const bool high = fi->freq_res[i] == 1;
        const uint8_t* table = high ? t->high_table : t->low_table;
        const int32_t n = high ? t->num_high_bands : t->num_low_bands;
        const int32_t env_start = out;
        for (int32_t j = 0; j < n; ++j) {
            int32_t lo = table[j];
            const int32_t hi = table[j + 1];
            const int32_t edge_lo = lo;
            bool tonal = false;
            if (in->add_harmonic_flag) {
                if (high) {
                    tonal = in->add_harmonic[j] != 0;
                } else {
                    // Sinusoid flags are stored per high band, so a low band counts as tonal if
                    // any high band starting within it is flagged.
                    const int32_t a = first_high_band_at_or_above(t, edge_lo);
                    const int32_t b = first_high_band_at_or_above(t, hi);
                    for (int32_t h = a; h < b; ++h) tonal = tonal || in->add_harmonic[h];
                }
            }
            // The first band is measured from its second channel on, except
            // where it carries a sinusoid: the line may lie in its first.
            if (j == 0 && !tonal && ((high && hi - lo > 1) || (!high && hi - lo > 2))) lo += 1;
            double e = band_energy(in->energy, start, stop, lo, hi, tonal);
            double ratio = 1.0;
            if (coupled) {
                const double e2 = band_energy(in->energy_second, start, stop, lo, hi, tonal);
                // Adding 1 to both sides avoids dividing by zero and makes two silent channels
                // come out centred.
                ratio = (e + 1.0) / (e2 + 1.0);
                e = 0.5 * (e + e2);
            }
            const double divisor = tonal ? (stop - start) : static_cast<double>(stop - start) * (hi - lo);
            // The tiny offset keeps the logarithm finite for silence, whose negative result is
            // then raised to 0. An average energy of 512 gives log2(8) = 3, hence level 6 at fine
            // resolution and 3 at coarse.
            double lv = vmath::log2(e / (divisor * 64.0) + 1e-18);
            if (!(lv > 0)) lv = 0;
            level[out] = static_cast<int32_t>(lv * ca + 0.5);
            // A positive balance means the first channel is louder. At fine resolution a ratio of
            // 8 gives 6, which is mapped to 30.
            if (coupled)
                balance[out] = sbr_enc_map_balance(static_cast<int32_t>(ca * vmath::log2(ratio)), in->amp_res, nullptr);
            ++out;
        }
        // Compensation values are indexed by high band, so low-resolution envelopes are left
        // alone. A value of 3 at fine resolution lowers level 10 to 4, and results stop at 0.
        if (in->harmonics_compensation_on && high) {
            for (int32_t j = 0; j < n; ++j) {
                int32_t v = level[env_start + j] - ca * std::abs(static_cast<int32_t>(in->harmonics_compensation[j]));
                level[env_start + j] = v < 0 ? 0 : v;
            }
        }
    }
}

namespace {

int32_t code_length(const sbr_codebook* book, int32_t delta, int32_t limit) {
    // An uncodable delta gets a prohibitive cost instead of an error, which steers the choice to
    // the other direction. The test also has to precede the table lookup.
    if (delta < -limit || delta > limit) return 10000;
    return book->book.codewords[delta + book->value_offset].length;
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Reference index into the high-resolution previous values for band k.
int32_t reference_index(int32_t k, bool high, int32_t o) {
    if (high) return k;
    if (o >= 0) return k < o ? k : 2 * k - o;
    return k < -o ? 3 * k : 2 * k - o;
}

// Stores a value in every high band that band k covers, so the next envelope can refer to it at
// either resolution. At offset 1, low band 2 fills entries 3 and 4.
void update_previous(int32_t* previous, int32_t k, bool high, int32_t o, int32_t value) {
    auto set = [&](int32_t idx) {
        if (idx >= 0 && idx < 64) previous[idx] = value;
    };
    if (high) { set(k); return; }
    if (o >= 0) {
        if (k < o) set(k);
        else { set(2 * k - o); set(2 * k - o + 1); }
    } else if (k < -o) {
        set(3 * k); set(3 * k + 1); set(3 * k + 2);
    } else {
        set(2 * k - o); set(2 * k - o + 1);
    }
}

}  // namespace

// Overwrites `values` with deltas and sets each direction to 1 for time or 0 for frequency. The
// envelopes must be packed without gaps, with band counts matching those in the state.
void sbr_enc_code_envelope(int32_t* values, const int32_t* freq_res, sbr_enc_code_state* s, int32_t* directions,
                           int32_t coupling, int32_t num_envelopes, int32_t balance_channel, int32_t header_due) {
    // Mapped balances are even at both resolutions, so halving their differences loses nothing.
    const int32_t shift = coupling && balance_channel ? 1 : 0;
    int32_t time_table, freq_table, width;
    if (!coupling) { time_table = code_time_independent; freq_table = code_freq_independent; width = s->first_widths[0]; }
    else if (!balance_channel) { time_table = code_time_level; freq_table = code_freq_level; width = s->first_widths[0]; }
    else { time_table = code_time_balance; freq_table = code_freq_balance; width = s->first_widths[1]; }
    const sbr_codebook* tb = s->tables[time_table];
    const sbr_codebook* fb = s->tables[freq_table];
    const int32_t tlim = s->limits[coupling && balance_channel ? 4 : 0];
    const int32_t flim = s->limits[coupling && balance_channel ? 5 : 1];
    // Without a usable reference the first envelope is coded along frequency, so it does not
    // depend on the previous frame. Later envelopes of the frame may still use time.
    if (s->time_across_frames == 0 || header_due) s->update_flag = 0;
    const float penalty = 1.0f + s->penalty_base + s->time_dir_counter * s->penalty_increment;
    const int32_t o = s->resolution_offset;
    int32_t* x = values;
    for (int32_t i = 0; i < num_envelopes; ++i) {
        const bool high = freq_res[i] == 1;
        int32_t n = high ? s->high_bands : s->low_bands;
        if (n > 64) n = 64;
        int32_t fdelta[64], tdelta[64];
        // The frequency direction sends its first band as a plain number of `width` bits, which
        // the time direction does not need.
        int32_t fbits = width;
        fdelta[0] = x[0] >> shift;
        for (int32_t k = 1; k < n; ++k) {
            fdelta[k] = (x[k] - x[k - 1]) >> shift;
            fbits += code_length(fb, fdelta[k], flim);
        }
        int32_t tbits = 0;
        if (s->update_flag) {
            for (int32_t k = 0; k < n; ++k) {
                const int32_t m = clamp(reference_index(k, high, o), 0, 63);
                tdelta[k] = (x[k] - s->previous[m]) >> shift;
                tbits += code_length(tb, tdelta[k], tlim);
            }
        }
        // Only the first envelope is weighted, as it alone refers to the previous frame. With a
        // penalty of 1.3, 40 time bits count as 52 and lose to 50 frequency bits. Ties go to
        // frequency.
        const bool time_dir =
            s->update_flag && (i == 0 ? penalty * static_cast<float>(tbits) < static_cast<float>(fbits) : tbits < fbits);
        // Write out the chosen deltas; any delta beyond the codebook is clamped
        // and the value it then stands for becomes the reference.
        if (time_dir) {
            for (int32_t k = 0; k < n; ++k) {
                const int32_t m = clamp(reference_index(k, high, o), 0, 63);
                const int32_t d = clamp((x[k] - s->previous[m]) >> shift, -tlim, tlim);
                // The reference must be what the delta reproduces, not the wanted value. With a
                // previous level of 70, a target of 5 and a limit of 60, the reference becomes 10.
                const int32_t v = s->previous[m] + (d << shift);
                update_previous(s->previous, k, high, o, v);
                x[k] = d;
            }
        } else {
            int32_t prev_value = 0;
            for (int32_t k = 0; k < n; ++k) {
                int32_t d, v;
                if (k == 0) {
                    d = clamp(x[0] >> shift, 0, (1 << width) - 1);
                    v = d << shift;
                } else {
                    // Differences are taken from the reproduced value, since x[k - 1] already
                    // holds a delta. For 0, 40, 45 and a limit of 31 the deltas are 31 and 14, so
                    // the third band is exact again.
                    d = clamp((x[k] - prev_value) >> shift, -flim, flim);
                    v = prev_value + (d << shift);
                }
                update_previous(s->previous, k, high, o, v);
                prev_value = v;
                x[k] = d;
            }
        }
        directions[i] = time_dir ? 1 : 0;
        s->update_flag = 1;
        x += n;
    }
}
