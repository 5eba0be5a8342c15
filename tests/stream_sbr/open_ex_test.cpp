// HE-AAC and HE-AAC v2 through the library's exports on the own engine:
// ffmpeg decodes without a message, ffprobe names the profile and the rate,
// our decoder reads every frame with SBR (and PS), and the level and the
// band energies above the crossover come back within 3 dB.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "aacdlib.h"
#include "aacdlib_fft.h"
#include "decoder_state.h"
#include "sbr/sbr_decoder.h"
#include "sbr_internal.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"
#include "velastream.h"

namespace {

struct Job {
    int channels, rate, kbps, profile;
};

std::vector<uint8_t> encode(const Job& j, const std::vector<float>& pcm, int resetAt = -1) {
    StreamSettings st{};
    st.profile = j.profile;
    st.bitRateKbps = j.kbps;
    st.sampleRate = j.rate;
    st.channels = j.channels;
    st.outputFormat = 2;
    st.complexity = 9;
    std::vector<uint8_t> out;
    StreamEncoderState* h = aacStreamOpenEx(&st);
    EXPECT_NE(h, nullptr);
    if (!h) return out;
    ResetSbrHeaders(h);
    const size_t block = 2048 * static_cast<size_t>(j.channels);
    std::vector<int16_t> samples(block);
    std::vector<uint8_t> buf(6144 * 8 * 8 + 4096);
    int frame = 0;
    for (size_t pos = 0;; pos += block, ++frame) {
        if (frame == resetAt) ResetSbrHeaders(h);
        const size_t n = pos < pcm.size() ? std::min(block, pcm.size() - pos) : 0;
        for (size_t i = 0; i < n; ++i)
            samples[i] = static_cast<int16_t>(std::lrint(std::clamp(pcm[pos + i], -1.0f, 1.0f) * 32767.0f));
        int32_t produced = 0;
        const int32_t r = aacStreamEncodeFrame32(h, samples.data(), buf.data(), static_cast<int32_t>(n), &produced);
        out.insert(out.end(), buf.begin(), buf.begin() + std::max(produced, 0));
        // the short call ends the stream
        if (r != STREAM_ENCODE_OK || n < block) break;
    }
    aacStreamClose32(h);
    aacStreamDestroy32(h);
    return out;
}

std::vector<double> spectrum(const std::vector<float>& x, unsigned channels, unsigned ch, size_t skip) {
    aacdlib_fft* plan = aacdlib_fft_create(2048);
    std::vector<double> p(1024, 0.0);
    std::vector<float> buf(4096);
    int blocks = 0;
    for (size_t at = skip; at + 2048 <= x.size() / channels; at += 1024, ++blocks) {
        for (int i = 0; i < 2048; ++i) {
            buf[2 * i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * i / 2048)) * x[(at + i) * channels + ch];
            buf[2 * i + 1] = 0.0f;
        }
        aacdlib_fft_forward(plan, buf.data());
        for (int k = 0; k < 1024; ++k) p[k] += buf[2 * k] * buf[2 * k] + buf[2 * k + 1] * buf[2 * k + 1];
    }
    aacdlib_fft_destroy(plan);
    for (double& v : p) v /= std::max(blocks, 1);
    return p;
}

double bandDb(const std::vector<double>& p, double f0, double f1, double rate) {
    double sum = 1e-20;
    for (int k = static_cast<int>(f0 / rate * 2048); k < static_cast<int>(f1 / rate * 2048) && k < 1024; ++k) sum += p[k];
    return 10 * std::log10(sum);
}

// Every ADTS frame through our decoder: no error, SBR (and PS) seen.
void decodeWithOurs(const std::vector<uint8_t>& adts, bool ps) {
    aacdlib_decoder* d = aacdlib_open();
    uint32_t rate = 0;
    uint8_t ch = 0;
    ASSERT_EQ(aacdlib_init(d, adts.data(), static_cast<uint32_t>(adts.size()), &rate, &ch), 0);
    size_t pos = 0;
    int frames = 0, sbrFrames = 0, psFrames = 0;
    while (pos + 7 <= adts.size()) {
        aacdlib_frame_info info{};
        aacdlib_decode(d, &info, adts.data() + pos, static_cast<uint32_t>(adts.size() - pos));
        ASSERT_EQ(info.error, 0) << "frame " << frames << ": " << aacdlib_get_error_message(info.error);
        ASSERT_GT(info.bytes_consumed, 0u);
        pos += info.bytes_consumed;
        ++frames;
        sbrFrames += info.object_type == 5;
        psFrames += info.ps;
    }
    EXPECT_EQ(pos, adts.size());
    EXPECT_GT(sbrFrames, frames - 3);
    if (ps) {
        EXPECT_GT(psFrames, frames - 3);
    }
    aacdlib_close(d);
}

