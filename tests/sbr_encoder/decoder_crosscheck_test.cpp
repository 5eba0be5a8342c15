// The encoder against the library's own SBR decoder: the same frequency
// tables for every header the tuning table produces, and every payload parses
// back to the grid, inverse-filtering levels, sinusoid flags and envelope
// values the encoder coded.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bitreader.h"
#include "sbr/sbr_decoder.h"
#include "ps/ps_decoder.h"
#include "sbr/sbr_internal.h"
#include "sbr_enc_internal.h"
#include "test_support/signals.h"

namespace {

// Ties the decoder's life to a scope, so a failed ASSERT, which returns from the test at once,
// still destroys it. An instance must not be copied, or both copies would destroy the same
// decoder. The rate is the SBR rate, twice that of the core.
struct decoder_object {
    aacdlib_sbr_decoder* sbr;
    decoder_object(uint8_t element, uint32_t rate) : sbr(aacdlib_sbr_create(1024, element, rate, 0)) {}
    ~decoder_object() { aacdlib_sbr_destroy(sbr); }
};

}  // namespace

// The codec library takes 44.1 kHz input only, so its headers come from the
// rows keyed to a 22050 Hz core.
TEST(SbrEncDecoderCrossCheck, FrequencyTablesOfEveryReachableTuningRow) {
    int checked = 0;
    // 222 bit rates for one and two channels make 444 combinations; those without a tuning row are
    // skipped.
    for (uint32_t rate = 8000; rate < 230000; rate += 1000)
        for (int32_t ch = 1; ch <= 2; ++ch)
            for (int32_t core : {22050}) {
                if (sbr_enc_tuning_row_index(rate, core, ch) < 0) continue;
                sbr_enc_config c;
                sbr_enc_config_defaults(&c);
                ASSERT_EQ(sbr_enc_config_apply_tuning(&c, rate, ch, core, 8, 24000), 1);
                const int32_t sbr_rate = 2 * core;
                sbr_enc_band_tables t{};
                int32_t xover = 0;
                const bool enc_ok = sbr_enc_freq_tables_init(&t, c.start_freq, c.stop_freq, c.freq_scale,
                                                             c.alter_scale, &xover, 64, sbr_rate) == 0;
                decoder_object d(1, static_cast<uint32_t>(sbr_rate));
                // The noise band setting is not an argument of the table calculation, so it has to
                // be in the decoder before the call.
                d.sbr->bs_noise_bands = static_cast<uint8_t>(c.noise_bands);
                const bool dec_ok = aacdlib_sbr_calc_tables(d.sbr, static_cast<uint8_t>(c.start_freq),
                                                            static_cast<uint8_t>(c.stop_freq), 1,
                                                            static_cast<uint8_t>(c.freq_scale),
                                                            static_cast<uint8_t>(c.alter_scale), 0) == 0;
                // The encoder sends only headers a decoder accepts.
                EXPECT_TRUE(!enc_ok || dec_ok) << rate << "/" << core << "/" << ch;
                // A row the encoder itself refuses has no tables to compare; the expectation above
                // has already let it through, whatever the decoder said.
                if (!enc_ok) continue;
                ++checked;
                SCOPED_TRACE(::testing::Message() << "rate " << rate << " core " << core << " ch " << ch << " start " << c.start_freq << " stop " << c.stop_freq << " scale " << c.freq_scale);
                // The band counts are asserted before the edges are compared, since they bound the
                // loops. A table of n bands has n + 1 edges, hence the <= in each loop.
                ASSERT_EQ(d.sbr->N_master, t.num_master_bands) << rate << "/" << core;
                for (int i = 0; i <= t.num_master_bands; ++i) EXPECT_EQ(d.sbr->f_master[i], t.master_table[i]);
                ASSERT_EQ(d.sbr->N_high, t.num_high_bands);
                ASSERT_EQ(d.sbr->N_low, t.num_low_bands);
                // Index 1 of the decoder's table holds the high resolution, index 0 the low one.
                for (int i = 0; i <= t.num_high_bands; ++i) EXPECT_EQ(d.sbr->f_table_res[1][i], t.high_table[i]);
                for (int i = 0; i <= t.num_low_bands; ++i) EXPECT_EQ(d.sbr->f_table_res[0][i], t.low_table[i]);
                sbr_enc_noise_floor nf;
                sbr_enc_noise_floor_init(&nf, 6, t.low_table, t.num_low_bands, c.noise_bands, 0, 0);
                ASSERT_EQ(d.sbr->N_Q, nf.num_bands) << rate << "/" << core;
                for (int i = 0; i <= nf.num_bands; ++i) EXPECT_EQ(d.sbr->f_table_noise[i], nf.band_edges[i]);
            }
    // Keeps the test from passing when nearly every combination was skipped.
    EXPECT_GT(checked, 150);
}

