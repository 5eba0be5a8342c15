/*
 * Builds on run() to time programs and convert audio with ffmpeg, and also searches PATH and keeps
 * scratch folders. Encoding passes the samples through a WAV file in the caller's temp_dir, while
 * decoding reads raw floats from the program's standard output. The ffmpeg helpers throw with the
 * captured error text when a program fails, whereas run_seconds prints it and returns -1.
 */
#include "test_support/process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "system.h"

namespace test_support {

double run_seconds(const std::vector<std::string>& argv) {
    const auto t0 = std::chrono::steady_clock::now();
    const run_result r = run(argv);
    const auto t1 = std::chrono::steady_clock::now();
    if (r.status != 0) {
        std::fprintf(stderr, "%s failed: %s\n", argv.empty() ? "" : argv[0].c_str(), r.err.c_str());
        return -1;
    }
    return std::chrono::duration<double>(t1 - t0).count();
}

bool have_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string p = path;
    size_t start = 0;
    // For "/usr/bin:/bin" the entries start at 0 and 9; start then becomes 14, past the size of
    // 13, and the loop ends.
    while (start <= p.size()) {
        size_t end = p.find(path_list_separator(), start);
        if (end == std::string::npos) end = p.size();
        if (is_program(p.substr(start, end - start), name)) return true;
        start = end + 1;
    }
    return false;
}

temp_dir::temp_dir() {
    static std::atomic<unsigned> counter{0};
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto candidate = base / ("vela-test-" + std::to_string(current_process_id()) + "-" + std::to_string(counter++));
        // False means the name exists, perhaps left by an earlier process with the same id, so the
        // next number is tried. Other errors throw, which ends the loop.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate.string();
            return;
        }
    }
}

temp_dir::~temp_dir() {
    // The error code keeps remove_all from throwing out of a destructor. Setting VELA_KEEP_TEMP,
    // even to nothing, keeps the folder.
    std::error_code ec;
    if (!std::getenv("VELA_KEEP_TEMP")) std::filesystem::remove_all(path_, ec);
}

void ffmpeg_encode(const pcm& input, const std::string& out, const std::vector<std::string>& options,
                   const temp_dir& dir) {
    static std::atomic<unsigned> counter{0};
    std::string wav = dir.file("ffmpeg-input-" + std::to_string(counter++) + ".wav");
    // At 16 bits the encoder sees samples clamped to [-1, 1] and rounded.
    write_wav(wav, input, 16);
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(out);
    run_result r = run(argv);
    if (r.status != 0) throw std::runtime_error("ffmpeg encode failed: " + r.err);
}

pcm ffmpeg_decode_f32(const std::string& in, const std::vector<std::string>& input_options) {
    pcm out;
    run_result probe = run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                            "stream=sample_rate,channels", "-of", "default=nw=1", in});
    if (probe.status != 0) throw std::runtime_error("ffprobe failed: " + probe.err);
    size_t p = probe.out.find("sample_rate=");
    if (p != std::string::npos) out.rate = static_cast<unsigned>(std::stoul(probe.out.substr(p + 12)));
    p = probe.out.find("channels=");
    if (p != std::string::npos) out.channels = static_cast<unsigned>(std::stoul(probe.out.substr(p + 9)));
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error"};
    // Options before -i apply to the input; the ffprobe call above does not get them.
    argv.insert(argv.end(), input_options.begin(), input_options.end());
    argv.insert(argv.end(), {"-i", in, "-f", "f32le", "-"});
    run_result r = run(argv);
    if (r.status != 0) throw std::runtime_error("ffmpeg decode failed: " + r.err);
    // Whole samples only: 10 bytes give 2 floats. The bytes are copied as they are, so the host
    // must be little-endian.
    out.samples.resize(r.out.size() / 4);
    std::copy_n(r.out.data(), out.samples.size() * 4, reinterpret_cast<char*>(out.samples.data()));
    return out;
}

}  // namespace test_support
