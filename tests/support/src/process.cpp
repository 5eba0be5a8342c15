#include "test_support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace test_support {

run_result run(const std::vector<std::string>& argv, const std::string& input) {
    run_result r;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
        posix_spawn_file_actions_addclose(&fa, fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) {
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(err_pipe[0]);
        return r;
    }
    size_t written = 0;
    if (input.empty()) { close(in_pipe[1]); in_pipe[1] = -1; }
    else fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    bool out_open = true, err_open = true;
    char buf[65536];
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
        if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
        if (in_pipe[1] >= 0) fds[n++] = {in_pipe[1], POLLOUT, 0};
        if (poll(fds, n, -1) < 0) break;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == in_pipe[1]) {
                ssize_t w = write(in_pipe[1], input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                if (w < 0 || written == input.size()) { close(in_pipe[1]); in_pipe[1] = -1; }
                continue;
            }
            ssize_t k = read(fds[i].fd, buf, sizeof buf);
            if (k <= 0) {
                if (fds[i].fd == out_pipe[0]) out_open = false; else err_open = false;
            } else {
                (fds[i].fd == out_pipe[0] ? r.out : r.err).append(buf, static_cast<size_t>(k));
            }
        }
    }
    if (in_pipe[1] >= 0) close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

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
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        std::string candidate = p.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

temp_dir::temp_dir() {
    static std::atomic<unsigned> counter{0};
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto candidate = base / ("vela-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate.string();
            return;
        }
    }
}

temp_dir::~temp_dir() {
    std::error_code ec;
    if (!std::getenv("VELA_KEEP_TEMP")) std::filesystem::remove_all(path_, ec);
}

void ffmpeg_encode(const pcm& input, const std::string& out, const std::vector<std::string>& options,
                   const temp_dir& dir) {
    static std::atomic<unsigned> counter{0};
    std::string wav = dir.file("ffmpeg-input-" + std::to_string(counter++) + ".wav");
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
    argv.insert(argv.end(), input_options.begin(), input_options.end());
    argv.insert(argv.end(), {"-i", in, "-f", "f32le", "-"});
    run_result r = run(argv);
    if (r.status != 0) throw std::runtime_error("ffmpeg decode failed: " + r.err);
    out.samples.resize(r.out.size() / 4);
    std::copy_n(r.out.data(), out.samples.size() * 4, reinterpret_cast<char*>(out.samples.data()));
    return out;
}

}  // namespace test_support
