// Spectral reconstruction: inverse quantisation, the tool order, the filter
// bank and the SBR step, plus the per-position channel buffers.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "decoder_internal.h"
#include "sbr/sbr_decoder.h"
#include "x86/iq_sse2.h"

namespace {

// Turns the quantised lines of one channel element into time samples, in place in buffers owned by
// the decoder object. Both entry points first see that the element's channels have their arrays,
// then run dequantisation, noise substitution, prediction, TNS, dynamic range control and the
// inverse filter bank over a scratch spectrum. A pair adds its stereo steps before prediction,
// while both spectra are at hand. Overlap, predictor, LTP and window shape state is kept per
// channel number and carries over to the next frame, so the order of the steps matters. SBR comes
// last and overwrites the core samples with its own output.
uint8_t inverse_quantise(const aacdlib_ics* ics, const int16_t* in, float* spectrum, uint16_t frame_length) {
    const aacdlib_iq_tables& t = aacdlib_iq();
    const unsigned window_lines = ics->swb_offset_max;
    // With this flag set the spectrum already holds the scaled values, so `in` is not read and
    // only the gaps are filled with zeros.
    if (ics->dequantised) {
        // Each window's coded sections in place: what lies between them and
        // above them is cleared, each run at once.
        const auto edge = [&](unsigned b) { return std::min<unsigned>(ics->swb_offset[b], window_lines); };
        // Lines from the end of the last band upwards are not touched here.
        const unsigned end = edge(ics->num_swb);
        for (int g = 0, window = 0; g < ics->num_window_groups; ++g)
            for (unsigned w = 0; w < ics->window_group_length[g]; ++w, ++window) {
                float* lines = spectrum + window * window_lines;
                // First line of the window not yet covered by a coded section or a clear. With
                // coded sections 0..20 and 40..60 and an end of 100, the loop clears 20..40 and
                // the step after it clears 60..100.
                unsigned zero_from = 0;
                for (int i = 0; i < ics->num_sec[g]; ++i) {
                    if (!aacdlib_book_has_values(ics->sect_cb[g][i])) continue;
                    const unsigned lo = edge(ics->sect_start[g][i]), hi = edge(ics->sect_end[g][i]);
                    if (lo > zero_from) std::memset(lines + zero_from, 0, sizeof(float) * (lo - zero_from));
                    zero_from = std::max(zero_from, hi);
                }
                if (end > zero_from) std::memset(lines + zero_from, 0, sizeof(float) * (end - zero_from));
            }
        // The range check was made when the values were written, so its result is taken over from
        // the ics.
        return ics->too_large ? 17 : 0;
    }
    uint8_t err = 0;
    unsigned group_start = 0;
    for (int g = 0; g < ics->num_window_groups; ++g) {
        const unsigned f = ics->window_group_length[g];
        unsigned band_offset = 0;
        for (int b = 0; b < ics->num_swb; ++b) {
            unsigned hi = ics->swb_offset[b + 1];
            if (hi > window_lines) hi = window_lines;
            const unsigned lo = ics->swb_offset[b];
            // A band that starts at or beyond the window's end gets width 0, which keeps the
            // unsigned subtraction from wrapping.
            const unsigned width = hi > lo ? hi - lo : 0;
            // Codebooks are looked up only below max_sfb; the bands from there on count as zero
            // bands and are still cleared.
            const uint8_t cb = b < ics->max_sfb ? ics->sfb_cb[g][b] : uint8_t(ZERO_HCB);
            if (!aacdlib_book_has_values(cb)) {
                // No values were transmitted for these bands.
                for (unsigned w = 0; w < f; ++w) {
                    float* out = spectrum + group_start + w * window_lines + band_offset;
                    for (unsigned k = 0; k < width; ++k) out[k] = 0.0f;
                }
                in += f * width;
                band_offset += width;
                continue;
            }
            // One scale factor serves the band in all windows of the group.
            const float gain = aacdlib_band_gain(t, ics->scale_factors[g][b]);
            for (unsigned w = 0; w < f; ++w) {
                float* out = spectrum + group_start + w * window_lines + band_offset;
                // Branch-free: the sign goes onto the product as a bit, and an
                // out-of-range magnitude only marks the frame, which then fails.
                unsigned too_large = 0;
                unsigned k = 0;
#if defined(__SSE2__)
                // Handles the first k lines; the scalar loop below finishes the rest, or does them
                // all without SSE2.
                k = aacdlib_x86::inverse_quantise_x8(in, out, width, gain, t.pow43, &too_large);
#endif
                for (; k < width; ++k) {
                    const int32_t x = in[k];
                    // Bit 31 of a negative int32_t is also where a float keeps its sign. For x =
                    // -8 and a gain of 1, the table gives 16 and the XOR makes it -16.
                    const uint32_t sign = uint32_t(x) & 0x80000000u;
                    const uint32_t m = uint32_t(x < 0 ? -x : x);
                    // Non-zero from 8192 upwards: 8191 >> 13 is 0, 8192 >> 13 is 1. The mask in
                    // the lookup keeps such a magnitude inside the table.
                    too_large |= m >> 13;
                    uint32_t bits;
                    const float v = gain * t.pow43[m & 8191];
                    std::memcpy(&bits, &v, 4);
                    bits ^= sign;
                    std::memcpy(out + k, &bits, 4);
                }
                // The error is only noted, so the remaining bands are still written before the
                // caller sees 17.
                if (too_large) err = 17;
                in += width;
            }
            band_offset += width;
        }
        group_start += f * window_lines;
    }
    (void)frame_length;
    return err;
}

}  // namespace

