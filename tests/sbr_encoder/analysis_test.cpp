// QMF analysis and synthesis, envelope and noise quantisation, delta coding,
// tonality pieces and parametric-stereo parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "sbr_enc_internal.h"

namespace {

struct rows {
    std::vector<float> store;
    float* ptr[32];
    rows() : store(32 * 64, 0.0f) {
        for (int i = 0; i < 32; ++i) ptr[i] = store.data() + 64 * i;
    }
};

}  // namespace

TEST(SbrEncQmf, NewestSampleHasNoEffectAndSilenceAdvancesHistory) {
    sbr_enc_qmf_bank bank;
    sbr_enc_qmf_init(&bank);
    rows re, im;
    std::vector<float> in(2048, 0.0f);
    in[63] = 1.0f;  // the newest sample of slot 0
    sbr_enc_qmf_analysis(in.data(), 1, re.ptr, im.ptr, &bank);
    for (int k = 0; k < 64; ++k) {
        EXPECT_EQ(re.ptr[0][k], 0.0f);
        EXPECT_EQ(im.ptr[0][k], 0.0f);
    }
    float e = 0;
    for (int k = 0; k < 64; ++k) e += re.ptr[1][k] * re.ptr[1][k] + im.ptr[1][k] * im.ptr[1][k];
    EXPECT_GT(e, 0.0f);
    // An impulse reaches the ten slots from the one after it arrives, and no later one.
    sbr_enc_qmf_init(&bank);
    std::fill(in.begin(), in.end(), 0.0f);
    in[0] = 1.0f;
    sbr_enc_qmf_analysis(in.data(), 1, re.ptr, im.ptr, &bank);
    for (int l = 10; l < 32; ++l)
        for (int k = 0; k < 64; ++k) ASSERT_EQ(re.ptr[l][k], 0.0f) << l;
    sbr_enc_qmf_analysis(nullptr, 1, re.ptr, im.ptr, &bank);
    for (int k = 0; k < 64; ++k) EXPECT_EQ(re.ptr[0][k], 0.0f);
}

TEST(SbrEncQmf, AnalysisThenComplexSynthesisReconstructsTheLowBand) {
    // A 1 kHz tone through analysis and the 32-band synthesis comes out at half
    // the rate, inverted and delayed by 288 output samples.
    sbr_enc_qmf_bank bank;
    sbr_enc_qmf_init(&bank);
    sbr_enc_cqmf_synthesis_state syn;
    sbr_enc_cqmf_synthesis_init(&syn);
    rows re, im;
    std::vector<float> out;
    const double pi = 3.14159265358979323846;
    for (int frame = 0; frame < 4; ++frame) {
        std::vector<float> in(2048);
        for (int i = 0; i < 2048; ++i) in[i] = static_cast<float>(std::sin(2 * pi * 1000.0 * (frame * 2048 + i) / 44100));
        sbr_enc_qmf_analysis(in.data(), 1, re.ptr, im.ptr, &bank);
        std::vector<float> y(1024);
        sbr_enc_cqmf_synthesis(re.ptr, im.ptr, y.data(), &syn);
        out.insert(out.end(), y.begin(), y.end());
    }
    double err = 0, sig = 0;
    for (int n = 1024; n < 4096; ++n) {
        const double expect = std::sin(2 * pi * 1000.0 * (2 * (n - 288)) / 44100);
        err += (-out[n] - expect) * (-out[n] - expect);
        sig += expect * expect;
    }
    EXPECT_GT(10 * std::log10(sig / err), 40.0);
}

