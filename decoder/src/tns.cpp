// Temporal noise shaping: all-pole decoding filter and the all-zero filter
// that long-term prediction runs over its predicted spectrum.
#include <cmath>

#include "decoder_internal.h"

namespace {
constexpr int max_order = 20;

// Keeps the low res - compress bits, sign-extends them and maps them through a sine. The scale
// still uses the full res, and differs by sign. With res 4 and compress 1, code 5 has width 3 and
// becomes 5 - 8 = -3, giving sin(-3 * (pi / 2) / 8.5), about -0.526.
float dequantise(uint8_t coded, uint8_t res, uint8_t compress) {
    const unsigned width = res - compress;
    int v = coded & ((1 << width) - 1);
    if (v & (1 << (width - 1))) v -= 1 << width;
    const double half_pi = M_PI / 2;
    const double full = double(1 << (res - 1));
    return float(v >= 0 ? std::sin(v / ((full - 0.5) / half_pi)) : std::sin(v / ((full + 0.5) / half_pi)));
}

// Both directions share the region logic, so they filter the same lines with the same
// coefficients; the flag merely picks the recursive or the non-recursive filter.
template <bool decode>
void run(const aacdlib_ics* ics, const aacdlib_tns_info* tns, uint8_t sf_index, uint8_t object_type, float* spectrum,
         uint16_t frame_length) {
    if (!ics->tns_data_present) return;
    const bool short_win = ics->window_sequence == EIGHT_SHORT_SEQUENCE;
    const unsigned m = aacdlib_tns_max_bands(sf_index, object_type, short_win);
    for (int w = 0; w < ics->num_windows; ++w) {
        if (!tns->n_filt[w]) continue;
        float* lines = spectrum + w * (frame_length / 8);
        // Filters are laid out from the top band downwards, each starting where the one before
        // ended. A filter of order 0 still moves bottom, so it leaves its bands unfiltered.
        int bottom = ics->num_swb;
        for (int f = 0; f < tns->n_filt[w]; ++f) {
            const int top = bottom;
            bottom = top - tns->length[w][f];
            if (bottom < 0) bottom = 0;
            const int order = tns->order[w][f] < max_order ? tns->order[w][f] : max_order;
            if (order == 0) continue;
            float lpc[max_order + 1];
            aacdlib_tns_coefficients(uint8_t(order), uint8_t(tns->coef_res[w] + 3), tns->coef_compress[w][f],
                                     tns->coef[w][f], lpc);
            // Band edges are clamped here and not in bottom itself, so the next filter still
            // counts from the coded position. With m = 40, a filter over bands 29 to 49 works on
            // 29 to 40.
            auto limit = [&](int band) {
                unsigned b = unsigned(band);
                if (b > m) b = m;
                if (b > ics->max_sfb) b = ics->max_sfb;
                unsigned v = ics->swb_offset[b];
                return v > ics->swb_offset_max ? unsigned(ics->swb_offset_max) : v;
            };
            const unsigned start = limit(bottom), end = limit(top);
            if (end <= start) continue;
            const int size = int(end - start);
            float* first = tns->direction[w][f] ? lines + end - 1 : lines + start;
            const int step = tns->direction[w][f] ? -1 : 1;
            if (decode)
                aacdlib_tns_ar_filter(first, size, step, lpc, order);
            else
                aacdlib_tns_ma_filter(first, size, step, lpc, order);
        }
    }
}
}  // namespace

void aacdlib_tns_coefficients(uint8_t order, uint8_t res, uint8_t compress, const uint8_t* coded, float* lpc) {
    float k[max_order], a[max_order + 1], b[max_order + 1];
    for (int i = 0; i < order; ++i) k[i] = dequantise(coded[i], res, compress);
    a[0] = 1.0f;
    for (int m = 1; m <= order; ++m) {
        for (int i = 1; i < m; ++i) b[i] = a[i] + k[m - 1] * a[m - i];
        for (int i = 1; i < m; ++i) a[i] = b[i];
        a[m] = k[m - 1];
    }
    for (int i = 0; i <= order; ++i) lpc[i] = a[i];
}

// The newest output also stays in a register: each output waits on the one
// before, and reading that back from the state would add a store and a load
// to every step of the recursion.
void aacdlib_tns_ar_filter(float* lines, int count, int step, const float* lpc, int order) {
    if (order < 1) return;
    float state[2 * max_order] = {};
    float newest = 0.0f;  // state[r]
    const float a1 = lpc[1];
    int r = 0;
    for (int n = 0; n < count; ++n, lines += step) {
        float y = *lines - newest * a1;
        for (int j = 1; j < order; ++j) y -= state[r + j] * lpc[j + 1];
        if (--r < 0) r = order - 1;
        // Writing each value twice, order apart, keeps the last order outputs contiguous from
        // state[r], newest first, so the inner loop needs no wrap-around.
        state[r] = state[r + order] = y;
        newest = y;
        *lines = y;
    }
}

// Undoes the recursive filter for the same coefficients. The history holds inputs, so x is kept
// before the line is overwritten in place. The order must be at least 1; run skips order 0.
void aacdlib_tns_ma_filter(float* lines, int count, int step, const float* lpc, int order) {
    float state[2 * max_order] = {};
    int r = 0;
    for (int n = 0; n < count; ++n, lines += step) {
        const float x = *lines;
        float y = x;
        for (int j = 0; j < order; ++j) y += state[r + j] * lpc[j + 1];
        if (--r < 0) r = order - 1;
        state[r] = state[r + order] = x;
        *lines = y;
    }
}

void aacdlib_tns_decode(const aacdlib_ics* ics, const aacdlib_tns_info* tns, uint8_t sf_index, uint8_t object_type,
                        float* spectrum, uint16_t frame_length) {
    run<true>(ics, tns, sf_index, object_type, spectrum, frame_length);
}

void aacdlib_tns_encode(const aacdlib_ics* ics, const aacdlib_tns_info* tns, uint8_t sf_index, uint8_t object_type,
                        float* spectrum, uint16_t frame_length) {
    run<false>(ics, tns, sf_index, object_type, spectrum, frame_length);
}
