// 2:1 downsampler for the SBR core input: a recursive low-pass whose
// coefficient set is chosen by the room the crossover leaves below the core's
// Nyquist frequency, followed by decimation.
#include "sbr_enc.h"

namespace {

// The order field counts the entries in b and in a, so it is one more than the highest delay the
// filter uses.
struct coefficient_set {
    int32_t order;
    int32_t threshold;  // per mille of transition width
    int32_t delay;      // input samples
    const float* b;
    const float* a;
};

const float b0[21] = {0.00612562522f, 0.0503364056f, 0.232392609f, 0.7649104f, 1.97497594f, 4.20143795f,
                      7.58194685f, 11.8224573f, 16.1193237f, 19.3615551f, 20.5721703f, 19.3615551f,
                      16.1193237f, 11.8224573f, 7.58194685f, 4.20143795f, 1.97497594f, 0.7649104f,
                      0.232392609f, 0.0503364056f, 0.00612562522f};
// The first entry is zero in all three feedback sets because the current output is not yet known
// when the sum is formed. The step function relies on this zero.
const float a0[21] = {0.0f, 1.92351079f, 5.7396121f, 8.81799126f, 14.4117889f, 17.6392479f, 20.4645863f,
                      20.0574036f, 17.9464283f, 14.1264963f, 10.0059614f, 6.29067898f, 3.51768303f,
                      1.73186827f, 0.744102955f, 0.274557143f, 0.085087575f, 0.0213892441f, 0.00411812589f,
                      0.000544507115f, 3.75232921e-05f};
const float b1[18] = {0.00672566844f, 0.0473467261f, 0.190339833f, 0.546652257f, 1.22995532f, 2.27058983f,
                      3.53284407f, 4.70780849f, 5.42302799f, 5.42302799f, 4.70780849f, 3.53284407f,
                      2.27058983f, 1.22995532f, 0.546652257f, 0.190339833f, 0.0473467261f, 0.00672566844f};
const float a1[18] = {0.0f, 0.897711039f, 3.59687686f, 3.33375716f, 5.79992294f, 5.03579807f,
                      5.39220572f, 4.05197859f, 3.06790447f, 1.87963486f, 1.05521309f, 0.50000453f,
                      0.205366224f, 0.0700574294f, 0.0194044597f, 0.00410340447f, 0.000596307858f, 4.52335044e-05f};
const float b2[14] = {0.00495985523f, 0.0258142054f, 0.0809642076f, 0.182462305f, 0.32210961f, 0.462709934f,
                      0.552160382f, 0.552160382f, 0.462709934f, 0.32210961f, 0.182462305f, 0.0809642076f,
                      0.0258142054f, 0.00495985523f};
const float a2[14] = {0.0f, -1.03853714f, 2.62727952f, -1.60957408f, 2.2059226f, -0.751928747f, 0.78712827f,
                      -0.10557317f, 0.131638378f, 0.00388464099f, 0.0105448049f, 0.00123204f, 0.00032079799f,
                      2.30309997e-05f};

// Sorted by rising threshold: the more room there is for the transition, the shorter the filter
// and the smaller the delay.
const coefficient_set sets[3] = {{21, 82, 8, b0, a0}, {18, 106, 7, b1, a1}, {14, 218, 6, b2, a2}};

}  // namespace

extern "C" {

// Takes the shortest filter whose threshold does not exceed the width: 218 selects the 14-entry
// set, 106 the 18-entry set, and 105 the 21-entry set. Widths below 82 also get the 21-entry set,
// as there is no steeper one.
int32_t sbr_enc_downsampler_init(sbr_enc_downsampler* d, int32_t width, int32_t ratio) {
    for (int i = 0; i < 32; ++i) d->input_history[i] = d->output_history[i] = 0.0f;
    d->history_index = 0;
    const coefficient_set& s = sets[2].threshold <= width ? sets[2] : sets[1].threshold <= width ? sets[1] : sets[0];
    d->numerator = s.b;
    d->denominator = s.a;
    d->order = s.order;
    d->threshold = s.threshold;
    d->delay = s.delay;
    d->ratio = ratio;
    // Starting one short of the ratio makes the very first input sample produce an output, so at
    // ratio 2 samples 0, 2, 4 and so on are kept.
    d->phase = ratio - 1;
    return 1;
}

float sbr_enc_downsampler_step(sbr_enc_downsampler* d, float x) {
    const int32_t h = d->history_index;
    d->input_history[h] = x;
    // Summed in double so the recursion does not accumulate float rounding.
    double y = 0.0;
    for (int32_t k = 0; k < d->order; ++k) {
        // The mask wraps negative indices into the 32-entry rings: h = 2 and k = 5 give -3, which
        // becomes 29. At k = 0 the output ring still holds a value from 32 steps ago, and the zero
        // first denominator entry cancels it.
        const int32_t slot = (h - k) & 31;
        y += static_cast<double>(d->numerator[k]) * d->input_history[slot] -
             static_cast<double>(d->denominator[k]) * d->output_history[slot];
    }
    const float out = static_cast<float>(y);
    d->output_history[h] = out;
    d->history_index = (h + 1) & 31;
    return out;
}

// Every input sample is filtered, even those whose result is dropped, because the recursion needs
// them all. The phase persists between calls, so blocks may have an odd length: after
// initialisation at ratio 2, three samples give two outputs and the next call drops its first
// result. A stride of 2 picks one channel out of interleaved stereo.
int32_t sbr_enc_downsample(sbr_enc_downsampler* d, const float* input, int32_t count, int32_t input_stride,
                           float* output, int32_t* output_count, int32_t output_stride) {
    int32_t produced = 0;
    for (int32_t i = 0; i < count; ++i) {
        const float y = sbr_enc_downsampler_step(d, input[static_cast<long>(i) * input_stride]);
        if (++d->phase == d->ratio) {
            output[static_cast<long>(produced) * output_stride] = y;
            ++produced;
            d->phase = 0;
        }
    }
    if (output_count) *output_count = produced;
    return 1;
}

}  // extern "C"
