// Parametric-stereo frame procedure and parameter decoding.
#include "ps_decoder.h"

#include <aac_tables/aac_tables.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>

#include "ps_tables.h"

// Creates and frees the decoder state and takes one frame from transmitted parameter indices and a
// mono signal in left to a stereo pair in left and right. aacdlib_ps_decode first has the indices
// turned into absolute values per envelope, then selects the 20- or 34-band layout and runs hybrid
// analysis, decorrelation, mixing and synthesis. The stages share their settings through the
// decoder object. The last envelope's values also stay there as the base for the next frame's time
// deltas, so frames must be decoded in stream order.
aacdlib_ps_decoder* aacdlib_ps_create(uint8_t) {
    // Zeroed, and aligned as its members ask (beyond what malloc promises everywhere).
    auto* ps = new (std::nothrow) aacdlib_ps_decoder();
    if (!ps) return nullptr;
    ps->hybrid = new (std::nothrow) aacdlib_ps_hybrid();
    if (!ps->hybrid) {
        delete ps;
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
    // aacdlib_ps_decode selects both tables again for each frame it processes; these defaults keep
    // the pointers valid until then.
    ps->group_border = ps_tables::group_border_20;
    ps->map_group2bk = ps_tables::map_group2bk_20;
    return ps;
}

void aacdlib_ps_destroy(aacdlib_ps_decoder* ps) {
    if (!ps) return;
    delete ps->hybrid;
    delete ps;
}

namespace {

// Turns n deltas into absolute values in place, based on the same band of the previous envelope
// (dt) or on the band below. previous is already spread to full resolution, hence i * stride: at
// stride 2, coded band 3 finds its base at index 6.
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
        // Each sum is clamped before the next builds on it: with limits -7 and 7, deltas 5, 4, -3
        // give 5, 7, 4, where clamping only at the end would give 5, 7, 6.
        for (int i = 1; i < n; ++i) values[i] = int8_t(std::clamp(values[i] + values[i - 1], lo, hi));
    }
    // Doubles each value, a b c becoming a a b b c c. Running from the top down keeps every source
    // intact until it has been read.
    if (stride == 2)
        for (int i = 2 * n - 1; i >= 1; --i) values[i] = values[i / 2];
}

// Phase indices wrap around instead of saturating: 6 + 3 gives 1, and 1 - 2 gives 7.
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

// Sums the weighted 20-band values into a separate array, because par is both source and
// destination. Rows for bands at or above count are skipped; a sum of -1.5 ends as -1.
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
        // The first envelope builds on the last one of the previous frame, later ones on the
        // decoded row before them, so envelopes must be handled in ascending order.
        const int8_t* piid = e ? ps->iid_par[e - 1] : ps->iid_index_prev;
        const int8_t* picc = e ? ps->icc_par[e - 1] : ps->icc_index_prev;
        const int8_t* pipd = e ? ps->ipd_par[e - 1] : ps->ipd_index_prev;
        const int8_t* popd = e ? ps->opd_par[e - 1] : ps->opd_index_prev;
        std::memset(ps->iid_par[e], 0, 34);
        std::memset(ps->icc_par[e], 0, 34);
        // Only 17 phase values are copied below, so this clearing is what defines entries 17 to
        // 33.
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
    // Without new data the previous values are held for one envelope spanning the frame; a
    // disabled parameter type falls back to zero.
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
        // Evenly spaced borders, rounded down: 30 slots in 4 envelopes give 0, 7, 15, 22, 30.
        for (int e = 0; e <= num_env; ++e) ps->border[e] = uint8_t(e * slots / num_env);
    } else {
        ps->border[0] = 0;
        for (int e = 1; e <= num_env; ++e) ps->border[e] = ps->border_position[e];
        // Transmitted borders may stop short of the frame end; an extra envelope then repeats the
        // last parameters. It takes row num_env, so at most four envelopes may have been
        // transmitted here.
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
        // Forces borders to rise strictly, leaving at least one slot for each envelope still to
        // come. With 32 slots and 4 envelopes, inner borders 31, 31, 31 become 29, 30, 31.
        for (int e = 1; e < num_env; ++e) {
            if (ps->border[e] > slots - (num_env - e))
                ps->border[e] = uint8_t(slots - (num_env - e));
            else if (ps->border[e] < ps->border[e - 1] + 1)
                ps->border[e] = uint8_t(ps->border[e - 1] + 1);
        }
    }
    // Saved before the 34-band mapping below, since the next frame's deltas refer to values at the
    // transmitted resolution.
    std::memcpy(ps->iid_index_prev, ps->iid_par[num_env - 1], 34);
    std::memcpy(ps->icc_index_prev, ps->icc_par[num_env - 1], 34);
    std::memcpy(ps->ipd_index_prev, ps->ipd_par[num_env - 1], 17);
    std::memcpy(ps->opd_index_prev, ps->opd_par[num_env - 1], 17);
    ps->data_available = 0;
    // The border at this index equals slots in every branch above; decorrelation takes its slot
    // count from it.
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