// The SBR range (crossover and top, Hz) of the tuning row the job takes.
bool sbrRange(const Job& j, double* crossover, double* top) {
    const int coded = j.profile == 6 ? 1 : j.channels;
    int rows = 0;
    const StreamSbrTuningRow* t = sbrTuningTable(coded, j.rate, &rows);
    if (!t) return false;
    const StreamSbrTuningRow& row = t[sbrTuningRowIndex(coded, j.kbps * 1000, j.rate)];
    SbrBandTables bands;
    if (!sbrBuildBandTables(&bands, j.rate, row.startFreq, row.stopFreq, row.freqScale, row.alterScale, 2)) return false;
    *crossover = j.rate / 128.0 * bands.lsb;
    *top = j.rate / 128.0 * bands.usb;
    return true;
}

class HeJobs : public ::testing::TestWithParam<Job> {};

}  // namespace

TEST_P(HeJobs, DecodesWithProfileLevelAndBandEnergies) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    VELA_REQUIRE_PROGRAM("ffprobe");
    const Job j = GetParam();
    const bool ps = j.profile == 6;
    const double seconds = 3.0;
    auto pcm = test_support::music_like(static_cast<unsigned>(j.rate), j.channels, seconds);
    const auto floor = test_support::noise(static_cast<unsigned>(j.rate), j.channels, seconds, 0.05, 3);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] += floor[i];
    if (ps)
        for (size_t i = 1; i < pcm.size(); i += 2) pcm[i] = 0.4f * pcm[i - 1];
    const auto adts = encode(j, pcm, 30);
    ASSERT_FALSE(adts.empty());
    decodeWithOurs(adts, ps);
    test_support::temp_dir dir;
    const std::string path = dir.file("he.aac");
    test_support::write_file(path, adts);
    const auto dec = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", path, "-f", "f32le", "-"});
    EXPECT_EQ(dec.status, 0);
    EXPECT_EQ(dec.err, "");
    const auto probe = test_support::run({"ffprobe", "-v", "error", "-show_entries", "stream=profile,sample_rate,channels",
                                          "-of", "default=nw=1", path});
    // ffmpeg takes mono with implicit SBR as possibly carrying PS (HE-AACv2, two channels).
    const bool mono = j.channels == 1;
    EXPECT_NE(probe.out.find(ps || mono ? "profile=HE-AACv2\n" : "profile=HE-AAC\n"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("sample_rate=" + std::to_string(j.rate) + "\n"), std::string::npos) << probe.out;
    const unsigned outChannels = mono ? 2 : static_cast<unsigned>(j.channels);
    EXPECT_NE(probe.out.find("channels=" + std::to_string(outChannels) + "\n"), std::string::npos) << probe.out;

    double crossover = 0, top = 0;
    ASSERT_TRUE(sbrRange(j, &crossover, &top));

    const auto out = test_support::f32le_to_floats(std::vector<uint8_t>(dec.out.begin(), dec.out.end()));
    const unsigned inCh = static_cast<unsigned>(j.channels);
    const unsigned compared = ps ? 2 : 1;  // PS: the power of both channels
    std::vector<double> pin(1024, 0.0), pout(1024, 0.0);
    for (unsigned c = 0; c < compared; ++c) {
        const auto a = spectrum(pcm, inCh, c, 8192), b = spectrum(out, outChannels, c, 8192);
        for (size_t k = 0; k < 1024; ++k) pin[k] += a[k], pout[k] += b[k];
    }
    EXPECT_NEAR(bandDb(pout, 50, j.rate / 2.0, j.rate), bandDb(pin, 50, j.rate / 2.0, j.rate), 3.0) << "level";
    const double step = (top - crossover) / 3;
    for (int b = 0; b < 3; ++b) {
        const double f0 = crossover + b * step, f1 = f0 + step;
        EXPECT_NEAR(bandDb(pout, f0, f1, j.rate), bandDb(pin, f0, f1, j.rate), 3.0) << "band " << f0 << "-" << f1 << " Hz";
    }
    if (ps) {
        const auto l = spectrum(out, 2, 0, 8192), r = spectrum(out, 2, 1, 8192);
        EXPECT_NEAR(bandDb(l, 50, j.rate / 2.0, j.rate) - bandDb(r, 50, j.rate / 2.0, j.rate), 8.0, 3.0) << "image";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeJobs,
    ::testing::Values(Job{1, 16000, 10, 5}, Job{1, 22050, 12, 5}, Job{1, 32000, 16, 5}, Job{1, 44100, 32, 5},
                      Job{1, 48000, 32, 5}, Job{1, 88200, 64, 5}, Job{2, 22050, 16, 5}, Job{2, 24000, 24, 5},
                      Job{6, 48000, 128, 5}, Job{2, 16000, 20, 6}, Job{2, 22050, 20, 6}, Job{2, 32000, 16, 6},
                      Job{2, 48000, 28, 6}, Job{2, 88200, 56, 6}));

namespace {

std::vector<std::vector<uint8_t>> adtsFrames(const std::vector<uint8_t>& adts) {
    std::vector<std::vector<uint8_t>> frames;
    for (size_t pos = 0; pos + 7 <= adts.size();) {
        const size_t len = ((adts[pos + 3] & 3u) << 11) | (adts[pos + 4] << 3) | (adts[pos + 5] >> 5);
        if (len < 7 || pos + len > adts.size()) break;
        frames.emplace_back(adts.begin() + static_cast<long>(pos), adts.begin() + static_cast<long>(pos + len));
        pos += len;
    }
    return frames;
}

struct Decoded {
    std::vector<float> pcm;  // interleaved
    unsigned channels = 0;
    std::vector<int> headerFrames;  // frames whose first element carries an SBR header
};

// Our decoder from the frame `from` on, a fresh instance as for a listener joining there.
Decoded decodeFrom(const std::vector<std::vector<uint8_t>>& frames, size_t from) {
    Decoded out;
    aacdlib_decoder* d = aacdlib_open();
    aacdlib_get_configuration(d)->output_format = AACDLIB_FMT_FLOAT;
    uint32_t rate = 0;
    uint8_t ch = 0;
    EXPECT_EQ(aacdlib_init(d, frames[from].data(), static_cast<uint32_t>(frames[from].size()), &rate, &ch), 0);
    for (size_t f = from; f < frames.size(); ++f) {
        aacdlib_frame_info info{};
        const auto* pcm = static_cast<const float*>(
            aacdlib_decode(d, &info, frames[f].data(), static_cast<uint32_t>(frames[f].size())));
        EXPECT_EQ(info.error, 0) << "frame " << f << ": " << aacdlib_get_error_message(info.error);
        if (!pcm || info.error) break;
        out.channels = info.channels;
        out.pcm.insert(out.pcm.end(), pcm, pcm + info.samples);
        if (d->sbr_decoders[0] && d->sbr_decoders[0]->header_flag) out.headerFrames.push_back(static_cast<int>(f));
    }
    aacdlib_close(d);
    return out;
}

// Share of the power of one 2048-sample block of channel 0 that lies between f0 and f1, in dB.
double blockShareDb(const std::vector<float>& x, unsigned channels, size_t block, double f0, double f1, double rate) {
    std::vector<float> one;
    for (size_t i = 0; i < 2048 && (block * 2048 + i) * channels < x.size(); ++i)
        one.push_back(x[(block * 2048 + i) * channels]);
    if (one.size() < 2048) return -200.0;
    const auto p = spectrum(one, 1, 0, 0);
    return bandDb(p, f0, f1, rate) - bandDb(p, 0, rate / 2, rate);
}

class HeTuneIn : public ::testing::TestWithParam<Job> {};

}  // namespace

// A decoder that joins the stream at a repeated SBR header has the high band
// from that frame on, with our decoder and with ffmpeg: the header frame codes
// its envelopes and noise floors without reference to earlier frames. Steady
// noise makes time deltas the cheaper choice everywhere else.
TEST_P(HeTuneIn, HighBandFromTheHeaderFrameOn) {
    const Job j = GetParam();
    auto pcm = test_support::noise(static_cast<unsigned>(j.rate), j.channels, 4.0, 0.3, 5);
    const auto music = test_support::music_like(static_cast<unsigned>(j.rate), j.channels, 4.0);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] += 0.3f * music[i];
    const auto frames = adtsFrames(encode(j, pcm));
    ASSERT_GT(frames.size(), 60u);
    const Decoded whole = decodeFrom(frames, 0);

    double crossover = 0, top = 0;
    ASSERT_TRUE(sbrRange(j, &crossover, &top));

    const bool ffmpeg = test_support::have_program("ffmpeg");
    test_support::temp_dir dir;
    auto decodeWithFfmpeg = [&](size_t from) {
        std::vector<uint8_t> cut;
        for (size_t f = from; f < frames.size(); ++f) cut.insert(cut.end(), frames[f].begin(), frames[f].end());
        const std::string path = dir.file("cut.aac");
        test_support::write_file(path, cut);
        const auto dec = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "f32le", "-"});
        EXPECT_EQ(dec.err, "") << "from frame " << from;
        Decoded out;
        out.pcm = test_support::f32le_to_floats(std::vector<uint8_t>(dec.out.begin(), dec.out.end()));
        out.channels = j.channels == 1 ? 2 : static_cast<unsigned>(j.channels);
        return out;
    };
    const Decoded wholeFfmpeg = ffmpeg ? decodeWithFfmpeg(0) : Decoded{};
    int joined = 0;
    for (int h : whole.headerFrames) {
        if (h < 10 || h + 12 > static_cast<int>(frames.size()) || joined == 2) continue;
        ++joined;
        std::vector<std::pair<const Decoded*, const Decoded*>> pairs;  // uncut, joined late
        const Decoded ours = decodeFrom(frames, static_cast<size_t>(h));
        pairs.emplace_back(&whole, &ours);
        const Decoded theirs = ffmpeg ? decodeWithFfmpeg(static_cast<size_t>(h)) : Decoded{};
        if (ffmpeg) pairs.emplace_back(&wholeFfmpeg, &theirs);
        // From the header frame's output on (its first block may still show the
        // core's start), the high band's share is that of the uncut stream.
        for (const auto& [uncut, cut] : pairs)
            for (size_t b = 1; b < 10; ++b) {
                const double want = blockShareDb(uncut->pcm, uncut->channels, h + b, crossover, top, j.rate);
                const double got = blockShareDb(cut->pcm, cut->channels, b, crossover, top, j.rate);
                EXPECT_NEAR(got, want, 3.0) << (cut == &ours ? "ours" : "ffmpeg") << ", joined at " << h << ", block " << b;
            }
    }
    EXPECT_EQ(joined, 2);
}

