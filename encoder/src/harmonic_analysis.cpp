/*
 * Looks for evenly spaced partials in a power spectrum and, when it finds them, lowers the
 * tonality of a range of partitions. aac_core_harmonic_adjust takes logarithms of the lines, turns
 * them into a cepstrum in place and has aac_core_cepstrum_peak match a fixed sinc pattern against
 * it; a positive result triggers the change. The create function works out ranges, pattern, taper
 * and plans once for a sample rate and length, and the other functions only read them. The object
 * owns its plans and arrays until aac_core_fft_analysis_destroy.
 */
#include "harmonic_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "band_functions.h"
#include "log_lines.h"
#include "x86/harmonic_analysis_sse2.h"
#include "vmath/vmath.h"

namespace {

// The smallest normal float. Added to a power of zero it gives a finite logarithm of about -87.3,
// and it keeps the centroid's quotient from being 0 / 0.
constexpr float kEpsilon = 1.1754944e-38f;
// The correlation reads C[j - 4 .. j + 3] for j up to the search high + 2, and
// the centroid C[h - 3 .. h + 3]: the search stays this far below line 1024.
constexpr int kSearchHighLimit = 1024 - 6;

struct rate_row {
    int rate, low, high, split, first, last, taper, taper_start, taper_end;
};
constexpr rate_row kRates[] = {
    {8000, 200, 4000, 1080, 200, 4000, 0, 0, 0},          {11025, 200, 5513, 1080, 200, 5513, 0, 0, 0},
    {12000, 200, 6000, 1080, 200, 6000, 1, 5000, 6000},   {16000, 200, 8000, 1080, 200, 6500, 1, 5500, 8000},
    {22050, 200, 11025, 1080, 200, 6500, 1, 5500, 11025}, {24000, 200, 12000, 1080, 200, 6500, 1, 6000, 12000},
    {32000, 200, 12000, 1080, 200, 6500, 1, 6000, 12000}, {44100, 200, 12000, 1080, 200, 6500, 1, 6000, 12000},
    {48000, 200, 12000, 1080, 200, 6500, 1, 6000, 12000}, {64000, 200, 12000, 1080, 200, 6500, 1, 6000, 12000},
    {88200, 200, 12000, 1080, 200, 6500, 1, 6000, 12000}, {96000, 200, 12000, 1080, 200, 6500, 1, 6000, 12000},
};

// Truncates toward zero: 1080 Hz at 48000 gives 46.08 and so index 46, and 200 Hz gives 8.
inline int to_line(int hz, int rate) { return static_cast<int>(2.0 * hz * 1024.0 / rate); }

}  // namespace

aac_core_harmonic_analysis* aac_core_fft_analysis_create(int sample_rate, int lines, int partition_count,
                                                         const int32_t* partition_offsets) {
    const rate_row* row = nullptr;
    for (const rate_row& r : kRates)
        if (r.rate == sample_rate) row = &r;
    if (!row) return nullptr;
    // Value-initialised so that the pointers start null, which lets the destroy function run on a
    // half-built object.
    auto* o = new (std::nothrow) aac_core_harmonic_analysis{};
    if (!o) return nullptr;
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < 9; ++i) {
        // The centre at 4.5 lies between two taps, so x is never zero and the quotient is always
        // defined.
        const double x = (i - 4.5) * pi / 3.0;
        o->pattern[i] = static_cast<float>(vmath::sin(x) / x);
    }
    o->pattern_length = 9;
    o->taper_switch = row->taper;
    o->taper_start = std::min(to_line(row->taper_start, sample_rate), lines);
    o->taper_end = std::min(to_line(row->taper_end, sample_rate), lines);
    o->search_low = to_line(row->low, sample_rate);
    // 4000 Hz at 8000 maps to 1024 and is cut to 1018; the highest lag scored is then 1020, which
    // reads up to C[1023].
    o->search_high = std::min(to_line(row->high, sample_rate), kSearchHighLimit);
    o->search_split = std::min(to_line(row->split, sample_rate), o->search_high);
    o->first_partition = aac_core_nearest_band_edge(row->first, sample_rate, partition_count, partition_offsets);
    o->first_line = partition_offsets[o->first_partition];
    o->last_partition = aac_core_nearest_band_edge(row->last, sample_rate, partition_count, partition_offsets);
    o->end_line = partition_offsets[std::min(o->last_partition + 1, partition_count)];
    o->plan = aacdlib_fft_create(static_cast<uint16_t>(lines));
    if (!o->plan) {
        delete o;
        return nullptr;
    }
    // Other lengths leave half_plan null, and the adjustment then uses the full-length transform.
    if (lines % 2 == 0 && lines >= 4 && lines <= 1024) {
        o->half_plan = aacdlib_fft_create(static_cast<uint16_t>(lines / 2));
        o->rotation = new (std::nothrow) float[lines + 2];
        if (!o->half_plan || !o->rotation) {
            aac_core_fft_analysis_destroy(o);
            return nullptr;
        }
        for (int k = 0; k <= lines / 2; ++k) {
            o->rotation[2 * k] = static_cast<float>(vmath::cos(2.0 * pi * k / lines));
            o->rotation[2 * k + 1] = static_cast<float>(vmath::sin(2.0 * pi * k / lines));
        }
    }
    o->lines = lines;
    if (o->taper_switch && o->taper_end > o->taper_start) {
        const int L = o->taper_end - o->taper_start;
        o->taper = new (std::nothrow) float[L];
        if (!o->taper) {
            aac_core_fft_analysis_destroy(o);
            return nullptr;
        }
        for (int j = 0; j < L; ++j) o->taper[j] = static_cast<float>((1.0 + vmath::cos(pi * (j + 1) / L)) / 2.0);
    }
    return o;
}

