/*
 * Splits the three lowest QMF bands of both channels into 16 hybrid bands, sums energies and cross
 * terms per stereo band, derives a level and a coherence parameter, and replaces the left rows by
 * a mono downmix delayed six slots. A parameter window joins the second half of one frame to the
 * first half of the next, so the sums in acc live on between calls. The encoding call computes
 * column 0 of iid and icc and moves the older values to column 1, which the writer quantises.
 * Create must come first, and the bit buffer must be emptied before each write.
 */
#include "ps_encoder.h"

#include <cmath>
#include <cstring>

#include "aac_tables/aac_tables.h"
#include "vmath/vmath.h"

namespace {

const float g8[13] = {0.0074608293f, 0.02270421f, 0.04546866f, 0.07266114f, 0.098851085f, 0.1179371f, 0.125f,
                      0.1179371f, 0.098851085f, 0.07266114f, 0.04546866f, 0.02270421f, 0.0074608293f};
// The zeros at taps 2 and 10 matter: there the four modulations add up instead of cancelling, so
// only the centre tap survives in the sum of the sub-bands, with weight 4 * 0.25 = 1.
const float g4[13] = {-0.0030515192f, -0.007948623f, 0.0f, 0.04318924f, 0.12542449f, 0.21227807f, 0.25f,
                      0.21227807f, 0.12542449f, 0.04318924f, 0.0f, -0.007948623f, -0.0030515192f};

struct hybrid_filters {
    // h[band][q][m] for QMF band 0 (8 sub-bands) and bands 1, 2 (4 each).
    float re[3][8][13];
    float im[3][8][13];
    hybrid_filters() {
        const double pi = 3.14159265358979323846;
        for (int b = 0; b < 3; ++b) {
            const int q_count = b == 0 ? 8 : 4;
            const float* g = b == 0 ? g8 : g4;
            for (int q = 0; q < q_count; ++q)
                for (int m = 0; m < 13; ++m) {
                    // Taps are centred on m = 6, which gives each sub-band a delay of six slots.
                    // The half step in q + 0.5 places the sub-bands symmetrically around zero
                    // frequency.
                    const double phase = 2 * pi / q_count * (q + 0.5) * (m - 6);
                    re[b][q][m] = static_cast<float>(g[m] * vmath::cos(phase));
                    im[b][q][m] = static_cast<float>(g[m] * vmath::sin(phase));
                }
        }
    }
};

// Built on the first call and read-only afterwards, so all encoders can share it.
const hybrid_filters& filters() {
    static const hybrid_filters f;
    return f;
}

const int hybrid_first[3] = {0, 8, 12};
const int hybrid_count[3] = {8, 4, 4};

// Stereo-band sources of the 20-band partition: hybrid bands, then QMF ranges.
const int band_hybrid[8] = {0, 1, 2, 3, 10, 11, 12, 13};
// Both ends are inclusive and index 0 belongs to stereo band 8: band 15 reads entry 7, QMF bands
// 11 to 13. The ranges start at 3 because bands 0 to 2 are covered by hybrid bands.
const int band_qmf_lo[12] = {3, 4, 5, 6, 7, 8, 9, 11, 14, 18, 23, 35};
const int band_qmf_hi[12] = {3, 4, 5, 6, 7, 8, 10, 13, 17, 22, 34, 63};

// Compared with log2 of the amplitude ratio, and must stay ascending because the last threshold
// reached gives the index.
const float iid_thresholds[7] = {0.1661f, 0.4983f, 0.9135f, 1.4118f, 1.9932f, 2.6576f, 3.5711f};
const float icc_thresholds[7] = {0.0889f, 0.2298f, 0.36425f, 0.5045f, 0.6351f, 0.7996f, 0.94565f};

// Magnitudes of the normalised cross term between which a phase offset turns
// from lost coherence into a coherent pair (see coherence()).
const double phase_blend_from = 0.6;
const double phase_blend_to = 0.95;

}  // namespace

// The memset has to precede the bit buffer setup, which it would otherwise wipe. The initial icc
// of -1 quantises to index 0, the same as full coherence.
int32_t sbr_enc_ps_create(sbr_enc_ps_encoder* ps, int32_t mode) {
    if (!ps) return 1;
    std::memset(ps, 0, sizeof *ps);
    ps->ps_mode = mode;
    ps->twenty_bands = (mode & 0x20000) ? 0 : 1;
    ps->num_bands = ps->twenty_bands ? 20 : 10;
    for (int b = 0; b < 20; ++b) ps->icc[b][0] = -1.0f;
    aac_core_bitbuf_init(&ps->bit_buffer, ps->bit_array, 270);
    return 0;
}