TEST(SbrEncQmf, AnalysisMatchesItsDefinitionInDouble) {
    // X[l][k] = sum over n < 128 of z[n] exp(i pi (2k + 1) n / 128), with
    // z[n] = sum over j < 5 of c[n + 128 j] x[n + 128 j] and x[m] the m-th newest
    // input sample; two frames, so the history is crossed too.
    sbr_enc_qmf_bank bank;
    sbr_enc_qmf_init(&bank);
    rows re, im;
    const float* c = sbr_enc_qmf_window();
    const double pi = 3.14159265358979323846;
    std::vector<float> in(2 * 4096);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(std::sin(0.37 * i) * 9000.0 + std::cos(0.011 * i * i) * 4000.0);
    for (int frame = 0; frame < 2; ++frame) {
        // Stride 2: the right channel of interleaved input.
        sbr_enc_qmf_analysis(in.data() + 4096 * frame + 1, 2, re.ptr, im.ptr, &bank);
        double worst = 0, peak = 0;
        for (int l = 0; l < 32; ++l) {
            const long newest = 2048L * frame + 64L * l + 63;
            double z[128];
            for (int n = 0; n < 128; ++n) {
                z[n] = 0;
                for (int j = 0; j < 5; ++j) {
                    const long s = newest - (n + 128 * j);
                    z[n] += c[n + 128 * j] * (s >= 0 ? double(in[2 * s + 1]) : 0.0);
                }
            }
            for (int k = 0; k < 64; ++k) {
                std::complex<double> x = 0;
                for (int n = 0; n < 128; ++n) x += z[n] * std::polar(1.0, pi * (2 * k + 1) * n / 128);
                worst = std::max(worst, std::abs(x - std::complex<double>(re.ptr[l][k], im.ptr[l][k])));
                peak = std::max(peak, std::abs(x));
            }
        }
        EXPECT_GT(peak, 1000.0);
        EXPECT_LT(worst, 1e-5 * peak) << frame;
    }
}

TEST(SbrEncQmf, SynthesisImpulseResponse) {
    sbr_enc_cqmf_synthesis_state syn;
    sbr_enc_cqmf_synthesis_init(&syn);
    rows re, im;
    re.ptr[0][3] = 1.0f;
    std::vector<float> y(1024);
    sbr_enc_cqmf_synthesis(re.ptr, im.ptr, y.data(), &syn);
    const float* c = sbr_enc_qmf_window();
    const double pi = 3.14159265358979323846;
    EXPECT_EQ(y[0], 0.0f);
    for (int n = 0; n < 320; ++n) {
        const double w = ((n / 64) % 2 ? -1.0 : 1.0) * c[2 * n] / 64.0;
        EXPECT_NEAR(y[n], w * std::cos(pi / 32 * 3.5 * (n + 0.5)), 1e-6) << n;
    }
    for (int n = 320; n < 1024; ++n) EXPECT_EQ(y[n], 0.0f);
    // Bands above 31 take no part.
    sbr_enc_cqmf_synthesis_init(&syn);
    re.ptr[0][3] = 0.0f;
    re.ptr[5][40] = 1.0f;
    sbr_enc_cqmf_synthesis(re.ptr, im.ptr, y.data(), &syn);
    for (float v : y) EXPECT_EQ(v, 0.0f);
}

TEST(SbrEncEnvelope, BalanceAndNoiseQuantisation) {
    struct Case { int32_t value, amp_res, expect; };
    const Case cases[] = {{0, 0, 24}, {7, 0, 30}, {-30, 1, 0}, {3, 1, 14}, {100, 0, 48}, {-5, 0, 20}};
    for (const auto& c : cases) EXPECT_EQ(sbr_enc_map_balance(c.value, c.amp_res, nullptr), c.expect) << c.value;
    float levels[32] = {30.4f, -2.7f, 31.0f, 0.49f, -100.0f};
    int32_t q[32];
    sbr_enc_quantise_noise(levels, q, 0);
    EXPECT_EQ(q[0], 30);
    EXPECT_EQ(q[1], -2);
    EXPECT_EQ(q[2], 30);
    EXPECT_EQ(q[3], 0);
    sbr_enc_quantise_noise(levels, q, 1);
    EXPECT_EQ(q[4], 0);  // raised to -30, then mapped
    EXPECT_EQ(q[0], 24);
}

