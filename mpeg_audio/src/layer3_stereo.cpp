/*
 * Rebuilds left and right spectra in place from mid/side or intensity coded lines. Without
 * intensity, joint_stereo handles the used lines in one pass. Otherwise it goes down from the
 * highest band, applying intensity until the right channel shows a non-zero line and M/S, if
 * enabled, from there on. Short bands are indexed band by band and window by window, so this has
 * to run before reorder_short.
 */
#include <algorithm>
#include <cmath>

#include "layer3.h"
#include "x86/lines_sse2.h"

namespace {

constexpr float inv_sqrt2 = 0.70710678118654752f;

void mid_side(float* l, float* r, unsigned n) {
    unsigned i = 0;
#if defined(__SSE2__)
    // The SSE2 form returns how many lines it handled; the loop below finishes the rest.
    i = mpa_x86::mid_side(l, r, n, inv_sqrt2);
#endif
    for (; i < n; ++i) {
        float m = l[i], s = r[i];
        l[i] = (m + s) * inv_sqrt2;
        r[i] = (m - s) * inv_sqrt2;
    }
}

bool all_zero(const float* p, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
        if (p[i] != 0.0f) return false;
    return true;
}

struct stereo_context {
    bool lsf;
    bool ms;
    float lsf_io;  // 2^(-1/4) or 2^(-1/2) by the intensity scale

    // Applies intensity position `pos` (or M/S for an illegal one) to n lines.
    void intensity(float* l, float* r, unsigned n, unsigned pos, uint8_t illegal) const {
        float kl, kr;
        if (!lsf) {
            // MPEG-1 positions run from 0 to 6; from 7 on, the band falls back to M/S or stays as
            // it is.
            if (pos >= 7) {
                if (ms) mid_side(l, r, n);
                return;
            }
            double a = pos * M_PI / 12.0;
            double s = std::sin(a), c = std::cos(a);
            // Dividing by s + c avoids the tangent, which blows up at position 6. Position 0 puts
            // the signal on the right, 3 gives 0.5 to both and 6 puts it on the left.
            kl = static_cast<float>(s / (s + c));
            kr = static_cast<float>(c / (s + c));
        } else {
            if (pos == illegal) {
                if (ms) mid_side(l, r, n);
                return;
            }
            kl = kr = 1.0f;
            // Odd positions attenuate the left, even ones the right. With lsf_io = 2^(-1/2),
            // position 3 gives kl = 0.5 and kr = 1; position 0 leaves both at 1.
            if (pos & 1)
                kl = std::pow(lsf_io, static_cast<float>((pos + 1) / 2));
            else
                kr = std::pow(lsf_io, static_cast<float>(pos / 2));
        }
        for (unsigned i = 0; i < n; ++i) {
            // The left channel carries the shared signal, so it is saved before being overwritten.
            float v = l[i];
            l[i] = v * kl;
            r[i] = v * kr;
        }
    }
};

}  // namespace

void joint_stereo(const frame_header& h, const band_layout& b, const granule_channel_info& g,
                  const layer3_scalefactors& sf, float* left, float* right, unsigned lines_in_use) {
    stereo_context ctx{h.lower_sampling_frequency(), (h.mode_extension & 2) != 0,
                       (g.scalefac_compress & 1) ? 0.70710678118654752f : 0.84089641525371454f};
    if (!(h.mode_extension & 1)) {
        // Above both channels' non-zero lines, sums and differences of zeros.
        if (ctx.ms) mid_side(left, right, std::min((lines_in_use + 3) & ~3u, 576u));
        return;
    }

    // Intensity stereo covers the bands above the last non-zero band of the
    // right channel; the last band takes the position of the one below it.
    bool long_part_open = true;  // no non-zero line found above the long part
    if (b.short_blocks) {
        // Each window has its own intensity limit, which is why the flags are kept apart.
        bool nonzero_found[3] = {false, false, false};
        for (int band = 12; band >= static_cast<int>(b.short_start); --band) {
            unsigned width = b.short_lines[band + 1] - b.short_lines[band];
            unsigned start = 3u * b.short_lines[band];
            unsigned pos_band = band == 12 ? 11 : static_cast<unsigned>(band);
            for (unsigned w = 0; w < 3; ++w) {
                float* l = left + start + w * width;
                float* r = right + start + w * width;
                // The test must come before the band is processed, since intensity and M/S both
                // write to r.
                if (!nonzero_found[w] && !all_zero(r, width)) nonzero_found[w] = true;
                if (nonzero_found[w]) {
                    if (ctx.ms) mid_side(l, r, width);
                } else {
                    ctx.intensity(l, r, width, sf.s[pos_band][w], sf.s_illegal[pos_band]);
                }
            }
        }
        // A non-zero line in even one window puts the long part below the intensity range.
        long_part_open = !(nonzero_found[0] || nonzero_found[1] || nonzero_found[2]);
    }
    const unsigned long_bands = b.short_blocks ? b.long_end : 22;
    for (int band = static_cast<int>(long_bands) - 1; band >= 0; --band) {
        unsigned start = b.long_lines[band];
        unsigned width = b.long_lines[band + 1] - start;
        float* l = left + start;
        float* r = right + start;
        // Once closed, the flag stays closed for the lower bands, and their right-channel lines
        // need no more scanning.
        if (long_part_open && !all_zero(r, width)) long_part_open = false;
        if (!long_part_open) {
            if (ctx.ms) mid_side(l, r, width);
        } else {
            unsigned pos_band = band == 21 ? 20 : static_cast<unsigned>(band);
            ctx.intensity(l, r, width, sf.l[pos_band], sf.l_illegal[pos_band]);
        }
    }
}
