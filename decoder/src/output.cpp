// PCM output: channel map, optional 5.1 down-matrix or mono duplication,
// and conversion to the configured sample format.
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "aacdlib_wav_order.h"
#include "decoder_internal.h"
#include "x86/output_simd.h"

namespace {

// Turns the decoder's per-channel float signals, scaled so that 32768 is full range, into one
// interleaved buffer of the requested sample type. aacdlib_output_convert picks a format type, and
// convert then picks a layout: stereo or duplicated mono, the 5.1 down-matrix, six channels, or
// any other count. Each format supplies its own scaling, saturation and rounding for single
// samples, while the 16-bit format also has vector routines that report how far they got so the
// scalar code can finish.
constexpr float F = 0.3203772306f;
// A stereo output weighs its three sources by F, F * C and F * C, about 0.7735 together, so three
// channels at 32767 mix to about 25344 without clipping.
constexpr float C = 0.70710677f;

// Adding and removing 1.5 x 2^23 (2^52 for doubles) rounds to the nearest
// integer, ties to even, without a library call; the values are saturated first.
inline float round_float(float v) { return (v + 12582912.0f) - 12582912.0f; }
// The float form is exact only for magnitudes up to 2^22, where the sum stays in the range with a
// step of 1: 2.5 gives 12582914 and so 2. Compiler options that let the addition and subtraction
// cancel would remove the rounding.
inline double round_double(double v) { return (v + 6755399441055744.0) - 6755399441055744.0; }

inline float clamp(float v, float lo, float hi) { return std::min(hi, std::max(lo, v)); }

struct pcm16 {
    using type = int16_t;
    static type convert(float v) {
        // Only a NaN differs from itself. It must become silence here, since clamp would turn it
        // into -32768.
        v = v == v ? v : 0.0f;
        return int16_t(int32_t(round_float(clamp(v, -32768.0f, 32767.0f))));
    }
};
struct pcm24 {
    using type = int32_t;
    static type convert(float v) {
        v = v == v ? v * 256.0f : 0.0f;
        v = v < -8388608.0f ? -8388608.0f : v;
        v = v > 8388607.0f ? 8388607.0f : v;
        // Values up to 8388607 are too large for round_float: the sum would pass 2^24, where
        // floats are 2 apart.
        return int32_t(round_double(double(v)));
    }
};
struct pcm32 {
    using type = int32_t;
    // Saturate after rounding: 2147483647 is not a float, so the float limit
    // 2147483648 would otherwise wrap to the most negative value.
    static type convert(float v) {
        if (!(v == v)) return 0;
        const double s = double(v) * 65536.0;
        // Huge or infinite inputs stay beyond the limits through the rounding, so the two tests
        // below still catch them.
        const double r = round_double(double(float(s)));
        if (r >= 2147483647.0) return 2147483647;
        if (r <= -2147483648.0) return INT32_MIN;
        return int32_t(r);
    }
};
struct pcmfloat {
    using type = float;
    // Floating-point output is not clamped, so an input of 65536 comes out as 2.0.
    static type convert(float v) { return float(v * 3.0517578125e-05f); }
};
struct pcmdouble {
    using type = double;
    static type convert(float v) { return double(v) * 3.0517578125e-05; }
};

// Converts one channel into a contiguous block, a loop the compiler can vectorise.
template <typename Format>
void convert_run(const float* x, typename Format::type* out, unsigned n) {
    unsigned j = 0;
    if constexpr (std::is_same_v<Format, pcm16>) j = aacdlib_convert_pcm16_simd(x, out, n);
    for (; j < n; ++j) out[j] = Format::convert(x[j]);
}

// Many channels: each converted a block at a time, then interleaved.
template <typename Format, unsigned Channels>
void convert_interleaved(const float* const* x, typename Format::type* out, unsigned channels, unsigned n) {
    using T = typename Format::type;
    constexpr unsigned block = 128;
    T run[8][block];
    // A Channels of 0 means the count is known only at run time; otherwise the stride is a
    // compile-time constant.
    const unsigned stride = Channels ? Channels : channels;
    for (unsigned j0 = 0; j0 < n; j0 += block) {
        const unsigned m = n - j0 < block ? n - j0 : block;
        // Channels go in groups of eight to fit run: ten channels make a group of 8 and one of 2,
        // the second written from offset 8 of each frame.
        for (unsigned c0 = 0; c0 < stride; c0 += 8) {
            const unsigned k = stride - c0 < 8 ? stride - c0 : 8;
            for (unsigned c = 0; c < k; ++c) convert_run<Format>(x[c0 + c] + j0, run[c], m);
            T* o = out + size_t(j0) * stride + c0;
            for (unsigned j = 0; j < m; ++j)
                for (unsigned c = 0; c < k; ++c) o[size_t(j) * stride + c] = run[c][j];
        }
    }
}

template <typename Format>
void convert(aacdlib_decoder* d, void* buffer, unsigned channels, unsigned n) {
    using T = typename Format::type;
    T* out = static_cast<T*>(buffer);
    const float* x[64];
    // The down-matrix reads five sources and leaves out the sixth. In duplicated mono only x[0] is
    // set, so x[1] must not be read then.
    const unsigned sources = d->down_matrix_active ? 5 : d->up_matrix_active ? 1 : channels;
    for (unsigned i = 0; i < sources; ++i) x[i] = d->time_out[d->output_map[i]];
    constexpr unsigned block = 256;
    T run[2][block];
    if (channels == 2 && !d->down_matrix_active) {
        if constexpr (std::is_same_v<Format, pcm16>) {
            const float* right_in = d->up_matrix_active ? x[0] : x[1];
            const unsigned done = aacdlib_convert_stereo_pcm16_simd(x[0], right_in, out, n);
            for (unsigned j = done; j < n; ++j) {
                out[2 * j] = Format::convert(x[0][j]);
                out[2 * j + 1] = Format::convert(right_in[j]);
            }
            return;
        }
        for (unsigned j0 = 0; j0 < n; j0 += block) {
            const unsigned m = n - j0 < block ? n - j0 : block;
            convert_run<Format>(x[0] + j0, run[0], m);
            // Duplicated mono is converted once, and the same block is written to both sides.
            if (!d->up_matrix_active) convert_run<Format>(x[1] + j0, run[1], m);
            const T* right = d->up_matrix_active ? run[0] : run[1];
            for (unsigned j = 0; j < m; ++j) {
                out[2 * (j0 + j)] = run[0][j];
                out[2 * (j0 + j) + 1] = right[j];
            }
        }
        return;
    }
    // Writes two samples per frame whatever channels says. Mixing happens in float, so rounding
    // and saturation apply once, to the sum.
    if (d->down_matrix_active) {
        for (unsigned j = 0; j < n; ++j) {
            out[2 * j] = Format::convert(F * (C * x[0][j] + x[1][j] + C * x[3][j]));
            out[2 * j + 1] = Format::convert(F * (C * x[0][j] + x[2][j] + C * x[4][j]));
        }
        return;
    }
    if (channels == 6) {
        if (d->wav_speaker_order) {
            // C L R Ls Rs LFE read as L R C LFE Ls Rs: the writer then has nothing to move.
            const float* aac[6] = {x[0], x[1], x[2], x[3], x[4], x[5]};
            // Reads from a copy because x is overwritten as the loop runs. Only pointers move, so
            // reordering costs nothing per sample.
            for (unsigned i = 0; i < 6; ++i) x[i] = aac[aacdlib_wav_from_aac[i]];
        }
        unsigned done = 0;
        if constexpr (std::is_same_v<Format, pcm16>) done = aacdlib_convert_six_pcm16_simd(x, out, n);
        const float* rest[6];
        // Skips the frames already converted: with done = 1000 the output resumes at sample 6000.
        for (unsigned i = 0; i < 6; ++i) rest[i] = x[i] + done;
        convert_interleaved<Format, 6>(rest, out + size_t(done) * 6, channels, n - done);
    } else {
        convert_interleaved<Format, 0>(x, out, channels, n);
    }
}

}  // namespace

void* aacdlib_output_convert(aacdlib_decoder* d, void* buffer, uint8_t channels, uint32_t n, uint8_t format) {
    switch (format) {
        case 1: convert<pcm16>(d, buffer, channels, n); break;
        case 2: convert<pcm24>(d, buffer, channels, n); break;
        case 3: convert<pcm32>(d, buffer, channels, n); break;
        case 4: convert<pcmfloat>(d, buffer, channels, n); break;
        case 5: convert<pcmdouble>(d, buffer, channels, n); break;
        // An unknown format writes nothing, yet the buffer is still returned.
        default: break;
    }
    return buffer;
}

// A null decoder is ignored. The setting affects six-channel output only, from the next conversion
// on.
void aacdlib_wav_order_set(aacdlib_decoder* d, bool on) {
    if (d) d->wav_speaker_order = on ? 1 : 0;
}