// Encoder and decoder run in step, and each case keeps one decoder for all its frames, because a
// frame may code its values as differences from the one before.
TEST(SbrEncDecoderCrossCheck, PayloadsParseBackToTheCodedValues) {
    struct Case { uint32_t rate; int channels; const char* signal; };
    const Case cases[] = {{32000, 2, "music"}, {48000, 2, "clicks"}, {64000, 2, "noise"},
                          {40000, 1, "music"}, {24000, 1, "clicks"}};
    for (const auto& c : cases) {
        int32_t core = 0;
        ASSERT_EQ(sbr_enc_config_lookup(c.rate, c.channels, 44100, &core), 1);
        sbr_enc_config cfg;
        sbr_enc_config_defaults(&cfg);
        ASSERT_EQ(sbr_enc_config_apply_tuning(&cfg, c.rate, c.channels, core, 8, 24000), 1);
        sbr_enc_state* h = nullptr;
        uint32_t bw = 0;
        ASSERT_EQ(sbr_enc_open(&h, &cfg, &bw, nullptr), 0);
        decoder_object d(c.channels == 2 ? 1 : 0, 2u * static_cast<uint32_t>(core));
        // Forty frames of 2048 samples per channel.
        const double seconds = 2048.0 * 40 / 44100;
        std::vector<float> sig = std::string(c.signal) == "music" ? test_support::music_like(44100, c.channels, seconds)
                                 : std::string(c.signal) == "clicks" ? test_support::clicks(44100, c.channels, seconds)
                                                                     : test_support::noise(44100, c.channels, seconds);
        // Brings the test signals to the scale of 16-bit samples.
        for (float& v : sig) v *= 32768.0f;
        int coupled_frames = 0;
        // The position counts interleaved values, so a stereo frame advances it by 4096; a
        // remainder shorter than a frame is left out.
        for (size_t pos = 0; pos + 2048u * c.channels <= sig.size(); pos += 2048u * c.channels) {
            uint8_t payload[256];
            int32_t bytes = 0;
            // The frame's own buffer is passed for both signal pointers; nothing reads these
            // samples again after the call.
            ASSERT_EQ(sbr_enc_encode_frame(h, sig.data() + pos, sig.data() + pos, c.channels, &bytes, payload), 0);
            ASSERT_GT(bytes, 0);
            aacdlib_bitreader r;
            aacdlib_bits_init(&r, payload, static_cast<uint32_t>(bytes));
            ASSERT_EQ(aacdlib_sbr_parse_extension(&r, d.sbr, static_cast<uint32_t>(bytes)), 0) << pos;
            aacdlib_bits_free(&r);
            coupled_frames += d.sbr->coupling;
            // What the decode step does with the last envelope, for the next frame's time deltas.
            for (int ch = 0; ch < c.channels; ++ch) {
                const int l = d.sbr->L_E[ch];
                // The test only parses, so it has to carry the last envelope over itself. Without
                // this copy the next frame's time differences would be added to outdated values.
                for (int b = 0; b < 49; ++b) d.sbr->E_prev[ch][b] = d.sbr->E[ch][b][l - 1];
                d.sbr->freq_res_prev[ch] = d.sbr->freq_res[ch][l - 1];
            }
            for (int ch = 0; ch < c.channels; ++ch) {
                const sbr_enc_channel* ech = h->channel[ch];
                const sbr_enc_channel_data& e = ech->data;
                ASSERT_EQ(d.sbr->L_E[ch], e.num_envelopes);
                // A coupled pair shares one time grid, so the second channel too is compared with
                // the first channel's borders.
                const sbr_enc_frame_info& fi = (c.channels == 2 && d.sbr->coupling ? h->channel[0] : ech)->grid.frame_info;
                // The decoder counts time in steps half as long as the encoder's: border 16 there
                // is 32 here. The borders number one more than the envelopes.
                for (int i = 0; i <= fi.num_env; ++i) EXPECT_EQ(d.sbr->t_E[ch][i], 2 * fi.borders[i]) << pos;
                // A coupled pair sends the first channel's inverse-filtering levels for both.
                const sbr_enc_channel_data& invf_owner = d.sbr->coupling ? h->channel[0]->data : e;
                for (int b = 0; b < e.num_noise_bands; ++b) EXPECT_EQ(d.sbr->invf_mode[ch][b], invf_owner.invf_mode[b]);
                EXPECT_EQ(d.sbr->add_harmonic_flag[ch], e.add_harmonic_flag);
                // The individual sinusoid flags are compared only when the common flag says that
                // they were sent.
                if (e.add_harmonic_flag) {
                    for (int b = 0; b < e.num_harmonic_bands; ++b) EXPECT_EQ(d.sbr->add_harmonic[ch][b], e.add_harmonic[b]);
                }
                // For a coupled frame the comparison ends with the grid, levels and sinusoid flags
                // above; its envelope values are not compared.
                if (d.sbr->coupling) continue;
                // The last envelope's values are the encoder's references for the next frame.
                const int last = e.num_envelopes - 1;
                const bool high = fi.freq_res[last] == 1;
                const int n = high ? h->bands.num_high_bands : h->bands.num_low_bands;
                for (int k = 0; k < n; ++k)
                    EXPECT_EQ(d.sbr->E[ch][k][last], ech->env_code.previous[high ? k : 2 * k]) << pos << " band " << k;
            }
        }
        // Coupling is chosen by bit count; correlated stereo material couples at least sometimes.
        if (c.channels == 2 && std::string(c.signal) == "music") {
            EXPECT_GT(coupled_frames, 0);
        }
        sbr_enc_close(h);
    }
}

