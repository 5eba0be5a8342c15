// Arbitrary bytes as a WAV input file through the own engine's open, encode
// calls and close: bad headers are refused, nothing crashes or reads past a buffer.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "stream_test_support.h"
#include "test_support/fuzz.h"
#include "velastream.h"

std::vector<std::vector<uint8_t>> vela_fuzz_seeds() {
    std::vector<std::vector<uint8_t>> seeds;
    const struct {
        uint16_t channels;
        uint32_t rate;
        uint16_t bits;
    } headers[] = {{1, 8000, 8}, {2, 44100, 16}, {1, 22050, 24}, {2, 96000, 32}, {6, 48000, 16}, {2, 11025, 16}};
    for (const auto& h : headers) {
        std::vector<uint8_t> data(static_cast<size_t>(h.channels) * h.bits / 8 * 1500);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37);
        seeds.push_back(stream_test::wav_bytes(h.channels, h.rate, h.bits, data, static_cast<uint32_t>(data.size())));
    }
    // A chunk of odd size between the format and the data, as many writers add.
    std::vector<uint8_t> listed = seeds[1];
    const uint8_t list[] = {'L', 'I', 'S', 'T', 5, 0, 0, 0, 'I', 'N', 'F', 'O', 'x', 0};
    listed.insert(listed.begin() + 36, list, list + sizeof list);
    seeds.push_back(listed);
    // WAVE_FORMAT_EXTENSIBLE with the integer PCM sub-format.
    std::vector<uint8_t> extensible = seeds[4];
    extensible[16] = 40;
    extensible[20] = 0xFE;
    extensible[21] = 0xFF;
    const uint8_t tail[] = {22, 0, 16, 0, 0x3F, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    extensible.insert(extensible.begin() + 36, tail, tail + sizeof tail);
    seeds.push_back(extensible);
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    stream_test::bind_talvia();
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("stream_wav_fuzz_" + std::to_string(getpid()) + ".wav")).string();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    // The settings' rate: 0 takes the file's, 44100 converts when they differ.
    // The settings name the channels a canonical header gives: others are refused.
    const int32_t channels = size > 22 && data[22] >= 1 && data[22] <= 8 ? data[22] : 2;
    for (const int32_t rate : {0, 44100}) {
        StreamSettings s = stream_test::settings(1, 96 * channels, 0, rate, channels);
        s.inputMode = 1;
        s.inputPath = path.c_str();
        std::fflush(stderr);
        StreamEncoderState* h = aacStreamOpenEx(&s);
        if (!h) continue;
        std::vector<uint8_t> out(1 << 17);
        int32_t bytes = 0;
        for (int call = 0; call < 8; ++call)
            if (aacStreamEncodeFrame32(h, nullptr, out.data(), 0, &bytes) != 0) break;
        aacStreamClose32(h);
        aacStreamDestroy32(h);
    }
    std::remove(path.c_str());
    return 0;
}
