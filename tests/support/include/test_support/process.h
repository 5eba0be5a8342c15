// Running reference tools (ffmpeg, ffprobe, ...) and our own programs in tests.
#pragma once
#include <string>
#include <vector>

#include "test_support/wav.h"

namespace test_support {

struct run_result {
    int status = -1;         // exit status, or -1 when the program could not run
    std::string out;         // standard output
    std::string err;         // standard error
};

// Runs argv[0] found on PATH with the arguments (no shell), feeding `input` on stdin.
run_result run(const std::vector<std::string>& argv, const std::string& input = {});
bool have_program(const std::string& name);
// Wall-clock seconds of one run of argv (for benchmarks of whole processes), or
// -1 after printing the program's error output when it fails.
double run_seconds(const std::vector<std::string>& argv);

// A fresh directory under the system temp folder, removed at destruction.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
private:
    std::string path_;
};

// ffmpeg helpers; each throws std::runtime_error with ffmpeg's message on failure.
// Encodes `input` (written as 16-bit WAV) to `out` with extra output options,
// e.g. {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}.
void ffmpeg_encode(const pcm& input, const std::string& out, const std::vector<std::string>& options,
                   const temp_dir& dir);
// Decodes any file to interleaved float with ffmpeg (-f f32le); reports rate/channels via ffprobe.
pcm ffmpeg_decode_f32(const std::string& in, const std::vector<std::string>& input_options = {});

// Skips the current test when a reference program is missing.
#define VELA_REQUIRE_PROGRAM(name) \
    do { if (!::test_support::have_program(name)) GTEST_SKIP() << name << " not installed"; } while (0)

}  // namespace test_support