INSTANTIATE_TEST_SUITE_P(Table, HeTuneIn,
                         ::testing::Values(Job{2, 32000, 32, 5}, Job{1, 48000, 32, 5}, Job{2, 48000, 64, 5},
                                           Job{2, 44100, 48, 5}, Job{6, 48000, 128, 5}, Job{2, 48000, 28, 6}));

// Configurations without a valid tuning table are refused at the open.
TEST(HeOpen, UnsupportedConfigurationsFailTheOpen) {
    const Job jobs[] = {{3, 44100, 96, 5}, {4, 48000, 128, 5}, {1, 24000, 16, 5}, {1, 96000, 64, 5},
                        {1, 11025, 8, 5},  {2, 16000, 16, 5},  {5, 32000, 96, 5}, {1, 48000, 16, 5},
                        {2, 24000, 20, 6}};
    for (const Job& j : jobs) {
        StreamSettings st{};
        st.profile = j.profile;
        st.bitRateKbps = j.kbps;
        st.sampleRate = j.rate;
        st.channels = j.channels;
        st.outputFormat = 2;
        StreamEncoderState* h = aacStreamOpenEx(&st);
        EXPECT_EQ(h, nullptr) << j.channels << " ch " << j.rate << " " << j.kbps;
        if (h) {
            aacStreamClose32(h);
            aacStreamDestroy32(h);
        }
    }
}

