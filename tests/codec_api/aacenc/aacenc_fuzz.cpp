// Fuzz target: an extended setup record of any content, then samples of any
// bit pattern, through the encoding exports. Nothing may crash or report a
// frame larger than the library's maximum.
#include <cstdint>
#include <cstring>
#include <vector>

#include "test_support/fuzz.h"
#include "velacodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The record's size field says how much the library reads: give it a
    // buffer that holds the largest size it accepts.
    uint8_t record[256] = {};
    const size_t head = size < 32 ? size : 32;
    if (head) std::memcpy(record, data, head);
    char err[64];
    CAACEncoder* enc = nullptr;
    if (aacenc_open_ex(reinterpret_cast<const aacenc_setup_ex*>(record), &enc, err) != 0) return 0;
    std::vector<float> samples((size - head) / 4);
    if (!samples.empty()) std::memcpy(samples.data(), data + head, samples.size() * 4);
    if (samples.size() > 4 * 2048) samples.resize(4 * 2048);
    const uint32_t max_bytes = aacenc_get_maximum_frame_bytes(enc);
    std::vector<uint8_t> frame(max_bytes);
    auto drain = [&] {
        for (int n = 0; n < 64; ++n) {
            uint32_t len = 0xFFFFFFFFu;
            if (aacenc_get_frame(enc, frame.data(), &len, err) != 0 || len == 0xFFFFFFFFu) return;
            if (len > max_bytes) __builtin_trap();
        }
    };
    aacenc_add_samples(enc, samples.data(), static_cast<uint32_t>(samples.size()), err);
    drain();
    if (!samples.empty() && (data[head] & 1)) {
        aacenc_on_eof(enc, err);
        drain();
    }
    uint8_t asc[8];
    aacenc_get_mp4_configuration(enc, asc, sizeof asc);
    aacenc_close(enc);
    return 0;
}

std::vector<std::vector<uint8_t>> vela_fuzz_seeds() {
    std::vector<std::vector<uint8_t>> seeds;
    auto seed = [&](uint32_t mode, uint32_t value, uint32_t aot, size_t frames) {
        aacenc_setup_ex ex{};
        ex.size = sizeof ex;
        ex.version = 1;
        aacenc_setup_get_defaults(&ex.setup);
        ex.setup.mode = mode;
        ex.setup.value.bitrate = value;
        ex.aot = aot;
        std::vector<uint8_t> s(sizeof ex);
        std::memcpy(s.data(), &ex, sizeof ex);
        std::vector<float> pcm(2 * 1024 * frames);
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = 0.3f * static_cast<float>((i * 7919) % 2000) / 1000.0f - 0.3f;
        const size_t at = s.size();
        s.resize(at + pcm.size() * 4);
        std::memcpy(s.data() + at, pcm.data(), pcm.size() * 4);
        seeds.push_back(std::move(s));
    };
    seed(1, 128000, 1, 2);
    seed(2, 64000, 1, 2);
    float q = 0.5f;
    uint32_t qbits;
    std::memcpy(&qbits, &q, 4);
    seed(0, qbits, 0, 2);
    // Qualities that no setter produces: refused at open.
    seed(0, 0x7FC00000u, 0, 1);  // NaN
    seed(0, 0x7F800000u, 3, 1);  // +inf
    // Finite ones too large for the bit-demand curve: accepted, as any finite quality is.
    seed(0, 0xFF7C0001u, 0, 2);  // -3.35e38
    seed(0, 0x7F7FFFFFu, 1, 2);  // the largest float
    return seeds;
}