void sbr_enc_hybrid_analysis(float* const* qmf_re, float* const* qmf_im, float (*hyb_re)[16], float (*hyb_im)[16],
                             sbr_enc_hybrid_state* state) {
    const hybrid_filters& f = filters();
    for (int b = 0; b < 3; ++b) {
        // 12 kept samples followed by 32 new ones: the filter reads index 12 + s - m, from 0 (s =
        // 0, m = 12) to 43 (s = 31, m = 0).
        float xr[44], xi[44];
        std::memcpy(xr, state->history_re[b], sizeof state->history_re[b]);
        std::memcpy(xi, state->history_im[b], sizeof state->history_im[b]);
        for (int s = 0; s < 32; ++s) {
            xr[12 + s] = qmf_re[s][b];
            xi[12 + s] = qmf_im[s][b];
        }
        for (int s = 0; s < 32; ++s)
            for (int q = 0; q < hybrid_count[b]; ++q) {
                float yr = 0, yi = 0;
                for (int m = 0; m < 13; ++m) {
                    const float ar = xr[12 + s - m], ai = xi[12 + s - m];
                    const float hr = f.re[b][q][m], hi = f.im[b][q][m];
                    yr += hr * ar - hi * ai;
                    yi += hr * ai + hi * ar;
                }
                hyb_re[s][hybrid_first[b] + q] = yr;
                hyb_im[s][hybrid_first[b] + q] = yi;
            }
        // Slots 20 to 31 become the next frame's history, taken from the copy because the caller's
        // left rows are overwritten later.
        std::memcpy(state->history_re[b], xr + 32, sizeof state->history_re[b]);
        std::memcpy(state->history_im[b], xi + 32, sizeof state->history_im[b]);
    }
}

// Plain addition is enough to rebuild a band: the modulations cancel at every tap but the centre,
// where 8 * 0.125 and 4 * 0.25 both give 1. The result is the input of six slots earlier.
void sbr_enc_hybrid_synthesis(const float (*hyb_re)[16], const float (*hyb_im)[16], float* const* qmf_re,
                              float* const* qmf_im) {
    for (int s = 0; s < 32; ++s)
        for (int b = 0; b < 3; ++b) {
            float r = 0, i = 0;
            for (int q = 0; q < hybrid_count[b]; ++q) {
                r += hyb_re[s][hybrid_first[b] + q];
                i += hyb_im[s][hybrid_first[b] + q];
            }
            qmf_re[s][b] = r;
            qmf_im[s][b] = i;
        }
}