// Two handles in one process, their frames interleaved, give each one's bytes.
TEST(HeOpen, TwoHandlesAreIndependent) {
    const Job a{2, 48000, 28, 6}, b{1, 22050, 12, 5};
    auto pa = test_support::music_like(48000, 2, 1.0);
    auto pb = test_support::music_like(22050, 1, 1.0, 5);
    const auto aloneA = encode(a, pa), aloneB = encode(b, pb);
    ASSERT_FALSE(aloneA.empty());
    ASSERT_FALSE(aloneB.empty());
    auto open = [](const Job& j) {
        StreamSettings st{};
        st.profile = j.profile;
        st.bitRateKbps = j.kbps;
        st.sampleRate = j.rate;
        st.channels = j.channels;
        st.outputFormat = 2;
        st.complexity = 9;
        StreamEncoderState* h = aacStreamOpenEx(&st);
        if (h) ResetSbrHeaders(h);
        return h;
    };
    StreamEncoderState* ha = open(a);
    StreamEncoderState* hb = open(b);
    ASSERT_NE(ha, nullptr);
    ASSERT_NE(hb, nullptr);
    std::vector<uint8_t> outA, outB, buf(6144 * 8 * 8 + 4096);
    std::vector<int16_t> samples(4096);
    size_t posA = 0, posB = 0;
    bool doneA = false, doneB = false;
    // the same call sequence as encode(): full blocks, then one short call
    auto step = [&](StreamEncoderState* h, const Job& j, const std::vector<float>& pcm, size_t& pos, bool& done,
                    std::vector<uint8_t>& out) {
        if (done) return;
        const size_t block = 2048 * static_cast<size_t>(j.channels);
        const size_t n = pos < pcm.size() ? std::min(block, pcm.size() - pos) : 0;
        for (size_t i = 0; i < n; ++i)
            samples[i] = static_cast<int16_t>(std::lrint(std::clamp(pcm[pos + i], -1.0f, 1.0f) * 32767.0f));
        int32_t produced = 0;
        const int32_t r = aacStreamEncodeFrame32(h, samples.data(), buf.data(), static_cast<int32_t>(n), &produced);
        out.insert(out.end(), buf.begin(), buf.begin() + std::max(produced, 0));
        pos += block;
        done = r != STREAM_ENCODE_OK;
    };
    while (!doneA || !doneB) {
        step(ha, a, pa, posA, doneA, outA);
        step(hb, b, pb, posB, doneB, outB);
    }
    for (StreamEncoderState* h : {ha, hb}) {
        aacStreamClose32(h);
        aacStreamDestroy32(h);
    }
    EXPECT_EQ(outA, aloneA);
    EXPECT_EQ(outB, aloneB);
}

