// Hybrid filter bank: the lowest QMF bands split into sub-bands for finer
// frequency resolution, and summed back after mixing.
#include <cmath>
#include <cstring>
#include <numbers>

#include "../x86/ps_hybrid_simd.h"
#include "ps_decoder.h"
#include "ps_tables.h"

namespace {

using ps_hybrid_simd::modulated_weights;

modulated_weights modulated_filter(const float* half, int Q) {
    modulated_weights f{};
    f.pairs = Q / 4;
    for (int q = 0; q < Q / 2; ++q)
        for (int u = 0; u <= 6; ++u) {
            const double h = half[6 - u];
            const double a = 2 * std::numbers::pi * (q + 0.5) * u / Q;
            float* cw = &f.cw[u][q / 2][2 * (q % 2)];
            float* sw = &f.sw[u][q / 2][2 * (q % 2)];
            cw[0] = cw[1] = float(h * std::cos(a));
            // -j h sin(a) B: re gains h sin(a) B.im, im loses h sin(a) B.re
            sw[0] = float(h * std::sin(a));
            sw[1] = -sw[0];
        }
    return f;
}

struct hybrid_filters {
    modulated_weights m8_20, m12_34, m8_34, m4_34;
    float two_20[4];  // taps 1, 3, 5 and the centre
    hybrid_filters()
        : m8_20(modulated_filter(ps_tables::filter_8_20, 8)),
          m12_34(modulated_filter(ps_tables::filter_12_34, 12)),
          m8_34(modulated_filter(ps_tables::filter_8_34, 8)),
          m4_34(modulated_filter(ps_tables::filter_4_34, 4)),
          two_20{ps_tables::filter_2_20[1], ps_tables::filter_2_20[3], ps_tables::filter_2_20[5],
                 ps_tables::filter_2_20[6]} {}
};

const hybrid_filters& filters() {
    static const hybrid_filters f;
    return f;
}

// Hybrid sub-bands per split QMF band in the two configurations.
const int splits20[3] = {8, 2, 2};
const int splits34[5] = {12, 8, 4, 4, 4};

}  // namespace

void aacdlib_ps_hybrid_analysis(aacdlib_ps_decoder* ps, const aacdlib_sbr_complex (*in)[64],
                                aacdlib_ps_subbands& out, int slots) {
    const hybrid_filters& f = filters();
    const int* splits = ps->use34 ? splits34 : splits20;
    const int bands = ps->use34 ? 5 : 3;
    int sub = 0;
    for (int b = 0; b < bands; ++b) {
        alignas(16) aacdlib_ps_complex work[12 + 32];
        std::memcpy(work, ps->hybrid->history[b], sizeof(aacdlib_ps_complex) * 12);
        for (int n = 0; n < slots; ++n) work[12 + n] = {in[n + 6][b].re, in[n + 6][b].im};
        std::memcpy(ps->hybrid->history[b], work + slots, sizeof(aacdlib_ps_complex) * 12);
        const int Q = splits[b];
        float* o = &out.s[0][sub].re;
        if (Q == 2) {
            ps_hybrid_simd::two_band(f.two_20, &work[0].re, o, 64, slots);
        } else {
            const modulated_weights& m =
                Q == 12 ? f.m12_34 : Q == 4 ? f.m4_34 : ps->use34 ? f.m8_34 : f.m8_20;
            if (m.pairs == 3)
                ps_hybrid_simd::modulated<3>(m, &work[0].re, o, 64, slots);
            else if (m.pairs == 2)
                ps_hybrid_simd::modulated<2>(m, &work[0].re, o, 64, slots);
            else
                ps_hybrid_simd::modulated<1>(m, &work[0].re, o, 64, slots);
        }
        sub += Q;
    }
    if (!ps->use34) {
        // sub-bands 4 and 5 fold onto 3 and 2 and are read no further
        for (int n = 0; n < slots; ++n) {
            out.s[n][3].re += out.s[n][4].re;
            out.s[n][3].im += out.s[n][4].im;
            out.s[n][2].re += out.s[n][5].re;
            out.s[n][2].im += out.s[n][5].im;
        }
    }
}

void aacdlib_ps_hybrid_synthesis(const aacdlib_ps_decoder* ps, const aacdlib_ps_subbands& in,
                                 aacdlib_sbr_complex (*out)[64], int slots) {
    // the sub-bands of each QMF band, as pairs by their first sub-band (in the
    // 20-band layout 4 and 5 are empty)
    struct band {
        uint8_t count, first[6];
    };
    static const band bands20[3] = {{3, {0, 2, 6}}, {1, {8}}, {1, {10}}};
    static const band bands34[5] = {{6, {0, 2, 4, 6, 8, 10}}, {4, {12, 14, 16, 18}}, {2, {20, 22}}, {2, {24, 26}},
                                    {2, {28, 30}}};
    const band* bands = ps->use34 ? bands34 : bands20;
    const int count = ps->use34 ? 5 : 3;
    for (int n = 0; n < slots; ++n)
        for (int b = 0; b < count; ++b) ps_hybrid_simd::sum_pairs(&in.s[n][0].re, bands[b].first, bands[b].count, &out[n][b].re);
}
