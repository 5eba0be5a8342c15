// Layer I and II requantisation and scale factors against their direct
// definitions, bit for bit: the tables stand in for the formulas, so any
// difference would change the decoded PCM.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "layers_1_2.h"

namespace {

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// C x (code / 2^(bits-1) - 1 + D), rounded once to double, then to float.
float direct(double c, double d, unsigned bits, unsigned code) {
    return static_cast<float>(c * (code / std::ldexp(1.0, static_cast<int>(bits) - 1) - 1.0 + d));
}

TEST(Layer12Requantise, EveryLayer2CodeMatchesTheFormula) {
    for (unsigned k = 0; k < mpa_tables::mp2_quant_class_count; ++k) {
        const auto& q = mpa_tables::mp2_quant_classes[k];
        // Grouped classes see only codes below their steps; a code word's
        // split never gives more, but every pattern of the bits is checked.
        for (unsigned code = 0; code < (1u << q.bits_per_sample); ++code)
            ASSERT_TRUE(same_bits(requantise(mpa_tables::mp2_quantisers[k], code),
                                  direct(q.c, q.d, q.bits_per_sample, code)))
                << "class " << k << " code " << code;
    }
}

const mpa_tables::mpa_quantiser& layer1_quantiser(unsigned allocation) {
    return mpa_tables::mp2_quantisers[mpa_tables::mp1_quant_classes[allocation]];
}

TEST(Layer12Requantise, EveryLayer1CodeMatchesTheFormula) {
    // Allocation a: a + 1 bits, C = 2^bits / (2^bits - 1), D = 2^(1 - bits).
    for (unsigned a = 1; a < 15; ++a) {
        const unsigned bits = a + 1;
        const double steps = std::ldexp(1.0, static_cast<int>(bits));
        const double c = steps / (steps - 1.0), d = std::ldexp(1.0, 1 - static_cast<int>(bits));
        for (unsigned code = 0; code < (1u << bits); ++code)
            ASSERT_TRUE(same_bits(requantise(layer1_quantiser(a), code), direct(c, d, bits, code)))
                << "allocation " << a << " code " << code;
    }
    // The most negative and positive codes are symmetric about zero.
    EXPECT_EQ(requantise(layer1_quantiser(14), 0), -requantise(layer1_quantiser(14), 0x7FFE));
}

TEST(Layer12Requantise, ScaleFactorsAreTheNearestFloats) {
    for (unsigned i = 0; i < 64; ++i) {
        const float f = mpa_tables::mpa_scalefactors[i];
        const long double exact = std::exp2(1.0L - static_cast<long double>(i) / 3.0L);
        const long double error = std::fabs(static_cast<long double>(f) - exact);
        EXPECT_LE(error, std::fabs(static_cast<long double>(std::nextafter(f, 0.0f)) - exact)) << i;
        EXPECT_LE(error, std::fabs(static_cast<long double>(std::nextafter(f, 4.0f)) - exact)) << i;
        if (i >= 3) {
            EXPECT_EQ(f, mpa_tables::mpa_scalefactors[i - 3] / 2) << i;
        }
    }
    EXPECT_EQ(mpa_tables::mpa_scalefactors[0], 2.0f);
    EXPECT_EQ(mpa_tables::mpa_scalefactors[3], 1.0f);
}

}  // namespace
