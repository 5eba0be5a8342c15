// Parametric-stereo frame procedure, parameter decoding and the hybrid
// filter bank.
#include "ps_decoder.h"

#include <aac_tables/aac_tables.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "ps_tables.h"

aacdlib_ps_decoder* aacdlib_ps_create(uint8_t) {
    auto* ps = static_cast<aacdlib_ps_decoder*>(std::calloc(1, sizeof(aacdlib_ps_decoder)));
    if (!ps) return nullptr;
    ps->hybrid = static_cast<aacdlib_ps_hybrid*>(std::calloc(1, sizeof(aacdlib_ps_hybrid)));
    if (!ps->hybrid) {
        std::free(ps);
        return nullptr;
    }
    ps->hybrid->frame_length = 32;
    aacdlib_ps_decorrelation_init(ps);
    // Start from the matrix of neutral parameters (both outputs equal the
    // mono input) so the first frame does not fade the right channel in.
    for (int g = 0; g < 50; ++g) {
        ps->h11_prev[g].re = 1.0f;
        ps->h12_prev[g].re = 1.0f;
    }
    ps->group_border = ps_tables::group_border_20;
    ps->map_group2bk = ps_tables::map_group2bk_20;
    return ps;
}

void aacdlib_ps_destroy(aacdlib_ps_decoder* ps) {
    if (!ps) return;
    std::free(ps->hybrid);
    std::free(ps);
}

namespace {

void delta_decode(bool enable, int8_t* values, const int8_t* previous, uint8_t dt, int n, int stride, int lo,
                  int hi) {
    if (!enable) {
        for (int i = 0; i < n * stride; ++i) values[i] = 0;
        return;
    }
    if (dt) {
        for (int i = 0; i < n; ++i) values[i] = int8_t(std::clamp(values[i] + previous[i * stride], lo, hi));
    } else {
        values[0] = int8_t(std::clamp<int>(values[0], lo, hi));
        for (int i = 1; i < n; ++i) values[i] = int8_t(std::clamp(values[i] + values[i - 1], lo, hi));
    }
    if (stride == 2)
        for (int i = 2 * n - 1; i >= 1; --i) values[i] = values[i / 2];
}

void modulo_decode(bool enable, int8_t* values, const int8_t* previous, uint8_t dt, int n) {
    if (!enable) {
        for (int i = 0; i < n; ++i) values[i] = 0;
        return;
    }
    if (dt) {
        for (int i = 0; i < n; ++i) values[i] = int8_t((values[i] + previous[i]) & 7);
    } else {
        values[0] = int8_t(values[0] & 7);
        for (int i = 1; i < n; ++i) values[i] = int8_t((values[i] + values[i - 1]) & 7);
    }
}

void map_20_to_34(int8_t* par, int count) {
    float mapped[34] = {};
    for (unsigned i = 0; i < aac_tables::ps_map_20_to_34_rows; ++i) {
        const auto& row = aac_tables::ps_map_20_to_34[i];
        if (row.band34 < count) mapped[row.band34] += row.weight * float(par[row.band20]);
    }
    for (int i = 0; i < count; ++i) par[i] = int8_t(mapped[i]);  // truncation, as integer halving
}

}  // namespace