// Transient-rich material (every grid class) over more tuning rows: both
// decoders read every frame without a complaint.
class HeClickJobs : public ::testing::TestWithParam<Job> {};

TEST_P(HeClickJobs, DecodeWithoutComplaint) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    const Job j = GetParam();
    auto pcm = test_support::clicks(static_cast<unsigned>(j.rate), j.channels, 2.0, 0.09);
    const auto tone = test_support::music_like(static_cast<unsigned>(j.rate), j.channels, 2.0, 8);
    for (size_t i = 0; i < pcm.size() && i < tone.size(); ++i) pcm[i] = 0.6f * pcm[i] + 0.3f * tone[i];
    const auto adts = encode(j, pcm, 17);
    ASSERT_FALSE(adts.empty());
    decodeWithOurs(adts, j.profile == 6);
    test_support::temp_dir dir;
    const std::string path = dir.file("clicks.aac");
    test_support::write_file(path, adts);
    const auto dec = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"});
    EXPECT_EQ(dec.status, 0);
    EXPECT_EQ(dec.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeClickJobs,
    ::testing::Values(Job{1, 44100, 64, 5}, Job{1, 48000, 48, 5}, Job{1, 88200, 96, 5}, Job{2, 88200, 128, 5},
                      Job{2, 32000, 64, 5}, Job{6, 44100, 256, 5}, Job{8, 44100, 320, 5}, Job{8, 48000, 192, 5},
                      Job{2, 48000, 40, 6}, Job{2, 16000, 12, 6}, Job{2, 88200, 64, 6}, Job{2, 22050, 8, 6}));