// The tables are built on the first call and shared by all decoders; the language makes this
// initialisation happen once even with several threads.
const aacdlib_iq_tables& aacdlib_iq() {
    static const aacdlib_iq_tables t = [] {
        aacdlib_iq_tables v{};
        for (int i = 0; i < 8192; ++i) v.pow43[i] = float(std::pow(double(i), 4.0 / 3.0));
        // Four steps double the gain: 100 gives 1.0, 104 gives 2.0 and 96 gives 0.5.
        for (int sf = 0; sf < 256; ++sf) v.gain[sf] = float(std::pow(2.0, 0.25 * (sf - 100)));
        return v;
    }();
    return t;
}

namespace {

// The old array is freed first, so its contents are lost and the new one starts at zero. On
// failure the result is null, and storing it over the old pointer leaves nothing dangling.
template <typename T>
T* replace(T* old, size_t count) {
    std::free(old);
    return static_cast<T*>(std::calloc(count, sizeof(T)));
}

bool sbr_sized_now(const aacdlib_decoder* d) { return d->sbr_present == 1 || d->force_upsampling == 1; }

// Rebuilds every array of a single element, which drops its history. There are k output buffers
// but one set of predictor, LTP and overlap arrays, since a parametric-stereo second channel is
// made only in the SBR step. An array that fails is left null, so the next frame's readiness check
// fails and allocation is tried again.
bool alloc_single(aacdlib_decoder* d, uint8_t c, uint8_t k, uint8_t e) {
    aacdlib_decoder_impl* di = impl(d);
    const uint16_t n = d->frame_length;
    if (d->object_type == 1) {
        d->pred_state[c] = replace(static_cast<aacdlib_pred_state*>(d->pred_state[c]), n);
        if (!d->pred_state[c]) return false;
        aacdlib_reset_all_predictors(static_cast<aacdlib_pred_state*>(d->pred_state[c]), n);
    }
    if (aacdlib_is_ltp_type(d->object_type)) {
        d->ltp_state[c] = replace(static_cast<int16_t*>(d->ltp_state[c]), 4u * n);
        if (!d->ltp_state[c]) return false;
    }
    const uint16_t len = uint16_t(sbr_sized_now(d) ? 2 * n : n);
    // Remembers which size was chosen, because SBR may be switched on after these buffers were
    // made.
    d->element_sbr_sized[e] = sbr_sized_now(d) ? 1 : 0;
    for (uint8_t i = 0; i < k; ++i) {
        d->time_out[c + i] = replace(d->time_out[c + i], len);
        // Length 0 for a failed buffer makes sbr_buffers_fit refuse it.
        di->time_out_length[c + i] = d->time_out[c + i] ? len : 0;
        if (!d->time_out[c + i]) return false;
    }
    d->overlap[c] = replace(d->overlap[c], n);
    return d->overlap[c] != nullptr;
}

// Allocates only what is missing, so a pair at a position that a parametric-stereo
// SCE used before finds every array it needs.
bool ensure_pair(aacdlib_decoder* d, uint8_t c1, uint8_t c2, uint8_t e) {
    aacdlib_decoder_impl* di = impl(d);
    const uint16_t n = d->frame_length;
    for (uint8_t c : {c1, c2}) {
        // Only a newly made state is reset here; an existing one carries the prediction history of
        // earlier frames.
        if (d->object_type == 1 && !d->pred_state[c]) {
            d->pred_state[c] = std::calloc(n, sizeof(aacdlib_pred_state));
            if (!d->pred_state[c]) return false;
            aacdlib_reset_all_predictors(static_cast<aacdlib_pred_state*>(d->pred_state[c]), n);
        }
        if (aacdlib_is_ltp_type(d->object_type) && !d->ltp_state[c]) {
            d->ltp_state[c] = std::calloc(4u * n, sizeof(int16_t));
            if (!d->ltp_state[c]) return false;
        }
        if (!d->overlap[c]) {
            d->overlap[c] = static_cast<float*>(std::calloc(n, sizeof(float)));
            if (!d->overlap[c]) return false;
        }
    }
    uint16_t len = n;
    if (!d->time_out[c1]) {
        len = uint16_t(sbr_sized_now(d) ? 2 * n : n);
        d->element_sbr_sized[e] = sbr_sized_now(d) ? 1 : 0;
        d->time_out[c1] = static_cast<float*>(std::calloc(len, sizeof(float)));
        if (!d->time_out[c1]) return false;
        di->time_out_length[c1] = len;
    }
    if (!d->time_out[c2]) {
        d->time_out[c2] = static_cast<float*>(std::calloc(len, sizeof(float)));
        if (!d->time_out[c2]) return false;
        di->time_out_length[c2] = len;
    }
    return true;
}

// A pair new at its position keeps nothing that another element left in its
// channels: it starts as from cleared buffers.
void clear_pair_history(aacdlib_decoder* d, uint8_t c1, uint8_t c2) {
    // Must follow ensure_pair, which guarantees that the arrays cleared here exist.
    const uint16_t n = d->frame_length;
    for (uint8_t c : {c1, c2}) {
        std::memset(d->overlap[c], 0, sizeof(float) * n);
        if (d->object_type == 1) aacdlib_reset_all_predictors(static_cast<aacdlib_pred_state*>(d->pred_state[c]), n);
        if (aacdlib_is_ltp_type(d->object_type)) std::memset(d->ltp_state[c], 0, sizeof(int16_t) * 4u * n);
    }
}

void apply_drc(aacdlib_decoder* d, uint8_t c, float* spectrum) {
    const aacdlib_drc* drc = d->drc;
    // The exclude mask counts only when the stream sent one; otherwise the gain applies to every
    // channel.
    if (drc->present && (!drc->excluded_chns_present || !drc->exclude_mask[c])) aacdlib_drc_apply(drc, spectrum);
}

// Checks the channel's own recorded length, as the buffer may have been made under another element
// position.
bool sbr_buffers_fit(aacdlib_decoder* d, uint8_t c) {
    return impl(d)->time_out_length[c] >= 2u * d->frame_length;
}

}  // namespace

