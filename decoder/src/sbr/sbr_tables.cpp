/*
 * Holds the constant tables for SBR parsing and synthesis, and builds the dequantisation tables on
 * the first call of dequant_tables, which then hands out the same static object.
 */
#include "sbr_tables.h"

#include <cmath>

namespace sbr_tables {

const uint8_t start_min[12] = {7, 7, 10, 11, 12, 16, 16, 17, 24, 32, 35, 48};
const uint8_t start_offset_row[12] = {5, 5, 4, 4, 4, 3, 2, 1, 0, 6, 6, 6};
const uint8_t stop_min[12] = {13, 15, 20, 21, 23, 32, 32, 35, 48, 64, 70, 96};
const uint8_t goal_band[12] = {21, 23, 32, 43, 46, 64, 85, 93, 128, 0, 0, 0};
// 2^(0.49 / b) for 1.2, 2 and 3 limiter bands per octave; entry 0 unused
const float limiter_thresholds[4] = {0.0f, 1.327152f, 1.185093f, 1.119872f};
// Entry i is log2(i) rounded up, the bits needed to tell i values apart: 5 values need 3 bits.
const uint8_t pointer_bits[10] = {0, 0, 1, 2, 2, 3, 3, 3, 3, 4};
const float limiter_gains[4] = {0.5f, 1.0f, 2.0f, 1e10f};
const float h_smooth[5] = {0.0318305f, 0.11516383f, 0.2181695f, 0.30150282f, 0.33333334f};
const float phase_re[4] = {1, 0, -1, 0};
const float phase_im[4] = {0, 1, 0, -1};

const dequant& dequant_tables() {
    static const dequant t = [] {
        dequant d{};
        for (int i = 0; i < 64; ++i) d.envelope_power[i] = float(std::ldexp(1.0, i + 6));
        for (int i = 0; i < 25; ++i) d.pan[i] = float(1.0 / (1.0 + std::ldexp(1.0, 12 - i)));
        // The two divisors add up to 1 for the same q, and at q = 6 both are 0.5. In the coupled
        // tables j = 6 is the balanced position: there ql and qr both equal 2^(6 - q), so left and
        // right match the uncoupled values.
        for (int q = 0; q < 31; ++q) {
            d.noise_div[q] = float(1.0 / (1.0 + std::ldexp(1.0, 6 - q)));
            d.noise_div2[q] = float(1.0 / (1.0 + std::ldexp(1.0, q - 6)));
            for (int j = 0; j < 13; ++j) {
                const double ql = std::ldexp(1.0, 7 - q) / (1.0 + std::ldexp(1.0, 12 - 2 * j));
                const double qr = std::ldexp(1.0, 7 - q) / (1.0 + std::ldexp(1.0, 2 * j - 12));
                d.coupled_left[q][j] = float(1.0 / (1.0 + ql));
                d.coupled_right[q][j] = float(1.0 / (1.0 + qr));
                d.coupled2_left[q][j] = float(ql / (1.0 + ql));
                d.coupled2_right[q][j] = float(qr / (1.0 + qr));
            }
        }
        return d;
    }();
    return t;
}

}  // namespace sbr_tables