// Constant rate: over 20 s of programme-like material every job's ADTS stream
// (headers, SBR and parametric-stereo payload included) lands within 2% of
// the rate asked for. The rate is taken per coded frame (1024 core samples
// each), so the frames of the delay and of the end do not skew it.
namespace {

// Music with notes, a pink-noise bed that swells, hi-hat-like bursts and a
// spoken-like formant noise at syllable rate; the two channels differ in
// mix and pitch so that parametric stereo has work to do.
test_support::pcm programme(const test_support::temp_dir& dir, int rate, int channels) {
    const std::string wav = dir.file("programme_" + std::to_string(rate) + "_" + std::to_string(channels) + ".wav");
    const std::string notes =
        "0.18*sin(2*PI*(220*pow(2,floor(mod(t*4,8))/12))*t)*exp(-3*mod(t,0.25))"
        "+0.12*sin(2*PI*(330+2*sin(2*PI*5*t))*t)*(0.6+0.4*sin(2*PI*0.3*t))";
    const std::string notesR =
        "0.15*sin(2*PI*(277*pow(2,floor(mod(t*3,6))/12))*t)*exp(-2*mod(t,0.333))"
        "+0.12*sin(2*PI*(440+3*sin(2*PI*4*t))*t)*(0.6+0.4*cos(2*PI*0.23*t))";
    const std::string graph =
        "aevalsrc='" + notes + "|" + notesR + "':s=" + std::to_string(rate) + ":d=20[n];"
        "anoisesrc=c=pink:a=0.5:s=" + std::to_string(rate) + ":d=20:seed=5,"
        "volume='0.3+0.25*sin(2*PI*0.1*t)':eval=frame,aformat=channel_layouts=stereo[bed];"
        "anoisesrc=c=white:a=0.5:s=" + std::to_string(rate) + ":d=20:seed=9,highpass=f=7000,"
        "volume='if(lt(mod(t,0.5),0.04),1,0.02)':eval=frame,pan=stereo|c0=0.7*c0|c1=0.4*c0[hats];"
        "anoisesrc=c=brown:a=0.6:s=" + std::to_string(rate) + ":d=20:seed=13,bandpass=f=700:t=h:w=400,"
        "volume='if(lt(mod(t,0.23),0.15),1,0.05)':eval=frame,pan=stereo|c0=0.5*c0|c1=0.8*c0[talk];"
        "[n][bed][hats][talk]amix=inputs=4:normalize=0" +
        std::string(channels == 1   ? ",pan=mono|c0=0.5*c0+0.5*c1"
                    : channels == 6 ? ",pan=5.1|c0=c0|c1=c1|c2=0.5*c0+0.3*c1|c3=0.3*c0|c4=0.6*c1|c5=0.4*c0-0.4*c1"
                                    : "");
    const auto r = test_support::run({"ffmpeg", "-v", "error", "-y", "-filter_complex", graph, "-c:a", "pcm_s16le",
                                      "-map_metadata", "-1", "-fflags", "+bitexact", wav});
    EXPECT_EQ(r.status, 0) << r.err;
    return test_support::read_wav(wav);
}

class CbrRate : public ::testing::TestWithParam<Job> {};

}  // namespace

TEST_P(CbrRate, LandsWithinTwoPercentOverTwentySeconds) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    const Job j = GetParam();
    test_support::temp_dir dir;
    const test_support::pcm in = programme(dir, j.rate, j.channels);
    ASSERT_EQ(in.frames(), static_cast<size_t>(j.rate) * 20);
    const auto adts = encode(j, in.samples);
    size_t bytes = 0;
    int frames = 0;
    for (size_t at = 0; at + 7 <= adts.size(); ++frames) {
        ASSERT_EQ(adts[at], 0xFF);
        const size_t len = ((adts[at + 3] & 3u) << 11) | (adts[at + 4] << 3) | (adts[at + 5] >> 5);
        ASSERT_GE(len, 7u);
        bytes += len;
        at += len;
    }
    // 20 s at the core rate (half the input rate), and the frames of the delay and the end.
    const double coreRate = j.rate / 2.0, expected = 20.0 * coreRate / 1024;
    EXPECT_GE(frames, static_cast<int>(expected));
    EXPECT_LE(frames, static_cast<int>(expected) + 6);
    const double kbps = bytes * 8.0 * coreRate / 1024.0 / std::max(frames, 1) / 1000.0;
    EXPECT_NEAR(kbps / j.kbps, 1.0, 0.02) << kbps << " kbit/s";
}

// HE v2 and mono HE (a mono core carrying the SBR, and the parametric-stereo,
// payload), beside HE whose core is one or more pairs.
INSTANTIATE_TEST_SUITE_P(Jobs, CbrRate,
                         ::testing::Values(Job{2, 22050, 20, 6}, Job{2, 48000, 32, 6}, Job{2, 48000, 24, 6},
                                           Job{2, 32000, 20, 6}, Job{1, 44100, 24, 5}, Job{1, 48000, 32, 5},
                                           Job{1, 32000, 16, 5}, Job{1, 22050, 12, 5}, Job{2, 48000, 32, 5},
                                           Job{2, 48000, 64, 5}, Job{2, 32000, 40, 5}, Job{6, 48000, 128, 5}));

