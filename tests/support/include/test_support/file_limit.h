// A real limit on the size of the files this process writes.
#pragma once
#include <cstdint>

namespace test_support {

// Lets writes past `limit` bytes fail (EFBIG) while it is in scope. Where the
// system has no such limit it does nothing and supported() is false.
class file_size_limit {
public:
    explicit file_size_limit(uint64_t limit);
    ~file_size_limit();
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;
    static bool supported();

private:
    uint64_t saved_current_ = 0, saved_maximum_ = 0;
    void (*previous_signal_)(int) = nullptr;
};

// Lets this process's memory grow by no more than `growth` bytes while it is
// in scope, so an allocation past that fails. Where no such limit can be set
// (or a sanitizer's own mappings need the room) it does nothing.
class memory_growth_limit {
public:
    explicit memory_growth_limit(uint64_t growth);
    ~memory_growth_limit();
    memory_growth_limit(const memory_growth_limit&) = delete;
    memory_growth_limit& operator=(const memory_growth_limit&) = delete;
    static bool supported();

private:
    uint64_t saved_current_ = 0, saved_maximum_ = 0;
};

// Skips the current test where no file size limit can be set.
#define VELA_REQUIRE_FILE_SIZE_LIMIT()                                                                 \
    do {                                                                                               \
        if (!::test_support::file_size_limit::supported()) GTEST_SKIP() << "no file size limit here"; \
    } while (0)

}  // namespace test_support