namespace {

// QMF sample of `slot - 6`: the previous frame's delay rows for the first six slots.
inline void delayed(const sbr_enc_ps_encoder* ps, int ch, float* const* re, float* const* im, int slot, int band,
                    float& r, float& i) {
    // Slot 0 reads the previous frame's slot 26, slot 5 its slot 31, and slot 6 the current row 0.
    // This matches the delay of the hybrid filters.
    if (slot < 6) {
        r = ps->delay_re[ch][slot][band];
        i = ps->delay_im[ch][slot][band];
    } else {
        r = re[slot - 6][band];
        i = im[slot - 6][band];
    }
}

// Adds 16 slots to acc without clearing it. Hybrid samples and delayed QMF samples refer to the
// same instant, so all stereo bands cover the same stretch of time.
void accumulate(sbr_enc_ps_encoder* ps, int first_slot, float* const* lre, float* const* lim, float* const* rre,
                float* const* rim, bool add_floor) {
    for (int band = 0; band < 20; ++band) {
        double a = 0, b = 0, c = 0, d = 0;
        for (int s = first_slot; s < first_slot + 16; ++s) {
            auto add = [&](float lr, float li, float rr, float ri) {
                a += lr * lr + li * li;
                b += rr * rr + ri * ri;
                c += lr * rr + li * ri;
                d += li * rr - lr * ri;
            };
            if (band < 8) {
                const int h = band_hybrid[band];
                add(ps->hybrid_re[0][s][h], ps->hybrid_im[0][s][h], ps->hybrid_re[1][s][h], ps->hybrid_im[1][s][h]);
            } else {
                for (int k = band_qmf_lo[band - 8]; k <= band_qmf_hi[band - 8]; ++k) {
                    float lr, li, rr, ri;
                    delayed(ps, 0, lre, lim, s, k, lr, li);
                    delayed(ps, 1, rre, rim, s, k, rr, ri);
                    add(lr, li, rr, ri);
                }
            }
        }
        ps->acc[0][band] += static_cast<float>(a);
        ps->acc[1][band] += static_cast<float>(b);
        ps->acc[2][band] += static_cast<float>(c);
        ps->acc[3][band] += static_cast<float>(d);
        // Added once per parameter window. For silence all four sums equal the floor: the level
        // ratio is 1 and the coherence comes out above 1, which is cut to icc 0, so a silent pair
        // reads as centred and coherent.
        if (add_floor)
            for (int j = 0; j < 4; ++j) ps->acc[j][band] += 0.0001f;
    }
}

// Correlation for the bands that may read a phase offset as lost coherence.
// No phase parameters are sent, so a decoder renders a low coherence by
// mixing in its decorrelated copy of the downmix; on a steady tone that copy is
// the downmix shifted in phase, and the mix comes out as a level difference
// between the channels (tens of dB near 135 degrees). A pair that is coherent
// apart from a phase offset is therefore taken by the magnitude of its cross
// term; a noise-like pair keeps the real part, which renders its width, and in
// between the two blend so that the parameter moves smoothly.
double coherence(double real_part, double magnitude) {
    // Example: a magnitude of 0.775 gives w = 0.5, so a real part of -0.2 becomes -0.2 + 0.5 *
    // 0.975 = 0.2875.
    double w = (magnitude - phase_blend_from) / (phase_blend_to - phase_blend_from);
    w = w < 0 ? 0 : w > 1 ? 1 : w;
    return real_part + w * (magnitude - real_part);
}

void compute_parameters(sbr_enc_ps_encoder* ps) {
    for (int k = 0; k < ps->num_bands; ++k) {
        double a, b, c, d;
        if (ps->twenty_bands) {
            a = ps->acc[0][k]; b = ps->acc[1][k]; c = ps->acc[2][k]; d = ps->acc[3][k];
        } else {
            // Ten-band mode adds neighbouring pairs of the 20 bands, so accumulation is the same
            // in both modes.
            a = ps->acc[0][2 * k] + ps->acc[0][2 * k + 1];
            b = ps->acc[1][2 * k] + ps->acc[1][2 * k + 1];
            c = ps->acc[2][2 * k] + ps->acc[2][2 * k + 1];
            d = ps->acc[3][2 * k] + ps->acc[3][2 * k + 1];
        }
        const double ab = a * b > 0 ? a * b : 1e-30;
        const double magnitude = std::sqrt((c * c + d * d) / ab);
        // From band 12 up in 20-band mode the magnitude alone counts and phase is ignored; every
        // other case blends.
        const double rho = (ps->twenty_bands && k >= 12) ? magnitude : coherence(c / std::sqrt(ab), magnitude);
        // Maps coherence 1 to 0, 0 to 0.707 and -1 to 1. Values above 1, possible through the
        // added floor, would make the root's argument negative.
        ps->icc[k][0] = rho > 1.0 ? 0.0f : static_cast<float>(std::sqrt(0.5 * (1.0 - rho)));
        // 1.4427 is 1 / ln 2, so this is log2 of the amplitude ratio: four times the energy on the
        // left gives 1.0, which quantises to 3.
        ps->iid[k][0] = static_cast<float>(1.4427 * vmath::log(std::sqrt((a > 0 ? a : 1e-30) / (b > 0 ? b : 1e-30))));
    }
    // The window is finished; the second half of the current frame must start from zero.
    std::memset(ps->acc, 0, sizeof ps->acc);
}

void downmix_sample(float& lr, float& li, float rr, float ri) {
    const float e = 0.5f * (lr * lr + li * li + rr * rr + ri * ri) + 0.0001f;
    // Equals half the energy of the sum signal plus the floor, since e holds half the energies of
    // both channels.
    const float f = e + (lr * rr + li * ri);
    // The gain gives the output the mean energy of the two channels: two equal samples of 1 give g
    // near 0.5 and an output near 1. It stops at 2, the value the root reaches at 8 f = e, so
    // channels that cancel are not blown up and a tiny f is never a divisor.
    const float g = 8.0f * f < e ? 2.0f : std::sqrt(0.5f * e / f);
    lr = g * (lr + rr);
    li = g * (li + ri);
}

}  // namespace

