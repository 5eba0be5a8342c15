/*
 * Turns time samples into MDCT lines and into FFT power spectra, two paths that keep separate
 * histories. aac_core_mdct windows its history according to the block type, then folds and rotates
 * the samples so that an FFT of half the line count is enough. The spectrum functions slide a
 * 2048-sample history, write one long spectrum into a ring of three, and then compute eight short
 * ones. Both paths share the window tables, which are built on first use and also supply the
 * rotation factors.
 */
#include "mdct.h"

#include <cmath>
#include <cstring>

#include "x86/mdct_sse2.h"
#include "vmath/vmath.h"

namespace {

struct window_tables {
    float sine_long[1024];
    float sine_short[128];
    float kbd_long[1024];
    float post_sine[513];   // sin(2 pi n / 2048)
};

// Power series of the modified Bessel function I0: term k is the previous one times (x^2 / 4) /
// k^2. For x = 2 the terms are 1, 1, 0.25, 0.0278 and so on, approaching 2.2796.
double bessel_i0(double x) {
    double sum = 1.0, term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 64; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
        if (term < sum * 1e-18) break;
    }
    return sum;
}

window_tables build() {
    window_tables t{};
    const double pi = 3.14159265358979323846;
    for (int n = 0; n < 1024; ++n) t.sine_long[n] = static_cast<float>(vmath::sin(pi * (n + 0.5) / 2048.0));
    for (int n = 0; n < 128; ++n) t.sine_short[n] = static_cast<float>(vmath::sin(pi * (n + 0.5) / 256.0));
    double w[1025], total = 0.0;
    for (int p = 0; p <= 1024; ++p) {
        const double r = (p - 512.0) / 512.0;
        // At both ends r is -1 or 1 and the root is 0; fmax keeps a rounding error from making its
        // argument negative.
        w[p] = bessel_i0(4.0 * pi * std::sqrt(std::fmax(0.0, 1.0 - r * r)));
        total += w[p];
    }
    double run = 0.0;
    for (int n = 0; n < 1024; ++n) {
        run += w[n];
        // w is symmetric about p = 512, so the sums up to n and up to 1023 - n together make the
        // total. The squares of kbd_long[n] and kbd_long[1023 - n] therefore add to 1, which
        // overlap-add reconstruction needs.
        t.kbd_long[n] = static_cast<float>(std::sqrt(run / total));
    }
    // Covers a quarter turn with both ends included, so entry 512 - i serves as the cosine of
    // entry i.
    for (int n = 0; n <= 512; ++n) t.post_sine[n] = static_cast<float>(vmath::sin(2.0 * pi * n / 2048.0));
    return t;
}

const window_tables& tables() {
    static const window_tables t = build();
    return t;
}

