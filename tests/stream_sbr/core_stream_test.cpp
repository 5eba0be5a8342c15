// HE-AAC and HE-AAC v2 streams from the SBR tools with the codec library's
// LC core underneath, as ADTS: ffmpeg decodes them without a message,
// ffprobe names the profile, and the level and the band energies above the
// crossover come back within 3 dB.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "aac_core.h"
#include "aacdlib_fft.h"
#include "sbr_internal.h"
#include "sbr_test_util.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"

namespace {

// One encoder setup. The core runs at half of rate, bitRate is in bits per second, and a nonzero
// ps codes two input channels as one core channel plus stereo parameters.
struct Case {
    int channels;   // input channels
    int32_t rate;   // input rate
    int32_t bitRate;
    int ps;
};

// Returns the ADTS sampling frequency index, which is the position in the table: a core rate of
// 22050 gives 7. An unlisted rate gives 15, which no decoder accepts in an ADTS header.
int rateIndex(int32_t rate) {
    const int32_t rates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    for (int i = 0; i < 12; ++i)
        if (rates[i] == rate) return i;
    return 15;
}

// Appends a seven-byte header without checksum. The 13-bit length counts the header too and is
// spread over three bytes: a payload of 200 gives 207, stored as 0, 25 and 7 in its 2, 8 and 3 bit
// parts.
void adtsHeader(std::vector<uint8_t>& out, int32_t coreRate, int channels, size_t payload) {
    const size_t length = payload + 7;
    const int sf = rateIndex(coreRate);
    out.push_back(0xFF);
    out.push_back(0xF1);
    // The profile field says plain LC and the index is that of the core rate, so a decoder learns
    // of SBR only from the fill elements. At 22050 Hz and one or two channels this byte is 0x5C.
    out.push_back(static_cast<uint8_t>((1 << 6) | (sf << 2) | (channels >> 2)));
    out.push_back(static_cast<uint8_t>(((channels & 3) << 6) | (length >> 11)));
    out.push_back(static_cast<uint8_t>((length >> 3) & 0xFF));
    // The low five bits here and the upper six of the next byte are the buffer fullness, all ones
    // for variable rate. The last two bits, zero, mean one raw data block per header.
    out.push_back(static_cast<uint8_t>(((length & 7) << 5) | 0x1F));
    out.push_back(0xFC);
}

// Encodes the interleaved 16-bit-scale input; returns the ADTS stream.
std::vector<uint8_t> encode(const Case& c, const std::vector<float>& input, int32_t* crossover, double* top) {
    const int coreChannels = c.ps ? 1 : c.channels;
    StreamSbrState slots[2]{};
    float tuning = 0;
    // Runs over the input channels, not the core channels, so with PS both slots are set up for
    // the one coded channel.
    for (int s = 0; s < c.channels; ++s)
        EXPECT_TRUE(sbrEncoderInit(c.bitRate, coreChannels, &slots[s], crossover, &tuning, c.rate, 1, c.ps, 0, 0));
    // The 64 QMF bands span half the input rate, so each is rate / 128 Hz wide: at 48000 Hz a band
    // is 375 Hz, and a usb of 40 would end at 15000 Hz.
    if (sbrActive(&slots[0])) *top = c.rate / 128.0 * slots[0].bands.usb;
    aac_core_config cfg;
    aac_core_config_init(&cfg);
    cfg.sample_rate = c.rate / 2;
    cfg.profile = c.ps ? 4 : 3;
    cfg.bit_rate = c.bitRate;
    cfg.input_channels = cfg.output_channels = coreChannels;
    // The core codes up to the crossover and SBR describes what lies above, so sbrEncoderInit has
    // to run before the core is opened.
    cfg.bandwidth = *crossover;
    aac_core_instance* core = nullptr;
    EXPECT_EQ(aac_core_open(&core, cfg, nullptr, nullptr, 0, 0), 0);
    std::vector<uint8_t> adts;
    // A failed open gives an empty stream, which the caller's ASSERT stops on.
    if (!core) return adts;
    // An incomplete frame at the end of the input is dropped.
    const size_t frames = input.size() / (2048 * c.channels);
    std::vector<float> coreSamples;  // interleaved, core rate
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<float> l(2048), r(2048), o0(1024), o1(1024);
    // Encodes core frame f together with the SBR payload made from the same input frame. The
    // sample pointer is taken anew on each call because coreSamples grows and may move.
    auto encodeCore = [&](size_t f) {
        uint8_t out[aac_core_max_frame_bytes];
        int outBytes = 0;
        const int payloadBytes = static_cast<int>(payloads[f].size());
        aac_core_encode_frame(core, coreSamples.data() + f * 1024 * coreChannels, coreChannels, payloads[f].data(),
                              &payloadBytes, out, &outBytes);
        adtsHeader(adts, cfg.sample_rate, coreChannels, static_cast<size_t>(outBytes));
        adts.insert(adts.end(), out, out + outBytes);
    };
    for (size_t f = 0; f < frames; ++f) {
        const float* in = input.data() + f * 2048 * c.channels;
        for (int i = 0; i < 2048; ++i) {
            l[i] = in[i * c.channels];
            // For mono this index equals the left one, so r repeats l.
            r[i] = in[i * c.channels + c.channels - 1];
        }
        BitVector bv;
        // Only two separately coded channels take the pair path. Mono and PS both write a single
        // channel element, and o1 is then left unused.
        if (c.channels == 2 && !c.ps) {
            sbrEncodeFrameCpe(&slots[0], &slots[1], l.data(), r.data(), o0.data(), o1.data());
            sbrWriteFillCpe(&slots[0], &slots[1], &bv.sink);
        } else {
            sbrEncodeFrameSce(&slots[0], &slots[1], l.data(), r.data(), o0.data());
            sbrWriteFillSce(&slots[0], &bv.sink);
        }
        payloads.push_back(splitFill(bv).payload);
        for (int i = 0; i < 1024; ++i) {
            coreSamples.push_back(o0[i]);
            if (coreChannels == 2) coreSamples.push_back(o1[i]);
        }
        // the core looks ten samples ahead
        if (f > 0) encodeCore(f - 1);
    }
    aac_core_close(core);
    for (auto& s : slots) sbrEncoderFree(&s);
    return adts;
}

// Mean power spectrum (2048-point Hann frames) of one channel.
std::vector<double> spectrum(const std::vector<float>& x, unsigned channels, unsigned ch, size_t skip) {
    aacdlib_fft* plan = aacdlib_fft_create(2048);
    std::vector<double> p(1024, 0.0);
    std::vector<float> buf(4096);
    int blocks = 0;
    // skip counts samples per channel and leaves out the codec's start. Blocks overlap by half.
    for (size_t at = skip; at + 2048 <= x.size() / channels; at += 1024, ++blocks) {
        for (int i = 0; i < 2048; ++i) {
            const float w = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * i / 2048));
            buf[2 * i] = w * x[(at + i) * channels + ch];
            buf[2 * i + 1] = 0.0f;
        }
        aacdlib_fft_forward(plan, buf.data());
        for (int k = 0; k < 1024; ++k) p[k] += buf[2 * k] * buf[2 * k] + buf[2 * k + 1] * buf[2 * k + 1];
    }
    aacdlib_fft_destroy(plan);
    // A signal too short for one block leaves p at zero instead of dividing by zero.
    for (double& v : p) v /= std::max(blocks, 1);
    return p;
}