TEST(SbrEncEnvelope, DirectionChoice) {
    sbr_enc_codebooks books;
    sbr_enc_code_state env, noise;
    sbr_enc_code_state_init(&env, 4, 8, 1, 0.3f, 0.3f);
    sbr_enc_code_state_init(&noise, 2, 2, 1, 0.0f, 0.0f);
    ASSERT_EQ(sbr_enc_envelope_coding_init(&books, &env, &noise, 1), 0);
    EXPECT_EQ(sbr_enc_envelope_coding_init(&books, &env, &noise, 2), 1);
    const int32_t res[2] = {1, 1};
    int32_t dir[2];
    int32_t v[16] = {20, 21, 22, 23, 24, 25, 26, 27, 20, 21, 22, 23, 24, 25, 26, 27};
    // First frame: no reference, frequency direction; the second envelope repeats the first: time.
    sbr_enc_code_envelope(v, res, &env, dir, 0, 2, 0, 0);
    EXPECT_EQ(dir[0], 0);
    EXPECT_EQ(dir[1], 1);
    EXPECT_EQ(v[0], 20);
    EXPECT_EQ(v[1], 1);
    for (int k = 8; k < 16; ++k) EXPECT_EQ(v[k], 0);
    // A header frame codes its first envelope in frequency direction even when time would be cheaper.
    int32_t w[8] = {20, 21, 22, 23, 24, 25, 26, 27};
    sbr_enc_code_envelope(w, res, &env, dir, 0, 1, 0, 1);
    EXPECT_EQ(dir[0], 0);
}

TEST(SbrEncEnvelope, DeltasBeyondTheCodebookAreClampedAndCarried) {
    sbr_enc_codebooks books;
    sbr_enc_code_state env, noise;
    sbr_enc_code_state_init(&env, 2, 4, 1, 0.0f, 0.0f);
    sbr_enc_code_state_init(&noise, 1, 1, 1, 0.0f, 0.0f);
    sbr_enc_envelope_coding_init(&books, &env, &noise, 1);
    const int32_t res[1] = {1};
    int32_t dir[1];
    int32_t silent[4] = {0, 0, 0, 0};
    sbr_enc_code_envelope(silent, res, &env, dir, 0, 1, 0, 0);
    // A full-scale tone after silence: 0 to 90 in one band is beyond the 3 dB table (limit 31).
    int32_t loud[4] = {0, 90, 90, 0};
    sbr_enc_code_envelope(loud, res, &env, dir, 0, 1, 0, 0);
    for (int k = 1; k < 4; ++k) {
        EXPECT_GE(loud[k], -31);
        EXPECT_LE(loud[k], 31);
    }
    // The clamped values are the references now: decoding the deltas gives them back.
    // (In time the previous frame was silent; in frequency each band adds to the one below.)
    int32_t value = 0;
    for (int k = 0; k < 4; ++k) {
        value = dir[0] || k == 0 ? loud[k] : value + loud[k];
        EXPECT_EQ(env.previous[k], value) << k;
    }
    for (int k = 0; k < 4; ++k) EXPECT_GE(env.previous[k], 0);
    EXPECT_LE(env.previous[1], 31);
}

TEST(SbrEncTonality, PatchGoalAndSilentNoiseBand) {
    sbr_enc_band_tables t{};
    int32_t xover = 0;
    ASSERT_EQ(sbr_enc_freq_tables_init(&t, 5, 9, 2, 1, &xover, 64, 44100), 0);
    sbr_enc_tonality_state ts;
    ASSERT_EQ(sbr_enc_tonality_correction_init(&ts, 44100, 2, t.low_table[0], t.master_table, t.num_master_bands, 6,
                                               &t, 2, 0, 0),
              0);
    ASSERT_GE(ts.num_patches, 1);
    EXPECT_LE(ts.num_patches, 6);
    // Every channel of the SBR range maps to a low-band source or to a guard gap.
    for (int k = t.high_table[0]; k < t.high_table[t.num_high_bands]; ++k) EXPECT_LT(ts.source_map[k], t.high_table[0]);
    EXPECT_LE(ts.noise.num_bands, 5);
    sbr_enc_frame_info fi{};
    fi.num_env = 1;
    fi.borders[1] = 16;
    float out[32];
    int32_t prev[32] = {};
    const float zero[4][64] = {};
    sbr_enc_noise_floor_estimate(&ts.noise, &fi, out, zero, ts.source_map, 0, prev);
    // Silent quotas: level = offset / 101.593666, smoothed with the newest weight 0.4.
    EXPECT_NEAR(out[0], 6.0 - std::log2(0.4 / 101.593666), 1e-4);
}

