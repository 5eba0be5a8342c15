// Main-profile backward-adaptive prediction (16-bit reduced state per line)
// and long-term prediction from the decoded time signal.
#include <cmath>
#include <algorithm>
#include <cstring>

#include "decoder_internal.h"
#include "x86/prediction_sse2.h"

namespace {

// Adds predictions from earlier output to the current spectrum in two separate ways. The
// main-profile predictor keeps six 16-bit values per spectral line and updates them from each
// reconstructed line, whether or not the prediction was used, so it has to see the frames in
// order. Long-term prediction scales a delayed stretch of past PCM, transforms it like a frame and
// adds the chosen bands. Its history is refreshed by aacdlib_ltp_update, which must run once per
// frame after the time signal is ready.
constexpr float A = 0.953125f;
// A damps the two stored signal values, and ALPHA fades the running correlations and variances, so
// old frames gradually lose their weight.
constexpr float ALPHA = 0.90625f;

// The 16 bits are the top half of a float: sign, 8 exponent bits and 7 mantissa bits. 0x3F80
// becomes 0x3F800000, which is 1.0.
inline float from16(uint16_t v) {
    const uint32_t bits = uint32_t(v) << 16;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Drops the low mantissa bits, which truncates toward zero: 95.3125 is stored as 95.0.
inline uint16_t to16(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return uint16_t(bits >> 16);
}

struct divisor_table {
    // Two tables in one: entries below 128 are indexed by a variance's mantissa bits, entries from
    // 128 up by its exponent.
    float v[256];
    float exp_or_zero[256];  // EXP[e] for e >= 128, 0 below: a variance under 2.0 gives no prediction
};

const divisor_table& divisors() {
    static const divisor_table t = [] {
        divisor_table d{};
        for (int m = 0; m < 128; ++m) {
            // A is folded into the reciprocal of the mantissa, then the result is rounded to the
            // 16-bit form by adding half of its last step.
            const float f = 0.953125f / (1.0f + float(m) / 128.0f);
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            bits = (bits + 0x8000u) & 0xFFFF0000u;
            std::memcpy(&d.v[m], &bits, 4);
        }
        // Entry 128 is 0.5 and entry 129 is 0.25. The top two exponents give 0, so their variances
        // yield no prediction.
        for (int e = 128; e < 256; ++e) d.v[e] = e >= 254 ? 0.0f : float(std::ldexp(1.0, 127 - e));
        for (int e = 0; e < 256; ++e) d.exp_or_zero[e] = e < 128 ? 0.0f : d.v[e];
        return d;
    }();
    return t;
}

// Computes A * correlation / variance without dividing, from the variance's exponent and mantissa.
// A correlation of 2 with variance 4.0 (0x4080, exponent 129, mantissa 0) gives 2 * 0.25 *
// 0.953125 = 0.4765625.
inline float gain(uint16_t correlation, uint16_t variance, const divisor_table& t) {
    return from16(correlation) * t.exp_or_zero[(variance >> 7) & 0xFF] * t.v[variance & 0x7F];
}

const float ltp_coefficients[8] = {0.570829f, 0.696616f, 0.813004f, 0.911304f,
                                   0.984900f, 1.067894f, 1.194601f, 1.369533f};

// Saturates, then rounds to the nearest integer (ties to even) by adding and
// removing 1.5 x 2^23; the clamp sends a NaN to -32768.
inline int16_t round_saturate(float v) {
    v = std::min(32767.0f, std::max(-32768.0f, v));
    return int16_t(int32_t((v + 12582912.0f) - 12582912.0f));
}

}  // namespace

void aacdlib_round_pred(float* value) {
    uint32_t bits;
    std::memcpy(&bits, value, 4);
    if (bits & 0x8000u) {
        bits &= 0xFFFF0000u;
        // The carry may run into the exponent, which is still correct: 0x3FFF8000 becomes
        // 0x40000000, or 2.0. Ties go away from zero.
        bits += 0x10000u;
    } else {
        bits &= 0xFFFF0000u;
    }
    std::memcpy(value, &bits, 4);
}

void aacdlib_reset_pred_bin(aacdlib_pred_state* s) {
    s->r0 = s->r1 = s->correlation0 = s->correlation1 = 0;
    // 0x3F80 is a variance of 1.0, below the 2.0 threshold in gain, so a freshly reset line
    // predicts zero.
    s->variance0 = s->variance1 = 0x3F80;
}

void aacdlib_reset_all_predictors(aacdlib_pred_state* states, uint16_t count) {
    for (unsigned i = 0; i < count; ++i) aacdlib_reset_pred_bin(&states[i]);
}

namespace {
inline void predict_bin(aacdlib_pred_state* s, float x, float* out, bool predict, const divisor_table& t) {
    const float r0 = from16(s->r0), r1 = from16(s->r1);
    const float c0 = from16(s->correlation0), c1 = from16(s->correlation1);
    const float v0 = from16(s->variance0), v1 = from16(s->variance1);
    // Needed even without prediction, because the update below uses k1; k2 serves the prediction
    // alone.
    const float k1 = gain(s->correlation0, s->variance0, t);
    float y = x;
    if (predict) {
        const float k2 = gain(s->correlation1, s->variance1, t);
        float p = k1 * r0 + k2 * r1;
        aacdlib_round_pred(&p);
        y = x + p;
    }
    *out = y;
    // Adaptation follows the reconstructed value, not the transmitted x. After a reset, y = 100
    // stores r0 as 95.0 and variance0 as 4992 (5000.90625 truncated).
    const float e0 = y;
    const float e1 = e0 - k1 * r0;
    s->r0 = to16(A * e0);
    // Uses the old r0 held in the local, since s->r0 has just been replaced.
    s->r1 = to16(A * (r0 - k1 * e0));
    s->correlation0 = to16(ALPHA * c0 + r0 * e0);
    s->correlation1 = to16(ALPHA * c1 + r1 * e1);
    s->variance0 = to16(ALPHA * v0 + 0.5f * (r0 * r0 + e0 * e0));
    s->variance1 = to16(ALPHA * v1 + 0.5f * (r1 * r1 + e1 * e1));
}
#if defined(AACDLIB_PREDICTION_SSE2)
// Lines [k, hi) four at a time; returns where the plain loop carries on.
template <bool predict>
unsigned predict_four(aacdlib_pred_state* states, float* spectrum, unsigned k, unsigned hi, const divisor_table& t) {
    prediction_sse2::lanes l;
    float k1[4], k2[4] = {};
    for (; k + 4 <= hi; k += 4) {
        for (unsigned j = 0; j < 4; ++j) {
            const aacdlib_pred_state& s = states[k + j];
            l.r0[j] = s.r0, l.r1[j] = s.r1, l.c0[j] = s.correlation0, l.c1[j] = s.correlation1;
            l.v0[j] = s.variance0, l.v1[j] = s.variance1;
            // The gains come from table lookups per line, taken before the update changes the
            // state.
            k1[j] = gain(s.correlation0, s.variance0, t);
            if (predict) k2[j] = gain(s.correlation1, s.variance1, t);
        }
        prediction_sse2::update<predict>(l, spectrum + k, k1, k2, A, ALPHA);
        for (unsigned j = 0; j < 4; ++j) {
            aacdlib_pred_state& s = states[k + j];
            s.r0 = uint16_t(l.r0[j]), s.r1 = uint16_t(l.r1[j]);
            s.correlation0 = uint16_t(l.c0[j]), s.correlation1 = uint16_t(l.c1[j]);
            s.variance0 = uint16_t(l.v0[j]), s.variance1 = uint16_t(l.v1[j]);
        }
    }
    return k;
}
#endif
}  // namespace

void aacdlib_predict_bin(aacdlib_pred_state* s, float x, float* out, bool predict) {
    predict_bin(s, x, out, predict, divisors());
}

void aacdlib_main_prediction(const aacdlib_ics* ics, float* spectrum, aacdlib_pred_state* states, uint16_t frame_length,
                             uint8_t sf_index) {
    // Short windows carry no line-by-line continuity with long ones, so every predictor starts
    // afresh and the spectrum is left alone.
    if (ics->window_sequence == EIGHT_SHORT_SEQUENCE) {
        aacdlib_reset_all_predictors(states, frame_length);
        return;
    }
    const unsigned top = aacdlib_max_pred_sfb(sf_index);
    const divisor_table& t = divisors();
    // Bands without prediction are still visited, because their states must keep following the
    // signal.
    for (unsigned s = 0; s < top && s < ics->num_swb; ++s) {
        unsigned hi = ics->swb_offset[s + 1];
        if (hi > ics->swb_offset_max) hi = ics->swb_offset_max;
        const bool predict = ics->predictor_data_present && ics->pred.prediction_used[s];
        unsigned k = ics->swb_offset[s];
#if defined(AACDLIB_PREDICTION_SSE2)
        if (k < hi)
            k = predict ? predict_four<true>(states, spectrum, k, hi, t) : predict_four<false>(states, spectrum, k, hi, t);
#endif
        for (; k < hi; ++k) predict_bin(&states[k], spectrum[k], &spectrum[k], predict, t);
    }
    // Reset groups run from 1 to 30; 0 and 31 name no group.
    const unsigned g = ics->pred.predictor_reset_group_number;
    if (ics->predictor_data_present && ics->pred.predictor_reset && g >= 1 && g <= 30)
        for (unsigned k = g - 1; k < frame_length; k += 30) aacdlib_reset_pred_bin(&states[k]);
}

// Lines filled with substituted noise give the predictor nothing to learn from, so their states
// are cleared. Long frames have a single window group, hence index 0.
void aacdlib_reset_pred_noise(const aacdlib_ics* ics, aacdlib_pred_state* states) {
    if (ics->window_sequence == EIGHT_SHORT_SEQUENCE) return;
    for (int s = 0; s < ics->max_sfb; ++s) {
        if (ics->sfb_cb[0][s] != NOISE_HCB) continue;
        unsigned hi = ics->swb_offset[s + 1];
        if (hi > ics->swb_offset_max) hi = ics->swb_offset_max;
        for (unsigned k = ics->swb_offset[s]; k < hi; ++k) aacdlib_reset_pred_bin(&states[k]);
    }
}

void aacdlib_ltp_predict(const aacdlib_ics* ics, const aacdlib_ltp_info* ltp, float* spectrum, const int16_t* history,
                         aacdlib_filterbank* fb, uint8_t window_shape, uint8_t window_shape_prev, uint8_t sf_index,
                         uint8_t object_type, uint16_t frame_length) {
    if (ics->window_sequence == EIGHT_SHORT_SEQUENCE || !ltp->data_present) return;
    const unsigned N = frame_length;
    // Lags are limited to 2N when parsed; this keeps every read inside the history.
    const unsigned lag = ltp->lag <= 2 * N ? ltp->lag : 2 * N;
    // The buffers set the largest frame length at 1024, as x_est needs 2N samples and X_est N.
    float x_est[2048];
    float X_est[1024];
    const float coef = ltp_coefficients[ltp->coef & 7];
    // With N = 1024 and a lag of 1500 this reads history[548] to history[2595]. A lag of 0 reaches
    // index 4N - 1, so the history must hold 4N samples.
    for (unsigned i = 0; i < 2 * N; ++i) x_est[i] = float(history[2 * N + i - lag]) * coef;
    aacdlib_forward_filterbank_ltp(fb, ics->window_sequence, window_shape, window_shape_prev, x_est, X_est, uint16_t(N));
    // The estimate goes through the frame's own TNS filters before it is added, so that it matches
    // the form of the spectrum it joins.
    aacdlib_tns_encode(ics, &ics->tns, sf_index, object_type, X_est, uint16_t(N));
    for (unsigned s = 0; s < ltp->last_band; ++s) {
        // aacdlib_pns clears this flag for the bands it fills with noise, so when it runs first
        // nothing is added on top of them.
        if (!ltp->long_used[s]) continue;
        unsigned hi = ics->swb_offset[s + 1];
        if (hi > ics->swb_offset_max) hi = ics->swb_offset_max;
        for (unsigned k = ics->swb_offset[s]; k < hi; ++k) spectrum[k] += X_est[k];
    }
}

void aacdlib_ltp_update(int16_t* history, const float* time, const float* overlap, uint16_t frame_length) {
    const unsigned N = frame_length;
    // Must come before the writes below, which replace the samples it saves. Afterwards the
    // history holds the previous frame, this frame and then the overlap, which the next call
    // overwrites with finished output.
    std::memmove(history, history + N, sizeof(int16_t) * N);
    unsigned i = 0, j = 0;
#if defined(AACDLIB_PREDICTION_SSE2)
    // Each helper returns how many samples it converted, and the loops below carry on from there.
    i = prediction_sse2::round_saturate(time, history + N, N);
    j = prediction_sse2::round_saturate(overlap, history + 2 * N, N);
#endif
    for (; i < N; ++i) history[N + i] = round_saturate(time[i]);
    for (; j < N; ++j) history[2 * N + j] = round_saturate(overlap[j]);
}