// A steady line in the high band over a silent low band. The core carries
// nothing there, so the patches copy nothing and only a sinusoid sent in the
// SBR data brings the line back; left undetected it comes out some 25 dB down,
// or never sounds at all when it swells in without a transient. With
// parametric stereo, and with a mono core, the same holds. A line's sinusoid
// here comes back up to about 3.7 dB low at some rates even over a low band of
// its own, hence the 4 dB allowed.
TEST(HeHighBandTone, ALineOverASilentLowBandKeepsItsLevel) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    struct LineCase {
        double hz;
        Job job;
        double fadeIn;  // seconds; 0: full level from the first sample
    };
    const LineCase cases[] = {{12000, {2, 48000, 48, 5}, 0},    {12000, {2, 48000, 64, 5}, 0},
                              {15000, {2, 48000, 64, 5}, 0},    {10000, {2, 48000, 32, 5}, 0},
                              {12000, {2, 32000, 48, 5}, 0},    {12000, {1, 48000, 32, 5}, 0},
                              {12000, {2, 48000, 28, 6}, 0},    {12000, {2, 48000, 64, 5}, 0.02},
                              {15000, {2, 48000, 48, 5}, 0.5}, {12000, {2, 32000, 48, 5}, 0.02}};
    test_support::temp_dir dir;
    for (const LineCase& c : cases) {
        const Job& j = c.job;
        const size_t frames = 3 * static_cast<size_t>(j.rate);
        std::vector<float> pcm(frames * j.channels);
        for (size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / j.rate, gain = t < c.fadeIn ? t / c.fadeIn : 1.0;
            for (int ch = 0; ch < j.channels; ++ch)
                pcm[i * j.channels + ch] = static_cast<float>(gain * 0.3 * std::sin(2 * M_PI * c.hz * t));
        }
        const std::string what = std::to_string(c.hz) + " Hz, " + std::to_string(j.channels) + " channels at " +
                                 std::to_string(j.rate) + " Hz, " + std::to_string(j.kbps) + " kbit/s, profile " +
                                 std::to_string(j.profile) + ", fade-in " + std::to_string(c.fadeIn) + " s";
        const auto adts = encode(j, pcm);
        ASSERT_FALSE(adts.empty()) << what;
        // The decoder puts the sinusoid in the middle of its band, up to a
        // band's width from the line.
        const double lo = c.hz - 3000, hi = std::min(c.hz + 3000, j.rate / 2.0);
        const size_t skip = 16384;
        const double in = bandDb(spectrum(pcm, j.channels, 0, skip), lo, hi, j.rate);
        const Decoded ours = decodeFrom(adtsFrames(adts), 0);
        ASSERT_GT(ours.channels, 0u) << what;
        const std::string path = dir.file("line.aac");
        test_support::write_file(path, adts);
        const auto dec = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "f32le", "-"});
        ASSERT_EQ(dec.err, "") << what;
        const auto theirs = test_support::f32le_to_floats(std::vector<uint8_t>(dec.out.begin(), dec.out.end()));
        const unsigned theirChannels = j.channels == 1 ? 2 : static_cast<unsigned>(j.channels);
        for (unsigned ch = 0; ch < ours.channels; ++ch)
            EXPECT_NEAR(bandDb(spectrum(ours.pcm, ours.channels, ch, skip), lo, hi, j.rate), in, 4.0)
                << what << ", ours, channel " << ch;
        for (unsigned ch = 0; ch < theirChannels; ++ch)
            EXPECT_NEAR(bandDb(spectrum(theirs, theirChannels, ch, skip), lo, hi, j.rate), in, 4.0)
                << what << ", ffmpeg, channel " << ch;
    }
}

namespace {

// The job's stream of `pcm` as ffmpeg decodes it, interleaved; empty (with a
// failure) when encoding or decoding fails.
std::vector<float> encodeAndDecodeWithFfmpeg(const Job& j, const std::vector<float>& pcm, const std::string& what) {
    const auto adts = encode(j, pcm);
    EXPECT_FALSE(adts.empty()) << what;
    test_support::temp_dir dir;
    const std::string path = dir.file("he.aac");
    test_support::write_file(path, adts);
    const auto dec = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "f32le", "-"});
    EXPECT_EQ(dec.err, "") << what;
    if (adts.empty() || dec.status != 0) return {};
    return test_support::f32le_to_floats(std::vector<uint8_t>(dec.out.begin(), dec.out.end()));
}

}  // namespace