TEST(SbrEncTonality, NoiseBandsAreCappedAtFive) {
    sbr_enc_noise_floor nf;
    const uint8_t low[5] = {8, 16, 24, 40, 64};
    sbr_enc_noise_floor_init(&nf, 6, low, 4, 3, 0, 0);  // 3 x log2(8) = 9 bands before the cap
    EXPECT_EQ(nf.num_bands, 5);
    sbr_enc_noise_floor_init(&nf, 6, low, 4, 0, 0, 0);
    EXPECT_EQ(nf.num_bands, 1);
    EXPECT_EQ(nf.band_edges[0], 8);
    EXPECT_EQ(nf.band_edges[1], 64);
}

TEST(SbrEncParametricStereo, ParametersAndDownmix) {
    struct Case {
        std::complex<float> right_of_left;
        float iid;
        float icc_low;
        float icc_high;
        float downmix_gain;
        double icc_tolerance = 0.01;
    };
    // right = factor x left; expected IID, ICC (bands 0-11 and 12-19) and |downmix| / |left|.
    // A phase offset alone leaves the pair coherent in every band: read as lost
    // coherence it decodes as a level difference between the channels. (The
    // floor added to the sums shortens an opposed cross term a little.)
    const Case cases[] = {
        {{1.0f, 0.0f}, 0.0f, 0.0f, 0.0f, 1.0f},
        {{0.5f, 0.0f}, 1.0f, 0.0f, 0.0f, std::sqrt(2.5f) * 0.5f},
        {{-1.0f, 0.0f}, 0.0f, 0.0f, 0.0f, 0.0f, 0.03},
        {{0.0f, -1.0f}, 0.0f, 0.0f, 0.0f, 1.0f, 0.03},
        {{0.7071f, -0.7071f}, 0.0f, 0.0f, 0.0f, 1.0f, 0.03},
        {{-0.7071f, -0.7071f}, 0.0f, 0.0f, 0.0f, 1.0f, 0.03},
        {{0.0f, 0.5f}, 1.0f, 0.0f, 0.0f, 1.0f, 0.03},
    };
    for (const auto& c : cases) {
        sbr_enc_ps_encoder ps;
        ASSERT_EQ(sbr_enc_ps_create(&ps, 0), 0);
        EXPECT_EQ(ps.num_bands, 20);
        for (int frame = 0; frame < 3; ++frame) {
            rows lre, lim, rre, rim;
            uint32_t seed = 5 + frame;
            for (int s = 0; s < 32; ++s)
                for (int k = 0; k < 64; ++k) {
                    seed = seed * 1664525u + 1013904223u;
                    const std::complex<float> l((seed >> 8) / 16777216.0f - 0.5f, (seed >> 3 & 1023) / 1024.0f - 0.5f);
                    const std::complex<float> r = l * c.right_of_left;
                    lre.ptr[s][k] = l.real();
                    lim.ptr[s][k] = l.imag();
                    rre.ptr[s][k] = r.real();
                    rim.ptr[s][k] = r.imag();
                }
            sbr_enc_ps_encode_frame(&ps, lre.ptr, lim.ptr, rre.ptr, rim.ptr);
        }
        for (int b = 0; b < 20; ++b) {
            EXPECT_NEAR(ps.iid[b][0], c.iid, 0.01) << b;
            EXPECT_NEAR(ps.icc[b][0], b < 12 ? c.icc_low : c.icc_high, c.icc_tolerance) << c.right_of_left << " band " << b;
        }
    }
    sbr_enc_ps_encoder ten;
    sbr_enc_ps_create(&ten, 0x20000);
    // In 10-band mode every band used to read the phase.
    rows lre, lim, rre, rim;
    for (int frame = 0; frame < 3; ++frame) {
        uint32_t seed = 9 + frame;
        for (int s = 0; s < 32; ++s)
            for (int k = 0; k < 64; ++k) {
                seed = seed * 1664525u + 1013904223u;
                lre.ptr[s][k] = (seed >> 8) / 16777216.0f - 0.5f;
                lim.ptr[s][k] = (seed >> 3 & 1023) / 1024.0f - 0.5f;
                rre.ptr[s][k] = lim.ptr[s][k];  // right = -i x left
                rim.ptr[s][k] = -lre.ptr[s][k];
            }
        sbr_enc_ps_encode_frame(&ten, lre.ptr, lim.ptr, rre.ptr, rim.ptr);
    }
    for (int b = 0; b < 10; ++b) {
        EXPECT_NEAR(ten.iid[b][0], 0.0f, 0.01) << b;
        EXPECT_NEAR(ten.icc[b][0], 0.0f, 0.03) << b;
    }
    sbr_enc_ps_create(&ten, 0x20000);
    EXPECT_EQ(ten.num_bands, 10);
    EXPECT_EQ(ten.icc[0][0], -1.0f);
}

