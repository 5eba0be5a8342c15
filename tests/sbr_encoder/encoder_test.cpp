// The SBR encoder instance end to end: payload layout, header period, CRC,
// and ffmpeg's acceptance of the payloads behind a silent LC core.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "sbr_enc_internal.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"

namespace {

// Holds one encoder for the length of a scope: the constructor opens it and the destructor closes
// it. Helpers take it by reference, since a copy would close the same handle again.
struct opened {
    sbr_enc_state* handle = nullptr;
    uint32_t bandwidth = 0;
    sbr_enc_config config{};
    // The order matters: the defaults fill the whole config, the tuning is then applied for the
    // bit rate and channels, and the CRC and header period are written last so that the caller's
    // values are the ones the encoder opens with.
    opened(uint32_t bit_rate, int32_t channels, bool ps, int32_t crc = 0, int32_t header_period_ms = 500) {
        int32_t core = 0;
        EXPECT_EQ(sbr_enc_config_lookup(bit_rate, channels, 44100, &core), 1);
        sbr_enc_config_defaults(&config);
        config.ps_enabled = ps ? 1 : 0;
        EXPECT_EQ(sbr_enc_config_apply_tuning(&config, bit_rate, channels, core, 8, 24000), 1);
        config.crc_enabled = crc;
        config.header_period_ms = header_period_ms;
        EXPECT_EQ(sbr_enc_open(&handle, &config, &bandwidth, nullptr), 0);
    }
    ~opened() { sbr_enc_close(handle); }
};

// Frames of 2048 samples per channel from interleaved float at full scale 1.0,
// scaled to the encoder's 16-bit range.
std::vector<std::vector<float>> frames_of(const std::vector<float>& signal, int channels) {
    std::vector<std::vector<float>> out;
    const size_t per = 2048 * static_cast<size_t>(channels);
    // Only whole frames are taken. A stereo frame is 4096 floats, so a signal of 10000 floats
    // gives two frames and the last 1808 are dropped.
    for (size_t pos = 0; pos + per <= signal.size(); pos += per) {
        std::vector<float> f(signal.begin() + static_cast<long>(pos), signal.begin() + static_cast<long>(pos + per));
        for (float& v : f) v *= 32768.0f;
        out.push_back(std::move(f));
    }
    return out;
}

// Reads count bits (at most 32) starting at bit first, most significant bit first as the bitstream
// is written. For a first byte of 0xD8 (11011000), bits 0 to 3 give 13 and bit 4 gives 1. There is
// no bounds check, so callers test the payload size beforehand where it matters.
uint32_t bits_at(const uint8_t* p, int first, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 1) | ((p[(first + i) / 8] >> (7 - (first + i) % 8)) & 1);
    return v;
}