void sbr_enc_ps_encode_frame(sbr_enc_ps_encoder* ps, float* const* lre, float* const* lim, float* const* rre,
                             float* const* rim) {
    sbr_enc_hybrid_analysis(lre, lim, ps->hybrid_re[0], ps->hybrid_im[0], &ps->hybrid[0]);
    sbr_enc_hybrid_analysis(rre, rim, ps->hybrid_re[1], ps->hybrid_im[1], &ps->hybrid[1]);
    for (int b = 0; b < 20; ++b) {
        ps->iid[b][1] = ps->iid[b][0];
        ps->icc[b][1] = ps->icc[b][0];
    }
    // Completes the window begun by the previous call's slots 16 to 31. The parameters have to be
    // computed before the second half of this frame is added below.
    accumulate(ps, 0, lre, lim, rre, rim, true);
    compute_parameters(ps);
    accumulate(ps, 16, lre, lim, rre, rim, false);

    float saved_re[6][64], saved_im[6][64];
    // The downmix overwrites the left rows, so the six input rows the next frame needs are set
    // aside first.
    for (int s = 0; s < 6; ++s) {
        std::memcpy(saved_re[s], lre[26 + s], sizeof saved_re[s]);
        std::memcpy(saved_im[s], lim[26 + s], sizeof saved_im[s]);
    }
    // Runs downwards because row s is written from row s - 6: ascending order would feed finished
    // downmix rows back in as input.
    for (int s = 31; s >= 0; --s) {
        for (int h = 0; h < 16; ++h)
            downmix_sample(ps->hybrid_re[0][s][h], ps->hybrid_im[0][s][h], ps->hybrid_re[1][s][h],
                           ps->hybrid_im[1][s][h]);
        for (int k = 3; k < 64; ++k) {
            float lr, li, rr, ri;
            delayed(ps, 0, lre, lim, s, k, lr, li);
            delayed(ps, 1, rre, rim, s, k, rr, ri);
            downmix_sample(lr, li, rr, ri);
            lre[s][k] = lr;
            lim[s][k] = li;
        }
    }
    // The right rows are never written here and can be copied directly, while the left ones come
    // from the saved copy.
    for (int s = 0; s < 6; ++s) {
        std::memcpy(ps->delay_re[0][s], saved_re[s], sizeof saved_re[s]);
        std::memcpy(ps->delay_im[0][s], saved_im[s], sizeof saved_im[s]);
        std::memcpy(ps->delay_re[1][s], rre[26 + s], sizeof saved_re[s]);
        std::memcpy(ps->delay_im[1][s], rim[26 + s], sizeof saved_im[s]);
    }
    // Must follow the downmix loop, which has put the mono signal into the left hybrid bands; it
    // fills QMF bands 0 to 2, which that loop leaves alone.
    sbr_enc_hybrid_synthesis(ps->hybrid_re[0], ps->hybrid_im[0], lre, lim);
}

namespace {

// Returns -7 to 7, symmetric around a dead zone: 1.0 passes 0.9135 but not 1.4118 and gives 3, and
// -1.0 gives -3.
int32_t quantise_iid(float x) {
    if (x >= -iid_thresholds[0] && x <= iid_thresholds[0]) return 0;
    int32_t k = 0;
    if (x > 0) {
        for (int i = 0; i < 7; ++i)
            if (x >= iid_thresholds[i]) k = i + 1;
        return k;
    }
    for (int i = 0; i < 7; ++i)
        if (x <= -iid_thresholds[i]) k = i + 1;
    return -k;
}

// Returns 0 to 7; uncorrelated channels (0.707) give 5.
int32_t quantise_icc(float y) {
    if (y <= icc_thresholds[0]) return 0;
    int32_t k = 0;
    for (int i = 0; i < 7; ++i)
        if (y >= icc_thresholds[i]) k = i + 1;
    return k;
}

// There is no range check: the delta must have an entry in the book. Indices within -7 to 7 keep
// level deltas within -14 to 14, and coherence deltas stay within -7 to 7.
void write_code(aac_core_bit_buffer* bb, const aac_tables::sbr_codebook& book, int32_t delta) {
    const auto& cw = book.book.codewords[delta + book.value_offset];
    aac_core_bitbuf_write(bb, cw.code, cw.length);
}

int32_t length_of(const aac_tables::sbr_codebook& book, int32_t delta) {
    return book.book.codewords[delta + book.value_offset].length;
}

}  // namespace

