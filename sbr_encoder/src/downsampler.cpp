// 2:1 downsampler for the SBR core input: a recursive low-pass whose
// coefficient set is chosen by the room the crossover leaves below the core's
// Nyquist frequency, followed by decimation.
#include "sbr_enc.h"

#include <algorithm>

#include "x86/downsampler_sse2.h"

namespace {

// One filter choice. `order` counts the taps in both `b` and `a`, so each table needs at least
// that many entries. It may not exceed 32, the length of the history rings and of the pair path's
// local arrays.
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
// Entry 0 is zero in all three denominator tables, because feedback starts at the previous output.
// The filter loops can therefore run from k = 0 for both tables: the output slot read there still
// holds the value from 32 samples ago, and the zero cancels it.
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

// Rising thresholds matter here, since initialisation tests from the last entry down and stops at
// the first that fits.
const coefficient_set sets[3] = {{21, 82, 8, b0, a0}, {18, 106, 7, b1, a1}, {14, 218, 6, b2, a2}};

#if defined(__SSE2__)
using sbr_enc_x86::lowpass_pair;
#else
// One channel after the other: with both sums in one loop, GCC 12's
// straight-line vectoriser at -O2 gave other bits than the single-channel step.
void lowpass_pair(const double* b, const double* a, int32_t order, const double* x, double* y, int32_t p) {
    for (int32_t c = 0; c < 2; ++c) {
        double s = 0.0;
        // y at p is not yet computed, so the k = 0 term reads p - 32, the same old output that the
        // single-channel step finds in its ring slot. This keeps the arithmetic of the two paths
        // alike.
        s += b[0] * x[2 * p + c] - a[0] * y[2 * (p - 32) + c];
        for (int32_t k = 1; k < order; ++k) s += b[k] * x[2 * (p - k) + c] - a[k] * y[2 * (p - k) + c];
        // Rounding to float before storing matches the float history of the single-channel step;
        // keeping the full double would feed different values back into the recursion.
        y[2 * p + c] = static_cast<float>(s);
    }
}
#endif

// Two channels of one set-up in step: the same filter, ratio, phase and ring
// position, so their outputs fall on the same samples.
bool in_step(const sbr_enc_downsampler& d0, const sbr_enc_downsampler& d1) {
    // The sample histories may differ, as each channel keeps its own. Comparing the table pointers
    // is enough because initialisation hands out shared static tables.
    return d0.numerator == d1.numerator && d0.denominator == d1.denominator && d0.order == d1.order &&
           d0.ratio == d1.ratio && d0.phase == d1.phase && d0.history_index == d1.history_index;
}

// The pair's rings unrolled into linear histories of doubles (exact widenings of
// the stored floats): 32 places of the past, then a block of new samples.
constexpr int32_t kBlock = 256;

// Filters two adjacent interleaved channels and returns the outputs per channel. The caller must
// have checked `in_step`, because order, ratio, phase and ring position are taken from d[0] alone
// and written back to both.
int32_t downsample_pair(sbr_enc_downsampler* d, const float* input, int32_t count, int32_t input_stride,
                        float* output, int32_t output_stride) {
    double x[2 * (32 + kBlock)], y[2 * (32 + kBlock)], b[32], a[32];
    const int32_t order = d[0].order;
    for (int32_t k = 0; k < order; ++k) {
        b[k] = d[0].numerator[k];
        a[k] = d[0].denominator[k];
    }
    const int32_t h = d[0].history_index;
    for (int32_t i = 0; i < 32; ++i)
        for (int32_t c = 0; c < 2; ++c) {
            // `history_index` is the next slot to write and so the oldest sample. Place 0 becomes
            // the oldest and place 31 the newest, directly before the new samples at place 32.
            x[2 * i + c] = d[c].input_history[(h + i) & 31];
            y[2 * i + c] = d[c].output_history[(h + i) & 31];
        }
    int32_t phase = d[0].phase, produced = 0;
    for (int32_t start = 0; start < count; start += kBlock) {
        const int32_t m = std::min(kBlock, count - start);
        for (int32_t n = 0; n < m; ++n)
            for (int32_t c = 0; c < 2; ++c) x[2 * (32 + n) + c] = input[static_cast<long>(start + n) * input_stride + c];
        for (int32_t p = 32; p < 32 + m; ++p) {
            lowpass_pair(b, a, order, x, y, p);
            // Every input sample passes through the filter, even those dropped here, because later
            // outputs depend on their history.
            if (++phase == d[0].ratio) {
                for (int32_t c = 0; c < 2; ++c)
                    output[static_cast<long>(produced) * output_stride + c] = static_cast<float>(y[2 * p + c]);
                ++produced;
                phase = 0;
            }
        }
        // The last 32 samples become the past of the next block. For a short block, m < 32, the
        // ranges overlap, which a forward copy to a lower address handles.
        std::copy(x + 2 * m, x + 2 * (m + 32), x);
        std::copy(y + 2 * m, y + 2 * (m + 32), y);
    }
    // This is where `count` single steps would leave the ring, so later calls may take either
    // path. With h = 30 and count = 5 the end is 3. With count 0 the same values return to the
    // same slots.
    const int32_t end = (h + count) & 31;
    for (int32_t i = 0; i < 32; ++i)
        for (int32_t c = 0; c < 2; ++c) {
            d[c].input_history[(end + i) & 31] = static_cast<float>(x[2 * i + c]);
            d[c].output_history[(end + i) & 31] = static_cast<float>(y[2 * i + c]);
        }
    for (int32_t c = 0; c < 2; ++c) {
        d[c].history_index = end;
        d[c].phase = phase;
    }
    return produced;
}

}  // namespace