void aac_core_fft_analysis_destroy(aac_core_harmonic_analysis* o) {
    if (!o) return;
    if (o->plan) aacdlib_fft_destroy(o->plan);
    if (o->half_plan) aacdlib_fft_destroy(o->half_plan);
    delete[] o->rotation;
    delete[] o->taper;
    delete o;
}

void aac_core_cepstrum(aacdlib_fft* plan, float* values, int count) {
    float data[2 * 1024];
    const int n = std::min(count, 1024);
    for (int i = 0; i < n; ++i) {
        data[2 * i] = values[i];
        data[2 * i + 1] = 0.0f;
    }
    aacdlib_fft_forward(plan, data);
    const float scale = 0.9888f / (2.0f * n);
    for (int q = 0; q < n; ++q) values[q] = data[2 * q] * scale;
}

void aac_core_cepstrum_real(const aac_core_harmonic_analysis* o, float* values) {
    const int n = o->lines, m = n / 2;
    float z[2 * 1024];
    std::memcpy(z, values, sizeof(float) * static_cast<size_t>(n));   // z[j] = x[2j] + i x[2j + 1]
    aacdlib_fft_forward(o->half_plan, z);
    // X[k] = (Z[k] + conj Z[m - k]) / 2 + e^(-2 pi i k / n) (Z[k] - conj Z[m - k]) / 2i, of which only
    // the real part is wanted; X[n - k] is its conjugate.
    const float scale = 0.9888f / (2.0f * n);
    // Bins 1 to vector_end - 1 come from the vector routine; for m = 512 that is 127 groups or 508
    // bins, which leaves 0 and 509 to 512 to the loop.
    int vector_end = 0;
#if defined(__SSE2__)
    if (m >= 5) {
        const int groups = (m - 1) / 4;
        aac_core_x86::cepstrum_real_x4(z, o->rotation, m, 1, groups, scale, values);
        vector_end = 1 + 4 * groups;
    }
#endif
    for (int k = 0; k <= m; ++k) {
        if (k > 0 && k < vector_end) continue;
        // Both ends read Z[0]: before scaling, k = 0 yields a + b and k = m yields a - b, the
        // plain and the alternating sum of the inputs.
        const int j = k < m ? k : 0, l = k > 0 ? m - k : 0;   // indices modulo m
        const float a = z[2 * j], b = z[2 * j + 1], c = z[2 * l], d = z[2 * l + 1];
        const float re = 0.5f * ((a + c) + o->rotation[2 * k] * (b + d) + o->rotation[2 * k + 1] * (c - a));
        values[k] = re * scale;
    }
    // A real input gives an even real part, so the upper half mirrors bins already written: for n
    // = 1024, values[513] takes values[511].
    for (int k = m + 1; k < n; ++k) values[k] = values[n - k];
}

