// Whole-process speed comparison of our program with ffmpeg, as a user would
// see it: each side decodes the same long and short input as a separate
// process writing to /dev/null. The long run's times include start-up; the
// difference between the two lengths divided by the difference in audio
// seconds is the steady cost per second of audio, start-up set aside.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support/signals.h"

extern char** environ;

namespace bench {

struct process_time {
    double wall = 1e30;  // best wall-clock seconds
    double cpu = 1e30;   // best user + system seconds
    long peak_kib = 0;   // largest resident set seen
    bool ok = true;
};

// One run, no shell. posix_spawn shares the parent's memory until the exec, so
// the child's peak resident set is its own.
inline void run_once(const std::vector<std::string>& argv, process_time& t) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &files, nullptr, args.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&files);
        t.ok = false;
        return;
    }
    posix_spawn_file_actions_destroy(&files);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed on %s\n", argv[0].c_str(), argv.back().c_str());
        t.ok = false;
    }
    t.wall = std::min(t.wall, wall);
    t.cpu = std::min(t.cpu, cpu);
    t.peak_kib = std::max(t.peak_kib, long(usage.ru_maxrss));
}

// A stream in two lengths, and the commands decoding each.
struct contest {
    std::string name;
    double long_seconds, short_seconds;  // of audio
    std::vector<std::string> ours_long, ours_short, ffmpeg_long, ffmpeg_short;
};

struct outcome {
    process_time ours_long, ours_short, ffmpeg_long, ffmpeg_short;
    // Steady cost, milliseconds of processor time per second of audio.
    double ours_ms() const { return 1e3 * (ours_long.cpu - ours_short.cpu) / seconds; }
    double ffmpeg_ms() const { return 1e3 * (ffmpeg_long.cpu - ffmpeg_short.cpu) / seconds; }
    double seconds = 1;
    bool ok() const { return ours_long.ok && ours_short.ok && ffmpeg_long.ok && ffmpeg_short.ok; }
};

// Best of `runs` runs of each command, alternated so that a change in the
// machine's load falls on both sides alike.
inline outcome measure(const contest& c, int runs) {
    outcome o;
    o.seconds = c.long_seconds - c.short_seconds;
    for (int r = 0; r < runs; ++r) {
        run_once(c.ours_long, o.ours_long);
        run_once(c.ffmpeg_long, o.ffmpeg_long);
        run_once(c.ours_short, o.ours_short);
        run_once(c.ffmpeg_short, o.ffmpeg_short);
    }
    return o;
}

// This process's own peak resident set, which bounds the figures below from
// below (a spawned program starts inside this process's memory).
inline long own_peak_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

inline void print_header(double long_seconds, double short_seconds, int runs) {
    std::printf("whole processes, best of %d alternated runs; cost per second of audio from the %.0f s and %.0f s "
                "inputs (processor time)\n",
                runs, long_seconds, short_seconds);
    std::printf("peak KiB: largest resident set of the long run (at least this program's own %ld KiB)\n",
                own_peak_kib());
    std::printf("%-28s %9s %9s %9s %9s %8s %8s %7s %9s\n", "stream", "ours s", "ffmpeg s", "ours ms/s", "ffm ms/s",
                "ratio", "wall", "peak", "ffm peak");
    std::printf("%-28s %9s %9s %9s %9s %8s %8s %7s %9s\n", "", "(long)", "(long)", "", "", "ffm/ours", "ffm/ours",
                "KiB", "KiB");
}

// One line: long-input wall times, the steady costs, and the ratios
// ffmpeg/ours (above 1: ours is faster), per second of audio and whole run.
inline void print_row(const contest& c, const outcome& o) {
    std::printf("%-28s %9.3f %9.3f %9.3f %9.3f %8.2f %8.2f %7ld %9ld%s\n", c.name.c_str(), o.ours_long.wall,
                o.ffmpeg_long.wall, o.ours_ms(), o.ffmpeg_ms(), o.ffmpeg_ms() / o.ours_ms(),
                o.ffmpeg_long.wall / o.ours_long.wall, o.ours_long.peak_kib, o.ffmpeg_long.peak_kib,
                o.ok() ? "" : "  (a run failed)");
    std::fflush(stdout);
}

// ffmpeg's side of every comparison: one thread, 16-bit PCM to /dev/null.
inline std::vector<std::string> ffmpeg_decode(const std::string& path) {
    return {"ffmpeg", "-nostdin", "-threads", "1", "-v", "error", "-i", path, "-f", "s16le", "-y", "/dev/null"};
}

// A 16-bit WAV file of `chunk` (interleaved, full scale 1.0) repeated
// `repeats` times, written a chunk at a time so that no long input sits in
// memory.
inline bool write_repeated_wav(const std::string& path, unsigned rate, unsigned channels,
                               const std::vector<float>& chunk, unsigned repeats) {
    std::vector<uint8_t> data(chunk.size() * 2);
    for (size_t i = 0; i < chunk.size(); ++i) {
        const float v = std::clamp(chunk[i] * 32768.0f, -32768.0f, 32767.0f);
        const int16_t s = static_cast<int16_t>(std::lrint(v));
        data[2 * i] = uint8_t(s & 0xFF);
        data[2 * i + 1] = uint8_t((s >> 8) & 0xFF);
    }
    const uint64_t bytes = uint64_t(data.size()) * repeats;
    if (bytes > 0xFFFFFFFFull - 36) return false;
    auto le = [](uint8_t* p, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) p[i] = uint8_t(v >> (8 * i));
    };
    uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0};
    le(h + 4, uint32_t(36 + bytes), 4);
    le(h + 22, channels, 2);
    le(h + 24, rate, 4);
    le(h + 28, rate * channels * 2, 4);
    le(h + 32, channels * 2, 2);
    le(h + 34, 16, 2);
    std::memcpy(h + 36, "data", 4);
    le(h + 40, uint32_t(bytes), 4);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(h, 1, sizeof h, f) == sizeof h;
    for (unsigned r = 0; ok && r < repeats; ++r) ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

// Runs a command that makes an input file (an encoder), quietly; false on failure.
inline bool make_with(const std::vector<std::string>& argv) {
    process_time t;
    run_once(argv, t);
    return t.ok;
}

// The long and the short input of a comparison: the test support's music-like
// signal, short_seconds of it (repeated for the long input), written as WAV
// in `dir` and encoded by the command `encode(wav, out)` returns.
template <typename Encode>
bool make_inputs(const std::string& dir, unsigned rate, unsigned channels, double long_seconds, double short_seconds,
                 Encode encode, const std::string& long_out, const std::string& short_out) {
    // In a child process: the signal's buffers would raise this process's
    // peak memory, which the measured programs inherit until their exec.
    const pid_t pid = fork();
    if (pid == 0) {
        const std::vector<float> chunk = test_support::music_like(rate, channels, short_seconds);
        const unsigned repeats = unsigned(std::lround(long_seconds / short_seconds));
        const std::string wav = dir + "/source.wav";
        const bool ok = write_repeated_wav(wav, rate, channels, chunk, repeats) && make_with(encode(wav, long_out)) &&
                        write_repeated_wav(wav, rate, channels, chunk, 1) && make_with(encode(wav, short_out));
        std::remove(wav.c_str());
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace bench