aacdlib_sbr_decoder* aacdlib_position_sbr(aacdlib_decoder* d, uint8_t e) {
    // A reference to the decoder's slot, so a new object is kept for later frames, and a failed
    // creation leaves null there and is tried again on the next call.
    aacdlib_sbr_decoder*& sbr = d->sbr_decoders[e];
    // An object made for another kind of element cannot decode this one's
    // data; the position's SBR starts afresh with the element now there.
    if (sbr && sbr->element_id != d->element_id[e]) {
        aacdlib_sbr_destroy(sbr);
        sbr = nullptr;
    }
    if (!sbr)
        sbr = aacdlib_sbr_create(d->frame_length, d->element_id[e], 2 * aacdlib_index_to_rate(d->sf_index),
                                 d->downsampled_sbr);
    return sbr;
}

// Returns 0 on success, 12 for a failed allocation or a channel beyond the limit, 17 for an
// out-of-range value, 20 without an SBR object, 23 for buffers too short for SBR, or else the SBR
// step's own code.
uint8_t aacdlib_reconstruct_single(aacdlib_decoder* d, aacdlib_ics* ics, aacdlib_element* el, const int16_t* q) {
    aacdlib_decoder_impl* di = impl(d);
    const uint8_t e = d->frame_elements;
    const uint8_t c = el->channel;
    const uint8_t k = d->element_ps[e] ? 2 : 1;
    // Parametric stereo needs a second channel; none exists beyond the 64th.
    if (c + k > 64) return 12;
    // Zero means the position has not been used yet. A later switch between one and two outputs
    // clears the ready flag, which forces a fresh allocation.
    if (d->element_channels[e] == 0) {
        d->element_channels[e] = k;
    } else if (d->element_channels[e] != k) {
        d->element_channels[e] = k;
        d->element_ready[e] = 0;
    }
    // A position may move to other channel numbers between frames.
    bool ready = d->element_ready[e] && d->overlap[c] && d->time_out[c] && (k == 1 || d->time_out[c + 1]);
    if (ready && d->object_type == 1 && !d->pred_state[c]) ready = false;
    if (ready && aacdlib_is_ltp_type(d->object_type) && !d->ltp_state[c]) ready = false;
    if (!ready) {
        if (!alloc_single(d, c, k, e)) return 12;
        d->element_ready[e] = 1;
    }
    float* spectrum = di->spectrum[0];
    const uint16_t n = d->frame_length;
    uint8_t err = inverse_quantise(ics, q, spectrum, n);
    // Leaving here keeps the overlap, predictor and window shape state as the previous frame left
    // it.
    if (err) return err;
    aacdlib_pns(ics, nullptr, spectrum, nullptr, n, false, &d->noise_state[0], &d->noise_state[1]);
    if (d->object_type == 1) {
        auto* states = static_cast<aacdlib_pred_state*>(d->pred_state[c]);
        aacdlib_main_prediction(ics, spectrum, states, n, d->sf_index);
        aacdlib_reset_pred_noise(ics, states);
    }
    if (aacdlib_is_ltp_type(d->object_type))
        aacdlib_ltp_predict(ics, &ics->ltp, spectrum, static_cast<int16_t*>(d->ltp_state[c]), d->filterbank,
                            ics->window_shape, d->window_shape_prev[c], d->sf_index, d->object_type, n);
    aacdlib_tns_decode(ics, &ics->tns, d->sf_index, d->object_type, spectrum, n);
    apply_drc(d, c, spectrum);
    aacdlib_inverse_filterbank(d->filterbank, ics->window_sequence, ics->window_shape, d->window_shape_prev[c], spectrum,
                               d->time_out[c], d->overlap[c], n);
    // Stored only now, because LTP and the filter bank above both need the shape of the previous
    // frame.
    d->window_shape_prev[c] = ics->window_shape;
    // Has to run before SBR, which replaces the core samples in time_out.
    if (aacdlib_is_ltp_type(d->object_type))
        aacdlib_ltp_update(static_cast<int16_t*>(d->ltp_state[c]), d->time_out[c], d->overlap[c], n);
    if (sbr_sized_now(d)) {
        // With a frame length of 1024, a buffer made before SBR appeared holds 1024 samples where
        // 2048 are required.
        if (!d->element_sbr_sized[e] || !sbr_buffers_fit(d, c) || (k == 2 && !sbr_buffers_fit(d, c + 1))) return 23;
        aacdlib_sbr_decoder* sbr = aacdlib_position_sbr(d, e);
        if (!sbr) return 20;
        if (d->element_ps[e])
            return aacdlib_sbr_decode_single_ps(sbr, d->time_out[c], d->time_out[c + 1], d->post_seek,
                                                d->downsampled_sbr);
        return aacdlib_sbr_decode_single(sbr, d->time_out[c], d->post_seek, d->downsampled_sbr);
    }
    return 0;
}