void aacdlib_ps_decode_parameters(aacdlib_ps_decoder* ps, int slots) {
    int num_env = ps->data_available ? ps->num_env : 0;
    const bool fine = ps->iid_mode > 2;
    const int iid_lim = fine ? 15 : 7;
    const int iid_stride = (ps->iid_mode == 0 || ps->iid_mode == 3) ? 2 : 1;
    const int icc_stride = (ps->icc_mode == 0 || ps->icc_mode == 3) ? 2 : 1;
    for (int e = 0; e < num_env; ++e) {
        const int8_t* piid = e ? ps->iid_par[e - 1] : ps->iid_index_prev;
        const int8_t* picc = e ? ps->icc_par[e - 1] : ps->icc_index_prev;
        const int8_t* pipd = e ? ps->ipd_par[e - 1] : ps->ipd_index_prev;
        const int8_t* popd = e ? ps->opd_par[e - 1] : ps->opd_index_prev;
        std::memset(ps->iid_par[e], 0, 34);
        std::memset(ps->icc_par[e], 0, 34);
        std::memset(ps->ipd_par[e], 0, 34);
        std::memset(ps->opd_par[e], 0, 34);
        std::memcpy(ps->iid_par[e], ps->iid_index[e], 34);
        std::memcpy(ps->icc_par[e], ps->icc_index[e], 34);
        std::memcpy(ps->ipd_par[e], ps->ipd_index[e], 17);
        std::memcpy(ps->opd_par[e], ps->opd_index[e], 17);
        delta_decode(ps->enable_iid, ps->iid_par[e], piid, ps->iid_dt[e], ps->nr_iid_par, iid_stride, -iid_lim,
                     iid_lim);
        delta_decode(ps->enable_icc, ps->icc_par[e], picc, ps->icc_dt[e], ps->nr_icc_par, icc_stride, 0,
                     7);
        modulo_decode(ps->enable_ipdopd, ps->ipd_par[e], pipd, ps->ipd_dt[e], ps->nr_ipdopd_par);
        modulo_decode(ps->enable_ipdopd, ps->opd_par[e], popd, ps->opd_dt[e], ps->nr_ipdopd_par);
    }
    if (num_env == 0) {
        num_env = 1;
        std::memset(ps->iid_par[0], 0, 34);
        std::memset(ps->icc_par[0], 0, 34);
        std::memset(ps->ipd_par[0], 0, 34);
        std::memset(ps->opd_par[0], 0, 34);
        if (ps->enable_iid) std::memcpy(ps->iid_par[0], ps->iid_index_prev, 34);
        if (ps->enable_icc) std::memcpy(ps->icc_par[0], ps->icc_index_prev, 34);
        if (ps->enable_ipdopd) {
            std::memcpy(ps->ipd_par[0], ps->ipd_index_prev, 17);
            std::memcpy(ps->opd_par[0], ps->opd_index_prev, 17);
        }
        ps->border[0] = 0;
        ps->border[1] = uint8_t(slots);
    } else if (ps->frame_class == 0) {
        for (int e = 0; e <= num_env; ++e) ps->border[e] = uint8_t(e * slots / num_env);
    } else {
        ps->border[0] = 0;
        for (int e = 1; e <= num_env; ++e) ps->border[e] = ps->border_position[e];
        if (ps->border[num_env] < slots) {
            std::memcpy(ps->iid_par[num_env], ps->iid_par[num_env - 1], 34);
            std::memcpy(ps->icc_par[num_env], ps->icc_par[num_env - 1], 34);
            std::memcpy(ps->ipd_par[num_env], ps->ipd_par[num_env - 1], 34);
            std::memcpy(ps->opd_par[num_env], ps->opd_par[num_env - 1], 34);
            ++num_env;
            ps->border[num_env] = uint8_t(slots);
        }
        // the last border of the frame ends it whatever was transmitted
        ps->border[num_env] = uint8_t(slots);
        for (int e = 1; e < num_env; ++e) {
            if (ps->border[e] > slots - (num_env - e))
                ps->border[e] = uint8_t(slots - (num_env - e));
            else if (ps->border[e] < ps->border[e - 1] + 1)
                ps->border[e] = uint8_t(ps->border[e - 1] + 1);
        }
    }
    std::memcpy(ps->iid_index_prev, ps->iid_par[num_env - 1], 34);
    std::memcpy(ps->icc_index_prev, ps->icc_par[num_env - 1], 34);
    std::memcpy(ps->ipd_index_prev, ps->ipd_par[num_env - 1], 17);
    std::memcpy(ps->opd_index_prev, ps->opd_par[num_env - 1], 17);
    ps->data_available = 0;
    ps->frame_envelopes = uint8_t(num_env);
    if (ps->use34) {
        const bool iid34 = ps->iid_mode == 2 || ps->iid_mode == 5;
        const bool icc34 = ps->icc_mode == 2 || ps->icc_mode == 5;
        const bool ipd34 = ps->ipd_mode == 2 || ps->ipd_mode == 5;
        for (int e = 0; e < num_env; ++e) {
            if (!iid34) map_20_to_34(ps->iid_par[e], 34);
            if (!icc34) map_20_to_34(ps->icc_par[e], 34);
            if (!ipd34) {
                map_20_to_34(ps->ipd_par[e], 17);
                map_20_to_34(ps->opd_par[e], 17);
            }
        }
    }
}

namespace {

struct hybrid_filters {
    // [filter][q][t] complex coefficients: 0 = 8 bands (20), 1 = 12 bands (34),
    // 2 = 8 bands (34), 3 = 4 bands (34)
    aacdlib_ps_complex c8_20[8][13], c12_34[12][13], c8_34[8][13], c4_34[4][13];
    float c2_20[2][13];