// Returns the fractional index of the best match, or 0 with *peak_line at -1 when neither range
// has one strong enough. Each score is the squared correlation divided by the energy under the
// taps, so the overall level of c cancels out.
float aac_core_cepstrum_peak(int low, int high, int split, const float* c, const aac_core_harmonic_analysis* o,
                             int32_t* peak_line) {
    *peak_line = -1;
    float r[1024] = {};
    low = std::max(low, 4);
    high = std::min(high, kSearchHighLimit);
    // Tap by tap across every lag, each lag still summing its taps in order:
    // the inner loops run as vector loops.
    const int end = high + 3;
    int first = low;
#if defined(__SSE2__)
    // whole groups of four only: the last lags would read past the cepstrum
    if (end - 3 > low) {
        const int m = (end - 3 - low) / 4;
        aac_core_x86::pattern_correlation_x4(c, o->pattern, low, m, r);
        first = low + 4 * m;
    }
#endif
    float a[1024], e[1024];
    for (int j = first; j < end; ++j) a[j] = e[j] = 0.0f;
    for (int k = 0; k < 8; ++k) {
        const float p = o->pattern[k];
        const float* v = c + k - 4;
        for (int j = first; j < end; ++j) {
            a[j] += p * v[j];
            e[j] += v[j] * v[j];
        }
    }
    for (int j = first; j < end; ++j) r[j] = e[j] != 0.0f ? a[j] * a[j] / e[j] : 0.0f;
    auto search = [&](int from, int to) {
        // When nothing qualifies the split index comes back, and accept still judges the scores
        // around it. Scanning downwards with a strict comparison leaves a tie with the higher
        // index.
        int h = split;
        float best = 0.0f;
        for (int j = from; j >= to; --j) {
            if (r[j] > best && c[j] > 0.0f && r[j - 1] * c[j - 1] + r[j] * c[j] + r[j + 1] * c[j + 1] != 0.0f) {
                best = r[j];
                h = j;
            }
        }
        return h;
    };
    auto accept = [&](int h) { return r[h - 1] * r[h - 1] + r[h] * r[h] + r[h + 1] * r[h + 1] > 0.0333f; };
    auto centroid = [&](int h) {
        float num = 0.0f, den = 0.0f;
        for (int k = -3; k <= 3; ++k) {
            num += static_cast<float>(h + k) * c[h + k];
            den += c[h + k];
        }
        // Mean index weighted by c: with c[100] = 2, c[101] = 1 and the rest zero, h = 100 gives
        // 301 / 3, about 100.33.
        return (num + kEpsilon) / (den + kEpsilon);
    };
    // The range above the split takes precedence: the lower one is searched only if the upper
    // match is too weak, even where it would score higher.
    int h = search(high, split);
    if (!accept(h)) {
        h = search(split, low);
        if (!accept(h)) return 0.0f;
    }
    *peak_line = h;
    return centroid(h);
}

int aac_core_harmonic_adjust(aac_core_harmonic_analysis* o, const float* power, float* tonality, float a, float b,
                             int lines, int32_t* peak_line) {
    float log_power[1024];
    const int n = std::max(std::min(lines, 1024), 0);
    const int top = o->taper_switch ? std::clamp(std::max(o->taper_start, o->taper_end), 0, n)
                                    : std::clamp(o->search_high + 6, 0, n);
    aac_core_log_lines(power, kEpsilon, log_power, top);
    for (int i = top; i < n; ++i) log_power[i] = 0.0f;
    if (o->taper_switch)
        // the taper fades the log spectrum into the zeros above it
        for (int i = std::max(o->taper_start, 0); i < top; ++i) log_power[i] *= o->taper[i - o->taper_start];
    if (o->half_plan && n == o->lines)
        aac_core_cepstrum_real(o, log_power);
    else
        aac_core_cepstrum(o->plan, log_power, n);
    const float v = aac_core_cepstrum_peak(o->search_low, o->search_high, o->search_split, log_power, o, peak_line);
    // Written this way to reject NaN as well as zero and negative centroids; after a negative one
    // peak_line already holds an index although the result is 0.
    if (!(v > 0.0f)) return 0;
    for (int t = o->first_partition; t < o->last_partition; ++t) {
        const float T = tonality[t];
        // The min keeps the blend toward a from raising T. With T = 0.9, a = 0.3 and b = 0.5 the
        // blend is 0.6 and the result 0.2997 + 0.3996, about 0.70.
        tonality[t] = 0.333f * T + 0.666f * std::min(T, (1.0f - b) * T + a * b);
    }
    return 1;
}