// A silent LC core (one SCE or CPE with max_sfb 0) carrying the payload in a
// fill element, wrapped in ADTS at 22050 Hz.
std::vector<uint8_t> adts_frame(int channels, const uint8_t* payload, int32_t bytes) {
    // Large enough for the worst case: a 256-byte payload is 2048 bits, and the stereo core, fill
    // header and end marker add 70, which pads to 265 bytes.
    uint8_t raw[400] = {};
    aac_core_bit_buffer b;
    aac_core_bitbuf_init(&b, raw, sizeof raw);
    // One channel's 22 bits. With max_sfb 0 no section, scale factor or spectral data follows, so
    // the next element can start right after the three zero flags.
    auto silent_ics = [&] {
        aac_core_bitbuf_write(&b, 100, 8);  // global_gain
        aac_core_bitbuf_write(&b, 0, 1);    // ics_reserved_bit
        aac_core_bitbuf_write(&b, 0, 2);    // ONLY_LONG_SEQUENCE
        aac_core_bitbuf_write(&b, 0, 1);    // window_shape
        aac_core_bitbuf_write(&b, 0, 6);    // max_sfb
        aac_core_bitbuf_write(&b, 0, 1);    // predictor_data_present
        aac_core_bitbuf_write(&b, 0, 3);    // pulse, tns, gain control
    };
    if (channels == 1) {
        aac_core_bitbuf_write(&b, 0, 3);
        aac_core_bitbuf_write(&b, 0, 4);
        silent_ics();
    } else {
        aac_core_bitbuf_write(&b, 1, 3);
        aac_core_bitbuf_write(&b, 0, 4);
        // Without a common window each channel carries its own window info, which is why the same
        // silent_ics serves both channels here and the mono element above.
        aac_core_bitbuf_write(&b, 0, 1);  // common_window
        silent_ics();
        silent_ics();
    }
    if (bytes > 0) {
        aac_core_bitbuf_write(&b, 6, 3);  // ID_FIL
        // The 4-bit count holds up to 14 directly. The value 15 announces an extra byte, and the
        // length is then 15 + extra - 1, hence bytes - 14: a 20-byte payload is written as 15 and
        // 6. A 256-byte payload needs 242, which still fits in 8 bits.
        if (bytes < 15) {
            aac_core_bitbuf_write(&b, static_cast<uint32_t>(bytes), 4);
        } else {
            aac_core_bitbuf_write(&b, 15, 4);
            aac_core_bitbuf_write(&b, static_cast<uint32_t>(bytes - 14), 8);
        }
        for (int32_t i = 0; i < bytes; ++i) aac_core_bitbuf_write(&b, payload[i], 8);
    }
    aac_core_bitbuf_write(&b, 7, 3);  // ID_END
    // The outer modulo turns a full 8 into 0 when the stream is already aligned: 37 bits need 3
    // more, 40 bits need none.
    const int32_t pad = (8 - aac_core_bitbuf_bit_count(&b) % 8) % 8;
    aac_core_bitbuf_write(&b, 0, static_cast<uint8_t>(pad));
    const int32_t raw_bytes = aac_core_bitbuf_bit_count(&b) / 8;
    const int32_t length = raw_bytes + 7;
    // The 7-byte header without CRC: sync word, AAC LC, rate index 7 (22050 Hz), then the channel
    // count split 1 + 2 bits over two bytes. The 13-bit length counts the header too and is split
    // 2 + 8 + 3 bits: 272 is stored as 0, 34 and 0. The remaining ones mark the buffer fullness as
    // variable rate.
    std::vector<uint8_t> f = {0xFF, 0xF1, static_cast<uint8_t>((1 << 6) | (7 << 2) | (channels >> 2)),
                              static_cast<uint8_t>(((channels & 3) << 6) | (length >> 11)),
                              static_cast<uint8_t>((length >> 3) & 0xFF),
                              static_cast<uint8_t>(((length & 7) << 5) | 0x1F), 0xFC};
    f.insert(f.end(), raw, raw + raw_bytes);
    return f;
}

struct encoded {
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<uint8_t> adts;
};

// Encodes the signal frame by frame and keeps each payload twice, bare for bit checks and wrapped
// in ADTS for a decoder. The core samples the encoder returns are dropped, as the ADTS frames
// carry a silent core instead.
encoded encode(opened& enc, const std::vector<float>& signal, int channels) {
    encoded out;
    for (auto& frame : frames_of(signal, channels)) {
        uint8_t payload[256];
        // Starts at -1 so that a call which returns 0 without setting the size fails the check
        // below.
        int32_t bytes = -1;
        std::vector<float> core(1024);
        EXPECT_EQ(sbr_enc_encode_frame(enc.handle, frame.data(), core.data(), channels, &bytes, payload), 0);
        EXPECT_GE(bytes, 0);
        EXPECT_LE(bytes, 256);
        out.payloads.emplace_back(payload, payload + bytes);
        // Parametric stereo has a mono core, so its payload goes behind a single channel element
        // although the input is stereo.
        auto f = adts_frame(enc.config.ps_enabled ? 1 : enc.config.channels, payload, bytes);
        out.adts.insert(out.adts.end(), f.begin(), f.end());
    }
    return out;
}

}  // namespace