// A steady line in the SBR range over a low band with lines of its own, each
// case a step of the missing-harmonics detection that lost it: a source band
// that holds only the leakage of a low line beside it (as predictable as a
// line, yet the patch copies nothing into the line's place); a line whose
// leakage into the next band is as predictable as the line, where the band of
// the leakage kept the sinusoid and the line's own band lost it; a line in the
// second band. Over a silent low band the same choice made the line pump from
// frame to frame. Checked within a band's width of the line, on average and
// block by block; the line is 20 dB down where the envelope's range allows its
// level, and where it is louder only its steadiness is checked.
TEST(HeHighBandTone, ALineOverALowBandWithLinesOfItsOwnKeepsItsLevel) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    struct LineCase {
        double hz, amplitude;
        int kbps;
        bool lowLines;
        bool level;  // whether the mean level is checked
    };
    const LineCase cases[] = {{10000, 0.1, 24, true, true},
                              {7000, 0.1, 24, true, true},
                              {7000, 0.1, 32, true, true},
                              {5400, 0.1, 24, true, true},
                              {6500, 0.316, 32, false, false}};
    for (const LineCase& c : cases) {
        const Job j{2, 48000, c.kbps, 5};
        const size_t frames = 3 * static_cast<size_t>(j.rate);
        std::vector<float> pcm(frames * 2);
        for (size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / j.rate;
            double v = c.amplitude * std::sin(2 * M_PI * c.hz * t);
            if (c.lowLines) v += 0.1 * std::sin(2 * M_PI * 440 * t) + 0.05 * std::sin(2 * M_PI * 1320 * t + 1);
            pcm[2 * i] = pcm[2 * i + 1] = static_cast<float>(v);
        }
        const std::string what = std::to_string(c.hz) + " Hz, " + std::to_string(j.kbps) + " kbit/s" +
                                 (c.lowLines ? "" : ", silent low band");
        const auto theirs = encodeAndDecodeWithFfmpeg(j, pcm, what);
        ASSERT_FALSE(theirs.empty()) << what;
        const double lo = c.hz - 800, hi = c.hz + 800;
        const size_t skip = 16384;
        if (c.level) {
            const double in = bandDb(spectrum(pcm, 2, 0, skip), lo, hi, j.rate);
            EXPECT_NEAR(bandDb(spectrum(theirs, 2, 0, skip), lo, hi, j.rate), in, 3.0) << what;
        }
        double low = 1e9, high = -1e9;
        for (size_t at = skip; at + 2048 + skip <= theirs.size() / 2; at += 2048) {
            const std::vector<float> block(theirs.begin() + 2 * at, theirs.begin() + 2 * (at + 2048));
            const double level = bandDb(spectrum(block, 2, 0, 0), lo, hi, j.rate);
            low = std::min(low, level);
            high = std::max(high, level);
        }
        EXPECT_LT(high - low, 3.0) << what << ": level from block to block";
    }
}

// A line sweeping slowly up through the SBR range, over a silent low band and
// over one with lines of its own: when it crosses from a band with a sinusoid
// into the next, no transient comes to start the next band's, and the line
// fell 25 to 70 dB for a fraction of a second at a time. Block by block
// within a band's width of the line's frequency.
TEST(HeHighBandTone, ASweptLineKeepsItsLevelFromBandToBand) {
    VELA_REQUIRE_PROGRAM("ffmpeg");
    const Job j{2, 48000, 48, 5};
    const double seconds = 11.25, f1 = 8500, f2 = 13000;
    for (const bool lowLines : {false, true}) {
        const size_t frames = static_cast<size_t>(seconds * j.rate);
        std::vector<float> pcm(frames * 2);
        for (size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / j.rate;
            double v = 0.1 * std::sin(2 * M_PI * (f1 * t + (f2 - f1) * t * t / (2 * seconds)));
            if (lowLines) v += 0.1 * std::sin(2 * M_PI * 440 * t) + 0.05 * std::sin(2 * M_PI * 1320 * t + 1);
            pcm[2 * i] = pcm[2 * i + 1] = static_cast<float>(v);
        }
        const std::string what = lowLines ? "low band with lines" : "silent low band";
        const auto theirs = encodeAndDecodeWithFfmpeg(j, pcm, what);
        ASSERT_FALSE(theirs.empty()) << what;
        double worst = 0, worstHz = 0;
        for (size_t at = 24000; at + 2048 + 24000 <= std::min(frames, theirs.size() / 2); at += 2048) {
            const double hz = f1 + (f2 - f1) * (at + 1024.0) / j.rate / seconds;
            const std::vector<float> a(pcm.begin() + 2 * at, pcm.begin() + 2 * (at + 2048));
            const std::vector<float> b(theirs.begin() + 2 * at, theirs.begin() + 2 * (at + 2048));
            const double d = bandDb(spectrum(b, 2, 0, 0), hz - 700, hz + 700, j.rate) -
                             bandDb(spectrum(a, 2, 0, 0), hz - 700, hz + 700, j.rate);
            if (d < worst) worst = d, worstHz = hz;
        }
        EXPECT_GT(worst, -6.0) << what << ", at " << worstHz << " Hz";
    }
}