// Rebuilds the absolute indices from the parsed differences and compares them with the indices the
// encoder remembers as written.
TEST(SbrEncDecoderCrossCheck, ParametricStereoDataParsesBackToTheWrittenIndices) {
    // The rates cover both band counts: 16000 lies below the switch at 21000 and uses ten bands,
    // the other two use twenty.
    for (uint32_t rate : {16000u, 24000u, 32000u}) {
        int32_t core = 0;
        ASSERT_EQ(sbr_enc_config_lookup(rate, 1, 44100, &core), 1);
        sbr_enc_config cfg;
        sbr_enc_config_defaults(&cfg);
        // Has to be set before the tuning is applied, which picks ps_mode from this flag and the
        // bit rate.
        cfg.ps_enabled = 1;
        ASSERT_EQ(sbr_enc_config_apply_tuning(&cfg, rate, 1, core, 8, 24000), 1);
        sbr_enc_state* h = nullptr;
        uint32_t bw = 0;
        ASSERT_EQ(sbr_enc_open(&h, &cfg, &bw, nullptr), 0);
        // Two channels go in, but the core is mono, so the decoder is made for a single channel
        // element.
        decoder_object d(0, 2u * static_cast<uint32_t>(core));
        // A wide image: the left channel louder and partly decorrelated.
        auto mono = test_support::music_like(44100, 1, 2048.0 * 30 / 44100);
        const auto other = test_support::noise(44100, 1, 2048.0 * 30 / 44100, 0.2, 4);
        std::vector<float> sig(2 * mono.size());
        for (size_t i = 0; i < mono.size(); ++i) {
            // The shared signal is 0.9 on the left and 0.4 on the right, which gives a level
            // difference; the noise, on the left alone, lowers the correlation.
            sig[2 * i] = 32768.0f * (0.9f * mono[i] + 0.3f * other[i]);
            sig[2 * i + 1] = 32768.0f * 0.4f * mono[i];
        }
        // The running indices live outside the frame loop, because a time difference refers to the
        // last frame that carried data.
        int32_t iid[34] = {}, icc[34] = {};
        int frames_with_data = 0;
        std::vector<float> core_out(1024);
        for (size_t pos = 0; pos + 4096 <= sig.size(); pos += 4096) {
            uint8_t payload[256];
            int32_t bytes = 0;
            ASSERT_EQ(sbr_enc_encode_frame(h, sig.data() + pos, core_out.data(), 2, &bytes, payload), 0);
            ASSERT_GT(bytes, 0);
            aacdlib_bitreader r;
            aacdlib_bits_init(&r, payload, static_cast<uint32_t>(bytes));
            ASSERT_EQ(aacdlib_sbr_parse_extension(&r, d.sbr, static_cast<uint32_t>(bytes)), 0) << rate << " " << pos;
            aacdlib_bits_free(&r);
            ASSERT_NE(d.sbr->ps, nullptr);
            const aacdlib_ps_decoder* ps = d.sbr->ps;
            const sbr_enc_ps_encoder* enc = h->ps_encoder;
            if (ps->enable_iid) {
                EXPECT_EQ(ps->iid_mode, enc->twenty_bands ? 1 : 0);
            }
            // Such a frame must leave the running indices as they are; the next time difference
            // builds on them.
            if (ps->num_env == 0) continue;  // unchanged parameters
            ++frames_with_data;
            if (ps->enable_iid)
                for (int b = 0; b < enc->num_bands; ++b) {
                    // In frequency direction each band adds to the one below, already rebuilt in
                    // this pass, so bands go upwards: differences 2, -1, 0 give 2, 1, 1. In time
                    // direction each adds to its own old value: 0, 1, 0 then give 2, 2, 1.
                    iid[b] = ps->iid_dt[0] ? iid[b] + ps->iid_index[0][b] : (b ? iid[b - 1] : 0) + ps->iid_index[0][b];
                    EXPECT_EQ(iid[b], enc->prev_iid_index[b]) << rate << " band " << b;
                }
            if (ps->enable_icc)
                for (int b = 0; b < enc->num_bands; ++b) {
                    // The correlation indices have a direction flag of their own, so one frame may
                    // code them in time and the level differences in frequency.
                    icc[b] = ps->icc_dt[0] ? icc[b] + ps->icc_index[0][b] : (b ? icc[b - 1] : 0) + ps->icc_index[0][b];
                    EXPECT_EQ(icc[b], enc->prev_icc_index[b]) << rate << " band " << b;
                }
        }
        // Fails if every frame was skipped as unchanged, when no index would have been compared.
        EXPECT_GT(frames_with_data, 0);
        sbr_enc_close(h);
    }
}
