// The quality benchmarks' use of the NMR gauge (../shared/tools/aacq.py):
// finding it and its interpreter, reading its NMR figure, and decoding
// streams to WAV for it with ffmpeg.
#pragma once
#include <cstdio>
#include <filesystem>
#include <string>

#include "test_support/process.h"
#include "test_support/wav.h"

namespace bench_gauge {

// The gauge given on the command line, else the one beside the source tree;
// empty (after a message) when it is missing.
inline std::string locate(int argc, char** argv) {
    const std::string gauge = argc > 1 ? argv[1] : std::string(VELA_SOURCE_DIR) + "/../shared/tools/aacq.py";
    if (std::filesystem::exists(gauge)) return gauge;
    std::fprintf(stderr, "quality gauge not found: %s\n", gauge.c_str());
    return {};
}

// The gauge needs numpy, which the system interpreter carries.
inline std::string python() {
    return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// The NMR figure of one gauge line, or "?".
inline std::string nmrOf(const std::string& line) {
    const auto at = line.find("NMR ");
    if (at == std::string::npos) return "?";
    return line.substr(at + 4, line.find(" dB", at) - at - 4);
}

inline bool decodeToWav(const std::string& in, const std::string& out) {
    return test_support::run({"ffmpeg", "-v", "error", "-y", "-i", in, "-c:a", "pcm_s16le", out}).status == 0;
}

// The same with a plain 16-bit header also for more than two channels
// (ffmpeg writes an extensible one there, which the gauge cannot read).
inline bool decodeToPlainWav(const std::string& in, const std::string& out) {
    try {
        test_support::write_wav(out, test_support::ffmpeg_decode_f32(in));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace bench_gauge
