// Noise-to-mask ratio of the stream encoder's HE-AAC (48 kbit/s) and HE-AAC v2
// (24, 32 kbit/s): the own engine (48 kHz input) beside the codec-library
// path (44.1 kHz input) on the same synthetic music.
//   bench_stream_he_quality [path/to/aacq.py]
// Lower NMR is better; every stream is decoded by ffmpeg.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"
#include "velastream.h"

namespace {

using test_support::run;

// Cuts the figure out of the gauge's output: the four characters of "NMR " are skipped and the
// text up to the next " dB" is kept, so "NMR -12.34 dB" gives "-12.34". Without " dB" the length
// wraps to a huge value and substr takes the rest of the text; without "NMR " the table shows "?".
std::string nmrOf(const std::string& line) {
    const auto at = line.find("NMR ");
    if (at == std::string::npos) return "?";
    return line.substr(at + 4, line.find(" dB", at) - at - 4);
}

// The position in the table is the MPEG-4 sampling frequency index, so the order of the entries
// must stay: 22050 gives 7. A rate outside the table gives 15, the standard's escape value, which
// names no rate by itself.
int rateIndex(int rate) {
    const int rates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    for (int i = 0; i < 12; ++i)
        if (rates[i] == rate) return i;
    return 15;
}

// Raw access units of the codec-library path, framed as ADTS at the core rate.
void appendAdts(std::vector<uint8_t>& out, const uint8_t* unit, size_t bytes, int coreRate, int channels) {
    // The ADTS length counts the header's own 7 bytes and has 13 bits, split 2, 8 and 3 over h[3]
    // to h[5]. A 300-byte unit gives 307: 0, then 0x26, then 3 in the top bits of h[5]. Past 8191
    // it would spill into the neighbouring bits.
    const size_t length = bytes + 7;
    const int sf = rateIndex(coreRate);
    // 0xF1 announces MPEG-4 without a checksum, hence 7 header bytes and not 9; 1 << 6 declares
    // the core as AAC-LC.
    const uint8_t h[7] = {0xFF, 0xF1, static_cast<uint8_t>((1 << 6) | (sf << 2) | (channels >> 2)),
                          static_cast<uint8_t>(((channels & 3) << 6) | (length >> 11)),
                          static_cast<uint8_t>((length >> 3) & 0xFF), static_cast<uint8_t>(((length & 7) << 5) | 0x1F),
                          0xFC};
    out.insert(out.end(), h, h + 7);
    out.insert(out.end(), unit, unit + bytes);
}

// One job through the exports; false when the open fails.
bool encode(const test_support::pcm& in, int profile, int kbps, std::vector<uint8_t>& out, bool* codecPath) {
    StreamSettings st{};
    st.profile = profile;
    st.bitRateKbps = kbps;
    st.sampleRate = static_cast<int32_t>(in.rate);
    st.channels = static_cast<int32_t>(in.channels);
    st.outputFormat = 2;
    st.complexity = 9;
    StreamEncoderState* h = aacStreamOpenEx(&st);
    if (!h) return false;
    // The codec-library path takes 44.1 kHz stereo and gives raw units.
    *codecPath = in.rate == 44100 && in.channels == 2;
    ResetSbrHeaders(h);
    // Counted across channels: 2048 stereo frames are 4096 values, and n below uses the same unit.
    const size_t block = 2048 * in.channels;
    std::vector<int16_t> samples(block);
    std::vector<uint8_t> buf(6144 * 8 * 2 + 4096);
    // A block that is not full ends the input: 12 s of 44.1 kHz stereo are 1058400 values, so 258
    // full blocks and a last one of 1632. An exact multiple of the block ends with a call of 0
    // samples instead.
    for (size_t pos = 0;; pos += block) {
        const size_t n = pos < in.samples.size() ? std::min(block, in.samples.size() - pos) : 0;
        // Clamping comes before the scaling, as a sample beyond full scale would not fit the
        // 16-bit cast.
        for (size_t i = 0; i < n; ++i)
            samples[i] = static_cast<int16_t>(std::lrint(std::clamp(in.samples[pos + i], -1.0f, 1.0f) * 32767.0f));
        int32_t produced = 0;
        const int32_t r = aacStreamEncodeFrame32(h, samples.data(), buf.data(), static_cast<int32_t>(n), &produced);
        // Output is taken before the status is looked at, so bytes from a call that also ends the
        // loop are kept.
        if (produced > 0) {
            if (*codecPath)
                appendAdts(out, buf.data(), static_cast<size_t>(produced), 22050, 2);
            else
                out.insert(out.end(), buf.begin(), buf.begin() + produced);
        }
        if (r != STREAM_ENCODE_OK || n < block) break;
    }
    aacStreamClose32(h);
    aacStreamDestroy32(h);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string gauge = argc > 1 ? argv[1] : std::string(VELA_SOURCE_DIR) + "/../shared/tools/aacq.py";
    if (!std::filesystem::exists(gauge)) {
        std::fprintf(stderr, "quality gauge not found: %s\n", gauge.c_str());
        return 1;
    }
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    test_support::temp_dir dir;
    std::printf("%-22s %6s %10s\n", "path", "kbit/s", "NMR dB");
    struct Row {
        const char* name;
        int profile, kbps;
    };
    const Row rows[] = {{"HE", 5, 48}, {"HE v2", 6, 24}, {"HE v2", 6, 32}};
    int n = 0;
    // The rate alone selects the path here, as the input is stereo throughout. The test in encode,
    // the label below and the 22050 given to appendAdts all rest on 44.1 kHz, so they have to
    // change together.
    for (int rate : {44100, 48000}) {
        auto music = test_support::music_like(static_cast<unsigned>(rate), 2, 12.0, 3);
        const auto floor = test_support::noise(static_cast<unsigned>(rate), 2, 12.0, 0.3, 9);
        for (size_t i = 0; i < music.size(); ++i) music[i] = 0.6f * music[i] + 0.15f * floor[i];
        const test_support::pcm in{static_cast<unsigned>(rate), 2, music};
        const std::string ref = dir.file("ref" + std::to_string(rate) + ".wav");
        test_support::write_wav(ref, in);
        for (const Row& r : rows) {
            std::vector<uint8_t> stream;
            bool codecPath = false;
            const std::string label = std::string(r.name) + (rate == 44100 ? " codec lib" : " own engine");
            const std::string aac = dir.file("s" + std::to_string(n) + ".aac"), wav = dir.file("s" + std::to_string(n) + ".wav");
            // Numbering by job keeps the files apart, since HE v2 comes twice per rate.
            ++n;
            if (!encode(in, r.profile, r.kbps, stream, &codecPath)) {
                std::printf("%-22s %6d %10s\n", label.c_str(), r.kbps, "no open");
                continue;
            }
            test_support::write_file(aac, stream);
            if (run({"ffmpeg", "-v", "error", "-y", "-i", aac, "-c:a", "pcm_s16le", wav}).status != 0) {
                std::printf("%-22s %6d %10s\n", label.c_str(), r.kbps, "failed");
                continue;
            }
            std::printf("%-22s %6d %10s\n", label.c_str(), r.kbps, nmrOf(run({python, gauge, ref, wav}).out).c_str());
        }
    }
    return 0;
}