// Fold, pre-twiddle, N/2-point FFT and post-twiddle of 2N windowed samples xw.
void mdct_core(aacdlib_fft* plan, const float* xw, int N, float* out, float* z) {
    const window_tables& t = tables();
    const int half = N / 2;
    const int M = N / 2;
    float u[1024];
    const float* s = N == 1024 ? t.sine_long : t.sine_short;   // s(2k) = sin, s(N-1-2k) = cos of pi(4k+1)/(4N)
    const int step = 1024 / N;   // post-twiddle table index step
#if defined(__SSE2__)
    const bool vector = N % 16 == 0;
    if (vector) {
        aac_core_x86::mdct_fold_x4(xw, N, u);
        aac_core_x86::mdct_pre_rotation_x4(u, s, N, z);
    }
#else
    const bool vector = false;
#endif
    if (!vector) {
        // Folds 2N samples into N by their odd and even symmetries. For N = 128, n = 0 gives u[64]
        // = xw[0] - xw[127] and u[63] = -xw[128] - xw[255].
        for (int n = 0; n < half; ++n) {
            u[half + n] = xw[n] - xw[N - 1 - n];
            u[half - 1 - n] = -xw[N + n] - xw[2 * N - 1 - n];
        }
        for (int k = 0; k < M; ++k) {
            // Even entries from the front pair with odd entries from the back as one complex
            // value, which is multiplied by c - i sn.
            const float re = u[2 * k], im = u[N - 1 - 2 * k];
            const float c = s[N - 1 - 2 * k], sn = s[2 * k];
            z[2 * k] = re * c + im * sn;
            z[2 * k + 1] = im * c - re * sn;
        }
    }
    aacdlib_fft_forward(plan, z);
#if defined(__SSE2__)
    if (vector && step == 1) {
        aac_core_x86::mdct_post_rotation_long_x4(z, t.post_sine, N, out);
        return;
    }
#endif
    for (int d = 0; d < M / 2; ++d) {
        const float ca = t.post_sine[512 - step * d], sa = t.post_sine[step * d];
        const float cb = t.post_sine[512 - step * (d + 1)], sb = t.post_sine[step * (d + 1)];
        const float fr = z[2 * d], fi = z[2 * d + 1];
        const float br = z[2 * (M - 1 - d)], bi = z[2 * (M - 1 - d) + 1];
        out[2 * d] = fr * ca + fi * sa;
        out[N - 1 - 2 * d] = fr * sa - fi * ca;
        out[2 * d + 1] = br * cb - bi * sb;
        out[N - 2 - 2 * d] = bi * cb + br * sb;
    }
}

// Power of the first n/2 bins of the n samples x under the symmetric sine
// window whose rising half is `half`, each bin scaled by 1/n.
void power_spectrum(const float* x, const float* half, int n, aacdlib_fft* plan, float* work, float* out) {
    for (int i = 0; i < n / 2; ++i) {
        work[2 * i] = x[i] * half[i];
        work[2 * i + 1] = 0.0f;
        work[2 * (n - 1 - i)] = x[n - 1 - i] * half[i];
        work[2 * (n - 1 - i) + 1] = 0.0f;
    }
    aacdlib_fft_forward(plan, work);
    // Applied to the amplitude before squaring, so the power falls by n squared.
    const float scale = 1.0f / static_cast<float>(n);
    for (int k = 0; k < n / 2; ++k) {
        const float re = work[2 * k] * scale, im = work[2 * k + 1] * scale;
        out[k] = re * re + im * im;
    }
}

// The same for two real signals at once, as the real and imaginary parts of one
// transform: X[k] and conj X[n-k] separate the two spectra.
void power_spectrum_pair(const float* xa, const float* xb, const float* half, int n, aacdlib_fft* plan, float* work,
                         float* out_a, float* out_b) {
    int first = 0;
#if defined(__SSE2__)
    if (n % 8 == 0) {
        aac_core_x86::window_pair_x4(xa, xb, half, n, work);
        first = n / 2;
    }
#endif
    for (int i = first; i < n / 2; ++i) {
        const int j = n - 1 - i;
        work[2 * i] = xa[i] * half[i];
        work[2 * i + 1] = xb[i] * half[i];
        work[2 * j] = xa[j] * half[i];
        work[2 * j + 1] = xb[j] * half[i];
    }
    aacdlib_fft_forward(plan, work);
    // The 0.5 is the halving in A = (X[k] + conj X[n - k]) / 2 and B = (X[k] - conj X[n - k]) /
    // 2i; the rest is the 1/n of the single transform.
    const float scale = 0.5f / static_cast<float>(n);
    int k0 = 0;
#if defined(__SSE2__)
    // k = 0 pairs with itself; the rest in fours up to the last full group
    if (n % 8 == 0 && n >= 16) {
        // For n = 256 this is 31 groups, bins 1 to 124, and the scalar loop adds 0 and 125 to 127.
        const int m = (n / 2 - 1) / 4;
        aac_core_x86::separate_pair_x4(work, n, 1, m, scale, out_a, out_b);
        k0 = 1 + 4 * m;
    }
#endif
    for (int k = 0; k < n / 2; ++k) {
        if (k > 0 && k < k0) continue;
        // Bin n would lie past the buffer; the spectrum is periodic, so bin 0 is its own partner.
        const int m = k == 0 ? 0 : n - k;
        const float xr = work[2 * k], xi = work[2 * k + 1], yr = work[2 * m], yi = work[2 * m + 1];
        const float ar = (xr + yr) * scale, ai = (xi - yi) * scale;
        const float br = (xi + yi) * scale, bi = (yr - xr) * scale;
        out_a[k] = ar * ar + ai * ai;
        out_b[k] = br * br + bi * bi;
    }
}