// Sums the bins from f0 up to but not including f1, so adjoining bands share none: at 48000 Hz,
// 6000 to 9000 Hz is bins 256 to 383. The tiny start value keeps the logarithm finite, at -200 dB
// for silence.
double bandDb(const std::vector<double>& p, double f0, double f1, double rate) {
    double sum = 1e-20;
    for (int k = static_cast<int>(f0 / rate * 2048); k < static_cast<int>(f1 / rate * 2048) && k < 1024; ++k) sum += p[k];
    return 10 * std::log10(sum);
}

}  // namespace

TEST(StreamSbrCoreStream, FfmpegDecodesWithTheProfileLevelAndBandEnergies) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    VELA_REQUIRE_PROGRAM("ffprobe");
    const Case cases[] = {{1, 22050, 16000, 0}, {1, 32000, 16000, 0}, {1, 44100, 32000, 0}, {1, 48000, 40000, 0},
                          {1, 88200, 64000, 0}, {2, 24000, 24000, 0}, {2, 44100, 48000, 0}, {2, 22050, 20000, 1},
                          {2, 32000, 16000, 1}, {2, 48000, 32000, 1}, {2, 88200, 56000, 1}};
    test_support::temp_dir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.channels << " ch " << c.rate << " " << c.bitRate << " ps " << c.ps);
        // Tones below with a steady noise floor: the core codes the tones, the
        // SBR tools see a stationary spectrum above the crossover.
        const double seconds = 2048.0 * 60 / c.rate;
        auto sig = test_support::music_like(static_cast<unsigned>(c.rate), c.channels, seconds);
        const auto floor = test_support::noise(static_cast<unsigned>(c.rate), c.channels, seconds, 0.05, 3);
        for (size_t i = 0; i < sig.size(); ++i) sig[i] += floor[i];
        // With PS the right channel is 8 dB down: the decoded image must keep it.
        if (c.ps)
            for (size_t i = 1; i < sig.size(); i += 2) sig[i] = 0.4f * sig[i - 1];
        // encode() takes 16-bit scale; the input is scaled back below to compare with ffmpeg's
        // floats.
        for (float& v : sig) v *= 32768.0f;
        int32_t crossover = 0;
        double top = 0;
        const auto adts = encode(c, sig, &crossover, &top);
        ASSERT_FALSE(adts.empty());
        const std::string path = dir.file("he_" + std::to_string(c.rate) + "_" + std::to_string(c.ps) + ".aac");
        test_support::write_file(path, adts);
        // At this log level stderr stays empty unless something is wrong, and the decoded samples
        // arrive on stdout.
        const auto dec = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", path, "-f", "f32le", "-"});
        EXPECT_EQ(dec.status, 0);
        EXPECT_EQ(dec.err, "");
        const auto probe = test_support::run({"ffprobe", "-v", "error", "-show_entries", "stream=profile,sample_rate,channels",
                                              "-of", "default=nw=1", path});
        // ffmpeg takes a mono ADTS stream with implicit SBR as possibly
        // carrying parametric stereo: it names it HE-AACv2 and decodes two
        // channels whether or not PS data come.
        const bool mono = c.channels == 1;
        // The newline in the plain name matters: without it HE-AACv2 would match as well.
        EXPECT_NE(probe.out.find(c.ps || mono ? "profile=HE-AACv2" : "profile=HE-AAC\n"), std::string::npos) << probe.out;
        // This is twice the rate in the ADTS headers, so it also shows that SBR was found.
        EXPECT_NE(probe.out.find("sample_rate=" + std::to_string(c.rate)), std::string::npos) << probe.out;
        EXPECT_NE(probe.out.find("channels=2"), std::string::npos) << probe.out;
        const auto out = test_support::f32le_to_floats(std::vector<uint8_t>(dec.out.begin(), dec.out.end()));
        std::vector<float> in(sig.size());
        for (size_t i = 0; i < sig.size(); ++i) in[i] = sig[i] / 32768.0f;
        // Stereo inputs compare the power of both channels together.
        auto pin = spectrum(in, c.channels, 0, 8192);
        // Averaged spectra need no alignment of input and output, so the codec delay does not
        // matter here.
        auto pout = spectrum(out, 2, 0, 8192);
        if (c.channels == 2) {
            const auto pin1 = spectrum(in, 2, 1, 8192), pout1 = spectrum(out, 2, 1, 8192);
            const double image = bandDb(pout, 50, c.rate / 2.0, c.rate) - bandDb(pout1, 50, c.rate / 2.0, c.rate);
            if (c.ps) {
                // The right channel was made 0.4 times the left, and 20 * log10(0.4) is about -8
                // dB.
                EXPECT_NEAR(image, 8.0, 3.0) << "left over right";
            }
            for (size_t k = 0; k < pin.size(); ++k) pin[k] += pin1[k], pout[k] += pout1[k];
        }
        const double nyquist = c.rate / 2.0;
        EXPECT_NEAR(bandDb(pout, 50, nyquist, c.rate), bandDb(pin, 50, nyquist, c.rate), 3.0) << "level";
        // Three equal bands from the crossover to the top of the SBR range: 6000 to 12000 Hz would
        // give bands of 2000 Hz.
        const double step = (top - crossover) / 3;
        for (int b = 0; b < 3; ++b) {
            const double f0 = crossover + b * step, f1 = f0 + step;
            const double d = bandDb(pout, f0, f1, c.rate) - bandDb(pin, f0, f1, c.rate);
            EXPECT_NEAR(d, 0.0, 3.0) << "band " << f0 << "-" << f1 << " Hz, crossover " << crossover;
        }
    }
}

