// MDCT and inverse MDCT folded onto an N/4-point complex FFT.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "aacdlib_fft.h"
#include "decoder_internal.h"
#include "x86/imdct_planar_sse2.h"
#include "x86/imdct_sse2.h"

// Computes forward and inverse MDCTs of length N by rotating the input, running a complex FFT of
// N/4 points and rotating again. Creation builds the FFT plan and one twiddle table that both
// directions share, plus copies laid out for the vector paths. The inverse uses the planar kernel
// when its tables exist, otherwise the SSE2 helpers, with plain loops wherever a helper returns
// false. The work buffer belongs to the handle, so one handle can serve only one transform at a
// time.
aacdlib_mdct* aacdlib_mdct_create(uint16_t n) {
    // Zeroed memory lets aacdlib_mdct_destroy run on a half-built handle, and leaves planar null
    // when no planar tables are made, which is what the inverse tests.
    auto* m = static_cast<aacdlib_mdct*>(std::calloc(1, sizeof(aacdlib_mdct)));
    if (!m) return nullptr;
    m->length = n;
    m->plan = aacdlib_fft_create(uint16_t(n / 4));
    m->twiddle = static_cast<float*>(std::malloc(sizeof(float) * n / 2));
    m->twiddle_split = static_cast<float*>(std::malloc(sizeof(float) * n));
    m->work = static_cast<float*>(std::malloc(sizeof(float) * n / 2));
    if (!m->plan || !m->twiddle || !m->twiddle_split || !m->work) {
        aacdlib_mdct_destroy(m);
        return nullptr;
    }
    // Every value is rotated twice, so the square root gives 2/N overall: for N = 2048, 1/32 per
    // rotation and 1/1024 in total.
    const double scale = std::sqrt(2.0 / n);
    for (unsigned k = 0; k < n / 4u; ++k) {
        const double a = 2 * M_PI * (k + 0.125) / n;
        m->twiddle[2 * k] = float(scale * std::cos(a));
        m->twiddle[2 * k + 1] = float(scale * std::sin(a));
    }
    aacdlib_fft_split_twiddles(m->twiddle, m->twiddle_split, (n / 4u) & ~1u);
#if defined(AACDLIB_IMDCT_PLANAR)
    if (imdct_planar::planar_fits(m->plan)) {
        m->planar_block = std::malloc(sizeof(float) * imdct_planar::table_floats(n / 4u) + 15);
        if (!m->planar_block) {
            aacdlib_mdct_destroy(m);
            return nullptr;
        }
        // Rounds up to a 16-byte boundary within the 15 spare bytes: an address ending in 0x8
        // moves up by 8. Only planar_block may be passed to free.
        m->planar = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(m->planar_block) + 15) & ~uintptr_t(15));
        imdct_planar::make_tables(m->twiddle, m->plan, n / 4u, m->planar);
    }
#endif
    return m;
}

void aacdlib_mdct_destroy(aacdlib_mdct* m) {
    if (!m) return;
    aacdlib_fft_destroy(m->plan);
    std::free(m->twiddle);
    std::free(m->twiddle_split);
    std::free(m->work);
    std::free(m->planar_block);
    std::free(m);
}

namespace {

// Pre-rotation and FFT into m->work; returns where the result is (m->work
// or the plan's buffer), which the post-rotation then reads.
const float* rotated_transform(aacdlib_mdct* m, const float* X) {
    const unsigned N = m->length, N2 = N / 2, N4 = N / 4;
    const float* t = m->twiddle;
    float* z = m->work;
#if defined(AACDLIB_FFT_SSE2)
    if (imdct_sse2::pre_rotate_first_pass(X, m->twiddle_split, z, N2, N4, m->plan))
        return aacdlib_fft_backward_result(m->plan, z, 1);
#endif
    {
#if defined(AACDLIB_FFT_SSE2)
        if (!imdct_sse2::pre_rotate(X, m->twiddle_split, z, N2, N4))
#endif
        for (unsigned k = 0; k < N4; ++k) {
            // Even lines rise from the bottom while odd lines fall from the top: for N = 2048 the
            // first point pairs X[1023] with X[0], the last X[1] with X[1022].
            const float re = X[N2 - 1 - 2 * k], im = X[2 * k];
            const float tr = t[2 * k], ti = t[2 * k + 1];
            z[2 * k] = tr * re - ti * im;
            z[2 * k + 1] = tr * im + ti * re;
        }
    }
    return aacdlib_fft_backward_result(m->plan, z, 0);
}

}  // namespace