// The position runs 0, 1024, 2048 and back to 0. It moves before the spectrum is written, so after
// a call it marks the newest of the three.
void advance_history(float* time_history, const float* input, int stride, int32_t* ring_position) {
    std::memmove(time_history, time_history + 1024, 1024 * sizeof(float));
    for (int i = 0; i < 1024; ++i) time_history[1024 + i] = input[static_cast<size_t>(i) * stride];
    *ring_position += 1024;
    if (*ring_position >= 3072) *ring_position = 0;
}

// Eight short spectra, two windows per transform.
void short_spectra(const float* time_history, float* short_power, float* previous_short, aacdlib_fft* plan_256,
                   float* work) {
    const window_tables& t = tables();
    // Must come before the loop, which overwrites the last window's spectrum of the preceding
    // frame.
    std::memcpy(previous_short, short_power + 7 * 128, 128 * sizeof(float));
    // Windows of 256 samples start every 128 from 448, so the last ends at 448 + 896 + 256 = 1600.
    for (int w = 0; w < 8; w += 2)
        power_spectrum_pair(time_history + 448 + 128 * w, time_history + 448 + 128 * (w + 1), t.sine_short, 256,
                            plan_256, work, short_power + 128 * w, short_power + 128 * (w + 1));
}

// Keeps the last 576 of the 1600 samples and appends 1024 new ones, taking every stride-th input
// value.
void load_input(float* history, const float* input, int stride) {
    std::memmove(history, history + 1024, 576 * sizeof(float));
    for (int i = 0; i < 1024; ++i) history[576 + i] = input[static_cast<size_t>(i) * stride];
}

}  // namespace

const float* aac_core_sine_long() { return tables().sine_long; }
const float* aac_core_sine_short() { return tables().sine_short; }
const float* aac_core_kbd_long() { return tables().kbd_long; }

// The plan must suit the block type: 64 points for type 2, 512 for the others. An unknown type
// returns before the history moves on, so that input is not stored.
int aac_core_mdct(aacdlib_fft* plan, float* history, const float* input, int stride, float* spectrum,
                  int block_type, float* short_energies) {
    if (block_type < 0 || block_type > 3) return 0;
    const window_tables& t = tables();
    float xw[2048];
    float z[1024];
    if (block_type == 2) {
        for (int w = 0; w < 8; ++w) {
            const float* x = history + 448 + 128 * w;
            for (int n = 0; n < 128; ++n) {
                xw[n] = x[n] * t.sine_short[n];
                xw[128 + n] = x[128 + n] * t.sine_short[127 - n];
            }
            float* out = spectrum + 128 * w;
            mdct_core(plan, xw, 128, out, z);
            if (short_energies) {
                float e = 0.0f;
                for (int k = 0; k < 128; ++k) e += out[k] * out[k];
                short_energies[w] = e;
            }
        }
        // The eight windows end at sample 1600 of the old history, so the new input may only be
        // loaded once they are done.
        load_input(history, input, stride);
        return 0;
    }
    const float* kbd = t.kbd_long;
    const float* ss = t.sine_short;
    // first half before the load, second half after it
    if (block_type == 3) {
        // Rising half after short blocks: 448 zeros, a 128-sample sine slope, then 448 samples
        // unchanged.
        for (int n = 0; n < 448; ++n) xw[n] = 0.0f;
        for (int n = 448; n < 576; ++n) xw[n] = history[n] * ss[n - 448];
        for (int n = 576; n < 1024; ++n) xw[n] = history[n];
    } else {
        for (int n = 0; n < 1024; ++n) xw[n] = history[n] * kbd[n];
    }
    // The load moves old samples 1024 to 1599 to the front, so the second half again reads from
    // history[0] and ends 448 samples into the new input. Loading earlier would destroy the first
    // half.
    load_input(history, input, stride);
    if (block_type == 1) {
        // Falling half before short blocks, the mirror image of the type 3 rise.
        for (int n = 1024; n < 1472; ++n) xw[n] = history[n - 1024];
        for (int n = 1472; n < 1600; ++n) xw[n] = history[n - 1024] * ss[127 - (n - 1472)];
        for (int n = 1600; n < 2048; ++n) xw[n] = 0.0f;
    } else {
        for (int n = 1024; n < 2048; ++n) xw[n] = history[n - 1024] * kbd[2047 - n];
    }
    mdct_core(plan, xw, 1024, spectrum, z);
    return 0;
}