int32_t sbr_enc_write_ps_data(sbr_enc_ps_encoder* ps, int32_t header_due) {
    aac_core_bit_buffer* bb = &ps->bit_buffer;
    // Tested before any state changes, so a refused call leaves the time-delta references intact.
    if (aac_core_bitbuf_bit_count(bb) != 0) return -1;
    aac_core_bitbuf_reset(bb, ps->bit_array, 270);
    const int32_t n = ps->num_bands;
    // Each parameter counts as off until a non-zero index turns up. A due header rules out the
    // shortcut of sending nothing new.
    int32_t iid_off = 1, icc_off = 1, unchanged = header_due ? 0 : 1;
    int32_t iid_index[20], icc_index[20], iid_df[20], iid_dt[20], icc_df[20], icc_dt[20];
    int32_t iid_fbits = 0, iid_tbits = 0, icc_fbits = 0, icc_tbits = 0;
    using namespace aac_tables;
    for (int32_t b = 0; b < n; ++b) {
        iid_index[b] = quantise_iid(ps->iid[b][1]);
        if (iid_index[b]) iid_off = 0;
        iid_df[b] = b == 0 ? iid_index[b] : iid_index[b] - iid_index[b - 1];
        // The reference is the preceding successful call's index, replaced a few lines down in
        // every frame, whether or not time deltas are chosen.
        iid_dt[b] = iid_index[b] - ps->prev_iid_index[b];
        iid_fbits += length_of(ps_huffman_iid_df, iid_df[b]);
        iid_tbits += length_of(ps_huffman_iid_dt, iid_dt[b]);
        if (iid_dt[b]) unchanged = 0;
        ps->prev_iid_index[b] = iid_index[b];

        icc_index[b] = quantise_icc(ps->icc[b][1]);
        if (icc_index[b]) icc_off = 0;
        icc_df[b] = b == 0 ? icc_index[b] : icc_index[b] - icc_index[b - 1];
        icc_dt[b] = icc_index[b] - ps->prev_icc_index[b];
        icc_fbits += length_of(ps_huffman_icc_df, icc_df[b]);
        icc_tbits += length_of(ps_huffman_icc_dt, icc_dt[b]);
        if (icc_dt[b]) unchanged = 0;
        ps->prev_icc_index[b] = icc_index[b];
    }
    // Time deltas need the previous frame, so a frame with a due header uses frequency deltas and
    // can be decoded on its own. A tie also goes to frequency.
    const bool iid_time = iid_tbits < iid_fbits && !header_due;
    const bool icc_time = icc_tbits < icc_fbits && !header_due;
    bool header;
    if (!ps->header_written || header_due) {
        header = true;
        ps->header_written = 1;
    } else {
        // The enable bits travel only in the header, so a parameter that switches on or off forces
        // one.
        header = iid_off != ps->prev_iid_off || icc_off != ps->prev_icc_off;
    }
    const int32_t mode_bits = ps->twenty_bands ? 1 : 0;
    aac_core_bitbuf_write(bb, header ? 1 : 0, 1);
    if (header) {
        aac_core_bitbuf_write(bb, 1 - iid_off, 1);
        if (!iid_off) aac_core_bitbuf_write(bb, mode_bits, 3);
        aac_core_bitbuf_write(bb, 1 - icc_off, 1);
        if (!icc_off) aac_core_bitbuf_write(bb, mode_bits, 3);
        aac_core_bitbuf_write(bb, 0, 1);  // enable_ext
    }
    aac_core_bitbuf_write(bb, 0, 1);  // frame_class
    // Writes 0 when all indices equal the previous ones, and no parameter data follows; otherwise
    // 1, a single set of parameters.
    aac_core_bitbuf_write(bb, static_cast<uint32_t>(1 - unchanged), 2);
    if (!unchanged) {
        if (!iid_off) {
            aac_core_bitbuf_write(bb, iid_time ? 1 : 0, 1);
            for (int32_t b = 0; b < n; ++b)
                write_code(bb, iid_time ? ps_huffman_iid_dt : ps_huffman_iid_df, iid_time ? iid_dt[b] : iid_df[b]);
        }
        if (!icc_off) {
            aac_core_bitbuf_write(bb, icc_time ? 1 : 0, 1);
            for (int32_t b = 0; b < n; ++b)
                write_code(bb, icc_time ? ps_huffman_icc_dt : ps_huffman_icc_df, icc_time ? icc_dt[b] : icc_df[b]);
        }
    }
    ps->prev_iid_off = iid_off;
    ps->prev_icc_off = icc_off;
    // The bits stay in the buffer, and until they are taken out the next call returns -1.
    return aac_core_bitbuf_bit_count(bb);
}
