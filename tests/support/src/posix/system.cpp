// Starting programs and finding them, on POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfenv>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "system.h"
#include "test_support/file_limit.h"
#include "test_support/process.h"
#include "test_support/system.h"

// Passed to posix_spawnp, so programs started by run() see the environment as set_env and
// unset_env have left it.
extern char** environ;

namespace test_support {

// Spawns the program on three pipes and serves them all from one poll loop, so that neither side
// waits forever on a full pipe. The status keeps its -1 when a pipe or the spawn fails.
run_result run(const std::vector<std::string>& argv, const std::string& input) {
    run_result r;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    // The child must drop the original descriptors: while it held a copy of in_pipe[1], its own
    // stdin would never reach end of file.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
        posix_spawn_file_actions_addclose(&fa, fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops the child's ends too, since reads on the output pipes see end of file only
    // once every write end is closed.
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
    // With no input the child gets end of file at once. Otherwise a blocking write could stall on
    // a full pipe while the child stalls on its own unread output.
    if (input.empty()) { close(in_pipe[1]); in_pipe[1] = -1; }
    else fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    bool out_open = true, err_open = true;
    char buf[65536];
    // Only the two outputs keep the loop going, so a child that leaves input unread still ends it.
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
    // An exit code of 3 stays 3; death by signal 9 becomes 137, as a shell reports it.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

char path_list_separator() { return ':'; }

bool is_program(const std::string& folder, const std::string& name) {
    return access((folder + "/" + name).c_str(), X_OK) == 0;
}

int current_process_id() { return static_cast<int>(getpid()); }

file_size_limit::file_size_limit(uint64_t limit) {
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    saved_current_ = saved.rlim_cur;
    saved_maximum_ = saved.rlim_max;
    // By default SIGXFSZ ends the process; when it is ignored, the write returns EFBIG instead.
    previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit l = saved;
    // Only the soft limit changes: an unprivileged process could not raise a lowered hard limit
    // again, as the destructor would have to.
    l.rlim_cur = static_cast<rlim_t>(limit);
    setrlimit(RLIMIT_FSIZE, &l);
}

file_size_limit::~file_size_limit() {
    rlimit l{};
    l.rlim_cur = static_cast<rlim_t>(saved_current_);
    l.rlim_max = static_cast<rlim_t>(saved_maximum_);
    setrlimit(RLIMIT_FSIZE, &l);
    std::signal(SIGXFSZ, previous_signal_);
}

bool file_size_limit::supported() { return true; }

namespace {
// The address space the process holds now, from the kernel's own count.
uint64_t address_space_in_use() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long long pages = 0;
    const bool read = std::fscanf(f, "%llu", &pages) == 1;
    std::fclose(f);
    return read ? pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}
}  // namespace

memory_growth_limit::memory_growth_limit(uint64_t growth) {
    if (!supported()) return;
    rlimit saved{};
    getrlimit(RLIMIT_AS, &saved);
    saved_current_ = saved.rlim_cur;
    saved_maximum_ = saved.rlim_max;
    rlimit l = saved;
    // RLIMIT_AS caps the whole address space, hence the sum: 100 MiB in use and a growth of 16 MiB
    // set 116 MiB.
    l.rlim_cur = static_cast<rlim_t>(address_space_in_use() + growth);
    setrlimit(RLIMIT_AS, &l);
}

memory_growth_limit::~memory_growth_limit() {
    if (!supported()) return;
    rlimit l{};
    l.rlim_cur = static_cast<rlim_t>(saved_current_);
    l.rlim_max = static_cast<rlim_t>(saved_maximum_);
    setrlimit(RLIMIT_AS, &l);
}

bool memory_growth_limit::supported() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#else
    // Without a count there is no base to add the growth to.
    return address_space_in_use() != 0;
#endif
}

void set_env(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

void unset_env(const char* name) { unsetenv(name); }

std::string native_path(const std::string& path) { return path; }

// Adds to the traps already enabled; flags left out are not masked again.
void enable_fp_traps(int flags) { feenableexcept(flags); }

int enabled_fp_traps() { return fegetexcept(); }

}  // namespace test_support