uint8_t aacdlib_reconstruct_pair(aacdlib_decoder* d, aacdlib_ics* ics1, aacdlib_ics* ics2, aacdlib_element* el,
                                 const int16_t* q1, const int16_t* q2) {
    aacdlib_decoder_impl* di = impl(d);
    const uint8_t e = d->frame_elements;
    const uint8_t c1 = el->channel, c2 = uint8_t(el->paired_channel);
    // Read before the flag is set below, or a new pair would never have its history cleared.
    const bool afresh = !d->element_ready[e];
    if (!ensure_pair(d, c1, c2, e)) return 12;
    if (afresh) clear_pair_history(d, c1, c2);
    d->element_ready[e] = 1;
    float* s1 = di->spectrum[0];
    float* s2 = di->spectrum[1];
    const uint16_t n = d->frame_length;
    uint8_t err = inverse_quantise(ics1, q1, s1, n);
    if (err) return err;
    if ((err = inverse_quantise(ics2, q2, s2, n)) != 0) return err;
    // With an M/S mask both channels go through noise substitution in one call; otherwise each is
    // filled alone, and both calls share the same noise state.
    if (ics1->ms_mask_present) {
        aacdlib_pns(ics1, ics2, s1, s2, n, true, &d->noise_state[0], &d->noise_state[1]);
    } else {
        aacdlib_pns(ics1, nullptr, s1, nullptr, n, false, &d->noise_state[0], &d->noise_state[1]);
        aacdlib_pns(ics2, nullptr, s2, nullptr, n, false, &d->noise_state[0], &d->noise_state[1]);
    }
    // The stereo tools need both spectra dequantised and noise-filled; every step from prediction
    // to the filter bank then works on one channel at a time.
    aacdlib_ms_stereo(ics1, ics2, s1, s2, n);
    aacdlib_intensity_stereo(ics1, ics2, s1, s2, n);
    if (d->object_type == 1) {
        auto* p1 = static_cast<aacdlib_pred_state*>(d->pred_state[c1]);
        auto* p2 = static_cast<aacdlib_pred_state*>(d->pred_state[c2]);
        aacdlib_main_prediction(ics1, s1, p1, n, d->sf_index);
        aacdlib_main_prediction(ics2, s2, p2, n, d->sf_index);
        aacdlib_reset_pred_noise(ics1, p1);
        aacdlib_reset_pred_noise(ics2, p2);
    }
    if (aacdlib_is_ltp_type(d->object_type)) {
        aacdlib_ltp_predict(ics1, &ics1->ltp, s1, static_cast<int16_t*>(d->ltp_state[c1]), d->filterbank,
                            ics1->window_shape, d->window_shape_prev[c1], d->sf_index, d->object_type, n);
        // With a common window the second channel's LTP data sits in ltp2 of its own ics, not in
        // ltp.
        aacdlib_ltp_predict(ics2, el->common_window ? &ics2->ltp2 : &ics2->ltp, s2,
                            static_cast<int16_t*>(d->ltp_state[c2]), d->filterbank, ics2->window_shape,
                            d->window_shape_prev[c2], d->sf_index, d->object_type, n);
    }
    aacdlib_tns_decode(ics1, &ics1->tns, d->sf_index, d->object_type, s1, n);
    aacdlib_tns_decode(ics2, &ics2->tns, d->sf_index, d->object_type, s2, n);
    apply_drc(d, c1, s1);
    apply_drc(d, c2, s2);
    aacdlib_inverse_filterbank(d->filterbank, ics1->window_sequence, ics1->window_shape, d->window_shape_prev[c1], s1,
                               d->time_out[c1], d->overlap[c1], n);
    aacdlib_inverse_filterbank(d->filterbank, ics2->window_sequence, ics2->window_shape, d->window_shape_prev[c2], s2,
                               d->time_out[c2], d->overlap[c2], n);
    d->window_shape_prev[c1] = ics1->window_shape;
    d->window_shape_prev[c2] = ics2->window_shape;
    // Takes the filter bank's fresh output and overlap of each channel, while time_out still holds
    // core samples.
    if (aacdlib_is_ltp_type(d->object_type)) {
        aacdlib_ltp_update(static_cast<int16_t*>(d->ltp_state[c1]), d->time_out[c1], d->overlap[c1], n);
        aacdlib_ltp_update(static_cast<int16_t*>(d->ltp_state[c2]), d->time_out[c2], d->overlap[c2], n);
    }
    if (sbr_sized_now(d)) {
        // Both channels must pass, since SBR writes its output back into each of the two buffers.
        if (!d->element_sbr_sized[e] || !sbr_buffers_fit(d, c1) || !sbr_buffers_fit(d, c2)) return 23;
        aacdlib_sbr_decoder* sbr = aacdlib_position_sbr(d, e);
        if (!sbr) return 20;
        return aacdlib_sbr_decode_pair(sbr, d->time_out[c1], d->time_out[c2], d->post_seek, d->downsampled_sbr);
    }
    return 0;
}