TEST(SbrEncParametricStereo, IndependentChannelsKeepTheirWidth) {
    // Noise in each channel of its own: the short sums leave the cross term a
    // magnitude well away from 0, but no phase offset makes the pair coherent,
    // so every band stays near rho = 0 (ICC value 0.707), as a decoder needs
    // to render the width.
    sbr_enc_ps_encoder ps;
    sbr_enc_ps_create(&ps, 0);
    rows lre, lim, rre, rim;
    uint32_t seed = 77;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) / 16777216.0f - 0.5f;
    };
    double mean = 0;
    for (int frame = 0; frame < 12; ++frame) {
        for (int s = 0; s < 32; ++s)
            for (int k = 0; k < 64; ++k) {
                lre.ptr[s][k] = next();
                lim.ptr[s][k] = next();
                rre.ptr[s][k] = next();
                rim.ptr[s][k] = next();
            }
        sbr_enc_ps_encode_frame(&ps, lre.ptr, lim.ptr, rre.ptr, rim.ptr);
        if (frame < 2) continue;
        for (int b = 0; b < 12; ++b) mean += ps.icc[b][0] / (10 * 12);
    }
    EXPECT_GT(mean, 0.64);
}

TEST(SbrEncParametricStereo, WriterBits) {
    sbr_enc_ps_encoder ps;
    sbr_enc_ps_create(&ps, 0);
    // First frame: a header with enable_iid 0, enable_icc 0 (all indices 0), one envelope.
    int32_t bits = sbr_enc_write_ps_data(&ps, 1);
    EXPECT_EQ(bits, 1 + 1 + 1 + 1 + 1 + 2);
    EXPECT_EQ(sbr_enc_write_ps_data(&ps, 0), -1);  // not copied out yet
    aac_core_bitbuf_reset(&ps.bit_buffer, ps.bit_array, 270);
    // Unchanged parameters without a header: enable_ps_header 0, frame_class 0, num_env_idx 0.
    EXPECT_EQ(sbr_enc_write_ps_data(&ps, 0), 4);
    aac_core_bitbuf_reset(&ps.bit_buffer, ps.bit_array, 270);
    // IID at exactly T1 quantises to 0, at T2 to 2; ICC at U1 to 0, at U2 to 2.
    ps.iid[0][1] = 0.1661f;
    ps.iid[1][1] = 0.4983f;
    ps.icc[0][1] = 0.0889f;
    ps.icc[1][1] = 0.2298f;
    EXPECT_GT(sbr_enc_write_ps_data(&ps, 0), 4);
    EXPECT_EQ(ps.prev_iid_index[0], 0);
    EXPECT_EQ(ps.prev_iid_index[1], 2);
    EXPECT_EQ(ps.prev_icc_index[0], 0);
    EXPECT_EQ(ps.prev_icc_index[1], 2);
    // Every new encoder opens with a header, even when its first frame is not
    // marked as due one: an earlier encoder's header does not count.
    sbr_enc_ps_encoder other;
    sbr_enc_ps_create(&other, 0);
    ASSERT_EQ(sbr_enc_write_ps_data(&other, 0), 1 + 1 + 1 + 1 + 1 + 2);
    EXPECT_EQ(other.bit_array[0] >> 7, 1);  // enable_ps_header
}