uint8_t aacdlib_ps_decode(aacdlib_ps_decoder* ps, aacdlib_sbr_complex (*left)[64], aacdlib_sbr_complex (*right)[64],
                          int slots) {
    // SBR frames have 30 or 32 slots; the hybrid analysis takes them in pairs
    // and the delays reach 14 slots back
    if (slots < 14 || slots > 32 || slots % 2) {
        // Unsupported lengths give plain mono: right receives a copy of left, and the decoder
        // state, including pending parameters, is left untouched.
        std::memcpy(right, left, sizeof(aacdlib_sbr_complex[64]) * size_t(slots < 0 ? 0 : slots > 32 ? 32 : slots));
        return 1;
    }
    aacdlib_ps_decode_parameters(ps, slots);
    struct configuration {
        const uint8_t* group_border;
        const uint16_t* map_group2bk;
        uint8_t num_groups, num_hybrid_groups, nr_par_bands;
    };
    static const configuration configurations[2] = {
        {ps_tables::group_border_20, ps_tables::map_group2bk_20, 22, 10, 20},
        {ps_tables::group_border_34, ps_tables::map_group2bk_34, 50, 32, 34}};
    const configuration& c = configurations[ps->use34 ? 1 : 0];
    // The later stages read the layout from ps, so it must be complete before they run; use34 may
    // differ from frame to frame.
    ps->group_border = c.group_border;
    ps->map_group2bk = c.map_group2bk;
    ps->num_groups = c.num_groups;
    ps->num_hybrid_groups = c.num_hybrid_groups;
    ps->nr_par_bands = c.nr_par_bands;
    ps->hybrid->frame_length = uint8_t(slots);
    // every sub-band sample used is written first, so the buffers are not
    // cleared; only the 20-band layout's last all-pass register also reads
    // sub-bands 12-15
    aacdlib_ps_subbands left_sub, right_sub;
    if (!ps->use34)
        for (int n = 0; n < slots; ++n) {
            std::memset(&left_sub.s[n][12], 0, sizeof(aacdlib_ps_complex) * 4);
            std::memset(&right_sub.s[n][12], 0, sizeof(aacdlib_ps_complex) * 4);
        }
    aacdlib_ps_hybrid_analysis(ps, left, left_sub, slots);
    // Must see left before mixing gets it as writable: its last 14 slots are stored as the delay
    // history for the next frame.
    aacdlib_ps_decorrelate(ps, left, right, left_sub, right_sub);
    aacdlib_ps_mix(ps, left, right, left_sub, right_sub);
    aacdlib_ps_hybrid_synthesis(ps, left_sub, left, slots);
    aacdlib_ps_hybrid_synthesis(ps, right_sub, right, slots);
    return 0;
}
