// A real limit on the size of the files this process writes.
#pragma once
#include <sys/resource.h>

#include <csignal>

namespace test_support {

// Lets writes past `limit` bytes fail (EFBIG) while it is in scope.
class file_size_limit {
public:
    explicit file_size_limit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit l = saved_;
        l.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    ~file_size_limit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_signal_);
    }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

private:
    rlimit saved_{};
    void (*previous_signal_)(int) = nullptr;
};

}  // namespace test_support