extern "C" {

int32_t sbr_enc_downsampler_init(sbr_enc_downsampler* d, int32_t width, int32_t ratio) {
    for (int i = 0; i < 32; ++i) d->input_history[i] = d->output_history[i] = 0.0f;
    d->history_index = 0;
    // Picks the highest threshold not above `width`, and set 0 when none fits. A width of 150
    // misses 218 but meets 106, giving 18 taps and a delay of 7; a width of 50 falls back to the
    // 21 taps.
    const coefficient_set& s = sets[2].threshold <= width ? sets[2] : sets[1].threshold <= width ? sets[1] : sets[0];
    d->numerator = s.b;
    d->denominator = s.a;
    d->order = s.order;
    d->threshold = s.threshold;
    d->delay = s.delay;
    d->ratio = ratio;
    // Starting one short of `ratio` makes the first input sample yield an output. At ratio 2
    // samples 0, 2, 4 and so on are kept, so 2048 inputs give 1024 outputs. The ratio must be at
    // least 1.
    d->phase = ratio - 1;
    return 1;
}

// Filters one sample without decimating; `phase` is left to the caller. The input is stored before
// the sum because the k = 0 tap reads it.
float sbr_enc_downsampler_step(sbr_enc_downsampler* d, float x) {
    const int32_t h = d->history_index;
    d->input_history[h] = x;
    // Summed in double so the recursion does not accumulate float rounding.
    double y = 0.0;
    for (int32_t k = 0; k < d->order; ++k) {
        // The mask wraps backwards as well: with h = 0 and k = 1 the slot is 31.
        const int32_t slot = (h - k) & 31;
        y += static_cast<double>(d->numerator[k]) * d->input_history[slot] -
             static_cast<double>(d->denominator[k]) * d->output_history[slot];
    }
    const float out = static_cast<float>(y);
    d->output_history[h] = out;
    d->history_index = (h + 1) & 31;
    return out;
}

int32_t sbr_enc_downsample(sbr_enc_downsampler* d, const float* input, int32_t count, int32_t input_stride,
                           float* output, int32_t* output_count, int32_t output_stride) {
    int32_t produced = 0;
    for (int32_t i = 0; i < count; ++i) {
        const float y = sbr_enc_downsampler_step(d, input[static_cast<long>(i) * input_stride]);
        // The phase survives between calls, so a stream may be cut anywhere. At ratio 2 a first
        // call with 3 samples outputs samples 0 and 2, and the next call then skips its first
        // sample.
        if (++d->phase == d->ratio) {
            output[static_cast<long>(produced) * output_stride] = y;
            ++produced;
            d->phase = 0;
        }
    }
    if (output_count) *output_count = produced;
    return 1;
}

int32_t sbr_enc_downsample_channels(sbr_enc_downsampler* d, int32_t channels, const float* input, int32_t count,
                                    int32_t input_stride, float* output, int32_t* output_count, int32_t output_stride) {
    int32_t produced = 0;
    // Pairs are formed greedily from neighbours: three matching channels run as 0 with 1, then 2
    // alone. After a mismatch only one channel is consumed, so the next may still pair with its
    // successor.
    for (int32_t c = 0; c < channels;) {
        if (c + 1 < channels && in_step(d[c], d[c + 1])) {
            produced = downsample_pair(d + c, input + c, count, input_stride, output + c, output_stride);
            c += 2;
        } else {
            sbr_enc_downsample(d + c, input + c, count, input_stride, output + c, &produced, output_stride);
            c += 1;
        }
    }
    // The count reported is that of the last channel processed, or 0 without channels. It holds
    // for all of them only if they share ratio and phase.
    if (output_count) *output_count = produced;
    return 1;
}

}  // extern "C"