// y[n] = x[n] and y[N/4 + n] = x[N/2 + n] for n < N/4; the rest follows by symmetry.
void aacdlib_imdct(aacdlib_mdct* m, const float* X, float* y) {
    const unsigned N = m->length, N2 = N / 2, N4 = N / 4, N8 = N / 8;
    const float* t = m->twiddle;
#if defined(AACDLIB_IMDCT_PLANAR)
    if (m->planar) {
        // Any planar length other than 2048 gets the 64-point kernel, so planar_fits must accept
        // no quarter length but 512 and 64.
        if (N4 == 512)
            imdct_planar::imdct<512>(X, m->planar, y);
        else
            imdct_planar::imdct<64>(X, m->planar, y);
        return;
    }
#endif
    const float* z = rotated_transform(m, X);
#if defined(AACDLIB_FFT_SSE2)
    if (imdct_sse2::post_rotate(z, m->twiddle_split, y, N4, N8)) return;
#endif
    // Each pass writes four outputs: for N = 2048, i = 0 fills y[511], y[1023], y[512] and y[0]. N
    // must be a multiple of 8 or some outputs stay unwritten.
    for (unsigned i = 0; i < N8; ++i) {
        {
            const float zr = z[2 * i], zi = z[2 * i + 1], tr = t[2 * i], ti = t[2 * i + 1];
            const float vr = tr * zr - ti * zi, vi = tr * zi + ti * zr;
            y[N4 - 1 - 2 * i] = -vr;
            y[N2 - 1 - 2 * i] = -vi;
        }
        {
            const unsigned j = N8 + i;
            const float zr = z[2 * j], zi = z[2 * j + 1], tr = t[2 * j], ti = t[2 * j + 1];
            const float vr = tr * zr - ti * zi, vi = tr * zi + ti * zr;
            y[N4 + 2 * i] = vr;
            y[2 * i] = vi;
        }
    }
}

// A false result means no vector path took the block, so the caller must be ready to use
// aacdlib_imdct and do the windowing and overlap itself.
bool aacdlib_imdct_overlap_add(aacdlib_mdct* m, const float* X, const float* w_prev, const float* w_cur, float* out,
                               float* overlap) {
#if defined(AACDLIB_IMDCT_PLANAR)
    if (m->planar) {
        if (m->length == 2048)
            imdct_planar::imdct_overlap_add<512>(X, m->planar, w_prev, w_cur, out, overlap);
        else
            imdct_planar::imdct_overlap_add<64>(X, m->planar, w_prev, w_cur, out, overlap);
        return true;
    }
#endif
#if defined(AACDLIB_FFT_SSE2)
    const unsigned N4 = m->length / 4, N8 = m->length / 8;
    if (N8 & 1) return false;
    return imdct_sse2::post_rotate_overlap_add(rotated_transform(m, X), m->twiddle_split, N4, N8, w_prev, w_cur, out,
                                               overlap);
#else
    (void)m, (void)X, (void)w_prev, (void)w_cur, (void)out, (void)overlap;
    return false;
#endif
}

void aacdlib_mdct_forward(aacdlib_mdct* m, const float* x, float* X) {
    const unsigned N = m->length, N2 = N / 2, N4 = N / 4, N8 = N / 8;
    const float* t = m->twiddle;
    float* z = m->work;
    // The two rotations contribute 2/N, so multiplying by N leaves the forward direction with a
    // factor of 2.
    const float fn = float(N);
    for (unsigned k = 0; k < N8; ++k) {
        {
            // Folds N samples into N/4 complex points: for N = 2048, k = 0 takes x[1535] + x[1536]
            // and x[512] - x[511] here, then x[1023] - x[0] and x[1024] + x[2047] below.
            const float a = x[3 * N4 - 1 - 2 * k] + x[3 * N4 + 2 * k];
            const float b = x[N4 + 2 * k] - x[N4 - 1 - 2 * k];
            // The sine is negated because the shared table holds the inverse direction's rotation.
            const float tr = t[2 * k], ti = -t[2 * k + 1];
            z[2 * k] = fn * (tr * a - ti * b);
            z[2 * k + 1] = fn * (tr * b + ti * a);
        }
        {
            const unsigned j = N8 + k;
            const float c = x[N2 - 1 - 2 * k] - x[2 * k];
            const float d = x[N2 + 2 * k] + x[N - 1 - 2 * k];
            const float tr = t[2 * j], ti = -t[2 * j + 1];
            z[2 * j] = fn * (tr * c - ti * d);
            z[2 * j + 1] = fn * (tr * d + ti * c);
        }
    }
    aacdlib_fft_forward(m->plan, z);
    for (unsigned k = 0; k < N4; ++k) {
        const float zr = z[2 * k], zi = z[2 * k + 1], tr = t[2 * k], ti = -t[2 * k + 1];
        const float ur = tr * zr - ti * zi, ui = tr * zi + ti * zr;
        X[2 * k] = -ur;
        X[N2 - 1 - 2 * k] = ui;
    }
}
