// Shared set-up of the veladec process tests: the program's path and a set of
// ffmpeg-made inputs, made once per test program.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"

namespace veladec_test {

using bytes = std::vector<uint8_t>;

inline std::string veladec_path() { return std::string(VELA_BIN_DIR) + "/veladec"; }

inline test_support::run_result veladec(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), veladec_path());
    return test_support::run(args, input);
}

// What a sanitizer or a signal leaves behind; a clean run has none of it.
inline bool crashed(const test_support::run_result& r) {
    return r.status < 0 || r.status >= 128 || r.err.find("Sanitizer") != std::string::npos ||
           r.err.find("runtime error") != std::string::npos;
}

struct fixtures {
    test_support::temp_dir dir;
    std::string stereo_m4a, stereo_adts, mono_m4a, mono_adts, six_m4a;
    // LC at 22.05 kHz: the decoder up-samples it as for implicit SBR.
    std::string low_m4a, low_adts;
    test_support::pcm stereo_source;
};

// Made on first use; null (and the test skipped by the caller) without ffmpeg.
inline const fixtures* inputs() {
    static std::unique_ptr<fixtures> f = [] {
        if (!test_support::have_program("ffmpeg")) return std::unique_ptr<fixtures>();
        auto x = std::make_unique<fixtures>();
        x->stereo_source = {44100, 2, test_support::music_like(44100, 2, 1.0)};
        test_support::pcm mono{44100, 1, test_support::sine(44100, 1, 0.7, 440.0)};
        // Noise substitution draws from each decoder's own generator: off, so the PCM can be compared.
        test_support::pcm six{48000, 6, test_support::music_like(48000, 6, 0.5)};
        x->stereo_m4a = x->dir.file("stereo.m4a");
        x->stereo_adts = x->dir.file("stereo.aac");
        x->mono_m4a = x->dir.file("mono.m4a");
        x->mono_adts = x->dir.file("mono.aac");
        x->six_m4a = x->dir.file("six.m4a");
        x->low_m4a = x->dir.file("low.m4a");
        x->low_adts = x->dir.file("low.aac");
        test_support::ffmpeg_encode(x->stereo_source, x->stereo_m4a, {"-c:a", "aac", "-aac_pns", "0", "-b:a", "128k", "-f", "mp4"}, x->dir);
        test_support::ffmpeg_encode(mono, x->mono_m4a, {"-c:a", "aac", "-aac_pns", "0", "-b:a", "64k", "-f", "mp4"}, x->dir);
        test_support::ffmpeg_encode(six, x->six_m4a,
                                    {"-c:a", "aac", "-aac_pns", "0", "-b:a", "256k", "-channel_layout", "5.1", "-f", "mp4"}, x->dir);
        test_support::pcm low{22050, 2, test_support::music_like(22050, 2, 0.6)};
        test_support::ffmpeg_encode(low, x->low_m4a, {"-c:a", "aac", "-aac_pns", "0", "-b:a", "48k", "-f", "mp4"}, x->dir);
        for (auto [in, out] : {std::pair{x->stereo_m4a, x->stereo_adts}, std::pair{x->mono_m4a, x->mono_adts},
                               std::pair{x->low_m4a, x->low_adts}}) {
            auto r = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in, "-c", "copy", "-f", "adts", out});
            if (r.status != 0) throw std::runtime_error(r.err);
        }
        return x;
    }();
    return f.get();
}

#define VELADEC_FIXTURES(name)                           \
    const ::veladec_test::fixtures* name = ::veladec_test::inputs(); \
    if (!name) GTEST_SKIP() << "ffmpeg not installed"

// ADTS frames split into header and payload.
struct adts_frame {
    bytes header, payload;
};

inline std::vector<adts_frame> split_adts(const bytes& s) {
    std::vector<adts_frame> frames;
    size_t at = 0;
    while (at + 7 <= s.size() && s[at] == 0xFF && (s[at + 1] & 0xF6) == 0xF0) {
        size_t len = ((s[at + 3] & 3u) << 11) | (size_t(s[at + 4]) << 3) | (s[at + 5] >> 5);
        size_t header = (s[at + 1] & 1) ? 7 : 9;
        if (len < header || at + len > s.size()) break;
        frames.push_back({bytes(s.begin() + long(at), s.begin() + long(at + header)),
                          bytes(s.begin() + long(at + header), s.begin() + long(at + len))});
        at += len;
    }
    return frames;
}

inline bytes file_bytes(const std::string& path) { return test_support::read_file(path); }

inline bytes concat(const bytes& a, const bytes& b) {
    bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The audio data of a WAV file (behind its 44- or 68-byte header).
inline bytes wav_data(const bytes& wav) {
    size_t header = wav.size() >= 22 && wav[20] == 0xFE && wav[21] == 0xFF ? 68 : 44;
    return wav.size() >= header ? bytes(wav.begin() + long(header), wav.end()) : bytes{};
}

inline std::vector<float> floats_of(const bytes& b) { return test_support::f32le_to_floats(b); }

inline uint32_t be32_at(const bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
inline void set_be32(bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// Offsets of the boxes along a path of types from the top (first match at each level).
inline std::vector<size_t> box_path(const bytes& f, const std::vector<std::string>& path) {
    std::vector<size_t> found;
    size_t at = 0, end = f.size();
    for (const auto& type : path) {
        bool hit = false;
        while (at + 8 <= end) {
            uint32_t size = be32_at(f, at);
            if (size < 8 || at + size > end) break;
            if (std::equal(type.begin(), type.end(), f.begin() + long(at + 4))) {
                found.push_back(at);
                end = at + size;
                at += 8;
                hit = true;
                break;
            }
            at += size;
        }
        if (!hit) throw std::runtime_error("no box " + type);
    }
    return found;
}

}  // namespace veladec_test