// Steady tones of equal level in both channels with the right one lagging by a
// phase, and pairs 6 dB apart: ffmpeg's decode keeps the input's level
// difference. No phase parameter is coded, so a phase offset read as lost
// coherence comes back as a level difference of up to 25 dB.
TEST(StreamSbrCoreStream, PhaseOffsetKeepsTheLevelsOfTheChannels) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    struct Tone { double hz, degrees, leftDb; };
    const Tone tones[] = {{300, 45, 0},  {300, 90, 0},  {300, 135, 0}, {1000, 45, 0}, {1000, 90, 0},
                          {1000, 135, 0}, {110, 90, 0}, {1000, 90, 6}, {300, 135, 6}};
    test_support::temp_dir dir;
    for (int32_t bitRate : {24000, 32000}) {  // 10 and 20 stereo bands
        const Case c{2, 48000, bitRate, 1};
        for (const Tone& t : tones) {
            SCOPED_TRACE(::testing::Message() << bitRate << " bit/s, " << t.hz << " Hz, " << t.degrees << " deg, "
                                              << t.leftDb << " dB");
            const size_t frames = 48000 * 2;
            const auto sig = test_support::phased_pair(48000, 2.0, t.hz, t.degrees, t.leftDb, 0.2 * 32768);
            int32_t crossover = 0;
            double top = 0;
            const auto adts = encode(c, sig, &crossover, &top);
            ASSERT_FALSE(adts.empty());
            const std::string path = dir.file("phase.aac");
            test_support::write_file(path, adts);
            const auto dec = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "f32le", "-"});
            ASSERT_EQ(dec.status, 0) << dec.err;
            const auto out = test_support::f32le_to_floats(std::vector<uint8_t>(dec.out.begin(), dec.out.end()));
            ASSERT_GT(out.size(), 2 * frames * 3 / 4);
            double power[2] = {1e-20, 1e-20};
            for (size_t i = 2 * 8192; i < out.size() - 2 * 4096; ++i) power[i & 1] += out[i] * out[i];
            EXPECT_NEAR(10 * std::log10(power[0] / power[1]), t.leftDb, 1.25);
        }
    }
}
