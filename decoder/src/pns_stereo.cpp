// Perceptual noise substitution, mid/side and intensity stereo.
#include <array>
#include <bit>
#include <cmath>

#include "decoder_internal.h"
#include "x86/stereo_sse2.h"

namespace {

// Calls f(group, first line of the window) for every window in group order.
template <typename F>
void for_each_window(const aacdlib_ics* ics, uint16_t frame_length, F f) {
    unsigned window = 0;
    for (int g = 0; g < ics->num_window_groups; ++g)
        for (int w = 0; w < ics->window_group_length[g]; ++w, ++window) f(g, window * (frame_length / 8u));
}

inline unsigned band_end(const aacdlib_ics* ics, int s) {
    const unsigned hi = ics->swb_offset[s + 1];
    return hi < ics->swb_offset_max ? hi : ics->swb_offset_max;
}

// 2^(e/4) for a noise band's energy: the library's power function costs a
// call per band, so the usual range is taken from a table of its own values.
double noise_gain(int energy) {
    constexpr int lo = -256, count = 1024;
    static const auto table = [] {
        std::array<double, count> t{};
        for (int i = 0; i < count; ++i) t[size_t(i)] = std::pow(2.0, 0.25 * (i + lo));
        return t;
    }();
    const unsigned at = unsigned(energy - lo);
    return at < unsigned(count) ? table[at] : std::pow(2.0, 0.25 * energy);
}

}  // namespace

static inline uint32_t parity(uint32_t v) { return uint32_t(__builtin_popcount(v) & 1); }

int32_t aacdlib_noise_random(uint32_t* r1, uint32_t* r2) {
    const uint32_t t1 = parity(*r1 & 0xF5);
    *r1 = (*r1 >> 1) | (t1 << 31);
    const uint32_t t2 = parity((*r2 >> 25) & 0x63);
    *r2 = (*r2 << 1) | t2;
    return int32_t(*r1 ^ *r2);
}

static void noise_fill(float* lines, unsigned n, int energy, uint32_t* r1, uint32_t* r2) {
    if (n == 0) return;
    const float scale = 1.0f / float(n);
    double sum = 0;
    // The generator state in locals: through the pointers every step would
    // store and reload it, as they might alias the lines.
    uint32_t a = *r1, b = *r2;
    unsigned i = 0;
    // Eight steps at a time. The bits the registers shift in do not reach
    // their taps for 24 steps, so the next eight feedback bits are parities of
    // the present state alone, all taken by one xor of shifted copies: bit j
    // of fa is step j's bit for a, bit 31 - j of fb step j's bit for b.
    for (; i + 8 <= n; i += 8) {
        const uint32_t fa = a ^ (a >> 2) ^ (a >> 4) ^ (a >> 5) ^ (a >> 6) ^ (a >> 7);
        const uint32_t fb = b ^ (b << 1) ^ (b << 5) ^ (b << 6);
#pragma GCC unroll 8
        for (unsigned s = 1; s <= 8; ++s) {
            const uint32_t as = (a >> s) | (fa << (32 - s)), bs = (b << s) | (fb >> (32 - s));
            const float v = float(float(int32_t(as ^ bs)) * scale);
            lines[i + s - 1] = v;
            sum += double(v) * double(v);
        }
        a = (a >> 8) | (fa << 24);
        b = (b << 8) | (fb >> 24);
    }
    for (; i < n; ++i) {
        const float v = float(float(aacdlib_noise_random(&a, &b)) * scale);
        lines[i] = v;
        sum += double(v) * double(v);
    }
    *r1 = a;
    *r2 = b;
    const float f = float(noise_gain(energy) * double(float(1.0 / std::sqrt(sum))));
    i = 0;
#if defined(__SSE2__)
    i = aacdlib_x86::scale_x4(lines, f, n);
#endif
    for (; i < n; ++i) lines[i] = float(lines[i] * f);
}

static void clear_tool_flags(aacdlib_ics* ics, int band) {
    ics->ltp.long_used[band] = 0;
    ics->ltp2.long_used[band] = 0;
    ics->pred.prediction_used[band] = 0;
}