void aac_core_fft_spectrum(const float* input, int stride, float* work, float* time_history, float* long_power_ring,
                           float* short_power, float* previous_short, aacdlib_fft* plan_2048, aacdlib_fft* plan_256,
                           int32_t* ring_position) {
    advance_history(time_history, input, stride, ring_position);
    power_spectrum(time_history, tables().sine_long, 2048, plan_2048, work, long_power_ring + *ring_position);
    short_spectra(time_history, short_power, previous_short, plan_256, work);
}

void aac_core_fft_spectrum_pair(const float* const* inputs, int stride, aac_core_fft_spectrum_state* channels) {
    // Both histories must advance first, because the joint transform reads them together. It uses
    // only the first channel's plan and work buffer; the short spectra stay per channel, since
    // each channel already pairs its own windows.
    for (int c = 0; c < 2; ++c)
        advance_history(channels[c].time_history, inputs[c], stride, channels[c].ring_position);
    power_spectrum_pair(channels[0].time_history, channels[1].time_history, tables().sine_long, 2048,
                        channels[0].plan_2048, channels[0].work,
                        channels[0].long_power_ring + *channels[0].ring_position,
                        channels[1].long_power_ring + *channels[1].ring_position);
    for (int c = 0; c < 2; ++c)
        short_spectra(channels[c].time_history, channels[c].short_power, channels[c].previous_short,
                      channels[c].plan_256, channels[c].work);
}

int aac_core_mdct_plans_create(aacdlib_fft** long_plan, aacdlib_fft** short_plan, int long_lines, int short_lines) {
    *long_plan = aacdlib_fft_create(static_cast<uint16_t>(long_lines / 2));
    *short_plan = aacdlib_fft_create(static_cast<uint16_t>(short_lines / 2));
    // On failure one of the two plans may still exist, and it is left to the caller to destroy.
    return (*long_plan && *short_plan) ? 0 : 1;
}

int aac_core_fft_plans_create(aacdlib_fft** long_plan, aacdlib_fft** short_plan) {
    *long_plan = aacdlib_fft_create(2048);
    *short_plan = aacdlib_fft_create(256);
    return (*long_plan && *short_plan) ? 0 : 1;
}

// Accepts null plans and clears both pointers, so a second call does nothing.
void aac_core_fft_plans_destroy(aacdlib_fft** long_plan, aacdlib_fft** short_plan) {
    if (*long_plan) aacdlib_fft_destroy(*long_plan);
    if (*short_plan) aacdlib_fft_destroy(*short_plan);
    *long_plan = nullptr;
    *short_plan = nullptr;
}
