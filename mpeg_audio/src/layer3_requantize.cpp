#include <mpa_tables/mpa_tables.h>

#include <algorithm>

#include "layer3.h"
#include "x86/lines_sse2.h"

namespace {

inline float gain_factor(const float* gain_table, int g) {
    // The table reaches every exponent but those of the lower rates'
    // intensity rows with a small global gain; below it 2^(g/4) is under
    // 2^-81.5, far below one step of any output. None lies above it.
    if (g < -gain_table_offset) return 0.0f;
    return gain_table[g + gain_table_offset];
}

inline void scale(float* p, unsigned n, float f) {
    unsigned i = 0;
#if defined(__SSE2__)
    i = mpa_x86::scale(p, n, f);
#endif
    for (; i < n; ++i) p[i] *= f;
}

}  // namespace

void requantize(const band_layout& b, const granule_channel_info& g, const layer3_scalefactors& sf,
                const float* gain_table, float* xr, unsigned nonzero) {
    const int shift = g.scalefac_scale ? 2 : 1;
    const int global = static_cast<int>(g.global_gain) - 210;
    unsigned long_bands = b.short_blocks ? b.long_end : 22;
    for (unsigned band = 0; band < long_bands; ++band) {
        unsigned start = b.long_lines[band];
        // Bands ascend, so nothing after this one holds a non-zero line.
        if (start >= nonzero) return;
        unsigned end = std::min<unsigned>(b.long_lines[band + 1], nonzero);
        int s = sf.l[band] + (g.preflag ? mpa_tables::mp3_pretab[band] : 0);
        scale(xr + start, end - start, gain_factor(gain_table, global - (s << shift)));
    }
    if (!b.short_blocks) return;
    for (unsigned band = b.short_start; band < 13; ++band) {
        unsigned width = b.short_lines[band + 1] - b.short_lines[band];
        unsigned start = 3u * b.short_lines[band];
        if (start >= nonzero) return;
        for (unsigned w = 0; w < 3; ++w) {
            // With global = -10, subblock gain 1, scale factor 3 and shift 1, e = -10 - 8 - 6 =
            // -24, a gain of 2^-6.
            int e = global - 8 * g.subblock_gain[w] - (sf.s[band][w] << shift);
            scale(xr + start + w * width, width, gain_factor(gain_table, e));
        }
    }
}