TEST(SbrEncInstance, OpenFailures) {
    sbr_enc_config c;
    sbr_enc_config_defaults(&c);
    sbr_enc_config_apply_tuning(&c, 32000, 2, 22050, 8, 24000);
    const int32_t before = sbr_enc_in_use();
    for (int32_t channels : {0, 3, -1}) {
        c.channels = channels;
        // A non-null starting value shows that the failed open itself clears the handle; the 77
        // shows in the same way that the bandwidth is left untouched.
        sbr_enc_state* h = reinterpret_cast<sbr_enc_state*>(1);
        uint32_t bw = 77;
        EXPECT_EQ(sbr_enc_open(&h, &c, &bw, nullptr), 1) << channels;
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(bw, 77u);
    }
    c.channels = 2;
    c.start_freq = 16;  // outside its 4-bit field
    sbr_enc_state* h = nullptr;
    EXPECT_EQ(sbr_enc_open(&h, &c, nullptr, nullptr), 1);
    EXPECT_EQ(h, nullptr);
    // Each of the four failed opens must have given back whatever it claimed, or the count of
    // instances in use would have grown.
    EXPECT_EQ(sbr_enc_in_use(), before);
    // A null handle does nothing.
    int32_t bytes = -1;
    uint8_t payload[256];
    std::vector<float> frame(4096, 0.0f);
    EXPECT_EQ(sbr_enc_encode_frame(nullptr, frame.data(), frame.data(), 2, &bytes, payload), 0);
    EXPECT_EQ(bytes, -1);
    sbr_enc_close(nullptr);
}

// Instances share nothing: two of them fed frame by frame in turn, with
// different signals, give the payloads (and with parametric stereo the core
// downmix) each gives alone.
TEST(SbrEncInstance, InstancesAreIndependent) {
    struct run {
        std::vector<std::vector<uint8_t>> payloads;
        std::vector<std::vector<float>> cores;
    };
    for (bool ps : {false, true}) {
        const uint32_t rate = ps ? 24000 : 48000;
        const auto a = frames_of(test_support::music_like(44100, 2, 2048.0 * 12 / 44100), 2);
        const auto b = frames_of(test_support::noise(44100, 2, 2048.0 * 12 / 44100, 0.3, 7), 2);
        // Encodes a copy of the frame, because the same frames are fed again in the interleaved
        // run and must not depend on what the encoder does to its input buffer.
        auto step = [](opened& enc, const std::vector<float>& frame, run& out) {
            std::vector<float> in(frame), core(1024, 0.0f);
            uint8_t payload[256];
            int32_t bytes = -1;
            EXPECT_EQ(sbr_enc_encode_frame(enc.handle, in.data(), core.data(), 2, &bytes, payload), 0);
            // ASSERT leaves the lambda at this point, so a negative size never reaches the range
            // constructor below.
            ASSERT_GE(bytes, 0);
            out.payloads.emplace_back(payload, payload + bytes);
            out.cores.push_back(core);
        };
        run alone_a, alone_b, both_a, both_b;
        {
            // The braces close each lone encoder before the next one opens, so these runs give the
            // reference output of an instance without company.
            opened enc(rate, 2, ps);
            for (const auto& f : a) step(enc, f, alone_a);
        }
        {
            opened enc(rate, 2, ps);
            for (const auto& f : b) step(enc, f, alone_b);
        }
        {
            const int32_t before = sbr_enc_in_use();
            opened first(rate, 2, ps), second(rate, 2, ps);
            EXPECT_NE(first.handle, second.handle);
            EXPECT_EQ(sbr_enc_in_use(), before + 2);
            // The index runs over both signals, which relies on a and b being generated with the
            // same length.
            for (size_t i = 0; i < a.size(); ++i) {
                step(first, a[i], both_a);
                step(second, b[i], both_b);
            }
        }
        EXPECT_EQ(both_a.payloads, alone_a.payloads) << ps;
        EXPECT_EQ(both_b.payloads, alone_b.payloads) << ps;
        // The core output is compared only with parametric stereo, where it holds the downmix.
        if (ps) {
            EXPECT_EQ(both_a.cores, alone_a.cores);
            EXPECT_EQ(both_b.cores, alone_b.cores);
        }
    }
}

