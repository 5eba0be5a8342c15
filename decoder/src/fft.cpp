// Self-sorting mixed-radix FFT: one pass per factor, ping-ponging between the
// caller's array and the plan's work array.
#include "aacdlib_fft.h"

#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "x86/fft_sse2.h"

namespace {

// Overlays the interleaved float arrays through the casts in transform, so it must stay exactly
// two floats, real part first.
struct cpx {
    float re, im;
};

inline cpx mul(cpx a, cpx b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
// The plan stores only the e^(+i angle) factors; the forward direction (sign < 0) conjugates them
// here, so one table serves both directions.
template <int sign>
inline cpx twiddle(const cpx* w) { return sign < 0 ? cpx{w->re, -w->im} : *w; }

// in(i, j, k) = in[i + ido (j + p k)]; out(i, k, m) = out[i + ido (k + l1 m)]
template <int sign, bool tw>
void pass2(int ido, int l1, const cpx* in, cpx* out, const cpx* wa) {
    // Inputs j of a butterfly lie ido apart, while outputs m go l1 blocks apart. With ido = 1 and
    // l1 = 4 the pair in[2k], in[2k+1] lands in out[k], out[k+4]. This regrouping replaces a
    // bit-reversal step, and it means in and out must not overlap.
    for (int k = 0; k < l1; ++k)
        for (int i = 0; i < ido; ++i) {
            const cpx a = in[i + ido * (0 + 2 * k)], b = in[i + ido * (1 + 2 * k)];
            out[i + ido * k] = {a.re + b.re, a.im + b.im};
            cpx d{a.re - b.re, a.im - b.im};
            // Twiddles multiply the butterfly's outputs, not its inputs, and output 0 never needs
            // one.
            out[i + ido * (k + l1)] = !tw ? d : mul(d, twiddle<sign>(&wa[i]));
        }
}

template <int sign, bool tw>
void pass3(int ido, int l1, const cpx* in, cpx* out, const cpx* wa) {
    // Cosine and sine of 120 degrees; the sine alone carries the transform's direction.
    const float taur = -0.5f, taui = sign > 0 ? 0.8660254f : -0.8660254f;
    for (int k = 0; k < l1; ++k)
        for (int i = 0; i < ido; ++i) {
            const cpx c0 = in[i + ido * (0 + 3 * k)], c1 = in[i + ido * (1 + 3 * k)],
                      c2 = in[i + ido * (2 + 3 * k)];
            const cpx t2{c1.re + c2.re, c1.im + c2.im};
            out[i + ido * k] = {c0.re + t2.re, c0.im + t2.im};
            const cpx m{c0.re + taur * t2.re, c0.im + taur * t2.im};
            const cpx t3{taui * (c1.re - c2.re), taui * (c1.im - c2.im)};
            // Adds i * t3 for output 1 and subtracts it for output 2, which is why the real parts
            // take t3.im and the imaginary parts t3.re.
            cpx d1{m.re - t3.im, m.im + t3.re};
            cpx d2{m.re + t3.im, m.im - t3.re};
            if (tw) {
                d1 = mul(d1, twiddle<sign>(&wa[i]));
                // wa holds ido factors for output 1, then ido for output 2, the order in which
                // plan_init writes them.
                d2 = mul(d2, twiddle<sign>(&wa[ido + i]));
            }
            out[i + ido * (k + l1)] = d1;
            out[i + ido * (k + 2 * l1)] = d2;
        }
}

template <int sign, bool tw>
void pass4(int ido, int l1, const cpx* in, cpx* out, const cpx* wa) {
    for (int k = 0; k < l1; ++k)
        for (int i = 0; i < ido; ++i) {
            const cpx c0 = in[i + ido * (0 + 4 * k)], c1 = in[i + ido * (1 + 4 * k)],
                      c2 = in[i + ido * (2 + 4 * k)], c3 = in[i + ido * (3 + 4 * k)];
            const cpx s02{c0.re + c2.re, c0.im + c2.im}, d02{c0.re - c2.re, c0.im - c2.im};
            const cpx s13{c1.re + c3.re, c1.im + c3.im}, d13{c1.re - c3.re, c1.im - c3.im};
            // d13 multiplied by sign * i
            const cpx r13 = sign > 0 ? cpx{-d13.im, d13.re} : cpx{d13.im, -d13.re};
            // Outputs 1 and 3 share the differences and outputs 0 and 2 the sums, so the radix-4
            // butterfly itself needs no multiplication.
            cpx o1{d02.re + r13.re, d02.im + r13.im};
            cpx o2{s02.re - s13.re, s02.im - s13.im};
            cpx o3{d02.re - r13.re, d02.im - r13.im};
            out[i + ido * k] = {s02.re + s13.re, s02.im + s13.im};
            if (tw) {
                o1 = mul(o1, twiddle<sign>(&wa[i]));
                o2 = mul(o2, twiddle<sign>(&wa[ido + i]));
                o3 = mul(o3, twiddle<sign>(&wa[2 * ido + i]));
            }
            out[i + ido * (k + l1)] = o1;
            out[i + ido * (k + 2 * l1)] = o2;
            out[i + ido * (k + 3 * l1)] = o3;
        }
}

template <int sign, bool tw>
void pass5(int ido, int l1, const cpx* in, cpx* out, const cpx* wa) {
    // Cosines of 72 and 144 degrees, followed by the matching sines with the direction's sign.
    const float tr11 = 0.309017f, tr12 = -0.809017f;
    const float ti11 = sign > 0 ? 0.95105654f : -0.95105654f;
    const float ti12 = sign > 0 ? 0.58778525f : -0.58778525f;
    for (int k = 0; k < l1; ++k)
        for (int i = 0; i < ido; ++i) {
            const cpx c0 = in[i + ido * (0 + 5 * k)], c1 = in[i + ido * (1 + 5 * k)],
                      c2 = in[i + ido * (2 + 5 * k)], c3 = in[i + ido * (3 + 5 * k)],
                      c4 = in[i + ido * (4 + 5 * k)];
            const cpx t2{c1.re + c4.re, c1.im + c4.im}, t5{c1.re - c4.re, c1.im - c4.im};
            const cpx t3{c2.re + c3.re, c2.im + c3.im}, t4{c2.re - c3.re, c2.im - c3.im};
            out[i + ido * k] = {c0.re + t2.re + t3.re, c0.im + t2.im + t3.im};
            const cpx a2{c0.re + tr11 * t2.re + tr12 * t3.re, c0.im + tr11 * t2.im + tr12 * t3.im};
            const cpx a3{c0.re + tr12 * t2.re + tr11 * t3.re, c0.im + tr12 * t2.im + tr11 * t3.im};
            const cpx b5{ti11 * t5.re + ti12 * t4.re, ti11 * t5.im + ti12 * t4.im};
            const cpx b4{ti12 * t5.re - ti11 * t4.re, ti12 * t5.im - ti11 * t4.im};
            // Outputs 1 and 4 are a2 plus and minus i * b5, outputs 2 and 3 are a3 plus and minus
            // i * b4, listed here in output order 1 to 4.
            cpx d[4] = {{a2.re - b5.im, a2.im + b5.re},
                        {a3.re - b4.im, a3.im + b4.re},
                        {a3.re + b4.im, a3.im - b4.re},
                        {a2.re + b5.im, a2.im - b5.re}};
            for (int m = 1; m < 5; ++m) {
                cpx v = d[m - 1];
                if (tw) v = mul(v, twiddle<sign>(&wa[(m - 1) * ido + i]));
                out[i + ido * (k + m * l1)] = v;
            }
        }
}

// Passes first .. last of the plan on data, which holds the output of the
// pass before first.
// With in_place false the result may be left in the plan's work buffer
// instead (where the last pass wrote it); the buffer holding it is returned.
template <int sign>
float* transform(aacdlib_fft* plan, float* data, int first = 0, bool in_place = true) {
    const int n = plan->n, nf = plan->factors[1];
    // a is the buffer holding the current data and b the one the next pass fills. Each run
    // overwrites plan->work, so one plan cannot serve two transforms at the same time.
    cpx* a = reinterpret_cast<cpx*>(data);
    cpx* b = reinterpret_cast<cpx*>(plan->work);
    const cpx* wa = reinterpret_cast<const cpx*>(plan->twiddles);
    int l1 = 1, offset = 0;
    // Skipped passes still own their share of the twiddle table. For n = 24 with factors 2, 3, 4,
    // starting at pass 1 gives offset 12 and l1 2.
    for (int s = 0; s < first; ++s) {
        const int p = plan->factors[2 + s];
        offset += n / (l1 * p) * (p - 1);
        l1 *= p;
    }
    for (int s = first; s < nf; ++s) {
        const int p = plan->factors[2 + s];
        // l1 is the product of the factors already done, and l1 * p * ido = n holds in each pass.
        // For n = 24 (2, 3, 4), ido runs 12, 4, 1.
        const int ido = n / (l1 * p);
        switch (p) {
            case 2:
#ifdef AACDLIB_FFT_SSE2
                // The last pass has ido = 1, where each twiddle is 1, so the variant without
                // multiplications is used. A kernel that returns false leaves the pass to the
                // scalar code below.
                if (ido == 1 ? fft_sse2::pass2<sign, false>(ido, l1, &a->re, &b->re, &wa[offset].re)
                             : fft_sse2::pass2<sign, true>(ido, l1, &a->re, &b->re, &wa[offset].re))
                    break;
#endif
                ido == 1 ? pass2<sign, false>(ido, l1, a, b, wa + offset) : pass2<sign, true>(ido, l1, a, b, wa + offset);
                break;
            case 3: ido == 1 ? pass3<sign, false>(ido, l1, a, b, wa + offset) : pass3<sign, true>(ido, l1, a, b, wa + offset); break;
            case 4:
#ifdef AACDLIB_FFT_SSE2
                // The last two radix-4 passes in one sweep, when nothing asks
                // for the result to come back to data (a copy would cost more).
                if (sign > 0 && !in_place && ido == 4 && s + 2 == nf && plan->factors[2 + s + 1] == 4 &&
                    fft_sse2::pass4_split_then_last(l1, &a->re, &b->re, plan->twiddles_split + 4 * offset)) {
                    // Accounts for both passes: 12 twiddles for the one with ido 4 and 3 for the
                    // last. For n = 64 the offset goes from 48 to 63.
                    offset += ido * (p - 1) + (p - 1);
                    l1 *= 16;
                    // The sweep fills b once for two passes, so there is one swap but an extra
                    // step of s; continue skips the usual bookkeeping after the switch.
                    ++s;
                    std::swap(a, b);
                    continue;
                }
                // The split table has unconjugated factors, so only the backward direction can use
                // it. It takes four floats per complex twiddle, hence 4 * offset.
                if (sign > 0 && ido > 1 && fft_sse2::pass4_split(ido, l1, &a->re, &b->re, plan->twiddles_split + 4 * offset))
                    break;
                if (ido == 1 ? fft_sse2::pass4<sign, false>(ido, l1, &a->re, &b->re, &wa[offset].re)
                             : fft_sse2::pass4<sign, true>(ido, l1, &a->re, &b->re, &wa[offset].re))
                    break;
#endif
                ido == 1 ? pass4<sign, false>(ido, l1, a, b, wa + offset) : pass4<sign, true>(ido, l1, a, b, wa + offset); break;
            // Only 5 arrives here, since plan_init stores no factors but 2, 3, 4 and 5.
            default: ido == 1 ? pass5<sign, false>(ido, l1, a, b, wa + offset) : pass5<sign, true>(ido, l1, a, b, wa + offset); break;
        }
        offset += ido * (p - 1);
        l1 *= p;
        cpx* t = a;
        a = b;
        b = t;
    }
    // After an odd number of passes the result sits in the work buffer: n = 512 factors as 2, 4,
    // 4, 4, 4, five passes, and needs this copy.
    if (in_place && reinterpret_cast<float*>(a) != data) std::memcpy(data, a, sizeof(cpx) * n);
    return in_place ? data : reinterpret_cast<float*>(a);
}

}  // namespace

// Factors n in the order 3, 4, 2, 5 (any 2 moved to the front); false when n
// has a prime factor above 5 or is below 2.
static bool plan_init(uint16_t n, uint16_t* factors, float* twiddles) {
    if (n < 2) return false;
    unsigned q = n, count = 0;
    static const unsigned divisors[4] = {3, 4, 2, 5};
    for (unsigned d : divisors) {
        // Fours are taken out before twos, so at most one 2 can remain.
        while (q % d == 0) {
            if (count >= 13) return false;
            q /= d;
            if (d == 2 && count > 0) {
                // Shifts the factors found so far up one slot to free the first. For n = 24 the
                // list 3, 4 becomes 2, 3, 4. Slots 0 and 1 are kept for n and the count.
                for (unsigned i = count; i > 0; --i) factors[2 + i] = factors[1 + i];
                factors[2] = 2;
            } else {
                factors[2 + count] = uint16_t(d);
            }
            ++count;
        }
    }
    if (q != 1) return false;
    factors[0] = n;
    factors[1] = uint16_t(count);
    const float step = 6.2831855f / float(n);
    unsigned l1 = 1, at = 0;
    for (unsigned s = 0; s < count; ++s) {
        const unsigned p = factors[2 + s], ido = n / (l1 * p);
        // Writes p - 1 runs of ido factors for each pass, in the order the passes read them. The
        // runs add up to n - 1 complex values: 12 + 8 + 3 = 23 for n = 24.
        for (unsigned j = 1; j < p; ++j)
            for (unsigned i = 0; i < ido; ++i, ++at) {
                // The product i * j * l1 stays below n, so the angle stays within one turn.
                const double arg = double(step) * double(i * j * l1);
                twiddles[2 * at] = float(std::cos(arg));
                twiddles[2 * at + 1] = float(std::sin(arg));
            }
        l1 *= p;
    }
    return true;
}

extern "C" void aacdlib_fft_split_twiddles(const float* w, float* out, unsigned n) {
    for (unsigned j = 0; j + 1 < n; j += 2, w += 4, out += 8) {
        // Laid out for two complex products at once: the doubled real parts multiply (re, im), the
        // signed imaginary parts multiply the swapped (im, re), and adding both gives the product.
        // Of an odd n the last factor is left out.
        const float split[8] = {w[0], w[0], w[2], w[2], -w[1], w[1], -w[3], w[3]};
        std::memcpy(out, split, sizeof split);
    }
}

extern "C" aacdlib_fft* aacdlib_fft_create(uint16_t n) {
    // Value-initialised so that the pointers start null and destroy can release a partly built
    // plan when an allocation or the factoring fails.
    aacdlib_fft* plan = new (std::nothrow) aacdlib_fft{};
    if (!plan) return nullptr;
    plan->n = n;
    plan->work = new (std::nothrow) float[2 * size_t(n) + 2];
    plan->twiddles = new (std::nothrow) float[2 * size_t(n) + 2]();
    plan->twiddles_split = new (std::nothrow) float[4 * size_t(n) + 8]();
    if (!plan->work || !plan->twiddles || !plan->twiddles_split || !plan_init(n, plan->factors, plan->twiddles)) {
        aacdlib_fft_destroy(plan);
        return nullptr;
    }
    // Pairs start at even indices: a pass with an even ido starts at an even
    // offset, as every ido before it is a multiple of its own.
    aacdlib_fft_split_twiddles(plan->twiddles, plan->twiddles_split, n & ~1u);
    return plan;
}

extern "C" void aacdlib_fft_destroy(aacdlib_fft* plan) {
    if (!plan) return;
    delete[] plan->work;
    delete[] plan->twiddles;
    delete[] plan->twiddles_split;
    delete plan;
}

extern "C" void aacdlib_fft_forward(aacdlib_fft* plan, float* data) { transform<-1>(plan, data); }
// Neither direction scales, so a forward followed by a backward transform returns the input times
// n.
extern "C" void aacdlib_fft_backward(aacdlib_fft* plan, float* data) { transform<+1>(plan, data); }

// The caller has already done pass 0 and left its output in data.
extern "C" void aacdlib_fft_backward_rest(aacdlib_fft* plan, float* data) { transform<+1>(plan, data, 1); }
// The result may lie in data or in the plan's work buffer, so callers must use the returned
// pointer, and read it before the plan runs again or is destroyed.
extern "C" const float* aacdlib_fft_backward_result(aacdlib_fft* plan, float* data, int first) {
    return transform<+1>(plan, data, first, false);
}