// Group g's noise bands below `bands` as bits, gathered without a branch,
// so that the other bands are passed over without a test of each that
// follows the books and is seldom predicted.
static uint64_t noise_bands(const aacdlib_ics* ics, int g, int bands) {
    uint64_t m = 0;
    for (int s = 0; s < bands; ++s) m |= uint64_t(ics->sfb_cb[g][s] == NOISE_HCB) << s;
    return m;
}

void aacdlib_pns(aacdlib_ics* ics1, aacdlib_ics* ics2, float* spec1, float* spec2, uint16_t frame_length, bool pair,
                 uint32_t* r1, uint32_t* r2) {
    if (!ics1->noise_used && !(pair && ics2 && ics2->noise_used)) return;
    for_each_window(ics1, frame_length, [&](int g, unsigned base) {
            const uint64_t noise1 = noise_bands(ics1, g, ics1->max_sfb);
            const uint64_t noise2 = pair ? noise_bands(ics2, g, ics1->max_sfb) : 0;
            // Band by band in rising order, the first channel's before the
            // second's: the generator's state runs through them in turn.
            for (uint64_t left = noise1 | noise2; left; left &= left - 1) {
                const int s = std::countr_zero(left);
                const unsigned offset = ics1->swb_offset[s];
                const unsigned hi = band_end(ics1, s);
                const unsigned size = hi > offset ? hi - offset : 0;
                if (noise1 >> s & 1) {
                    clear_tool_flags(ics1, s);
                    noise_fill(spec1 + base + offset, size, ics1->scale_factors[g][s], r1, r2);
                }
                if (noise2 >> s & 1) {
                    if ((ics1->ms_mask_present == 1 && ics1->ms_used[g][s]) || ics1->ms_mask_present == 2) {
                        for (unsigned i = 0; i < size; ++i) spec2[base + offset + i] = spec1[base + offset + i];
                    } else {
                        clear_tool_flags(ics2, s);
                        noise_fill(spec2 + base + offset, size, ics2->scale_factors[g][s], r1, r2);
                    }
                }
            }
        });
}

void aacdlib_ms_stereo(const aacdlib_ics* ics1, const aacdlib_ics* ics2, float* spec1, float* spec2,
                       uint16_t frame_length) {
    if (!ics1->ms_mask_present) return;
    for_each_window(ics1, frame_length, [&](int g, unsigned base) {
            for (int s = 0; s < ics1->max_sfb; ++s) {
                if (!(ics1->ms_used[g][s] || ics1->ms_mask_present == 2)) continue;
                const uint8_t cb2 = ics2->sfb_cb[g][s];
                if (cb2 == INTENSITY_HCB || cb2 == INTENSITY_HCB2 || ics1->sfb_cb[g][s] == NOISE_HCB) continue;
                const unsigned lo = base + ics1->swb_offset[s], hi = base + band_end(ics1, s);
                unsigned i = lo;
#if defined(__SSE2__)
                if (hi > lo) i += aacdlib_x86::mid_side_x4(spec1 + lo, spec2 + lo, hi - lo);
#endif
                for (; i < hi; ++i) {
                    const float l = spec1[i], r = spec2[i];
                    spec1[i] = l + r;
                    spec2[i] = l - r;
                }
            }
        });
}

void aacdlib_intensity_stereo(aacdlib_ics* ics1, aacdlib_ics* ics2, const float* spec1, float* spec2,
                              uint16_t frame_length) {
    if (!ics2->is_used) return;
    for_each_window(ics2, frame_length, [&](int g, unsigned base) {
            for (int s = 0; s < ics2->max_sfb; ++s) {
                const uint8_t cb = ics2->sfb_cb[g][s];
                if (cb != INTENSITY_HCB && cb != INTENSITY_HCB2) continue;
                ics1->pred.prediction_used[s] = 0;
                ics2->pred.prediction_used[s] = 0;
                float scale = float(std::pow(0.5, 0.25 * ics2->scale_factors[g][s]));
                const int sign = cb == INTENSITY_HCB ? 1 : -1;
                const int invert = ics1->ms_mask_present == 1 ? 1 - 2 * ics1->ms_used[g][s] : 1;
                if (sign != invert) scale = -scale;
                for (unsigned i = base + ics2->swb_offset[s]; i < base + band_end(ics2, s); ++i) spec2[i] = scale * spec1[i];
            }
        });
}
