// The shared library as a caller sees it.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "test_support/process.h"

TEST(StreamExports, ExactlySixFunctionsAreExported) {
    VELA_REQUIRE_PROGRAM("nm");
    const test_support::run_result r =
        test_support::run({"nm", "-D", "--defined-only", VELA_LIB_DIR "/libvelastream.so"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> names;
    std::istringstream lines(r.out);
    std::string address, kind, name;
    while (lines >> address >> kind >> name) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"aacStreamOpenEx", "aacStreamOpen32", "aacStreamEncodeFrame32",
                                             "aacStreamClose32", "aacStreamDestroy32", "ResetSbrHeaders"}));
}
