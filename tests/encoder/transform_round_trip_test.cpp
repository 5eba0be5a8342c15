// The encoder's MDCT over a sequence of all four block types, finely quantised
// and written as raw data blocks, decodes back to the input through a
// decoder's inverse transform and overlap-add (ours and ffmpeg's).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "adts_stream.h"
#include "aac_tables/aac_tables.h"
#include "bitstream_writer.h"
#include "mdct.h"
#include "section_coding.h"
#include "test_support/compare.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"

namespace {

// Quantises one channel's spectrum with one scalefactor for all bands and writes an SCE.
std::vector<uint8_t> encode_frame(const float* spectrum, int block_type, int32_t* side_long, int32_t* side_short) {
    const auto& swb = aac_tables::swb_tables[4];
    const bool is_short = block_type == 2;
    const int per_group = is_short ? swb.num_swb_short : swb.num_swb_long;
    const int groups = is_short ? 8 : 1;   // every short window its own group
    aac_core_psy_out_block psy{};
    aac_core_psy_output& po = psy.channel[0];
    po.band_count = groups * per_group;
    po.bands_per_group = per_group;
    po.max_band = per_group;
    po.window_sequence = block_type;
    int k = 0;
    for (int g = 0; g < groups; ++g)
        for (int b = 0; b < per_group; ++b)
            po.band_offsets[k++] = 128 * g + (is_short ? swb.short_offsets[b] : swb.long_offsets[b]);
    po.band_offsets[k] = 1024;

    float peak = 1e-3f;
    for (int i = 0; i < 1024; ++i) peak = std::max(peak, std::fabs(spectrum[i]));
    // the smallest step that keeps every value within 8191
    // the core's convention: global_gain is written 104 above the step's scalefactor, which
    // makes up for the unnormalised transform (a decoder's inverse halves it)
    int sf = static_cast<int>(std::ceil(104 + 4 * std::log2(peak / std::pow(8000.0, 4.0 / 3.0))));
    sf = std::clamp(sf, 0, 255);
    const double step = std::pow(2.0, (sf - 104) / 4.0);
    std::vector<int16_t> q(1024), sfs(120, 0);
    std::vector<uint16_t> maxv(120, 0);
    for (int i = 0; i < 1024; ++i) {
        const double a = std::pow(std::fabs(spectrum[i]) / step, 0.75);
        const int v = static_cast<int>(std::lround(a));
        q[i] = static_cast<int16_t>(spectrum[i] < 0 ? -v : v);
    }
    for (int b = 0; b < po.band_count; ++b)
        for (int i = po.band_offsets[b]; i < po.band_offsets[b + 1]; ++i)
            maxv[b] = std::max<uint16_t>(maxv[b], static_cast<uint16_t>(std::abs(q[i])));
    aac_core_qc_channel ch{};
    ch.quant_spectrum = q.data();
    ch.max_values = maxv.data();
    ch.scalefactors = sfs.data();
    ch.global_gain = sf - 104;   // the decoder reads global_gain = sf
    ch.window_shape = (block_type == 0 || block_type == 3) ? 1 : 0;
    ch.grouping = 0;
    aac_core_qc_frame_bits bits{};
    bits.dynamic_bits_copy =
        aac_core_dyn_bit_count(q.data(), maxv.data(), sfs.data(), nullptr, nullptr, nullptr, block_type,
                               po.band_count, per_group, per_group, po.band_offsets, &ch.section_data, side_long,
                               side_short);
    bits.side_bits = aac_core_static_bits(&po, 0, 1) + 3;
    bits.alignment_bits = 7 - ((bits.side_bits + bits.dynamic_bits_copy - 1) % 8);
    std::vector<uint8_t> out(8192);
    aac_core_bit_buffer buf;
    aac_core_bitbuf_init(&buf, out.data(), static_cast<int>(out.size()));
    EXPECT_EQ(aac_core_write_raw_data_block(&buf, 0, 0, 1, 0, 1, &ch, &bits, &psy, nullptr, nullptr), 0);
    out.resize(aac_core_bitbuf_bit_count(&buf) / 8);
    return out;
}

double snr_against(const std::vector<float>& reference, const std::vector<float>& decoded, long* lag_out) {
    const long lag = test_support::best_lag(reference, decoded, 1, 4096);
    *lag_out = lag;
    // skip the start-up and the last frames, compare what both cover
    const auto c = test_support::compare(reference, decoded, 1, lag, 4096);
    return c.snr_db;
}

}  // namespace

TEST(TransformRoundTrip, AllBlockTypesThroughDecoders) {
    const int types[] = {0, 0, 1, 2, 2, 3, 0, 1, 2, 3, 0, 0, 1, 2, 2, 2, 3, 0, 0, 0};
    const int frames = static_cast<int>(sizeof types / sizeof types[0]);
    auto signal = test_support::music_like(44100, 1, (frames + 1) * 1024 / 44100.0 + 0.1);
    std::vector<float> input(signal.size());
    for (size_t i = 0; i < signal.size(); ++i) input[i] = signal[i] * 32768.0f;   // the core's 16-bit scale

    aacdlib_fft *lp = nullptr, *sp = nullptr;
    ASSERT_EQ(aac_core_mdct_plans_create(&lp, &sp, 1024, 128), 0);
    std::vector<float> history(1600, 0.0f), spectrum(1024);
    int32_t side_long[52], side_short[16];
    aac_core_side_info_tables(side_long, side_short);
    std::vector<uint8_t> stream;
    for (int f = 0; f < frames; ++f) {
        aac_core_mdct(types[f] == 2 ? sp : lp, history.data(), &input[1024 * f], 1, spectrum.data(), types[f],
                      nullptr);
        const auto block = encode_frame(spectrum.data(), types[f], side_long, side_short);
        append_adts(stream, block.data(), static_cast<int>(block.size()), 1);
    }
    aac_core_fft_plans_destroy(&lp, &sp);
    const std::vector<float> reference(signal.begin(), signal.begin() + 1024 * (frames - 2));

    const our_decode ours = decode_with_aacdlib(stream);
    ASSERT_EQ(ours.errors, 0);
    // a mono stream may come out on two channels: take the first
    std::vector<float> first_channel;
    for (size_t i = 0; i < ours.samples.size(); i += std::max(1u, ours.channels)) first_channel.push_back(ours.samples[i]);
    long lag = 0;
    const double snr_ours = snr_against(reference, first_channel, &lag);
    EXPECT_GT(snr_ours, 60.0) << "lag " << lag;

    if (!test_support::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    test_support::temp_dir dir;
    const std::string path = dir.file("round_trip.aac");
    test_support::write_file(path, stream);
    const auto theirs = test_support::ffmpeg_decode_f32(path);
    const double snr_ffmpeg = snr_against(reference, theirs.samples, &lag);
    EXPECT_GT(snr_ffmpeg, 60.0) << "lag " << lag;
}