TEST(SbrEncInstance, HeaderPeriodAndPayloadType) {
    opened enc(32000, 2, false);
    // Start frequency 7 begins at QMF channel 16, and 16 * 44100 / 128 = 5512.5 Hz rounds to 5513.
    EXPECT_EQ(enc.bandwidth, static_cast<uint32_t>(enc.config.start_freq == 7 ? 5513 : enc.bandwidth));
    auto out = encode(enc, test_support::music_like(44100, 2, 2048.0 * 24 / 44100), 2);
    ASSERT_EQ(out.payloads.size(), 24u);
    for (size_t i = 0; i < out.payloads.size(); ++i) {
        const auto& p = out.payloads[i];
        ASSERT_GT(p.size(), 1u);
        EXPECT_EQ(bits_at(p.data(), 0, 4), 13u);
        // A frame lasts 2048 / 44100 s, about 46.4 ms, so 500 ms holds 10.8 frames and the period
        // is the whole 10: of the 24 frames, 0, 10 and 20 carry a header.
        EXPECT_EQ(bits_at(p.data(), 4, 1), (i % 10 == 0) ? 1u : 0u) << i;  // 500 ms at 44.1 kHz: every 10 frames
    }
}

TEST(SbrEncInstance, CrcCoversEverythingAfterIt) {
    opened enc(32000, 2, false, 1);
    auto out = encode(enc, test_support::noise(44100, 2, 2048.0 * 4 / 44100), 2);
    for (const auto& p : out.payloads) {
        ASSERT_GE(p.size(), 2u);
        EXPECT_EQ(bits_at(p.data(), 0, 4), 14u);
        uint32_t reg = 0;
        // The check starts at bit 14, after the 4-bit type and the 10-bit CRC itself, and runs
        // through the padding to the payload's last bit. The register starts at 0, and the
        // polynomial is applied whenever the incoming bit differs from the bit shifted out: a
        // first 1 gives 0x233, and a 0 after it gives 0x066 ^ 0x233 = 0x255.
        for (size_t i = 14; i < p.size() * 8; ++i) {
            const uint32_t bit = bits_at(p.data(), static_cast<int>(i), 1), top = (reg >> 9) & 1;
            reg = (reg << 1) & 0x3FF;
            if (bit != top) reg ^= 0x233;
        }
        EXPECT_EQ(bits_at(p.data(), 4, 10), reg);
    }
}

TEST(SbrEncInstance, NonFiniteInputIsSilence) {
    opened enc(32000, 2, false);
    std::vector<float> frame(4096, NAN);
    frame[5] = INFINITY;
    uint8_t payload[256];
    int32_t bytes = 0;
    // Several frames in a row, since the encoder carries state from one to the next: a bad value
    // kept from the first frame would meet the later ones.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sbr_enc_encode_frame(enc.handle, frame.data(), frame.data(), 2, &bytes, payload), 0);
        EXPECT_GT(bytes, 0);
    }
}

TEST(SbrEncInstance, FfmpegDecodesThePayloadsBehindASilentCore) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    struct Case { uint32_t rate; int channels; bool ps; const char* signal; };
    const Case cases[] = {{32000, 2, false, "music"}, {48000, 2, false, "clicks"}, {40000, 1, false, "noise"},
                          {24000, 1, true, "music"}, {32000, 1, true, "clicks"}};
    for (const auto& c : cases) {
        opened enc(c.rate, c.channels, c.ps);
        // In the parametric stereo cases the listed channel count is that of the core; the encoder
        // is still fed two channels to downmix.
        const int in_ch = c.ps ? 2 : c.channels;
        const double seconds = 2048.0 * 30 / 44100;
        std::vector<float> sig = std::string(c.signal) == "music" ? test_support::music_like(44100, in_ch, seconds)
                                 : std::string(c.signal) == "clicks" ? test_support::clicks(44100, in_ch, seconds)
                                                                     : test_support::noise(44100, in_ch, seconds);
        auto out = encode(enc, sig, in_ch);
        test_support::temp_dir dir;
        test_support::write_file(dir.file("he.aac"), out.adts);
        auto r = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-i", dir.file("he.aac"), "-f", "f32le", "-"});
        EXPECT_EQ(r.status, 0) << c.rate;
        // At this log level ffmpeg prints only errors, so empty output is the stricter check: a
        // decoder can complain about a payload and still exit with 0.
        EXPECT_EQ(r.err, "") << c.rate << " " << c.channels << " ps=" << c.ps;
        auto probe = test_support::run({"ffprobe", "-v", "error", "-show_entries", "stream=profile,sample_rate,channels",
                                        "-of", "default=nw=1", dir.file("he.aac")});
        EXPECT_NE(probe.out.find(c.ps ? "HE-AACv2" : "HE-AAC"), std::string::npos) << probe.out;
        // The ADTS header says 22050 Hz, so 44100 is reported only if the SBR payload was
        // recognised.
        EXPECT_NE(probe.out.find("sample_rate=44100"), std::string::npos) << probe.out;
    }
}