    static void modulated(const float* half, int Q, aacdlib_ps_complex (*out)[13]) {
        for (int q = 0; q < Q; ++q)
            for (int t = 0; t < 13; ++t) {
                const float h = half[t <= 6 ? t : 12 - t];
                const double a = -2 * std::numbers::pi * (q + 0.5) * (t - 6) / Q;
                out[q][t] = {float(h * std::cos(a)), float(h * std::sin(a))};
            }
    }
    hybrid_filters() {
        modulated(ps_tables::filter_8_20, 8, c8_20);
        modulated(ps_tables::filter_12_34, 12, c12_34);
        modulated(ps_tables::filter_8_34, 8, c8_34);
        modulated(ps_tables::filter_4_34, 4, c4_34);
        for (int t = 0; t < 13; ++t) {
            const float h = ps_tables::filter_2_20[t <= 6 ? t : 12 - t];
            c2_20[0][t] = h;
            c2_20[1][t] = (t & 1) ? -h : h;
        }
    }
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
        aacdlib_ps_complex work[12 + 32];
        std::memcpy(work, ps->hybrid->history[b], sizeof(aacdlib_ps_complex) * 12);
        for (int n = 0; n < slots; ++n) work[12 + n] = {in[n + 6][b].re, in[n + 6][b].im};
        std::memcpy(ps->hybrid->history[b], work + slots, sizeof(aacdlib_ps_complex) * 12);
        const int Q = splits[b];
        const aacdlib_ps_complex(*c)[13] = nullptr;
        if (Q == 8) c = ps->use34 ? f.c8_34 : f.c8_20;
        if (Q == 12) c = f.c12_34;
        if (Q == 4) c = f.c4_34;
        for (int n = 0; n < slots; ++n) {
            const aacdlib_ps_complex* w = work + n;
            for (int q = 0; q < Q; ++q) {
                float re = 0, im = 0;
                if (Q == 2) {
                    for (int t = 0; t < 13; ++t) {
                        re += f.c2_20[q][t] * w[t].re;
                        im += f.c2_20[q][t] * w[t].im;
                    }
                } else {
                    for (int t = 0; t < 13; ++t) {
                        re += c[q][t].re * w[t].re - c[q][t].im * w[t].im;
                        im += c[q][t].re * w[t].im + c[q][t].im * w[t].re;
                    }
                }
                out.s[n][sub + q] = {re, im};
            }
        }
        sub += Q;
    }
    if (!ps->use34) {
        for (int n = 0; n < slots; ++n) {
            out.s[n][3].re += out.s[n][4].re;
            out.s[n][3].im += out.s[n][4].im;
            out.s[n][2].re += out.s[n][5].re;
            out.s[n][2].im += out.s[n][5].im;
            out.s[n][4] = out.s[n][5] = {0, 0};
        }
    }
}

void aacdlib_ps_hybrid_synthesis(const aacdlib_ps_decoder* ps, const aacdlib_ps_subbands& in,
                                 aacdlib_sbr_complex (*out)[64], int slots) {
    const int* splits = ps->use34 ? splits34 : splits20;
    const int bands = ps->use34 ? 5 : 3;
    for (int n = 0; n < slots; ++n) {
        int sub = 0;
        for (int b = 0; b < bands; ++b) {
            float re = 0, im = 0;
            for (int q = 0; q < splits[b]; ++q) {
                re += in.s[n][sub + q].re;
                im += in.s[n][sub + q].im;
            }
            out[n][b] = {re, im};
            sub += splits[b];
        }
    }
}

uint8_t aacdlib_ps_decode(aacdlib_ps_decoder* ps, aacdlib_sbr_complex (*left)[64], aacdlib_sbr_complex (*right)[64],
                          int slots) {
    aacdlib_ps_decode_parameters(ps, slots);
    struct configuration {
        const uint8_t* group_border;
        const uint16_t* map_group2bk;
        uint8_t num_groups, num_hybrid_groups, nr_par_bands, decay_cutoff;
    };
    static const configuration configurations[2] = {
        {ps_tables::group_border_20, ps_tables::map_group2bk_20, 22, 10, 20, 3},
        {ps_tables::group_border_34, ps_tables::map_group2bk_34, 50, 32, 34, 5}};
    const configuration& c = configurations[ps->use34 ? 1 : 0];
    ps->group_border = c.group_border;
    ps->map_group2bk = c.map_group2bk;
    ps->num_groups = c.num_groups;
    ps->num_hybrid_groups = c.num_hybrid_groups;
    ps->nr_par_bands = c.nr_par_bands;
    ps->decay_cutoff = c.decay_cutoff;
    ps->hybrid->frame_length = uint8_t(slots);
    aacdlib_ps_subbands left_sub, right_sub;
    std::memset(&left_sub, 0, sizeof left_sub);
    std::memset(&right_sub, 0, sizeof right_sub);
    aacdlib_ps_hybrid_analysis(ps, left, left_sub, slots);
    aacdlib_ps_decorrelate(ps, left, right, left_sub, right_sub);
    aacdlib_ps_mix(ps, left, right, left_sub, right_sub);
    aacdlib_ps_hybrid_synthesis(ps, left_sub, left, slots);
    aacdlib_ps_hybrid_synthesis(ps, right_sub, right, slots);
    return 0;
}
