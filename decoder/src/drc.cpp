// Dynamic range control with the decoder's cut and boost factors.
#include <cmath>
#include <cstdlib>

#include "decoder_internal.h"

aacdlib_drc* aacdlib_drc_create(float cut, float boost) {
    auto* drc = static_cast<aacdlib_drc*>(std::calloc(1, sizeof(aacdlib_drc)));
    if (!drc) return nullptr;
    drc->cut_factor = cut;
    drc->boost_factor = boost;
    drc->num_bands = 1;
    drc->band_top[0] = 255;
    drc->dyn_rng_sgn[0] = 1;
    drc->dyn_rng_ctl[0] = 0;
    return drc;
}

void aacdlib_drc_destroy(aacdlib_drc* drc) { std::free(drc); }

// The control value scales with the cut or boost factor and its sign; the
// reference-level correction keeps its own sign, and without a transmitted
// reference level (treated as 80) there is none.
void aacdlib_drc_apply(const aacdlib_drc* drc, float* spectrum) {
    const unsigned bands = drc->num_bands == 1 ? 1 : drc->num_bands;
    unsigned bottom = 0;
    const float inv24 = 1.0f / 24.0f;
    const int ref = drc->prog_ref_level_present ? drc->prog_ref_level : 80;
    for (unsigned i = 0; i < bands && i < 17; ++i) {
        unsigned top = drc->num_bands == 1 ? 1024 : 4u * (drc->band_top[i] + 1u);
        if (top > 1024) top = 1024;
        const float control = float(drc->dyn_rng_ctl[i]) *
                              (drc->dyn_rng_sgn[i] ? -drc->cut_factor : drc->boost_factor);
        const float exponent = (control + float(ref - 80)) * inv24;
        const float factor = float(std::pow(2.0, double(exponent)));
        for (unsigned k = bottom; k < top; ++k) spectrum[k] *= factor;
        if (top > bottom) bottom = top;
    }
}