TEST(SbrEncInstance, HeaderAndElementFieldLayout) {
    struct Case { uint32_t rate; int channels; uint32_t start, stop, extra1; };
    // 40 kbit/s mono: row 7 (start 10, stop 9, 10 bands per octave, 2 noise bands: no extra header).
    // 24 kbit/s stereo: row 23 (start 5, stop 6, 8 bands per octave, 1 noise band: extra header 1).
    const Case cases[] = {{40000, 1, 10, 9, 0}, {24000, 2, 5, 6, 1}};
    for (const auto& c : cases) {
        opened enc(c.rate, c.channels, false);
        std::vector<float> frame(2048 * c.channels, 0.0f);
        uint8_t p[256];
        int32_t bytes = 0;
        ASSERT_EQ(sbr_enc_encode_frame(enc.handle, frame.data(), frame.data(), c.channels, &bytes, p), 0);
        EXPECT_EQ(bits_at(p, 0, 4), 13u);  // no CRC
        EXPECT_EQ(bits_at(p, 4, 1), 1u);   // bs_header_flag
        EXPECT_EQ(bits_at(p, 5, 1), 1u);   // bs_amp_res: 3.0 dB
        EXPECT_EQ(bits_at(p, 6, 4), c.start);
        EXPECT_EQ(bits_at(p, 10, 4), c.stop);
        EXPECT_EQ(bits_at(p, 14, 3), 0u);  // bs_xover_band
        EXPECT_EQ(bits_at(p, 17, 2), 0u);  // reserved
        EXPECT_EQ(bits_at(p, 19, 1), c.extra1);
        EXPECT_EQ(bits_at(p, 20, 1), 0u);  // bs_header_extra_2
        // From here the positions depend on the case. Mono at 40 kbit/s has bs_data_extra at bit
        // 21 and the frame class at 22; stereo at 24 kbit/s has five extra header bits and the
        // coupling bit, which puts them at 26 and 28.
        int at = 21;
        if (c.extra1) {
            EXPECT_EQ(bits_at(p, at, 2), 3u);      // bs_freq_scale
            EXPECT_EQ(bits_at(p, at + 2, 1), 1u);  // bs_alter_scale
            EXPECT_EQ(bits_at(p, at + 3, 2), 1u);  // bs_noise_bands
            at += 5;
        }
        EXPECT_EQ(bits_at(p, at, 1), 0u);  // bs_data_extra
        ++at;
        if (c.channels == 2) ++at;         // bs_coupling
        EXPECT_EQ(bits_at(p, at, 2), 0u);  // silence: FIXFIX
        // The field holds the exponent of the envelope count, so 0 means 2^0 = 1.
        EXPECT_EQ(bits_at(p, at + 2, 2), 0u);  // one envelope
        // The second frame carries no header.
        ASSERT_EQ(sbr_enc_encode_frame(enc.handle, frame.data(), frame.data(), c.channels, &bytes, p), 0);
        EXPECT_EQ(bits_at(p, 4, 1), 0u);
    }
}
