// PCM output: channel map, optional 5.1 down-matrix or mono duplication,
// and conversion to the configured sample format.
#include <cmath>
#include <cstdint>

#include "decoder_internal.h"

namespace {

constexpr float F = 0.3203772306f;
constexpr float C = 0.70710677f;

struct pcm16 {
    using type = int16_t;
    static type convert(float v) {
        if (!(v == v)) return 0;
        if (v >= 32767.0f) return 32767;
        if (v <= -32768.0f) return -32768;
        return int16_t(std::lrintf(v));
    }
};
struct pcm24 {
    using type = int32_t;
    static type convert(float v) {
        if (!(v == v)) return 0;
        v *= 256.0f;
        if (v >= 8388607.0f) return 8388607;
        if (v <= -8388608.0f) return -8388608;
        return int32_t(std::lrintf(v));
    }
};
struct pcm32 {
    using type = int32_t;
    // Saturate after rounding: 2147483647 is not a float, so the float limit
    // 2147483648 would otherwise wrap to the most negative value.
    static type convert(float v) {
        if (!(v == v)) return 0;
        const double s = double(v) * 65536.0;
        const double r = std::nearbyint(double(float(s)));
        if (r >= 2147483647.0) return 2147483647;
        if (r <= -2147483648.0) return INT32_MIN;
        return int32_t(r);
    }
};
struct pcmfloat {
    using type = float;
    static type convert(float v) { return float(v * 3.0517578125e-05f); }
};
struct pcmdouble {
    using type = double;
    static type convert(float v) { return double(v) * 3.0517578125e-05; }
};

template <typename Format>
void convert(aacdlib_decoder* d, void* buffer, unsigned channels, unsigned n) {
    using T = typename Format::type;
    T* out = static_cast<T*>(buffer);
    const float* x[64];
    const unsigned sources = d->down_matrix_active ? 5 : d->up_matrix_active ? 1 : channels;
    for (unsigned i = 0; i < sources; ++i) x[i] = d->time_out[d->output_map[i]];
    if (channels == 2 && !d->down_matrix_active) {
        if (d->up_matrix_active) {
            for (unsigned j = 0; j < n; ++j) out[2 * j] = out[2 * j + 1] = Format::convert(x[0][j]);
        } else {
            for (unsigned j = 0; j < n; ++j) {
                out[2 * j] = Format::convert(x[0][j]);
                out[2 * j + 1] = Format::convert(x[1][j]);
            }
        }
        return;
    }
    if (d->down_matrix_active) {
        for (unsigned j = 0; j < n; ++j) {
            out[2 * j] = Format::convert(F * (C * x[0][j] + x[1][j] + C * x[3][j]));
            out[2 * j + 1] = Format::convert(F * (C * x[0][j] + x[2][j] + C * x[4][j]));
        }
        return;
    }
    for (unsigned i = 0; i < channels; ++i)
        for (unsigned j = 0; j < n; ++j) out[i + channels * j] = Format::convert(x[i][j]);
}

}  // namespace

void* aacdlib_output_convert(aacdlib_decoder* d, void* buffer, uint8_t channels, uint32_t n, uint8_t format) {
    switch (format) {
        case 1: convert<pcm16>(d, buffer, channels, n); break;
        case 2: convert<pcm24>(d, buffer, channels, n); break;
        case 3: convert<pcm32>(d, buffer, channels, n); break;
        case 4: convert<pcmfloat>(d, buffer, channels, n); break;
        case 5: convert<pcmdouble>(d, buffer, channels, n); break;
        default: break;
    }
    return buffer;
}
