// Decodes the same AAC files with veladec and with ffmpeg, each as a whole
// process writing WAV to /dev/null, and prints the best wall time of several
// runs, the peak resident memory and the ratios.
//   bench_veladec [seconds of audio (default 120)] [runs (default 5)]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"

namespace {

struct measurement {
    double seconds = 1e30;
    long peak_kib = 0;
    bool ok = true;
};

// One run without a shell; peak memory from the child's own resource usage.
void run_once(const std::vector<std::string>& argv, measurement& m) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) m.ok = false;
    if (elapsed < m.seconds) m.seconds = elapsed;
    if (usage.ru_maxrss > m.peak_kib) m.peak_kib = usage.ru_maxrss;
}

measurement measure(const std::vector<std::string>& argv, int runs) {
    measurement m;
    for (int i = 0; i < runs; ++i) run_once(argv, m);
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 120.0;
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (!test_support::have_program("ffmpeg")) {
        std::fprintf(stderr, "ffmpeg is needed\n");
        return 1;
    }
    test_support::temp_dir dir;
    std::string m4a = dir.file("bench.m4a"), adts = dir.file("bench.aac");
    {
        // Freed before measuring: a forked child counts its parent's memory until it execs.
        test_support::pcm source{44100, 2, test_support::music_like(44100, 2, seconds)};
        test_support::ffmpeg_encode(source, m4a, {"-c:a", "aac", "-b:a", "128k", "-f", "mp4"}, dir);
        test_support::ffmpeg_encode(source, adts, {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}, dir);
    }
    const std::string veladec = std::string(VELA_BIN_DIR) + "/veladec";

    std::printf("%.0f s of 44.1 kHz stereo at 128 kbit/s, best of %d runs, WAV to /dev/null\n", seconds, runs);
    std::printf("%-6s %10s %10s %10s %10s %8s %8s\n", "input", "veladec s", "ffmpeg s", "veladec KiB",
                "ffmpeg KiB", "speed", "memory");
    int failures = 0;
    for (const auto& [name, file] : {std::pair{"MP4", m4a}, std::pair{"ADTS", adts}}) {
        measurement ours = measure({veladec, "-q", "-o", "/dev/null", file}, runs);
        measurement theirs =
            measure({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", file, "-f", "wav", "-y", "/dev/null"},
                    runs);
        if (!ours.ok || !theirs.ok) ++failures;
        // speed > 1: veladec is faster; memory < 1: veladec needs less.
        std::printf("%-6s %10.3f %10.3f %10ld %10ld %7.2fx %7.2fx\n", name, ours.seconds, theirs.seconds,
                    ours.peak_kib, theirs.peak_kib, theirs.seconds / ours.seconds,
                    double(ours.peak_kib) / double(theirs.peak_kib));
    }
    return failures ? 1 : 0;
}
